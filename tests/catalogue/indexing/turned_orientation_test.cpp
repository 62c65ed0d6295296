// JPEGs whose orientation the host's rotation wrote in-process (host/jpeg_orientation.h) read as
// exiftool's own writes of the same value read: through exiftool, ImageMagick's identify and the
// catalogue's metadata reader, which the next synchronisation of a turned file runs.
#include "catalogue/indexing/image_metadata.h"
#include "host/jpeg_orientation.h"
#include "tests/support/image_orientation.h"
#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Edits each file in its own command of a single exiftool run (a Perl start costs more than the
// edits): {tag assignments, file}.
void Exiftool_Edits(const std::vector<std::pair<std::vector<std::string>, std::string>>& edits)
{
    std::vector<std::string> argv = {"/usr/bin/exiftool"};
    for (const auto& edit : edits) {
        if (argv.size() > 1)
            argv.push_back("-execute");
        argv.insert(argv.end(), {"-q", "-m", "-n", "-overwrite_original"});
        argv.insert(argv.end(), edit.first.begin(), edit.first.end());
        argv.push_back(edit.second);
    }
    std::string out, err;
    EXPECT_EQ(Run_Program(argv, &out, &err), 0) << err;
}

// The orientation a quarter turn of degree gives an image of orientation value; mirrored values
// and none count as upright.
int Turned(int value, int degree)
{
    static const int kByQuarter[4] = {1, 6, 3, 8};
    const std::map<int, int> quarters = {{3, 2}, {6, 1}, {8, 3}};
    auto it = quarters.find(value);
    return kByQuarter[((it == quarters.end() ? 0 : it->second) + degree / 90 + 4) % 4];
}

// Every orientation in both byte orders, and a file without Exif, each turned by 90, 180 and -90:
// the in-process copy and exiftool's copy of the same start with the same value read alike.
TEST(TurnedOrientation, InProcessWritesReadAsExiftoolsOwnThroughEveryReader)
{
    TestRoot root;
    const std::string plain = Make_Image("plain.jpg");
    struct Start {
        std::string logical;
        std::vector<std::string> tags;
    };
    std::vector<Start> starts;
    for (int value = 1; value <= 8; ++value) {
        starts.push_back({Media_Path("big-" + std::to_string(value) + ".jpg"), {"-Orientation#=" + std::to_string(value)}});
        starts.push_back({Media_Path("little-" + std::to_string(value) + ".jpg"),
                          {"-ExifByteOrder=II", "-Orientation#=" + std::to_string(value)}});
    }
    std::vector<std::pair<std::vector<std::string>, std::string>> edits;
    for (const Start& s : starts) {
        ASSERT_EQ(Copy_File(Lm_Path(plain), Lm_Path(s.logical)), 0);
        edits.push_back({s.tags, Lm_Path(s.logical)});
    }
    Exiftool_Edits(edits);
    starts.push_back({plain, {}});

    struct Pair {
        std::string label, ours, tools;  // logical
        int value;
    };
    std::vector<Pair> pairs;
    edits.clear();
    for (const Start& s : starts) {
        const std::string bytes = Read_File(Lm_Path(s.logical));
        const Jpeg_Orientation found = Jpeg_Orientation_Read(bytes);
        ASSERT_NE(found.eForm, JPEG_ORIENTATION_UNKNOWN) << s.logical;
        ASSERT_NE(found.eForm, JPEG_ORIENTATION_TOOL_WRITE) << s.logical;
        for (int degree : {90, 180, -90}) {
            const std::string stem = s.logical.substr(0, s.logical.rfind('.')) + "." + std::to_string(degree);
            Pair p{stem, stem + ".ours.jpg", stem + ".tool.jpg", Turned(found.nOrientation, degree)};
            std::string turned = bytes;
            ASSERT_TRUE(Jpeg_Orientation_Write(turned, found, p.value)) << p.label;
            Write_File(Lm_Path(p.ours), turned);
            ASSERT_EQ(Copy_File(Lm_Path(s.logical), Lm_Path(p.tools)), 0);
            edits.push_back({{"-Orientation=" + std::to_string(p.value)}, Lm_Path(p.tools)});
            pairs.push_back(p);
        }
    }
    Exiftool_Edits(edits);

    std::vector<std::string> files, reals;
    for (const Pair& p : pairs) {
        files.insert(files.end(), {p.ours, p.tools});
        reals.insert(reals.end(), {Lm_Path(p.ours), Lm_Path(p.tools)});
    }
    const std::vector<std::string> byExiftool = Exiftool_Orientations(reals);
    const std::vector<std::string> byIdentify =
        Lines_Per_File({"/usr/bin/identify", "-regard-warnings", "-format", "%[orientation]\n"}, reals);
    std::vector<std::string> byCatalogue;
    for (const std::string& logical : files) {
        LM_Image_Metadata info;
        EXPECT_EQ(LM_Read_Image_Metadata(logical.c_str(), LM_READ_MODE_IMAGE, info), 0) << logical;
        byCatalogue.push_back(std::to_string(info.nOrientation) + " " + std::to_string(info.nWidth) + "x" +
                              std::to_string(info.nHeight));
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i].label);
        EXPECT_EQ(byExiftool[2 * i], std::to_string(pairs[i].value));
        EXPECT_EQ(byExiftool[2 * i], byExiftool[2 * i + 1]);
        EXPECT_EQ(byIdentify[2 * i], byIdentify[2 * i + 1]);
        EXPECT_EQ(byCatalogue[2 * i], std::to_string(pairs[i].value) + " 64x48");
        EXPECT_EQ(byCatalogue[2 * i], byCatalogue[2 * i + 1]);
    }
}

}  // namespace
