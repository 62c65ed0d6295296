// lumaro behind lighttpd, over real HTTP with a cookie jar: the gate's answers, the
// upgrade gate, visitors of a share link, and the timeline and folder acts on the demo's media,
// served once in UTC and once in a zone west of it.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/indexing/db_upgrade.h"
#include "host/json_layer.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// Each instance builds its server with the zone string it is given: "" for UTC and "EST5" for a
// zone five hours west of it, named at the instantiation at the end.
class LumaroHttp : public ::testing::TestWithParam<const char*> {
protected:
    // GetParam is usable in the constructor, so the server has its zone before SetUp prepares and
    // starts it.
    LumaroHttp() : server(GetParam()) {}

    void SetUp() override
    {
        // The 510 empty subfolders are made before Prepare_Demo_Root and Start, so they are on
        // disk when the server first runs. FolderActsWalkTheShare needs more of them than the 500
        // that one listSubfolders answer holds.
        ASSERT_EQ(Make_Folders(server.root.path("/volume1/Photos/many")), 0);
        for (int i = 0; i < 510; ++i)
            ASSERT_EQ(mkdir(server.root.path("/volume1/Photos/many/d" + std::to_string(i)).c_str(), 0755), 0);
        server.Prepare_Demo_Root();
        server.Start();
        // Each jar carries the NAS_SID cookie of its own login. bob sees only the Photos share,
        // while alice's view also holds her home.
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    // The caller owns the parsed answer and wraps it in RAIIful_Json. A body that does not parse
    // is reported with its query but still returned, so a later ASSERT on a lookup stops the test.
    json_object* Json(const std::string& query, const std::string& jar)
    {
        std::string body = server.Get(query, jar);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return parsed;
    }

    // True only for the "EST5" instance, since that is the only non-empty parameter.
    bool West() const { return std::string(GetParam()) != ""; }

    E2eServer server;
    std::string alice, bob;
};

TEST_P(LumaroHttp, GateAnswersOverHttp)
{
    int status = 0;
    // With no act and no jar, the act error comes before any session check, and it is sent with
    // HTTP status 200.
    EXPECT_EQ(server.Get("", "", false, &status), kActError);
    EXPECT_EQ(status, 200);
    // An unknown act without a session fails on the session first. With bob's jar it gets as far
    // as the act lookup.
    EXPECT_EQ(server.Get("act=noSuchAct"), kSessionError);
    EXPECT_EQ(server.Get("act=noSuchAct", bob), kActError);
    EXPECT_EQ(server.Get("act=cgi_version"), kSessionError);
    EXPECT_EQ(server.Get("act=cgi_version", bob), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
    EXPECT_EQ(server.Get("act=cgi_version", bob, true), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
    // A logged-in bob is refused setFRstatus with 5025, but without a jar he gets the session
    // error instead.
    EXPECT_EQ(server.Get("act=setFRstatus", bob), "{ \"success\": false, \"error_code\": 5025 }\n");
    EXPECT_EQ(server.Get("act=setFRstatus"), kSessionError);

    // While the upgrade is "upgrading", acts answer 6013 and name the target version. A "failed"
    // upgrade turns even cgi_version into 5035, and "complete" lets it through again.
    ASSERT_EQ(Update_Database_Upgrade_Status("upgrading", 9), 0);
    EXPECT_EQ(server.Get("act=timelineSpan&timeMode=3", bob),
              "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n");
    ASSERT_EQ(Update_Database_Upgrade_Status("failed", 9), 0);
    EXPECT_EQ(server.Get("act=cgi_version", bob),
              "{ \"success\": false, \"error_code\": 5035, \"error_msg\": \"target_version (9)\" }\n");
    ASSERT_EQ(Update_Database_Upgrade_Status("complete", 9), 0);
    EXPECT_EQ(server.Get("act=cgi_version", bob), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
}

TEST_P(LumaroHttp, VisitorCannotLeaveItsAlbum)
{
    const char* albums[2] = {"GE:1700000001", "GE:1700000002"};
    // Only album 1's session goes into the jar, under album 1's own cookie name.
    std::string sessions[2] = {Visitor_Session(albums[0]), Visitor_Session(albums[1])};
    std::string visitor = server.Jar("visitor", {{albums[0], sessions[0]}});
    // The share-link class passes the gate and reaches the act's own parameter checks.
    EXPECT_EQ(server.Get("act=albumTimespan" + Visitor_Query("GE:1700000001"), visitor),
              "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"get album id error.\" }\n");
    // A link visitor reaches album acts only: timeline and folder acts answer the session error.
    EXPECT_EQ(server.Get("act=timelineSpan&timeMode=3" + Visitor_Query("GE:1700000001"), visitor), kSessionError);
    EXPECT_EQ(server.Get("act=listSourceFolder" + Visitor_Query("GE:1700000001"), visitor), kSessionError);
    // Naming an albumId other than the session's album is refused.
    EXPECT_EQ(server.Get("act=albumTimespan" + Visitor_Query("GE:1700000001") + "&albumId=GE:1700000002", visitor),
              kSessionError);
    // Album 2's cookie name carrying album 1's session is refused, so a session only opens the
    // album it was made for.
    std::string forged = server.Jar("forged", {{albums[1], sessions[0]}});
    EXPECT_EQ(server.Get("act=albumTimespan" + Visitor_Query("GE:1700000002"), forged), kSessionError);
}

TEST_P(LumaroHttp, TimelineShowsTheDemoMediaPerPeriod)
{
    // bob sees the share only; in the west zone the first hours of 2020 (UTC) are still 2019.
    std::string expected = West() ? "{\"2023\":2,\"2019\":3}" : "{\"2023\":2,\"2020\":1,\"2019\":2}";
    RAIIful_Json answer(Json("act=timelineSpan&timeMode=3", bob));
    json_object* time = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0);
    EXPECT_EQ(Json_To_Plain_String(time), expected);
    // The timezone parameter overrides the server's zone.
    answer = Json("act=timelineSpan&timeMode=3&timezone=" + Url("GMT+00:00"), bob);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0);
    // With GMT+00:00, both instances give the UTC counts.
    EXPECT_EQ(std::string(Json_To_Plain_String(time)), "{\"2023\":2,\"2020\":1,\"2019\":2}");

    // alice's view holds her home too.
    answer = Json("act=timelineSpan&timeMode=3&timezone=" + Url("GMT+00:00"), alice);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0);
    EXPECT_EQ(std::string(Json_To_Plain_String(time)), "{\"2023\":2,\"2022\":1,\"2021\":1,\"2020\":1,\"2019\":2}");

    // Two periods, two page sizes.
    answer = Json("act=timelineShowlist&timeMode=3&showlist=" + Url("[\"2023\",\"2019\"]") +
                      "&showNumber=" + Url("[1,10]"),
                  bob);
    json_object* y2023 = nullptr;
    json_object* y2019 = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2023", &y2023), 0) << Json_To_String(answer);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &y2019), 0);
    // showNumber pairs with showlist by position. 2023 has 2 media in the span but answers a total
    // of 1 with a page size of 1. 2019, with a page size of 10, answers 2, or 3 in the west zone.
    int total = 0;
    Json_Dict_Find_Int(y2023, "total", &total);
    EXPECT_EQ(total, 1);
    Json_Dict_Find_Int(y2019, "total", &total);
    EXPECT_EQ(total, West() ? 3 : 2);

    // Two periods with only one page size are refused with the message checked below.
    answer = Json("act=timelineShowlist&timeMode=3&showlist=" + Url("[\"2023\",\"2019\"]") +
                      "&showNumber=" + Url("[1]"),
                  bob);
    const char* msg = "";
    Json_Dict_Find_Str(answer, "error_msg", &msg);
    EXPECT_STREQ(msg, "the number of showlist and show number not equal.");

    // This act takes plain values rather than JSON lists. Its 2 items match the 2023 count in
    // bob's span.
    answer = Json("act=timelineOverview&timeMode=3&showlist=2023&showNumber=10", bob);
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0) << Json_To_String(answer);
    EXPECT_EQ(Json_List_Size(items), 2);
}

