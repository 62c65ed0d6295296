// vistaweb run as the web server runs it: its gate (act and "sid" first, then the session, the
// upgrade gate and the act), the parameter messages of every act, and the smart albums answered
// from rows written through the smart-album database.
#include "tests/smartapps/vistaweb_world.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class VistawebActs : public ::testing::Test {
protected:
    // Three photos dated April and May 2023, so scene albums fall into the periods 2023:04 (beach)
    // and 2023:05 (shore, snow); the folder is opened to all before the server starts, and alice's
    // sid is taken afterwards.
    void SetUp() override
    {
        world.Photo("/volume1/Photos/beach.jpg", "2023:04:02 09:15:00");
        world.Photo("/volume1/Photos/shore.jpg", "2023:05:10 10:00:00");
        world.Photo("/volume1/Photos/snow.jpg", "2023:05:20 10:00:00");
        ASSERT_EQ(Open_To_All({world.root.path("/volume1/Photos")}), 0);
        world.Serve();
        sid = world.Sid("alice");
    }

    // Scene labels of the three photos, and five groups of two faces each (a group of one face is
    // not listed).
    void Smart_Rows()
    {
        world.Scenes("beach.jpg", {"Beach", "Sea"});
        world.Scenes("shore.jpg", {"Beach"});
        world.Scenes("snow.jpg", {"Snow"});
        // Each group's first face is on beach.jpg and its second on shore.jpg for odd groups (1,
        // 3, 5) or snow.jpg for even ones (2, 4), so every group counts two faces; Beach labels
        // two photos, and Sea and Snow one each.
        for (long long group = 1; group <= 5; ++group) {
            world.Face("beach.jpg", group, group);
            world.Face(group % 2 ? "shore.jpg" : "snow.jpg", 10 + group, group);
        }
    }

    // The members of a JSON dictionary in the order printed.
    static std::vector<std::string> Keys(json_object* dict)
    {
        std::vector<std::string> keys;
        // json-c walks a dictionary in the order its members were added, which is the order
        // printed, so the period order of an answer can be compared directly; the value is unused.
        json_object_object_foreach(dict, key, value)
        {
            (void)value;
            keys.push_back(key);
        }
        return keys;
    }

    // The "name" of each item of a list.
    static std::vector<std::string> Names(json_object* list)
    {
        std::vector<std::string> names;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* name = nullptr;
            Json_Dict_Find_Str(Json_List_Child(list, i), "name", &name);
            // A missing or non-string name gives an empty entry, so positions still match the
            // list's items.
            names.push_back(name ? name : "");
        }
        return names;
    }

    VistawebWorld world;
    std::string sid;
};

TEST_F(VistawebActs, ActAndSidComeBeforeTheSessionThenTheUpgradeGateThenTheAct)
{
    const std::string bad_act = Bare_Error(5301), no_session = Bare_Error(5000);
    // The sid has the form "sid=<token>&"; dropping its first four characters and its last one
    // leaves the bare token, which is then sent as a cookie.
    const std::string token = sid.substr(4, sid.size() - 5);
    struct Case {
        std::string query, cookie, body;
    } cases[] = {
        {"act=cgi_version", "", bad_act},  // no "sid": the act error, even for the version
        {"act=listAlbum", "NAS_SID=" + token, bad_act},
        {sid, "", bad_act},  // no act
        {"sid=not-a-token&act=listAlbum", "", no_session},
        {sid + "act=nosuchact", "", bad_act},
        {sid + "act=ListAlbum", "", bad_act},  // names are case-sensitive
        {"sid=not-a-token&act=nosuchact", "", no_session},
    };
    // A cookie alone is no sid, and an unknown or wrongly cased act never reaches the session
    // check: each of these gets the act error before the session error.
    for (const Case& c : cases)
        EXPECT_EQ(c.body, world.Answer(c.query, c.cookie)) << c.query;

    // The version answer is written by the act itself: no header, the body alone after the empty line.
    EXPECT_EQ("\r\n{ \"success\": true, \"cgi_version\": \"1.1.0\" }\n", world.Get(sid + "act=cgi_version"));

    // While an upgrade runs, every act with a sid gets 6013 and the target version, even an
    // unknown act.
    world.Set_Upgrade_Status("upgrading", 9);
    for (const char* act : {"cgi_version", "listAlbum", "nosuchact"})
        EXPECT_EQ(Error_Answer(6013, "target_version (9)"), world.Answer(sid + "act=" + act)) << act;
    EXPECT_EQ(bad_act, world.Answer("act=listAlbum")) << "the act error comes before the upgrade gate";
    // A failed upgrade answers 5035 instead, with its own target version.
    world.Set_Upgrade_Status("failed", 4);
    EXPECT_EQ(Error_Answer(5035, "target_version (4)"), world.Answer(sid + "act=listAlbum"));
    // With the upgrade status file gone, the gate answers a bare 5052 and the act does not run.
    unlink(world.root.path("/usr/local/Pkghub/lumaro/etc/db_upgrade.json").c_str());
    EXPECT_EQ(Bare_Error(5052), world.Answer(sid + "act=listAlbum"));
}

