// The host's media classification, file checksums, and the thumbnail service: state files, the
// queue, the worker with ImageMagick and ffmpeg, and the tool's finish report.
#include "tests/support/media_maker.h"

#include "host/fixture/fixture.h"
#include "host/fixture/thumbnail_force.h"
#include "host/md5.h"
#include "host/media_format.h"
#include "host/thumbnail.h"

#include "host/host_util.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"
#include "tests/support/side_by_side.h"
#include "tests/support/image_orientation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Each case fixes the kind and format name the classifier gives: JPEG and PNG are kind 0; HEIC,
// HEIF, NEF and DNG are kind 1; anything else is -1 with an empty format. Case in the extension
// does not matter, and "h.HiF" reports HEIF. Only the last dot of the last path component counts,
// so ".jpg" alone, "/a.jpg/b" and "x.jpg.part" are not media. An overlong extension is refused
// rather than cut short.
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
        // Kind and format start as 99 and "?". This shows that an unknown name really writes -1
        // and "" and does not just leave the outputs untouched.
        int kind = 99;
        char format[TN_FORMAT_SIZE] = "?";
        // The call returns 0 even for a name it does not know. Not being media shows in the kind,
        // not in the return code.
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
    // A null name or a null kind pointer is refused with -22. The format pointer may be null when
    // only the kind is wanted, as in the video loop.
    EXPECT_EQ(TN_File_Format_Type(nullptr, nullptr, &kind, nullptr), -22);
    EXPECT_EQ(TN_File_Format_Type("a.jpg", nullptr, nullptr, nullptr), -22);
}

// Get_File_Md5sum writes 32 hex digits and a terminator, so the buffer needs at least 33 bytes.
// Paths are host paths inside the test root.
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
    // 3 << 20 is 3145728 bytes. Only the digest's length and its difference from the empty-input
    // digest are checked, not its exact value.
    std::string big(3 << 20, 'x');  // more than one read block
    Write_File(root.path("/big"), big);
    ASSERT_EQ(Get_File_Md5sum("/big", md5, sizeof md5), 0);
    EXPECT_EQ(std::string(md5).size(), 32u);
    EXPECT_STRNE(md5, "d41d8cd98f00b204e9800998ecf8427e");

    // A missing file gives -2 and also empties the buffer, so a caller never reads a digest left
    // from an earlier call.
    EXPECT_EQ(Get_File_Md5sum("/missing", md5, sizeof md5), -2);
    EXPECT_STREQ(md5, "");
    // 32 bytes leave no room for the terminator after 32 digits, so the call fails with -75
    // instead of truncating.
    EXPECT_EQ(Get_File_Md5sum("/abc", md5, 32), -75);
    // A directory is refused with -22, the same code as a null path.
    EXPECT_EQ(Get_File_Md5sum("/etc", md5, sizeof md5), -22);
    EXPECT_EQ(Get_File_Md5sum(nullptr, md5, sizeof md5), -22);
}

// Each test gets a fresh TestRoot and a prepared host with the /volume1/Photos share. Library
// calls take host paths, while direct file system calls go through Lm_Path.
class ThumbnailService : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT stops SetUp on failure, so no test body runs against a root that was only half
        // prepared.
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        ASSERT_EQ(Host_Make_Folders("/volume1/Photos", 0755), 0);
    }

    // rename keeps the made file's inode. Thumbnails and queue entries are named by inode, so
    // Inode(dest) later matches what the service saw. Returns the host path, not the real one.
    static std::string Place(const std::string& made, const std::string& name)
    {
        std::string dest = "/volume1/Photos/" + name;
        EXPECT_EQ(rename(Lm_Path(made).c_str(), Lm_Path(dest).c_str()), 0);
        return dest;
    }

    // A fresh Thumbnail for each query means no state from an earlier load on another handle can
    // affect the answer. The width, height and orientation pointers may be null.
    static int Status(const std::string& path, int* w = nullptr, int* h = nullptr, int* o = nullptr)
    {
        libapp::Thumbnail thumbnail;
        return thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), w, h, o);
    }

    // The inode in decimal names the item folder, the queue entry and the finish event, for
    // example "/volume1/.@thumbnail/<inode>".
    static long long Inode(const std::string& path)
    {
        struct stat st;
        EXPECT_EQ(stat(Lm_Path(path).c_str(), &st), 0);
        return (long long)st.st_ino;
    }

    // Declared as a member so it is constructed before SetUp prepares the host inside it.
    TestRoot root_;
};

