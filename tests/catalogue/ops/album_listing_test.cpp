// Album listing as library calls: the overview's three lists and who sees which album, the orders
// (latest capture time from one pass, albums without media at the end), place and duplicate
// sub-albums through the viewer's eyes, their countries, the kind of one album; covers (a general
// album's owner's choice for everybody, the four of the aggregates) and item numbers.
#include "catalogue/ops/album_listing.h"
#include "catalogue/ops/sql_fragments.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <set>

namespace {

using Ids = std::vector<std::string>;

// Fixture on top of ReadModelFixture that writes album, place and media rows straight into the
// read model with SQL, so each test states its own data. The helpers below turn the library's JSON
// results into plain ID lists and strings for comparison.
class AlbumListing : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        // carol owns shared albums below. b_b and BOB differ from bob only in one character or in
        // case, so the first test can show that a share by name reaches bob alone.
        add_user("carol", 2003);
        add_user("b_b", 2004);
        add_user("BOB", 2005);
        // init_user runs for each of the three only after all of them have been added.
        for (const char* user : {"carol", "b_b", "BOB"})
            init_user(user);
        // Kept as fields so media() can put a file either in photos, whose media bob sees, or in
        // alice's home, which the tests treat as hers alone.
        photos = share_root("Photos");
        alice_home = home_root("alice");
    }

    // Inserts one LM_Album row. The same mtime fills create_time and mtime, listed goes into
    // is_general_album and share into share. For example, album("GE:500", 4, "general",
    // "Unlisted", "alice", 0, 0, 0) writes is_general_album 0, which keeps it out of alice's
    // general list.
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
        // The ID has the form "DE:location:n", so tests can name place n as a sub-album, and
        // Get_Default_Album_Type sees it as a location with leaf 1.
        std::string id = "DE:location:" + std::to_string(n);
        album(id, 2, "location", "place " + std::to_string(n), "admin", 0, mtime);
        // The 'default' row uses lower-case "state n"/"city n" and the English row capitalised
        // "State n"/"City n", so a check can tell which row a value came from.
        exec("INSERT INTO LM_Location VALUES (" + quote(id) + ", 'default', " + quote(code) + ", " + quote(country) +
             ", 'state " + std::to_string(n) + "', 'city " + std::to_string(n) + "');");
        // Without an English name no en-US row exists, and the listing then reports its en-US
        // fields as empty strings.
        if (!english.empty())
            exec("INSERT INTO LM_Location VALUES (" + quote(id) + ", 'en-US', " + quote(code) + ", " + quote(english) +
                 ", 'State " + std::to_string(n) + "', 'City " + std::to_string(n) + "');");
    }

    // Only the capture time goes through Fx_Media. Every other column is changed afterwards by
    // pasting set into an UPDATE matched by file name, so names must be unique within a test or
    // the update hits several rows. The returned ID is what cover lists report.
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
            // A missing "albumID" becomes an empty string so the positions of the other IDs stay
            // unchanged.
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
        // Stays -1 when the key is absent.
        int value = -1;
        Json_Dict_Find_Int(item, key, &value);
        return value;
    }

    // The overview of a user: 0 and the dictionary, or the failure.
    int overview(const char* user, const char* order, int asc, RAIIful_Json& out)
    {
        // A fresh dictionary on every call, so a result never carries keys from an earlier call
        // through the same holder.
        out.Reset(Json_Dict_Init());
        return List_All_Album(user, order, asc, out);
    }

    Ids subalbums(const char* user, const char* type, const char* order = "name", int asc = 1, int limit = -1)
    {
        RAIIful_Json list(Json_List_Init());
        // The locale is fixed to en-US here. On failure a single "error N" element is returned so
        // errors compare as ID lists too, e.g. Ids{"error -22"}.
        int rc = List_Subalbum(user, "en-US", order, asc, type, limit, list);
        if (rc != 0)
            return {"error " + std::to_string(rc)};
        return albums(list);
    }

    int subalbum_number(const char* user, const char* kind)
    {
        RAIIful_Sqlite db;
        // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a helper that
        // returns a value.
        EXPECT_EQ(0, Lm_Open_Read_Connection(db));
        int n = -1;
        int rc = Get_Subalbum_Number(db, user, kind, n);
        // A failure code and a count share one int. The tests expect only positive counts, which
        // cannot clash with the negative codes seen here.
        return rc != 0 ? rc : n;
    }

    Fx_Folder photos, alice_home;
};