TEST_F(VistawebActs, EveryActAnswersItsOwnParameterMessages)
{
    world.Kinds(true, true);
    Smart_Rows();
    // The Beach album exists because Smart_Rows labels two photos with it, so these cases fail on
    // the parameter each one names, not on the album.
    const std::string beach = "albumId=DE:scene:Beach&";
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=getCover", "get album id error."},
        {"act=getCover&albumId=DE:recent", "no such album."},
        {"act=albumTimespan", "get album id error."},
        {"act=albumTimespan&" + beach, "get timeline show mode error."},
        {"act=albumTimespan&" + beach + "timeMode=x", "get timeline show mode error."},
        {"act=albumTimespan&albumId=DE:scene:Nothing&timeMode=2", "no such album."},
        {"act=listSubalbum", "get album type error."},
        {"act=listSubalbum&albumType=scene&albumOrder=size", "get album order type error."},
        {"act=listSubalbum&albumType=face", "no such album."},
        {"act=listAlbumMedia", "get album id error."},
        {"act=listAlbumMedia&" + beach, "get number of medias shown error."},
        {"act=listAlbumMedia&" + beach + "showNumber=%5B1", "get number of medias shown error."},
        {"act=listAlbumMedia&" + beach + "showNumber=%7B%7D", "shown number is NOT json list."},
        {"act=listAlbumMedia&" + beach + "showNumber=%5B5%5D", "get timeline show region error."},
        {"act=listAlbumMedia&" + beach + "showNumber=%5B5%5D&showlist=%7B%7D", "timeline show region is NOT json list."},
        {"act=listAlbumMedia&" + beach + "showNumber=%5B5%5D&showlist=" + Url_List({"2023:04"}),
         "get timeline show mode error."},
        {"act=listAlbumMedia&" + beach + "showNumber=%5B5%5D&timeMode=2&showlist=" + Url_List({"2023:04", "2023:05"}),
         "the number of showlist and show number not equal."},
        // The period loop's own bounds: a page size beyond 32 bits.
        {"act=listAlbumMedia&" + beach + "showNumber=%5B4294967296%5D&timeMode=2&showlist=" + Url_List({"2023:04"}),
         "parameter error."},
        {"act=setSceneCover", "get album id error."},
        {"act=setSceneCover&" + beach, "get image id error."},
        {"act=setSceneCover&" + beach + "mediaId=v1:999999", "no such image or album."},
        {"act=setSceneAlbum", "get album id error."},
        {"act=setSceneAlbum&albumId=DE:scene:Beach", "album id not JSON list."},
        {"act=setSceneAlbum&albumId=%7B%7D", "album id not JSON list."},
        {"act=setSceneAlbum&albumId=" + Url_List({"DE:scene:Beach"}), "get show state error."},
        {"act=setSceneAlbum&set=maybe&albumId=" + Url_List({"DE:scene:Beach"}), "get show state error."},
        {"act=setSceneAlbum&set=0&albumId=" + Url_List({"DE:scene:Nothing"}), "no such album."},
        {"act=setMediaScene", "get image ID error."},
        {"act=setMediaScene&mediaId=v1:1", "image ID not JSON list."},
        {"act=setMediaScene&mediaId=" + Url_List({"v1:1"}), "get album id error."},
        {"act=setMediaScene&" + beach + "mediaId=" + Url_List({"v1:1"}), "get show state error."},
        {"act=setMediaScene&" + beach + "set=0&mediaId=" + Url_List({"v1:999999"}), "no such image or album."},
        {"act=nliSearchByText", "empty search keyword"},
        {"act=nliSearchByText&searchKey=", "empty search keyword"},
        // An end without a year cannot be had; a start alone is no window.
        {"act=nliSearchByText&searchKey=sea&startTime=2023:01:01&endTime=04:02", "get timeline show mode error."},
        {"act=searchAlbum", "empty search keyword"},
        {"act=searchAlbum&searchKey=", "empty search keyword"},
        {"act=getSearchImage", "empty search ID."},
        {"act=getSearchImage&searchID=&thumbnailSize=256", "empty search ID."},
        {"act=getSearchImage&searchID=nli-alice1", "empty thumbnail size."},
        {"act=getSearchImage&searchID=nli-alice1&thumbnailSize=big", "empty thumbnail size."},
        {"act=getSearchImage&searchID=nli-alice1&thumbnailSize=512", "unsupported thumbnail size."},
    };
    // More periods than one request may ask for.
    std::vector<std::string> periods(1001, "2023:04");
    // Builds "[1,1,...,1]" with one count per period: for three periods the loop yields "[1,1,1]",
    // the comma being written before every entry but the first.
    std::string sizes = "[";
    for (size_t i = 0; i < periods.size(); ++i)
        sizes += i ? ",1" : "1";
    const std::string tooMany = "act=listAlbumMedia&" + beach + "timeMode=2&showNumber=" + Url(sizes + "]") +
                                "&showlist=" + Url_List(periods);

    // Refusals change nothing, so the requests run side by side and are checked in order.
    const size_t n = std::size(cases);
    // Index n is the over-long request and the others are the cases in order, so answers[i] always
    // belongs to cases[i].
    const std::vector<std::string> answers =
        Side_By_Side(n + 1, [&](size_t i) { return world.Answer(sid + (i < n ? cases[i].query : tooMany)); });
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(Error_Answer(5302, cases[i].msg), answers[i]) << cases[i].query;
    // 1001 periods, each with a valid count, are refused as a whole with the generic parameter
    // message.
    EXPECT_EQ(Error_Answer(5302, "parameter error."), answers[n]);
}

