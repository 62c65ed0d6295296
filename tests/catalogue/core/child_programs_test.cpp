// Child programs and small helpers: Execute's results, the detached daemon start, folder
// chains, calendar dates, newline trimming and the single-value row readers.
#include "catalogue/core/child_programs.h"
#include "base/root_path.h"
#include "host/fixture/fixture.h"
#include "host/user_switch.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the script at the rooted path of a logical one and makes it executable; a failed ASSERT
// here ends only this helper, not the calling test.
void Install_Script(const TestRoot& root, const std::string& logical, const std::string& text)
{
    std::string real = root.path(logical);
    Write_File(real, text);
    ASSERT_EQ(chmod(real.c_str(), 0755), 0);
}

bool Is_Folder(const std::string& real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

TEST(Execute, ResultsFollowHowTheChildEnded)
{
    TestRoot root;
    std::string existing = root.path("/volume1");
    // Exit status 0 gives 0 and anything else a negative result: stat exits 1 on the missing path,
    // giving -1; a program absent under the root gives -2; exit 3 gives -3 and death by signal 9
    // gives -9, so a status and a signal number map alike.
    EXPECT_EQ(Execute("/bin/stat", "stat", existing), 0);
    EXPECT_EQ(Execute("/bin/stat", "stat", root.path("/volume1/missing")), -1);
    EXPECT_EQ(Execute("/usr/builtin/bin/no-such-program", "thumbnail", "-batch", "/x"), -2);
    EXPECT_EQ(Execute("/bin/sh", "sh", "-c", "exit 3"), -3);
    EXPECT_EQ(Execute("/bin/sh", "sh", "-c", "kill -9 $$"), -9);
    // sh -c takes the argument after the script as $0, so "5" arrives whole and the script exits
    // 5, giving -5.
    EXPECT_EQ(Execute("/bin/sh", "sh", "-c", "exit \"$0\"", "5"), -5);
}

TEST(Execute, RunsTheRootedProgramWithItsArgumentsAndSilencesIt)
{
    TestRoot root;
    std::string record = root.path("/volume1/args");
    // The script records its first three arguments joined by "|", writes noise to both streams and
    // exits 7.
    Install_Script(root, "/usr/builtin/bin/thumbnail",
                   "#!/bin/sh\necho \"$1|$2|$3\" > '" + record +
                       "'\necho noise\necho noise >&2\nexit 7\n");

    // The test's own standard output and error stand for a CGI answer: nothing may leak in.
    std::string sink = root.path("/volume1/sink");
    int sink_fd = open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(sink_fd, 0);
    // Flushing first sends the test's pending output to the real streams, not the sink; the saved
    // duplicates put descriptors 1 and 2 back afterwards.
    fflush(stdout);
    fflush(stderr);
    int saved_out = dup(1), saved_err = dup(2);
    dup2(sink_fd, 1);
    dup2(sink_fd, 2);
    // "/a b;c" holds a space and a semicolon and must reach the script as one argument, untouched
    // by any shell.
    int rc = Execute("/usr/builtin/bin/thumbnail", "thumbnail", "-rotate", "/a b;c", "90");
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(sink_fd);

    EXPECT_EQ(rc, -7);
    EXPECT_EQ(Read_File(record), "-rotate|/a b;c|90\n");
    // An empty sink shows the child's output and error reached neither descriptor 1 nor 2 of the
    // caller.
    EXPECT_EQ(Read_File(sink), "");
}

TEST(LaunchDaemon, StartsADetachedProgramWithoutInheritedDescriptors)
{
    TestRoot root;
    std::string report = root.path("/volume1/daemon-report");
    // The script reports its argument, its session ID (field 6 of /proc/PID/stat), where its stdin
    // points, whether descriptor 57 is open and three environment variables; writing a temporary
    // file and renaming it keeps the polling below from reading half a report.
    Install_Script(root, LM_INSTALL_ROOT "/bin/fakeagent",
                   "#!/bin/sh\n"
                   "{ echo \"arg=$1\"\n"
                   "  echo \"sid=$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                   "  echo \"stdin=$(readlink /proc/$$/fd/0)\"\n"
                   "  if [ -e /proc/$$/fd/57 ]; then echo fd57=open; else echo fd57=closed; fi\n"
                   "  echo \"cookie=${HTTP_COOKIE:-unset} query=${QUERY_STRING:-unset} root=${LUMARO_ROOT:+set}\"\n"
                   "} > \"$2.tmp\"\n"
                   "mv \"$2.tmp\" \"$2\"\n");
    // A descriptor without close-on-exec, as a careless caller would leave it.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // dup2 leaves the new descriptor 57 without close-on-exec, so only the launcher itself can
    // keep it from the daemon.
    ASSERT_EQ(dup2(fds[1], 57), 57);
    close(fds[1]);

    std::string path = LM_INSTALL_ROOT "/bin/fakeagent";
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-daemon"),
                          const_cast<char*>(report.c_str()), nullptr};
    // Started from a web request: the request's variables stay with it, the rest goes on.
    setenv("HTTP_COOKIE", "NAS_SID=secret", 1);
    // The request's variables exist only around the launch; the report must show them gone while
    // LUMARO_ROOT is kept.
    setenv("QUERY_STRING", "act=setFRstatus&mode=true", 1);
    ASSERT_EQ(Launch_Daemon(path.c_str(), argv), 0);
    unsetenv("HTTP_COOKIE");
    unsetenv("QUERY_STRING");
    close(57);
    close(fds[0]);

    // Waits up to 1000 times 10 ms, ten seconds, for the report to appear.
    for (int i = 0; i < 1000 && access(report.c_str(), F_OK) != 0; ++i)
        usleep(10000);
    std::string text = Read_File(report);
    EXPECT_NE(text.find("arg=-daemon\n"), std::string::npos) << text;
    EXPECT_NE(text.find("stdin=/dev/null\n"), std::string::npos) << text;
    EXPECT_NE(text.find("fd57=closed\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cookie=unset query=unset root=set\n"), std::string::npos) << text;
    // A session ID other than the test's own shows the daemon runs in a session of its own.
    std::string own_sid = "sid=" + std::to_string(getsid(0)) + "\n";
    EXPECT_NE(text.find("sid="), std::string::npos) << text;
    EXPECT_EQ(text.find(own_sid), std::string::npos) << text;
    // A null program path is refused with -22.
    EXPECT_EQ(Launch_Daemon(nullptr, argv), -22);
}