TEST_F(AlbumListing, OverviewShowsDefaultsOwnAlbumsAndThoseSharedByExactName)
{
    // The expected CU:3 before CU:2 puts "c9" before "c10", which plain text comparison would
    // reverse.
    album("CU:2", 3, "custom", "c10", "bob", 0, 20);
    album("CU:3", 3, "custom", "c9", "bob", 0, 10);
    // Owned by alice, so it must not appear in bob's smart list.
    album("CU:4", 3, "custom", "other", "alice");
    album("GE:100", 4, "general", "Trip", "alice");
    album("GE:200", 4, "general", "Beach", "alice", 1);
    album("GE:300", 4, "general", "Everybody", "carol", 1);
    album("GE:400", 4, "general", "Switched off", "carol", 0);
    album("GE:500", 4, "general", "Unlisted", "alice", 0, 0, 0);
    // GE:200 is shared to bob by name and GE:300 to all. GE:400 names bob in its share row, but
    // its album row has share 0, so bob gets only GE:200 and GE:300.
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:200', 'alice', '[0,\"bob\"]', 0), "
         "('GE:300', 'carol', '[0]', 1), ('GE:400', 'carol', '[0,\"bob\"]', 0);");
    // Only GE:200 gets an order row, so GE:100 shows the defaults.
    exec("INSERT INTO LM_Album_Order VALUES ('GE:200', 'alice', 'time', 1);");

    RAIIful_Json bob;
    ASSERT_EQ(0, overview("bob", "name", 1, bob));
    // Custom albums by natural name order; the duplicate aggregate always last.
    EXPECT_EQ((Ids{"DE:location", "DE:video", "DE:recent", "DE:favorite", "CU:3", "CU:2", "DE:duplicate"}),
              albums(list_of(bob, "smart")));
    // Index 6 is the last of the seven smart items, the duplicate aggregate.
    json_object* last = Json_List_Child(list_of(bob, "smart"), 6);
    EXPECT_EQ("duplicate", text(last, "type"));
    EXPECT_EQ("duplicate", text(last, "name"));
    EXPECT_EQ(Ids{}, albums(list_of(bob, "general")));
    // "Beach" sorts before "Everybody", so GE:200 comes first under name order.
    EXPECT_EQ((Ids{"GE:200", "GE:300"}), albums(list_of(bob, "share_to_me")));
    json_object* shared = Json_List_Child(list_of(bob, "share_to_me"), 0);
    EXPECT_EQ("share", text(shared, "type"));
    EXPECT_EQ("alice", text(shared, "user"));
    EXPECT_EQ("Beach", text(shared, "name"));

    RAIIful_Json alice;
    ASSERT_EQ(0, overview("alice", "name", 1, alice));
    // GE:500 is missing because its album row has is_general_album 0.
    EXPECT_EQ((Ids{"GE:200", "GE:100"}), albums(list_of(alice, "general")));
    json_object* beach = Json_List_Child(list_of(alice, "general"), 0);
    json_object* trip = Json_List_Child(list_of(alice, "general"), 1);
    // Trip has no order row and gets "time", descending. Beach gets the ascending 1 from its row.
    EXPECT_EQ("time", text(trip, "order"));
    EXPECT_EQ(0, number(trip, "ascending"));
    EXPECT_EQ(1, number(beach, "ascending"));
    EXPECT_EQ("enable", text(beach, "share_user"));
    EXPECT_EQ("none", text(trip, "share_user"));
    // alice's own shared GE:200 is not in her share_to_me list; GE:300 reaches her through its all
    // flag.
    EXPECT_EQ((Ids{"GE:300"}), albums(list_of(alice, "share_to_me")));

    // Recipients are matched by their exact name.
    for (const char* user : {"b_b", "BOB", "carol"}) {
        RAIIful_Json other;
        ASSERT_EQ(0, overview(user, "mtime", 0, other)) << user;
        // carol owns GE:300 and GE:400 is switched off, so she gets nothing. b_b and BOB get
        // GE:300 through its all flag but not GE:200, which names bob.
        EXPECT_EQ(std::string(user) == "carol" ? Ids{} : Ids{"GE:300"}, albums(list_of(other, "share_to_me"))) << user;
    }
    RAIIful_Json none;
    // A null user fails with -22.
    EXPECT_EQ(-22, overview(nullptr, "name", 1, none));
}

