// Host utilities: the natcompare collation (also inside SQLite), Base64, ticks, sleeps that
// a signal may or may not cut, regular expressions and atomic whole-file writes.
#include "host/host_util.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

// Compares two texts through heap copies of exactly their length, so a read past either
// end is caught by the sanitizers.
static int nat(const std::string& a, const std::string& b)
{
    // Asking new[] for at least one byte keeps it from being asked for zero, while the compare is
    // still told a length of 0. The copies carry no terminator, so the compare must go by the
    // lengths alone.
    std::unique_ptr<char[]> pa(new char[a.size() ? a.size() : 1]);
    std::unique_ptr<char[]> pb(new char[b.size() ? b.size() : 1]);
    memcpy(pa.get(), a.data(), a.size());
    memcpy(pb.get(), b.data(), b.size());
    // The first argument is the collation's user data, passed here as null, just as it is
    // registered with SQLite further down.
    int c = Sqlite_Nat_Compare(nullptr, (int)a.size(), pa.get(), (int)b.size(), pb.get());
    // Any negative or positive result is folded to -1 or 1, so each case can state its order
    // exactly.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TEST(NatCompare, DigitRunsCompareAsNumbersAndLettersWithoutCase)
{
    struct { const char* a; const char* b; int order; } cases[] = {
        {"img2", "img10", -1},         {"IMG2.jpg", "img10.JPG", -1}, {"img10", "img9", 1},
        {"a", "B", -1},                {"Zeta", "alpha", 1},          {"x100y2", "x100y10", -1},
        {"2020", "0999", 1},           {"", "a", -1},                 {"abc", "abc", 0},
        {"99999999999999999999999", "100000000000000000000000", -1},
        {"file", "file1", -1},
    };
    for (auto& c : cases) {
        EXPECT_EQ(nat(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the order. For example, "img2" against "img10"
        // compares 2 with 10 as numbers and gives -1, so "img10" against "img2" must give 1. The
        // 23-digit against 24-digit pair shows that digit runs longer than a 64-bit integer still
        // compare by value.
        EXPECT_EQ(nat(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(NatCompare, OnlyIdenticalTextsAreEqual)
{
    // Texts equal by the natural rule (case, leading zeros) still get a strict total order.
    std::vector<std::string> texts = {"a1", "a01", "a001", "A1", "A01", "a1b", "a01b", "a1B", "b", "a10", "a010"};
    for (auto& x : texts)
        for (auto& y : texts) {
            // Zero comes only for byte-identical texts, so "a1", "a01" and "A1" each get some
            // nonzero order against one another.
            EXPECT_EQ(nat(x, y) == 0, x == y) << x << " vs " << y;
            EXPECT_EQ(nat(x, y), -nat(y, x)) << x << " vs " << y;
            // The inner loop checks transitivity over all 11 × 11 × 11 = 1331 triples, which any
            // sort using this order depends on.
            for (auto& z : texts)
                if (nat(x, y) < 0 && nat(y, z) < 0) {
                    EXPECT_LT(nat(x, z), 0) << x << " " << y << " " << z;
                }
        }
}

TEST(NatCompare, StaysWithinTheGivenLengths)
{
    const char* a = "img10xxxx";
    const char* b = "img9zzzz";
    // With lengths 5 and 4, only "img10" and "img9" are read, so 10 > 9 decides the order and the
    // trailing letters are never seen.
    EXPECT_GT(Sqlite_Nat_Compare(nullptr, 5, a, 4, b), 0);
    // Only "abc" of each text is inside the lengths, so the differing fourth byte cannot make them
    // unequal.
    EXPECT_EQ(Sqlite_Nat_Compare(nullptr, 3, "abcX", 3, "abcY"), 0);
    EXPECT_LT(Sqlite_Nat_Compare(nullptr, 3, "12345", 4, "12345"), 0); // 123 < 1234
    // Two zero lengths compare equal whatever the pointers hold.
    EXPECT_EQ(Sqlite_Nat_Compare(nullptr, 0, "x", 0, "y"), 0);
}

TEST(NatCompare, OrdersRowsAsAnSqliteCollation)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // Registered with SQLITE_UTF8 and null user data, SQLite calls Sqlite_Nat_Compare in the same
    // five-argument form as the direct calls above.
    ASSERT_EQ(sqlite3_create_collation(db, "natcompare", SQLITE_UTF8, nullptr, Sqlite_Nat_Compare), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t(name TEXT);"
                           "INSERT INTO t VALUES ('img10.jpg'),('IMG2.jpg'),('img1.jpg'),('Img02.jpg'),('b.jpg');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::vector<std::string> names;
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM t ORDER BY name COLLATE natcompare;", -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW)
        names.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // "IMG2.jpg" and "Img02.jpg" tie under the natural rule of case and leading zeros, so this
    // expected order also fixes which way the tie-break falls between them.
    EXPECT_EQ(names, (std::vector<std::string>{"b.jpg", "img1.jpg", "IMG2.jpg", "Img02.jpg", "img10.jpg"}));
}

TEST(Base64, EncodesAndDecodesTheStandardForm)
{
    struct { const char* plain; const char* coded; } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x3f", "//4/"},
    };
    for (auto& c : cases) {
        // The two-argument encoder returns a std::string. Every length from 0 to 6 is covered, so
        // one, two and no padding characters are all checked.
        EXPECT_EQ(Base64_Encode(c.plain, strlen(c.plain)), c.coded);
        std::string back;
        // Decoding returns 0 on success and fills back with the bytes.
        ASSERT_EQ(Base64_Decode(c.coded, back), 0) << c.coded;
        EXPECT_EQ(back, c.plain);
    }
    // Each text is malformed: padding of the wrong length, padding followed by more data, a
    // character outside the alphabet, or a space. Every one gives -22.
    const char* bad[] = {"Zg=", "Z===", "Zg==Zg==", "Zm9v!", "Zg=a", "Zm 9v"};
    for (const char* text : bad) {
        std::string out;
        EXPECT_EQ(Base64_Decode(text, out), -22) << text;
    }
    unsigned char twelve[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    char id[17];
    // Twelve bytes encode to 12 / 3 × 4 = 16 characters with no padding. A 17-byte buffer succeeds
    // and returns 16, while a 16-byte one gives -75, so the buffer must have one byte more than
    // the encoded length.
    EXPECT_EQ(Base64_Encode(twelve, sizeof twelve, id, sizeof id), 16);
    EXPECT_EQ(Base64_Encode(twelve, sizeof twelve, id, 16), -75);
}

TEST(HostUtil, ClonesAndFileChecksUseLogicalPaths)
{
    TestRoot root;
    // The formatted result lives in new memory that the RAIIful_Char_Pointer holds and releases.
    RAIIful_Char_Pointer s(Clone_Format_String("%s-%d", "user", 7));
    EXPECT_STREQ(s.Get(), "user-7");
    // A null source gives a null clone rather than an error.
    EXPECT_EQ(Clone_String(nullptr), nullptr);

    const char* file = LM_INSTALL_ROOT "/etc/x.txt";
    EXPECT_EQ(Check_File(file), 0);
    // Check_File takes the logical path while the file is written at its real path through
    // root.path, so a 1 here shows that Check_File maps the one to the other.
    Write_File(root.path(file), "x");
    EXPECT_EQ(Check_File(file), 1);
    EXPECT_EQ(Is_Regular_File(file), 1);
    // Check_File gives 1 for a folder too; only Is_Regular_File tells a file from a folder.
    EXPECT_EQ(Check_File(LM_INSTALL_ROOT "/etc"), 1);
    EXPECT_EQ(Is_Regular_File(LM_INSTALL_ROOT "/etc"), 0);
    // A path below a regular file cannot exist and gives 0, not an error.
    EXPECT_EQ(Check_File(LM_INSTALL_ROOT "/etc/x.txt/below"), 0);
}

TEST(HostUtil, SoftLinkTargetsAndFileSizes)
{
    TestRoot root;
    mkdir(root.path("/music").c_str(), 0755);
    Write_File(root.path("/music/a.mp3"), "12345");
    // Targets are stored relative and exactly as given; Read_Soft_Link must return them
    // unresolved.
    ASSERT_EQ(symlink("a.mp3", root.path("/music/7").c_str()), 0);
    ASSERT_EQ(symlink("../x", root.path("/music/8").c_str()), 0);
    struct Case {
        const char* link;
        int cb;
        int rc;
        const char* target;
    } cases[] = {
        {"/music/7", 255, 0, "a.mp3"},  {"/music/7", 6, 0, "a.mp3"},     {"/music/7", 5, -75, ""},
        {"/music/8", 255, 0, "../x"},   {"/music/a.mp3", 255, -22, ""},  {"/music/9", 255, -2, ""},
        {"/music/7", 0, -22, "?"},      {nullptr, 255, -22, "?"},
    };
    // "a.mp3" has 5 bytes, so a size of 6 fits it with its terminator, while 5 gives -75 and an
    // empty buffer. A regular file gives -22 and a missing link -2. A zero size or a null link
    // gives -22 and leaves the buffer at "?".
    for (const Case& c : cases) {
        // The "?" shows whether a call wrote to the buffer at all.
        char buf[256] = "?";
        EXPECT_EQ(Read_Soft_Link(c.link, c.cb, buf), c.rc) << (c.link ? c.link : "null") << " " << c.cb;
        EXPECT_STREQ(buf, c.target) << (c.link ? c.link : "null") << " " << c.cb;
    }
    EXPECT_EQ(Read_Soft_Link("/music/7", 255, nullptr), -22);

    // Numbers in link targets, as the thumbnail folders keep an original's size.
    struct Number {
        const char* target;
        int rc;
        int value;
    } numbers[] = {
        {"1080", 0, 1080},         {"-5", 0, -5},   {"2147483647", 0, 2147483647}, {"2147483648", -22, 42},
        {"12a", -22, 42},          {"-", -22, 42},  {" 12", -22, 42},              {"a.mp3", -22, 42},
        {"123456789012345678901234567890123", -22, 42},
    };
    // On failure value keeps 42, so a number is stored only when the whole target parses.
    // 2147483647 fits an int and 2147483648 is one past it; trailing letters, a lone sign, a
    // leading space and a 33-digit run all fail.
    for (const Number& n : numbers) {
        ASSERT_EQ(symlink(n.target, root.path("/music/n").c_str()), 0);
        int value = 42;
        EXPECT_EQ(Read_Soft_Link_Integer("/music/n", &value), n.rc) << n.target;
        EXPECT_EQ(value, n.value) << n.target;
        // The name is removed after each pass because symlink fails when the name already exists.
        unlink(root.path("/music/n").c_str());
    }
    int value = 42;
    EXPECT_EQ(Read_Soft_Link_Integer("/music/9", &value), -2);
    EXPECT_EQ(Read_Soft_Link_Integer("/music/a.mp3", &value), -22);
    // A null out pointer gives -22 even for a valid link.
    EXPECT_EQ(Read_Soft_Link_Integer("/music/7", nullptr), -22);

    long long size = -1;
    EXPECT_EQ(Get_File_Size("/music/a.mp3", &size), 0);
    EXPECT_EQ(size, 5);
    size = -1;
    EXPECT_EQ(Get_File_Size("/music/7", &size), 0);  // the link's file
    EXPECT_EQ(size, 5);
    // "../x" names no file under the root, so the dangling link gives -2 and the size is left
    // alone.
    EXPECT_EQ(Get_File_Size("/music/8", &size), -2);
    EXPECT_EQ(Get_File_Size(nullptr, &size), -22);
    EXPECT_EQ(Get_File_Size("/music/a.mp3", nullptr), -22);
}

TEST(HostUtil, RoughTicksDifferAcrossTheWrap)
{
    // Differences are taken in unsigned 32-bit arithmetic: 0x10 − 0xFFFFFFF0 wraps to 0x20, that
    // is 16 ticks on each side of the wrap.
    EXPECT_EQ(Diff_Rough_Tick(0xFFFFFFF0u, 0x10u), 0x20u);
    uint32_t t = Get_Rough_Tick();
    // The one-argument form measures from now; straight after reading t, at most one tick may have
    // passed.
    EXPECT_LE(Diff_Rough_Tick(t), 1u);
    // A stamp "from the future" (before a reboot) looks very old.
    EXPECT_GT(Diff_Rough_Tick(t + 100), 0x7FFFFFFFu);
}

// The handler is empty: installing it keeps SIGALRM's default action, which ends the process, from
// running, so the signal only interrupts the sleep.
static void on_alarm(int) {}

// Arms SIGALRM (without SA_RESTART) to arrive after ms.
static void alarm_after(int ms)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, nullptr);
    struct itimerval it;
    memset(&it, 0, sizeof it);
    // Only tv_usec is set, so ms must stay below 1000. The zeroed it_interval makes the timer fire
    // once.
    it.it_value.tv_usec = ms * 1000;
    setitimer(ITIMER_REAL, &it, nullptr);
}

TEST(HostUtil, OnlyTheSignalSleepIsCutShortByASignal)
{
    alarm_after(20);
    // The alarm at 20 ms ends this 10-second sleep early with -EINTR.
    EXPECT_EQ(Sleep_MSec_With_Signal(10000), -EINTR);

    uint32_t start = Get_Tick_Count();
    alarm_after(20);
    // Despite the same alarm, this sleep and Sleep_MSec below must span the full 150 ms, so both
    // go on sleeping after an interruption.
    Sleep_At_Least_Millisecond(150);
    EXPECT_GE(Get_Tick_Count() - start, 150u);

    start = Get_Tick_Count();
    alarm_after(20);
    Sleep_MSec(150);
    EXPECT_GE(Get_Tick_Count() - start, 150u);
    // Restores the default action so the empty handler does not outlive this test.
    signal(SIGALRM, SIG_DFL);
}

TEST(HostUtil, RegexGivesNumberedGroups)
{
    Emulated_Regex re;
    ASSERT_EQ(re.Set_Expression("^[[:space:]]*([[:digit:]]{2,4})[^[:digit:]]*([[:digit:]]{2})[^[:digit:]]*"
                                "([[:digit:]]{2,4})[^[:digit:]](0?[[:digit:]]|1[[:digit:]]|2[0-3]{1})[^[:digit:]]"
                                "([0-5][0-9]{1})[^[:digit:]]([0-5][0-9]{1})[^zZ]*(Z)*$"),
              0);
    // The groups are year, month, day, hour, minute, second and an optional trailing Z, numbered
    // from 1.
    ASSERT_EQ(re.Regex_Match("2019-12-25T10:00:00.000000Z"), 0);
    EXPECT_EQ(re.Get_Group(1), "2019");
    EXPECT_EQ(re.Get_Group(3), "25");
    EXPECT_EQ(re.Get_Group(6), "00");
    // Is_Group_Matched tells an optional group that took part from one that did not; a group that
    // did not take part reads as "".
    EXPECT_TRUE(re.Is_Group_Matched(7));
    EXPECT_EQ(re.Get_Group(7), "Z");
    ASSERT_EQ(re.Regex_Match("2019:12:25 10:00:00"), 0);
    EXPECT_FALSE(re.Is_Group_Matched(7));
    EXPECT_EQ(re.Get_Group(7), "");
    // No match gives 1, apart from the -22 of a bad pattern, and leaves every group unmatched.
    EXPECT_EQ(re.Regex_Match("no date"), 1);
    EXPECT_FALSE(re.Is_Group_Matched(1));
    // The pattern has seven groups and the count is 8, one more than that.
    EXPECT_EQ(re.Group_Count(), 8u);
    EXPECT_EQ(re.Set_Expression("(unclosed"), -22);
    // After a failed Set_Expression, matching gives -22, so the earlier expression is no longer
    // used.
    EXPECT_EQ(re.Regex_Match("x"), -22);
}

TEST(AtomicWrite, ReplacesWholeFilesKeepingModeAndOwner)
{
    TestRoot root;
    const char* path = LM_INSTALL_ROOT "/etc/upload.json";
    std::string real = root.path(path);
    // With umask 077 a plain create would drop the group and other bits, yet the file comes out
    // 0644, so the writer sets the mode itself.
    mode_t old_mask = umask(077);
    ASSERT_EQ(Write_File_Atomically(path, "one", 3), 0);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // When replacing an existing file, its mode (and, as root, its owner) carries over instead of
    // the default 0644. Only root may chown to another user, so the owner check runs only then.
    chmod(real.c_str(), 0604);
    bool root_user = geteuid() == 0;
    if (root_user) {
        ASSERT_EQ(chown(real.c_str(), 12345, 12345), 0);
    }
    ASSERT_EQ(Write_File_Atomically(path, "two", 3), 0);
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root_user) {
        EXPECT_EQ(st.st_uid, 12345u);
    }
    EXPECT_EQ(Read_File(real), "two");

    // An explicit 0600 replaces the inherited 0604, and a zero-length write gives an empty file.
    ASSERT_EQ(Write_File_Atomically(path, "", 0, 0600), 0);
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Read_File(real), "");
    umask(old_mask);

    // A folder at the path gives -EISDIR and a missing parent folder -ENOENT.
    EXPECT_EQ(Write_File_Atomically(LM_INSTALL_ROOT "/etc", "x", 1), -EISDIR);
    EXPECT_EQ(Write_File_Atomically(LM_INSTALL_ROOT "/missing/x", "x", 1), -ENOENT);
    DIR* d = opendir(root.path(LM_INSTALL_ROOT "/etc").c_str());
    ASSERT_NE(d, nullptr);
    // No temporary name may be left in the folder, including after the two failed writes.
    while (struct dirent* e = readdir(d))
        EXPECT_FALSE(Is_Atomic_Temp_Name(e->d_name)) << e->d_name;
    closedir(d);
}

TEST(AtomicWrite, PiecesAndEveryDurabilityWriteTheSameWholeFile)
{
    TestRoot root;
    const char* path = LM_INSTALL_ROOT "/etc/share_login.log";
    const std::string real = root.path(path);
    // Pieces of every size, empty ones among them, more than one call of the writer takes.
    std::string words[200];
    std::vector<struct iovec> pieces;
    std::string whole;
    for (int i = 0; i < 200; ++i) {
        // Every seventh word is empty, word 0 among them. The others hold i × 37 % 300 copies of
        // one letter and a newline; for example, i = 1 gives 37 'b's.
        words[i] = i % 7 == 0 ? std::string() : std::string((size_t)i * 37 % 300, (char)('a' + i % 26)) + "\n";
        // Each iovec points into words[i], which must stay alive and unchanged until the writes
        // are done.
        pieces.push_back({const_cast<char*>(words[i].data()), words[i].size()});
        whole += words[i];
    }
    const Lm_Durability kinds[] = {LM_DURABLE, LM_EPHEMERAL, LM_DISPOSABLE};
    for (Lm_Durability kind : kinds) {
        SCOPED_TRACE(kind);
        // Removing the file first means the first write of each kind must create it.
        unlink(real.c_str());
        // A missing file is made, an existing one replaced; a reader of the old file keeps it whole.
        ASSERT_EQ(Write_File_Pieces_Atomically(path, pieces.data(), 1, 0600, kind), 0);
        // The single piece is word 0, which is empty.
        EXPECT_EQ(Read_File(real), words[0]);
        ASSERT_EQ(Write_File_Atomically(path, "old\n", 4, 0600, kind), 0);
        FILE* reader = fopen(real.c_str(), "r");
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(Write_File_Pieces_Atomically(path, pieces.data(), pieces.size(), 0640, kind), 0);
        char line[16] = "";
        // The stream opened before the replacement still reads "old\n", so the name now refers to
        // a new file and the open one is left unchanged.
        EXPECT_NE(fgets(line, sizeof line, reader), nullptr);
        EXPECT_STREQ(line, "old\n");
        fclose(reader);
        EXPECT_EQ(Read_File(real), whole);
        struct stat st;
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        // One link means no second name for the file, such as a temporary one, remains.
        EXPECT_EQ(st.st_nlink, 1u);
        // A null array with a count of 0 is allowed and gives an empty file.
        ASSERT_EQ(Write_File_Pieces_Atomically(path, nullptr, 0, 0600, kind), 0);
        EXPECT_EQ(Read_File(real), "");
        EXPECT_EQ(Write_File_Pieces_Atomically(LM_INSTALL_ROOT "/etc", pieces.data(), 2, 0600, kind), -EISDIR);
    }
    const struct iovec hole = {nullptr, 1};
    // A piece with a null base and a nonzero length gives -EINVAL, as does a null path. These
    // calls use the default mode and durability.
    EXPECT_EQ(Write_File_Pieces_Atomically(path, &hole, 1), -EINVAL);
    EXPECT_EQ(Write_File_Pieces_Atomically(nullptr, pieces.data(), 1), -EINVAL);
    DIR* d = opendir(root.path(LM_INSTALL_ROOT "/etc").c_str());
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d))
        EXPECT_FALSE(Is_Atomic_Temp_Name(e->d_name)) << e->d_name;
    closedir(d);
}

TEST(AtomicWrite, TemporaryNamesHaveOneRecognisableForm)
{
    struct { const char* name; bool temp; } cases[] = {
        {".lmtmp.setting.conf.1234.0123456789abcdef", true},
        {".lmtmp.a.1.ffffffffffffffff", true},
        {"setting.conf", false},
        {".lmtmp..1.0123456789abcdef", false},
        {".lmtmp.a.x1.0123456789abcdef", false},
        {".lmtmp.a.1.0123456789abcde", false},
        {".lmtmp.a.1.0123456789abcdeg", false},
        {".lmtmp.a", false},
        {"x.lmtmp.a.1.0123456789abcdef", false},
    };
    // A temporary name is ".lmtmp.", a nonempty name, ".", a decimal number, "." and exactly 16
    // hex digits, starting at the first character. Each false case breaks one of these: an empty
    // name, a letter in the number, 15 digits, a non-hex digit, a missing tail, or a prefix not at
    // the start.
    for (auto& c : cases)
        EXPECT_EQ(Is_Atomic_Temp_Name(c.name), c.temp) << c.name;
    EXPECT_FALSE(Is_Atomic_Temp_Name(nullptr));
}
