// The dated photos of the end-to-end roots (tests/support/dated_photo.h) against the two tools they
// stand for: byte for byte what convert followed by exiftool's capture-time edit makes.
#include "tests/support/dated_photo.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DatedPhoto, IsByteForByteWhatConvertThenExiftoolMake)
{
    TestRoot root;
    const struct {
        const char* captured;
        const char* colour;
        const char* size;
    } cases[] = {
        {"2019:12:25 10:00:00", "firebrick", "64x48"},
        {"2023:08:14 16:40:00", "goldenrod", "400x300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.captured);
        const std::string tools = root.dir() + "/tools.jpg", ours = root.dir() + "/ours.jpg";
        std::string err;
        ASSERT_EQ(Run_Program({"/usr/bin/convert", "-size", c.size, std::string("xc:") + c.colour, tools}, nullptr, &err), 0)
            << err;
        ASSERT_EQ(Run_Program({"/usr/bin/exiftool", "-q", "-overwrite_original",
                               std::string("-DateTimeOriginal=") + c.captured, tools},
                              nullptr, &err),
                  0)
            << err;
        Make_Dated_Photo(ours, c.captured, c.colour, c.size);
        std::string made = Read_File(ours);
        ASSERT_FALSE(made.empty());
        EXPECT_TRUE(made == Read_File(tools)) << "the photo differs from the tools' (" << made.size() << " bytes)";
    }
}

}  // namespace
