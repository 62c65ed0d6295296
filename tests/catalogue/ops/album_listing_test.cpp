// Album listing as library calls: the overview's three lists and who sees which album, the orders
// (latest capture time from one pass, albums without media at the end), place and duplicate
// sub-albums through the viewer's eyes, their countries, and the kind of one album.
#include "catalogue/ops/album_listing.h"
#include "catalogue/ops/sql_fragments.h"
#include "tests/catalogue/ops/read_model_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

using Ids = std::vector<std::string>;

class AlbumListing : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        add_user("carol", 2003);
        add_user("b_b", 2004);
        add_user("BOB", 2005);
        for (const char* user : {"carol", "b_b", "BOB"})
            init_user(user);
        photos = share_root("Photos");
        alice_home = home_root("alice");
    }

    void album(const std::string& id, int flag, const std::string& type, const std::string& name,
               const std::string& user, int share = 0, long long mtime = 0, int listed = 1)
    {
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user, is_general_album, share) "
             "VALUES (" + quote(id) + ", " + std::to_string(flag) + ", " + quote(type) + ", " + quote(name) + ", " +
             std::to_string(mtime) + ", " + std::to_string(mtime) + ", " + quote(user) + ", " +
             std::to_string(listed) + ", " + std::to_string(share) + ");");
    }

    // A place album n with its default names, and English ones when given.
    void place(int n, const std::string& code, const std::string& country, const std::string& english = "",
               long long mtime = 0)
    {
        std::string id = "DE:location:" + std::to_string(n);
        album(id, 2, "location", "place " + std::to_string(n), "admin", 0, mtime);
        exec("INSERT INTO LM_Location VALUES (" + quote(id) + ", 'default', " + quote(code) + ", " + quote(country) +
             ", 'state " + std::to_string(n) + "', 'city " + std::to_string(n) + "');");
        if (!english.empty())
            exec("INSERT INTO LM_Location VALUES (" + quote(id) + ", 'en-US', " + quote(code) + ", " + quote(english) +
                 ", 'State " + std::to_string(n) + "', 'City " + std::to_string(n) + "');");
    }

    std::string media(const Fx_Folder& folder, const std::string& name, long long time, const std::string& set = "")
    {
        Fx_Media m;
        m.time = time;
        std::string id = add_media(folder, name, m);
        if (!set.empty())
            exec("UPDATE LM_Media SET " + set + " WHERE name = " + quote(name) + ";");
        return id;
    }

    // The "albumID" values of a list of items.
    static Ids albums(json_object* list)
    {
        Ids out;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* id = nullptr;
            Json_Dict_Find_Str(Json_List_Child(list, i), "albumID", &id);
            out.push_back(id ? id : "");
        }
        return out;
    }

    static json_object* list_of(json_object* dict, const char* key)
    {
        json_object* list = nullptr;
        Json_Dict_Find_Obj(dict, key, &list);
        return list;
    }

    static std::string text(json_object* item, const char* key)
    {
        const char* value = nullptr;
        return Json_Dict_Find_Str(item, key, &value) == 0 ? value : "<none>";
    }

    static int number(json_object* item, const char* key)
    {
        int value = -1;
        Json_Dict_Find_Int(item, key, &value);
        return value;
    }

    // The overview of a user: 0 and the dictionary, or the failure.
    int overview(const char* user, const char* order, int asc, RAIIful_Json& out)
    {
        out.Reset(Json_Dict_Init());
        return List_All_Album(user, order, asc, out);
    }

    Ids subalbums(const char* user, const char* type, const char* order = "name", int asc = 1, int limit = -1)
    {
        RAIIful_Json list(Json_List_Init());
        int rc = List_Subalbum(user, "en-US", order, asc, type, limit, list);
        if (rc != 0)
            return {"error " + std::to_string(rc)};
        return albums(list);
    }

    int subalbum_number(const char* user, const char* kind)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(0, Lm_Open_Read_Connection(db));
        int n = -1;
        int rc = Get_Subalbum_Number(db, user, kind, n);
        return rc != 0 ? rc : n;
    }

    Fx_Folder photos, alice_home;
};