TEST_F(ThumbnailService, ImageGoesFromNoneToQueuedToReadyAndIsReportedOnce)
{
    // The source is 120x80 with orientation 6. The ready status later reports exactly these stored
    // values, not upright ones.
    std::string path = Place(Make_Image("src.jpg", {"-Orientation#=6"}, "120x80"), "a.jpg");
    EXPECT_EQ(Status(path), TN_STATUS_NONE);
    _T_MEDIA_INFO_ info;
    // info is filled at scheduling time: kind 0 for a JPEG, as the classifier gives, and the
    // file's inode.
    ASSERT_EQ(Schedule_Thumbnail(path.c_str(), &info), 0);
    EXPECT_EQ(info.nKind, 0);
    EXPECT_EQ(info.llInode, Inode(path));
    // Scheduling alone already makes the status MAKING, before any worker has run.
    EXPECT_EQ(Status(path), TN_STATUS_MAKING);

    std::vector<std::pair<std::string, long long>> reports;
    // The callback gets the event path and inode for each finished item. Its return value is 0
    // here; a failing one is not exercised.
    int made = Thumbnail_Work_Queue([&](const char* event, long long inode) {
        reports.emplace_back(event, inode);
        return 0;
    });
    // The worker's return value is the number of items it made.
    EXPECT_EQ(made, 1);
    ASSERT_EQ(reports.size(), 1u);
    // The event path is the finish folder followed by the decimal inode.
    EXPECT_EQ(reports[0].first, "/volume1/.@thumbnail/finish/" + std::to_string(Inode(path)));
    EXPECT_EQ(reports[0].second, Inode(path));

    int w = 0, h = 0, o = 0;
    EXPECT_EQ(Status(path, &w, &h, &o), TN_STATUS_READY);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 80);
    EXPECT_EQ(o, 6);
    std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(path));
    for (const char* name : {"256.jpg", "1080.jpg", "orisize.jpg"})
        EXPECT_EQ(access(Lm_Path(item + "/" + name).c_str(), R_OK), 0) << name;
    // After a run, the busy flag file holds the text "idle" and a newline.
    EXPECT_EQ(Read_File(Lm_Path(TN_BUSY_FLAG)), "idle\n");
    // A null callback is accepted. A second run finds an empty queue and makes 0.
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 0);  // nothing left

    // New content under the same inode: the old thumbnail is no longer its own.
    Write_File(Lm_Path(path), Read_File(Lm_Path(path)) + "tail");
    // Same inode, different content: the ready state depends on more than the inode, so stale
    // thumbnails are not served.
    EXPECT_EQ(Status(path), TN_STATUS_NONE);
    // Free_Thumbnail still removes the item folder even though the status no longer counts it as
    // this file's.
    EXPECT_EQ(Free_Thumbnail(path.c_str()), 0);
    EXPECT_NE(access(Lm_Path(item).c_str(), F_OK), 0);
}

// A folder's requests: one queue file linked under each inode, beside an entry of the single-file
// form; the worker makes both, and what is ready, queued or no media answers as a lookup would.
TEST_F(ThumbnailService, FolderQueueWritesOneFileForItsRequestsAndTheWorkerReadsBothForms)
{
    std::vector<std::string> paths;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "old.jpg"})
        paths.push_back(Place(Make_Image(std::string("src-") + name, {}, "40x30"), name));
    Write_File(Lm_Path("/volume1/Photos/notes.txt"), "text");
    // Queued first in the single-file form. Its entry holds the path as content, and the folder
    // queue later leaves it as it is.
    ASSERT_EQ(Schedule_Thumbnail(paths[3].c_str(), nullptr), 0);  // the single-file form
    std::string queue = Lm_Path("/volume1/.@thumbnail/queue");
    // lstat, so that a link would be described as itself, the way a folder listing sees it.
    auto lstat_of = [](const std::string& path) {
        struct stat st;
        EXPECT_EQ(lstat(Lm_Path(path).c_str(), &st), 0) << path;
        return st;
    };
    {
        // The block scope ends the folder queue before the checks below, so they see only what
        // Flush wrote.
        Thumbnail_Folder_Queue folder;
        ASSERT_EQ(folder.Open("/volume1/Photos/"), 0);
        // Ask takes the name relative to the opened folder plus its stat. For an image not yet
        // made it answers MAKING at once.
        for (const std::string& path : paths)
            EXPECT_EQ(folder.Ask(path.substr(path.rfind('/') + 1).c_str(), lstat_of(path), nullptr, nullptr, nullptr),
                      TN_STATUS_MAKING)
                << path;
        // A non-media name gives -22 and adds nothing to the queue.
        EXPECT_EQ(folder.Ask("notes.txt", lstat_of("/volume1/Photos/notes.txt"), nullptr, nullptr, nullptr), -22);
        EXPECT_EQ(Status(paths[0]), TN_STATUS_NONE);  // asked, not yet written
        // Flush writes one queue file and links it under the inode of each image it newly queued.
        EXPECT_EQ(folder.Flush(), 0);
    }
    for (const std::string& path : paths)
        EXPECT_EQ(Status(path), TN_STATUS_MAKING) << path;
    // Four entries, the first three one file; the old entry keeps its form; no temporary is left.
    EXPECT_EQ(Folder_Names(queue).size(), 4u);
    // a and c have the same st_ino, so they are one file. nlink 3 counts a, b and c only. old.jpg
    // answered MAKING without a new link because it was already queued.
    struct stat a, c;
    ASSERT_EQ(stat((queue + "/" + std::to_string(Inode(paths[0]))).c_str(), &a), 0);
    ASSERT_EQ(stat((queue + "/" + std::to_string(Inode(paths[2]))).c_str(), &c), 0);
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_EQ(a.st_nlink, 3u);
    // The single-file entry's content is the host path of the image.
    EXPECT_EQ(Read_File(queue + "/" + std::to_string(Inode(paths[3]))), paths[3]);
    long long waiting = 0;
    // waiting counts queue entries, not distinct files: 3 links plus 1 plain file make 4, though
    // only 2 files exist.
    ASSERT_EQ(Stat_Thumbnail_Schedule(nullptr, &waiting), 0);
    EXPECT_EQ(waiting, 4);

    // One worker run reads both entry forms and makes all 4 items.
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 4);
    for (const std::string& path : paths) {
        int w = 0, h = 0, o = 0;
        EXPECT_EQ(Status(path, &w, &h, &o), TN_STATUS_READY) << path;
        EXPECT_EQ(w, 40);
        EXPECT_EQ(h, 30);
    }
    EXPECT_TRUE(Folder_Names(queue).empty());

    // Ready ones answer with their size and queue nothing more.
    Thumbnail_Folder_Queue folder;
    // Open takes the folder with or without a trailing slash; the earlier Open used one.
    ASSERT_EQ(folder.Open("/volume1/Photos"), 0);
    int w = 0, h = 0, o = 0;
    // A ready image answers READY with its size filled in. Flush then has nothing to write, so the
    // queue stays empty.
    EXPECT_EQ(folder.Ask("a.jpg", lstat_of(paths[0]), &w, &h, &o), TN_STATUS_READY);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(folder.Flush(), 0);
    EXPECT_TRUE(Folder_Names(queue).empty());
}

