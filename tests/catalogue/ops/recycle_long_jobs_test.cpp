// The long-job machinery with real processes: records that are private and zeroed whatever a dead
// worker left, the states a progress reader tells apart, and a start that answers only once the
// worker holds its record.
#include "catalogue/ops/long_jobs.h"

#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// One record size is used for every create, read and sweep in this file, so reads always match
// what was made.
const size_t kRecord = 64;

// TearDown removes the segment keyed by every pid a test recorded. Keys belong to the machine, so
// a leftover record would otherwise reach later tests and runs.
class LongJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("LUMARO_JOB_HOLD_MS", "0", 1); }
    void SetUp() override { std::filesystem::create_directories(root.path(LM_JOBS_DIR)); }

    void TearDown() override
    {
        for (pid_t pid : keys)
            remove_segment(pid);
    }

    // shmget with size 0 and no flags only finds an existing segment, so a missing one is skipped.
    static void remove_segment(pid_t key)
    {
        int id = shmget((key_t)Lm_Job_Key(key), 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }

    std::string result_file(pid_t pid) { return root.path(LM_JOBS_DIR "/" + std::to_string(pid) + ".json"); }

    // A child that makes its record, writes one byte into it and then does what it is told.
    pid_t worker(bool release, bool detach, bool pause_after)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            int id = -1;
            void* record = nullptr;
            int rc = Lm_Job_Record_Create(kRecord, id, &record);
            if (rc == 0)
                ((char*)record)[0] = 'w';
            if (detach)
                shmdt(record);
            if (release)
                Lm_Job_Record_Release(id, &record);
            char c = rc == 0 ? 'y' : 'n';
            (void)!write(ready[1], &c, 1);
            // With pause_after, the child stays alive until it is killed. Otherwise it exits at
            // once, still holding any record it did not release.
            while (pause_after)
                pause();
            // _exit keeps the forked copy from running the test process's exit handlers and static
            // destructors.
            _exit(0);
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        close(ready[0]);
        // The pid is recorded so TearDown removes its segment whatever the test leaves.
        keys.push_back(pid);
        return pid;
    }

    Lm_Job_State state_of(pid_t pid, int* result = nullptr, char* first = nullptr)
    {
        // The buffer starts zeroed, and first reports the first byte progress left there, for
        // example the worker's 'w'.
        char record[kRecord] = {0};
        Lm_Job_State state = LM_JOB_UNKNOWN;
        int r = 0;
        EXPECT_EQ(Lm_Job_Progress(pid, kRecord, record, &state, &r), 0);
        if (result)
            *result = r;
        if (first)
            *first = record[0];
        return state;
    }

    TestRoot root;
    std::vector<pid_t> keys;
};