TEST_F(AlbumListing, OverviewShowsDefaultsOwnAlbumsAndThoseSharedByExactName)
{
    album("CU:2", 3, "custom", "c10", "bob", 0, 20);
    album("CU:3", 3, "custom", "c9", "bob", 0, 10);
    album("CU:4", 3, "custom", "other", "alice");
    album("GE:100", 4, "general", "Trip", "alice");
    album("GE:200", 4, "general", "Beach", "alice", 1);
    album("GE:300", 4, "general", "Everybody", "carol", 1);
    album("GE:400", 4, "general", "Switched off", "carol", 0);
    album("GE:500", 4, "general", "Unlisted", "alice", 0, 0, 0);
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:200', 'alice', '[0,\"bob\"]', 0), "
         "('GE:300', 'carol', '[0]', 1), ('GE:400', 'carol', '[0,\"bob\"]', 0);");
    exec("INSERT INTO LM_Album_Order VALUES ('GE:200', 'alice', 'time', 1);");

    RAIIful_Json bob;
    ASSERT_EQ(0, overview("bob", "name", 1, bob));
    // Custom albums by natural name order; the duplicate aggregate always last.
    EXPECT_EQ((Ids{"DE:location", "DE:video", "DE:recent", "DE:favorite", "CU:3", "CU:2", "DE:duplicate"}),
              albums(list_of(bob, "smart")));
    json_object* last = Json_List_Child(list_of(bob, "smart"), 6);
    EXPECT_EQ("duplicate", text(last, "type"));
    EXPECT_EQ("duplicate", text(last, "name"));
    EXPECT_EQ(Ids{}, albums(list_of(bob, "general")));
    EXPECT_EQ((Ids{"GE:200", "GE:300"}), albums(list_of(bob, "share_to_me")));
    json_object* shared = Json_List_Child(list_of(bob, "share_to_me"), 0);
    EXPECT_EQ("share", text(shared, "type"));
    EXPECT_EQ("alice", text(shared, "user"));
    EXPECT_EQ("Beach", text(shared, "name"));

    RAIIful_Json alice;
    ASSERT_EQ(0, overview("alice", "name", 1, alice));
    EXPECT_EQ((Ids{"GE:200", "GE:100"}), albums(list_of(alice, "general")));
    json_object* beach = Json_List_Child(list_of(alice, "general"), 0);
    json_object* trip = Json_List_Child(list_of(alice, "general"), 1);
    EXPECT_EQ("time", text(trip, "order"));
    EXPECT_EQ(0, number(trip, "ascending"));
    EXPECT_EQ(1, number(beach, "ascending"));
    EXPECT_EQ("enable", text(beach, "share_user"));
    EXPECT_EQ("none", text(trip, "share_user"));
    EXPECT_EQ((Ids{"GE:300"}), albums(list_of(alice, "share_to_me")));

    // Recipients are matched by their exact name.
    for (const char* user : {"b_b", "BOB", "carol"}) {
        RAIIful_Json other;
        ASSERT_EQ(0, overview(user, "mtime", 0, other)) << user;
        EXPECT_EQ(std::string(user) == "carol" ? Ids{} : Ids{"GE:300"}, albums(list_of(other, "share_to_me"))) << user;
    }
    RAIIful_Json none;
    EXPECT_EQ(-22, overview(nullptr, "name", 1, none));
}

