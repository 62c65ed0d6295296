// The deletion jobs behind lighttpd with the host's content events running: delMedia and
// removeDuplicate started over HTTP, delProgress polled, files and rows checked from outside.
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/job_hold.h"

#include "catalogue/ops/long_jobs.h"
#include "host/json_layer.h"
#include "host/processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class DeletionHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Photo("/volume1/home/bob/ZeDuzov/locked/mine.jpg", "2021:06:01 12:00:00", "olive");
        server.Prepare_Demo_Root();
        // A worker keeps its record half a second after its job (the hold is read during it).
        setenv("LUMARO_JOB_HOLD_MS", "500", 1);
        server.Start_Watch();
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    void TearDown() override { unsetenv("LUMARO_JOB_HOLD_MS"); }


    static std::string Ids(const std::vector<std::string>& ids)
    {
        std::string list = "[";
        for (const std::string& id : ids)
            list += (list.size() > 1 ? ",\"" : "\"") + id + "\"";
        return Url(list + "]");
    }

    int Start(const std::string& query, const std::string& jar)
    {
        std::string body = server.Get(query, jar);
        RAIIful_Json answer(Json_From_String(body.c_str()));
        int pid = 0;
        Json_Dict_Find_Int(answer, "pid", &pid);
        EXPECT_EQ(body, "{ \"success\": true, \"pid\": " + std::to_string(pid) + " }") << query;
        return pid;
    }

    static std::string Finished(int pid)
    {
        return "{ \"success\": true, \"pid\": " + std::to_string(pid) + ", \"progress\": 1.0 }";
    }

    // delProgress every 200 ms until the answer is no running one; the running answers on the way.
    std::string Poll(int pid, const std::string& jar, std::vector<std::pair<int, int>>* counts = nullptr)
    {
        for (int i = 0; i < 300; ++i) {
            std::string body = server.Get("act=delProgress&pid=" + std::to_string(pid), jar);
            RAIIful_Json answer(Json_From_String(body.c_str()));
            int total = -1, done = -1;
            if (Json_Dict_Find_Int(answer, "total", &total) != 0)
                return body;
            Json_Dict_Find_Int(answer, "done", &done);
            if (counts)
                counts->push_back({total, done});
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ADD_FAILURE() << "job " << pid << " did not end";
        return "";
    }

    // The answers of a finished job while its worker still holds its record, and once it is gone.
    std::pair<std::string, std::string> During_And_After_Hold(int pid, const std::string& jar)
    {
        const std::string progress = "act=delProgress&pid=" + std::to_string(pid);
        return Read_During_And_After_Job_Hold(pid, 3000, [&]() { return server.Get(progress, jar); });
    }

    bool Exists(const std::string& logical) { return access(server.root.path(logical).c_str(), F_OK) == 0; }

    E2eServer server;
    std::string alice, bob;
};