TEST(LaunchDaemon, ReportsAProgramThatCannotBeExecuted)
{
    TestRoot root;
    Install_Script(root, LM_INSTALL_ROOT "/bin/plain", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(root.path(LM_INSTALL_ROOT "/bin/plain").c_str(), 0644), 0);
    // The plain script lacks execute bits and the other names an interpreter that does not exist:
    // a missing file or interpreter gives -2, a non-executable file or a folder -13.
    Install_Script(root, LM_INSTALL_ROOT "/bin/no-interpreter", "#!/no/such/shell\nexit 0\n");
    auto open_descriptors = [] {
        int count = 0;
        // The iterator holds a descriptor of its own while counting, alike in both counts, so the
        // comparison is unaffected.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            count += entry.path().filename() != "." ? 1 : 0;
        return count;
    };
    int before = open_descriptors();
    struct { const char* path; int result; } cases[] = {
        {LM_INSTALL_ROOT "/bin/missing", -2},
        {LM_INSTALL_ROOT "/bin/plain", -13},
        {LM_INSTALL_ROOT "/bin", -13},
        {LM_INSTALL_ROOT "/bin/no-interpreter", -2},
    };
    for (const auto& c : cases) {
        char* const argv[] = {const_cast<char*>(c.path), const_cast<char*>("-daemon"), nullptr};
        EXPECT_EQ(Launch_Daemon(c.path, argv), c.result) << c.path;
    }
    // The report pipe goes with each start, whatever its end.
    EXPECT_EQ(open_descriptors(), before);
}

