// Album covers and item numbers as library calls: chosen covers (a general album's owner's for
// everybody), the newest listable member through the viewer's eyes, the four covers of the place
// and duplicate aggregates, and the item number with the stored direction.
#include "catalogue/ops/album_listing.h"
#include "tests/catalogue/ops/read_model_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Ids = std::vector<std::string>;

class AlbumCovers : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        add_user("carol", 2003);
        init_user("carol");
        photos = share_root("Photos");
        alice_home = home_root("alice");
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
             "('GE:100', 4, 'general', 'Trip', 100, 'alice', 1), ('CU:1', 3, 'custom', 'c', 1, 'bob', 0), "
             "('DE:people1', 5, 'people', 'p', 1, 'admin', 0);");
        exec("INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:100', 'alice', '[0,\"bob\"]');");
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

    void choose(const std::string& album, const std::string& user, const std::string& id, const std::string& bbox = "")
    {
        long long inode = atoll(id.substr(id.find(':') + 1).c_str());
        exec("INSERT OR REPLACE INTO LM_Album_Cover VALUES (" + quote(album) + ", " + quote(user) + ", 'volume1', " +
             std::to_string(inode) + ", " + quote(bbox) + ");");
    }

    void place(int n)
    {
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES ('DE:location:" +
             std::to_string(n) + "', 2, 'location', 'p', 0, 'admin');");
        exec("INSERT INTO LM_Location VALUES ('DE:location:" + std::to_string(n) + "', 'default', 'C" +
             std::to_string(n) + "', 'c', 's', 'c');");
    }

    // The cover IDs of an album for a user; "error N" on a failure.
    Ids covers(const char* user, const char* album)
    {
        json_object* list = nullptr;
        int rc = Get_Album_Cover(user, album, &list);
        RAIIful_Json held(list);
        if (rc != 0)
            return {"error " + std::to_string(rc)};
        return ids(list);
    }

    // "count/ascending" of an album for a user; "error N" on a failure.
    std::string number(const char* user, const char* album)
    {
        int n = -1, asc = -1;
        int rc = Get_Album_Item_Number_Order(user, album, n, asc);
        if (rc != 0)
            return "error " + std::to_string(rc);
        return std::to_string(n) + "/" + std::to_string(asc);
    }

    Fx_Folder photos, alice_home;
};

TEST_F(AlbumCovers, GeneralAlbumShowsItsOwnersChoiceToEveryRecipient)
{
    std::string old_photo = media(photos, "old.jpg", 1500000000, "general_album = '[0,100]'");
    std::string new_home = media(alice_home, "new.jpg", 1600000000, "general_album = '[0,100]'");
    media(photos, "newest-flat.jpg", 1700000000, "general_album = '[0,100]', width = 0");
    media(photos, "in-1000.jpg", 1800000000, "general_album = '[0,1000]'");

    // Without a choice: the newest listable member as the owner sees it, for bob too.
    EXPECT_EQ(Ids{new_home}, covers("alice", "GE:100"));
    EXPECT_EQ(Ids{new_home}, covers("bob", "GE:100"));
    EXPECT_EQ(Ids{"error -13"}, covers("carol", "GE:100"));
    EXPECT_EQ(Ids{"error -2"}, covers("alice", "GE:101"));

    // The owner's choice for everybody; a recipient's own row counts for nothing.
    choose("GE:100", "alice", old_photo);
    choose("GE:100", "bob", new_home);
    EXPECT_EQ(Ids{old_photo}, covers("alice", "GE:100"));
    EXPECT_EQ(Ids{old_photo}, covers("bob", "GE:100"));

    EXPECT_EQ("2/0", number("alice", "GE:100"));
    EXPECT_EQ("2/0", number("bob", "GE:100"));
    exec("INSERT INTO LM_Album_Order VALUES ('GE:100', 'alice', 'time', 1);");
    EXPECT_EQ("2/1", number("alice", "GE:100"));
    EXPECT_EQ("2/0", number("bob", "GE:100"));
    EXPECT_EQ("error -13", number("carol", "GE:100"));
    EXPECT_EQ("error -2", number("carol", "GE:101"));

    json_object* list = nullptr;
    ASSERT_EQ(0, Get_Album_Cover("alice", "GE:100", &list));
    RAIIful_Json held(list);
    json_object* cover = Json_List_Child(list, 0);
    for (const char* key : {"id", "mtime", "thumbnail", "orientation"}) {
        json_object* value = nullptr;
        EXPECT_EQ(0, Json_Dict_Find_Obj(cover, key, &value)) << key;
    }
}

