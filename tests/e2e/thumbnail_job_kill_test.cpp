// kill -9 of a thumbnail worker in the middle of its folder pass, over HTTP: the state file stays whole,
// progress reads "interrupted", and the next thumbnailSchedule starts a new worker instead of naming the dead one.
#include "catalogue/ops/long_jobs.h"
#include "tests/e2e/thumbnail_job_world.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <string>

namespace {

class ThumbnailJobKill : public ThumbnailJobWorld {};

TEST_F(ThumbnailJobKill, AKilledWorkerReadsInterruptedAndANewJobReplacesIt)
{
    server.Hostctl({"thumbnail", "pace", "1000"});
    int pid = Started();
    ASSERT_GT(pid, 0);
    // Killed while it hands entries to the tool.
    int status = -1;
    for (int i = 0; i < 300 && status != 1; ++i) {
        RAIIful_Json answer = Progress(pid);
        ASSERT_FALSE(Is_Finished(answer)) << Json_To_String(answer);
        ASSERT_EQ(0, Json_Dict_Find_Int(answer, "status", &status)) << Json_To_String(answer);
        usleep(50000);
    }
    ASSERT_EQ(1, status);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    for (int i = 0; i < 200 && kill(pid, 0) == 0; ++i)
        usleep(10000);

    EXPECT_EQ(Error_Answer(5011, "interrupted"), server.Get("act=thumbnailProgress&pid=" + std::to_string(pid), alice));
    RAIIful_Json state(Json_From_File(LM_REDO_THUMBNAIL_JSON));
    ASSERT_TRUE(state.Get()) << "redo_thumbnail.json is no longer JSON";
    json_object* entry = nullptr;
    int tracked = 0;
    ASSERT_EQ(0, Json_Dict_Find_Obj(state, "alice", &entry));
    EXPECT_EQ(0, Json_Dict_Find_Int(entry, "pid", &tracked));
    EXPECT_EQ(pid, tracked);

    server.Hostctl({"thumbnail", "pace", "0"});
    int next = Started();
    EXPECT_GT(next, 0);
    EXPECT_NE(pid, next);
    Wait_Finished(next);
    RAIIful_Json after(Json_From_File(LM_REDO_THUMBNAIL_JSON));
    ASSERT_TRUE(after.Get());
    ASSERT_EQ(0, Json_Dict_Find_Obj(after, "alice", &entry));
    EXPECT_EQ(0, Json_Dict_Find_Int(entry, "pid", &tracked));
    EXPECT_EQ(-1, tracked);

    // The dead worker's record outlives it (records are the machine's, not the test root's).
    int left = shmget((key_t)Lm_Job_Key(pid), 0, 0);
    if (left >= 0)
        shmctl(left, IPC_RMID, nullptr);
}

} // namespace
