// Login sessions of the host: tokens made by hostctl revive in a real CGI child (hostprobe)
// as their user, and wrong, expired, non-administrator and disabled cases do not.
#include "host/file_lock.h"
#include "host/fixture/fixture.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

class Sessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Run_Program({Program("hostctl"), "prepare"}), 0);
        ASSERT_EQ(Run_Program({Program("hostctl"), "user", "add", "alice", "--uid", "2001", "--gid", "2001"}), 0);
        ASSERT_EQ(Run_Program({Program("hostctl"), "user", "add", "bob", "--uid", "2002", "--admin"}), 0);
    }

    std::string Login(const std::string& user)
    {
        std::string out;
        EXPECT_EQ(Run_Program({Program("hostctl"), "login", user}, &out), 0);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // The "revive" line of hostprobe run with the given CGI environment.
    std::string Revive(const std::vector<std::string>& env, const char* what = "revive")
    {
        std::string out;
        EXPECT_EQ(Run_Program({Program("hostprobe"), what}, &out, nullptr, env), 0);
        return out;
    }

    // The real path of a token's record: named by the SHA-256 of the token, as sha256sum gives it.
    std::string Record(const std::string& token)
    {
        Write_File(root.path("/token"), token);
        std::string sum;
        EXPECT_EQ(Run_Program({"/usr/bin/sha256sum", root.path("/token")}, &sum), 0);
        return root.path(HOST_SESSION_DIR "/" + sum.substr(0, 64));
    }

    std::vector<std::string> Records() { return Folder_Names(root.path(HOST_SESSION_DIR)); }

    // Whether a record file carries the stamp of a use at a rough tick from 'from' on (seconds the
    // tick, nanoseconds 0), a margin of a minute for a loaded machine.
    static bool Stamped(const struct stat& st, uint32_t from)
    {
        return st.st_mtim.tv_nsec == 0 && st.st_mtim.tv_sec >= (time_t)from && st.st_mtim.tv_sec <= (time_t)from + 60;
    }

    TestRoot root;
};

TEST_F(Sessions, RecordIsNamedByTheTokensSha256)
{
    std::string token = Login("alice");
    struct stat st;
    EXPECT_EQ(stat(Record(token).c_str(), &st), 0);
}

TEST_F(Sessions, TokenFromLoginRevivesAsItsUser)
{
    std::string token = Login("alice");
    ASSERT_EQ(token.size(), 64u);
    EXPECT_EQ(Revive({"QUERY_STRING=act=x&sid=" + token}), "revive 0 alice 0 0\n");
    EXPECT_EQ(Revive({"HTTP_COOKIE=theme=dark; NAS_SID=" + token + "; x=y"}), "revive 0 alice 0 0\n");
    EXPECT_NE(Login("alice"), token);
}

TEST_F(Sessions, WrongMissingOrExpiredTokensDoNotRevive)
{
    std::string token = Login("alice");
    std::string wrong = token;
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    for (const std::string& env : {"QUERY_STRING=sid=" + wrong, std::string("QUERY_STRING=sid=abc"),
                                   std::string("QUERY_STRING=act=x"), "HTTP_COOKIE=OTHER=" + token,
                                   "QUERY_STRING=sid=" + token.substr(0, 63)}) {
        std::string line = Revive({env});
        EXPECT_NE(line.compare(0, 9, "revive 0 "), 0) << env;
        EXPECT_NE(line.find(" - -1 0"), std::string::npos) << line;
    }

    // Unused for longer than "HttpExpire": gone, also afterwards.
    ASSERT_EQ(Run_Program({Program("hostctl"), "nas", "set", "HttpExpire", "600"}), 0);
    // A margin of a few seconds: a loaded machine may take that long between the two steps.
    ASSERT_EQ(Run_Program({Program("hostctl"), "session", "age", token, "590"}), 0);
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive 0 alice 0 0\n");
    ASSERT_EQ(Run_Program({Program("hostctl"), "session", "age", token, "610"}), 0);
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive -2 - -1 0\n");
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive -2 - -1 0\n");
}

