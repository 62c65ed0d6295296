// Deletion through the recycle bin, run in this process with no hold, on a served root (alice
// administers and writes "Photos", bob reads it): where files go, which rows go with them, and the
// checks that stop a job before it touches anything.
#include "catalogue/ops/lmrecycle.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/removed_list.h"
#include "catalogue/ops/long_jobs.h"
#include "host/json_layer.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh WebWorld, so files, rows and share options never carry over between
// tests. The hold variable is set to zero once, before any test, so every job started here
// finishes without waiting.
class RecycleDelete : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("LUMARO_JOB_HOLD_MS", "0", 1); }

    void SetUp() override
    {
        // Three photos sit on the Photos share across two folders, one in alice's home and one in
        // bob's "locked" folder. All five share one EXIF date, so only their paths and names tell
        // them apart.
        for (const char* path : {"/volume1/Photos/a/one.jpg", "/volume1/Photos/a/two.jpg", "/volume1/Photos/b/three.jpg",
                                 "/volume1/home/alice/ZeDuzov/garden.jpg", "/volume1/home/bob/ZeDuzov/locked/mine.jpg"})
            world.Photo(path, "2023:08:14 16:40:00");
        world.Serve();
        // Serving must have catalogued both roots. Without a row for one.jpg and mine.jpg, every
        // later check that an ID became "" would pass without any deletion.
        ASSERT_FALSE(Id("one.jpg").empty());
        ASSERT_FALSE(Id("mine.jpg").empty());
    }

    // The lookup goes by file name alone, so every name in the world must be unique. An empty
    // string means the file has no row.
    static std::string Id(const std::string& name) { return WebWorld::Media_Id(name); }

    // The job of these logical paths, each with its file's media ID.
    static Lm_Recycle_Job Job(const std::vector<std::string>& paths)
    {
        // Each key is a logical path and each value is the ID found by that path's last component.
        // For example, "/volume1/Photos/a/one.jpg" looks up "one.jpg". Without a slash, rfind
        // gives npos, npos + 1 wraps to 0, and the whole path is used.
        Lm_Recycle_Job job;
        for (const std::string& path : paths)
            job[path] = Id(path.substr(path.rfind('/') + 1));
        return job;
    }

    // The logical path is mapped under the test root before the check. access follows symlinks, so
    // a dangling link reads as absent.
    bool Exists(const std::string& logical) const { return access(world.root.path(logical).c_str(), F_OK) == 0; }


    // Recycle_Delete_Files runs in this process, so its job file is named after getpid(). The
    // value 12345 survives only when no file or no "result" key is found, which is how the
    // bad-arguments test tells "no result written" from a real code.
    int Job_Result() const
    {
        RAIIful_Json file(Json_From_File((LM_JOBS_DIR "/" + std::to_string(getpid()) + ".json").c_str()));
        int result = 12345;
        Json_Dict_Find_Int(file, "result", &result);
        return result;
    }

    WebWorld world;
};

