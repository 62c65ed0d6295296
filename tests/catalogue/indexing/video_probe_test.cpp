// Video probe: real videos made by ffmpeg through the ffmpeg-mini stand-in, and canned reports for the
// report forms a test cannot make (old rotate tags, odd stream lines, a duration of N/A).
#include "tests/support/media_maker.h"
#include "tests/support/kept_probe_reports.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"
#include "catalogue/indexing/video_probe.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

struct Probe {
    int rc = 0, width = 0, height = 0, duration = -1, degree = -1, gmt = 0;
    std::string time = "(null)";
};

Probe probe(const std::string& path)
{
    Probe p;
    char* time = nullptr;
    p.rc = Get_Video_Property(path.c_str(), p.width, p.height, p.duration, p.degree, time, p.gmt);
    if (time)
        p.time = time;
    free(time);
    return p;
}

Probe parse(const std::string& report)
{
    Probe p;
    char* time = nullptr;
    p.rc = Parse_Video_Probe_Report(report.c_str(), "/volume1/media/x.mp4", p.width, p.height, p.duration,
                                    p.degree, time, p.gmt);
    if (time)
        p.time = time;
    free(time);
    return p;
}

const char* const kHeader = "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from '/volume1/media/x.mp4':\n";

std::string report_with(const std::string& streamLine, const std::string& afterStream = "",
                        const std::string& duration = "00:01:02.50")
{
    return std::string(kHeader) + "  Metadata:\n    major_brand     : isom\n" + "  Duration: " + duration +
           ", start: 0.000000, bitrate: 65 kb/s\n  " + streamLine + "\n" + afterStream +
           "At least one output file must be specified\n";
}

const char* const kStream =
    "Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709), 1920x1080 [SAR 1:1 DAR "
    "16:9], 64 kb/s, 25 fps, 25 tbr, 12800 tbn (default)";

// The probe tool runs ffmpeg once for each file's bytes and reports it again from then on
// (ffmpeg-mini's LUMARO_FFMPEG_MINI_KEEP): a report read here is always ffmpeg's own on that file
// alone. The folder is this suite's: the shared one also holds the parts cut from reports of lists,
// and those are what one case compares a list's answers against.
class VideoProbe : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        probes_ = new Kept_Probe_Reports(std::string(LUMARO_BUILD_DIR) + "/test-cache/probe-alone");
        root_ = new TestRoot();
        utc_ = new std::string(
            Make_Video("utc.mp4", "62.5", {"-metadata", "creation_time=2019-12-25T10:00:00.000000Z"}));
        plain_ = new std::string(Make_Video("it's plain.mp4", "1"));
    }
    static void TearDownTestSuite()
    {
        delete utc_;
        delete plain_;
        delete root_;
        delete probes_;
    }
    static Kept_Probe_Reports* probes_;
    static TestRoot* root_;
    static std::string* utc_;
    static std::string* plain_;
};

Kept_Probe_Reports* VideoProbe::probes_ = nullptr;
TestRoot* VideoProbe::root_ = nullptr;
std::string* VideoProbe::utc_ = nullptr;
std::string* VideoProbe::plain_ = nullptr;

TEST_F(VideoProbe, ReadsDurationSizeAndUtcCreationTime)
{
    Probe p = probe(*utc_);
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(62, p.duration);
    EXPECT_EQ(64, p.width);
    EXPECT_EQ(48, p.height);
    EXPECT_EQ(0, p.degree);
    EXPECT_EQ("2019:12:25:10:00:00", p.time);
    EXPECT_EQ(1, p.gmt);
}

TEST_F(VideoProbe, NoCreationTimeLeavesTimeUnsetAndQuotedNamesWork)
{
    Probe p = probe(*plain_);
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(1, p.duration);
    EXPECT_EQ(64, p.width);
    EXPECT_EQ("(null)", p.time);
    EXPECT_EQ(0, p.gmt);
}

TEST_F(VideoProbe, RotatedVideosGiveTheirRotation)
{
    // ffmpeg 5 stores the rotate tag as a display matrix turned the other way, which the stand-in
    // reports back as the clockwise degree: a file tagged 90 reads 270 and one tagged 270 reads 90.
    struct {
        int tag;
        int expect;
    } cases[] = {{90, 270}, {180, 180}, {270, 90}};
    for (const auto& c : cases) {
        std::string path = Make_Rotated_Copy(*plain_, "rot" + std::to_string(c.tag) + ".mp4", c.tag);
        Probe p = probe(path);
        EXPECT_EQ(0, p.rc) << c.tag;
        EXPECT_EQ(c.expect, p.degree) << c.tag;
        EXPECT_EQ(64, p.width) << c.tag;
        EXPECT_EQ(48, p.height) << c.tag;
    }
}

