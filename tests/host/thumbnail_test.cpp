// The host's media classification, file checksums, and the thumbnail service: state files, the
// queue, the worker with ImageMagick and ffmpeg, and the tool's finish report.
#include "tests/support/media_maker.h"

#include "host/fixture/fixture.h"
#include "host/md5.h"
#include "host/media_format.h"
#include "host/thumbnail.h"

#include "host/host_util.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

TEST(MediaFormat, KindsByExtension)
{
    struct Case {
        const char* name;
        int kind;
        const char* format;
    } cases[] = {
        {"/volume1/Photos/a.jpg", 0, "JPEG"}, {"b.JPEG", 0, "JPEG"},     {"c.png", 0, "PNG"},
        {"d.heic", 1, "HEIC"},                {"e.HEIF", 1, "HEIF"},     {"f.nef", 1, "NEF"},
        {"g.dng", 1, "DNG"},                  {"h.HiF", 1, "HEIF"},       {"i.txt", -1, ""},
        {"noextension", -1, ""},              {".jpg", -1, ""},          {"/a.jpg/b", -1, ""},
        {"x.jpg.part", -1, ""},               {"y.averyveryverylongext", -1, ""},
    };
    for (const Case& c : cases) {
        int kind = 99;
        char format[TN_FORMAT_SIZE] = "?";
        EXPECT_EQ(TN_File_Format_Type(c.name, nullptr, &kind, format), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_STREQ(format, c.format) << c.name;
    }
    // Every video is kind 2, whatever its container.
    for (const char* name : {"a.mp4", "a.MOV", "a.mkv", "a.avi", "a.m2ts", "a.mts", "a.3gp", "a.webm", "a.wmv",
                             "a.mpg", "a.ts", "a.m4v", "a.flv"}) {
        int kind = 99;
        EXPECT_EQ(TN_File_Format_Type(name, nullptr, kind, nullptr), 0);
        EXPECT_EQ(kind, 2) << name;
    }
    int kind = 0;
    EXPECT_EQ(TN_File_Format_Type(nullptr, nullptr, &kind, nullptr), -22);
    EXPECT_EQ(TN_File_Format_Type("a.jpg", nullptr, nullptr, nullptr), -22);
}

TEST(FileMd5, HexDigestOfTheContent)
{
    TestRoot root;
    Write_File(root.path("/abc"), "abc");
    Write_File(root.path("/empty"), "");
    char md5[48];
    ASSERT_EQ(Get_File_Md5sum("/abc", md5, sizeof md5), 0);
    EXPECT_STREQ(md5, "900150983cd24fb0d6963f7d28e17f72");
    ASSERT_EQ(Get_File_Md5sum("/empty", md5, 33), 0);
    EXPECT_STREQ(md5, "d41d8cd98f00b204e9800998ecf8427e");
    std::string big(3 << 20, 'x');  // more than one read block
    Write_File(root.path("/big"), big);
    ASSERT_EQ(Get_File_Md5sum("/big", md5, sizeof md5), 0);
    EXPECT_EQ(std::string(md5).size(), 32u);
    EXPECT_STRNE(md5, "d41d8cd98f00b204e9800998ecf8427e");

    EXPECT_EQ(Get_File_Md5sum("/missing", md5, sizeof md5), -2);
    EXPECT_STREQ(md5, "");
    EXPECT_EQ(Get_File_Md5sum("/abc", md5, 32), -75);
    EXPECT_EQ(Get_File_Md5sum("/etc", md5, sizeof md5), -22);
    EXPECT_EQ(Get_File_Md5sum(nullptr, md5, sizeof md5), -22);
}

class ThumbnailService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        ASSERT_EQ(Host_Make_Folders("/volume1/Photos", 0755), 0);
    }

    static std::string Place(const std::string& made, const std::string& name)
    {
        std::string dest = "/volume1/Photos/" + name;
        EXPECT_EQ(rename(Lm_Path(made).c_str(), Lm_Path(dest).c_str()), 0);
        return dest;
    }

    static int Status(const std::string& path, int* w = nullptr, int* h = nullptr, int* o = nullptr)
    {
        libapp::Thumbnail thumbnail;
        return thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), w, h, o);
    }

    static long long Inode(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(stat(Lm_Path(path).c_str(), &st), 0);
        return (long long)st.st_ino;
    }

    TestRoot root_;
};

TEST_F(ThumbnailService, ImageGoesFromNoneToQueuedToReadyAndIsReportedOnce)
{
    std::string path = Place(Make_Image("src.jpg", {"-Orientation#=6"}, "120x80"), "a.jpg");
    EXPECT_EQ(Status(path), TN_STATUS_NONE);
    _T_MEDIA_INFO_ info;
    ASSERT_EQ(Schedule_Thumbnail(path.c_str(), &info), 0);
    EXPECT_EQ(info.nKind, 0);
    EXPECT_EQ(info.llInode, Inode(path));
    EXPECT_EQ(Status(path), TN_STATUS_MAKING);

    std::vector<std::pair<std::string, long long>> reports;
    int made = Thumbnail_Work_Queue([&](const char* event, long long inode) {
        reports.emplace_back(event, inode);
        return 0;
    });
    EXPECT_EQ(made, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "/volume1/.@thumbnail/finish/" + std::to_string(Inode(path)));
    EXPECT_EQ(reports[0].second, Inode(path));

    int w = 0, h = 0, o = 0;
    EXPECT_EQ(Status(path, &w, &h, &o), TN_STATUS_READY);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 80);
    EXPECT_EQ(o, 6);
    std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(path));
    EXPECT_EQ(access(Lm_Path(item + "/s160.jpg").c_str(), R_OK), 0);
    EXPECT_EQ(access(Lm_Path(item + "/s640.jpg").c_str(), R_OK), 0);
    EXPECT_EQ(Read_File(Lm_Path(TN_BUSY_FLAG)), "idle\n");
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 0);  // nothing left

    // New content under the same inode: the old thumbnail is no longer its own.
    Write_File(Lm_Path(path), Read_File(Lm_Path(path)) + "tail");
    EXPECT_EQ(Status(path), TN_STATUS_NONE);
    EXPECT_EQ(Free_Thumbnail(path.c_str()), 0);
    EXPECT_NE(access(Lm_Path(item).c_str(), F_OK), 0);
}