TEST_F(Sessions, UsesInABurstRefreshTheRecordOnce)
{
    std::string token = Login("alice");
    std::string record = Record(token);
    struct stat before, after;
    ASSERT_EQ(stat(record.c_str(), &before), 0);
    std::string user;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(Host_Session_Check(token.c_str(), user), 0);
    ASSERT_EQ(stat(record.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);  // every write replaces the file
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

    // The refresh stamps the file in place: no rename, the text as it was.
    ASSERT_EQ(Host_Session_Set_Last_Use(token.c_str(), Get_Rough_Tick() - HOST_SESSION_TOUCH_SECONDS), 0);
    ASSERT_EQ(stat(record.c_str(), &before), 0);
    std::string text = Read_File(record);
    uint32_t now = Get_Rough_Tick();
    ASSERT_EQ(Host_Session_Check(token.c_str(), user), 0);
    ASSERT_EQ(stat(record.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(Stamped(after, now)) << after.st_mtim.tv_sec << "." << after.st_mtim.tv_nsec << " from " << now;
    EXPECT_EQ(Read_File(record), text);
}

// A record's last use is the later of its own tick and its file's stamp, and only a stamp counts:
// a time of the calendar or one with nanoseconds, or one before the record was written, leaves the
// record's tick, here past the life of a session.
TEST_F(Sessions, OnlyAStampOfTheFileExtendsTheRecordsLastUse)
{
    ASSERT_EQ(Run_Program({Program("hostctl"), "nas", "set", "HttpExpire", "600"}), 0);
    struct Case {
        const char* what;
        int64_t sec;  // relative to the rough tick of now, or the calendar's time
        bool calendar;
        long nsec;
        int result;
    } cases[] = {
        {"a stamp of now", 0, false, 0, 0},
        {"a stamp of 500 s ago", -500, false, 0, 0},
        {"the calendar's time", 0, true, 0, -2},
        {"a time with nanoseconds", 0, false, 5, -2},
        {"a time before the record's tick", -800, false, 0, -2},
    };
    for (const Case& c : cases) {
        std::string token = Login("alice");
        uint32_t now = Get_Rough_Tick();
        ASSERT_EQ(Host_Session_Set_Last_Use(token.c_str(), now - 700), 0) << c.what;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = (time_t)(c.calendar ? time(nullptr) : (int64_t)now + c.sec);
        times[1].tv_nsec = c.nsec;
        ASSERT_EQ(utimensat(AT_FDCWD, Record(token).c_str(), times, 0), 0) << c.what;
        std::string user;
        EXPECT_EQ(Host_Session_Check(token.c_str(), user), c.result) << c.what;
    }
}

// The check of a token in a forked child, as an exit status: 0 revived, 2 refused, 1 otherwise.
static pid_t check_in_child(const std::string& token)
{
    pid_t pid = fork();
    if (pid == 0) {
        std::string user;
        int rc = Host_Session_Check(token.c_str(), user);
        _exit(rc == 0 && user == "alice" ? 0 : rc == -2 ? 2 : 1);
    }
    return pid;
}

static int wait_child(pid_t pid, int options = 0)
{
    int status = 0;
    pid_t got = waitpid(pid, &status, options);
    if (got == 0)
        return -1;  // still running
    return got == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A session used within the last few seconds is read, not locked: it revives while another process
// holds the records' lock, and stays as it was. One that must be refreshed or removed waits for
// the lock, and is judged on the record as it stands once it has it.
TEST_F(Sessions, OnlyRefreshOrRemovalWaitsForTheRecordsLock)
{
    std::string token = Login("alice");
    std::string record = Record(token);
    struct stat before, after;
    ASSERT_EQ(stat(record.c_str(), &before), 0);
    {
        RAIIful::Lock held;
        ASSERT_EQ(held.Get(HOST_SESSION_DIR), 0);
        pid_t child = check_in_child(token);
        ASSERT_GT(child, 0);
        EXPECT_EQ(wait_child(child), 0);
    }
    ASSERT_EQ(stat(record.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    struct Case {
        const char* what;
        uint32_t age;
        int status;
        bool kept;
    } cases[] = {
        {"to be refreshed", HOST_SESSION_TOUCH_SECONDS + 10, 0, true},
        {"expired", HOST_SESSION_DEFAULT_EXPIRE + 10, 2, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Host_Session_Set_Last_Use(token.c_str(), Get_Rough_Tick() - c.age), 0) << c.what;
        ASSERT_EQ(stat(record.c_str(), &before), 0);
        pid_t child = -1;
        {
            RAIIful::Lock held;
            ASSERT_EQ(held.Get(HOST_SESSION_DIR), 0);
            child = check_in_child(token);
            ASSERT_GT(child, 0);
            Sleep_MSec(300);
            EXPECT_EQ(wait_child(child, WNOHANG), -1) << c.what;
        }
        EXPECT_EQ(wait_child(child), c.status) << c.what;
        EXPECT_EQ(stat(record.c_str(), &after) == 0, c.kept) << c.what;
        if (c.kept) {
            EXPECT_EQ(before.st_ino, after.st_ino) << c.what;  // stamped with the new last use
            EXPECT_TRUE(Stamped(after, Get_Rough_Tick() - 60)) << c.what;
        }
    }
}

TEST_F(Sessions, UseRefreshesTheLastUse)
{
    std::string token = Login("alice");
    ASSERT_EQ(Host_Session_Set_Last_Use(token.c_str(), Get_Rough_Tick() - 1000), 0);
    std::string user;
    ASSERT_EQ(Host_Session_Check(token.c_str(), user), 0);
    // Had the check not refreshed it, 1000 s plus 900 s would exceed the life of 1800 s.
    ASSERT_EQ(Host_Session_Set_Last_Use(token.c_str(), Get_Rough_Tick() - 900), 0);
    EXPECT_EQ(Host_Session_Check(token.c_str(), user), 0);
    EXPECT_EQ(user, "alice");
    ASSERT_EQ(Host_Session_Remove(token.c_str()), 0);
    EXPECT_EQ(Host_Session_Check(token.c_str(), user), -2);
}

TEST_F(Sessions, AdministratorFlagRefusesOthersWithMinusOne)
{
    std::string alice = Login("alice");
    std::string bob = Login("bob");
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + alice}, "revive-admin"), "revive -1 - -1 0\n");
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + bob}, "revive-admin"), "revive 0 bob 0 1\n");
}

