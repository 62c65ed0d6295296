// The working copy of a version step is a whole copy of the catalogue: while it exists, it and
// SQLite's files beside it are as private as the catalogue, whatever the umask.
#include "tests/catalogue/indexing/upgrade_world.h"

#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/indexing/upgrade_steps.h"

#include <sys/stat.h>

class UpgradeCopyMode : public Upgrade_World {};

TEST_F(UpgradeCopyMode, WorkingCopyIsTheOwnersAlone)
{
    Make_Current_Catalogue();
    mode_t old = umask(0);
    std::vector<std::pair<std::string, int>> seen;
    Working_Copy_Options options;
    options.nVersion = 9;
    int rc = Run_Working_Copy_Step(options, [&seen](sqlite3* copy) {
        int wrote = sqlite3_exec(copy, "CREATE TABLE probe(x); INSERT INTO probe VALUES (1);", nullptr, nullptr, nullptr);
        std::string file = Lm_Path(LM_DATABASE_UPGRADE_PATH);
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            struct stat st;
            if (stat((file + suffix).c_str(), &st) == 0)
                seen.emplace_back(suffix, (int)(st.st_mode & 07777));
        }
        return wrote == SQLITE_OK ? 0 : -161;
    });
    umask(old);
    ASSERT_EQ(rc, 0);
    ASSERT_GE(seen.size(), 2u);  // the copy and the journal or log of the work's transaction
    for (const auto& file : seen)
        EXPECT_EQ(file.second, 0600) << "lumaro.db.upgrade" << file.first;
}
