// portrait as the web server runs it: the gate's answers, the crop cut once from the photo's 1080
// thumbnail and then sent from the face-cover cache, and the answers of each failing step.
#include "tests/smartapps/portrait_world.h"

#include "base/root_path.h"

namespace {

const char kPortraitJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

std::string Portrait_Answer(const std::string& body)
{
    return kPortraitJsonHeader + body;
}

class PortraitCgi : public ::testing::Test, public PortraitWorld {
protected:
    // "wide.jpg", 1000 x 800, with one face of group 5 (100 x 50 at 500, 400) and one of a smaller
    // group 6 on "tall.jpg", whose thumbnails are made; "home.jpg" in alice's home carries group 9.
    void SetUp() override
    {
        Sized_Photo("wide.jpg", "1000x800");
        Sized_Photo("tall.jpg", "300x400");
        Photo("/volume1/home/alice/ZeDuzov/home.jpg", "2021:06:01 12:00:00");
        ASSERT_NO_FATAL_FAILURE(Serve_With_Faces());
        Make_Thumbnails();
        Face("wide.jpg", 1, 5, 500, 400, 100, 50);
        Face("tall.jpg", 1, 5, 10, 10, 20, 20, 0.1);
        Face("tall.jpg", 2, 6, 0, 0, 100, 50);
        Face("tall.jpg", 3, 6, 150, 150, 20, 20, 0.1);
        Face("home.jpg", 1, 9, 0, 0, 10, 10);
        Face("home.jpg", 2, 9, 20, 20, 10, 10);
        sid_ = Sid("alice");
    }

