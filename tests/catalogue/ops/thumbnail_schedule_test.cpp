// Thumbnail re-scheduling run in-process (hold 0): which entries reach the host tool, the progress
// record, redo_thumbnail.json through a job, and the queue bookkeeping of the upload program.
#include "catalogue/ops/lmthumbnail.h"

#include "host/file_lock.h"
#include "host/fixture/thumbnail_switches.h"
#include "host/processes.h"
#include "host/thumbnail.h"
#include "catalogue/ops/long_jobs.h"
#include "tests/support/read_model_fixture.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class ThumbnailSchedule : public ReadModelFixture {
protected:
    void SetUp() override
    {
        setenv("LUMARO_JOB_HOLD_MS", "0", 1);
        ReadModelFixture::SetUp();
        add_user("alice", 2001, true);
        add_user("bob", 2002);
        add_share("Photos", {{"alice", 2}, {"bob", 1}});
        add_share("Family", {{"alice", 2}});
        init_user("alice");
        init_user("bob");
        // No worker runs here, but the hold says what the queue is left to.
        ASSERT_EQ(0, Host_Set_Thumbnail_Hold(true));
    }

    void file(const std::string& logical)
    {
        ASSERT_EQ(0, Host_Make_Folders(logical.substr(0, logical.rfind('/')), 0755));
        Write_File(root.path(logical), "x");
    }

    // The thumbnail tool's runs of the host action log, sorted.
    static std::vector<std::string> tool_runs()
    {
        std::vector<std::string> runs;
        for (const std::string& line : Host_Action_Log_Lines())
            if (line.rfind("thumbnail ", 0) == 0)
                runs.push_back(line);
        std::sort(runs.begin(), runs.end());
        return runs;
    }

    static RAIIful_Json shares(const char* text) { return RAIIful_Json(Json_From_String(text)); }

    RAIIful_Json state() { return RAIIful_Json(Json_From_File(LM_REDO_THUMBNAIL_JSON)); }

    void write_state(const std::string& text) { Write_File(root.path(LM_REDO_THUMBNAIL_JSON), text); }

    static long long entry_number(json_object* state, const char* user, const char* key)
    {
        json_object* entry = nullptr;
        int64_t value = -999;
        if (Json_Dict_Find_Obj(state, user, &entry) == 0)
            Json_Dict_Find_Int64(entry, key, &value);
        return value;
    }

    // Queue entries waiting at the host, as the tool leaves them.
    void queue_entries(int count)
    {
        ASSERT_EQ(0, Host_Make_Folders("/volume1/" TN_FOLDER_NAME "/queue", 0777));
        for (int i = 0; i < count; ++i)
            Write_File(root.path("/volume1/" TN_FOLDER_NAME "/queue/" + std::to_string(900000 + i)), "/x");
    }

    // A process ID that nothing runs under any more.
    static pid_t dead_pid()
    {
        pid_t child = fork();
        if (child == 0)
            _exit(0);
        waitpid(child, nullptr, 0);
        return child;
    }
};

