// The album listing acts over HTTP on a served root: alice's album "Trip" (rows written into
// the catalogue), shared with bob by exact name and by a link past its date; places stored through the
// geocoding queue, a duplicate found by the checksum queue; the covers of Trip for owner and recipient.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/share_links.h"
#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

// Fixture for the listing tests: three more users, three photos with capture times plus a byte
// copy of one, and alice's "Trip" written straight into the catalogue with a share to bob and an
// expired public link.
class AlbumListHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // b_b and BOB sit close to "bob", so the share listing below can show that recipients
        // match the name exactly and with its case.
        for (auto [name, uid] : {std::make_pair("carol", "2003"), std::make_pair("b_b", "2004"),
                                 std::make_pair("BOB", "2005")})
            server.Hostctl({"user", "add", name, "--uid", uid, "--gid", "100"});
        // carol gets a privilege on Photos while bob and the others get none here.
        server.Hostctl({"share", "privilege", "Photos", "carol", "1"});
        server.Photo("/volume1/Photos/2019/christmas.jpg", "2019:12:25 10:00:00", "firebrick");
        server.Photo("/volume1/Photos/2023/spring.jpg", "2023:04:02 09:15:00", "seagreen");
        server.Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:01 12:00:00", "olive");
        // The copy has the same bytes as christmas.jpg, so the checksum queue later finds one
        // duplicate group of two.
        ASSERT_EQ(Make_Folders(server.root.path("/volume1/Photos/copy")), 0);
        ASSERT_EQ(Copy_File(server.root.path("/volume1/Photos/2019/christmas.jpg"),
                            server.root.path("/volume1/Photos/copy/christmas-copy.jpg")),
                  0);
        // Opens the Photos tree to everyone before Serve and Start, so every user's listing can
        // reach its files.
        ASSERT_EQ(Open_To_All({server.root.path("/volume1/Photos")}), 0);
        server.Serve();
        server.Start();
        for (const char* user : {"alice", "bob", "carol", "b_b", "BOB"})
            jars[user] = server.Jar(user, {{"NAS_SID", server.Login(user)}});

        // alice's "Trip" of two photos, as addGeneral makes it; bob a recipient; a link past its date.
        trip_number = std::to_string((long long)time(nullptr));
        trip = "GE:" + trip_number;
        // One statement batch: the album row with share 3, bob as its only recipient, and
        // christmas.jpg and spring.jpg as members.
        server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user, is_general_album, "
                   "share) VALUES ('" + trip + "', 4, 'general', 'Trip', " + trip_number + ", " + trip_number +
                   ", 'alice', 1, 3);"
                   "INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('" + trip +
                   "', 'alice', '[0,\"bob\"]', 0);"
                   "UPDATE LM_Media SET general_album = '[0," + trip_number +
                   "]' WHERE name IN ('christmas.jpg', 'spring.jpg');");
        LM_Share_Setting link;
        link.pszAlbumID = strdup(trip.c_str());
        link.pszUser = strdup("alice");
        link.pszType = strdup("public");
        // An end date in 2001 is already past, so the link stays switched on yet inactive.
        link.pszEndDate = strdup("2001-01-01");
        link.nSharelinkType = 4;
        // Add_Share_To_Conf returns 0 on success here; any other value stops SetUp.
        ASSERT_EQ(Add_Share_To_Conf(link), 0);
    }

    // A body that does not parse records a failure but still returns nullptr, so the caller
    // continues; callers hold the result in RAIIful_Json.
    json_object* Json(const std::string& query, const std::string& user)
    {
        std::string body = server.Get(query, jars[user]);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return parsed;
    }

    // value starts as nullptr and is returned as the lookup left it; the result of the lookup is
    // ignored.
    static json_object* At(json_object* dict, const char* key)
    {
        json_object* value = nullptr;
        Json_Dict_Find_Obj(dict, key, &value);
        return value;
    }

    static std::string Text(json_object* dict, const char* key)
    {
        const char* value = nullptr;
        return Json_Dict_Find_Str(dict, key, &value) == 0 ? value : "<none>";
    }

    // The albumID of each entry in list order, so a comparison also checks the order.
    static std::vector<std::string> Albums(json_object* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(list); ++i)
            out.push_back(Text(Json_List_Child(list, i), "albumID"));
        return out;
    }

    E2eServer server;
    std::map<std::string, std::string> jars;
    std::string trip_number, trip;
};