    std::string sid_;
};

TEST_F(PortraitCgi, CropIsCutFromTheThumbnailOnceThenSentFromTheCache)
{
    const std::string crop = Crop_Name("wide.jpg", 1);
    ASSERT_NE(crop.back(), '_') << "the indexer gave the photo its checksum";
    EXPECT_EQ(Sent_Without_Time(Portrait(sid_ + "act=face_cover&gid=5")), Sent(crop));
    std::vector<std::string> runs = Tool_Runs();
    ASSERT_EQ(runs.size(), 1u);
    const std::string head = "magick " + Lm_Path(Thumbnail_Of("wide.jpg", "1080.jpg")) +
                             " -auto-orient -crop 180x180+460+335 " + Lm_Path(LM_FACE_COVER_DIR "/");
    EXPECT_EQ(runs[0].compare(0, head.size(), head), 0) << runs[0];
    std::string size;
    ASSERT_EQ(Run_Program({"/usr/bin/identify", "-format", "%wx%h", root.path(Crop_Path(crop))}, &size), 0);
    EXPECT_EQ(size, "180x180");
    // Nothing but the index and the crop: the temporary file became the crop.
    EXPECT_EQ(Folder_Names(root.path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping", crop}));

    // The same checksum: the crop is sent as it is, to any reader of the photo.
    EXPECT_EQ(Sent_Without_Time(Portrait(Sid("bob") + "act=face_cover&gid=5")), Sent(crop));
    EXPECT_EQ(Tool_Runs().size(), 1u);

    // Without a checksum the photo may have changed under its name: the older crop goes, and every
    // request cuts anew.
    Forget_Checksum("wide.jpg");
    const std::string bare = Crop_Name("wide.jpg", 1);
    EXPECT_EQ(Sent_Without_Time(Portrait(sid_ + "act=face_cover&gid=5")), Sent(bare));
    EXPECT_EQ(Sent_Without_Time(Portrait(sid_ + "act=face_cover&gid=5")), Sent(bare));
    EXPECT_EQ(Tool_Runs().size(), 3u);
    EXPECT_EQ(Folder_Names(root.path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping", bare}));
}

TEST_F(PortraitCgi, GateAndGroupAnswers)
{
    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {
        {"act=face_cover&gid=5", "{\"error_code\":5000}"},
        {"sid=&act=face_cover&gid=5", "{\"error_code\":5000}"},
        {"sid=nonsense&act=face_cover&gid=5", "{\"error_code\":5000}"},
        {sid_ + "gid=5", "{\"error_code\":5000}"},
        {sid_ + "act=foo&gid=5", "{\"error_code\":5301}"},
        {sid_ + "act=Face_Cover&gid=5", "{\"error_code\":5301}"},
        {sid_ + "act=face_cover", "{ \"success\": false, \"error_code\": 5302 }\n"},
        {sid_ + "act=face_cover&gid=five", "{ \"success\": false, \"error_code\": 5302 }\n"},
        {sid_ + "act=face_cover&gid=4294967301", "{ \"success\": false, \"error_code\": 5302 }\n"},
        {sid_ + "act=face_cover&gid=77", Error_Answer(5302, "no data")},
        // bob does not see alice's home: none of group 9's photos is his to read.
        {Sid("bob") + "act=face_cover&gid=9", Error_Answer(5302, "no data")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Portrait(c.query), Portrait_Answer(c.answer)) << c.query;
    EXPECT_TRUE(Tool_Runs().empty());

    Set_Upgrade_Status("running", 9);
    EXPECT_EQ(Portrait(sid_ + "act=face_cover&gid=5"), Portrait_Answer(Error_Answer(6013, "target_version (9)")));
    EXPECT_EQ(Portrait("act=face_cover&gid=5"), Portrait_Answer("{\"error_code\":5000}"));
}

// A photo whose short side is over 1079 pixels has a smaller 1080 thumbnail: the face box is scaled
// by the ratio of the short sides, read from the thumbnail itself.
TEST_F(PortraitCgi, LargePhotoIsCroppedAtTheRatioOfItsThumbnail)
{
    Sized_Photo("large.jpg", "2400x2160");
    Hostctl({"event", "34", "/"});
    Make_Thumbnails();
    Face("large.jpg", 1, 7, 1000, 600, 200, 100);
    Face("tall.jpg", 4, 7, 0, 0, 10, 10, 0.1);
    EXPECT_EQ(Sent_Without_Time(Portrait(sid_ + "act=face_cover&gid=7")), Sent(Crop_Name("large.jpg", 1)));
    ASSERT_EQ(Tool_Runs().size(), 1u);
    EXPECT_NE(Tool_Runs()[0].find(" -crop 180x180+460+235 "), std::string::npos) << Tool_Runs()[0];

    // A thumbnail whose size cannot be read gives no ratio: nothing is cut.
    Forget_Checksum("large.jpg");
    Write_File(root.path(Thumbnail_Of("large.jpg", "1080.jpg")), "not an image");
    EXPECT_EQ(Portrait(sid_ + "act=face_cover&gid=7"), Portrait_Answer(Error_Answer(5052, "tmb")));
    EXPECT_EQ(Tool_Runs().size(), 1u);
}

TEST_F(PortraitCgi, FailedStepsAnswerTheirOwnErrorAndLeaveNoTemporaryFile)
{
    // Thumbnails not made yet: the service cannot hand them.
    Sized_Photo("fresh.jpg", "640x480");
    Hostctl({"event", "34", "/"});
    Face("fresh.jpg", 1, 8, 10, 10, 50, 50);
    Face("tall.jpg", 5, 8, 0, 0, 10, 10, 0.1);
    EXPECT_EQ(Portrait(sid_ + "act=face_cover&gid=8"), Portrait_Answer(Error_Answer(5052, "unexpected")));

    // The tool cannot read the thumbnail: the crop fails and its temporary file goes.
    Write_File(root.path(Thumbnail_Of("wide.jpg", "1080.jpg")), "not an image");
    EXPECT_EQ(Portrait(sid_ + "act=face_cover&gid=5"), Portrait_Answer(Error_Answer(5052, "crop")));
    EXPECT_EQ(Tool_Runs().size(), 1u);
    EXPECT_EQ(Folder_Names(root.path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping"}));

    // The cache folder cannot be made.
    Remove_Tree(root.path(LM_FACE_COVER_DIR));
    Write_File(root.path(LM_FACE_COVER_DIR), "in the way");
    EXPECT_EQ(Portrait(sid_ + "act=face_cover&gid=6"), Portrait_Answer(Error_Answer(5052, "crop")));
    EXPECT_EQ(Tool_Runs().size(), 1u);
}

}  // namespace