TEST_F(VideoProbe, UnprobeableFilesGiveMinus124)
{
    std::string audio = Media_Path("tone.m4a");
    Media_Tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                Lm_Path(audio)});
    EXPECT_EQ(-124, probe(audio).rc);
    EXPECT_EQ(-124, probe(Make_Truncated_Copy(*utc_, "cut.mp4", 2000)).rc);
    EXPECT_EQ(-124, probe(Media_Path("absent.mp4")).rc);
    // A protocol prefix is a file name like any other, never a source for the probe to open.
    EXPECT_EQ(-124, probe("concat:" + Lm_Path(*plain_)).rc);
}

// One run of the tool for many files answers each as a run of its own would; it stops at the first
// file it cannot read, which, with every file after it, is left unanswered for a probe of its own.
TEST_F(VideoProbe, OneRunForManyFilesAnswersEachAsAlone)
{
    std::string title = "x\n  Duration: 09:09:09.00, start: 0\nStream #0:0: Video: h264, yuv420p, 999x777";
    struct {
        std::string path;
        bool answered;
    } cases[] = {
        {*utc_, true},
        {Make_Rotated_Copy(*plain_, "batch90.mp4", 90), true},
        {Make_Video("batch faked.mp4", "2", {"-metadata", "title=" + title}), true},
        {*plain_, true},
        {Media_Path("absent.mp4"), false},  // never given to the tool
        {Make_Truncated_Copy(*utc_, "batch cut.mp4", 2000), false},
        {*plain_, false},  // after the file the tool stopped at
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(c.path);
    std::vector<Video_Property> out;
    std::vector<bool> answered;
    // The list goes to ffmpeg itself, never answered from kept reports: what is split here is the
    // report of one run over many files.
    const std::string kept = getenv("LUMARO_FFMPEG_MINI_KEEP");
    unsetenv("LUMARO_FFMPEG_MINI_KEEP");
    const int rc = Get_Video_Properties(files, out, answered);
    setenv("LUMARO_FFMPEG_MINI_KEEP", kept.c_str(), 1);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(files.size(), out.size());
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(cases[i].answered, answered[i]) << files[i];
        if (!answered[i])
            continue;
        Probe alone = probe(files[i]);
        EXPECT_EQ(alone.rc, out[i].nResult) << files[i];
        EXPECT_EQ(alone.width, out[i].nWidth) << files[i];
        EXPECT_EQ(alone.height, out[i].nHeight) << files[i];
        EXPECT_EQ(alone.duration, out[i].nDuration) << files[i];
        EXPECT_EQ(alone.degree, out[i].nDegree) << files[i];
        EXPECT_EQ(alone.time, out[i].strTime.empty() ? "(null)" : out[i].strTime) << files[i];
        EXPECT_EQ(alone.gmt, out[i].blGMT) << files[i];
    }
    EXPECT_EQ(270, out[1].nDegree);
    EXPECT_EQ(64, out[2].nWidth);  // the title's text is no report line
}

TEST_F(VideoProbe, MetadataTextCannotFakeReportMarkers)
{
    std::string title = "x\n  Duration: 09:09:09.00, start: 0\nStream #0:0: Video: h264, yuv420p, 999x777\n"
                        "  rotate : 45\ncreation_time : 1999-01-01T00:00:00Z";
    std::string path = Make_Video("faked.mp4", "2", {"-metadata", "title=" + title});
    Probe p = probe(path);
    EXPECT_EQ(0, p.rc);
    EXPECT_EQ(2, p.duration);
    EXPECT_EQ(64, p.width);
    EXPECT_EQ(48, p.height);
    EXPECT_EQ(0, p.degree);
    EXPECT_EQ("(null)", p.time);
}

TEST_F(VideoProbe, MissingProbeToolGivesMinus161)
{
    std::string tool = Lm_Path(LM_VIDEO_PROBE_TOOL);
    std::string saved = tool + ".away";
    ASSERT_EQ(0, rename(tool.c_str(), saved.c_str()));
    Probe p = probe(*plain_);
    rename(saved.c_str(), tool.c_str());
    EXPECT_EQ(-161, p.rc);
}