TEST_F(AlbumListing, LatestOrderTakesEachAlbumsNewestMediaAndPutsEmptyAlbumsLast)
{
    // Album 1 must not take the media of album 12; album 7 holds an undated media only.
    album("GE:1", 4, "general", "one", "alice", 0, 30);
    album("GE:12", 4, "general", "twelve", "alice", 0, 10);
    album("GE:5", 4, "general", "empty", "alice", 0, 20);
    album("GE:7", 4, "general", "undated", "alice", 0, 40);
    album("GE:9", 4, "general", "bob's", "bob", 1);
    exec("INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:9', 'bob', '[0,\"alice\"]');");
    media(photos, "a.jpg", 1500000000, "general_album = '[0,1]'");
    media(photos, "b.jpg", 1600000000, "general_album = '[0,12,9]'");
    media(photos, "c.jpg", 1400000000, "general_album = '[0,12,1]'");
    media(photos, "d.jpg", 0, "general_album = '[0,7]', time = ''");
    struct Case {
        const char* order;
        int asc;
        Ids general;
    } cases[] = {
        {"recently", 1, {"GE:7", "GE:1", "GE:12", "GE:5"}},
        {"recently", 0, {"GE:5", "GE:12", "GE:1", "GE:7"}},
        {"mtime", 1, {"GE:12", "GE:5", "GE:1", "GE:7"}},
        {"name", 0, {"GE:7", "GE:12", "GE:1", "GE:5"}},
    };
    for (const Case& c : cases) {
        RAIIful_Json alice;
        ASSERT_EQ(0, overview("alice", c.order, c.asc, alice));
        EXPECT_EQ(c.general, albums(list_of(alice, "general"))) << c.order << " " << c.asc;
        EXPECT_EQ(Ids{"GE:9"}, albums(list_of(alice, "share_to_me")));
    }
    // By latest time, shared albums carry their order row's values, with the defaults without one.
    RAIIful_Json alice;
    ASSERT_EQ(0, overview("alice", "recently", 1, alice));
    json_object* shared = Json_List_Child(list_of(alice, "share_to_me"), 0);
    EXPECT_EQ("time", text(shared, "order"));
    EXPECT_EQ(0, number(shared, "ascending"));
}

TEST_F(AlbumListing, PlacesAreThoseTheViewerSeesWithTheirEnglishNames)
{
    place(1, "DE", "Deutschland", "Germany", 300);
    place(2, "AT", "Österreich", "", 100);
    place(3, "DE", "Deutschland", "Germany", 200);
    place(4, "FR", "France", "France");
    media(photos, "berlin.jpg", 1500000000, "city = '1'");
    media(photos, "munich.jpg", 1600000000, "city = '3'");
    // Frame size does not count for a place; alice's home is hers alone.
    media(photos, "vienna.jpg", 1400000000, "city = '2', width = 0");
    media(alice_home, "paris.jpg", 1700000000, "city = '4'");

    EXPECT_EQ((Ids{"DE:location:2", "DE:location:1", "DE:location:3"}), subalbums("bob", "location", "name", 1));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:3", "DE:location:1"}), subalbums("bob", "location", "name", 0));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:3", "DE:location:1"}), subalbums("bob", "location", "recently", 0));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:3", "DE:location:1"}), subalbums("bob", "location", "mtime", 1));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:1", "DE:location:3", "DE:location:4"}),
              subalbums("alice", "location", "time", 1));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:1"}), subalbums("alice", "location", "time", 1, 2));
    EXPECT_EQ(3, subalbum_number("bob", "location"));
    EXPECT_EQ(4, subalbum_number("alice", "location"));

    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_Subalbum("bob", "fr-FR", "name", 1, "location", 0, list));
    json_object* vienna = Json_List_Child(list, 0);
    json_object* berlin = Json_List_Child(list, 1);
    EXPECT_EQ("Österreich", text(vienna, "country"));
    EXPECT_EQ("", text(vienna, "country_en-US"));
    EXPECT_EQ("", text(vienna, "city_en-US"));
    EXPECT_EQ("place 1", text(berlin, "name"));
    EXPECT_EQ("DE", text(berlin, "country_code"));
    EXPECT_EQ("city 1", text(berlin, "city"));
    EXPECT_EQ("Germany", text(berlin, "country_en-US"));
    EXPECT_EQ("State 1", text(berlin, "state_en-US"));
    EXPECT_EQ("City 1", text(berlin, "city_en-US"));

    for (const char* bad : {"video", "", "Location"})
        EXPECT_EQ(Ids{"error -22"}, subalbums("bob", bad)) << bad;
    EXPECT_EQ(-22, List_Subalbum("bob", nullptr, "name", 1, "location", 0, list));
}

