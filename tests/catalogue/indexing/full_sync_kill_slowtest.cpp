// A synchronisation killed at any point between two of its commits, then run again, leaves the
// catalogue a clean synchronisation of the same tree leaves: no lost move, deletion, addition,
// favourite, album, place or tag; also when a share moved to another volume. The timeline's counts
// equal the rows after the kill and after the run.
#include "tests/catalogue/indexing/sync_world.h"

#include "catalogue/indexing/exiv2_library.h"
#include "tests/support/fork_server.h"

#include <malloc.h>

#include <cstdlib>

namespace {

// Every synchronisation of these tests runs in a child forked by this server, which the program
// starts before any test: each child reads its kill point and batch size afresh, as a new run of
// the program would, without loading the program's libraries again. The metadata readers' module
// (Exiv2 with its static tables), which a run loads on its first new file, is loaded once by the
// server, not by each of the hundreds of runs (no kill point lies in its load).
Fork_Server* sync_children = nullptr;

class Sync_Children_Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        sync_children = new Fork_Server([] { return Start_Media_Source_Sync() == 0 ? 0 : 3; },
                                        [] {
                                            Exiv2_Library();
                                            // A child's heap goes with it: freeing hands nothing back
                                            // to the kernel before, which cost each run page-table
                                            // flushes on every core.
                                            mallopt(M_TRIM_THRESHOLD, 256 << 20);
                                            mallopt(M_MMAP_THRESHOLD, 32 << 20);
                                        });
    }
    void TearDown() override
    {
        delete sync_children;
        sync_children = nullptr;
    }
};
::testing::Environment* const sync_children_environment =
    ::testing::AddGlobalTestEnvironment(new Sync_Children_Environment);

}  // namespace

