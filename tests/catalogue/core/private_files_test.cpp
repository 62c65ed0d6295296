// The files that hold the users' data and settings under the install root (the catalogue with
// SQLite's files beside it, the settings file) and the login records are their owner's alone.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/guide_flags.h"
#include "catalogue/core/settings.h"
#include "host/host_session.h"
#include "host/user_switch.h"
#include "tests/support/served_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Sets the process umask for the life of the object; children started meanwhile inherit it.
class Umask_Guard {
public:
    explicit Umask_Guard(mode_t mask) : old_(umask(mask)) {}
    ~Umask_Guard() { umask(old_); }

private:
    mode_t old_;
};

// The permission bits of a real path; -1 when it is missing.
int mode_of(const std::string& real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// What the account sees when it opens the file for reading: 0, or the errno.
int open_as(const char* user, const std::string& real)
{
    int rc = Run_As_User(user, [&real] {
        int fd = open(real.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return 0;
        }
        return errno;
    });
    return rc < 0 ? -rc : rc;
}

// With umask 0 a file made with the default modes would be readable by everybody.
TEST(PrivateFiles, CatalogueWithItsWalAndShmAndTheSettingsAreTheOwnersAlone)
{
    ServedRoot world;
    Umask_Guard mask(0);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(db, "CREATE TABLE probe(x); INSERT INTO probe VALUES (1);"), 0);
    ASSERT_EQ(Initialize_Configure(), 0);

    std::string catalogue = world.root.path(LM_DATABASE_PATH);
    for (const std::string& real : {catalogue, catalogue + "-wal", catalogue + "-shm",
                                    world.root.path(LM_SETTING_CONF_PATH)}) {
        EXPECT_EQ(mode_of(real), 0600) << real;
        if (getuid() == 0) {
            EXPECT_EQ(open_as("bob", real), EACCES) << real;
        }
    }
}

// A user's guide flags and the retry log (whose statements may name users' files).
TEST(PrivateFiles, GuideFlagsAndTheRetryLogAreTheOwnersAlone)
{
    ServedRoot world;
    Umask_Guard mask(0);
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_folder", 0), 0);
    Sync_Retry_Log("statement failed: /volume1/homes/alice/private.jpg");
    for (const char* logical : {LM_GUIDE_READ_PATH, LM_RETRY_LOG_PATH})
        EXPECT_EQ(mode_of(world.root.path(logical)), 0600) << logical;
}

TEST(PrivateFiles, AnExistingCatalogueKeepsItsMode)
{
    ServedRoot world;
    std::string catalogue = world.root.path(LM_DATABASE_PATH);
    int fd = open(catalogue.c_str(), O_RDWR | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(chmod(catalogue.c_str(), 0640), 0);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_EQ(mode_of(catalogue), 0640);
    EXPECT_EQ(mode_of(catalogue + "-wal"), 0640);  // SQLite's files follow the catalogue's mode
}

// A root set up as the README and the demo do it, through the real programs.
TEST(PrivateFiles, FreshSetUpLeavesNoUsersDataReadableByOthers)
{
    ServedRoot world;
    Umask_Guard mask(0);
    world.Serve(ServedRoot::Set_Up_By::Own_Programs);
    world.Login("alice");

    std::string catalogue = world.root.path(LM_DATABASE_PATH);
    std::vector<std::string> own = {catalogue, world.root.path(LM_SETTING_CONF_PATH)};
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        if (mode_of(catalogue + suffix) >= 0)
            own.push_back(catalogue + suffix);
    std::string sessions = world.root.path(HOST_SESSION_DIR);
    EXPECT_EQ(mode_of(sessions), 0700);
    DIR* dir = opendir(sessions.c_str());
    ASSERT_NE(dir, nullptr);
    while (struct dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            own.push_back(sessions + "/" + e->d_name);
    closedir(dir);
    ASSERT_GE(own.size(), 3u);
    for (const std::string& real : own)
        EXPECT_EQ(mode_of(real), 0600) << real;
}

}  // namespace