TEST_F(AlbumListing, LatestOrderTakesEachAlbumsNewestMediaAndPutsEmptyAlbumsLast)
{
    // Album 1 must not take the media of album 12; album 7 holds an undated media only.
    album("GE:1", 4, "general", "one", "alice", 0, 30);
    // "[0,1]" and "[0,12,1]" hold 1, and "[0,12,9]" holds 12. So GE:1's latest time is a.jpg's
    // 1500000000 and GE:12's is b.jpg's 1600000000; reading "1" inside "12" as a match would give
    // GE:1 b.jpg's time instead.
    album("GE:12", 4, "general", "twelve", "alice", 0, 10);
    album("GE:5", 4, "general", "empty", "alice", 0, 20);
    album("GE:7", 4, "general", "undated", "alice", 0, 40);
    album("GE:9", 4, "general", "bob's", "bob", 1);
    exec("INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:9', 'bob', '[0,\"alice\"]');");
    media(photos, "a.jpg", 1500000000, "general_album = '[0,1]'");
    media(photos, "b.jpg", 1600000000, "general_album = '[0,12,9]'");
    media(photos, "c.jpg", 1400000000, "general_album = '[0,12,1]'");
    // time set to '' leaves d.jpg without a capture time.
    media(photos, "d.jpg", 0, "general_album = '[0,7]', time = ''");
    // Lists as JSON writes them too: blanks count as nothing, a text or a fraction as no number.
    album("GE:8", 4, "general", "spaced", "alice", 0, 25);
    // The spaces inside the list still make e.jpg a member of album 8.
    media(photos, "e.jpg", 1450000000, "general_album = '[ 0 , 8 ]'");
    media(photos, "f.jpg", 1990000000, "general_album = '[0,\"8\",8.0]'");
    // The "recently" orders below hold only if GE:8's latest time is e.jpg's 1450000000, so
    // neither f.jpg nor g.jpg counts for album 8.
    media(photos, "g.jpg", 1990000000, "general_album = '[8,0]'");
    // By latest time ascending, GE:7 with only undated media comes first, then GE:8 (1450000000),
    // GE:1 (1500000000) and GE:12 (1600000000), with the empty GE:5 last; descending is the exact
    // reverse. "mtime" follows the album rows' 10, 20, 25, 30, 40, and "name" descending runs from
    // "undated" to "empty".
    struct Case {
        const char* order;
        int asc;
        Ids general;
    } cases[] = {
        {"recently", 1, {"GE:7", "GE:8", "GE:1", "GE:12", "GE:5"}},
        {"recently", 0, {"GE:5", "GE:12", "GE:1", "GE:8", "GE:7"}},
        {"mtime", 1, {"GE:12", "GE:5", "GE:8", "GE:1", "GE:7"}},
        {"name", 0, {"GE:7", "GE:12", "GE:8", "GE:1", "GE:5"}},
    };
    for (const Case& c : cases) {
        RAIIful_Json alice;
        ASSERT_EQ(0, overview("alice", c.order, c.asc, alice));
        EXPECT_EQ(c.general, albums(list_of(alice, "general"))) << c.order << " " << c.asc;
        // bob's shared GE:9 is listed under every order.
        EXPECT_EQ(Ids{"GE:9"}, albums(list_of(alice, "share_to_me")));
    }
    // By latest time, shared albums carry their order row's values, with the defaults without one.
    RAIIful_Json alice;
    ASSERT_EQ(0, overview("alice", "recently", 1, alice));
    json_object* shared = Json_List_Child(list_of(alice, "share_to_me"), 0);
    // GE:9 has no LM_Album_Order row, so "time" and ascending 0 are the defaults.
    EXPECT_EQ("time", text(shared, "order"));
    EXPECT_EQ(0, number(shared, "ascending"));
}

