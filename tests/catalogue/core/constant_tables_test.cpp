// Header constant tables: the language codes, zoom steps and share-link URL types, and the
// exact, case-sensitive membership tests built on them.
#include "catalogue/core/lmsetting_tables.h"
#include "catalogue/core/lmsharelib_tables.h"

#include <gtest/gtest.h>

TEST(ConstantTables, HoldTheAcceptedValuesInOrder)
{
    // The size is asserted first, so the indexed checks at 10 and 20 and back() cannot read past
    // the end if entries are removed.
    ASSERT_EQ(vstrLanguageCodes.size(), 22u);
    EXPECT_EQ(vstrLanguageCodes.front(), "en-US");
    EXPECT_EQ(vstrLanguageCodes[10], "pl");
    EXPECT_EQ(vstrLanguageCodes[20], "es-latino");
    EXPECT_EQ(vstrLanguageCodes.back(), "th");

    std::vector<std::string> zoom = {"1",     "1.125", "1.25",  "1.375", "1.5",
                                     "1.625", "1.75",  "1.875", "2"};
    EXPECT_EQ(vstrZoom, zoom);
    // Each zoom string must parse to 1 + 0.125·i, so the steps are even eighths from 1 to 2. For
    // example, index 3 gives 1.375.
    for (size_t i = 0; i < vstrZoom.size(); ++i)
        EXPECT_DOUBLE_EQ(std::stod(vstrZoom[i]), 1.0 + 0.125 * static_cast<double>(i));

    EXPECT_EQ(vnSharelink_URL_type, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ConstantTables, MembershipIsExactAndCaseSensitive)
{
    // The cases cover near-misses: a region suffix, a lower-case region and a bare prefix. They
    // also cover an empty string and a null pointer, and each of these must give 0.
    struct { const char* text; int valid; } languages[] = {
        {"pl", 1}, {"en-US", 1}, {"es-latino", 1}, {"pl-PL", 0}, {"en", 0}, {"en-us", 0},
        {"", 0},   {nullptr, 0},
    };
    for (auto& c : languages)
        EXPECT_EQ(Is_Language_Code_Valid(c.text), c.valid) << (c.text ? c.text : "(null)");

    struct { const char* text; int valid; } zooms[] = {
        {"1", 1}, {"2", 1}, {"1.125", 1}, {"1.0", 0}, {"2.0", 0}, {"1.1", 0}, {"0", 0}, {nullptr, 0},
    };
    for (auto& c : zooms)
        EXPECT_EQ(Is_Zoom_Valid(c.text), c.valid) << (c.text ? c.text : "(null)");

    // The sweep goes two values past each end of the accepted range 1..4, so -1, 0, 5 and 6 must
    // all be rejected.
    for (int type = -1; type <= 6; ++type)
        EXPECT_EQ(Is_Sharelink_URL_Type_Valid(type), type >= 1 && type <= 4 ? 1 : 0) << type;
}