TEST_F(ThumbnailService, VideoThumbnailIsItsUprightFirstFrame)
{
    std::string plain = Make_Video("plain.mp4", "1");
    std::string path = Place(Make_Rotated_Copy(plain, "r.mp4", 90), "r.mp4");
    ASSERT_EQ(Schedule_Thumbnail(path.c_str(), nullptr), 0);
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 1);
    int w = 0, h = 0, o = 0;
    EXPECT_EQ(Status(path, &w, &h, &o), TN_STATUS_READY);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(o, 1);
}

TEST_F(ThumbnailService, UnreadableFilesAreMarkedFailedAndNotReported)
{
    Write_File(Lm_Path("/volume1/Photos/broken.jpg"), "no picture");
    Write_File(Lm_Path("/volume1/Photos/notes.txt"), "text");
    ASSERT_EQ(Schedule_Thumbnail("/volume1/Photos/broken.jpg", nullptr), 0);
    EXPECT_EQ(Schedule_Thumbnail("/volume1/Photos/notes.txt", nullptr), -22);
    EXPECT_EQ(Schedule_Thumbnail("/volume1/Photos/gone.jpg", nullptr), -2);
    int reports = 0;
    EXPECT_EQ(Thumbnail_Work_Queue([&](const char*, long long) { return ++reports; }), 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(Status("/volume1/Photos/broken.jpg"), TN_STATUS_FAILED);
    libapp::Thumbnail thumbnail;
    EXPECT_EQ(thumbnail.Load_with_Physical_Path_Non_Blocking("/volume1/Photos/broken.jpg"), -191);
}

TEST_F(ThumbnailService, ToolWorksTheQueueAndReportsThroughTheFinishCommand)
{
    std::string path = Place(Make_Image("src.jpg"), "t.jpg");
    Place(Make_Image("src2.jpg"), "u.png");
    std::string recorder = root_.path("/record.sh");
    Write_File(recorder, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/reports\"\n");
    ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);

    std::string out;
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-batch", "/volume1/Photos"}, &out), 0);
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-work", "--finish-command", recorder}, &out), 0);
    EXPECT_EQ(out, "Made: [2]\n");
    std::string reports = Read_File(root_.path("/reports"));
    std::string inode = std::to_string(Inode(path));
    EXPECT_NE(reports.find("event 4 /volume1/.@thumbnail/finish/" + inode + " --inode " + inode + "\n"),
              std::string::npos)
        << reports;
    EXPECT_EQ(Status(path), TN_STATUS_READY);

    ASSERT_EQ(Run_Program({Program("thumbnail"), "-status", path}, &out), 0);
    EXPECT_EQ(out, "Status: [0], Width: [64], Height: [48], Orientation: [1]\n");

    // By default the finish goes to the hostctl built beside the tool, outside the root.
    Place(Make_Image("src3.jpg"), "v.jpg");
    std::string err;
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-schedule", "/volume1/Photos/v.jpg"}), 0);
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-work"}, &out, &err), 0);
    EXPECT_EQ(out, "Made: [1]\n");
    EXPECT_EQ(err, "");
    EXPECT_EQ(Run_Program({Program("thumbnail"), "-bogus"}), 2);
}

TEST_F(ThumbnailService, RotationKeepsTheInodeAndTurnsByOrientationOrPixels)
{
    auto orientation = [](const std::string& path) {
        std::string out;
        Run_Program({"/usr/bin/exiftool", "-n", "-s3", "-Orientation", Lm_Path(path)}, &out);
        return out;
    };
    std::string jpeg = Place(Make_Image("src.jpg"), "r.jpg");
    long long inode = Inode(jpeg);
    ASSERT_EQ(Rotate_Media_File(jpeg.c_str(), 90), 0);
    EXPECT_EQ(orientation(jpeg), "6\n");
    // The tool takes the degree before or after the path.
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-rotate", jpeg, "-180"}), 0);
    EXPECT_EQ(orientation(jpeg), "8\n");
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-rotate", "-270", jpeg}), 0);
    EXPECT_EQ(orientation(jpeg), "1\n");
    EXPECT_EQ(Inode(jpeg), inode);
    EXPECT_EQ(Status(jpeg), TN_STATUS_MAKING);  // its thumbnail is made again

    std::string png = Place(Make_Image("src.png", {}, "120x80"), "p.png");
    inode = Inode(png);
    ASSERT_EQ(Rotate_Media_File(png.c_str(), -90), 0);
    std::string size;
    Run_Program({"/usr/bin/identify", "-format", "%wx%h", Lm_Path(png)}, &size);
    EXPECT_EQ(size, "80x120");
    EXPECT_EQ(Inode(png), inode);

    EXPECT_EQ(Rotate_Media_File(png.c_str(), 45), -22);
    EXPECT_EQ(Rotate_Media_File("/volume1/Photos/none.jpg", 90), -2);
}

} // namespace
