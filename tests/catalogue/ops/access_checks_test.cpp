// Access through general albums shared with users or by link, as the callers decide it: the host's own
// permission test first, then the album-share checks. Names match exactly; the owner must still read the file.
#include "catalogue/ops/access_checks.h"
#include "catalogue/core/catalogue_path.h"
#include "tests/support/read_model_fixture.h"
#include "host/shares.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

// A listing's judge against the host's own test, place by place: files and folders of several
// modes, a folder others cannot search, links to a file, a folder and another share, missing places,
// the share's own folder, the home share, and users of every class and privilege.
class ListingAccess : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        add_user("adam", 2010, true);
        add_user("alice", 2001);
        add_user("bob", 2002);
        add_user("carol", 2003);
        // The files belong to the test's own account; run as root, they are given to uid 2020 and
        // gid 2021 instead (the host keeps uid 0 for itself).
        bool root_run = geteuid() == 0;
        file_uid = root_run ? 2020 : getuid();
        file_gid = root_run ? 2021 : getgid();
        HostUser owner;  // the class of the files' owner
        owner.strName = "owner";
        owner.uid = file_uid;
        owner.gid = 2011;
        ASSERT_EQ(0, Host_Add_User(owner));
        HostUser group;  // the class of the files' group
        group.strName = "grp";
        group.uid = 2012;
        group.gid = file_gid;
        ASSERT_EQ(0, Host_Add_User(group));
        HostUser off;
        off.strName = "off";
        off.uid = 2013;
        off.gid = 2013;
        off.blDisabled = true;
        ASSERT_EQ(0, Host_Add_User(off));
        add_share("Photos", {{"alice", 2}, {"bob", 1}, {"owner", 2}, {"grp", 2}, {"off", 2}});
        add_share("Other", {{"alice", 2}});
        init_user("alice");

        for (const char* folder : {"/volume1/Photos/open/sub", "/volume1/Photos/closed/inner", "/volume1/Other/in"})
            ASSERT_EQ(0, Host_Make_Folders(folder, 0755));
        struct File {
            const char* path;
            mode_t mode;
        } files[] = {
            {"/volume1/Photos/open/a.jpg", 0644},        {"/volume1/Photos/open/private.jpg", 0600},
            {"/volume1/Photos/open/group.jpg", 0640},    {"/volume1/Photos/open/shared.jpg", 0666},
            {"/volume1/Photos/open/sub/deep.jpg", 0644}, {"/volume1/Photos/closed/b.jpg", 0644},
            {"/volume1/Photos/closed/inner/c.jpg", 0644}, {"/volume1/Other/in/o.jpg", 0644},
            {"/volume1/home/alice/ZeDuzov/h.jpg", 0644},
        };
        for (const File& f : files) {
            Write_File(root.path(f.path), "x");
            ASSERT_EQ(0, chmod(root.path(f.path).c_str(), f.mode)) << f.path;
            own(f.path);
        }
        for (const char* folder : {"/volume1/Photos/open", "/volume1/Photos/open/sub", "/volume1/Photos/closed",
                                   "/volume1/Photos/closed/inner"})
            own(folder);
        ASSERT_EQ(0, chmod(root.path("/volume1/Photos/closed").c_str(), 0700));
        ASSERT_EQ(0, symlink("a.jpg", root.path("/volume1/Photos/open/link.jpg").c_str()));
        ASSERT_EQ(0, symlink("open", root.path("/volume1/Photos/linked").c_str()));
        ASSERT_EQ(0, symlink("../../Other/in/o.jpg", root.path("/volume1/Photos/open/elsewhere.jpg").c_str()));
    }

    void own(const char* path)
    {
        if (geteuid() == 0) {
            ASSERT_EQ(0, chown(root.path(path).c_str(), file_uid, file_gid)) << path;
        }
    }

    uid_t file_uid = 0;
    gid_t file_gid = 0;

    // The host's answer on one virtual path: its code and bits.
    static std::pair<int, int> host(const char* user, const std::string& path)
    {
        int permission = 0;
        int rc = Hostapi_Get_Effective_Permission(user, 0, path.c_str(), &permission);
        return {rc, rc == 0 ? permission : 0};
    }
};

TEST_F(ListingAccess, JudgesEveryPlaceAsTheHostDoesAndWalksPlainOnesItself)
{
    struct Place {
        const char* path;
        bool plain;  // judged by the walk (for a user the host knows)
    } places[] = {
        {"/Photos/open/a.jpg", true},          {"/Photos/open/private.jpg", true},
        {"/Photos/open/group.jpg", true},      {"/Photos/open/shared.jpg", true},
        {"/Photos/open/sub", true},            {"/Photos/open/sub/deep.jpg", true},
        {"/Photos/closed/b.jpg", true},        {"/Photos/closed/inner/c.jpg", true},
        {"/Photos/closed/inner", true},        {"/Photos//open///a.jpg", true},
        {"/photos/open/a.jpg", true},          {"/Other/in/o.jpg", true},
        {"/home/alice/ZeDuzov/h.jpg", true},   {"/Home/alice/ZeDuzov/h.jpg", true},
        {"/Photos/open/link.jpg", false},      {"/Photos/linked/a.jpg", false},
        {"/Photos/open/elsewhere.jpg", false}, {"/Photos/open/missing.jpg", false},
        {"/Photos/missing/a.jpg", false},      {"/Photos/open/../open/a.jpg", false},
        {"/Photos", false},                    {"/Nowhere/a.jpg", false},
        {"Photos/open/a.jpg", false},
    };
    for (const char* user : {"adam", "alice", "bob", "carol", "owner", "grp", "off", "ghost"}) {
        Lm_Listing_Access once(user);  // one judge for the whole table: what it learnt is reused
        for (const Place& p : places) {
            std::pair<int, int> expected = host(user, p.path);
            bool known = strcmp(user, "ghost") != 0;
            EXPECT_EQ(expected.first == 0 && (expected.second & HOST_PERMISSION_READ) ? 1 : 0, once.Can_Read(p.path))
                << user << " " << p.path;
            int permission = -1;
            int judged = Lm_Listing_Access(user).Plain_Permission(p.path, permission);
            EXPECT_EQ(p.plain && known ? 1 : 0, judged) << user << " " << p.path;
            if (judged == 1) {
                EXPECT_EQ(0, expected.first) << user << " " << p.path;
                EXPECT_EQ(expected.second, permission) << user << " " << p.path;
            }
        }
    }
}

TEST_F(ListingAccess, AChangeIsSeenByTheNextListing)
{
    EXPECT_EQ(1, Lm_Listing_Access("bob").Can_Read("/Photos/open/sub/deep.jpg"));
    ASSERT_EQ(0, chmod(root.path("/volume1/Photos/open/sub").c_str(), 0700));
    EXPECT_EQ(0, Lm_Listing_Access("bob").Can_Read("/Photos/open/sub/deep.jpg"));
    // A folder swapped for a link is the link's place for the next judge.
    ASSERT_EQ(0, rename(root.path("/volume1/Photos/open").c_str(), root.path("/volume1/Photos/moved").c_str()));
    ASSERT_EQ(0, symlink("../Other/in", root.path("/volume1/Photos/open").c_str()));
    Write_File(root.path("/volume1/Other/in/a.jpg"), "x");
    EXPECT_EQ(0, Lm_Listing_Access("bob").Can_Read("/Photos/open/a.jpg"));
    EXPECT_EQ(1, Lm_Listing_Access("alice").Can_Read("/Photos/open/a.jpg"));
}

} // namespace