TEST_F(AlbumListing, PlacesAreThoseTheViewerSeesWithTheirEnglishNames)
{
    // Places 1 and 3 share the code DE and differ in album mtime (300 vs 200) and in media time.
    place(1, "DE", "Deutschland", "Germany", 300);
    place(2, "AT", "Österreich", "", 100);
    place(3, "DE", "Deutschland", "Germany", 200);
    place(4, "FR", "France", "France");
    // The city column holds the place number as text, linking a media to place n.
    media(photos, "berlin.jpg", 1500000000, "city = '1'");
    media(photos, "munich.jpg", 1600000000, "city = '3'");
    // Frame size does not count for a place; alice's home is hers alone.
    media(photos, "vienna.jpg", 1400000000, "city = '2', width = 0");
    media(alice_home, "paris.jpg", 1700000000, "city = '4'");

    // Places sort by country code first, ascending in each list here, and by the asked order only
    // within a country. AT (place 2) leads every time, while the DE places swap: "place 1" comes
    // before "place 3" by name ascending. By latest time descending, munich.jpg's 1600000000 puts
    // place 3 first, and by mtime ascending its 200 does too.
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:1", "DE:location:3"}), subalbums("bob", "location", "name", 1));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:3", "DE:location:1"}), subalbums("bob", "location", "name", 0));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:3", "DE:location:1"}), subalbums("bob", "location", "recently", 0));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:3", "DE:location:1"}), subalbums("bob", "location", "mtime", 1));
    // alice also sees paris.jpg in her home, so FR (place 4) joins at the end; a limit of 2 keeps
    // the first two items.
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:1", "DE:location:3", "DE:location:4"}),
              subalbums("alice", "location", "time", 1));
    EXPECT_EQ((Ids{"DE:location:2", "DE:location:1"}), subalbums("alice", "location", "time", 1, 2));
    // The counts match the lists: three places for bob and four for alice.
    EXPECT_EQ(3, subalbum_number("bob", "location"));
    EXPECT_EQ(4, subalbum_number("alice", "location"));

    RAIIful_Json list(Json_List_Init());
    // With fr-FR and no French rows, fields come from the default row and the en-US fields are
    // added anyway. A limit of 0 still yields the two items read below.
    ASSERT_EQ(0, List_Subalbum("bob", "fr-FR", "name", 1, "location", 0, list));
    json_object* vienna = Json_List_Child(list, 0);
    json_object* berlin = Json_List_Child(list, 1);
    EXPECT_EQ("Österreich", text(vienna, "country"));
    // Place 2 has no English row, and its en-US fields come back as empty strings rather than
    // absent.
    EXPECT_EQ("", text(vienna, "country_en-US"));
    EXPECT_EQ("", text(vienna, "city_en-US"));
    EXPECT_EQ("place 1", text(berlin, "name"));
    EXPECT_EQ("DE", text(berlin, "country_code"));
    EXPECT_EQ("city 1", text(berlin, "city"));
    EXPECT_EQ("Germany", text(berlin, "country_en-US"));
    EXPECT_EQ("State 1", text(berlin, "state_en-US"));
    EXPECT_EQ("City 1", text(berlin, "city_en-US"));

    // "video", an empty type and "Location" with a capital letter all fail with -22, so the kind
    // is matched exactly.
    for (const char* bad : {"video", "", "Location"})
        EXPECT_EQ(Ids{"error -22"}, subalbums("bob", bad)) << bad;
    // A null locale fails with -22 as well.
    EXPECT_EQ(-22, List_Subalbum("bob", nullptr, "name", 1, "location", 0, list));
}