TEST_F(VistawebActs, AlbumsSubAlbumsAndCoversFollowTheSwitchesAndTheUsersChoices)
{
    Smart_Rows();
    world.Kinds(true, true);
    // Without client_support_scene only the face album is listed, even with both kinds switched
    // on.
    RAIIful_Json plain(world.Parsed(sid + "act=listAlbum"));
    EXPECT_EQ("{\"success\":true,\"total\":1,\"items\":[{\"albumID\":\"DE:face\",\"type\":\"face\",\"name\":\"face\"}]}",
              std::string(Json_To_Plain_String(plain)));
    RAIIful_Json both(world.Parsed(sid + "act=listAlbum&client_support_scene=true"));
    int total = 0;
    Json_Dict_Find_Int(both, "total", &total);
    EXPECT_EQ(2, total);

    RAIIful_Json faces(world.Parsed(sid + "act=getCover&albumId=DE:face"));
    const char* type = nullptr;
    json_object *items = nullptr, *covers = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(faces, "type", &type)) << Json_To_Plain_String(faces);
    EXPECT_STREQ("face", type);
    ASSERT_EQ(0, Json_Dict_Find_Obj(faces, "items", &items));
    ASSERT_EQ(0, Json_Dict_Find_Obj(items, "cover", &covers));
    // The face cover lists four groups while "numbers" reports all five; every listed group has
    // its two faces.
    EXPECT_EQ(4, Json_List_Size(covers)) << Json_To_Plain_String(faces);
    int groups = 0;
    Json_Dict_Find_Int(items, "numbers", &groups);
    EXPECT_EQ(5, groups);
    for (int i = 0; i < Json_List_Size(covers); ++i) {
        int count = 0;
        EXPECT_EQ(0, Json_Dict_Find_Int(Json_List_Child(covers, i), "count", &count)) << i;
        EXPECT_EQ(2, count) << i;
    }

    // By count, most first; by name ascending; a hidden album stays listed with status 0.
    RAIIful_Json by_count(world.Parsed(sid + "act=listSubalbum&albumType=scene"));
    json_object* list = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(by_count, "items", &list)) << Json_To_Plain_String(by_count);
    // Beach leads the count order with two photos, against one each for Sea and Snow.
    EXPECT_EQ("Beach", Names(list).at(0));
    // beach.jpg has no Snow label, so it cannot become Snow's cover.
    EXPECT_EQ(Error_Answer(5302, "no such image or album."), world.Answer(sid + "act=setSceneCover&albumId=DE:scene:Snow&mediaId=" +
                                                               world.Media_Id("beach.jpg")));
    // An unknown album in the list does not fail the call as long as a real one (Sea) is present;
    // Sea is hidden here.
    EXPECT_EQ("{ \"success\": true }\n",
              world.Answer(sid + "act=setSceneAlbum&set=0&albumId=" + Url_List({"DE:scene:Nothing", "DE:scene:Sea"})));
    RAIIful_Json by_name(world.Parsed(sid + "act=listSubalbum&albumType=scene&albumOrder=name&order=1"));
    ASSERT_EQ(0, Json_Dict_Find_Obj(by_name, "items", &list));
    EXPECT_EQ((std::vector<std::string>{"Beach", "Sea", "Snow"}), Names(list));
    int status = -1;
    // Index 1 is Sea in name order, and its status of 0 confirms it is still listed while hidden.
    Json_Dict_Find_Int(Json_List_Child(list, 1), "status", &status);
    EXPECT_EQ(0, status);

    // The scene search finds shown albums only, and never a face album.
    EXPECT_EQ("{ \"success\": true, \"scene\": [ { \"albumID\": \"DE:scene:Beach\", \"name\": \"Beach\", \"count\": 2 } ], "
              "\"face\": [ ] }",
              world.Answer(sid + "act=searchAlbum&searchKey=bEaCh"));
    // The match ignores case ("bEaCh" finds Beach), but the hidden Sea is not found at all.
    EXPECT_EQ("{ \"success\": true, \"scene\": [ ], \"face\": [ ] }", world.Answer(sid + "act=searchAlbum&searchKey=Sea"));

    // A file hidden in an album leaves it; the periods of the album count what is left.
    EXPECT_EQ("{ \"success\": true }\n", world.Answer(sid + "act=setMediaScene&albumId=DE:scene:Beach&set=0&mediaId=" +
                                                      Url_List({world.Media_Id("shore.jpg")})));
    // With shore.jpg hidden from Beach, only beach.jpg is left, so 2023:05 disappears and 2023:04
    // counts 1.
    EXPECT_EQ("{ \"success\": true, \"timespan\": 1, \"time\": { \"2023:04\": 1 } }",
              world.Answer(sid + "act=albumTimespan&albumId=DE:scene:Beach&timeMode=2"));

    // With the second switch off, the scene albums are no longer found.
    world.Kinds(true, false);
    EXPECT_EQ(Error_Answer(5302, "no such album."), world.Answer(sid + "act=listSubalbum&albumType=scene"));
}

