// The upload core's pieces that need no request: the name rule, numbers, links, the temporary
// files of a volume and their sweep after a process is gone.
#include "base/root_path.h"
#include "host/host_files.h"
#include "tests/support/test_root.h"
#include "transfer/intake/upload_core.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(IntakeNames, FileNameRule)
{
    struct Case {
        std::string name;
        int result;
    } cases[] = {
        {"a.jpg", 0},
        {"IMG 1 (2).JPG", 0},
        {"\xc3\xa9t\xc3\xa9.jpg", 0},
        {std::string(255, 'a'), 0},
        {std::string(256, 'a'), -22},
        {"", -22},
        {".", -22},
        {"..", -22},
        {"../a.jpg", -22},
        {"a/b", -22},
        {"a\nb.jpg", -22},
        {"a\tb.jpg", -22},
        {std::string("a\x7f.jpg"), -22},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Validate_Filename(c.name.c_str()), c.result) << c.name;
    EXPECT_EQ(Validate_Filename(nullptr), -22);

    char* path = nullptr;
    ASSERT_EQ(Create_a_File_Path("/Photos/up/", "a.jpg", &path), 0);
    EXPECT_STREQ(path, "/Photos/up/a.jpg");
    free(path);
    EXPECT_EQ(Create_a_File_Path("/Photos", "a/b", &path), -22);
    std::string longFolder = "/" + std::string(4090, 'x');
    EXPECT_EQ(Create_a_File_Path(longFolder.c_str(), "abcdef.jpg", &path), -36);
}

TEST(IntakeNames, WholeDecimalNumbersOnly)
{
    struct Case {
        const char* text;
        int result;
        int64_t value;
    } cases[] = {
        {"1700000000", 0, 1700000000},  {"-1", 0, -1},       {"+5", 0, 5},
        {"3221225472", 0, 3221225472LL}, {"", -22, 0},        {"12x", -22, 0},
        {" 1", -22, 0},                 {"-", -22, 0},       {"99999999999999999999", -22, 0},
    };
    for (const Case& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(Convert_String_To_Integer(c.text, &value), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

class IntakeTemp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Make_Folders(root.path("/volume1/.@tmp")), 0);
        ASSERT_EQ(Make_Folders(root.path("/volume1/music")), 0);
    }
    TestRoot root;
};

TEST_F(IntakeTemp, LinksReplaceLinksButNothingElse)
{
    EXPECT_EQ(Settle_Soft_Link("/volume1/music/12", "a.mp3"), 0);
    EXPECT_EQ(Settle_Soft_Link("/volume1/music/12", "b.mp3"), 0);
    char target[64] = "";
    ASSERT_GT(readlink(root.path("/volume1/music/12").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "b.mp3");
    Write_File(root.path("/volume1/music/13"), "a file");
    EXPECT_EQ(Settle_Soft_Link("/volume1/music/13", "b.mp3"), -17);
    EXPECT_EQ(Read_File(root.path("/volume1/music/13")), "a file");
    int64_t size = 0;
    EXPECT_EQ(Get_File_Size_Without_Dereference("/volume1/music/13", &size), 0);
    EXPECT_EQ(size, 6);
    EXPECT_EQ(Is_Folder("/volume1/music"), 1);
    EXPECT_EQ(Is_Folder("/volume1/music/13"), 0);
    EXPECT_EQ(Is_Folder("/volume1/none"), -2);
}

TEST_F(IntakeTemp, TemporaryNamesAreFreshAndKeepUserAndProcess)
{
    std::string a, b;
    int fdA = Create_Upload_Temp_File("volume1", "alice", "upload", a);
    int fdB = Create_Upload_Temp_File("volume1", "alice", "upload", b);
    ASSERT_GE(fdA, 0);
    ASSERT_GE(fdB, 0);
    EXPECT_NE(a, b);
    std::string stem = "/volume1/.@tmp/intake_upload_alice_" + std::to_string(getpid()) + "_";
    EXPECT_EQ(a.compare(0, stem.size(), stem), 0) << a;
    struct stat st;
    ASSERT_EQ(fstat(fdA, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    close(fdA);
    close(fdB);
    // A live process's files stay through a sweep.
    Sweep_Stale_Upload_Temp_Files("volume1");
    EXPECT_EQ(Folder_Names(root.path("/volume1/.@tmp")).size(), 2u);
    unlink(Lm_Path(a).c_str());
    unlink(Lm_Path(b).c_str());
    Forget_Upload_Temp_File(a);
    Forget_Upload_Temp_File(b);
}

TEST_F(IntakeTemp, SweepRemovesWhatGoneProcessesLeftOnly)
{
    // A process that made its file and folder and is gone.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string path;
        int fd = Create_Upload_Temp_File("volume1", "bob_x", "upload", path);
        std::string folder = "/volume1/.@tmp/intake_thumb_bob_" + std::to_string(getpid()) + "_abcdef";
        mkdir(Lm_Path(folder).c_str(), 0700);
        Write_File(Lm_Path(folder + "/inside.jpg"), "x");
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    std::string live = root.path("/volume1/.@tmp/intake_upload_carol_1_abcdef");  // pid 1 always runs
    std::string other = root.path("/volume1/.@tmp/lighttpd-upload-abc");
    Write_File(live, "live");
    Write_File(other, "not ours");
    EXPECT_EQ(Folder_Names(root.path("/volume1/.@tmp")).size(), 4u);
    Sweep_Stale_Upload_Temp_Files("volume1");
    EXPECT_EQ(Folder_Names(root.path("/volume1/.@tmp")),
              (std::vector<std::string>{"intake_upload_carol_1_abcdef", "lighttpd-upload-abc"}));
}

TEST_F(IntakeTemp, SpaceTest)
{
    EXPECT_EQ(Is_Filesystem_Space_Enough("/volume1", 0), 1);
    EXPECT_EQ(Is_Filesystem_Space_Enough("/volume1", 1), 1);
    EXPECT_EQ(Is_Filesystem_Space_Enough("/volume1", 1LL << 60), 0);
    EXPECT_EQ(Is_Filesystem_Space_Enough("/volume9", 1), -2);
}

}  // namespace