TEST_F(VideoProbe, StandInTurnsDisplayMatrixIntoRotateLine)
{
    struct {
        const char* matrix;
        const char* line;
        int degree;
    } cases[] = {
        {"-90.00", "rotate : 90", 90},
        {"90.00", "rotate : 270", 270},
        {"-180.00", "rotate : 180", 180},
        {"180.00", "rotate : 180", 180},
    };
    std::string canned = root_->path("/canned-report.txt");
    std::string video = Media_Path("x.mp4");  // the stand-in reports on the canned text, not on the file
    Write_File(Lm_Path(video), "not looked at");
    for (const auto& c : cases) {
        Write_File(canned, report_with(kStream, std::string("    Side data:\n      displaymatrix: rotation of ") +
                                                    c.matrix + " degrees\n"));
        std::string out, err;
        Run_Program({Program("ffmpeg-mini"), "-i", "/x.mp4", "-hide_banner"}, &out, &err,
                    {"FFMPEG_MINI_REPORT=" + canned});
        EXPECT_NE(std::string::npos, err.find(std::string("      ") + c.line + "\n")) << c.matrix << ": " << err;

        setenv("FFMPEG_MINI_REPORT", canned.c_str(), 1);
        Probe p = probe(video);
        unsetenv("FFMPEG_MINI_REPORT");
        EXPECT_EQ(0, p.rc);
        EXPECT_EQ(c.degree, p.degree) << c.matrix;
    }
}

TEST(VideoProbeReport, ParsesTheReportForms)
{
    struct {
        const char* what;
        std::string report;
        int rc, width, height, duration, degree;
    } cases[] = {
        {"comma inside the pixel format", report_with(kStream), 0, 1920, 1080, 62, 0},
        {"old rotate tag 90", report_with(kStream, "    Metadata:\n      rotate          : 90\n"), 0, 1920, 1080,
         62, 90},
        {"old rotate tag -90", report_with(kStream, "    Metadata:\n      rotate : -90\n"), 0, 1920, 1080, 62,
         270},
        {"rotate without digits", report_with(kStream, "      rotate : none\n"), 0, 1920, 1080, 62, 0},
        {"rotate of another stream",
         report_with(kStream, "  Stream #0:1: Audio: aac, 44100 Hz\n    Metadata:\n      rotate : 90\n"), 0,
         1920, 1080, 62, 0},
        {"simple stream line", report_with("Stream #0:0: Video: mpeg4, yuv420p, 320x240, 25 fps"), 0, 320, 240,
         62, 0},
        {"duration N/A", report_with(kStream, "", "N/A"), -124, 0, 0, -1, -1},
        {"no video stream", report_with("Stream #0:0: Audio: aac, 44100 Hz, stereo"), -124, 0, 0, -1, -1},
        {"no frame size", report_with("Stream #0:0: Video: h264, yuv420p"), -124, 0, 0, 62, 0},
        {"empty", "", -124, 0, 0, -1, -1},
    };
    for (const auto& c : cases) {
        Probe p = parse(c.report);
        EXPECT_EQ(c.rc, p.rc) << c.what;
        EXPECT_EQ(c.width, p.width) << c.what;
        EXPECT_EQ(c.height, p.height) << c.what;
        EXPECT_EQ(c.duration, p.duration) << c.what;
        EXPECT_EQ(c.degree, p.degree) << c.what;
    }
}

TEST(VideoProbeReport, CreationTimeForms)
{
    struct {
        const char* line;
        const char* time;
        int gmt;
    } cases[] = {
        {"    creation_time   : 2019-12-25T10:00:00.000000Z\n", "2019:12:25:10:00:00", 1},
        {"    creation_time   : 2019-12-25 10:00:00\n", "2019:12:25:10:00:00", 0},
        {"    Creation Date   : 2020-01-02T03:04:05+0100\n    creation_time   : 2019-12-25T10:00:00Z\n",
         "2020:01:02:03:04:05", 0},
        {"    creation_time   : 0000-00-00T00:00:00Z\n", "(null)", 0},
    };
    for (const auto& c : cases) {
        std::string report = std::string(kHeader) + "  Metadata:\n" + c.line +
                             "  Duration: 00:00:01.00, start: 0.0\n  " + kStream + "\n";
        Probe p = parse(report);
        EXPECT_EQ(0, p.rc) << c.line;
        EXPECT_EQ(c.time, p.time) << c.line;
        EXPECT_EQ(c.gmt, p.gmt) << c.line;
    }
}

}  // namespace