TEST(SettleFolderRecursively, CreatesChainsAndReportsWhatIsInTheWay)
{
    TestRoot root;
    // With the mask fixed at 022 a 0700 request is created as 0700; the mask is per process, so it
    // is restored at the end.
    mode_t old_mask = umask(022);
    EXPECT_EQ(Settle_Folder_Recursively("/volume1/a/b/c", 0700), 0);
    EXPECT_TRUE(Is_Folder(root.path("/volume1/a/b/c")));
    struct stat st;
    ASSERT_EQ(stat(root.path("/volume1/a").c_str(), &st), 0);
    // The requested mode applies to the folders created along the chain, not only to the last.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(Settle_Folder_Recursively("/volume1/a/b/c", 0755), 0);
    EXPECT_EQ(Settle_Folder_Recursively("/volume1/a/b/c/", 0755), 0);
    // An existing chain, a trailing slash and a doubled slash all succeed, and the doubled slash
    // still creates deep/x/y.
    EXPECT_EQ(Settle_Folder_Recursively("/volume1/deep//x/y", 0755), 0);
    EXPECT_TRUE(Is_Folder(root.path("/volume1/deep/x/y")));

    Write_File(root.path("/volume1/file"), "x");
    // A file at the path or in its way gives -20, a null path -22.
    EXPECT_EQ(Settle_Folder_Recursively("/volume1/file", 0755), -20);
    EXPECT_EQ(Settle_Folder_Recursively("/volume1/file/below", 0755), -20);
    EXPECT_EQ(Settle_Folder_Recursively(nullptr, 0755), -22);

    ASSERT_EQ(chmod(root.path("/volume1/a").c_str(), 0500), 0);
    // A new folder under a parent without write permission gives -13, checked only when not root,
    // since root passes mode checks.
    if (geteuid() != 0) {
        EXPECT_EQ(Settle_Folder_Recursively("/volume1/a/new", 0755), -13);
    }
    chmod(root.path("/volume1/a").c_str(), 0700);
    umask(old_mask);
}

TEST(IsValidDate, AppliesMonthLengthsAndTheLeapYearRule)
{
    // 2000 and 2400 are leap and 2100 is not, while 3200 and 6400, though multiples of 400, are
    // expected to have no 29 February; year -4 is leap, and a month outside 1 to 12 or a day below
    // 1 fails.
    struct { int year, month, day, valid; } cases[] = {
        {2024, 2, 29, 1}, {2000, 2, 29, 1}, {2400, 2, 29, 1}, {2100, 2, 29, 0},
        {3200, 2, 29, 0}, {6400, 2, 29, 0}, {2023, 2, 29, 0}, {2023, 2, 28, 1},
        {2023, 4, 31, 0}, {2023, 4, 30, 1}, {2023, 12, 31, 1}, {2023, 13, 1, 0},
        {2023, 0, 1, 0},  {2023, 1, 0, 0},  {2023, 1, -1, 0}, {-4, 2, 29, 1},
    };
    for (auto& c : cases)
        EXPECT_EQ(Is_Valid_Date(c.year, c.month, c.day), c.valid)
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(RemoveTrailingNewline, StripsOnlyTrailingLineFeeds)
{
    // Any number of trailing line feeds go, a carriage return and inner line feeds stay; the
    // output is replaced on success and left as it was for a null input, which gives -1.
    struct { const char* text; const char* out; } cases[] = {
        {"\n\n\n", ""}, {"a\n\n", "a"}, {"a\r\n", "a\r"}, {"", ""}, {"a\nb", "a\nb"},
    };
    for (auto& c : cases) {
        std::string out = "old";
        EXPECT_EQ(Remove_Trailing_Newline(c.text, out), 0);
        EXPECT_EQ(out, c.out);
    }
    std::string out = "unchanged";
    EXPECT_EQ(Remove_Trailing_Newline(nullptr, out), -1);
    EXPECT_EQ(out, "unchanged");
}

TEST(RowCallbacks, ReadTheFirstColumnOfEachRow)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    auto run = [&](const char* sql, int (*cb)(void*, int, char**, char**), void* ctx) {
        return sqlite3_exec(db, sql, cb, ctx, nullptr);
    };

    char* text = nullptr;
    // Of the rows 'x', 'y', '' and NULL the string ends as "y": a non-empty value replaces it,
    // while an empty string or NULL leaves it, as the later NULL-only query shows again.
    EXPECT_EQ(run("SELECT 'x' UNION ALL SELECT 'y' UNION ALL SELECT '' UNION ALL SELECT NULL;",
                  Callback_String, &text),
              SQLITE_OK);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "y");
    EXPECT_EQ(run("SELECT NULL;", Callback_String, &text), SQLITE_OK);
    EXPECT_STREQ(text, "y");
    // The caller owns the string and frees it.
    free(text);

    int number = -1;
    // Only the first column counts, and the NULL row leaves 5 in place; a query with no rows
    // leaves it too.
    EXPECT_EQ(run("SELECT 5, 9 UNION ALL SELECT NULL, 1;", Callback_Int, &number), SQLITE_OK);
    EXPECT_EQ(number, 5);
    EXPECT_EQ(run("SELECT 1 WHERE 0;", Callback_Int, &number), SQLITE_OK);
    EXPECT_EQ(number, 5);

    long long big = -1;
    // 9000000000123 lies beyond 32 bits, so it must be read whole as long long.
    EXPECT_EQ(run("SELECT 9000000000123;", Callback_Long_Long_Int, &big), SQLITE_OK);
    EXPECT_EQ(big, 9000000000123LL);
    EXPECT_EQ(run("SELECT NULL;", Callback_Long_Long_Int, &big), SQLITE_OK);
    EXPECT_EQ(big, 9000000000123LL);
    sqlite3_close(db);
}

