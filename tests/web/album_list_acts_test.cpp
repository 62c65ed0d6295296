// The album listing acts of lumaro over its CGI interface: their parameter checks and answers, the
// default orders of places and countries, and getCover for albums and folders.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "host/fixture/fixture.h"
#include "host/shares.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

// Two photos in different year folders of "Photos", and a general album GE:100 owned by alice that
// holds both.
class AlbumListActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/2019/old.jpg", "2019:12:25 10:00:00");
        world.Photo("/volume1/Photos/2023/new.jpg", "2023:04:02 09:15:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        old_id = WebWorld::Media_Id("old.jpg");
        new_id = WebWorld::Media_Id("new.jpg");
        ASSERT_FALSE(old_id.empty() || new_id.empty());
        // Written straight into the catalogue after Serve: every media gets the list [0,100],
        // which matches the numeric part of GE:100, so both photos are members.
        Exec("UPDATE LM_Media SET general_album = '[0,100]';"
             "INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) VALUES "
             "('GE:100', 4, 'general', 'Trip', 100, 100, 'alice');");
    }

    // Opens the catalogue anew for each call; a failing ASSERT here returns from Exec only, and
    // the test still records the failure.
    void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    // The "albumID" of each item of a list.
    static std::vector<std::string> Albums(json_object* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* id = "";
            Json_Dict_Find_Str(Json_List_Child(list, i), "albumID", &id);
            out.push_back(id);
        }
        return out;
    }

    static json_object* At(json_object* dict, const char* key)
    {
        json_object* value = nullptr;
        Json_Dict_Find_Obj(dict, key, &value);
        return value;
    }

    // The keys of a dictionary in answer order, blank-separated.
    static std::string Keys(json_object* dict)
    {
        std::string out;
        // Anything that is not an object yields "", and no key list can match that.
        if (!json_object_is_type(dict, json_type_object))
            return out;
        json_object_object_foreach(dict, key, value)
        {
            (void)value;
            // Only the first key goes in without a leading blank, so the result compares exactly
            // with a string like "success cover".
            out += (out.empty() ? "" : " ") + std::string(key);
        }
        return out;
    }

    WebWorld world;
    std::string alice, bob, old_id, new_id;
};

// Builds the server's refusal body byte for byte, including the trailing newline.
static std::string Refusal(int code, const char* msg)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
}

TEST_F(AlbumListActs, ParametersAreCheckedBeforeAnyWork)
{
    struct Case {
        const char* query;
        std::string body;
    } cases[] = {
        {"act=listAlbum&albumOrder=time", Refusal(5302, "get album list order type error.")},
        {"act=listSubalbum", Refusal(5302, "get album type error.")},
        {"act=listSubalbum&albumType=location&albumOrder=size", Refusal(5302, "get album list order type error.")},
        {"act=listSubalbum&albumType=video", Refusal(3202, "album type not support.")},
        {"act=getCover", Refusal(5302, "get album id error.")},
        {"act=getCover&albumId=GE:101", Refusal(5302, "no such album.")},
    };
    // bob has read rights on "Photos", so these replies come from the parameter checks and the
    // album lookup, not from access.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(c.query, bob), c.body) << c.query;
    // Users only: no session, no listing.
    EXPECT_EQ(Error_Code(RAIIful_Json(world.Json("act=listAlbum"))), 5000);
}

TEST_F(AlbumListActs, OverviewAndCoversFollowTheSharing)
{
    // The smart albums come back in a fixed order, and the general list holds only alice's own
    // album.
    RAIIful_Json mine(world.Json("act=listAlbum&albumOrder=recently", alice));
    json_object* items = At(mine, "items");
    EXPECT_EQ(Albums(At(items, "smart")), (std::vector<std::string>{"DE:location", "DE:video", "DE:recent",
                                                                     "DE:favorite", "DE:duplicate"}));
    EXPECT_EQ(Albums(At(items, "general")), std::vector<std::string>{"GE:100"});

    // bob is no recipient yet: no shared album, no cover.
    RAIIful_Json his(world.Json("act=listAlbum", bob));
    EXPECT_EQ(Albums(At(At(his, "items"), "share_to_me")), std::vector<std::string>{});
    EXPECT_EQ(world.Body("act=getCover&albumId=GE:100", bob), Refusal(5025, "has no privilege"));

    // Shares GE:100 with bob and gives alice, but not bob, an order row with ascending set to 1.
    Exec("UPDATE LM_Album SET share = 1 WHERE albumID = 'GE:100';"
         "INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:100', 'alice', '[0,\"bob\"]');"
         "INSERT INTO LM_Album_Order VALUES ('GE:100', 'alice', 'time', 1);");
    RAIIful_Json shared(world.Json("act=listAlbum", bob));
    EXPECT_EQ(Albums(At(At(shared, "items"), "share_to_me")), std::vector<std::string>{"GE:100"});
    // The owner's direction for the owner only; the newest member for both.
    for (auto [cookie, ascending] : {std::make_pair(alice, 1), std::make_pair(bob, 0)}) {
        RAIIful_Json answer(world.Json("act=getCover&albumId=GE:100", cookie));
        // The key lists must match exactly, so an added or missing field makes the check fail.
        EXPECT_EQ(Keys(answer), "success items type") << Json_To_String(answer);
        json_object* items = At(answer, "items");
        EXPECT_EQ(Keys(items), "numbers order_ascending cover");
        // The album holds two members, old.jpg and new.jpg.
        EXPECT_EQ(Json_To_Plain_String(At(items, "numbers")), std::string("2"));
        EXPECT_EQ(Json_To_Plain_String(At(items, "order_ascending")), std::to_string(ascending));
        const char* id = "";
        Json_Dict_Find_Str(Json_List_Child(At(items, "cover"), 0), "id", &id);
        EXPECT_EQ(id, new_id);
        EXPECT_EQ(Json_To_Plain_String(At(answer, "type")), std::string("\"general\""));
    }
}