TEST_F(Sessions, DisabledAccountGivesMinus256)
{
    std::string token = Login("alice");
    ASSERT_EQ(Run_Program({Program("hostctl"), "user", "add", "alice", "--uid", "2001", "--gid", "2001",
                           "--disabled"}),
              0);
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive -256 - -1 0\n");
    // A disabled account cannot log in.
    EXPECT_NE(Run_Program({Program("hostctl"), "login", "alice"}), 0);

}

TEST_F(Sessions, RemovedAccountsTokensDoNotReviveAnAccountAddedUnderItsName)
{
    std::string alice1 = Login("alice"), alice2 = Login("alice"), bob = Login("bob");
    ASSERT_EQ(Run_Program({Program("hostctl"), "user", "remove", "alice"}), 0);
    EXPECT_EQ(Records().size(), 1u);  // bob's
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + alice1}), "revive -2 - -1 0\n");

    // The same name, even the same uid, now an administrator: the old tokens stay refused.
    ASSERT_EQ(Run_Program({Program("hostctl"), "user", "add", "alice", "--uid", "2001", "--gid", "2001",
                           "--admin"}),
              0);
    for (const std::string& token : {alice1, alice2}) {
        EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive -2 - -1 0\n");
        EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}, "revive-admin"), "revive -2 - -1 0\n");
    }
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + Login("alice")}, "revive-admin"), "revive 0 alice 0 1\n");
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + bob}), "revive 0 bob 0 1\n");
}

TEST_F(Sessions, RecordOfAnotherBootIsRefusedAndRemoved)
{
    std::string token = Login("alice");
    std::string record = Record(token);
    std::string text = Read_File(record);
    std::string boot = Read_File(LM_BOOT_ID_PATH);
    ASSERT_GT(text.size(), boot.size());
    ASSERT_EQ(text.substr(text.size() - boot.size()), boot);
    std::string head = text.substr(0, text.size() - boot.size());  // user and last use

    // The last use stays within the life: only the boot tells these records apart.
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"another boot", head + "0b5e7c1a-9d2f-4e83-a6b0-5c7d8e9f0a1b\n"},
        {"no boot recorded", head},
        {"an empty boot", head + "\n"},
    };
    for (const Case& c : cases) {
        Write_File(record, c.text);
        EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive -2 - -1 0\n") << c.what;
    }
    struct stat st;
    Write_File(record, cases[0].text);
    std::string user;
    EXPECT_EQ(Host_Session_Check(token.c_str(), user), -2);
    EXPECT_NE(stat(record.c_str(), &st), 0);  // removed, as an expired record is

    Write_File(record, text);
    EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive 0 alice 0 0\n");
}

// Unknown tokens reach every entry of the records and the CGI revival; none may leave a lock file
// or a record, whether or not any session was made before.
TEST_F(Sessions, UnknownTokensLeaveTheLockAndRecordFoldersAsTheyWere)
{
    for (bool loggedIn : {false, true}) {
        std::string token = loggedIn ? Login("alice") : "";
        std::vector<std::string> locks = Folder_Names(root.path(LM_LOCK_DIR));
        std::vector<std::string> records = Records();
        unsigned char raw[32];
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(getrandom(raw, sizeof raw, 0), (ssize_t)sizeof raw);
            std::string unknown;
            for (unsigned char b : raw)
                unknown += "0123456789abcdef"[b >> 4], unknown += "0123456789abcdef"[b & 15];
            std::string user;
            EXPECT_EQ(Host_Session_Check(unknown.c_str(), user), -2);
            EXPECT_EQ(Host_Session_Remove(unknown.c_str()), -2);
            EXPECT_EQ(Host_Session_Set_Last_Use(unknown.c_str(), Get_Rough_Tick()), -2);
            if (i % 20 == 0) {
                EXPECT_EQ(Revive({"HTTP_COOKIE=NAS_SID=" + unknown}), "revive -2 - -1 0\n");
            }
        }
        EXPECT_EQ(Folder_Names(root.path(LM_LOCK_DIR)), locks) << loggedIn;
        EXPECT_EQ(Records(), records) << loggedIn;
        if (loggedIn) {
            EXPECT_EQ(Revive({"QUERY_STRING=sid=" + token}), "revive 0 alice 0 0\n");
        }
    }
}

TEST_F(Sessions, RecordsArePrivateAndHoldNoToken)
{
    std::string token = Login("alice");
    std::string dir = root.path(HOST_SESSION_DIR);
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    int count = 0;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        ++count;
        EXPECT_EQ(name.find(token), std::string::npos);
        struct stat st;
        ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(Read_File(dir + "/" + name).find(token), std::string::npos);
    }
    closedir(d);
    EXPECT_EQ(count, 1);
}

}  // namespace
