// The recognition services' link: running the engine, batches and the status need neither Exiv2
// nor MagickWand; storing faces reads a thumbnail's size with Exiv2 alone.
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string needed(const std::string& program)
{
    std::string out;
    EXPECT_EQ(Run_Program({"/usr/bin/readelf", "-d", Program(program)}, &out), 0) << program;
    EXPECT_NE(out.find("(NEEDED)"), std::string::npos) << out;
    return out;
}

TEST(RecognitionLink, OnlyStoringFacesNeedsExiv2AndNothingNeedsMagickWand)
{
    const std::string without = needed("recognition_link_probe");
    EXPECT_EQ(without.find("libexiv2"), std::string::npos) << without;
    EXPECT_EQ(without.find("MagickWand"), std::string::npos) << without;
    const std::string faces = needed("recognition_link_probe_faces");
    EXPECT_NE(faces.find("libexiv2"), std::string::npos) << faces;
    EXPECT_EQ(faces.find("MagickWand"), std::string::npos) << faces;
}

}  // namespace
