// Deletion jobs behind lighttpd that take long on purpose: a worker killed in the middle of 2,000
// files loses none and reads "interrupted", and a failure still reads as such during the product's
// own hold and after it.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/ops/long_jobs.h"
#include "host/json_layer.h"
#include "host/processes.h"

#include <gtest/gtest.h>

#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two thousand files give the deletion job enough work to be killed part-way; the count check on
// the catalogue and the sum of files in place and in the bin both rest on this number.
const int kFiles = 2000;

// Each test builds its own E2eServer, sets up the shares and the watcher, and only then calls
// Start; the helpers below need a started server.
class DeletionHttpLong : public ::testing::Test {
protected:
    // The delProgress answer for a job's worker pid, asked with the caller's cookie jar.
    std::string Progress(int pid, const std::string& jar)
    {
        return server.Get("act=delProgress&pid=" + std::to_string(pid), jar);
    }

    // Returns 0 with a failed expectation when the body has no integer "pid", so callers follow it
    // with ASSERT_GT.
    static int Pid_Of(const std::string& body)
    {
        RAIIful_Json answer(Json_From_String(body.c_str()));
        int pid = 0;
        EXPECT_EQ(Json_Dict_Find_Int(answer, "pid", &pid), 0) << body;
        return pid;
    }

    // Polls while Check_Process reports the pid alive (0), at most 200 × 50 ms = 10 s, then fails
    // if it is still there.
    void Wait_Gone(int pid)
    {
        for (int i = 0; i < 200 && Check_Process(pid) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(Check_Process(pid), 0);
    }

    E2eServer server;
};

TEST_F(DeletionHttpLong, AKilledWorkerLosesNoFileAndTheFullSyncLeavesRowsForTheFilesInPlace)
{
    // One dated photo is made and copied 1,999 times as f0001.jpg … f1999.jpg ("%04d"), so all
    // 2,000 names match the GLOB used below.
    std::string first = server.root.path("/volume1/Photos/many/f0000.jpg");
    server.Photo("/volume1/Photos/many/f0000.jpg", "2022:02:02 10:00:00");
    for (int i = 1; i < kFiles; ++i) {
        char name[32];
        snprintf(name, sizeof name, "/f%04d.jpg", i);
        std::filesystem::copy_file(first, server.root.path("/volume1/Photos/many") + name);
    }
    server.Prepare_Demo_Root();
    // With the recycle delay set, the job is still running once progress first reports done > 0,
    // which is when the worker is killed.
    server.Photos_Share({"--recycle-delay-ms", "5"});
    server.Start_Watch();
    server.Start();
    std::string alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});

    // One "v1:<inFile>" per line; the loop wraps each in quotes and joins them with commas, e.g.
    // "v1:5\nv1:6" becomes ["v1:5","v1:6"]. A last line without a newline is taken up to npos.
    std::string ids = server.Sql("SELECT 'v1:' || inFile FROM LM_Media WHERE name GLOB 'f[0-9][0-9][0-9][0-9].jpg';");
    std::string list = "[";
    int count = 0;
    for (size_t at = 0; at < ids.size();) {
        size_t end = ids.find('\n', at);
        std::string id = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
        list += (count++ ? ",\"" : "\"") + id + "\"";
        at = end == std::string::npos ? ids.size() : end + 1;
    }
    ASSERT_EQ(count, kFiles);
    int pid = Pid_Of(server.Post("delMedia", "mediaId=" + Url(list + "]"), alice));
    ASSERT_GT(pid, 0);

    int done = 0;
    // Up to 600 × 20 ms = 12 s for at least one file to be handled, so the SIGKILL lands in the
    // middle of the job rather than before it.
    for (int i = 0; i < 600 && done == 0; ++i) {
        RAIIful_Json answer(Json_From_String(Progress(pid, alice).c_str()));
        ASSERT_EQ(Json_Dict_Find_Int(answer, "done", &done), 0) << Json_To_String(answer);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GT(done, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    Wait_Gone(pid);
    EXPECT_EQ(Progress(pid, alice), Error_Answer(5011, "interrupted"));

    std::vector<std::string> in_place = Folder_Names(server.root.path("/volume1/Photos/many"));
    std::vector<std::string> in_bin = Folder_Names(server.root.path("/volume1/Photos/@Recycle/many"));
    // No file is lost: each one is either still in place or in the share's bin, and both sides
    // being non-empty shows the kill came mid-way.
    EXPECT_EQ(in_place.size() + in_bin.size(), (size_t)kFiles);
    EXPECT_FALSE(in_place.empty());
    EXPECT_FALSE(in_bin.empty());

    // The watcher is stopped so that only the full sync (event 34 on "/") decides the rows;
    // afterwards exactly the files left in place have rows.
    server.Stop_Watch();
    server.Hostctl({"event", "34", "/"});
    std::string rows = server.Sql("SELECT name FROM LM_Media WHERE name GLOB 'f[0-9][0-9][0-9][0-9].jpg' ORDER BY name;");
    std::string expected;
    for (const std::string& name : in_place)
        expected += (expected.empty() ? "" : "\n") + name;
    EXPECT_EQ(rows, expected);

    // The job's shared memory segment, keyed from the killed pid, is removed if it is still there
    // so that it does not outlast the test.
    int id = shmget((key_t)Lm_Job_Key(pid), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// First a read-only share, refused by the request itself (5026), then a bin that refuses the move,
// which fails the job (5025).
TEST_F(DeletionHttpLong, AFailedJobReadsAclDuringTheHoldAndLongAfter)
{
    server.Prepare_Demo_Root();
    server.Photos_Share({"--readonly"});
    server.Start_Watch();
    server.Start();
    std::string alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
    std::string ids = Url("[\"" + server.Media_Id("christmas.jpg") + "\",\"" + server.Media_Id("garden.jpg") + "\"]");
    // A read-only share is refused by the request itself; a bin that refuses the move fails the job.
    EXPECT_EQ(server.Get("act=delMedia&mediaId=" + ids, alice), Error_Answer(5026, "acl"));
    server.Photos_Share({"--recycle-result", "-1"});
    // The product's own hold (no LUMARO_JOB_HOLD_MS here): 5 s from the result file on.
    const auto asked = std::chrono::steady_clock::now();
    int pid = Pid_Of(server.Get("act=delMedia&mediaId=" + ids, alice));
    ASSERT_GT(pid, 0);
    int result = 0;
    // Up to 3000 × 10 ms = 30 s for the job's result record to appear (Lm_Job_Read_Result returns
    // 1).
    for (int i = 0; i < 3000 && Lm_Job_Read_Result(pid, &result) != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Lm_Job_Read_Result(pid, &result), 1) << "the job never ended";
    EXPECT_EQ(Progress(pid, alice), Error_Answer(5025, "acl"));
    // Right after the result is written the worker is still alive; it is then given up to 300 × 50
    // ms = 15 s to exit, and at least LM_JOB_HOLD_MSEC must have passed.
    EXPECT_EQ(Check_Process(pid), 0) << "the worker holds its record for 5 s";
    for (int i = 0; i < 300 && Check_Process(pid) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(Check_Process(pid), 0) << "the worker outlived its hold";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(LM_JOB_HOLD_MSEC));
    // Once the worker is gone, the failure still reads the same, and neither file nor its
    // catalogue row was removed.
    EXPECT_EQ(Progress(pid, alice), Error_Answer(5025, "acl"));
    EXPECT_NE(server.Media_Id("christmas.jpg"), "");
    EXPECT_TRUE(std::filesystem::exists(server.root.path("/volume1/Photos/2019/christmas.jpg")));
    EXPECT_TRUE(std::filesystem::exists(server.root.path("/volume1/home/alice/ZeDuzov/garden.jpg")));
}

}  // namespace
