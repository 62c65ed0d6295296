// The deletion acts of lumaro run as CGI processes on a served root, their workers left to run
// after the request: start answers, progress polled to the end, every refusal and failure answer.
#include "tests/web/web_world.h"
#include "tests/support/job_hold.h"

#include "catalogue/ops/long_jobs.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

class JobActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* path : {"/volume1/Photos/trip/beach.jpg", "/volume1/Photos/trip/dunes.jpg",
                                 "/volume1/Photos/copies/beach-copy.jpg", "/volume1/home/bob/ZeDuzov/locked/mine.jpg"})
            world.Photo(path, "2023:08:14 16:40:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    // An answer of lumaro with the job hold of the request's worker.
    std::string Ask(const std::string& query, const std::string& cookie, int hold_ms = 0)
    {
        return world.Body(query, cookie, {"LUMARO_JOB_HOLD_MS=" + std::to_string(hold_ms)});
    }

    // delMedia of these IDs: the worker's pid, or 0 (failing the test) when no job started.
    int Delete(const std::vector<std::string>& ids, const std::string& cookie, int hold_ms = 0)
    {
        std::string body = Ask("act=delMedia&mediaId=" + Url_List(ids), cookie, hold_ms);
        return Pid_Of(body);
    }

    static int Pid_Of(const std::string& body)
    {
        RAIIful_Json answer(Json_From_String(body.c_str()));
        int pid = 0;
        Json_Dict_Find_Int(answer, "pid", &pid);
        EXPECT_GT(pid, 0) << body;
        EXPECT_EQ(body, "{ \"success\": true, \"pid\": " + std::to_string(pid) + " }");
        return pid;
    }

    // delMedia with its list in a form body, as a browser posts a long selection.
    std::string Post_Delete(const std::vector<std::string>& ids, const std::string& cookie)
    {
        std::string body = "mediaId=" + Url_List(ids), out;
        EXPECT_EQ(Run_Program({Program("lumaro")}, &out, nullptr,
                              {"REQUEST_METHOD=POST", "QUERY_STRING=act=delMedia", "HTTP_COOKIE=" + cookie,
                               "CONTENT_TYPE=application/x-www-form-urlencoded",
                               "CONTENT_LENGTH=" + std::to_string(body.size()), "LUMARO_JOB_HOLD_MS=0"},
                              &body),
                  0);
        size_t end = out.find("\r\n\r\n");
        return end == std::string::npos ? out : out.substr(end + 4);
    }

    std::string Progress(int pid, const std::string& cookie)
    {
        return Ask("act=delProgress&pid=" + std::to_string(pid), cookie);
    }

    static std::string Finished(int pid)
    {
        return "{ \"success\": true, \"pid\": " + std::to_string(pid) + ", \"progress\": 1.0 }";
    }

    // Polls until the answer is no longer a running one; the running answers seen on the way.
    std::string Poll_To_End(int pid, const std::string& cookie, std::vector<std::string>* running = nullptr)
    {
        for (int i = 0; i < 400; ++i) {
            std::string body = Progress(pid, cookie);
            if (body.find("\"total\"") == std::string::npos)
                return body;
            if (running)
                running->push_back(body);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "job " << pid << " did not end";
        return "";
    }

    // The answers of a finished job while its worker still holds its record, and once it is gone.
    std::pair<std::string, std::string> During_And_After_Hold(int pid, const std::string& cookie)
    {
        return Read_During_And_After_Job_Hold(pid, 1000, [&]() { return Progress(pid, cookie); });
    }

    bool Exists(const std::string& logical) const { return access(world.root.path(logical).c_str(), F_OK) == 0; }


    WebWorld world;
    std::string alice, bob;
};

TEST_F(JobActs, BadInputIsRefusedBeforeAnyJob)
{
    struct Case {
        std::string query;
        int code;
        const char* msg;
    } cases[] = {
        {"act=delMedia", 5302, "get image ID error."},
        {"act=delMedia&mediaId=x", 5302, "get image ID error."},
        {"act=delMedia&mediaId=" + Url("[]"), 5302, "get image ID error."},
        {"act=delMedia&mediaId=" + Url("{\"a\":1}"), 5302, "get image ID error."},
        {"act=delMedia&mediaId=" + Url_List({"x1:5"}), 5302, "image ID error."},
        {"act=delMedia&mediaId=" + Url_List({"v1:999999"}), 5028, "file path."},
        {"act=delProgress", 5302, "pid"},
        {"act=delProgress&pid=abc", 5302, "pid"},
        {"act=delProgress&pid=0", 5302, "pid"},
        {"act=delProgress&pid=-4", 5302, "pid"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Ask(c.query, alice), Error_Answer(c.code, c.msg)) << c.query;
    EXPECT_TRUE(Exists("/volume1/Photos/trip/beach.jpg"));
}

TEST_F(JobActs, DeletesThroughTheBinWhileProgressCountsUp)
{
    // Each move into the bin waits while the hold file is there: the job is seen running however
    // slow the machine, then let go.
    const std::string hold = "/volume1/hold-recycle";
    Write_File(world.root.path(hold), "");
    world.Photos_Share({"--recycle-hold", hold});
    std::string beach = WebWorld::Media_Id("beach.jpg"), dunes = WebWorld::Media_Id("dunes.jpg");
    std::string bytes = Read_File(world.root.path("/volume1/Photos/trip/dunes.jpg"));
    // The same media twice is one file of the job.
    int pid = Delete({beach, dunes, beach}, alice);
    std::vector<std::string> running = {Progress(pid, alice)};
    ASSERT_NE(running[0].find("\"total\": 2"), std::string::npos) << running[0];
    ASSERT_EQ(unlink(world.root.path(hold).c_str()), 0);
    EXPECT_EQ(Poll_To_End(pid, alice, &running), Finished(pid));
    int last = 0;
    for (const std::string& body : running) {
        RAIIful_Json answer(Json_From_String(body.c_str()));
        int total = 0, done = -1;
        Json_Dict_Find_Int(answer, "total", &total);
        Json_Dict_Find_Int(answer, "done", &done);
        EXPECT_EQ(total, 2) << body;
        EXPECT_GE(done, last) << body;
        last = done;
    }
    EXPECT_EQ(Read_File(world.root.path("/volume1/Photos/@Recycle/trip/dunes.jpg")), bytes);
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/trip/beach.jpg"));
    EXPECT_EQ(WebWorld::Media_Id("beach.jpg"), "");
    EXPECT_EQ(WebWorld::Media_Id("dunes.jpg"), "");
    // Asked again once the worker is gone: still finished.
    EXPECT_EQ(Progress(pid, alice), Finished(pid));
}

TEST_F(JobActs, AFileGoneFromDiskLosesItsRowOnlyWhenTheCallerSeesIt)
{
    std::string beach = WebWorld::Media_Id("beach.jpg"), dunes = WebWorld::Media_Id("dunes.jpg");
    std::string mine = WebWorld::Media_Id("mine.jpg");
    ASSERT_EQ(unlink(world.root.path("/volume1/Photos/trip/dunes.jpg").c_str()), 0);
    ASSERT_EQ(unlink(world.root.path("/volume1/home/bob/ZeDuzov/locked/mine.jpg").c_str()), 0);
    EXPECT_EQ(Ask("act=delMedia&mediaId=" + Url_List({beach, dunes}), alice), Error_Answer(5028, "file not exists"));
    EXPECT_EQ(WebWorld::Media_Id("dunes.jpg"), "");
    EXPECT_EQ(Ask("act=delMedia&mediaId=" + Url_List({mine}), alice), Error_Answer(5028, "file not exists"));
    EXPECT_EQ(WebWorld::Media_Id("mine.jpg"), mine);
    // No job started: no worker runs, and the listed file that was there stays, with its row (a
    // worker started before the answer would still run, or would have moved the file).
    EXPECT_TRUE(Find_Processes_By_Name("lumaro").empty());
    EXPECT_TRUE(Exists("/volume1/Photos/trip/beach.jpg"));
    EXPECT_EQ(WebWorld::Media_Id("beach.jpg"), beach);
}

TEST_F(JobActs, RightsAreJudgedBeforeAnyJobOrFile)
{
    std::string beach = WebWorld::Media_Id("beach.jpg"), dunes = WebWorld::Media_Id("dunes.jpg");
    std::string mine = WebWorld::Media_Id("mine.jpg");
    ASSERT_EQ(chmod(world.root.path("/volume1/home/bob/ZeDuzov/locked").c_str(), 0555), 0);
    // bob only reads "Photos": ten thousand names of its files are refused at the first, and a file
    // gone from its folder keeps its row; a folder of his own he cannot change, a read-only share.
    std::vector<std::string> repeated(LM_MEDIA_LIST_MAX, beach);
    repeated.back() = dunes;
    ASSERT_EQ(unlink(world.root.path("/volume1/Photos/trip/dunes.jpg").c_str()), 0);
    EXPECT_EQ(Post_Delete(repeated, bob), Error_Answer(5025, "acl"));
    EXPECT_EQ(Ask("act=delMedia&mediaId=" + Url_List({dunes}), bob), Error_Answer(5025, "acl"));
    EXPECT_EQ(WebWorld::Media_Id("dunes.jpg"), dunes);
    EXPECT_EQ(Ask("act=delMedia&mediaId=" + Url_List({mine}), bob), Error_Answer(5025, "acl"));
    world.Photos_Share({"--readonly"});
    EXPECT_EQ(Ask("act=delMedia&mediaId=" + Url_List({beach}), alice), Error_Answer(5026, "acl"));
    // One name past the bound is refused unread, however many times it repeats one media.
    world.Photos_Share({});
    repeated.back() = beach;
    repeated.push_back(beach);
    EXPECT_EQ(Post_Delete(repeated, alice), Error_Answer(5302, "get image ID error."));
    EXPECT_TRUE(Find_Processes_By_Name("lumaro").empty());
    EXPECT_TRUE(Exists("/volume1/Photos/trip/beach.jpg"));
    EXPECT_TRUE(Exists("/volume1/home/bob/ZeDuzov/locked/mine.jpg"));
    // At the bound, the repeats are one file of one job.
    repeated.pop_back();
    std::string started = Post_Delete(repeated, alice);
    int pid = Pid_Of(started);
    EXPECT_EQ(Poll_To_End(pid, alice), Finished(pid));
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/trip/beach.jpg"));
}

TEST_F(JobActs, FailuresOfTheJobAnswerThroughItsProgress)
{
    std::string beach = WebWorld::Media_Id("beach.jpg");
    world.Photos_Share({"--recycle-result", "-1"});
    int pid = Delete({beach}, alice, 2000);
    // During the hold, and after it.
    auto answers = During_And_After_Hold(pid, alice);
    EXPECT_EQ(answers.first, Error_Answer(5025, "acl"));
    EXPECT_EQ(answers.second, Error_Answer(5025, "acl"));
    EXPECT_TRUE(Exists("/volume1/Photos/trip/beach.jpg"));
    EXPECT_EQ(WebWorld::Media_Id("beach.jpg"), beach);

    // A bin that fails otherwise: the file is unlinked, as the user (whose folder it is), and counted.
    ASSERT_EQ(chmod(world.root.path("/volume1/Photos/trip").c_str(), 0777), 0);
    world.Photos_Share({"--recycle-result", "-5"});
    pid = Delete({beach}, alice);
    EXPECT_EQ(Poll_To_End(pid, alice), Finished(pid));
    EXPECT_FALSE(Exists("/volume1/Photos/trip/beach.jpg"));
    EXPECT_FALSE(Exists("/volume1/Photos/@Recycle/trip/beach.jpg"));
}

TEST_F(JobActs, ProgressIsReadByTheStarterAndAdministratorsOnly)
{
    int hers = Delete({WebWorld::Media_Id("beach.jpg")}, alice);
    EXPECT_EQ(Poll_To_End(hers, alice), Finished(hers));
    ASSERT_EQ(chown(world.root.path("/volume1/home/bob/ZeDuzov/locked").c_str(), 2002, 100), 0);
    int his = Delete({WebWorld::Media_Id("mine.jpg")}, bob);
    EXPECT_EQ(Poll_To_End(his, bob), Finished(his));
    // bob learns nothing of alice's job, not even that it was one; alice administers.
    for (const char* act : {"delProgress", "thumbnailProgress"})
        EXPECT_EQ(Ask(std::string("act=") + act + "&pid=" + std::to_string(hers), bob), Error_Answer(5302, "pid"))
            << act;
    EXPECT_EQ(Progress(his, alice), Finished(his));
    // A pid that was never a job is not a finished one.
    EXPECT_EQ(Progress(2100000000, alice), Error_Answer(5302, "pid"));
    EXPECT_EQ(Progress(getpid(), bob), Error_Answer(5302, "pid"));
}

TEST_F(JobActs, AKilledWorkerReadsInterruptedAndLosesNoFile)
{
    // The first move waits on the hold file. Once it is through the hold is set again, and the next
    // move's 3 s pause leaves time for that, so the worker is killed between two moves however slow
    // the machine.
    const std::string hold = world.root.path("/volume1/hold-recycle");
    Write_File(hold, "");
    world.Photos_Share({"--recycle-delay-ms", "3000", "--recycle-hold", "/volume1/hold-recycle"});
    std::vector<std::string> ids = {WebWorld::Media_Id("beach.jpg"), WebWorld::Media_Id("dunes.jpg"),
                                    WebWorld::Media_Id("beach-copy.jpg")};
    int pid = Delete(ids, alice);
    ASSERT_EQ(unlink(hold.c_str()), 0);
    int done = 0;
    for (int i = 0; i < 600 && done < 1; ++i) {
        RAIIful_Json answer(Json_From_String(Progress(pid, alice).c_str()));
        Json_Dict_Find_Int(answer, "done", &done);
        if (done < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Write_File(hold, "");
    ASSERT_GE(done, 1) << "the first move never came through";
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (int i = 0; i < 100 && Check_Process(pid) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Progress(pid, alice), Error_Answer(5011, "interrupted"));
    int in_place = 0, in_bin = 0;
    for (const char* path : {"trip/beach.jpg", "trip/dunes.jpg", "copies/beach-copy.jpg"}) {
        in_place += Exists(std::string("/volume1/Photos/") + path);
        in_bin += Exists(std::string("/volume1/Photos/@Recycle/") + path);
    }
    EXPECT_EQ(in_place + in_bin, 3);
    EXPECT_GT(in_place, 0);
    EXPECT_GT(in_bin, 0);
    // A new worker under that pid would zero the record; here the dead one's segment is dropped.
    int id = shmget((key_t)Lm_Job_Key(pid), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

TEST_F(JobActs, RemoveDuplicateDeletesTheCopiesNotKeptAndAnEmptyJobFinishes)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(db, "UPDATE LM_Media SET md5sum = '00112233445566778899aabbccddeeff', size = 777 "
                                        "WHERE name IN ('beach.jpg', 'beach-copy.jpg');"
                                        "UPDATE LM_Media SET general_album = '[0,1]' WHERE name = 'beach-copy.jpg';"
                                        "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
                                        "('GE:1', 4, 'general', 'Trip', 1, 'alice');"),
              0);
    int pid = Pid_Of(Ask("act=removeDuplicate", alice));
    EXPECT_EQ(Poll_To_End(pid, alice), Finished(pid));
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/trip/beach.jpg"));
    EXPECT_TRUE(Exists("/volume1/Photos/copies/beach-copy.jpg"));
    EXPECT_EQ(WebWorld::Media_Id("beach.jpg"), "");

    pid = Pid_Of(Ask("act=removeDuplicate", alice));
    EXPECT_EQ(Poll_To_End(pid, alice), Finished(pid));
    EXPECT_TRUE(Exists("/volume1/Photos/copies/beach-copy.jpg"));
}

}  // namespace