TEST_F(AlbumListHttp, OverviewListsDefaultsOwnAlbumsAndAlbumsSharedByExactName)
{
    RAIIful_Json alice(Json("act=listAlbum", "alice"));
    json_object* items = At(alice, "items");
    json_object* smart = At(items, "smart");
    // The five default albums always lead in this fixed order.
    EXPECT_EQ(Albums(smart),
              (std::vector<std::string>{"DE:location", "DE:video", "DE:recent", "DE:favorite", "DE:duplicate"}));
    // The duplicate entry carries exactly these three fields and nothing more.
    EXPECT_STREQ(Json_To_Plain_String(Json_List_Child(smart, 4)),
                 "{\"albumID\":\"DE:duplicate\",\"type\":\"duplicate\",\"name\":\"duplicate\"}");
    ASSERT_EQ(Albums(At(items, "general")), std::vector<std::string>{trip});
    json_object* item = Json_List_Child(At(items, "general"), 0);
    EXPECT_EQ(Text(item, "name"), "Trip");
    EXPECT_EQ(Text(item, "order"), "time");
    // ascending prints as the number 0, and the ID, name and order come from the inserted row.
    EXPECT_EQ(Json_To_Plain_String(At(item, "ascending")), std::string("0"));
    // The link is switched on but past its date.
    EXPECT_EQ(Text(item, "share_link"), "enable");
    EXPECT_EQ(Json_To_Plain_String(At(item, "is_share_link")), std::string("false"));
    // share_user is enabled because of the LM_Share row naming bob.
    EXPECT_EQ(Text(item, "share_user"), "enable");

    // Only bob receives Trip; b_b, BOB and carol receive nothing, and none of the four owns a
    // general album.
    for (const char* user : {"bob", "b_b", "BOB", "carol"}) {
        RAIIful_Json answer(Json("act=listAlbum&albumOrder=recently&order=true", user));
        std::vector<std::string> expected;
        if (strcmp(user, "bob") == 0)
            expected.push_back(trip);
        EXPECT_EQ(Albums(At(At(answer, "items"), "share_to_me")), expected) << user;
        EXPECT_EQ(Albums(At(At(answer, "items"), "general")), std::vector<std::string>{}) << user;
    }
    RAIIful_Json shared(Json("act=listAlbum", "bob"));
    json_object* received = Json_List_Child(At(At(shared, "items"), "share_to_me"), 0);
    // A received entry names its owner and has type "share".
    EXPECT_EQ(Text(received, "user"), "alice");
    EXPECT_EQ(Text(received, "type"), "share");

    // An unknown albumOrder value is refused with 5302 and this message, newline included.
    EXPECT_EQ(server.Get("act=listAlbum&albumOrder=size", jars["bob"]),
              "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"get album list order type error.\" }\n");
}

