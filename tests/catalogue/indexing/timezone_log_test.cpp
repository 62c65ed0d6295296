// The capture-time log under its lock, the caller's identity around it, and the offset and time-text helpers.
// Identity cases run in forked children so that the test process itself never leaves root.
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"
#include "catalogue/indexing/timezone_log.h"
#include "host/user_switch.h"
#include "host/file_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// One lookup's result. mtime and ctime start at -5 so that a key missing from a found entry cannot
// pass for a stored 0 or -1, which the cases below expect.
struct Entry {
    int rc = 0;
    std::string offset;
    int64_t mtime = -5, ctime = -5;
};

// Reads one path's entry and flattens it. An entry without "offset" reads as "(none)", so it
// differs from the empty offset that a null or "" argument leaves.
Entry get_entry(const char* path)
{
    Entry e;
    json_object* obj = nullptr;
    e.rc = Get_File_Time_Info_From_Time_Log(path, &obj);
    // Takes ownership before the branch, so the object is released whichever way the lookup went.
    RAIIful_Json held(obj);
    if (e.rc == 0) {
        const char* offset = nullptr;
        Json_Dict_Find_Str(obj, "offset", &offset);
        e.offset = offset ? offset : "(none)";
        Json_Dict_Find_Int64(obj, "mtime", &e.mtime);
        Json_Dict_Find_Int64(obj, "ctime", &e.ctime);
    } else {
        // A failed lookup must leave the caller's pointer untouched at null.
        EXPECT_EQ(nullptr, obj);
    }
    return e;
}

