// The in-process orientation reader and writer on JPEGs made by ImageMagick and exiftool: it reads
// what exiftool reads, changes only the value's two bytes or puts in one small Exif block, and
// leaves every file where a tool might read or write an orientation elsewhere to the tool.
#include "host/jpeg_orientation.h"

#include "tests/support/image_orientation.h"
#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A made file with two of its bytes changed: the first occurrence of from becomes to.
std::string Patched(const std::string& logical, const std::string& name, const std::string& from, const std::string& to)
{
    std::string bytes = Read_File(Lm_Path(logical));
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << logical;
    if (at != std::string::npos)
        bytes.replace(at, from.size(), to);
    std::string patched = Media_Path(name);
    Write_File(Lm_Path(patched), bytes);
    return patched;
}

TEST(JpegOrientation, ReadsWhatExiftoolReadsAndTellsWhatItMayChangeItself)
{
    TestRoot root;
    const std::string big = Make_Image("big.jpg", {"-Orientation#=6"});
    const std::string noTag = Make_Image("no-tag.jpg", {"-Artist=Ann"});
    const std::string cut = Media_Path("cut.jpg");
    Write_File(Lm_Path(cut), Read_File(Lm_Path(big)).substr(0, 40));
    const std::string notJpeg = Media_Path("not.jpg");
    Write_File(Lm_Path(notJpeg), "x");
    struct Case {
        std::string logical;
        Jpeg_Orientation_Form form;
        bool bigEndian;
    } cases[] = {
        {big, JPEG_ORIENTATION_IN_IFD0, true},
        {Make_Image("little.jpg", {"-ExifByteOrder=II", "-Orientation#=8"}), JPEG_ORIENTATION_IN_IFD0, false},
        {Make_Image("odd-value.jpg", {"-Orientation#=9"}), JPEG_ORIENTATION_IN_IFD0, true},
        {Make_Image("plain.jpg"), JPEG_ORIENTATION_NO_EXIF, false},
        {noTag, JPEG_ORIENTATION_TOOL_WRITE, true},
        {Make_Image("ifd0-and-ifd1.jpg", {"-Orientation#=3", "-IFD1:Orientation#=3"}), JPEG_ORIENTATION_TOOL_WRITE,
         true},
        // Where exiftool and ImageMagick read an orientation that IFD0 does not hold.
        {Make_Image("xmp.jpg", {"-XMP-tiff:Orientation#=3"}), JPEG_ORIENTATION_UNKNOWN, false},
        {Make_Image("xmp-and-ifd0.jpg", {"-Orientation#=6", "-XMP-tiff:Orientation#=6"}), JPEG_ORIENTATION_UNKNOWN,
         false},
        {Make_Image("ifd1.jpg", {"-Artist=Ann", "-IFD1:Orientation#=6"}), JPEG_ORIENTATION_UNKNOWN, false},
        // A user comment's tag turned into a maker note's, which may hold a camera's own orientation.
        {Patched(Make_Image("comment.jpg", {"-UserComment=Ann"}), "maker-note.jpg", std::string("\x92\x86\x00\x07", 4),
                 std::string("\x92\x7c\x00\x07", 4)),
         JPEG_ORIENTATION_UNKNOWN, false},
        // Malformed: cut inside its Exif block, no JPEG, IFD0 named past the end of its block.
        {cut, JPEG_ORIENTATION_UNKNOWN, false},
        {notJpeg, JPEG_ORIENTATION_UNKNOWN, false},
        {Patched(big, "ifd0-outside.jpg", std::string("MM\x00\x2a\x00\x00\x00\x08", 8),
                 std::string("MM\x00\x2a\x00\x00\x7f\x08", 8)),
         JPEG_ORIENTATION_UNKNOWN, false},
    };
    std::vector<std::string> reals;
    for (const Case& c : cases)
        reals.push_back(Lm_Path(c.logical));
    const std::vector<std::string> byExiftool = Exiftool_Orientations(reals);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.logical);
        Jpeg_Orientation found = Jpeg_Orientation_Read(Read_File(reals[i]));
        EXPECT_EQ(found.eForm, c.form);
        if (c.form == JPEG_ORIENTATION_UNKNOWN)
            continue;
        EXPECT_EQ(found.nOrientation == 0 ? "-" : std::to_string(found.nOrientation), byExiftool[i]);
        if (c.form == JPEG_ORIENTATION_IN_IFD0) {
            EXPECT_EQ(found.blBigEndian, c.bigEndian);
        }
    }
}