TEST_F(AlbumListing, DuplicateGroupsAreTheViewersListableCopiesNewestFirst)
{
    // Groups are keyed by md5sum and size. aa has two copies bob sees, one a video; bb's second
    // copy is in alice's home; cc's sizes differ; dd's second copy has height 0 and is not listed;
    // ee's md5sum is empty. So alice gets groups bb and aa, and bob only aa.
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
        // For alice, bb (newest copy 1600000000) comes before aa (1500000000). Group IDs take the
        // form DE:duplicate:<md5sum>:<size>.
        EXPECT_EQ((Ids{"DE:duplicate:bb:10", "DE:duplicate:aa:10"}), subalbums("alice", "duplicate", "name", asc));
    }
    // A limit of 1 keeps only the newest group.
    EXPECT_EQ((Ids{"DE:duplicate:bb:10"}), subalbums("alice", "duplicate", "name", 1, 1));
    EXPECT_EQ((Ids{"DE:duplicate:aa:10"}), subalbums("bob", "duplicate"));
    EXPECT_EQ(2, subalbum_number("alice", "duplicate"));
    EXPECT_EQ(1, subalbum_number("bob", "duplicate"));

    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_Subalbum("alice", "en-US", "name", 1, "duplicate", -1, list));
    // Item 1 is group aa, with the two copies a1.jpg and the video a2.jpg.
    json_object* group = Json_List_Child(list, 1);
    EXPECT_EQ(2, number(group, "number"));
    EXPECT_EQ("duplicate", text(group, "name"));
    EXPECT_EQ("image", text(group, "type"));  // the newest copy's
}

TEST_F(AlbumListing, CountriesAreGroupedWithTheirEnglishNameAndAreThoseOfTheViewersPlaces)
{
    place(1, "DE", "Deutschland", "Germany");
    place(2, "AT", "Österreich");
    place(3, "DE", "Deutschland", "Germany");
    // A place with empty code and country still forms its own country item.
    place(4, "", "");
    // France has places, but none with media bob sees: alice's home is hers alone.
    place(5, "FR", "France", "France");
    // Place 6 has no media at all.
    place(6, "FR", "France", "France");
    for (int n : {1, 2, 3, 4})
        media(photos, "p" + std::to_string(n) + ".jpg", 1500000000 + n, "city = '" + std::to_string(n) + "'");
    media(alice_home, "paris.jpg", 1700000000, "city = '5'");
    // Under "name" ascending the empty country sorts first, then "Deutschland", then "Österreich".
    // The order goes by country name, since sorting by code would put AT before DE. Under "time"
    // the descending list is the reverse of the ascending one.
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
    // Places 1 and 3 collapse into one DE item carrying the English name. AT has no English row
    // and gets an empty string.
    EXPECT_EQ("Germany", text(Json_List_Child(list, 0), "country_en-US"));
    EXPECT_EQ("", text(Json_List_Child(list, 1), "country_en-US"));
    EXPECT_EQ("<none>", text(Json_List_Child(list, 2), "country"));  // empty values are left out
    RAIIful_Json hers(Json_List_Init());
    // alice also sees paris.jpg in place 5, so FR adds a fourth item.
    ASSERT_EQ(0, List_All_Country_Of_Album("alice", "en-US", "name", 1, hers));
    EXPECT_EQ(4, Json_List_Size(hers));
}

TEST_F(AlbumListing, KindOfOneAlbum)
{
    place(1, "DE", "Deutschland");
    // DE:people7 has flag 5 and an empty type.
    album("GE:100", 4, "general", "Trip", "alice");
    album("DE:people7", 5, "", "nobody", "alice");
    // On success the call gives 0 with the kind and leaf 0 for the two aggregates or 1 otherwise.
    // The text after "DE:duplicate:" is not checked. A missing general album gives -2 and
    // DE:people7 gives -161, and type stays null in both.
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
        // type is allocated by the call and released here with free, including after a failure,
        // where it stays null.
        EXPECT_EQ(c.rc, Get_Default_Album_Type(c.album, type, leaf)) << c.album;
        EXPECT_EQ(c.type ? c.type : "<none>", std::string(type ? type : "<none>")) << c.album;
        // leaf is compared only on success.
        if (c.rc == 0) {
            EXPECT_EQ(c.leaf, leaf) << c.album;
        }
        free(type);
    }
}

// Adds alice's shared general album GE:100, bob's custom CU:1 and an admin person album DE:people1
// to the base data. Its helpers choose covers and read covers and item counts.
class AlbumCovers : public AlbumListing {
protected:
    void SetUp() override
    {
        AlbumListing::SetUp();
        // share 1 together with the LM_Share row naming bob makes GE:100 visible to bob but not to
        // carol.
        album("GE:100", 4, "general", "Trip", "alice", 1);
        album("CU:1", 3, "custom", "c", "bob");
        album("DE:people1", 5, "people", "p", "admin");
        exec("INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:100', 'alice', '[0,\"bob\"]');");
    }