// Runs fn in a forked child; its int result comes back as the exit status (0 to 255).
int in_child(const std::function<int()>& fn)
{
    // Flushes stdio buffers before fork; otherwise text still buffered in the parent would be
    // written a second time by the child.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit skips atexit handlers and the test framework's teardown in the child. Only the low 8
    // bits of fn's result reach the parent.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    // 200 marks a child killed by a signal, apart from the 10 to 15 step codes below.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

class TimezoneLog : public ::testing::Test {
protected:
    TestRoot root;
};

TEST_F(TimezoneLog, CtimeKeepsTheSmallerPositiveTime)
{
    // The rows show the rule: when both times are positive the smaller is stored (a: 1000 of
    // 1000/2000; b: 2000 of 3000/2000). A zero mtime keeps ctime (c: 2000). A ctime of 0 or -1 is
    // stored as given (d, e).
    struct {
        const char* path;
        long mtime, ctime, stored;
    } cases[] = {
        {"/Photos/a.jpg", 1000, 2000, 1000},
        {"/Photos/b.jpg", 3000, 2000, 2000},
        {"/Photos/c.jpg", 0, 2000, 2000},
        {"/Photos/d.jpg", 1000, 0, 0},
        {"/Photos/e.jpg", 1000, -1, -1},
    };
    // All five adds run before any read, so each entry must survive later adds of other paths.
    for (const auto& c : cases)
        ASSERT_EQ(0, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log(c.path, "GMT+08:00", c.mtime, c.ctime));
    for (const auto& c : cases) {
        Entry e = get_entry(c.path);
        EXPECT_EQ(0, e.rc) << c.path;
        EXPECT_EQ("GMT+08:00", e.offset) << c.path;
        EXPECT_EQ(c.mtime, e.mtime) << c.path;
        EXPECT_EQ(c.stored, e.ctime) << c.path;
    }
}

TEST_F(TimezoneLog, AddReplacesGetMissesAndRemoveDeletes)
{
    // -61 both when the log does not exist yet and, below, when the log exists but lacks the path.
    EXPECT_EQ(-61, get_entry("/Photos/x.jpg").rc);  // no log yet
    ASSERT_EQ(0, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/x.jpg", "GMT+08:00", 10, 20));
    // A second add for the same path replaces the first. A null offset reads back as "", and ctime
    // becomes 30, the smaller of 30 and 40.
    ASSERT_EQ(0, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/x.jpg", nullptr, 30, 40));
    ASSERT_EQ(0, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/y \"q\".jpg", "", 5, 6));
    Entry e = get_entry("/Photos/x.jpg");
    EXPECT_EQ(0, e.rc);
    EXPECT_EQ("", e.offset);
    EXPECT_EQ(30, e.mtime);
    EXPECT_EQ(30, e.ctime);
    EXPECT_EQ(-61, get_entry("/Photos/other.jpg").rc);
    struct stat st;
    ASSERT_EQ(0, stat(Lm_Path(LM_FILE_TIMEZONE_LOG).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);  // it names users' files

    EXPECT_EQ(0, Remove_File_From_Temp_Time_Log("/Photos/x.jpg"));
    EXPECT_EQ(-61, get_entry("/Photos/x.jpg").rc);
    EXPECT_EQ(0, get_entry("/Photos/y \"q\".jpg").rc);

    // A null path gives -22 from each of the three calls.
    EXPECT_EQ(-22, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log(nullptr, "", 1, 2));
    EXPECT_EQ(-22, Remove_File_From_Temp_Time_Log(nullptr));
    json_object* obj = nullptr;
    EXPECT_EQ(-22, Get_File_Time_Info_From_Time_Log(nullptr, &obj));
}

TEST_F(TimezoneLog, HeldLockGivesMinus37AndChangesNothing)
{
    ASSERT_EQ(0, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/a.jpg", "", 1, 2));
    int ready[2], release[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(release));
    // Flushed for the same reason as in in_child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = -1;
        // The child reports through the pipe whether it got the lock, then blocks on the release
        // pipe while still holding it.
        char c = Get_File_Lock(LM_FILE_TIMEZONE_LOG, 1000, fd) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(release[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    // Blocks until the child holds the lock, so the three -37 calls cannot run before the lock is
    // taken.
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('y', c);
    EXPECT_EQ(-37, Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/b.jpg", "", 1, 2));
    EXPECT_EQ(-37, get_entry("/Photos/a.jpg").rc);
    EXPECT_EQ(-37, Remove_File_From_Temp_Time_Log("/Photos/a.jpg"));
    (void)!write(release[1], "x", 1);
    // Waits for the child to exit before the reads that expect the log unchanged: a.jpg still
    // present and b.jpg never added.
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        close(fd);
    EXPECT_EQ(0, get_entry("/Photos/a.jpg").rc);
    EXPECT_EQ(-61, get_entry("/Photos/b.jpg").rc);
}

TEST_F(TimezoneLog, UserCallerIsLiftedForTheLogAndKeepsItsIdentity)
{
    ASSERT_EQ(0, Host_Prepare(Program_Dir()));
    HostUser user;
    user.strName = "alice";
    user.uid = 4321;
    user.gid = 4322;
    user.blHome = false;
    ASSERT_EQ(0, Host_Add_User(user));
    // The log's folder belongs to root: only a caller lifted to root can write there.
    chmod(root.path(LM_INSTALL_ROOT "/etc").c_str(), 0755);

    int result = in_child([] {
        // Each failing step returns its own code, 10 to 15, so the parent's single EXPECT shows
        // which step failed.
        if (ChCurProc_Uid_and_Gid(0, "alice") != 0 || geteuid() != 4321)
            return 10;
        if (Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/u.jpg", "GMT-03:00", 7, 9) != 0)
            return 11;
        if (geteuid() != 4321 || getegid() != 4322)
            return 12;
        json_object* obj = nullptr;
        int rc = Get_File_Time_Info_From_Time_Log("/Photos/u.jpg", &obj);
        Json_Free(obj);
        if (rc != 0)
            return 13;
        if (geteuid() != 4321 || getegid() != 4322)
            return 14;
        gid_t groups[4];
        // Exactly one supplementary group, alice's 4322, must remain after the add and the read.
        if (getgroups(4, groups) != 1 || groups[0] != 4322)
            return 15;
        return 0;
    });
    EXPECT_EQ(0, result);
    EXPECT_EQ("GMT-03:00", get_entry("/Photos/u.jpg").offset);
    struct stat st;
    ASSERT_EQ(0, stat(root.path(LM_FILE_TIMEZONE_LOG).c_str(), &st));
    // The log is owned by uid 0 although alice's child wrote it.
    EXPECT_EQ(0u, st.st_uid);
}

TEST(TimezoneFormat, OffsetTexts)
{
    struct {
        const char* text;
        int valid;
        long seconds;
    } cases[] = {
        {"GMT+08:00", 1, 28800},   {"GMT-00:30", 1, -1800}, {"GMT+23:59", 1, 86340},
        {"GMT+00:00", 1, 0},       {"GMT+24:00", 0, 0},     {"GMT+8:00", 0, 0},
        {"GMT+08:60", 0, 0},       {"UTC+08:00", 0, 0},     {"GMT+08:00 ", 0, 0},
        {"GMT 08:00", 0, 0},       {"", 0, 0},              {nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        const char* name = c.text ? c.text : "(null)";
        EXPECT_EQ(c.valid, Is_Valid_Timezone_Format(c.text)) << name;
        long seconds = 0;
        EXPECT_EQ(c.valid ? 0 : -22, Get_Timezone_Offset_Seconds(c.text, seconds)) << name;
        // The output is compared only when the text was accepted.
        if (c.valid) {
            EXPECT_EQ(c.seconds, seconds) << name;
        }
    }
    char* tz = nullptr;
    // The sign flips because POSIX TZ counts hours west of UTC as positive.
    Convert_Timezone_to_TZ_Environment_Variable("GMT-05:30", tz);
    EXPECT_STREQ("GMT+05:30", tz);
    Convert_Timezone_to_TZ_Environment_Variable("GMT+08:00", tz);
    EXPECT_STREQ("GMT-08:00", tz);
    free(tz);
    tz = nullptr;
    // A null zone leaves the output null.
    Convert_Timezone_to_TZ_Environment_Variable(nullptr, tz);
    EXPECT_EQ(nullptr, tz);
}

TEST(TimezoneFormat, UserCaptureTimesAreCheckedWhateverTheProcessZone)
{
    struct {
        const char* zone;
        const char* in;
        const char* out;
    } cases[] = {
        {"Asia/Taipei", "2020:02:29:12:00:00", "2020-02-29 12:00:00"},
        {"Asia/Taipei", "2021:02:29:12:00:00", nullptr},
        {"Asia/Taipei", "1901:06:01:00:00:00", nullptr},
        {"Asia/Taipei", "1902:06:01:00:00:00", "1902-06-01 00:00:00"},
        {"Asia/Taipei", "2021:3:14:2:30:0", "2021-03-14 02:30:00"},
        // Times in the process zone's daylight-saving gap are real at the offset given beside them.
        {"America/New_York", "2021:03:14:02:30:00", "2021-03-14 02:30:00"},
        {"Europe/Berlin", "2024:03:31:02:30:00", "2024-03-31 02:30:00"},
        {"America/New_York", "2021:11:07:01:30:00", "2021-11-07 01:30:00"},
        {"America/New_York", "2021:13:01:00:00:00", nullptr},
        {"America/New_York", "2021:12:31:23:59:60", nullptr},
        {"America/New_York", "2021:12:31:24:00:00", nullptr},
        {"America/New_York", "2021:04:31:12:00:00", nullptr},
        {"America/New_York", "2021:12:31:23:59", nullptr},
        {"America/New_York", "garbage", nullptr},
        {"UTC", "9999:12:31:23:59:59", "9999-12-31 23:59:59"},
        {"UTC", "10000:01:01:00:00:00", nullptr},
    };
    const char* old = getenv("TZ");
    // Copied because setenv may invalidate the string getenv returned.
    std::string saved = old ? old : "";
    for (const auto& c : cases) {
        setenv("TZ", c.zone, 1);
        // tzset makes the C library reread TZ for the next conversion.
        tzset();
        char* out = Check_Valid_Time_And_Format_To_Sql_Datatime(c.in);
        EXPECT_STREQ(c.out, out) << c.in << " in " << c.zone;
        free(out);
    }
    // Restores the process-wide zone so that later tests see the one they started with.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_EQ(nullptr, Check_Valid_Time_And_Format_To_Sql_Datatime(nullptr));
}

}  // namespace
