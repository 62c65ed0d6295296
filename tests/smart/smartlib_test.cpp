// Smart albums as the web program calls them: the read check of covers, on a real catalogue with
// real files and the host's shares and permissions.
#include "tests/smart/smart_world.h"

#include "smart/smartlib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

class SmartLib : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        alice_bob_and_carol();
        photos = share_root("Photos");
    }

    Fx_Folder photos;
};

TEST_F(SmartLib, ReadCheckFollowsTheCatalogueTheDiskAndTheHostPermission)
{
    std::string open = add_media(photos, "open.jpg");
    std::string closed = add_media(photos, "closed.jpg");
    ASSERT_EQ(0, chmod(root.path(photos.path + "/closed.jpg").c_str(), 0640));
    std::string gone = add_media(photos, "gone.jpg");
    ASSERT_EQ(0, unlink(root.path(photos.path + "/gone.jpg").c_str()));

    struct Case {
        const char* user;
        std::string id;
        int expected;
    } cases[] = {
        {"alice", open, 0},
        {"bob", open, 0},          // the share's read privilege suffices
        {"bob", closed, -1},       // no read bit for his class
        {"carol", open, -1},       // no privilege on the share
        {"nobody", open, -1},      // no such account
        {"alice", gone, -22},      // catalogued, its real path gone from the disk
        {"alice", "v1:999", -61},  // not catalogued
        {"alice", "x1:5", -22},    // no media ID
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Check_File_Read_Permission(c.user, c.id.c_str())) << c.user << " " << c.id;
}

}  // namespace