TEST_F(ThumbnailSchedule, EveryFirstLevelEntryOfReachableHomesAndChosenSharesGoesToTheTool)
{
    file("/volume1/home/alice/ZeDuzov/trip/deep/a.jpg");
    file("/volume1/home/alice/ZeDuzov/b.jpg");
    ASSERT_EQ(0, symlink("b.jpg", root.path("/volume1/home/alice/ZeDuzov/link.jpg").c_str()));
    ASSERT_EQ(0, symlink("trip", root.path("/volume1/home/alice/ZeDuzov/linked-folder").c_str()));
    file("/volume1/home/bob/ZeDuzov/bob.jpg");
    // bob cannot reach his own media folder: his home is closed to him.
    ASSERT_EQ(0, chmod(root.path("/volume1/home/bob").c_str(), 0700));
    ASSERT_EQ(0, chown(root.path("/volume1/home/bob").c_str(), 0, 0));
    file("/volume1/Photos/x/y.jpg");
    file("/volume1/Photos/z.jpg");
    file("/volume1/Family/f.jpg");

    RAIIful_Json list = shares("[\"Photos\", \"Home\", \"NoSuchShare\"]");
    EXPECT_EQ(0, Schedule_Media_Thumbnail("bob", list));

    // bob asked, yet every user's reachable home counts; "Family" was not chosen. A share's recycle
    // bin is a first-level folder like any other.
    std::vector<std::string> expected = {
        "thumbnail -batch /volume1/Photos/@Recycle",
        "thumbnail -batch /volume1/Photos/x",
        "thumbnail -batch /volume1/home/alice/ZeDuzov/trip",
        "thumbnail -schedule /volume1/Photos/z.jpg",
        "thumbnail -schedule /volume1/home/alice/ZeDuzov/b.jpg",
    };
    EXPECT_EQ(expected, tool_runs());

    // The queue is held, so bob's entry stays with the queue left and no worker.
    long long queued = 0;
    ASSERT_EQ(0, Stat_Thumbnail_Schedule(nullptr, &queued));
    EXPECT_EQ(4, queued);  // a.jpg, b.jpg, y.jpg, z.jpg
    RAIIful_Json after = state();
    ASSERT_TRUE(after.Get());
    EXPECT_EQ(-1, entry_number(after, "bob", "pid"));
    EXPECT_EQ(queued, entry_number(after, "bob", "queue"));
    EXPECT_NEAR((double)time(nullptr), (double)entry_number(after, "bob", "start_time"), 60.0);
    int pid = 0;
    EXPECT_EQ(-114, Get_User_Thumbnail_Schedule_PID("bob", pid));
    EXPECT_EQ(-1, pid);
    EXPECT_EQ(-2, Get_User_Thumbnail_Schedule_PID("alice", pid));
}

TEST_F(ThumbnailSchedule, AnEmptyQueueAtTheEndDeletesTheStateFileWithEveryUsersEntry)
{
    write_state("{\"alice\": {\"pid\": -1, \"start_time\": 5, \"queue\": 7}}");
    RAIIful_Json none = shares("[]");
    // alice's and bob's media folders are empty: nothing is queued.
    EXPECT_EQ(0, Schedule_Media_Thumbnail("bob", none));
    EXPECT_EQ(0, Is_Regular_File(LM_REDO_THUMBNAIL_JSON));
    int pid = 0;
    EXPECT_EQ(-2, Get_User_Thumbnail_Schedule_PID("alice", pid));
}

TEST_F(ThumbnailSchedule, AFolderThatCannotBeOpenedEndsTheJobAndKeepsTheWorkerTracked)
{
    file("/volume1/home/alice/ZeDuzov/b.jpg");
    ASSERT_EQ(0, rename(root.path("/volume1/Photos").c_str(), root.path("/volume1/Photos-gone").c_str()));
    RAIIful_Json list = shares("[\"Photos\", \"Family\"]");
    EXPECT_EQ(-2, Schedule_Media_Thumbnail("alice", list));
    // Homes come first and were handed over; nothing after the missing folder was.
    std::vector<std::string> expected = {"thumbnail -schedule /volume1/home/alice/ZeDuzov/b.jpg"};
    EXPECT_EQ(expected, tool_runs());
    int pid = 0;
    EXPECT_EQ(0, Get_User_Thumbnail_Schedule_PID("alice", pid));
    EXPECT_EQ(getpid(), pid);
    // The pid is this test's, which lives on but holds no record any more: not a worker.
    EXPECT_EQ(0, Is_Thumbnail_Schedule_Worker_Alive(pid));
}