class Full_Sync_Kill : public Sync_World {
protected:
    void SetUp() override
    {
        Sync_World::SetUp();
        Put_Image(SYNC_PHOTOS "/trip/a.jpg", 1);
        Put_Image(SYNC_PHOTOS "/trip/b.jpg", 2);
        Put_Image(SYNC_PHOTOS "/trip/r.jpg", 3);
        Put_Image(SYNC_PHOTOS "/trip/day1/c.jpg", 4);
        Put_Image(SYNC_PHOTOS "/trip/day1/d.jpg", 5);
        Put_Image(SYNC_PHOTOS "/gone/g1.jpg", 6);
        Put_Image(SYNC_PHOTOS "/gone/sub/g2.jpg", 7);
        Put_Image(SYNC_PHOTOS "/keep/k.jpg", 8);
        Put_Image(SYNC_HOME "/h.jpg", 9);
        ASSERT_EQ(Sync_Child({}), 0);
        Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]', general_album = '[0,3]', country = 'Chile', city = '2';"
             "INSERT INTO LM_Tag_List (id, tag) VALUES (51, 'sun');"
             "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT storage, inFile, 51, 'alice' FROM LM_Media;");
        // The walks that stored these times were a while ago.
        Exec("UPDATE LM_Folder SET time = time - 5 WHERE time > 0;");
    }

    void Change_Files()
    {
        Move(SYNC_PHOTOS "/trip/a.jpg", SYNC_PHOTOS "/keep/a.jpg");
        Move(SYNC_PHOTOS "/trip/r.jpg", SYNC_PHOTOS "/trip/r-renamed.jpg");
        Remove(SYNC_PHOTOS "/trip/b.jpg");
        Remove(SYNC_PHOTOS "/gone");
        Move(SYNC_PHOTOS "/trip/day1", SYNC_HOME "/moved/day1");
        Put_Image(SYNC_PHOTOS "/trip/new1.jpg", 10);
        Put_Image(SYNC_PHOTOS "/brand/new/new2.jpg", 11);
        Put_Image(SYNC_PHOTOS "/keep/k.jpg", 12);  // rewritten in place
    }

    void Move_Share()
    {
        ASSERT_NO_FATAL_FAILURE(Move_Photos_To_Volume2());
        Put_Image("/volume2/Photos/keep/added.jpg", 13);
    }

    static std::vector<std::string> Catalogue()
    {
        return Catalogue_Rows("storage, inFile, inPar, name, type, mtime, size, favorite, general_album, country, city, "
                              "share_folder, user, md5sum");
    }

    void Save_Catalogue()
    {
        ASSERT_EQ(Sqlite_Checkpoint_Lumaro(), 0);
        std::filesystem::copy_file(Lm_Path(LM_DATABASE_PATH), root_.path("/saved.db"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void Restore_Catalogue()
    {
        for (const char* suffix : {"-wal", "-shm"})
            std::filesystem::remove(Lm_Path(std::string(LM_DATABASE_PATH) + suffix));
        std::filesystem::copy_file(root_.path("/saved.db"), Lm_Path(LM_DATABASE_PATH),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // The exit status of a synchronisation in a child of its own, run on this test's root with these
    // environment entries.
    int Sync_Child(std::vector<std::string> env)
    {
        env.push_back("LUMARO_ROOT=" + root_.dir());
        return sync_children ? sync_children->Run(env) : -1;
    }
    // The exit status of a child synchronisation that commits each row (137 when the kill point was
    // reached).
    int Run_Child(int nKillAfter)
    {
        std::vector<std::string> env = {"LUMARO_SYNC_BATCH_ROWS=1"};
        if (nKillAfter > 0)
            env.push_back("LUMARO_SYNC_KILL_AFTER=" + std::to_string(nKillAfter));
        return Sync_Child(env);
    }

    // Kills a synchronisation at every point in turn; after each, one more run must give the
    // catalogue of a run that was never killed. Returns the number of points tried.
    int Kill_Everywhere()
    {
        Save_Catalogue();
        EXPECT_EQ(Run_Child(0), 0);
        std::vector<std::string> clean = Catalogue();
        EXPECT_FALSE(clean.empty());
        int point = 1;
        for (; point < 400; ++point) {
            Restore_Catalogue();
            int status = Run_Child(point);
            if (status == 0)
                break;  // past the last point
            EXPECT_EQ(status, 128 + SIGKILL) << "point " << point;
            // The timeline's counts are the rows' whatever batch the kill took back.
            EXPECT_EQ(Span_Counts(false), Span_Counts(true)) << "killed at point " << point;
            EXPECT_EQ(Run_Child(0), 0) << "point " << point;
            EXPECT_EQ(Catalogue(), clean) << "killed at point " << point;
            EXPECT_EQ(Span_Counts(false), Span_Counts(true)) << "killed at point " << point << ", then run";
            if (HasFailure())
                break;
        }
        return point;
    }
};

TEST_F(Full_Sync_Kill, KilledAnywhereThenRunAgainEqualsACleanRun)
{
    Change_Files();
    int points = Kill_Everywhere();
    EXPECT_GT(points, 10);
    // What the clean run left: moves kept their data, the subtree follows into the home.
    EXPECT_EQ(Media("a.jpg", "favorite"), "[0,\"alice\"]");
    EXPECT_EQ(Media("c.jpg", "share_folder, user, favorite"), "Home|alice|[0,\"alice\"]");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name IN ('b.jpg', 'g1.jpg', 'g2.jpg');"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name IN ('new1.jpg', 'new2.jpg');"), 2);
}

// A folder moved to another level with new subfolders inside: the comparison catalogues the new
// subfolders at their final levels before the moved folder is paired, so the pairing must not shift
// them, and a kill between the pairings must not leave a level behind. (The first test meets this
// only when the file system hands a deleted folder's inode to a new one.)
TEST_F(Full_Sync_Kill, KilledAfterAFolderChangedLevelThenRunAgainKeepsTheLevelsBelowIt)
{
    Move(SYNC_PHOTOS "/trip/day1", SYNC_PHOTOS "/day1");  // level 2 -> 1
    Put_Image(SYNC_PHOTOS "/day1/fresh/deeper/f.jpg", 14);
    Move(SYNC_PHOTOS "/gone", SYNC_PHOTOS "/keep/gone");  // level 1 -> 2
    Put_Image(SYNC_PHOTOS "/keep/gone/sub/fresh/e.jpg", 15);
    int points = Kill_Everywhere();
    EXPECT_GT(points, 10);
    EXPECT_EQ(Rows("SELECT name, level FROM LM_Folder WHERE name IN ('day1', 'fresh', 'deeper', 'gone', 'sub') "
                   "ORDER BY level, name;"),
              (std::vector<std::string>{"day1|1", "fresh|2", "gone|2", "deeper|3", "sub|3", "fresh|4"}));
    // No folder's level disagrees with its parent's.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Folder c JOIN LM_Folder p ON p.storage = c.storage AND p.inFile = c.inPar "
                    "WHERE c.level != p.level + 1;"),
              0);
}

TEST_F(Full_Sync_Kill, KilledDuringAShareMoveThenRunAgainKeepsTheUserData)
{
    Move_Share();
    int points = Kill_Everywhere();
    EXPECT_GT(points, 10);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE storage = 'volume1' AND share_folder = 'Photos';"), 0);
    EXPECT_EQ(Rows("SELECT DISTINCT favorite, general_album, country, city FROM LM_Media WHERE share_folder = 'Photos' "
                   "AND name != 'added.jpg';"),
              (std::vector<std::string>{"[0,\"alice\"]|[0,3]|Chile|2"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Tag t JOIN LM_Media m ON m.storage = t.storage AND m.inFile = t.inode "
                    "WHERE m.storage = 'volume2';"),
              8);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM old_tree_restore;"), 0);
}

// The share replaced by a copy of itself: the root's inode is new too, and its old row must go with
// everything below it whatever point a run was killed at.
TEST_F(Full_Sync_Kill, KilledAfterTheShareWasReplacedByACopyThenRunAgainHoldsOneRowAFile)
{
    ASSERT_NO_FATAL_FAILURE(Copy_Over(SYNC_PHOTOS));
    int points = Kill_Everywhere();
    EXPECT_GT(points, 10);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE share_folder = 'Photos';"), 8);
    EXPECT_EQ(Rows("SELECT inFile FROM LM_Folder WHERE level = 0 AND name = 'Photos';"),
              (std::vector<std::string>{Sql_Id(Inode(SYNC_PHOTOS))}));
}