// Whether an account reaches a path is what its own look at the path answers, whether the folders'
// modes give the answer at once or a thread with the account's ids must look: owner, group and
// others' bits as the kernel picks them, a missing path, folders reached through links.
TEST(UserCanReachPath, AnswersAsTheAccountsOwnLookWould)
{
    // Changing owners and looking as another account both need root.
    if (getuid() != 0)
        GTEST_SKIP() << "looking as an account needs root";
    TestRoot root;
    ASSERT_EQ(Host_Prepare(Fixture_Program_Dir()), 0);
    HostUser alice;
    alice.strName = "alice";
    // Alice's uid 2001 and gid 3001 are the owner and group the cases below use.
    alice.uid = 2001;
    alice.gid = 3001;
    ASSERT_EQ(Host_Add_User(alice), 0);
    // owner-shut is alice's folder at 0601: only the owner's bits apply, so the others' search bit
    // does not help; group-shut likewise fails on its group bits, and the link cases lead to open
    // and closed.
    const struct {
        const char* name;
        mode_t mode;
        uid_t uid;
        gid_t gid;
        const char* link;  // the case's folder is a link to this case's folder
        bool blFile;       // the looked-at file is there
        int expected;
    } cases[] = {
        {"open", 0755, 0, 0, nullptr, true, 1},
        {"closed", 0700, 0, 0, nullptr, true, 0},
        {"owner-shut", 0601, 2001, 0, nullptr, true, 0},
        {"group-open", 0710, 0, 3001, nullptr, true, 1},
        {"group-shut", 0701, 0, 3001, nullptr, true, 0},
        {"missing", 0755, 0, 0, nullptr, false, 0},
        {"link-open", 0, 0, 0, "open", true, 1},
        {"link-closed", 0, 0, 0, "closed", true, 0},
    };
    ASSERT_EQ(mkdir(root.path("/volume1/reach").c_str(), 0755), 0);
    for (const auto& c : cases) {
        std::string folder = root.path(std::string("/volume1/reach/") + c.name);
        if (c.link) {
            // Link cases get no chown or chmod, which would reach through the link to its target.
            ASSERT_EQ(symlink(root.path(std::string("/volume1/reach/") + c.link).c_str(), folder.c_str()), 0);
            continue;
        }
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        if (c.blFile)
            Write_File(folder + "/f", "x");
        // chmod after mkdir sets the mode exactly, without the umask.
        ASSERT_EQ(chown(folder.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    }
    for (const auto& c : cases) {
        std::string logical = std::string("/volume1/reach/") + c.name + "/f";
        std::string real = Lm_Path(logical);
        // A thread with alice's ids looks at the file without following a final link; its answer
        // is held to the case, and User_Can_Reach_Path to the same.
        int looked = Run_As_User_In_Thread("alice", [&real]() {
            struct stat st;
            return fstatat(AT_FDCWD, real.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : 1;
        });
        EXPECT_EQ(looked == 0 ? 1 : 0, c.expected) << c.name;
        EXPECT_EQ(User_Can_Reach_Path("alice", logical.c_str()), c.expected) << c.name;
    }
    // The name "nobody", not added above, gets 0 even on the open path.
    EXPECT_EQ(User_Can_Reach_Path("nobody", "/volume1/reach/open/f"), 0);
}
