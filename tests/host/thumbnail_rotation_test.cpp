// A rotation killed at each of its steps: the original is whole (as it was, or turned) at its name
// with its inode, and the next rotation on the volume finishes or drops what the killed one left.
#include "tests/support/image_orientation.h"
#include "tests/support/media_maker.h"

#include "base/root_path.h"
#include "host/fixture/fixture.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
    ASSERT_EQ(Host_Make_Folders("/volume1/Photos", 0755), 0);
    std::string png = Make_Image("src.png", {}, "300x200");
    std::string jpeg = Make_Image("src.jpg", {"-Orientation#=1"}, "300x200");
    for (const std::string& made : {png, jpeg}) {
        std::string extension = made.substr(made.rfind('.'));
        // What a rotation that is not killed makes of the same bytes.
        std::string reference = Copy_To(made, "/volume1/Photos/reference" + extension);
        ASSERT_EQ(Run_Program({Program("thumbnail"), "-rotate", "90", reference}), 0);
        std::string turnedPicture = Whole_Picture(reference);
        std::string originalPicture = Whole_Picture(made);
        ASSERT_NE(turnedPicture, originalPicture);
        ASSERT_NE(turnedPicture, "broken");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.point) + " " + extension);
            std::string photo = Copy_To(made, "/volume1/Photos/photo" + extension);
            long long inode = Inode_Of(photo);
            EXPECT_EQ(Run_Program({Program("thumbnail"), "-rotate", "90", photo}, nullptr, nullptr,
                                  {std::string("LUMARO_KILL_POINT=") + c.point}),
                      128 + SIGKILL);
            std::string now = Whole_Picture(photo);
            EXPECT_TRUE(now == originalPicture || now == turnedPicture) << now;
            if (c.halfCopy) {
                ASSERT_EQ(truncate(Lm_Path(photo).c_str(), (off_t)Read_File(Lm_Path(made)).size() / 2), 0);
            }
            // Nothing of the rotation lies in the share.
            for (const std::string& name : Folder_Names(Lm_Path("/volume1/Photos"))) {
                EXPECT_TRUE(name.rfind("photo.", 0) == 0 || name.rfind("reference.", 0) == 0) << name;
            }

            std::string other = Copy_To(made, "/volume1/Photos/other" + extension);
            ASSERT_EQ(Run_Program({Program("thumbnail"), "-rotate", "0", other}), 0);
            EXPECT_EQ(Whole_Picture(photo), c.turned ? turnedPicture : originalPicture);
            EXPECT_EQ(Inode_Of(photo), inode);
            for (const std::string& name : Folder_Names(Lm_Path("/volume1/.@thumbnail"))) {
                EXPECT_NE(name.compare(0, 7, "rotate."), 0) << name;
            }
            unlink(Lm_Path(other).c_str());
        }
    }
}

}  // namespace