TEST_F(ThumbnailSchedule, ABusyStateFileStopsTheJobBeforeAnythingIsScheduled)
{
    file("/volume1/home/alice/ZeDuzov/b.jpg");
    // The child holds the lock until the pipe's write end closes: here, or when this process ends.
    int gone[2];
    ASSERT_EQ(0, pipe2(gone, O_CLOEXEC));
    pid_t holder = fork();
    if (holder == 0) {
        close(gone[1]);
        RAIIful::Lock lock;
        if (lock.Get(LM_REDO_THUMBNAIL_JSON) != 0)
            _exit(1);
        char byte;
        while (read(gone[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(gone[0]);
    // The child holds the lock once the lock file is locked by someone else.
    RAIIful::Lock probe;
    for (int i = 0; i < 500 && probe.Get(LM_REDO_THUMBNAIL_JSON, 0) == 0; ++i) {
        probe.Release();
        usleep(10000);
    }
    ASSERT_FALSE(probe.Is_Held());
    RAIIful_Json none = shares("[]");
    EXPECT_EQ(-37, Schedule_Media_Thumbnail("alice", none));
    close(gone[1]);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(tool_runs().empty());
}

TEST_F(ThumbnailSchedule, ANewRecordStartsPreparingAndZeroedOverALeftoverSegment)
{
    // A dead worker with this pid left a full record behind, with a path and counts.
    int leftover = shmget((key_t)Lm_Job_Key(getpid()), sizeof(LM_THUMBNAIL_SCHEDULE_STATUS), IPC_CREAT | 0666);
    ASSERT_GE(leftover, 0);
    void* old = shmat(leftover, nullptr, 0);
    ASSERT_NE((void*)-1, old);
    memset(old, 0x5a, sizeof(LM_THUMBNAIL_SCHEDULE_STATUS));
    shmdt(old);

    O_THUMBNAIL_SHECDULE job;
    ASSERT_NE(nullptr, job.m_ptThumbnailSchedule);
    LM_THUMBNAIL_SCHEDULE_STATUS copy;
    memset(&copy, 0x11, sizeof copy);
    ASSERT_EQ(0, Get_Schedule_Thumbnail_Progress(getpid(), &copy));
    EXPECT_EQ(Preparing, copy.nStatus);
    EXPECT_EQ(0, copy.iRet);
    EXPECT_EQ(0, copy.cnTotalFiles);
    EXPECT_EQ(0, copy.cnHandledFiles);
    EXPECT_EQ(std::string(sizeof copy.pszHandlingPath, '\0'),
              std::string(copy.pszHandlingPath, sizeof copy.pszHandlingPath));
    struct shmid_ds info;
    ASSERT_EQ(0, shmctl(job.m_idShmID, IPC_STAT, &info));
    EXPECT_EQ(0600u, info.shm_perm.mode & 0777);
    EXPECT_EQ(1, Is_Thumbnail_Schedule_Worker_Alive(getpid()));

    // A job with nothing to collect ends Done, 0 of 0.
    EXPECT_EQ(0, job.Schedule_Sources());
    EXPECT_EQ(Done, job.m_ptThumbnailSchedule->nStatus);
    EXPECT_EQ(0, job.m_ptThumbnailSchedule->cnHandledFiles);

    ASSERT_EQ(0, job.Release_Share_Memory());
    EXPECT_EQ(-2, Get_Schedule_Thumbnail_Progress(getpid(), &copy));
    EXPECT_NE(0, Get_Schedule_Thumbnail_Progress(dead_pid(), &copy));
}

TEST_F(ThumbnailSchedule, QueueBookkeepingOfADeadWorkerRebasesTheStoredQueue)
{
    Fx_Folder photos = share_root("Photos");
    ASSERT_GE(Add_Database_User_Media_Source("alice", "Photos", "/volume1/Photos"), 0);
    photos = share_root("Photos");
    for (int i = 0; i < 10; ++i) {
        Fx_Media m;
        m.importTime = "2000000000";
        add_media(photos, "new" + std::to_string(i) + ".jpg", m);
    }
    Fx_Media old;
    old.importTime = "1000";
    add_media(photos, "old.jpg", old);
    pid_t gone = dead_pid();
    write_state("{\"alice\": {\"pid\": " + std::to_string(gone) +
                ", \"start_time\": 1999999999, \"queue\": 40}, \"bob\": {\"pid\": -1, \"queue\": 3}}");
    queue_entries(70);

    long long queue = 0, base = 0;
    int pid = 0;
    EXPECT_EQ(115, Get_Thumbnail_Queue_And_Reschedule_Base_Number("alice", queue, pid, base));
    EXPECT_EQ(70, queue);
    EXPECT_EQ(50, base);
    EXPECT_EQ(-1, pid);
    RAIIful_Json after = state();
    EXPECT_EQ(60, entry_number(after, "alice", "queue"));
    EXPECT_EQ(-1, entry_number(after, "alice", "pid"));
    EXPECT_EQ(3, entry_number(after, "bob", "queue"));
}

TEST_F(ThumbnailSchedule, QueueBookkeepingOfALiveWorkerNamesIt)
{
    O_THUMBNAIL_SHECDULE job;  // this process is the worker
    ASSERT_NE(nullptr, job.m_ptThumbnailSchedule);
    write_state("{\"alice\": {\"pid\": " + std::to_string(getpid()) + ", \"start_time\": 1, \"queue\": 40}}");
    queue_entries(70);
    long long queue = 0, base = -1;
    int pid = 0;
    EXPECT_EQ(115, Get_Thumbnail_Queue_And_Reschedule_Base_Number("alice", queue, pid, base));
    EXPECT_EQ(70, queue);
    EXPECT_EQ(0, base);
    EXPECT_EQ(getpid(), pid);
    EXPECT_EQ(40, entry_number(state(), "alice", "queue"));
}

TEST_F(ThumbnailSchedule, QueueBookkeepingWithoutEntryOrQueue)
{
    long long queue = -1, base = -1;
    int pid = 12345;
    // No entry: the queue is told, nothing else.
    queue_entries(2);
    EXPECT_EQ(0, Get_Thumbnail_Queue_And_Reschedule_Base_Number("alice", queue, pid, base));
    EXPECT_EQ(2, queue);
    EXPECT_EQ(0, base);
    EXPECT_EQ(12345, pid);
    // A drained queue deletes the state file, whoever's entries it held.
    write_state("{\"alice\": {\"pid\": -1, \"start_time\": 1, \"queue\": 40}}");
    Remove_Tree(root.path("/volume1/" TN_FOLDER_NAME "/queue"));
    EXPECT_EQ(0, Get_Thumbnail_Queue_And_Reschedule_Base_Number("alice", queue, pid, base));
    EXPECT_EQ(0, queue);
    EXPECT_EQ(0, Is_Regular_File(LM_REDO_THUMBNAIL_JSON));
    EXPECT_EQ(-161, Get_Thumbnail_Queue_And_Reschedule_Base_Number(nullptr, queue, pid, base));
}

TEST_F(ThumbnailSchedule, ADeadTrackedWorkerIsForgottenOnlyWhileTheEntryStillNamesIt)
{
    pid_t gone = dead_pid();
    write_state("{\"alice\": {\"pid\": " + std::to_string(gone) + ", \"start_time\": 1, \"queue\": 0}}");
    EXPECT_EQ(0, Is_Thumbnail_Schedule_Worker_Alive(gone));
    EXPECT_EQ(0, Forget_Dead_Thumbnail_Schedule("alice", gone + 1));
    int pid = 0;
    EXPECT_EQ(0, Get_User_Thumbnail_Schedule_PID("alice", pid));
    EXPECT_EQ(gone, pid);
    EXPECT_EQ(0, Forget_Dead_Thumbnail_Schedule("alice", gone));
    EXPECT_EQ(-114, Get_User_Thumbnail_Schedule_PID("alice", pid));
}

} // namespace
