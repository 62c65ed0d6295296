// The share-link password throttle on a real share_fail.json: the free tries, the doubling wait and
// its cap, clearing by a right password, parallel guesses, client keys, the file's mode and purge.
// Time passing is shown by moving an entry's last failure back in the file, not by sleeping.
#include "catalogue/core/share_link_throttle.h"

#include "base/result_codes.h"
#include "host/json_layer.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Read once per process: set before any test runs. The first wait is 1 s, the longest 30 s.
const bool shortened = [] {
    setenv("LUMARO_SHARE_FAIL_WAIT_MS", "1000", 1);
    return true;
}();

const char kAlbum[] = "GE:1700000001";
const char kOther[] = "GE:1700000002";
const char kClient[] = "192.0.2.7";

int64_t Now_MSec()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class ShareLinkThrottle : public ::testing::Test {
protected:
    // Sets one entry of the file as a run of wrong passwords that ended msAgo ms ago.
    void Set_Entry(const char* album, const char* client, int fails, int64_t msAgo)
    {
        RAIIful_Json all(Json_From_File(LM_SHARE_FAIL_PATH));
        if (!all.Get())
            all = Json_Dict_Init();
        json_object* clients = nullptr;
        if (Json_Dict_Find_Obj(all, album, &clients) != 0) {
            clients = Json_Dict_Init();
            Json_Dict_Add_Dict(all, album, clients);
        }
        json_object* entry = Json_Dict_Init();
        Json_Dict_Add_Int(entry, "fails", fails);
        Json_Dict_Add_Int64(entry, "last", Now_MSec() - msAgo);
        Json_Dict_Add_Dict(clients, client, entry);
        ASSERT_EQ(Json_To_File(LM_SHARE_FAIL_PATH, all, 0600), 0);
    }

    // The recorded wrong passwords of a client for an album; -1 when it has no entry.
    int Fails(const char* album, const char* client)
    {
        RAIIful_Json all(Json_From_File(LM_SHARE_FAIL_PATH));
        json_object* clients = nullptr;
        json_object* entry = nullptr;
        int fails = -1;
        if (Json_Dict_Find_Obj(all, album, &clients) == 0 && Json_Dict_Find_Obj(clients, client, &entry) == 0)
            Json_Dict_Find_Int(entry, "fails", &fails);
        return fails;
    }

    TestRoot root;
};

TEST_F(ShareLinkThrottle, WaitsDoubleFromTheFifthWrongPasswordUpToThirtyTimesTheFirst)
{
    ASSERT_TRUE(shortened);
    EXPECT_EQ(Share_Fail_First_Wait_MSec(), 1000);
    const struct {
        int fails;
        int64_t wait;
    } cases[] = {{0, 0}, {4, 0}, {5, 1000}, {6, 2000}, {9, 16000}, {10, 30000}, {40, 30000}, {100000, 30000}};
    for (const auto& c : cases)
        EXPECT_EQ(Share_Fail_Wait_MSec(c.fails), c.wait) << c.fails;
}

TEST_F(ShareLinkThrottle, FiveWrongPasswordsThenNoComparisonUntilTheWaitHasPassed)
{
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Share_Password_Attempt(kAlbum, kClient), 0) << i;
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), LM_E_NOT_YET);
    // A refused attempt is not compared and does not count.
    EXPECT_EQ(Fails(kAlbum, kClient), 5);

    Set_Entry(kAlbum, kClient, 5, 1001);
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), 0);
    EXPECT_EQ(Fails(kAlbum, kClient), 6);
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), LM_E_NOT_YET);
    // The sixth wrong password doubled the wait to 2 s.
    Set_Entry(kAlbum, kClient, 6, 1500);
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), LM_E_NOT_YET);
    Set_Entry(kAlbum, kClient, 6, 2001);
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), 0);

    // Many wrong passwords wait the longest, no more.
    Set_Entry(kAlbum, kClient, 40, 29000);
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), LM_E_NOT_YET);
    Set_Entry(kAlbum, kClient, 40, 30001);
    EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), 0);
}

TEST_F(ShareLinkThrottle, ARightPasswordClearsOnlyThatClientsCountOfThatAlbum)
{
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Share_Password_Attempt(kAlbum, kClient), 0);
        ASSERT_EQ(Share_Password_Attempt(kAlbum, "198.51.100.1"), 0);
        ASSERT_EQ(Share_Password_Attempt(kOther, kClient), 0);
    }
    ASSERT_EQ(Share_Password_Attempt(kAlbum, kClient), 0);
    EXPECT_EQ(Share_Password_Attempt_Passed(kAlbum, kClient), 0);
    EXPECT_EQ(Fails(kAlbum, kClient), -1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Share_Password_Attempt(kAlbum, kClient), 0) << i;

    EXPECT_EQ(Fails(kAlbum, "198.51.100.1"), 4);
    EXPECT_EQ(Fails(kOther, kClient), 4);
    EXPECT_EQ(Share_Password_Attempt(kOther, kClient), 0);
    EXPECT_EQ(Share_Password_Attempt(kOther, kClient), LM_E_NOT_YET);
}

TEST_F(ShareLinkThrottle, ParallelGuessesCountBeforeTheyAreCompared)
{
    const int kGuesses = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < kGuesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int rc = Share_Password_Attempt(kAlbum, kClient);
            _exit(rc == 0 ? 0 : rc == LM_E_NOT_YET ? 1 : 2);
        }
        children.push_back(pid);
    }
    int allowed = 0, refused = 0;
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        allowed += WEXITSTATUS(status) == 0;
        refused += WEXITSTATUS(status) == 1;
    }
    EXPECT_EQ(allowed, 5);
    EXPECT_EQ(refused, kGuesses - 5);
    EXPECT_EQ(Fails(kAlbum, kClient), 5);
}

TEST_F(ShareLinkThrottle, FileIsPrivateAndForgetsRunsOlderThanTheLongestWait)
{
    Set_Entry(kOther, "198.51.100.1", 12, 30001);
    Set_Entry(kOther, "198.51.100.2", 12, 20000);
    ASSERT_EQ(chmod(root.path(LM_SHARE_FAIL_PATH).c_str(), 0644), 0);
    ASSERT_EQ(Share_Password_Attempt(kAlbum, kClient), 0);

    struct stat st{};
    ASSERT_EQ(stat(root.path(LM_SHARE_FAIL_PATH).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Fails(kOther, "198.51.100.1"), -1);
    EXPECT_EQ(Fails(kOther, "198.51.100.2"), 12);
    EXPECT_EQ(Fails(kAlbum, kClient), 1);
}

TEST_F(ShareLinkThrottle, ClientsAreIpv4AddressesAndIpv6Slash64Networks)
{
    const struct {
        const char* addr;
        const char* key;
    } cases[] = {
        {"192.0.2.7", "192.0.2.7"},
        {"::ffff:192.0.2.7", "192.0.2.7"},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
        {"2001:0db8:0001:0002:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"not an address", "not an address"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Share_Fail_Client(c.addr), c.key) << c.addr;
    EXPECT_EQ(Share_Fail_Client(nullptr), "");
}

}  // namespace
