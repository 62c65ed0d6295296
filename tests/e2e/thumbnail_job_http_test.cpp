// thumbnailSchedule and thumbnailProgress over HTTP with the tool slowed: one job per user at a time, its
// progress never going back, what reached the tool, and the queue left at the host blocking the next job.
#include "tests/e2e/thumbnail_job_world.h"

#include "host/processes.h"
#include "host/thumbnail.h"
#include "tests/support/side_by_side.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class ThumbnailJobHttp : public ThumbnailJobWorld {
protected:
    static std::vector<std::string> Tool_Runs(const char* mode)
    {
        std::vector<std::string> runs;
        std::string prefix = std::string("thumbnail ") + mode + " ";
        for (const std::string& line : Host_Action_Log_Lines())
            if (line.rfind(prefix, 0) == 0)
                runs.push_back(line.substr(prefix.size()));
        std::sort(runs.begin(), runs.end());
        return runs;
    }
};

TEST_F(ThumbnailJobHttp, AJobRunsOnceHandsEveryFirstLevelEntryOverAndEndsFinished)
{
    // While the pace is long, each of the job's tool runs waits: the job is seen running however slow
    // the machine, then let go.
    server.Hostctl({"thumbnail", "pace", "60000"});
    int pid = Started();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(pid, Started());  // still running: the same worker is named

    int last_status = -1;
    RAIIful_Json answer = Progress(pid);
    ASSERT_FALSE(Is_Finished(answer)) << Json_To_String(answer);
    server.Hostctl({"thumbnail", "pace", "0"});
    for (int i = 0; i < 600 && !Is_Finished(answer); ++i) {
        int status = -1;
        ASSERT_EQ(0, Json_Dict_Find_Int(answer, "status", &status)) << Json_To_String(answer);
        EXPECT_TRUE(status == 0 || status == 1 || status == 2) << status;
        EXPECT_GE(status, last_status);
        last_status = status;
        usleep(100000);
        answer = Progress(pid);
    }
    EXPECT_GE(last_status, 0);  // the running job was seen at least once
    int status = 0;
    double progress = 0;
    EXPECT_EQ(0, Json_Dict_Find_Int(answer, "status", &status));
    EXPECT_EQ(2, status);
    EXPECT_EQ(0, Json_Dict_Find_Double(answer, "progress", &progress));
    EXPECT_EQ(1.0, progress);

    // Every user's reachable home and "Photos" ("Home" is no share of the list); links pass by.
    std::vector<std::string> batches = {"/volume1/Photos/2019", "/volume1/Photos/2020", "/volume1/Photos/2023",
                                        "/volume1/Photos/@Recycle"};
    std::vector<std::string> files = {"/volume1/home/alice/ZeDuzov/clip.mp4",
                                      "/volume1/home/alice/ZeDuzov/garden.jpg",
                                      "/volume1/home/bob/ZeDuzov/bob.jpg"};
    EXPECT_EQ(batches, Tool_Runs("-batch"));
    EXPECT_EQ(files, Tool_Runs("-schedule"));

    // The queue is held: alice's entry keeps what is left, and a new job is refused.
    RAIIful_Json state(Json_From_File(LM_REDO_THUMBNAIL_JSON));
    json_object* entry = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(state, "alice", &entry)) << Json_To_String(state);
    int stored_pid = 0;
    int64_t start = 0, queue = 0;
    EXPECT_EQ(0, Json_Dict_Find_Int(entry, "pid", &stored_pid));
    EXPECT_EQ(-1, stored_pid);
    EXPECT_EQ(0, Json_Dict_Find_Int64(entry, "start_time", &start));
    EXPECT_NEAR((double)time(nullptr), (double)start, 120.0);
    EXPECT_EQ(0, Json_Dict_Find_Int64(entry, "queue", &queue));
    long long host_queue = 0;
    ASSERT_EQ(0, Stat_Thumbnail_Schedule(nullptr, &host_queue));
    EXPECT_EQ(host_queue, queue);
    EXPECT_GE(queue, 8);  // the demo's media and bob's
    EXPECT_EQ(Error_Answer(5008, "processing"), server.Get("act=thumbnailSchedule", alice));

    // Workers drain the queue, three side by side as a host may run them (each claims an entry by
    // moving it, so none is made twice); the upload program's bookkeeping then drops the state file.
    server.Hostctl({"thumbnail", "hold", "off"});
    const std::vector<std::string> ends = Side_By_Side(3, [](size_t) {
        return std::to_string(Run_Program({Program("thumbnail"), "-work", "--no-report"}));
    });
    ASSERT_EQ(ends, std::vector<std::string>(3, "0"));
    long long left = -1, base = -1;
    int tracked = 0;
    EXPECT_EQ(0, Get_Thumbnail_Queue_And_Reschedule_Base_Number("alice", left, tracked, base));
    EXPECT_EQ(0, left);
    EXPECT_NE(1, Is_Regular_File(LM_REDO_THUMBNAIL_JSON));
    server.Hostctl({"thumbnail", "pace", "0"});
    int next = Started();
    EXPECT_GT(next, 0);
    EXPECT_NE(pid, next);
    Wait_Finished(next);
}

} // namespace