TEST_F(DeletionHttp, DelMediaMovesFilesIntoTheBinWhileProgressCountsUp)
{
    // Each move waits while the hold file is there: the job is seen running however loaded the
    // machine, then let go, a tenth of a second a file.
    const std::string hold = server.root.path("/volume1/hold-recycle");
    Write_File(hold, "");
    server.Photos_Share({"--recycle-delay-ms", "100", "--recycle-hold", "/volume1/hold-recycle"});
    // The recognition daemon takes the removed-file list over (and empties it) on its own schedule;
    // stopped, it leaves the list as the job wrote it for the check below.
    server.Hostctl({"stop", "visagent"});
    const char* names[] = {"christmas.jpg", "new-year.jpg", "first-light.jpg"};
    const char* paths[] = {"2019/christmas.jpg", "2019/new-year.jpg", "2020/first-light.jpg"};
    std::vector<std::string> ids, bytes;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(server.Media_Id(names[i]));
        bytes.push_back(Read_File(server.root.path(std::string("/volume1/Photos/") + paths[i])));
    }
    int pid = Start("act=delMedia&mediaId=" + Ids(ids), alice);
    std::vector<std::pair<int, int>> counts;
    RAIIful_Json first(Json_From_String(server.Get("act=delProgress&pid=" + std::to_string(pid), alice).c_str()));
    int total = -1, done = -1;
    ASSERT_EQ(Json_Dict_Find_Int(first, "total", &total), 0) << Json_To_String(first);
    Json_Dict_Find_Int(first, "done", &done);
    counts.push_back({total, done});
    ASSERT_EQ(unlink(hold.c_str()), 0);
    EXPECT_EQ(Poll(pid, alice, &counts), Finished(pid));
    // The answer came before the job was through: the first polls saw it running.
    ASSERT_FALSE(counts.empty());
    int last = 0;
    for (const auto& c : counts) {
        EXPECT_EQ(c.first, 3);
        EXPECT_GE(c.second, last);
        last = c.second;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Read_File(server.root.path(std::string("/volume1/Photos/@Recycle/") + paths[i])), bytes[i]) << paths[i];
        EXPECT_FALSE(Exists(std::string("/volume1/Photos/") + paths[i]));
        EXPECT_EQ(server.Media_Id(names[i]), "");
    }
    std::string removed = Read_File(server.root.path("/usr/local/Pkghub/lumaro/etc/fr/removed_file_list"));
    for (const std::string& id : ids)
        EXPECT_NE(removed.find("\"inode\":" + id.substr(id.find(':') + 1)), std::string::npos) << removed;

    // The same media twice is one file.
    std::string spring = server.Media_Id("spring.jpg");
    pid = Start("act=delMedia&mediaId=" + Ids({spring, spring}), alice);
    counts.clear();
    EXPECT_EQ(Poll(pid, alice, &counts), Finished(pid));
    for (const auto& c : counts)
        EXPECT_EQ(c.first, 1);
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/2023/spring.jpg"));

    // A share without bin: the file is removed.
    server.Photos_Share({"--no-recycle"});
    ASSERT_EQ(chmod(server.root.path("/volume1/Photos/2023/trip").c_str(), 0777), 0);
    pid = Start("act=delMedia&mediaId=" + Ids({server.Media_Id("beach.jpg")}), alice);
    EXPECT_EQ(Poll(pid, alice), Finished(pid));
    EXPECT_FALSE(Exists("/volume1/Photos/2023/trip/beach.jpg"));
    EXPECT_FALSE(Exists("/volume1/Photos/@Recycle/2023/trip/beach.jpg"));
    EXPECT_EQ(server.Media_Id("beach.jpg"), "");
}

