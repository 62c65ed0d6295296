// A rotation killed at each of its steps: the original is whole (as it was, or turned) at its name
// with its inode, and the next rotation on the volume finishes or drops what the killed one left.
#include "tests/support/image_orientation.h"
#include "tests/support/media_maker.h"
#include "tests/support/side_by_side.h"

#include "base/root_path.h"
#include "host/fixture/fixture.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <csignal>
#include <string>
#include <vector>

namespace {

long long Inode_Of(const std::string& logical)
{
    struct stat st;
    EXPECT_EQ(stat(Lm_Path(logical).c_str(), &st), 0) << logical;
    return (long long)st.st_ino;
}

std::string Copy_To(const std::string& made, const std::string& logical)
{
    Write_File(Lm_Path(logical), Read_File(Lm_Path(made)));
    return logical;
}

// "<width>x<height> <orientation>" of a whole image; "broken" when ImageMagick finds it cut or damaged.
// ImageMagick stamps the time into a PNG it writes, so two turns of one image differ in bytes.
std::string Whole_Picture(const std::string& logical)
{
    std::string size, orientation;
    if (!Identify_Image(Lm_Path(logical), &size, &orientation))
        return "broken";
    return size + " " + (orientation.empty() ? "-" : orientation);
}

// Each row on a volume of its own: the next rotation on a volume finishes or drops what every dead
// rotation left there, so rows on one volume would clean up each other's kills. Apart, they run side
// by side.
TEST(RotationKill, OriginalIsWholeAtEveryStepAndTheNextRotationCleansUp)
{
    struct Case {
        const char* point;
        bool turned;    // the original holds the turned image once the next rotation has run
        bool halfCopy;  // the kill is taken as one inside the copy: the original cut in half
    } cases[] = {
        {"rotate_turned", false, false},
        {"rotate_journalled", true, true},
        {"rotate_copied", true, false},
    };
    TestRoot root;
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    const std::string made[] = {Make_Image("src.png", {}, "300x200"),
                                Make_Image("src.jpg", {"-Orientation#=1"}, "300x200")};
    // The next rotation turns a small PNG: the clean-up of the volume's dead rotations comes first
    // whatever it turns.
    const std::string next = Make_Image("next.png", {}, "8x8");
    const size_t nFormats = std::size(made), nCases = std::size(cases);
    auto volume = [](size_t i) { return "/volume" + std::to_string(i + 1); };
    for (size_t i = 0; i < nFormats * (1 + nCases); ++i)
        ASSERT_EQ(Host_Make_Folders(volume(i) + "/Photos", 0755), 0);

    // What a rotation that is not killed makes of the same bytes, on volumes 1 and 2; then
    // "<turned>|<original>" by format.
    const std::vector<std::string> pictures = Side_By_Side(nFormats, [&](size_t f) {
        std::string extension = made[f].substr(made[f].rfind('.'));
        std::string reference = Copy_To(made[f], volume(f) + "/Photos/reference" + extension);
        EXPECT_EQ(Run_Program({Program("thumbnail"), "-rotate", "90", reference}), 0) << extension;
        return Whole_Picture(reference) + "|" + Whole_Picture(made[f]);
    });
    std::vector<std::string> turnedPicture, originalPicture;
    for (const std::string& both : pictures) {
        turnedPicture.push_back(both.substr(0, both.find('|')));
        originalPicture.push_back(both.substr(both.find('|') + 1));
        ASSERT_NE(turnedPicture.back(), originalPicture.back());
        ASSERT_NE(turnedPicture.back(), "broken");
    }

    Side_By_Side(nFormats * nCases, [&](size_t row) {
        const size_t f = row / nCases;
        const Case& c = cases[row % nCases];
        const std::string extension = made[f].substr(made[f].rfind('.'));
        const std::string folder = volume(nFormats + row) + "/Photos";
        SCOPED_TRACE(std::string(c.point) + " " + extension);
        std::string photo = Copy_To(made[f], folder + "/photo" + extension);
        long long inode = Inode_Of(photo);
        EXPECT_EQ(Run_Program({Program("thumbnail"), "-rotate", "90", photo}, nullptr, nullptr,
                              {std::string("LUMARO_KILL_POINT=") + c.point}),
                  128 + SIGKILL);
        std::string now = Whole_Picture(photo);
        EXPECT_TRUE(now == originalPicture[f] || now == turnedPicture[f]) << now;
        if (c.halfCopy) {
            EXPECT_EQ(truncate(Lm_Path(photo).c_str(), (off_t)Read_File(Lm_Path(made[f])).size() / 2), 0);
        }
        // Nothing of the rotation lies in the share.
        for (const std::string& name : Folder_Names(Lm_Path(folder)))
            EXPECT_EQ(name.rfind("photo.", 0), 0u) << name;

        std::string other = Copy_To(next, folder + "/other.png");
        EXPECT_EQ(Run_Program({Program("thumbnail"), "-rotate", "0", other}), 0);
        EXPECT_EQ(Whole_Picture(photo), c.turned ? turnedPicture[f] : originalPicture[f]);
        EXPECT_EQ(Inode_Of(photo), inode);
        for (const std::string& name : Folder_Names(Lm_Path(volume(nFormats + row) + "/.@thumbnail")))
            EXPECT_NE(name.compare(0, 7, "rotate."), 0) << name;
        return std::string();
    });
}

// Every form a JPEG's orientation takes, turned by a quarter through the thumbnail program: IFD0's
// value changed in place, a new Exif block, exiftool's write into Exif whose IFD0 lacks the tag, and
// exiftool's read and write where XMP holds the orientation. exiftool and identify both read the
// turned value; the pixels stay as they were.
TEST(JpegRotation, EveryFormOfTheOrientationIsTurnedAndReadsTurned)
{
    struct Case {
        const char* name;
        std::vector<std::string> tags;
        const char* turned;
    } cases[] = {
        {"in-place.jpg", {"-Orientation#=3"}, "8"},
        {"no-exif.jpg", {}, "6"},
        {"no-tag.jpg", {"-Artist=Ann"}, "6"},
        {"xmp.jpg", {"-XMP-tiff:Orientation#=6"}, "3"},
    };
    TestRoot root;
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    ASSERT_EQ(Host_Make_Folders("/volume1/Photos", 0755), 0);
    // Each photo made by its own tool runs, side by side.
    const std::vector<std::string> photos = Side_By_Side(std::size(cases), [&](size_t i) {
        return Copy_To(Make_Image(cases[i].name, cases[i].tags), std::string("/volume1/Photos/") + cases[i].name);
    });
    std::vector<std::string> reals;
    for (const std::string& photo : photos)
        reals.push_back(Lm_Path(photo));
    const std::vector<std::string> pictures = Side_By_Side(std::size(cases), [&](size_t i) {
        EXPECT_EQ(Run_Program({Program("thumbnail"), "-rotate", "90", photos[i]}), 0) << photos[i];
        return Whole_Picture(photos[i]);
    });
    const std::vector<std::string> byExiftool = Exiftool_Orientations(reals);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(pictures[i], std::string("64x48 ") + cases[i].turned) << cases[i].name;
        EXPECT_EQ(byExiftool[i], cases[i].turned) << cases[i].name;
    }
}

}  // namespace
