// New files beyond one page of additions: every page of the apply phase is read, none twice.
// Slow (thousands of images indexed), so it stays out of the sanitizer pass.
#include "tests/catalogue/indexing/sync_world.h"

class Full_Sync_Pages : public Sync_World {
protected:
    void SetUp() override
    {
        Sync_World::SetUp();
        ASSERT_NO_FATAL_FAILURE(Sync_Trip_And_Home());
    }
};

TEST_F(Full_Sync_Pages, TwoThousandFiveHundredNewFilesAllAppear)
{
    for (int i = 0; i < 2500; ++i)
        Put_Image(SYNC_PHOTOS "/many/f" + std::to_string(i / 500) + "/n" + std::to_string(i) + ".jpg");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name LIKE 'n%';"), 2500);
    EXPECT_EQ(Count("SELECT COUNT(DISTINCT inFile) FROM LM_Media;"), 2504);
}