// Format and size of a picture, as ImageMagick reads it ("JPEG 64x48").
static std::string Picture(const std::string& path)
{
    std::string out;
    // "[0]" limits identify to the first frame or layer, so a file with several images still
    // prints one answer.
    Run_Program({"/usr/bin/identify", "-format", "%m %wx%h", Lm_Path(path) + "[0]"}, &out);
    return out;
}

// Picture of each path, by one identify run: "" for a file it cannot read, as Picture gives.
static std::vector<std::string> Pictures(const std::vector<std::string>& paths)
{
    // One identify process for all paths. The leading "%i" repeats each file name, so every output
    // line can be matched back to its path.
    std::vector<std::string> argv = {"/usr/bin/identify", "-format", "%i %m %wx%h\n"};
    for (const std::string& path : paths)
        argv.push_back(Lm_Path(path) + "[0]");
    std::string out;
    Run_Program(argv, &out);
    std::vector<std::string> found(paths.size());
    // Splits the output on newlines. A last line without a newline is taken up to the end, and at
    // = end + 1 then stops the loop.
    for (size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        for (size_t i = 0; i < paths.size(); ++i) {
            // The trailing space requires the whole path to match, so a path that is a prefix of
            // another is not taken for it.
            const std::string real = Lm_Path(paths[i]) + " ";
            // found[i].empty() keeps the first matching line. A path with no line keeps "", just
            // as Picture gives for an unreadable file.
            if (found[i].empty() && line.compare(0, real.size(), real) == 0)
                found[i] = line.substr(real.size());
        }
    }
    return found;
}

TEST_F(ThumbnailService, ThumbnailsBoundTheShortSideAndNeverEnlarge)
{
    // The pictures are made side by side, in the order of the cases.
    const std::vector<std::string> sources = Side_By_Side(5, [](size_t i) -> std::string {
        // The index picks the source. Index 4 falls to the default, the small JPEG.
        switch (i) {
        case 0:
            return Make_Image("big.jpg", {}, "1500x1200");
        case 1:
            return Make_Image("tall.png", {}, "300x1200");
        case 2:
            return Make_Image("turned.jpg", {"-Orientation#=6"}, "1200x300");
        case 3: {
            // The HEIC is made by encoding a 600x400 JPEG with heif-enc at quality 50.
            std::string heicSource = Make_Image("heic.src.jpg", {}, "600x400");
            std::string heic = Media_Path("h.heic");
            Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", Lm_Path(heic), Lm_Path(heicSource)});
            return heic;
        }
        default:
            return Make_Image("small.jpg", {}, "200x100");
        }
    });
    struct Case {
        std::string path;
        const char* s256;
        const char* s1080;
        const char* orisize;
    } cases[] = {
        {Place(sources[0], "big.jpg"), "JPEG 320x256", "JPEG 1350x1080", "JPEG 1500x1200"},
        {Place(sources[1], "tall.png"), "JPEG 256x1024", "JPEG 300x1200", "JPEG 300x1200"},
        // Turned upright by its orientation first.
        {Place(sources[2], "turned.jpg"), "JPEG 256x1024", "JPEG 300x1200", "JPEG 300x1200"},
        {Place(sources[3], "h.heic"), "JPEG 384x256", "JPEG 600x400", "JPEG 600x400"},
        {Place(sources[4], "small.jpg"), "JPEG 200x100", "JPEG 200x100", "JPEG 200x100"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(Schedule_Thumbnail(c.path.c_str(), nullptr), 0) << c.path;
    // The expected count is the number of cases, 5, because every file is scheduled before the
    // single worker run.
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), (int)(sizeof cases / sizeof cases[0]));
    std::vector<std::string> made;
    for (const Case& c : cases) {
        std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(c.path));
        for (const char* size : {"/256.jpg", "/1080.jpg", "/orisize.jpg"})
            made.push_back(item + size);
        // slides.jpg appears only for videos, as the video test shows. Images must not get one.
        EXPECT_NE(access(Lm_Path(item + "/slides.jpg").c_str(), F_OK), 0) << c.path;
    }
    // Entries 3*i, 3*i+1 and 3*i+2 of the result are the 256, 1080 and orisize pictures of case i.
    const std::vector<std::string> pictures = Pictures(made);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pictures[3 * i], cases[i].s256) << cases[i].path;
        EXPECT_EQ(pictures[3 * i + 1], cases[i].s1080) << cases[i].path;
        EXPECT_EQ(pictures[3 * i + 2], cases[i].orisize) << cases[i].path;
    }
}