// Shared-memory keys are the machine's: a worker killed under one root keeps its record from the
// sweep a job under another root runs, and its own root still reads it as cut short.
TEST_F(LongJobs, ASweepUnderAnotherRootLeavesADeadWorkersRecord)
{
    pid_t pid = fork();
    if (pid == 0) {
        int id = -1;
        void* record = nullptr;
        // The child makes its record and exits without releasing it, leaving a dead worker's
        // segment.
        _exit(Lm_Job_Record_Create(kRecord, id, &record) == 0 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    keys.push_back(pid);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    // The key is derived from the pid, not equal to it.
    EXPECT_NE(Lm_Job_Key(pid), pid);
    {
        TestRoot other;
        std::filesystem::create_directories(other.path(LM_JOBS_DIR));
        EXPECT_NE(Lm_Job_Key(pid), pid);
        // The sweep runs while the other root is current, and the dead worker's record must
        // survive it.
        Lm_Job_Sweep_Dead_Records(kRecord, nullptr);
    }
    Lm_Job_State state = LM_JOB_UNKNOWN;
    int result = 0;
    char record[kRecord];
    ASSERT_EQ(Lm_Job_Progress(pid, kRecord, record, &state, &result), 0);
    // Back under its own root, the record is still there and reads as cut short.
    EXPECT_EQ(state, LM_JOB_INTERRUPTED);
}

TEST_F(LongJobs, RecordIsPrivateAndZeroedOverALeftoverOfAnySize)
{
    pid_t self = getpid();
    keys.push_back(self);
    // The leftover is made once at full size and once at half size. Both times it is
    // world-readable and filled with 0xff.
    for (size_t leftover : {kRecord, kRecord / 2}) {
        int old = shmget((key_t)Lm_Job_Key(self), leftover, IPC_CREAT | 0666);
        ASSERT_GE(old, 0) << strerror(errno);
        void* p = shmat(old, nullptr, 0);
        memset(p, 0xff, leftover);
        shmdt(p);

        int id = -1;
        void* record = nullptr;
        // Creation must give a fresh segment of the asked size, not reuse the half-size leftover.
        // It must be zeroed and mode 0600.
        ASSERT_EQ(Lm_Job_Record_Create(kRecord, id, &record), 0) << leftover;
        for (size_t i = 0; i < kRecord; ++i)
            ASSERT_EQ(((unsigned char*)record)[i], 0) << "byte " << i << " of a leftover of " << leftover;
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
        EXPECT_EQ(ds.shm_segsz, kRecord);
        EXPECT_EQ(Lm_Job_Record_Release(id, &record), 0);
        // Release clears the caller's pointer as well as removing the segment.
        EXPECT_EQ(record, nullptr);
        char copy[kRecord];
        EXPECT_EQ(Lm_Job_Record_Read(self, kRecord, copy, nullptr), -ENOENT);
    }
}

TEST_F(LongJobs, MakingARecordDropsAnEarlierWorkersResultOfTheSameID)
{
    // A result file from an earlier worker with the same pid would otherwise read as this job's
    // end.
    Write_File(result_file(getpid()), "{\"result\": -30}\n");
    keys.push_back(getpid());
    int id = -1;
    void* record = nullptr;
    ASSERT_EQ(Lm_Job_Record_Create(kRecord, id, &record), 0);
    EXPECT_NE(access(result_file(getpid()).c_str(), F_OK), 0);
    EXPECT_EQ(state_of(getpid()), LM_JOB_RUNNING);
    Lm_Job_Record_Release(id, &record);
    // With the record released and no result file, nothing is left to read.
    EXPECT_EQ(state_of(getpid()), LM_JOB_UNKNOWN);
}

TEST_F(LongJobs, ProgressTellsRunningEndedInterruptedAndUnknownApart)
{
    char first = 0;
    pid_t live = worker(false, false, true);
    EXPECT_EQ(state_of(live, nullptr, &first), LM_JOB_RUNNING);
    EXPECT_EQ(first, 'w');

    // Alive but holding nothing: its pid may be a reused one, the worker that made the record gone.
    pid_t detached = worker(false, true, true);
    EXPECT_EQ(state_of(detached), LM_JOB_INTERRUPTED);

    pid_t dead = worker(false, false, false);
    waitpid(dead, nullptr, 0);
    EXPECT_EQ(state_of(dead), LM_JOB_INTERRUPTED);

    // A worker that released its record and exited leaves nothing, which reads as unknown rather
    // than interrupted.
    pid_t tidy = worker(true, false, false);
    waitpid(tidy, nullptr, 0);
    EXPECT_EQ(state_of(tidy), LM_JOB_UNKNOWN);

    // A result file wins over whatever record is left.
    Write_File(result_file(dead), "{\"result\": -13}\n");
    int result = 0;
    // The dead worker's record is still there, but the result file decides, giving ended with its
    // code.
    EXPECT_EQ(state_of(dead, &result), LM_JOB_ENDED);
    EXPECT_EQ(result, -13);

    for (pid_t pid : {live, detached}) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

TEST_F(LongJobs, StartAnswersOnceTheWorkerHoldsItsRecordAndLeavesTheRequest)
{
    std::string go = root.dir() + "/go";
    pid_t pid = 0;
    // Start runs the first lambda in the worker and answers only after it returns. The record is
    // therefore already there, holding 'p', when the state is read below.
    ASSERT_EQ(Lm_Job_Start(
                  [] {
                      int id = -1;
                      void* record = nullptr;
                      int rc = Lm_Job_Record_Create(kRecord, id, &record);
                      if (rc == 0)
                          ((char*)record)[0] = 'p';
                      return rc;
                  },
                  [&go] {
                      // The worker polls for the go file up to 1000 times, 10 ms apart, so it
                      // gives up after about 10 s. It then writes result 7.
                      for (int i = 0; i < 1000 && access(go.c_str(), F_OK) != 0; ++i)
                          usleep(10000);
                      Lm_Job_Finish(7);
                  },
                  &pid),
              0);
    keys.push_back(pid);
    char first = 0;
    EXPECT_EQ(state_of(pid, nullptr, &first), LM_JOB_RUNNING);
    EXPECT_EQ(first, 'p');
    char target[256] = {0};
    // The worker's standard output must point at /dev/null.
    ASSERT_GT(readlink(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    // A session ID equal to its pid shows the worker leads its own session.
    EXPECT_EQ(getsid(pid), pid);

    Write_File(go, "");
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    int result = 0;
    EXPECT_EQ(state_of(pid, &result), LM_JOB_ENDED);
    EXPECT_EQ(result, 7);
    struct stat st;
    ASSERT_EQ(stat(result_file(pid).c_str(), &st), 0);
    // The result file is private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A worker forked with the catalogue open would share the parent's SQLite file records, whose locks
// end with the parent: the start refuses, and starts once the connection is closed.
TEST_F(LongJobs, NoWorkerStartsWhileThisProcessHoldsTheCatalogueOpen)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root.path(LM_DATABASE_PATH).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (x); SELECT * FROM t;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    bool ran = false;
    pid_t pid = 0;
    errno = 0;
    // The refusal comes back both as the return value and in errno, and pid is left at 0.
    EXPECT_EQ(Lm_Job_Start([] { return 0; }, [&ran] { ran = true; }, &pid), -EBUSY);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(pid, 0);
    // With no child at all, waitpid gives -1 instead of 0.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "no worker was forked";

    sqlite3_close(db);
    ASSERT_EQ(Lm_Job_Start([] { return 0; }, [] {}, &pid), 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
}

TEST_F(LongJobs, AWorkerThatCannotMakeItsRecordEndsAndTheStartFails)
{
    bool ran = false;
    pid_t pid = 0;
    errno = 0;
    // The worker's creation failure is passed back as the start's own result.
    EXPECT_EQ(Lm_Job_Start([] { return -ENOSPC; }, [&ran] { ran = true; }, &pid), -ENOSPC);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(pid, 0);
    // The failed worker was collected: no child is left.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(LongJobs, ResultFilesOlderThanADayGoWhenAJobStarts)
{
    // The pids 1 and 2 only name the files, and no job with those IDs runs.
    std::string old_file = result_file(1), fresh = result_file(2);
    Write_File(old_file, "{\"result\": 0}\n");
    Write_File(fresh, "{\"result\": 0}\n");
    // Both timestamps are set two days back, past the one-day limit.
    struct timeval two_days[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(utimes(old_file.c_str(), two_days), 0);
    pid_t pid = 0;
    ASSERT_EQ(Lm_Job_Start([] { return 0; }, [] {}, &pid), 0);
    ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
    // Starting a job removes the old file and leaves the fresh one.
    EXPECT_NE(access(old_file.c_str(), F_OK), 0);
    EXPECT_EQ(access(fresh.c_str(), F_OK), 0);
}

}  // namespace
