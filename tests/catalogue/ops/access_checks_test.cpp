// Access through general albums shared with users or by link, as the callers decide it: the host's own
// permission test first, then the album-share checks. Names match exactly; the owner must still read the file.
#include "catalogue/ops/access_checks.h"
#include "catalogue/core/catalogue_path.h"
#include "tests/catalogue/ops/read_model_fixture.h"
#include "host/shares.h"

#include <gtest/gtest.h>

namespace {

class AccessChecks : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        for (auto [name, uid] : std::vector<std::pair<const char*, uid_t>>{
                 {"alice", 2001}, {"bob", 2002}, {"carol", 2003}, {"b_b", 2004}, {"BOB", 2005}, {"dave", 2006}})
            add_user(name, uid);
        add_share("Photos", {{"alice", 2}});
        init_user("alice");
        Fx_Folder home = home_root("alice");
        // alice's albums: 100 shared with bob, 200 shared with everybody (holds none of these media),
        // 300 shared by link, 400 whose sharing was switched off.
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
             "('GE:100', 4, 'general', 'a', 100, 'alice', 1), ('GE:200', 4, 'general', 'b', 200, 'alice', 1), "
             "('GE:300', 4, 'general', 'c', 300, 'alice', 2), ('GE:400', 4, 'general', 'd', 400, 'alice', 0);");
        exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:100', 'alice', '[0,\"bob\"]', 0), "
             "('GE:200', 'alice', '[0]', 1), ('GE:400', 'alice', '[0,\"bob\"]', 0);");
        shared = media(home, "shared.jpg", "[0,100,300]");
        switched_off = media(home, "off.jpg", "[0,400]");
        unreadable = media(home, "gone.jpg", "[0,100,300]");
        // The owner lost the read right on this one (root's file, no "other" bits).
        chmod(root.path(home.path + "/gone.jpg").c_str(), 0600);
        broken = media(home, "broken.jpg", "not json");
    }

    std::string media(const Fx_Folder& folder, const char* name, const char* albums)
    {
        Fx_Media m;
        m.generalAlbum = albums;
        return add_media(folder, name, m);
    }

    // What a caller decides: the host's permission on the file first, then the album shares.
    bool allowed(const char* user, const std::string& id, const char* visitor_album = nullptr)
    {
        if (visitor_album)
            return Check_File_In_Valid_Share_Link_Album(id.c_str(), visitor_album) == 1;
        char* path = nullptr;
        int rc = Get_File_Path_From_Id(id.c_str(), path, 0);
        RAIIful_Char_Pointer held(path);
        int permission = 0;
        if (rc == 0 && Hostapi_Get_Effective_Permission(user, 0, path, &permission) == 0 &&
            (permission & HOST_PERMISSION_READ))
            return true;
        return Check_File_Login_Share_Permission(id.c_str(), user) == 1;
    }

    std::string shared, switched_off, unreadable, broken;
};

TEST_F(AccessChecks, CombinedDecisionGrantsOnlyLiveExactShares)
{
    struct Case {
        const char* who;
        const std::string* id;
        const char* album;
        bool expected;
    } cases[] = {
        {"alice", &shared, nullptr, true},        // the owner, through the host
        {"bob", &shared, nullptr, true},          // exact recipient
        {nullptr, &shared, "GE:300", true},       // link visitor of that album
        {"carol", &shared, nullptr, false},       // not a recipient
        {"b_b", &shared, nullptr, false},         // "_" is no wildcard
        {"BOB", &shared, nullptr, false},         // case counts
        {"dave", &shared, nullptr, false},        // the "all" row of another album
        {"bob", &switched_off, nullptr, false},   // sharing switched off
        {"bob", &unreadable, nullptr, false},     // the owner can no longer read it
        {nullptr, &unreadable, "GE:300", false},
        {nullptr, &shared, "GE:100", false},      // shared with users, not by link
        {nullptr, &shared, "GE:999", false},      // no such album
        {nullptr, &shared, "DE:recent", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, allowed(c.who ? c.who : "", *c.id, c.album))
            << (c.who ? c.who : "visitor") << " " << *c.id << " " << (c.album ? c.album : "");
}

TEST_F(AccessChecks, EveryUserOfAnAllRowOfThatAlbumIsAllowed)
{
    exec("UPDATE LM_Share SET \"all\" = 1 WHERE albumID = 'GE:100';");
    EXPECT_EQ(1, Check_File_Login_Share_Permission(shared.c_str(), "dave"));
    EXPECT_EQ(1, Check_File_Login_Share_Permission(shared.c_str(), "b_b"));
}

TEST_F(AccessChecks, AlbumListThatIsNoListIsRepairedAndRefused)
{
    EXPECT_EQ(0, Check_File_Login_Share_Permission(broken.c_str(), "bob"));
    EXPECT_EQ("[0]", one("SELECT general_album FROM LM_Media WHERE name = 'broken.jpg';"));
    EXPECT_EQ(0, Check_File_In_Valid_Share_Link_Album(broken.c_str(), "GE:300"));
}

TEST_F(AccessChecks, MalformedArgumentsAreRefusedBeforeTheCatalogue)
{
    EXPECT_EQ(-22, Check_File_Login_Share_Permission("x1:5", "bob"));
    EXPECT_EQ(-22, Check_File_Login_Share_Permission("v1:0", "bob"));
    EXPECT_EQ(-22, Check_File_Login_Share_Permission(nullptr, "bob"));
    EXPECT_EQ(-22, Check_File_Login_Share_Permission(shared.c_str(), nullptr));
    EXPECT_EQ(-22, Check_File_In_Valid_Share_Link_Album("v1", "GE:300"));
    EXPECT_EQ(-22, Check_File_In_Valid_Share_Link_Album(shared.c_str(), nullptr));
}

} // namespace