TEST(JpegOrientation, WritesTheValueInPlaceOrOneMinimalExifBlockAndLeavesTheRestToATool)
{
    TestRoot root;
    for (const std::vector<std::string>& tags :
         {std::vector<std::string>{"-Orientation#=6"}, {"-ExifByteOrder=II", "-Orientation#=6"}}) {
        SCOPED_TRACE(tags[0]);
        const std::string before = Read_File(Lm_Path(Make_Image("in-place.jpg", tags)));
        std::string bytes = before;
        Jpeg_Orientation found = Jpeg_Orientation_Read(bytes);
        ASSERT_EQ(found.eForm, JPEG_ORIENTATION_IN_IFD0);
        ASSERT_TRUE(Jpeg_Orientation_Write(bytes, found, 3));
        ASSERT_EQ(bytes.size(), before.size());
        std::vector<size_t> changed;
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != before[i])
                changed.push_back(i);
        EXPECT_EQ(changed, (std::vector<size_t>{found.nAt + (found.blBigEndian ? 1 : 0)}));
        EXPECT_EQ(bytes[changed.at(0)], '\x03');
        EXPECT_EQ(Jpeg_Orientation_Read(bytes).nOrientation, 3);
    }

    // After SOI and JFIF's APP0, as exiftool puts a new Exif block; the rest as it was.
    const std::string plain = Read_File(Lm_Path(Make_Image("plain.jpg")));
    std::string bytes = plain;
    Jpeg_Orientation found = Jpeg_Orientation_Read(bytes);
    ASSERT_EQ(found.eForm, JPEG_ORIENTATION_NO_EXIF);
    EXPECT_EQ(found.nAt, 2u + 2 + 16);
    ASSERT_TRUE(Jpeg_Orientation_Write(bytes, found, 8));
    ASSERT_EQ(bytes.size(), plain.size() + 36);
    EXPECT_EQ(bytes.substr(0, found.nAt), plain.substr(0, found.nAt));
    EXPECT_EQ(bytes.substr(found.nAt + 36), plain.substr(found.nAt));
    EXPECT_EQ(bytes.substr(found.nAt, 10), std::string("\xff\xe1\x00\x22" "Exif\0\0", 10));
    Jpeg_Orientation again = Jpeg_Orientation_Read(bytes);
    EXPECT_EQ(again.eForm, JPEG_ORIENTATION_IN_IFD0);
    EXPECT_EQ(again.nOrientation, 8);

    // Nothing written for the forms a tool writes, nor a value no orientation has.
    for (const std::vector<std::string>& tags :
         {std::vector<std::string>{"-Artist=Ann"}, {"-XMP-tiff:Orientation#=3"}}) {
        const std::string untouched = Read_File(Lm_Path(Make_Image("tool.jpg", tags)));
        bytes = untouched;
        EXPECT_FALSE(Jpeg_Orientation_Write(bytes, Jpeg_Orientation_Read(bytes), 6)) << tags[0];
        EXPECT_EQ(bytes, untouched) << tags[0];
    }
    bytes = plain;
    for (int value : {0, 9})
        EXPECT_FALSE(Jpeg_Orientation_Write(bytes, found, value)) << value;
    EXPECT_EQ(bytes, plain);
}

}  // namespace