TEST_F(AlbumListing, DuplicateGroupsAreTheViewersListableCopiesNewestFirst)
{
    media(photos, "a1.jpg", 1500000000, "md5sum = 'aa', size = 10");
    media(photos, "a2.jpg", 1400000000, "md5sum = 'aa', size = 10, type = 'video'");
    media(photos, "b1.jpg", 1600000000, "md5sum = 'bb', size = 10");
    media(alice_home, "b2.jpg", 1300000000, "md5sum = 'bb', size = 10");
    media(photos, "c1.jpg", 1700000000, "md5sum = 'cc', size = 10");
    media(photos, "c2.jpg", 1100000000, "md5sum = 'cc', size = 11");       // another size
    media(photos, "d1.jpg", 1800000000, "md5sum = 'dd', size = 10");
    media(photos, "d2.jpg", 1100000000, "md5sum = 'dd', size = 10, height = 0");  // not listable
    media(photos, "e1.jpg", 1200000000, "md5sum = '', size = 10");
    media(photos, "e2.jpg", 1200000000, "md5sum = '', size = 10");

    // Newest first whatever the order asked.
    for (int asc : {0, 1}) {
        EXPECT_EQ((Ids{"DE:duplicate:bb:10", "DE:duplicate:aa:10"}), subalbums("alice", "duplicate", "name", asc));
    }
    EXPECT_EQ((Ids{"DE:duplicate:bb:10"}), subalbums("alice", "duplicate", "name", 1, 1));
    EXPECT_EQ((Ids{"DE:duplicate:aa:10"}), subalbums("bob", "duplicate"));
    EXPECT_EQ(2, subalbum_number("alice", "duplicate"));
    EXPECT_EQ(1, subalbum_number("bob", "duplicate"));

    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_Subalbum("alice", "en-US", "name", 1, "duplicate", -1, list));
    json_object* group = Json_List_Child(list, 1);
    EXPECT_EQ(2, number(group, "number"));
    EXPECT_EQ("duplicate", text(group, "name"));
    EXPECT_EQ("image", text(group, "type"));  // the newest copy's
}

TEST_F(AlbumListing, CountriesAreGroupedWithTheirEnglishName)
{
    place(1, "DE", "Deutschland", "Germany");
    place(2, "AT", "Österreich");
    place(3, "DE", "Deutschland", "Germany");
    place(4, "", "");
    struct Case {
        const char* order;
        int asc;
        std::vector<std::string> codes;
    } cases[] = {
        {"time", 1, {"DE", "AT", "<none>"}},
        {"time", 0, {"<none>", "AT", "DE"}},
        {"name", 1, {"<none>", "DE", "AT"}},
    };
    for (const Case& c : cases) {
        RAIIful_Json list(Json_List_Init());
        ASSERT_EQ(0, List_All_Country_Of_Album("bob", "en-US", c.order, c.asc, list));
        std::vector<std::string> codes;
        for (int i = 0; i < Json_List_Size(list); ++i)
            codes.push_back(text(Json_List_Child(list, i), "country_code"));
        EXPECT_EQ(c.codes, codes) << c.order << " " << c.asc;
    }
    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_All_Country_Of_Album("bob", "en-US", "time", 1, list));
    EXPECT_EQ("Germany", text(Json_List_Child(list, 0), "country_en-US"));
    EXPECT_EQ("", text(Json_List_Child(list, 1), "country_en-US"));
    EXPECT_EQ("<none>", text(Json_List_Child(list, 2), "country"));  // empty values are left out
}

TEST_F(AlbumListing, KindOfOneAlbum)
{
    place(1, "DE", "Deutschland");
    album("GE:100", 4, "general", "Trip", "alice");
    album("DE:people7", 5, "", "nobody", "alice");
    struct Case {
        const char* album;
        int rc;
        const char* type;
        int leaf;
    } cases[] = {
        {"DE:duplicate", 0, "duplicate", 0},
        {"DE:duplicate:abc:5", 0, "duplicate", 1},
        {"DE:duplicate:not even read", 0, "duplicate", 1},
        {"DE:location", 0, "location", 0},
        {"DE:location:1", 0, "location", 1},
        {"DE:video", 0, "video", 1},
        {"GE:100", 0, "general", 1},
        {"GE:101", -2, nullptr, 1},
        {"DE:people7", -161, nullptr, 1},
    };
    for (const Case& c : cases) {
        char* type = nullptr;
        int leaf = -1;
        EXPECT_EQ(c.rc, Get_Default_Album_Type(c.album, type, leaf)) << c.album;
        EXPECT_EQ(c.type ? c.type : "<none>", std::string(type ? type : "<none>")) << c.album;
        if (c.rc == 0) {
            EXPECT_EQ(c.leaf, leaf) << c.album;
        }
        free(type);
    }
}

}  // namespace