TEST_F(RecycleDelete, MovesFilesIntoTheirBinsAndForgetsTheirRows)
{
    // The bytes are read before the job so the copy in the bin can be compared for identical
    // content.
    std::string one = Read_File(world.root.path("/volume1/Photos/a/one.jpg"));
    Lm_Recycle_Job job = Job({"/volume1/Photos/a/one.jpg", "/volume1/Photos/b/three.jpg",
                              "/volume1/home/alice/ZeDuzov/garden.jpg"});
    // IDs are collected before the job because the rows, and so Id(), are gone afterwards.
    std::vector<std::string> ids;
    for (const auto& entry : job)
        ids.push_back(entry.second);

    ASSERT_EQ(Recycle_Delete_Files(0, "alice", job), 0);
    EXPECT_EQ(Job_Result(), 0);
    // A share file goes to that share's @Recycle, keeping its folder path below the share root:
    // "a/one.jpg" stays "a/one.jpg".
    EXPECT_EQ(Read_File(world.root.path("/volume1/Photos/@Recycle/a/one.jpg")), one);
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/b/three.jpg"));
    // A home file goes to the bin of that home, not the share's.
    EXPECT_TRUE(Exists("/volume1/home/alice/@Recycle/ZeDuzov/garden.jpg"));
    EXPECT_FALSE(Exists("/volume1/Photos/a/one.jpg"));
    // The unlisted sibling in the same folder keeps both its file and its row.
    EXPECT_TRUE(Exists("/volume1/Photos/a/two.jpg"));
    for (const char* name : {"one.jpg", "three.jpg", "garden.jpg"})
        EXPECT_EQ(Id(name), "") << name;
    EXPECT_NE(Id("two.jpg"), "");

    // Each removed-list entry names a deleted file by storage and inode. Combining the two must
    // give back exactly the IDs the job held. Both sides are sorted, so the list's order is not
    // part of the check.
    RAIIful_Json removed(Json_From_File(LM_REMOVED_FILE_LIST));
    std::vector<std::string> listed;
    for (int i = 0; i < Json_List_Size(removed); ++i) {
        json_object* entry = Json_List_Child(removed, i);
        const char* storage = nullptr;
        int64_t inode = 0;
        Json_Dict_Find_Str(entry, "storage", &storage);
        Json_Dict_Find_Int64(entry, "inode", &inode);
        RAIIful_Char_Pointer id;
        Combine_Storage_Inode_to_Image_ID(storage, inode, id.Out());
        listed.push_back(id.Get() ? id.Get() : "");
    }
    std::sort(ids.begin(), ids.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, ids);

    // The record went after the hold; nothing is left for a reader but the result file.
    LMRECYCLE_STATUS status;
    EXPECT_EQ(Lm_Job_Record_Read(getpid(), sizeof status, &status, nullptr), -ENOENT);
}

