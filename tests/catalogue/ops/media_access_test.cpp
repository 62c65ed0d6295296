// The one access decision on a media: a user's read right through the host or an album shared with
// him, a visitor's only within the album of its session, each refused when the right is gone.
#include "catalogue/ops/media_access.h"

#include "catalogue/core/catalogue_path.h"
#include "host/shares.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

namespace {

class MediaAccess : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_bob_and_carol();
        Fx_Folder photos = share_root("Photos");
        Fx_Folder home = home_root("alice");
        // alice's albums: 100 shared with carol, 300 shared by link, 400 shared with carol once and
        // switched off since.
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
             "('GE:100', 4, 'general', 'a', 100, 'alice', 1), ('GE:300', 4, 'general', 'c', 300, 'alice', 2), "
             "('GE:400', 4, 'general', 'd', 400, 'alice', 0);");
        exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:100', 'alice', '[0,\"carol\"]', 0), "
             "('GE:400', 'alice', '[0,\"carol\"]', 0);");
        Fx_Media shown;
        shown.generalAlbum = "[0,300]";
        photo = add_media(photos, "p.jpg", shown);
        Fx_Media given;
        given.generalAlbum = "[0,100]";
        mine = add_media(home, "h.jpg", given);
        Fx_Media withdrawn;
        withdrawn.generalAlbum = "[0,400]";
        off = add_media(home, "off.jpg", withdrawn);
    }

    // Lm_User_May_Read_Media on the media's real path, as egress asks it.
    int user_reads(const char* user, const std::string& id, Lm_Read_Look look = LM_READ_BIT)
    {
        RAIIful_Char_Pointer path;
        EXPECT_EQ(0, Get_File_Path_From_Id(id.c_str(), *path.Out(), 1)) << id;
        return Lm_User_May_Read_Media(user, 0, look, id.c_str(), path.Get());
    }

    std::string photo, mine, off;
};

TEST_F(MediaAccess, UserReadsByShareRightOrAnAlbumSharedWithHim)
{
    struct Case {
        const char* user;
        const std::string& id;
        int expected;
        const char* why;
    } cases[] = {
        {"alice", photo, 0, "read-write on Photos"},
        {"bob", photo, 0, "read-only on Photos"},
        {"carol", photo, -13, "no right on Photos, no album"},
        {"bob", mine, -13, "the home of another user"},
        {"carol", mine, 0, "received in an album shared with her"},
        {"carol", off, -13, "a share without the right: its sharing switched off"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(user_reads(c.user, c.id), c.expected) << c.user << ": " << c.why;
        EXPECT_EQ(user_reads(c.user, c.id, LM_READ_STAT), c.expected) << c.user << " (stat): " << c.why;
    }
}

TEST_F(MediaAccess, RevokedShareRightRefusesTheUser)
{
    ASSERT_EQ(user_reads("bob", photo), 0);
    ASSERT_EQ(0, Host_Set_Privilege("Photos", "bob", HOST_PRIVILEGE_NONE));
    EXPECT_EQ(user_reads("bob", photo), -13);
    EXPECT_EQ(user_reads("alice", photo), 0);
}

TEST_F(MediaAccess, VisitorReadsOnlyInsideItsLinkAlbum)
{
    EXPECT_EQ(Lm_Visitor_May_Read_Media(photo.c_str(), "GE:300"), 1);
    EXPECT_EQ(Lm_Visitor_May_Read_Media(mine.c_str(), "GE:300"), 0);   // outside its album
    EXPECT_EQ(Lm_Visitor_May_Read_Media(mine.c_str(), "GE:100"), 0);   // an album not shared by link
    EXPECT_EQ(Lm_Visitor_May_Read_Media(photo.c_str(), nullptr), 0);
    exec("UPDATE LM_Album SET share = 0 WHERE albumID = 'GE:300';");
    EXPECT_EQ(Lm_Visitor_May_Read_Media(photo.c_str(), "GE:300"), 0);  // the link switched off
}

}  // namespace