TEST_F(DeletionHttp, RefusalsAndMissingFilesStartNoJob)
{
    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {
        {"act=delMedia&mediaId=x", Error_Answer(5302, "get image ID error.")},
        {"act=delMedia&mediaId=" + Url("[]"), Error_Answer(5302, "get image ID error.")},
        {"act=delMedia&mediaId=" + Ids({"x1:5"}), Error_Answer(5302, "image ID error.")},
        {"act=delMedia&mediaId=" + Ids({"v1:999999"}), Error_Answer(5028, "file path.")},
        {"act=delProgress", Error_Answer(5302, "pid")},
        {"act=delProgress&pid=abc", Error_Answer(5302, "pid")},
        {"act=delProgress&pid=0", Error_Answer(5302, "pid")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.Get(c.query, alice), c.answer) << c.query;

    // Files removed behind the catalogue's back: the content events would drop their rows themselves.
    server.Stop_Watch();
    std::string christmas = server.Media_Id("christmas.jpg"), mine = server.Media_Id("mine.jpg");
    ASSERT_EQ(unlink(server.root.path("/volume1/home/bob/ZeDuzov/locked/mine.jpg").c_str()), 0);
    ASSERT_EQ(unlink(server.root.path("/volume1/Photos/2019/new-year.jpg").c_str()), 0);
    std::string newYear = server.Media_Id("new-year.jpg");
    EXPECT_EQ(server.Get("act=delMedia&mediaId=" + Ids({christmas, newYear}), alice),
              Error_Answer(5028, "file not exists"));
    EXPECT_EQ(server.Media_Id("new-year.jpg"), "");
    // bob's home is not in alice's view: his row stays.
    EXPECT_EQ(server.Get("act=delMedia&mediaId=" + Ids({mine}), alice), Error_Answer(5028, "file not exists"));
    EXPECT_EQ(server.Media_Id("mine.jpg"), mine);
    // No job started: no worker runs, and the listed file that was there stays (a worker started
    // before the answer would still run, or would have moved the file).
    EXPECT_TRUE(Find_Processes_By_Name("lumaro").empty());
    EXPECT_TRUE(Exists("/volume1/Photos/2019/christmas.jpg"));
}

TEST_F(DeletionHttp, FailedJobsAnswerThroughProgressAndKeepTheirFiles)
{
    std::string christmas = server.Media_Id("christmas.jpg"), garden = server.Media_Id("garden.jpg");
    std::string mine = server.Media_Id("mine.jpg");
    ASSERT_EQ(chmod(server.root.path("/volume1/home/bob/ZeDuzov/locked").c_str(), 0555), 0);
    // A read-only share and a folder the user cannot change are refused by the request itself, before
    // any job; listed after the read-only one, alice's home file is kept too.
    server.Photos_Share({"--readonly"});
    EXPECT_EQ(server.Get("act=delMedia&mediaId=" + Ids({christmas, garden}), alice), Error_Answer(5026, "acl"));
    EXPECT_EQ(server.Get("act=delMedia&mediaId=" + Ids({mine}), bob), Error_Answer(5025, "acl"));
    // A bin that refuses the move fails the job: its progress tells.
    server.Photos_Share({"--recycle-result", "-1"});
    int failed = Start("act=delMedia&mediaId=" + Ids({christmas}), alice);
    auto answers = During_And_After_Hold(failed, alice);
    EXPECT_EQ(answers.first, Error_Answer(5025, "acl"));
    EXPECT_EQ(answers.second, Error_Answer(5025, "acl"));
    EXPECT_TRUE(Exists("/volume1/Photos/2019/christmas.jpg"));
    EXPECT_TRUE(Exists("/volume1/home/alice/ZeDuzov/garden.jpg"));
    EXPECT_TRUE(Exists("/volume1/home/bob/ZeDuzov/locked/mine.jpg"));
    EXPECT_EQ(server.Media_Id("christmas.jpg"), christmas);

    // Any other failure of the bin: the file is unlinked and counted.
    server.Photos_Share({"--recycle-result", "-5"});
    ASSERT_EQ(chmod(server.root.path("/volume1/Photos/2019").c_str(), 0777), 0);
    int pid = Start("act=delMedia&mediaId=" + Ids({christmas}), alice);
    EXPECT_EQ(Poll(pid, alice), Finished(pid));
    EXPECT_FALSE(Exists("/volume1/Photos/2019/christmas.jpg"));
}

TEST_F(DeletionHttp, RemoveDuplicateKeepsTheAlbumCopy)
{
    ASSERT_EQ(Copy_File(server.root.path("/volume1/Photos/2019/christmas.jpg"),
                        server.root.path("/volume1/Photos/2023/christmas-copy.jpg")),
              0);
    // The watcher catalogues the copy once its writer closed it, dropping any row of its inode first:
    // the checksums below and the job's listing of the group must not meet that drop, so they wait
    // for the watcher's row (nothing else catalogues the copy before the synchronisation).
    for (int i = 0; i < 1000 && server.Media_Id("christmas-copy.jpg").empty(); ++i)
        usleep(10000);
    ASSERT_NE(server.Media_Id("christmas-copy.jpg"), "") << "the watcher did not catalogue the copy";
    server.Hostctl({"event", "34", "/"});
    std::string md5;
    Run_Program({"/usr/bin/md5sum", server.root.path("/volume1/Photos/2019/christmas.jpg")}, &md5);
    md5 = md5.substr(0, 32);
    server.Sql("UPDATE LM_Media SET md5sum = '" + md5 + "' WHERE name IN ('christmas.jpg', 'christmas-copy.jpg');"
               "UPDATE LM_Media SET general_album = '[0,1]' WHERE name = 'christmas.jpg';"
               "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
               "('GE:1', 4, 'general', 'Winter', 1, 'alice');");
    int pid = Start("act=removeDuplicate", alice);
    EXPECT_EQ(Poll(pid, alice), Finished(pid));
    EXPECT_TRUE(Exists("/volume1/Photos/@Recycle/2023/christmas-copy.jpg"));
    EXPECT_TRUE(Exists("/volume1/Photos/2019/christmas.jpg"));
    EXPECT_EQ(server.Media_Id("christmas-copy.jpg"), "");

    pid = Start("act=removeDuplicate", alice);
    EXPECT_EQ(Poll(pid, alice), Finished(pid));
    EXPECT_TRUE(Exists("/volume1/Photos/2019/christmas.jpg"));
}

}  // namespace
