// Videos probed ahead: real videos from two folders through the ffmpeg-mini stand-in, each answer
// compared with a probe of the file alone.
#include "catalogue/indexing/probe_ahead.h"

#include "base/root_path.h"
#include "tests/support/child_case.h"
#include "tests/support/media_maker.h"
#include "tests/support/side_by_side.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

Video_Property alone(const std::string& path)
{
    Video_Property p;
    char* time = nullptr;
    p.nResult = Get_Video_Property(path.c_str(), p.nWidth, p.nHeight, p.nDuration, p.nDegree, time, p.blGMT);
    if (time)
        p.strTime = time;
    free(time);
    return p;
}

std::string copy_to(const std::string& source, const std::string& logical)
{
    std::filesystem::create_directories(std::filesystem::path(Lm_Path(logical)).parent_path());
    std::filesystem::copy_file(Lm_Path(source), Lm_Path(logical), std::filesystem::copy_options::overwrite_existing);
    return logical;
}

}  // namespace

// The tool stops at the first input it cannot read: only that input is left to a probe of its own,
// the inputs after it get another run. A file given twice is answered once; a file never given, or
// one that is no regular file, has no answer.
TEST(ProbeAhead, AnswersEachVideoAsAloneAcrossFoldersAndAroundABrokenOne)
{
    TestRoot root;
    std::string dated = Make_Video("dated.mp4", "2", {"-metadata", "creation_time=2020-05-06T07:08:09Z"});
    std::string plain = Make_Video("plain.mp4", "1");
    std::string turned = Make_Rotated_Copy(plain, "turned.mp4", 90);
    std::string broken = Make_Truncated_Copy(dated, "broken.mp4", 1500);
    struct {
        std::string path;
        bool answered;
    } cases[] = {
        {dated, true},
        {copy_to(plain, "/volume1/other/plain copy.mp4"), true},
        {broken, false},
        {turned, true},
        {Media_Path("absent.mp4"), false},
        {copy_to(dated, "/volume1/other/late.mp4"), true},
    };
    std::vector<std::string> files;
    for (const auto& c : cases)
        files.push_back(c.path);
    files.push_back(dated);  // given twice

    Video_Probe_Ahead ahead;
    ahead.Start(files);
    // Each file's probe of its own, side by side with each other and with the runs ahead: each is a
    // run of the tool on one file, independent of every other. The broken file's comes last.
    const size_t nCases = std::size(cases);
    const std::vector<Video_Property> alones = Side_By_Side_Values<Video_Property>(nCases + 1, [&](size_t i) {
        return i < nCases ? (cases[i].answered ? alone(cases[i].path) : Video_Property()) : alone(broken);
    });
    for (size_t i = 0; i < nCases; ++i) {
        const auto& c = cases[i];
        struct stat before;
        Video_Property got;
        ASSERT_EQ(c.answered, ahead.Take(c.path, before, got)) << c.path;
        if (!c.answered)
            continue;
        struct stat now;
        ASSERT_EQ(0, lstat(Lm_Path(c.path).c_str(), &now));
        EXPECT_EQ(now.st_ino, before.st_ino) << c.path;
        EXPECT_EQ(now.st_size, before.st_size) << c.path;
        const Video_Property& want = alones[i];
        EXPECT_EQ(want.nResult, got.nResult) << c.path;
        EXPECT_EQ(want.nWidth, got.nWidth) << c.path;
        EXPECT_EQ(want.nHeight, got.nHeight) << c.path;
        EXPECT_EQ(want.nDuration, got.nDuration) << c.path;
        EXPECT_EQ(want.nDegree, got.nDegree) << c.path;
        EXPECT_EQ(want.strTime, got.strTime) << c.path;
        EXPECT_EQ(want.blGMT, got.blGMT) << c.path;
    }
    struct stat before;
    Video_Property got;
    EXPECT_FALSE(ahead.Take(dated, before, got));  // taken already
    EXPECT_FALSE(ahead.Take(Media_Path("never given.mp4"), before, got));
    EXPECT_EQ(-124, alones[nCases].nResult);
}

// A process that cannot start another thread probes nothing ahead: every file is left to a probe of
// its own, at once, where waiting for an answer that no thread would make would hang the indexer.
TEST(ProbeAhead, WithoutAThreadEveryFileIsLeftToAProbeOfItsOwn)
{
    Expect_Check_Holds_Without_A_Thread([]() {
        Video_Probe_Ahead ahead;
        ahead.Start({"/volume1/video/a.mp4", "/volume1/video/b.mp4"});
        struct stat before;
        Video_Property property;
        return ahead.Take("/volume1/video/a.mp4", before, property) ||
                       ahead.Take("/volume1/video/b.mp4", before, property)
                   ? 1
                   : 0;
    });
}