TEST_F(ThumbnailService, FindsTheThumbnailASizeRequestNames)
{
    std::string path = Place(Make_Image("big.jpg", {}, "1500x1200"), "big.jpg");
    libapp::Thumbnail thumbnail;
    std::string found = "untouched";
    // A handle that has loaded nothing gives -22 for a size request and -2 for the orisize path.
    EXPECT_EQ(thumbnail.Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(&found, "256"), -22);
    EXPECT_EQ(thumbnail.Find_The_Orisize_Thumbnail_Path(&found), -2);

    // A load names the item folder at once; its files come with the worker.
    EXPECT_EQ(thumbnail.Load_with_Physical_Path_Non_Blocking(path.c_str()), -115);
    // pszpDir is set even when the load answers -115, because the item folder's name comes from
    // the inode alone.
    std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(path));
    EXPECT_STREQ(thumbnail.pszpDir, item.c_str());
    // Before the worker runs, the lookups give -2 and leave found as it was.
    EXPECT_EQ(thumbnail.Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(&found, "eq256"), -2);
    EXPECT_EQ(thumbnail.Find_The_Orisize_Thumbnail_Path(&found), -2);
    EXPECT_EQ(found, "untouched");
    ASSERT_EQ(Thumbnail_Work_Queue(nullptr), 1);
    // After the worker has run, the same load on the same handle returns 0.
    ASSERT_EQ(thumbnail.Load_with_Physical_Path_Non_Blocking(path.c_str()), 0);

    // The item has short sides 256, 1080 and 1200 (orisize). "ge" picks the smallest at or above
    // the value: ge257 gives 1080 and ge1200 gives orisize. "le" picks the largest at or below it,
    // yet le 5000 gives 1080.jpg, not orisize. A bare number means eq, so 720 finds nothing.
    struct Case {
        const char* request;
        int rc;
        const char* name;
    } cases[] = {
        {"eq256", 0, "256.jpg"},   {"256", 0, "256.jpg"},       {"eq 1080", 0, "1080.jpg"},
        {"1080", 0, "1080.jpg"},   {"ge1080", 0, "1080.jpg"},   {"ge 200", 0, "256.jpg"},
        {"ge257", 0, "1080.jpg"},  {"ge1200", 0, "orisize.jpg"}, {"le720", 0, "256.jpg"},
        {"le 5000", 0, "1080.jpg"}, {"le255", -2, ""},           {"eq300", -2, ""},
        {"720", -2, ""},           {"x", -22, ""},              {"", -22, ""},
    };
    for (const Case& c : cases) {
        // found is cleared before each case, so a failing lookup must leave it "".
        found.clear();
        EXPECT_EQ(thumbnail.Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(&found, c.request), c.rc)
            << c.request;
        EXPECT_EQ(found, c.rc == 0 ? item + "/" + c.name : "") << c.request;
    }
    ASSERT_EQ(thumbnail.Find_The_Orisize_Thumbnail_Path(&found), 0);
    EXPECT_EQ(found, item + "/orisize.jpg");

    // A load that fails forgets the earlier file.
    EXPECT_EQ(thumbnail.Load_with_Physical_Path_Non_Blocking("/volume1/Photos/gone.jpg"), -2);
    // A load that fails with -2 empties pszpDir, so later lookups cannot reach the earlier item.
    EXPECT_STREQ(thumbnail.pszpDir, "");
    EXPECT_EQ(thumbnail.Find_The_Orisize_Thumbnail_Path(&found), -2);
}

// The format accepted is an optional lowercase eq, ge or le, at most one space, then a decimal
// number from 1 to 100000. Leading zeros are allowed; signs, trailing text, leading spaces and
// uppercase words are not. On failure Preferred is "" and Value is 0.
TEST(ThumbnailSizeRequest, ParsesAWordAndANumber)
{
    struct Case {
        const char* text;
        int rc;
        const char* word;
        int value;
    } cases[] = {
        {"eq256", 0, "eq", 256},  {"ge 1080", 0, "ge", 1080}, {"le720", 0, "le", 720},
        {"256", 0, "", 256},      {"0100", 0, "", 100},       {"ge100000", 0, "ge", 100000},
        {"eq  256", -22, "", 0},  {" 256", -22, "", 0},       {"eq", -22, "", 0},
        {"eq ", -22, "", 0},      {"ge-5", -22, "", 0},       {"256px", -22, "", 0},
        {"eq256 ", -22, "", 0},   {"0", -22, "", 0},          {"100001", -22, "", 0},
        {"99999999999999999999", -22, "", 0}, {"EQ256", -22, "", 0}, {"gt256", -22, "", 0},
        {"", -22, "", 0},         {"+256", -22, "", 0},
    };
    for (const Case& c : cases) {
        // A fresh parser for each case, so the failure values come from Parse itself and not from
        // an earlier case.
        libapp::Preferred_Short_Side_Length_Parser parser;
        EXPECT_EQ(parser.Parse(c.text), c.rc) << c.text;
        EXPECT_EQ(parser.Preferred, c.word) << c.text;
        EXPECT_EQ(parser.Value, c.value) << c.text;
    }
    libapp::Preferred_Short_Side_Length_Parser parser;
    EXPECT_EQ(parser.Parse(nullptr), -22);
}

