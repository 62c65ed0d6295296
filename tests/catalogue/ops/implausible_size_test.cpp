// Pixel sizes no camera makes, read from hand-written headers, through indexing and the timeline:
// the reader's value is stored as read, and every count and page over it stays exact.
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/ops/timeline.h"
#include "host/json_layer.h"
#include "host/thumbnail.h"
#include "tests/catalogue/indexing/catalogue_world.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

namespace {

class Implausible_Size : public CatalogueWorld {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Prepare_Photos_And_Alice(1501, 1501, 2));
        ASSERT_EQ(Initialize_Configure(), 0);
        ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
    }
};

TEST_F(Implausible_Size, TallBmpIsStoredAsReadAndListedWithItsSize)
{
    // 82 bytes whose header says 1 x 1,509,949,441 (ImageMagick refuses such a picture).
    std::string made = Make_Bmp_Header("tall.bmp", 1, 1509949441, 28);
    std::string wide = Make_Bmp_Header("wide.bmp", 1509949441, 2, 28);
    ASSERT_EQ(Read_File(Lm_Path(made)).size(), 82u);
    std::string tall = Place(made, "/volume1/Photos/tall.bmp");
    Place(wide, "/volume1/Photos/wide.bmp");
    ASSERT_EQ(Add_File_to_Table(tall.c_str()), 0);
    ASSERT_EQ(Add_File_to_Table("/volume1/Photos/wide.bmp"), 0);
    EXPECT_EQ(Query("SELECT width || 'x' || height FROM LM_Media WHERE name = 'tall.bmp'"), "1x1509949441");
    EXPECT_EQ(Query("SELECT width || 'x' || height FROM LM_Media WHERE name = 'wide.bmp'"), "1509949441x2");

    RAIIful_Json span(Json_Dict_Init());
    ASSERT_EQ(Timeline_Span("alice", 3, 1, span), 0);
    int counted = 0;
    json_object_object_foreach(span, key, value)
    {
        (void)key;
        counted += json_object_get_int(value);
    }
    EXPECT_EQ(counted, 2);

    RAIIful_Json page(Json_List_Init());
    ASSERT_EQ(Timeline_Get_Time_Part("alice", 0, (long)time(nullptr) + 86400, 1, 1, -1, 0, page), 0);
    ASSERT_EQ(Json_List_Size(page), 2);
    std::set<std::string> sizes;
    for (int i = 0; i < 2; ++i) {
        int width = 0, height = 0;
        json_object* item = Json_List_Child(page, i);
        ASSERT_EQ(Json_Dict_Find_Int(item, "width", &width), 0);
        ASSERT_EQ(Json_Dict_Find_Int(item, "height", &height), 0);
        sizes.insert(std::to_string(width) + "x" + std::to_string(height));
    }
    EXPECT_EQ(sizes, (std::set<std::string>{"1x1509949441", "1509949441x2"}));

    // The thumbnail service is asked for both and cannot make them; the rows stay as they were.
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 0);
    libapp::Thumbnail thumbnail;
    EXPECT_EQ(thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(tall.c_str(), nullptr, nullptr, nullptr),
              TN_STATUS_FAILED);
    ASSERT_EQ(Add_File_to_Table(tall.c_str()), 0);
    EXPECT_EQ(Query("SELECT width || 'x' || height FROM LM_Media WHERE name = 'tall.bmp'"), "1x1509949441");
}

}  // namespace