TEST_F(AlbumListActs, PlacesGoByNameAndTheirCountriesAreOnlyThoseOfTheUsersMedia)
{
    // Places 1 and 2 hold the photos, in one country; by name they swap. Place 3 in "Aland" holds
    // nothing bob sees: neither it nor its country is his to know of.
    Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) VALUES "
         "('DE:location:1', 2, 'location', 'b', 0, 0, 'admin'), ('DE:location:2', 2, 'location', 'a', 0, 0, 'admin'), "
         "('DE:location:3', 2, 'location', 'c', 0, 0, 'admin');"
         "INSERT INTO LM_Location VALUES ('DE:location:3', 'default', 'A', 'Aland', 's', 'c'), "
         "('DE:location:1', 'default', 'Z', 'Zland', 's', 'c'), ('DE:location:2', 'default', 'Z', 'Zland', 's', 'c');"
         "UPDATE LM_Media SET city = CASE name WHEN 'old.jpg' THEN '1' ELSE '2' END;");
    struct Case {
        const char* extra;
        std::vector<std::string> places;
    } cases[] = {
        {"", {"DE:location:1", "DE:location:2"}},  // places by name descending
        {"&order=true", {"DE:location:2", "DE:location:1"}},
        {"&albumOrder=name&order=true", {"DE:location:2", "DE:location:1"}},
        {"&albumOrder=recently", {"DE:location:2", "DE:location:1"}},
    };
    // Collects the country names under "country"/"items" in answer order; a missing key gives an
    // empty list.
    auto countries = [](json_object* answer) {
        std::vector<std::string> names;
        json_object* items = At(At(answer, "country"), "items");
        for (int i = 0; i < Json_List_Size(items); ++i) {
            const char* name = "";
            Json_Dict_Find_Str(Json_List_Child(items, i), "country", &name);
            names.push_back(name);
        }
        return names;
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json(std::string("act=listSubalbum&albumType=location") + c.extra, bob));
        EXPECT_EQ(Albums(At(answer, "items")), c.places) << c.extra;
        int total = 0;
        EXPECT_EQ(Json_Dict_Find_Int(answer, "total", &total), 0);
        // total counts only places 1 and 2; place 3 holds no media.
        EXPECT_EQ(total, 2);
        EXPECT_EQ(countries(answer), std::vector<std::string>{"Zland"}) << Json_To_String(answer);
    }
    // Without his right on "Photos", bob has no places and no countries at all.
    ASSERT_EQ(Host_Set_Privilege("Photos", "bob", HOST_PRIVILEGE_NONE), 0);
    RAIIful_Json none(world.Json("act=listSubalbum&albumType=location", bob));
    EXPECT_EQ(Albums(At(none, "items")), std::vector<std::string>{});
    EXPECT_EQ(countries(none), std::vector<std::string>{}) << Json_To_String(none);
    // Duplicate groups answer no countries.
    ASSERT_EQ(Host_Set_Privilege("Photos", "bob", HOST_PRIVILEGE_READ_ONLY), 0);
    // Both photos now share the same md5sum and size, and so form one duplicate group whose ID is
    // built from those two values: "DE:duplicate:ab:3".
    Exec("UPDATE LM_Media SET md5sum = 'ab', size = 3;");
    RAIIful_Json groups(world.Json("act=listSubalbum&albumType=duplicate", bob));
    EXPECT_EQ(Albums(At(groups, "items")), std::vector<std::string>{"DE:duplicate:ab:3"});
    // The country key is missing altogether, not just empty.
    EXPECT_EQ(At(groups, "country"), nullptr);
}

TEST_F(AlbumListActs, FolderCoverWithoutAnAlbum)
{
    RAIIful_Json sources(world.Json("act=listSourceFolder", bob));
    // Looks up the ID of the "Photos" source folder, which the next request needs to find its 2019
    // subfolder by name.
    std::string photos = Item_ID(sources, "items", "Photos");
    ASSERT_FALSE(photos.empty());
    RAIIful_Json info(world.Json("act=folderInfoFromName&folderId=" + photos + "&name=2019", bob));
    const char* folder = "";
    Json_Dict_Find_Str(At(info, "items"), "id", &folder);
    RAIIful_Json answer(world.Json(std::string("act=getCover&folderId=") + folder, bob));
    // A folder cover answers only success and cover, without the numbers, order and type an album
    // gets.
    EXPECT_EQ(Keys(answer), "success cover");
    json_object* cover = At(answer, "cover");
    ASSERT_EQ(Json_List_Size(cover), 1) << Json_To_String(answer);
    const char* id = "";
    Json_Dict_Find_Str(Json_List_Child(cover, 0), "id", &id);
    // old.jpg is the only photo in the 2019 folder.
    EXPECT_EQ(id, old_id);
}
