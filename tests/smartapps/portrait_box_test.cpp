// The crop box of a cover face: grown 1.8 times about its centre, squared on its larger side, moved
// to 0 at the left and top only, in the 1080 thumbnail's pixels.
#include "smartapps/portrait/portrait_acts.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct BoxCase {
    const char* what;
    double ratio;
    Portrait_Box face;
    Portrait_Box crop;
};

TEST(PortraitBox, GrownSquaredAndClampedAtTheTopLeftOnly)
{
    const BoxCase cases[] = {
        {"a wide face: the difference goes above", 1.0, {500, 400, 100, 50}, {460, 335, 180, 180}},
        {"a tall face: the difference goes left", 1.0, {500, 400, 50, 100}, {435, 360, 180, 180}},
        {"an odd difference is halved rounding down", 1.0, {500, 400, 100, 45}, {460, 333, 180, 180}},
        {"ratio 2 halves the face first", 2.0, {3000, 2000, 400, 400}, {1420, 920, 360, 360}},
        {"every step truncates toward zero", 1.5, {1000, 700, 100, 100}, {639, 439, 118, 118}},
        {"the top left corner stays at 0 and the box stays square", 1.0, {0, 0, 100, 50}, {0, 0, 180, 180}},
        {"the right and bottom edges are never cut", 1.0, {990, 790, 100, 100}, {950, 750, 180, 180}},
        {"a face beyond the int range saturates", 0.5, {INT_MAX / 2, 0, INT_MAX / 2, 10},
         {1288490187, 0, INT_MAX, INT_MAX}},
    };
    for (const BoxCase& c : cases) {
        Portrait_Box crop;
        Count_Thumbnail_Cover_BBox(c.ratio, c.face, crop);
        EXPECT_EQ(crop.nX, c.crop.nX) << c.what;
        EXPECT_EQ(crop.nY, c.crop.nY) << c.what;
        EXPECT_EQ(crop.nW, c.crop.nW) << c.what;
        EXPECT_EQ(crop.nH, c.crop.nH) << c.what;
    }
}

}  // namespace
