// peopleweb behind lighttpd: the gate's fixed answers and the people acts over HTTP, every request
// naming its session in "sid", on a served root whose catalogue holds faces in groups.
#include "tests/e2e/e2e_fixture.h"
#include "tests/smartapps/peopleweb_faces.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Exact bodies of peopleweb, including the trailing newline, because answers are compared as whole
// strings.
const char kPeopleBadAct[] = "{ \"success\": false, \"error_code\": 5301 }\n";
const char kPeopleNoSession[] = "{ \"success\": false, \"error_code\": 5000 }\n";
const char kPeopleBadParameter[] = "{ \"success\": false, \"error_code\": 5302 }\n";
const char kPeopleDone[] = "{ \"success\": true }\n";

class PeoplewebHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const People_Photo& p : kPeoplePhotos)
            server.Photo(std::string("/volume1/Photos/people/") + p.name, p.captured);
        ASSERT_EQ(Open_To_All({server.root.path("/volume1/Photos")}), 0);
        server.Serve();
        server.Start();
        token = server.Login("alice");
        // Every query starts with "sid=<token>&", so the session is named in the query and not
        // only in a cookie.
        sid = "sid=" + token + "&";
        // The first request makes the smart-album tables, which the faces go into.
        ASSERT_EQ(Get(sid + "act=list_group"), "{ \"item\": [ ], \"success\": true }");
        // The faces are inserted only after the first list_group has created the tables they go
        // into.
        server.Sql(People_Sql());
    }

    // The body of a GET of peopleweb, which must answer 200 in JSON.
    std::string Get(const std::string& query, const std::string& jar = "")
    {
        // Every answer, even a refusal, must come with status 200 and a single JSON Content-Type
        // header.
        E2eAnswer answer = server.Call("peopleweb", query, "", jar);
        EXPECT_EQ(answer.status, 200) << query;
        std::vector<std::string> type = answer.Header("Content-Type");
        EXPECT_EQ(type, std::vector<std::string>{"application/json; charset=utf-8"}) << query;
        return answer.body;
    }

    RAIIful_Json Json(const std::string& query)
    {
        std::string body = Get(sid + query);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return RAIIful_Json(parsed);
    }

    // The "gid" of each listed item.
    static std::set<long long> Gids(json_object* answer)
    {
        json_object* items = nullptr;
        Json_Dict_Find_Obj(answer, "item", &items);
        std::set<long long> gids;
        for (int i = 0; i < Json_List_Size(items); ++i) {
            // An item without "gid" shows up as -1 in the set rather than being dropped.
            int64_t gid = -1;
            Json_Dict_Find_Int64(Json_List_Child(items, i), "gid", &gid);
            gids.insert(gid);
        }
        return gids;
    }

    E2eServer server;
    std::string token, sid;
};

TEST_F(PeoplewebHttp, GateNeedsTheActThenASessionNamedInSid)
{
    // Without an act the gate answers 5301 before it looks for a session. With an act but no sid
    // it answers 5000, even when a valid NAS_SID cookie is sent.
    EXPECT_EQ(Get(""), kPeopleBadAct);
    EXPECT_EQ(Get("act=list_group"), kPeopleNoSession);
    EXPECT_EQ(Get("act=list_group", server.Jar("cookie", {{"NAS_SID", token}})), kPeopleNoSession);
    // With a valid session, an unknown act gets 5301 again.
    EXPECT_EQ(Get(sid + "act=nosuchact"), kPeopleBadAct);
}

TEST_F(PeoplewebHttp, PeopleActsListSearchAndEditTheUsersGroups)
{
    RAIIful_Json groups = Json("act=list_group");
    EXPECT_EQ(Gids(groups), (std::set<long long>{3, 4, 5, 6, 8, 9}));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(groups, "item", &items), 0);
    const char* album = "";
    Json_Dict_Find_Str(Json_List_Child(items, 0), "albumId", &album);
    EXPECT_EQ(std::string(album).compare(0, 8, "DE:face:"), 0) << album;

    // The keyword is one text, never split into words.
    EXPECT_EQ(Gids(Json("act=search&keyword=Anna%20Maria")), (std::set<long long>{4, 6}));

    // Group 99 is not listed, and the answer is an empty timespan rather than a refusal.
    EXPECT_EQ(Get(sid + "act=get_timespan&gid=99&mode=3"), "{ \"success\": true, \"timespan\": 0, \"time\": { } }");
    for (const char* order : {"", "&order=1"}) {
        // Group 8 holds more than 1000 media in 2018, one minute apart, but a page holds 1000. The
        // default order starts at the newest (first + 60000 s) and order=1 starts at the oldest.
        RAIIful_Json page = Json(std::string("act=list_media&gid=8&mode=3&timespan=2018") + order);
        json_object* media = nullptr;
        ASSERT_EQ(Json_Dict_Find_Obj(page, "item", &media), 0);
        ASSERT_EQ(Json_List_Size(media), 1000) << order;
        int64_t first = 0, last = 0;
        Json_Dict_Find_Int64(Json_List_Child(media, 0), "timestamp", &first);
        Json_Dict_Find_Int64(Json_List_Child(media, 999), "timestamp", &last);
        if (*order) {
            EXPECT_EQ(std::vector<int64_t>({first, last}),
                      std::vector<int64_t>({PEOPLE_CROWD_FIRST_TIME, PEOPLE_CROWD_FIRST_TIME + 60 * 999}));
        } else {
            EXPECT_EQ(std::vector<int64_t>({first, last}),
                      std::vector<int64_t>({PEOPLE_CROWD_FIRST_TIME + 60 * 1000, PEOPLE_CROWD_FIRST_TIME + 60}));
        }
    }
    // 4294967297 is 2^32 + 1, and this gid is refused with 5302.
    EXPECT_EQ(Get(sid + "act=get_cover&gid=4294967297"), kPeopleBadParameter);

    // Merging needs at least two numeric gids. A space after the comma is accepted, and the first
    // gid becomes the main one.
    EXPECT_EQ(Get(sid + "act=merge_group&gid=7"), kPeopleBadParameter);
    EXPECT_EQ(Get(sid + "act=merge_group&gid=7,x"), kPeopleBadParameter);
    EXPECT_EQ(Get(sid + "act=merge_group&gid=3,%209"), "{ \"success\": true, \"main_id\": 3 }");
    EXPECT_EQ(server.Sql("SELECT main || '>' || id FROM group_merge WHERE user = 'alice';"), "3>9");

    // With check=true the name is not set: the answer gives 5008 and lists the group that already
    // has it.
    EXPECT_EQ(Get(sid + "act=name_group&gid=5&check=true&group_name=anna%20maria"),
              "{ \"success\": false, \"error_code\": 5008, \"id\": [ 4 ] }");

    EXPECT_EQ(Get(sid + "act=display_status&hide=4,5"), kPeopleDone);
    // display_status without "hide" is refused.
    EXPECT_EQ(Get(sid + "act=display_status"), kPeopleBadParameter);
    // The groups now hidden (4, 5) and group 9, merged into 3, are no longer listed.
    EXPECT_EQ(Gids(Json("act=list_group")), (std::set<long long>{3, 6, 8}));
}

}  // namespace