TEST_F(VistawebActs, AlbumMediaAnswerOnePagePerPeriodInTheOrderAsked)
{
    world.Kinds(false, true);
    Smart_Rows();
    // The second count is sent as the string "10", and it pages like the number 10.
    const std::string query = sid + "act=listAlbumMedia&albumId=DE:scene:Beach&timeMode=2&showNumber=" +
                              Url("[10,\"10\"]") + "&showlist=";
    struct Case {
        std::string extra;
        std::vector<std::string> periods;
        std::vector<int> totals;
    } cases[] = {
        {"", {"2023:05", "2023:04"}, {1, 1}},
        {"&offset=7", {"2023:04", "2023:05"}, {1, 1}},  // an offset that is no list: 0 everywhere
        {"&offset=" + Url("[1,0]"), {"2023:04", "2023:05"}, {0, 1}},
        {"&order=1", {"2023:04", "2023:06"}, {1, 0}},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Parsed(query + Url_List(c.periods) + c.extra));
        std::vector<std::string> keys = Keys(answer);
        EXPECT_EQ((std::vector<std::string>{c.periods[0], c.periods[1], "success"}), keys) << c.extra;
        for (size_t i = 0; i < 2; ++i) {
            json_object* period = nullptr;
            int total = -1;
            Json_Dict_Find_Obj(answer, c.periods[i].c_str(), &period);
            Json_Dict_Find_Int(period, "total", &total);
            EXPECT_EQ(c.totals[i], total) << c.extra << " " << c.periods[i];
        }
    }
    // A failing period answers its error alone, nothing of the periods before it.
    EXPECT_EQ(Error_Answer(5302, "get timeline show mode error."),
              world.Answer(query + Url_List({"2023:04", "2023:13"})));
    EXPECT_EQ(Error_Answer(5302, "no such album."),
              world.Answer(sid + "act=listAlbumMedia&albumId=DE:scene:Nothing&timeMode=2&showNumber=" + Url("[1]") +
                           "&showlist=" + Url_List({"2023:04"})));
}

}  // namespace