TEST_F(AlbumListHttp, PlacesDuplicatesAndCoversOfTrip)
{
    // Two places from the geocoding queue, English names for the first only.
    std::string munich = server.Hostctl({"geocode", "store", server.Media_Id("christmas.jpg"), "DE", "Deutschland",
                                         "Bayern", "München"});
    std::string vienna =
        server.Hostctl({"geocode", "store", server.Media_Id("spring.jpg"), "AT", "Österreich", "Wien", "Wien"});
    ASSERT_EQ(munich.rfind("album DE:location:", 0), 0u) << munich;
    std::string munich_album = munich.substr(6, munich.find('\n') - 6);
    std::string vienna_album = vienna.substr(6, vienna.find('\n') - 6);
    // Only the Munich album gets en-US names; Vienna keeps the local ones alone.
    server.Hostctl({"geocode", "language", munich_album, "en-US", "DE", "Germany", "Bavaria", "Munich"});

    RAIIful_Json places(Json("act=listSubalbum&albumType=location&language=de-DE", "bob"));
    // Vienna is listed before Munich for this request.
    ASSERT_EQ(Albums(At(places, "items")), (std::vector<std::string>{vienna_album, munich_album}))
        << Json_To_String(places);
    json_object* at = Json_List_Child(At(places, "items"), 0);
    json_object* de = Json_List_Child(At(places, "items"), 1);
    EXPECT_EQ(Text(de, "city"), "München");
    EXPECT_EQ(Text(de, "country_en-US"), "Germany");
    EXPECT_EQ(Text(de, "city_en-US"), "Munich");
    EXPECT_EQ(Text(at, "country"), "Österreich");
    // A place with no English names gives empty strings, not missing keys.
    EXPECT_EQ(Text(at, "country_en-US"), "");
    EXPECT_EQ(Text(at, "state_en-US"), "");
    EXPECT_EQ(Json_To_Plain_String(At(At(places, "country"), "total")), std::string("2"));

    // The checksum queue, one medium per call, until none is left: the copy makes a group.
    for (int i = 0; i < 20 && server.Hostctl({"queue", "count"}).find("md5 0") == std::string::npos; ++i)
        server.Hostctl({"checksum", "fill"});
    std::string md5;
    // md5sum prints the 32 hex digits first; the group ID joins them with the file size, e.g.
    // "DE:duplicate:<md5>:<size>".
    ASSERT_EQ(Run_Program({"/usr/bin/md5sum", server.root.path("/volume1/Photos/2019/christmas.jpg")}, &md5), 0);
    struct stat st {};
    ASSERT_EQ(stat(server.root.path("/volume1/Photos/2019/christmas.jpg").c_str(), &st), 0);
    std::string group = "DE:duplicate:" + md5.substr(0, 32) + ":" + std::to_string((long long)st.st_size);
    RAIIful_Json groups(Json("act=listSubalbum&albumType=duplicate", "bob"));
    ASSERT_EQ(Albums(At(groups, "items")), std::vector<std::string>{group});
    // number counts the original and its copy.
    EXPECT_EQ(Json_To_Plain_String(At(Json_List_Child(At(groups, "items"), 0), "number")), std::string("2"));
    // video is refused as a sub-album type with code 3202.
    EXPECT_EQ(server.Get("act=listSubalbum&albumType=video", jars["bob"]),
              "{ \"success\": false, \"error_code\": 3202, \"error_msg\": \"album type not support.\" }\n");

    // Trip's cover: the newest member, then alice's choice, the same for bob; carol may not look.
    std::string spring = server.Media_Id("spring.jpg"), christmas = server.Media_Id("christmas.jpg");
    // Asks for Trip's cover as the given user, checks the type, the two members and the descending
    // order, and returns the ID of the first cover.
    auto cover = [&](const char* user) {
        RAIIful_Json answer(Json("act=getCover&albumId=" + Url(trip), user));
        json_object* items = At(answer, "items");
        EXPECT_EQ(Text(answer, "type"), "general");
        EXPECT_EQ(Json_To_Plain_String(At(items, "numbers")), std::string("2"));
        EXPECT_EQ(Json_To_Plain_String(At(items, "order_ascending")), std::string("0"));
        return Text(Json_List_Child(At(items, "cover"), 0), "id");
    };
    // With no cover row both the owner and the recipient get spring.jpg, the member captured in
    // 2023 rather than 2019.
    EXPECT_EQ(cover("alice"), spring);
    EXPECT_EQ(cover("bob"), spring);
    // A cover stored under alice's name, the owner, is what bob sees as well.
    server.Sql("INSERT INTO LM_Album_Cover SELECT '" + trip + "', 'alice', storage, inFile, '' FROM LM_Media WHERE "
               "name = 'christmas.jpg';");
    EXPECT_EQ(cover("alice"), christmas);
    EXPECT_EQ(cover("bob"), christmas);
    // carol reads Photos but is neither owner nor recipient, so she is refused.
    EXPECT_EQ(server.Get("act=getCover&albumId=" + Url(trip), jars["carol"]),
              "{ \"success\": false, \"error_code\": 5025, \"error_msg\": \"has no privilege\" }\n");
    // The aggregates: one cover per place and per group.
    RAIIful_Json place_covers(Json("act=getCover&albumId=DE:location", "bob"));
    // Two places stored above give two covers.
    EXPECT_EQ(Json_List_Size(At(At(place_covers, "items"), "cover")), 2) << Json_To_String(place_covers);
    EXPECT_EQ(Text(place_covers, "type"), "location");
    RAIIful_Json group_covers(Json("act=getCover&albumId=DE:duplicate", "bob"));
    // One duplicate group gives one.
    EXPECT_EQ(Json_To_Plain_String(At(At(group_covers, "items"), "numbers")), std::string("1"));
}