TEST_F(ThumbnailService, VideoThumbnailIsItsUprightFirstFrame)
{
    // Make_Video's second argument is "1" here and "0.2" in the force test.
    std::string plain = Make_Video("plain.mp4", "1");
    std::string path = Place(Make_Rotated_Copy(plain, "r.mp4", 90), "r.mp4");
    ASSERT_EQ(Schedule_Thumbnail(path.c_str(), nullptr), 0);
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 1);
    int w = 0, h = 0, o = 0;
    // The rotation is applied to the reported size, so the status gives 48x64 with orientation 1
    // instead of a turn still to be made.
    EXPECT_EQ(Status(path, &w, &h, &o), TN_STATUS_READY);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(o, 1);
    std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(path));
    EXPECT_EQ(Picture(item + "/slides.jpg"), "JPEG 48x64");
    // The short side is 48, below 256, so 256.jpg is not enlarged and equals the 48x64 frame.
    EXPECT_EQ(Picture(item + "/256.jpg"), "JPEG 48x64");
    // orisize.jpg is byte for byte the same as slides.jpg, the upright first frame.
    EXPECT_EQ(Read_File(Lm_Path(item + "/orisize.jpg")), Read_File(Lm_Path(item + "/slides.jpg")));
}

// Codec, width and height of each stream of a media file, one line each ("h264,48,64").
static std::string Streams(const std::string& path)
{
    std::string out;
    // csv=p=0 prints one comma-separated line per stream without a section name, as the comparison
    // below expects.
    Run_Program({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                 "csv=p=0", Lm_Path(path)},
                &out);
    return out;
}

// The source is 768x1024 with audio. The normal transcode scales the short side to 720, so the
// height is 1024*720/768 = 960, and audio stays aac.
TEST_F(ThumbnailService, TranscodeIsQueuedByALoadThatAsksAndMadeByTheWorker)
{
    std::string path = Media_Path("tall.mp4");
    ASSERT_TRUE(Media_Tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=768x1024:rate=10:duration=0.3", "-f", "lavfi", "-i",
                            "sine=duration=0.3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                            "-c:a", "aac", "-shortest", Lm_Path(path)}));
    path = Place(path, "tall.mp4");
    std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(path));

    libapp::Thumbnail asking;
    // Only this handle asks for transcodes. "looking" has the default options and serves as the
    // handle that does not ask.
    asking.lo.bVideoTranscode = true;
    libapp::Thumbnail looking;
    std::string found = "untouched";
    // Without the option nothing is queued, and the video load is the thumbnail load.
    EXPECT_EQ(looking.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr), -61);
    // Without the option, the video load behaves as the thumbnail load: it queues a thumbnail and
    // answers -115.
    EXPECT_EQ(looking.Load_Video_with_Physical_Path_Non_Blocking(path.c_str()), -115);
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 1);
    // A finished thumbnail still gives -61, because the video status tracks only the transcode.
    EXPECT_EQ(looking.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr), -61);
    EXPECT_EQ(looking.Load_Video_with_Physical_Path_Non_Blocking(path.c_str()), 0);

    // With the option, the load queues a transcode, answers -115 and names the item folder.
    EXPECT_EQ(asking.Load_Video_with_Physical_Path_Non_Blocking(path.c_str()), -115);
    EXPECT_STREQ(asking.pszpDir, item.c_str());
    EXPECT_EQ(asking.Find_The_Video_Trancode_Path(&found, "normal"), -2);
    // The status comes from disk, not from the handle's option, so the handle that never asked
    // also sees -115 now.
    EXPECT_EQ(looking.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr), -115);
    EXPECT_EQ(asking.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr), -115);
    // The same run does make the transcode, as the next status of 0 shows, but it is not counted
    // in the result.
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 0);  // a transcode is no thumbnail
    EXPECT_EQ(looking.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(asking.Load_Video_with_Physical_Path_Non_Blocking(path.c_str()), 0);
    ASSERT_EQ(asking.Find_The_Video_Trancode_Path(&found, "normal"), 0);
    EXPECT_EQ(found, item + "/normal.mp4");
    EXPECT_EQ(Streams(found), "h264,720,960\naac\n");
    // Only "normal" is a known transcode name; "high" is refused with -22.
    EXPECT_EQ(asking.Find_The_Video_Trancode_Path(&found, "high"), -22);

    // New content under the same inode has no transcode until one is asked for again.
    Write_File(Lm_Path(path), Read_File(Lm_Path(path)) + "tail");
    // After the content changes, the transcode no longer belongs to the file, so the status
    // returns to -61.
    EXPECT_EQ(looking.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr, nullptr), -61);
    EXPECT_EQ(Free_Thumbnail(path.c_str()), 0);
    EXPECT_NE(access(Lm_Path(item).c_str(), F_OK), 0);
}