    // Takes the number after the first ':' of a media ID as its inode and writes a cover row on
    // 'volume1' with an optional bbox. The person-album checks below expect a second call for the
    // same album and user to replace the first.
    void choose(const std::string& album, const std::string& user, const std::string& id, const std::string& bbox = "")
    {
        long long inode = atoll(id.substr(id.find(':') + 1).c_str());
        exec("INSERT OR REPLACE INTO LM_Album_Cover VALUES (" + quote(album) + ", " + quote(user) + ", 'volume1', " +
             std::to_string(inode) + ", " + quote(bbox) + ");");
    }

    void place(int n)
    {
        // Each place gets its own country code C1, C2 and so on, so the place aggregate orders
        // them by that code.
        AlbumListing::place(n, "C" + std::to_string(n), "c");
    }

    // The cover IDs of an album for a user; "error N" on a failure.
    Ids covers(const char* user, const char* album)
    {
        json_object* list = nullptr;
        int rc = Get_Album_Cover(user, album, &list);
        // The list is handed to held before rc is checked, so it is released on both paths.
        RAIIful_Json held(list);
        if (rc != 0)
            return {"error " + std::to_string(rc)};
        return ids(list);
    }

    // "count/ascending" of an album for a user; "error N" on a failure.
    std::string item_number(const char* user, const char* album)
    {
        int n = -1, asc = -1;
        // n and asc keep -1 unless the call sets them.
        int rc = Get_Album_Item_Number_Order(user, album, n, asc);
        if (rc != 0)
            return "error " + std::to_string(rc);
        return std::to_string(n) + "/" + std::to_string(asc);
    }
};

TEST_F(AlbumCovers, GeneralAlbumShowsItsOwnersChoiceToEveryRecipient)
{
    // new.jpg is GE:100's newest member but lies in alice's home. newest-flat.jpg has width 0 and
    // is not listed, and in-1000.jpg belongs to album 1000 only, so the default cover is new.jpg.
    std::string old_photo = media(photos, "old.jpg", 1500000000, "general_album = '[0,100]'");
    std::string new_home = media(alice_home, "new.jpg", 1600000000, "general_album = '[0,100]'");
    media(photos, "newest-flat.jpg", 1700000000, "general_album = '[0,100]', width = 0");
    media(photos, "in-1000.jpg", 1800000000, "general_album = '[0,1000]'");

    // Without a choice: the newest listable member as the owner sees it, for bob too.
    EXPECT_EQ(Ids{new_home}, covers("alice", "GE:100"));
    // bob cannot see alice's home, yet he gets new.jpg because the cover follows the owner's view.
    EXPECT_EQ(Ids{new_home}, covers("bob", "GE:100"));
    // carol has no share and gets -13; a missing album gives -2.
    EXPECT_EQ(Ids{"error -13"}, covers("carol", "GE:100"));
    EXPECT_EQ(Ids{"error -2"}, covers("alice", "GE:101"));

    // The owner's choice for everybody; a recipient's own row counts for nothing.
    choose("GE:100", "alice", old_photo);
    choose("GE:100", "bob", new_home);
    EXPECT_EQ(Ids{old_photo}, covers("alice", "GE:100"));
    EXPECT_EQ(Ids{old_photo}, covers("bob", "GE:100"));

    // The count is 2 (old.jpg and new.jpg) for owner and recipient alike. The order row written
    // next changes ascending for alice only.
    EXPECT_EQ("2/0", item_number("alice", "GE:100"));
    EXPECT_EQ("2/0", item_number("bob", "GE:100"));
    exec("INSERT INTO LM_Album_Order VALUES ('GE:100', 'alice', 'time', 1);");
    EXPECT_EQ("2/1", item_number("alice", "GE:100"));
    EXPECT_EQ("2/0", item_number("bob", "GE:100"));
    EXPECT_EQ("error -13", item_number("carol", "GE:100"));
    // For a missing album carol gets -2 rather than -13.
    EXPECT_EQ("error -2", item_number("carol", "GE:101"));

    json_object* list = nullptr;
    ASSERT_EQ(0, Get_Album_Cover("alice", "GE:100", &list));
    RAIIful_Json held(list);
    json_object* cover = Json_List_Child(list, 0);
    // Each cover item carries these four keys.
    for (const char* key : {"id", "mtime", "thumbnail", "orientation"}) {
        json_object* value = nullptr;
        EXPECT_EQ(0, Json_Dict_Find_Obj(cover, key, &value)) << key;
    }
}

