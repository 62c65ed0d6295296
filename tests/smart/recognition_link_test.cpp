// The recognition services' link: no program of them links Exiv2 or MagickWand. Storing faces reads a
// thumbnail's size with Exiv2 through the metadata readers' module, which links Exiv2 and not MagickWand.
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

TEST(RecognitionLink, NoProgramLinksExiv2OrMagickWandAndStoringFacesReachesExiv2ThroughTheModule)
{
    for (const char* program : {"recognition_link_probe", "recognition_link_probe_faces"}) {
        const std::string links = needed(program);
        EXPECT_EQ(links.find("libexiv2"), std::string::npos) << program << "\n" << links;
        EXPECT_EQ(links.find("MagickWand"), std::string::npos) << program << "\n" << links;
    }
    const std::string module = needed("../lib/liblumaro_exiv2.so");
    EXPECT_NE(module.find("libexiv2"), std::string::npos) << module;
    EXPECT_EQ(module.find("MagickWand"), std::string::npos) << module;
}

}  // namespace