TEST_F(ThumbnailService, TranscodeRefusesWhatIsNoPlayableVideo)
{
    std::string broken = "/volume1/Photos/broken.mp4";
    // Named .mp4 but holds only text, so it passes the name check and fails only in the worker.
    Write_File(Lm_Path(broken), "no video");
    std::string image = Place(Make_Image("a.jpg"), "a.jpg");
    Write_File(Lm_Path("/volume1/Photos/notes.txt"), "text");
    libapp::Thumbnail asking;
    asking.lo.bVideoTranscode = true;
    struct Case {
        const char* path;
        int rc;
    } cases[] = {
        {image.c_str(), -191}, {"/volume1/Photos/notes.txt", -22}, {"/volume1/Photos/gone.mp4", -2},
        {"/volume1/Photos", -22}, {nullptr, -22}, {broken.c_str(), -115},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asking.Load_Video_with_Physical_Path_Non_Blocking(c.path), c.rc) << (c.path ? c.path : "null");
    // The run's count is not checked; what matters is the failure it records.
    Thumbnail_Work_Queue(nullptr);
    EXPECT_EQ(asking.Video_Status_and_File_Info_with_Physical_Path(broken.c_str(), nullptr, nullptr), -191);
    // After the recorded failure, the load answers -191 at once instead of queueing the file
    // again.
    EXPECT_EQ(asking.Load_Video_with_Physical_Path_Non_Blocking(broken.c_str()), -191);  // not asked again
}

TEST_F(ThumbnailService, ForcedAnswersHoldForOneFileUntilCleared)
{
    std::string video = Place(Make_Video("v.mp4", "0.2"), "v.mp4");
    std::string other = Place(Make_Video("w.mp4", "0.2"), "w.mp4");
    std::string image = Place(Make_Image("a.jpg"), "a.jpg");
    // The folder schedule returns the number of files it queued, 3 here, and the worker makes all
    // 3.
    ASSERT_EQ(Schedule_Thumbnail_Folder("/volume1/Photos"), 3);
    ASSERT_EQ(Thumbnail_Work_Queue(nullptr), 3);

    // Joins the thumbnail load, the video load and the video status of one fresh handle into a
    // single string, "load video status".
    auto answers = [](const std::string& path) {
        libapp::Thumbnail handle;
        handle.lo.bVideoTranscode = true;
        return std::to_string(handle.Load_with_Physical_Path_Non_Blocking(path.c_str())) + " " +
               std::to_string(handle.Load_Video_with_Physical_Path_Non_Blocking(path.c_str())) + " " +
               std::to_string(handle.Video_Status_and_File_Info_with_Physical_Path(path.c_str(), nullptr,
                                                                                     nullptr));
    };
    // Before any force, the image loads, and both video answers refuse it with -191.
    EXPECT_EQ(answers(image), "0 -191 -191");
    // Forces set per-file answers for the "load" and "video" calls. The tool and
    // Host_Thumbnail_Force both set them.
    ASSERT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", video, "load", "-115"}), 0);
    ASSERT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", video, "video", "-28"}), 0);
    ASSERT_EQ(Host_Thumbnail_Force(image.c_str(), "load", -191), 0);
    // The forced video answer is also what the video status returns.
    EXPECT_EQ(answers(video), "-115 -28 -28");
    EXPECT_EQ(answers(image), "-191 -191 -191");
    // Unforced, w.mp4 really queues a transcode: the video load answers -115, and so does the
    // status that follows.
    EXPECT_EQ(answers(other), "0 -115 -115");  // the only one really queued

    // Through a link the file is the same; a plain load without the transcode option answers "video" too.
    ASSERT_EQ(symlink("v.mp4", Lm_Path("/volume1/Photos/link.mp4").c_str()), 0);
    libapp::Thumbnail plain;
    // A link reaches the same file, so it gets the same forced answer. The relative target "v.mp4"
    // resolves inside the Photos folder.
    EXPECT_EQ(plain.Load_Video_with_Physical_Path_Non_Blocking("/volume1/Photos/link.mp4"), -28);

    // Clearing through the tool and through the library call works the same way.
    ASSERT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", video, "clear"}), 0);
    ASSERT_EQ(Host_Thumbnail_Force_Clear(image.c_str()), 0);
    // After the clear, the video's first answers call really queues a transcode, hence -115 twice.
    EXPECT_EQ(answers(video), "0 -115 -115");
    EXPECT_EQ(answers(image), "0 -191 -191");

    std::string err;
    // A missing value, a non-number and an unknown kind are usage errors, giving exit code 2. A
    // missing file gives 1, and the library refuses "size" with -22.
    EXPECT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", video, "load"}, nullptr, &err), 2);
    EXPECT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", video, "load", "x"}, nullptr, &err), 2);
    EXPECT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", video, "size", "0"}, nullptr, &err), 2);
    EXPECT_EQ(Run_Program({Program("hostctl"), "thumbnail-force", "/volume1/Photos/gone.mp4", "clear"},
                          nullptr, &err),
              1);
    EXPECT_EQ(Host_Thumbnail_Force(video.c_str(), "size", 0), -22);
}