TEST_F(AlbumCovers, DefaultAlbumsShowTheViewersOwnMedia)
{
    // bob sees only the photos media, while alice sees both folders. So her video album has two
    // items with home_video newest, and each user's favorites are the media whose favorite list
    // names that user.
    std::string photo_video = media(photos, "v.mp4", 1500000000, "type = 'video'");
    std::string home_video = media(alice_home, "h.mp4", 1600000000, "type = 'video', favorite = '[0,\"alice\"]'");
    std::string marked = media(photos, "m.jpg", 1400000000, "favorite = '[0,\"bob\"]'");
    // importTime is 50 and 20 seconds before now. r2.jpg has width 0, so only r.jpg counts as
    // recent for bob.
    std::string recent = media(photos, "r.jpg", 1000000000, "importTime = '" + std::to_string(time(nullptr) - 50) + "'");
    std::string more_recent =
        media(photos, "r2.jpg", 1100000000, "importTime = '" + std::to_string(time(nullptr) - 20) + "', width = 0");
    // person and hidden serve only as chosen covers below.
    std::string person = media(photos, "face.jpg", 1000000000);
    std::string hidden = media(alice_home, "face2.jpg", 1000000000);

    // Each case checks the covers and "count/ascending". carol sees none of these media, so her
    // recent album is empty, and alice gets -13 for bob's custom album.
    struct Case {
        const char* user;
        const char* album;
        Ids covers;
        const char* number;
    } cases[] = {
        {"alice", "DE:video", {home_video}, "2/0"},
        {"bob", "DE:video", {photo_video}, "1/0"},
        {"bob", "DE:favorite", {marked}, "1/0"},
        {"alice", "DE:favorite", {home_video}, "1/0"},
        // Recent by import time, listable media only.
        {"bob", "DE:recent", {recent}, "1/0"},
        {"carol", "DE:recent", {}, "0/0"},
        // A person album has no cover but a chosen one, and no members of its own.
        {"bob", "DE:people1", {}, "error -22"},
        {"bob", "CU:1", {}, "0/0"},
        {"alice", "CU:1", {"error -13"}, "error -13"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.covers, covers(c.user, c.album)) << c.user << " " << c.album;
        EXPECT_EQ(c.number, item_number(c.user, c.album)) << c.user << " " << c.album;
    }

    // A chosen cover of a default or person album shows only while the chooser sees its media.
    choose("DE:people1", "bob", person, "[1,2,3,4]");
    // hidden is in alice's home, so bob's chosen video cover falls back to the newest video he
    // sees.
    choose("DE:video", "bob", hidden);
    EXPECT_EQ(Ids{person}, covers("bob", "DE:people1"));
    EXPECT_EQ(Ids{photo_video}, covers("bob", "DE:video"));
    // Choosing hidden for the person album leaves it with no cover at all, since that album has no
    // members to fall back on.
    choose("DE:people1", "bob", hidden, "[1,2,3,4]");
    EXPECT_EQ(Ids{}, covers("bob", "DE:people1"));
    // The bbox stored with the choice comes back as JSON on the cover item.
    choose("DE:people1", "bob", person, "[1,2,3,4]");
    json_object* list = nullptr;
    ASSERT_EQ(0, Get_Album_Cover("bob", "DE:people1", &list));
    RAIIful_Json held(list);
    json_object* box = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(list, 0), "bbox", &box));
    EXPECT_STREQ("[1,2,3,4]", Json_To_Plain_String(box));
}