// A worker killed once every file is in its bin reads as finished; one killed with a file left reads
// as interrupted. Either way its record goes: at the progress read that finds the worker dead, or at
// the next deletion job; later reads answer the same from the verdict it leaves.
TEST_F(RecycleDelete, AKilledWorkerReadsAsFinishedOnlyWhenNoFileWasLeftAndItsRecordGoes)
{
    // The worker reads the kill point from the environment. binned is the path handled first, so
    // it is in its bin at either point.
    struct Case {
        const char* point;
        bool readFirst;  // the progress read finds the worker dead before another job starts
        Lm_Job_State state;
        const char* binned;  // in its bin at the kill
        const char* left;    // still in place at the kill, or ""
    } cases[] = {
        {"recycle_files_handled", true, LM_JOB_ENDED, "/volume1/Photos/a/one.jpg", ""},
        {"recycle_file_handled:1", false, LM_JOB_INTERRUPTED, "/volume1/Photos/b/three.jpg",
         "/volume1/home/alice/ZeDuzov/garden.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        // The job always has two files. In the finished case two.jpg is the second, and the kill
        // comes only after both are handled.
        Lm_Recycle_Job job = *c.left ? Job({c.binned, c.left}) : Job({c.binned, "/volume1/Photos/a/two.jpg"});
        // The variable is set before the start so the forked worker inherits it. It is unset at
        // once so later jobs in this process, including the empty job below, are not killed.
        setenv("LUMARO_KILL_POINT", c.point, 1);
        pid_t pid = 0;
        // The first lambda runs in the worker and makes its record. The second runs the deletion
        // there, under the kill point.
        int rc = Lm_Job_Start([] { return O_RECYCLE_STATUS::Get_Instance().Create_Share_Memory(); },
                              [&job] { Recycle_Delete_Files(0, "alice", job); }, &pid);
        unsetenv("LUMARO_KILL_POINT");
        ASSERT_EQ(rc, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Death by SIGKILL shows the worker reached the named point; a normal exit would mean it
        // never did.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "killed at " << c.point;
        EXPECT_FALSE(Exists(c.binned));
        if (*c.left) {
            EXPECT_TRUE(Exists(c.left));
        }

        LMRECYCLE_STATUS record;
        Lm_Job_State state = LM_JOB_UNKNOWN;
        int result = 12345;
        // In the first case the progress read finds the worker dead, decides the state through
        // Recycle_Job_Verdict and removes the record. In the second case an empty deletion job
        // sweeps the dead record instead.
        if (c.readFirst) {
            ASSERT_EQ(Lm_Job_Progress(pid, sizeof record, &record, &state, &result, Recycle_Job_Verdict), 0);
            EXPECT_EQ(state, c.state);
        } else {
            ASSERT_EQ(Recycle_Delete_Files(0, "alice", Lm_Recycle_Job()), 0);
        }
        // shmget with size 0 and no flags only finds an existing segment, so a negative answer
        // means the record was removed.
        EXPECT_LT(shmget((key_t)Lm_Job_Key(pid), 0, 0), 0) << "the dead worker's record is gone";
        // This second read no longer has a record, so it must answer from the verdict left behind,
        // and must agree with the first.
        ASSERT_EQ(Lm_Job_Progress(pid, sizeof record, &record, &state, &result, Recycle_Job_Verdict), 0);
        EXPECT_EQ(state, c.state);
        if (c.state == LM_JOB_ENDED) {
            EXPECT_EQ(result, 0);
        }
    }
}

TEST_F(RecycleDelete, ABinThatIsOffOrFailsOddlyUnlinksWhileItsOwnRefusalsKeepTheFile)
{
    struct Case {
        std::vector<std::string> options;
        int result;
        bool unlinked;
    } cases[] = {
        {{"--no-recycle"}, 0, true},
        {{"--recycle-result", "-5"}, 0, true},
        {{"--recycle-result", "-1"}, -1, false},
        {{"--recycle-result", "-21"}, -21, false},
    };
    // The user removes the file himself when there is no bin: the folders are his to write.
    std::filesystem::permissions(world.root.path("/volume1/Photos/a"), std::filesystem::perms::all);
    for (const Case& c : cases) {
        std::string path = "/volume1/Photos/a/one.jpg";
        if (!Exists(path)) {
            world.Photo(path, "2023:08:14 16:40:00");
            world.Hostctl({"event", "34", "/"});
        }
        // Options are set per case, replacing the previous case's.
        world.Photos_Share(c.options);
        // With no bin, or a bin failing with -5, the job unlinks and returns 0. For -1 and -21 the
        // bin's own code is returned and the file stays.
        EXPECT_EQ(Recycle_Delete_Files(0, "alice", Job({path})), c.result) << c.options.back();
        EXPECT_EQ(Exists(path), !c.unlinked) << c.options.back();
        EXPECT_EQ(Id("one.jpg").empty(), c.unlinked) << c.options.back();
        // No case leaves a copy in the bin, including the ones that unlink.
        EXPECT_FALSE(Exists("/volume1/Photos/@Recycle/a/one.jpg")) << c.options.back();
    }
}

TEST_F(RecycleDelete, ChecksStopTheJobBeforeAnyFileIsTouched)
{
    world.Photos_Share({});
    // 0555 takes away write from bob's own folder while leaving it readable.
    ASSERT_EQ(chmod(world.root.path("/volume1/home/bob/ZeDuzov/locked").c_str(), 0555), 0);
    world.Hostctl({"share", "add", "Archive"});
    world.Photo("/volume1/Archive/first.jpg", "2023:08:14 16:40:00");
    struct Case {
        const char* why;
        const char* user;
        std::vector<std::string> paths;
        std::vector<std::string> share_options;
        int result;
    } cases[] = {
        {"read-only share, files on other shares listed before and after it", "alice",
         {"/volume1/Archive/first.jpg", "/volume1/Photos/a/one.jpg", "/volume1/home/alice/ZeDuzov/garden.jpg"},
         {"--readonly"}, -30},
        {"read-only privilege", "bob", {"/volume1/Photos/a/one.jpg"}, {}, -13},
        {"own home, a folder the user may not write", "bob", {"/volume1/home/bob/ZeDuzov/locked/mine.jpg"}, {}, -13},
    };
    for (const Case& c : cases) {
        world.Photos_Share(c.share_options);
        EXPECT_EQ(Recycle_Delete_Files(0, c.user, Job(c.paths)), c.result) << c.why;
        // The refusal is also written as the job's result, not only returned.
        EXPECT_EQ(Job_Result(), c.result) << c.why;
        for (const std::string& path : c.paths)
            EXPECT_TRUE(Exists(path)) << c.why << ": " << path;
    }
    // The refused jobs also leave every row in place.
    EXPECT_NE(Id("one.jpg"), "");
    EXPECT_NE(Id("mine.jpg"), "");
    EXPECT_NE(Id("garden.jpg"), "");
}

TEST_F(RecycleDelete, APathNoLongerARegularFileStopsTheCheckPass)
{
    Lm_Recycle_Job job = Job({"/volume1/Photos/a/one.jpg", "/volume1/Photos/b/three.jpg"});
    std::string three = world.root.path("/volume1/Photos/b/three.jpg");
    // three.jpg is replaced by a link to two.jpg, so the path still resolves but is not a regular
    // file.
    ASSERT_EQ(unlink(three.c_str()), 0);
    ASSERT_EQ(symlink("../a/two.jpg", three.c_str()), 0);
    // The check pass rejects the link with -2 before anything moves. one.jpg, although valid,
    // stays, and two.jpg is not binned through the link.
    EXPECT_EQ(Recycle_Delete_Files(0, "alice", job), -2);
    EXPECT_TRUE(Exists("/volume1/Photos/a/one.jpg"));
    EXPECT_TRUE(Exists("/volume1/Photos/a/two.jpg"));
    EXPECT_NE(Id("one.jpg"), "");
}

TEST_F(RecycleDelete, AFileGoneBeforeItsTurnStopsTheJobThere)
{
    Lm_Recycle_Job job =
        Job({"/volume1/Photos/a/one.jpg", "/volume1/Photos/a/two.jpg", "/volume1/Photos/b/three.jpg"});
    // A missing file gets past the check pass, unlike a link, and stops the job only when its turn
    // comes.
    ASSERT_EQ(unlink(world.root.path("/volume1/Photos/a/two.jpg").c_str()), 0);
    EXPECT_EQ(Recycle_Delete_Files(0, "alice", job), -2);
    // one.jpg was handled before the missing file, so it is binned and its row forgotten.
    // three.jpg, after it, keeps both.
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/a/one.jpg"));
    EXPECT_EQ(Id("one.jpg"), "");
    EXPECT_TRUE(Exists("/volume1/Photos/b/three.jpg"));
    EXPECT_NE(Id("three.jpg"), "");
}

TEST_F(RecycleDelete, AnEmptyJobSucceedsAndBadArgumentsMakeNoRecordOrResult)
{
    // An empty job still writes a result file, with 0.
    EXPECT_EQ(Recycle_Delete_Files(0, "alice", Lm_Recycle_Job()), 0);
    EXPECT_EQ(Job_Result(), 0);
    // The result file is removed so the sentinel check at the end shows that none of the rejected
    // calls wrote one.
    unlink(world.root.path(LM_JOBS_DIR "/" + std::to_string(getpid()) + ".json").c_str());
    Lm_Recycle_Job job = Job({"/volume1/Photos/a/one.jpg"});
    // Only mode 0 is accepted here; 3 and -1 are both rejected. A null or empty user is rejected
    // too. All four give -22 before any record or result exists.
    EXPECT_EQ(Recycle_Delete_Files(3, "alice", job), -22);
    EXPECT_EQ(Recycle_Delete_Files(-1, "alice", job), -22);
    EXPECT_EQ(Recycle_Delete_Files(0, nullptr, job), -22);
    EXPECT_EQ(Recycle_Delete_Files(0, "", job), -22);
    EXPECT_EQ(Job_Result(), 12345);
    EXPECT_TRUE(Exists("/volume1/Photos/a/one.jpg"));
    LMRECYCLE_STATUS status;
    EXPECT_EQ(LM_Get_Recycle_Progress(getpid(), &status), -ENOENT);
}

TEST_F(RecycleDelete, AMissingFilesRowGoesOnlyWhenGoneAndSeenByTheCaller)
{
    std::string mine = Id("mine.jpg"), one = Id("one.jpg");
    // bob's home is not in alice's view: his row stays whatever alice names.
    ASSERT_EQ(unlink(world.root.path("/volume1/home/bob/ZeDuzov/locked/mine.jpg").c_str()), 0);
    // The file is gone, but bob's home is outside alice's view, so the call returns 0 and the row
    // stays.
    EXPECT_EQ(Recycle_Forget_Missing_File("alice", mine.c_str(), "/volume1/home/bob/ZeDuzov/locked/mine.jpg"), 0);
    EXPECT_EQ(Id("mine.jpg"), mine);
    // A path that is there, only not a regular file, keeps its row.
    std::string real = world.root.path("/volume1/Photos/a/one.jpg");
    ASSERT_EQ(unlink(real.c_str()), 0);
    // A directory now stands at the path, so the path exists but is not a regular file.
    ASSERT_EQ(mkdir(real.c_str(), 0755), 0);
    EXPECT_EQ(Recycle_Forget_Missing_File("alice", one.c_str(), "/volume1/Photos/a/one.jpg"), 0);
    EXPECT_EQ(Id("one.jpg"), one);
    ASSERT_EQ(rmdir(real.c_str()), 0);
    // Once nothing is at the path, the row is removed and the call returns 1.
    EXPECT_EQ(Recycle_Forget_Missing_File("alice", one.c_str(), "/volume1/Photos/a/one.jpg"), 1);
    EXPECT_EQ(Id("one.jpg"), "");
    // bob can see his own home, so the same missing file now loses its row.
    EXPECT_EQ(Recycle_Forget_Missing_File("bob", mine.c_str(), "/volume1/home/bob/ZeDuzov/locked/mine.jpg"), 1);
    EXPECT_EQ(Id("mine.jpg"), "");
}

TEST_F(RecycleDelete, APlaceAlbumGoesWithItsLastMember)
{
    // The helper counts albums with this ID, or returns -1 if the query yields no row. Each call
    // opens its own connection.
    auto album = [] {
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement q(db, "SELECT count(*) FROM LM_Album WHERE albumID = 'DE:location:7';");
        return q.First() == 1 ? q.Col_Int(0) : -1;
    };
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // Both files are tied to city 7, and the location album for that city is created by hand.
        ASSERT_EQ(Sqlite_Exec_Statement(db, "UPDATE LM_Media SET city = 7 WHERE name IN ('one.jpg', 'two.jpg');"
                                            "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) "
                                            "VALUES ('DE:location:7', 2, 'location', 'Harbour', 1, '');"),
                  0);
    }
    ASSERT_EQ(album(), 1);
    EXPECT_EQ(Recycle_Delete_Files(0, "alice", Job({"/volume1/Photos/a/one.jpg"})), 0);
    // two.jpg still points to the city, so the album survives the first deletion.
    EXPECT_EQ(album(), 1);
    EXPECT_EQ(Recycle_Delete_Files(0, "alice", Job({"/volume1/Photos/a/two.jpg"})), 0);
    // Deleting the last member removes the album.
    EXPECT_EQ(album(), 0);
}

}  // namespace