TEST_F(AlbumCovers, DefaultAlbumsShowTheViewersOwnMedia)
{
    std::string photo_video = media(photos, "v.mp4", 1500000000, "type = 'video'");
    std::string home_video = media(alice_home, "h.mp4", 1600000000, "type = 'video', favorite = '[0,\"alice\"]'");
    std::string marked = media(photos, "m.jpg", 1400000000, "favorite = '[0,\"bob\"]'");
    std::string recent = media(photos, "r.jpg", 1000000000, "importTime = '" + std::to_string(time(nullptr) - 50) + "'");
    std::string more_recent =
        media(photos, "r2.jpg", 1100000000, "importTime = '" + std::to_string(time(nullptr) - 20) + "', width = 0");
    std::string person = media(photos, "face.jpg", 1000000000);
    std::string hidden = media(alice_home, "face2.jpg", 1000000000);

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
        EXPECT_EQ(c.number, number(c.user, c.album)) << c.user << " " << c.album;
    }

    // A chosen cover of a default or person album shows only while the chooser sees its media.
    choose("DE:people1", "bob", person, "[1,2,3,4]");
    choose("DE:video", "bob", hidden);
    EXPECT_EQ(Ids{person}, covers("bob", "DE:people1"));
    EXPECT_EQ(Ids{photo_video}, covers("bob", "DE:video"));
    choose("DE:people1", "bob", hidden, "[1,2,3,4]");
    EXPECT_EQ(Ids{}, covers("bob", "DE:people1"));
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
    for (int n = 1; n <= 6; ++n) {
        place(n);
        media(photos, "old" + std::to_string(n) + ".jpg", 1400000000 + n, "city = '" + std::to_string(n) + "'");
        newest.push_back(media(photos, "new" + std::to_string(n) + ".jpg", 1500000000 + n,
                               "city = '" + std::to_string(n) + "'"));
    }
    std::string hidden = media(alice_home, "hidden.jpg", 1000000000);
    // Places without a choice, in listing order (country code, then latest time).
    EXPECT_EQ((Ids{newest[0], newest[1], newest[2], newest[3]}), covers("bob", "DE:location"));
    EXPECT_EQ("6/0", number("bob", "DE:location"));

    // Chosen covers first, even of media the chooser no longer sees; the gaps from the first places.
    choose("DE:location:5", "bob", hidden);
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
    EXPECT_TRUE(std::string(album) == "DE:location:5" || std::string(album) == "DE:location:1") << album;

    for (int n = 2; n <= 4; ++n)
        choose("DE:location:" + std::to_string(n), "bob", newest[0]);
    EXPECT_EQ(4u, covers("bob", "DE:location").size());

    // Frame size does not count in the number of places.
    exec("UPDATE LM_Media SET width = 0;");
    EXPECT_EQ("6/0", number("bob", "DE:location"));
}

TEST_F(AlbumCovers, DuplicateAggregateShowsTheNewestCopyOfTheNewestGroups)
{
    std::vector<std::string> newest;
    for (int g = 1; g <= 5; ++g) {
        std::string set = "md5sum = 'a" + std::to_string(g) + "', size = 9";
        media(photos, "copy" + std::to_string(g) + ".jpg", 1400000000 + g, set);
        newest.push_back(media(photos, "orig" + std::to_string(g) + ".jpg", 1500000000 + g, set));
    }
    // A copy in alice's home is newer, but not bob's to see.
    media(alice_home, "home5.jpg", 1900000000, "md5sum = 'a5', size = 9");
    EXPECT_EQ((Ids{newest[4], newest[3], newest[2], newest[1]}), covers("bob", "DE:duplicate"));
    EXPECT_EQ("5/0", number("bob", "DE:duplicate"));
    EXPECT_EQ((Ids{newest[2]}), covers("bob", "DE:duplicate:a3:9"));
    EXPECT_EQ("2/0", number("bob", "DE:duplicate:a3:9"));
    EXPECT_EQ("3/0", number("alice", "DE:duplicate:a5:9"));
    EXPECT_EQ(Ids{"error -22"}, covers("bob", "DE:duplicate:xyz:9"));
    EXPECT_EQ("error -22", number("bob", "DE:duplicate:xyz:9"));
    EXPECT_EQ(Ids{}, covers("carol", "DE:duplicate"));
}

}  // namespace