TEST_P(LumaroHttp, FolderActsWalkTheShare)
{
    RAIIful_Json answer(Json("act=listSourceFolder", bob));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0) << Json_To_String(answer);
    // Folder IDs are taken from the answers: Photos from the source list, and "many" from
    // folderInfoFromName.
    std::string photos = Item_ID(answer, "items", "Photos");
    ASSERT_FALSE(photos.empty());

    answer = Json("act=folderInfoFromName&folderId=" + photos + "&name=many", bob);
    json_object* info = nullptr;
    const char* many = "";
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &info), 0) << Json_To_String(answer);
    ASSERT_EQ(Json_Dict_Find_Str(info, "id", &many), 0);
    std::string manyID = many;

    // A page size of 800 still returns 500 items, while total counts all 510 subfolders.
    answer = Json("act=listSubfolders&folderId=" + manyID + "&showNumber=800", bob);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "folder_items", &items), 0) << Json_To_String(answer);
    EXPECT_EQ(Json_List_Size(items), 500);
    int total = 0;
    Json_Dict_Find_Int(answer, "total", &total);
    EXPECT_EQ(total, 510);

    // Sorted by name, the year folders come before "many".
    answer = Json("act=listFolderItem&folderId=" + photos + "&folderOrder=name", bob);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "folder_items", &items), 0) << Json_To_String(answer);
    EXPECT_EQ(Item_Names(answer, "folder_items"), (std::vector<std::string>{"2019", "2020", "2023", "many"}));
}

// Each instance is named by whether its zone string is empty, so test names read Utc or WestOfUtc.
INSTANTIATE_TEST_SUITE_P(Zones, LumaroHttp, ::testing::Values("", "EST5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "WestOfUtc" : "Utc");
                         });