TEST_F(ThumbnailService, UnreadableFilesAreMarkedFailedAndNotReported)
{
    Write_File(Lm_Path("/volume1/Photos/broken.jpg"), "no picture");
    Write_File(Lm_Path("/volume1/Photos/notes.txt"), "text");
    // Scheduling goes by name, so the broken .jpg is queued. Text is refused with -22 and a
    // missing file with -2.
    ASSERT_EQ(Schedule_Thumbnail("/volume1/Photos/broken.jpg", nullptr), 0);
    EXPECT_EQ(Schedule_Thumbnail("/volume1/Photos/notes.txt", nullptr), -22);
    EXPECT_EQ(Schedule_Thumbnail("/volume1/Photos/gone.jpg", nullptr), -2);
    int reports = 0;
    // The callback returns a nonzero count if it is ever called, so reports stays 0 only if failed
    // items are not reported.
    EXPECT_EQ(Thumbnail_Work_Queue([&](const char*, long long) { return ++reports; }), 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(Status("/volume1/Photos/broken.jpg"), -191);
    libapp::Thumbnail thumbnail;
    // Both the non-blocking and the blocking load give the recorded -191 instead of trying again.
    EXPECT_EQ(thumbnail.Load_with_Physical_Path_Non_Blocking("/volume1/Photos/broken.jpg"), -191);
    EXPECT_EQ(thumbnail.Load_with_Physical_Path("/volume1/Photos/broken.jpg"), -191);
    // The tool answers the state, which is no failure of its own.
    std::string out;
    EXPECT_EQ(Run_Program({Program("thumbnail"), "-status", "/volume1/Photos/broken.jpg"}, &out), 0);
    // A failed file has width, height and orientation all 0.
    EXPECT_EQ(out, "Status: [-191], Width: [0], Height: [0], Orientation: [0]\n");
}

// The item folder keeps the original's size (as info.json has it) in two links; 1080.jpg is upright
// and never larger than the original.
TEST_F(ThumbnailService, SizeLinksHoldTheOriginalAndThe1080IsUprightAndNeverEnlarged)
{
    // Stored as 1500x1200 with orientation 6. The width and height links keep 1500 and 1200, while
    // 1080.jpg is upright: the short side 1200 becomes 1080 and the long side 1500*1080/1200 =
    // 1350, turned to 1080x1350.
    std::string turned = Place(Make_Image("src.jpg", {"-Orientation#=6"}, "1500x1200"), "turned.jpg");
    std::string small = Place(Make_Image("src2.jpg", {}, "600x400"), "small.jpg");
    ASSERT_EQ(Schedule_Thumbnail(turned.c_str(), nullptr), 0);
    ASSERT_EQ(Schedule_Thumbnail(small.c_str(), nullptr), 0);
    ASSERT_EQ(Thumbnail_Work_Queue(nullptr), 2);
    struct Case {
        std::string path;
        int width, height;
        const char* thumbnail;  // 1080.jpg's size
    } cases[] = {{turned, 1500, 1200, "1080x1350"}, {small, 600, 400, "600x400"}};
    for (const Case& c : cases) {
        std::string item = "/volume1/.@thumbnail/" + std::to_string(Inode(c.path));
        int width = 0, height = 0;
        // Read_Soft_Link_Integer reads the number that the link holds as its target.
        EXPECT_EQ(Read_Soft_Link_Integer((item + "/width").c_str(), &width), 0);
        EXPECT_EQ(Read_Soft_Link_Integer((item + "/height").c_str(), &height), 0);
        EXPECT_EQ(width, c.width) << c.path;
        EXPECT_EQ(height, c.height) << c.path;
        int status_width = 0, status_height = 0;
        // The status reports the same stored size as the links, not the upright one.
        EXPECT_EQ(Status(c.path, &status_width, &status_height), TN_STATUS_READY);
        EXPECT_EQ(status_width, width);
        EXPECT_EQ(status_height, height);
        std::string size;
        Run_Program({"/usr/bin/identify", "-format", "%wx%h", Lm_Path(item + "/1080.jpg")}, &size);
        EXPECT_EQ(size, c.thumbnail) << c.path;
    }
}

// A query image of the image search lies under /volmain: its thumbnails go to /volmain/.@thumbnail,
// made at once by the blocking load; a file the tools cannot read gives -191 at once too.
TEST_F(ThumbnailService, BlockingLoadMakesTheThumbnailsOfAQueryImageUnderVolmain)
{
    std::string query = "/volmain/.@tmp/query.jpg";
    ASSERT_EQ(rename(Lm_Path(Make_Image("q.jpg", {}, "300x200")).c_str(), Lm_Path(query).c_str()), 0);
    std::string folder;
    // The thumbnail folder belongs to the volume the path lies on, here /volmain.
    ASSERT_EQ(Thumbnail_Folder_Of_Path(query.c_str(), folder), 0);
    EXPECT_EQ(folder, "/volmain/.@thumbnail");
    // "/volmainx" matches no volume, so the match needs the whole path component.
    EXPECT_EQ(Thumbnail_Folder_Of_Path("/volmainx", folder), -2);

    libapp::Thumbnail thumbnail;
    // The blocking load makes the item itself. The queue and work folders stay empty afterwards,
    // as the checks below show.
    ASSERT_EQ(thumbnail.Load_with_Physical_Path(query.c_str()), 0);
    std::string item = "/volmain/.@thumbnail/" + std::to_string(Inode(query));
    EXPECT_STREQ(thumbnail.pszpDir, item.c_str());
    for (const char* name : {"256.jpg", "1080.jpg", "orisize.jpg"})
        EXPECT_EQ(access(Lm_Path(item + "/" + name).c_str(), R_OK), 0) << name;
    int width = 0;
    EXPECT_EQ(Read_Soft_Link_Integer((item + "/width").c_str(), &width), 0);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(Status(query), TN_STATUS_READY);
    EXPECT_TRUE(Folder_Names(Lm_Path("/volmain/.@thumbnail/queue")).empty());
    EXPECT_TRUE(Folder_Names(Lm_Path("/volmain/.@thumbnail/work")).empty());
    EXPECT_EQ(thumbnail.Load_with_Physical_Path(query.c_str()), 0);  // ready: nothing made again

    Write_File(Lm_Path("/volmain/.@tmp/broken.jpg"), "no picture");
    // A broken file fails at once with -191, and the status records it.
    EXPECT_EQ(thumbnail.Load_with_Physical_Path("/volmain/.@tmp/broken.jpg"), -191);
    EXPECT_EQ(Status("/volmain/.@tmp/broken.jpg"), -191);
    // A missing file gives -2 and records nothing.
    EXPECT_EQ(thumbnail.Load_with_Physical_Path("/volmain/.@tmp/gone.jpg"), -2);
}

TEST_F(ThumbnailService, ToolWorksTheQueueAndReportsThroughTheFinishCommand)
{
    std::string path = Place(Make_Image("src.jpg"), "t.jpg");
    Place(Make_Image("src2.jpg"), "u.png");
    std::string recorder = root_.path("/record.sh");
    // The script appends its arguments as one line to "reports" in its own folder, which is inside
    // the test root.
    Write_File(recorder, "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/reports\"\n");
    ASSERT_EQ(chmod(recorder.c_str(), 0755), 0);

    std::string out;
    // -batch queues the folder. Both t.jpg and u.png count, hence "Made: [2]".
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-batch", "/volume1/Photos"}, &out), 0);
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-work", "--finish-command", recorder}, &out), 0);
    EXPECT_EQ(out, "Made: [2]\n");
    std::string reports = Read_File(root_.path("/reports"));
    std::string inode = std::to_string(Inode(path));
    // Each finish is reported as "event 4 <finish path> --inode <inode>".
    EXPECT_NE(reports.find("event 4 /volume1/.@thumbnail/finish/" + inode + " --inode " + inode + "\n"),
              std::string::npos)
        << reports;
    EXPECT_EQ(Status(path), TN_STATUS_READY);

    ASSERT_EQ(Run_Program({Program("thumbnail"), "-status", path}, &out), 0);
    // Status 0 is TN_STATUS_READY, printed with the stored size and orientation.
    EXPECT_EQ(out, "Status: [0], Width: [64], Height: [48], Orientation: [1]\n");

    // By default the finish goes to the hostctl built beside the tool, outside the root.
    Place(Make_Image("src3.jpg"), "v.jpg");
    std::string err;
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-schedule", "/volume1/Photos/v.jpg"}), 0);
    // Without --finish-command, nothing is written to stderr, so the default finish runs without
    // error.
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-work"}, &out, &err), 0);
    EXPECT_EQ(out, "Made: [1]\n");
    EXPECT_EQ(err, "");
    // An unknown option exits with 2.
    EXPECT_EQ(Run_Program({Program("thumbnail"), "-bogus"}), 2);
}

TEST_F(ThumbnailService, RotationKeepsTheInodeAndTurnsByOrientationOrPixels)
{
    // Read by identify, a reader other than the exiftool the rotation runs, at a fraction of its start.
    auto orientation = [](const std::string& path) {
        std::string size, number;
        EXPECT_TRUE(Identify_Image(Lm_Path(path), &size, &number)) << path;
        return number + "\n";
    };
    std::string jpeg = Place(Make_Image("src.jpg"), "r.jpg");
    long long inode = Inode(jpeg);
    // Orientation 1 turned by 90 gives 6. Then -180 from 6 gives -90, which is 8. Then -270 from 8
    // gives -360, which is 0, and that is 1 again.
    ASSERT_EQ(Rotate_Media_File(jpeg.c_str(), 90), 0);
    EXPECT_EQ(orientation(jpeg), "6\n");
    // The tool takes the degree before or after the path.
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-rotate", jpeg, "-180"}), 0);
    EXPECT_EQ(orientation(jpeg), "8\n");
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-rotate", "-270", jpeg}), 0);
    EXPECT_EQ(orientation(jpeg), "1\n");
    EXPECT_EQ(Inode(jpeg), inode);
    // A rotation queues the thumbnail again, so the status is MAKING.
    EXPECT_EQ(Status(jpeg), TN_STATUS_MAKING);  // its thumbnail is made again

    std::string png = Place(Make_Image("src.png", {}, "120x80"), "p.png");
    inode = Inode(png);
    // The PNG's pixels themselves are turned: 120x80 becomes 80x120, with the inode kept.
    ASSERT_EQ(Rotate_Media_File(png.c_str(), -90), 0);
    std::string size;
    Run_Program({"/usr/bin/identify", "-format", "%wx%h", Lm_Path(png)}, &size);
    EXPECT_EQ(size, "80x120");
    EXPECT_EQ(Inode(png), inode);

    // Only multiples of 90 are accepted, so 45 gives -22. A missing file gives -2.
    EXPECT_EQ(Rotate_Media_File(png.c_str(), 45), -22);
    EXPECT_EQ(Rotate_Media_File("/volume1/Photos/none.jpg", 90), -2);
}

} // namespace