TEST_F(AlbumCovers, PlaceAggregateShowsChosenCoversThenTheFirstPlaces)
{
    std::vector<std::string> newest;
    // Place n gets an older and a newer media; newest[n-1] holds place n's newer one.
    for (int n = 1; n <= 6; ++n) {
        place(n);
        media(photos, "old" + std::to_string(n) + ".jpg", 1400000000 + n, "city = '" + std::to_string(n) + "'");
        newest.push_back(media(photos, "new" + std::to_string(n) + ".jpg", 1500000000 + n,
                               "city = '" + std::to_string(n) + "'"));
    }
    std::string hidden = media(alice_home, "hidden.jpg", 1000000000);
    // Places without a choice, in listing order (country code, then latest time).
    EXPECT_EQ((Ids{newest[0], newest[1], newest[2], newest[3]}), covers("bob", "DE:location"));
    // The count is the six places, not their twelve media.
    EXPECT_EQ("6/0", item_number("bob", "DE:location"));

    // Chosen covers first, even of media the chooser no longer sees; the gaps from the first places.
    choose("DE:location:5", "bob", hidden);
    // Place 1's choice is a media of place 5, and place 5's choice is one bob cannot see. Both
    // still come first, in an order not checked, and places 2 and 3 fill the rest without place 1
    // showing again.
    choose("DE:location:1", "bob", newest[4]);
    Ids got = covers("bob", "DE:location");
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ((std::set<std::string>{hidden, newest[4]}), std::set<std::string>(got.begin(), got.begin() + 2));
    EXPECT_EQ((Ids{newest[1], newest[2]}), Ids(got.begin() + 2, got.end()));

    json_object* list = nullptr;
    ASSERT_EQ(0, Get_Album_Cover("bob", "DE:location", &list));
    RAIIful_Json held(list);
    const char* album = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(Json_List_Child(list, 0), "albumID", &album));
    // The first item names the place whose choice it shows.
    EXPECT_TRUE(std::string(album) == "DE:location:5" || std::string(album) == "DE:location:1") << album;

    // With choices on places 1 to 5 there are five candidates, yet four covers come back.
    for (int n = 2; n <= 4; ++n)
        choose("DE:location:" + std::to_string(n), "bob", newest[0]);
    EXPECT_EQ(4u, covers("bob", "DE:location").size());

    // Frame size does not count in the number of places.
    exec("UPDATE LM_Media SET width = 0;");
    EXPECT_EQ("6/0", item_number("bob", "DE:location"));
}

TEST_F(AlbumCovers, DuplicateAggregateShowsTheNewestCopyOfTheNewestGroups)
{
    std::vector<std::string> newest;
    // Group g has a copy and a newer original, all of size 9; newest[g-1] is group g's original.
    for (int g = 1; g <= 5; ++g) {
        std::string set = "md5sum = 'a" + std::to_string(g) + "', size = 9";
        media(photos, "copy" + std::to_string(g) + ".jpg", 1400000000 + g, set);
        newest.push_back(media(photos, "orig" + std::to_string(g) + ".jpg", 1500000000 + g, set));
    }
    // A copy in alice's home is newer, but not bob's to see.
    media(alice_home, "home5.jpg", 1900000000, "md5sum = 'a5', size = 9");
    // Four groups with the newest originals, from 5 down to 2. Group 5 shows orig5.jpg, not
    // home5.jpg, since bob cannot see alice's home.
    EXPECT_EQ((Ids{newest[4], newest[3], newest[2], newest[1]}), covers("bob", "DE:duplicate"));
    EXPECT_EQ("5/0", item_number("bob", "DE:duplicate"));
    // A single group shows its newest copy and counts the two copies bob sees. alice also sees
    // home5.jpg, so a5 has three for her.
    EXPECT_EQ((Ids{newest[2]}), covers("bob", "DE:duplicate:a3:9"));
    EXPECT_EQ("2/0", item_number("bob", "DE:duplicate:a3:9"));
    EXPECT_EQ("3/0", item_number("alice", "DE:duplicate:a5:9"));
    // An unknown group gives -22, not the -2 of a missing general album.
    EXPECT_EQ(Ids{"error -22"}, covers("bob", "DE:duplicate:xyz:9"));
    EXPECT_EQ("error -22", item_number("bob", "DE:duplicate:xyz:9"));
    // carol sees none of these copies and gets an empty list rather than an error.
    EXPECT_EQ(Ids{}, covers("carol", "DE:duplicate"));
}

}  // namespace
