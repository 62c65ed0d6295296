// thumbnailSchedule and thumbnailProgress run as the web server runs lumaro (hold 0): the answers of
// bad input and of every way a job can end, the tracked worker, and a dead one replaced.
#include "tests/web/web_world.h"

#include "catalogue/core/settings.h"
#include "catalogue/ops/lmthumbnail.h"
#include "catalogue/ops/long_jobs.h"
#include "host/conf_file.h"
#include "host/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class ThumbnailJobActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("LUMARO_JOB_HOLD_MS", "0", 1);
        world.Photo("/volume1/Photos/a.jpg", "2023:08:14 16:40:00");
        world.Serve();
        world.Hostctl({"thumbnail", "hold", "on"});
        alice = "NAS_SID=" + world.Login("alice");
    }

    int Started()
    {
        RAIIful_Json answer(world.Json("act=thumbnailSchedule", alice));
        int pid = 0;
        EXPECT_EQ(0, Json_Dict_Find_Int(answer, "pid", &pid)) << Json_To_String(answer);
        return pid;
    }

    // The worker's end: its result file appears once it has finished.
    void Wait_For_End(int pid)
    {
        int result = 0;
        for (int i = 0; i < 1000 && Lm_Job_Read_Result(pid, &result) != 1; ++i)
            usleep(10000);
        ASSERT_EQ(1, Lm_Job_Read_Result(pid, &result));
    }

    std::string Progress(int pid) { return world.Body("act=thumbnailProgress&pid=" + std::to_string(pid), alice); }

    static std::string Finished(int pid)
    {
        return "{ \"success\": true, \"pid\": " + std::to_string(pid) + ", \"progress\": 1.0, \"status\": 2 }";
    }

    // A job of alice's as a worker records itself.
    void Job_Owner(int pid)
    {
        std::filesystem::create_directories(world.root.path(LM_JOBS_DIR));
        Write_File(world.root.path(std::string(LM_JOBS_DIR) + "/" + std::to_string(pid) + ".owner"), "alice");
    }

    void Job_Result(int pid, int result)
    {
        std::filesystem::create_directories(world.root.path(LM_JOBS_DIR));
        Write_File(world.root.path(std::string(LM_JOBS_DIR) + "/" + std::to_string(pid) + ".json"),
                   "{\"result\": " + std::to_string(result) + "}");
    }

    WebWorld world;
    std::string alice;
};

TEST_F(ThumbnailJobActs, BadPidsAreRefused)
{
    for (const char* pid : {"", "&pid=abc", "&pid=0", "&pid=-3"})
        EXPECT_EQ(Error_Answer(5302, "pid"), world.Body(std::string("act=thumbnailProgress") + pid, alice)) << pid;
}

TEST_F(ThumbnailJobActs, UnreadableSourceSettingsStartNothing)
{
    const char* const bad[] = {"not json", "{\"Photos\": 1}", "\"Photos\""};
    for (const char* text : bad) {
        ASSERT_EQ(0, Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, "path", text));
        EXPECT_EQ(Error_Answer(5006, "conf"), world.Body("act=thumbnailSchedule", alice)) << text;
    }
    EXPECT_FALSE(Is_Regular_File(LM_REDO_THUMBNAIL_JSON) == 1);
}

TEST_F(ThumbnailJobActs, AJobEndsFinishedAndItsQueueLeftRefusesTheNextUntilDrained)
{
    int pid = Started();
    ASSERT_GT(pid, 0);
    ASSERT_NO_FATAL_FAILURE(Wait_For_End(pid));
    EXPECT_EQ(Finished(pid), Progress(pid));
    // a.jpg waits in the held queue: alice's entry keeps the count, with no worker.
    EXPECT_EQ(Error_Answer(5008, "processing"), world.Body("act=thumbnailSchedule", alice));
    RAIIful_Json state(Json_From_File(LM_REDO_THUMBNAIL_JSON));
    json_object* entry = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(state, "alice", &entry)) << Json_To_String(state);
    int stored_pid = 0;
    int64_t queue = 0;
    EXPECT_EQ(0, Json_Dict_Find_Int(entry, "pid", &stored_pid));
    EXPECT_EQ(-1, stored_pid);
    EXPECT_EQ(0, Json_Dict_Find_Int64(entry, "queue", &queue));
    EXPECT_EQ(1, queue);
}

TEST_F(ThumbnailJobActs, ADeadTrackedWorkerIsReplacedByANewJob)
{
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    Write_File(world.root.path(LM_REDO_THUMBNAIL_JSON),
               "{\"alice\": {\"pid\": " + std::to_string(gone) + ", \"start_time\": 1, \"queue\": 0}}");
    int pid = Started();
    EXPECT_GT(pid, 0);
    EXPECT_NE(gone, pid);
    Wait_For_End(pid);
}

TEST_F(ThumbnailJobActs, ALiveTrackedWorkerIsNamedAndNothingStarts)
{
    // This process stands in for a running worker: it holds a record under its pid.
    O_THUMBNAIL_SHECDULE job;
    ASSERT_NE(nullptr, job.m_ptThumbnailSchedule);
    Job_Owner(getpid());
    Write_File(world.root.path(LM_REDO_THUMBNAIL_JSON),
               "{\"alice\": {\"pid\": " + std::to_string(getpid()) + ", \"start_time\": 1, \"queue\": 0}}");
    EXPECT_EQ(getpid(), Started());
    EXPECT_EQ(getpid(), Started());
    job.m_ptThumbnailSchedule->nStatus = Processing;
    job.m_ptThumbnailSchedule->cnTotalFiles = 4;
    job.m_ptThumbnailSchedule->cnHandledFiles = 1;
    EXPECT_EQ("{ \"success\": true, \"progress\": 0.25, \"total\": 4, \"done\": 1, \"status\": 1 }",
              Progress(getpid()));
    job.m_ptThumbnailSchedule->iRet = -20;
    EXPECT_EQ(Error_Answer(5028, "file not exists"), Progress(getpid()));
    job.m_ptThumbnailSchedule->iRet = -13;
    EXPECT_EQ("{ \"success\": false, \"error_code\": 5011 }\n", Progress(getpid()));
}

TEST_F(ThumbnailJobActs, EndedJobsAnswerByTheirResult)
{
    struct Case {
        int result;
        std::string answer;
    };
    int pid = 2100000000;  // above any pid the system gives: only the result file speaks
    const Case cases[] = {
        {0, Finished(pid)},
        {-2, Error_Answer(5028, "file not exists")},
        {-20, Error_Answer(5028, "file not exists")},
        {-37, "{ \"success\": false, \"error_code\": 5011 }\n"},
        {-161, "{ \"success\": false, \"error_code\": 5011 }\n"},
    };
    Job_Owner(pid);
    for (const Case& c : cases) {
        Job_Result(pid, c.result);
        EXPECT_EQ(c.answer, Progress(pid)) << c.result;
    }
    // A job of alice's that never made a record, nor left a result, reads finished; a pid that was
    // never a job is refused.
    Job_Owner(pid + 1);
    EXPECT_EQ(Finished(pid + 1), Progress(pid + 1));
    EXPECT_EQ(Error_Answer(5302, "pid"), Progress(pid + 2));
}

} // namespace
