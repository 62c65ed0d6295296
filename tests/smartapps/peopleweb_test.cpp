// peopleweb run as the web server starts it, one CGI process per request, on a served root whose
// catalogue holds faces in groups: the gate in its order, every act's parameter refusals, the
// answer each service result gives, the payloads, and the edits as the catalogue keeps them.
#include "tests/smart/smart_world.h"
#include "tests/smartapps/peopleweb_faces.h"
#include "tests/support/side_by_side.h"
#include "tests/web/web_world.h"

#include "catalogue/indexing/db_upgrade.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Every answer must start with this header; Body strips it before comparing.
const char kPeopleJsonHeader[] = "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";
// 5301 answers a request with no act or, once the session passes, an unknown act name; 5000
// answers a missing or unknown sid.
const char kPeopleBadAct[] = "{ \"success\": false, \"error_code\": 5301 }\n";
const char kPeopleNoSession[] = "{ \"success\": false, \"error_code\": 5000 }\n";
const char kPeopleBadParameter[] = "{ \"success\": false, \"error_code\": 5302 }\n";
const char kPeopleDone[] = "{ \"success\": true }\n";
// The message Error_Answer pairs with 5302 when mode is missing or not a number.
const char kPeopleBadShowMode[] = "get timeline show mode error.";

// SetUp must run in this order: photos are written before serving, alice logs in, the first
// request creates the smart-album tables, and only then can People_Sql insert faces against the
// catalogued photos.
class Peopleweb : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const People_Photo& p : kPeoplePhotos)
            world.Photo(std::string("/volume1/Photos/people/") + p.name, p.captured);
        world.Serve();
        // Kept as "sid=<token>&" so that each query is appended straight after it.
        sid = "sid=" + world.Login("alice") + "&";
        // The first request makes the smart-album tables, which the faces go into.
        ASSERT_EQ(Body(sid + "act=list_group"), "{ \"item\": [ ], \"success\": true }");
        Exec(People_Sql());
    }

    // One request; env adds variables, stdin_text a body.
    std::string Raw(const std::string& query, const std::string& cookie = "", std::vector<std::string> env = {},
                    const std::string* body = nullptr)
    {
        // The three CGI variables always come first, then the caller's; the query stays in
        // QUERY_STRING even for a POST, where it is empty.
        env.insert(env.begin(), {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie});
        std::string out;
        // peopleweb must exit with 0 even when its answer is a refusal.
        EXPECT_EQ(Run_Program({Program("peopleweb")}, &out, nullptr, env, body), 0);
        return out;
    }

    // The answer after its header, which must come first.
    std::string Body(const std::string& query, const std::string& cookie = "", std::vector<std::string> env = {})
    {
        std::string out = Raw(query, cookie, env);
        EXPECT_EQ(out.compare(0, strlen(kPeopleJsonHeader), kPeopleJsonHeader), 0) << query << " -> " << out;
        // Output shorter than the header is returned whole, so the failed check above shows it.
        return out.size() >= strlen(kPeopleJsonHeader) ? out.substr(strlen(kPeopleJsonHeader)) : out;
    }

    // A request of an act, alice's unless another session is given, parsed.
    RAIIful_Json Json(const std::string& query, const std::string& session = "")
    {
        std::string body = Body((session.empty() ? sid : session) + query);
        json_object* parsed = Json_From_String(body.c_str());
        // A body that is not JSON fails here; the RAIIful_Json still takes the null pointer.
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return RAIIful_Json(parsed);
    }

    static void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        // Opens the catalogue peopleweb serves and runs the whole script on it; People_Sql wraps
        // its statements in one BEGIN/COMMIT.
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    // The "gid" of each item under key, in order.
    static std::vector<long long> Gids(json_object* answer, const char* key = "item")
    {
        json_object* items = nullptr;
        Json_Dict_Find_Obj(answer, key, &items);
        std::vector<long long> gids;
        for (int i = 0; i < Json_List_Size(items); ++i) {
            int64_t gid = -1;
            // A child without "gid" shows up as -1, so the list keeps one entry per item.
            Json_Dict_Find_Int64(Json_List_Child(items, i), "gid", &gid);
            gids.push_back(gid);
        }
        return gids;
    }

    static std::set<long long> Gid_Set(json_object* answer, const char* key = "item")
    {
        std::vector<long long> gids = Gids(answer, key);
        return std::set<long long>(gids.begin(), gids.end());
    }

    WebWorld world;
    std::string sid;
};

TEST_F(Peopleweb, GateJudgesActThenSidSessionThenUpgradeThenTheActsName)
{
    // Strips "sid=" and the trailing "&": for "sid=abc&" (8 characters), substr(4, 3) gives "abc",
    // the bare token sent as the cookie.
    const std::string token = sid.substr(4, sid.size() - 5);
    // The cases fix the order: a request with no act is refused with 5301 before any session is
    // looked at, and a named act without a sid in the query gets 5000 whether or not the name is
    // known. Only after a valid sid is the act name checked, exactly and case-sensitively.
    struct Case {
        std::string query, cookie;
        std::string body;
    } cases[] = {
        {"", "", kPeopleBadAct},  // no act: before any session
        {"sid=junk", "", kPeopleBadAct},
        {"", "NAS_SID=" + token, kPeopleBadAct},
        {"act=list_group", "", kPeopleNoSession},
        {"act=list_group", "NAS_SID=" + token, kPeopleNoSession},  // the cookie alone is no "sid"
        {"sid=junk&act=list_group", "", kPeopleNoSession},
        {"act=nosuchact", "", kPeopleNoSession},
        {sid + "act=nosuchact", "", kPeopleBadAct},
        {sid + "act=List_Group", "", kPeopleBadAct},  // names are case-sensitive
        {sid + "act=", "", kPeopleBadAct},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query, c.cookie), c.body) << c.query << " / " << c.cookie;

    // The whole request may come as a form body.
    const std::string form = sid + "act=get_timespan&gid=99&mode=3";
    // The query string is empty and everything comes in the POST body with its length; the answer
    // matches the GET form of the same unknown group.
    std::string out = Raw("", "", {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                                   "CONTENT_LENGTH=" + std::to_string(form.size())},
                          &form);
    EXPECT_EQ(out, std::string(kPeopleJsonHeader) + "{ \"success\": true, \"timespan\": 0, \"time\": { } }");

    // With an upgrade running, a valid sid gets 6013 whatever the act name, while requests without
    // a sid or act keep their earlier refusals: the upgrade check sits after the session check and
    // before the act name.
    world.Set_Upgrade_Status("upgrading", 9);
    const std::string running = Error_Answer(6013, "target_version (9)");
    EXPECT_EQ(Body(sid + "act=list_group"), running);
    EXPECT_EQ(Body(sid + "act=nosuchact"), running);
    EXPECT_EQ(Body("act=list_group"), kPeopleNoSession);
    EXPECT_EQ(Body(""), kPeopleBadAct);
    world.Set_Upgrade_Status("failed", 4);
    // A failed upgrade answers 5035, and the merge is never recorded, as the count below confirms.
    EXPECT_EQ(Body(sid + "act=merge_group&gid=3,9"), Error_Answer(5035, "target_version (4)"));
    // With no status file at all, the request is refused too, with a bare 5052.
    ASSERT_EQ(unlink(world.root.path(LM_DB_UPGRADE_STATUS_PATH).c_str()), 0);
    EXPECT_EQ(Body(sid + "act=search&keyword=Anna"), "{ \"success\": false, \"error_code\": 5052 }\n");
    EXPECT_EQ(WebWorld::Sql("SELECT count(*) FROM group_merge"), "0");
}

TEST_F(Peopleweb, MissingOrMalformedParametersAreRefusedBeforeAnyService)
{
    const std::string badMode = Error_Answer(5302, kPeopleBadShowMode);
    const std::string noKeyword = Error_Answer(5302, "empty search keyword");
    const std::string photo = "image_id=" + WebWorld::Media_Id("anna1.jpg");
    // 2147483648 is one past INT_MAX; given as fid or gid to relocate_face and set_cover, it is
    // refused rather than truncated.
    struct Case {
        std::string query, body;
    } cases[] = {
        {"act=get_timespan&mode=3", kPeopleBadParameter},
        {"act=get_timespan&gid=3", badMode},
        {"act=get_timespan&gid=3&mode=year", badMode},
        {"act=get_timespan&gid=3x&mode=3", kPeopleBadParameter},
        // Beyond the int range: refused, never wrapped to group 1.
        {"act=get_timespan&gid=4294967297&mode=3", kPeopleBadParameter},
        {"act=list_media&gid=3&mode=3", kPeopleBadParameter},
        {"act=list_media&mode=3&timespan=2019", kPeopleBadParameter},
        {"act=list_media&gid=3&timespan=2019", badMode},
        {"act=list_face", kPeopleBadParameter},
        {"act=remove_face&" + photo, kPeopleBadParameter},
        {"act=remove_face&fid=" + Url("[1]"), kPeopleBadParameter},
        {"act=remove_face&" + photo + "&fid=1", kPeopleBadParameter},
        {"act=remove_face&" + photo + "&fid=" + Url("[1"), kPeopleBadParameter},
        {"act=relocate_face&" + photo + "&fid=1", kPeopleBadParameter},
        {"act=relocate_face&" + photo + "&fid=2147483648&gid=4", kPeopleBadParameter},
        {"act=merge_group", kPeopleBadParameter},
        {"act=merge_group&gid=7", kPeopleBadParameter},
        {"act=merge_group&gid=7,x", kPeopleBadParameter},
        {"act=merge_group&gid=" + Url(",,3,"), kPeopleBadParameter},
        {"act=merge_group&gid=" + Url("3,9 "), kPeopleBadParameter},  // a trailing space spoils its piece
        {"act=merge_group&gid=" + Url("3,-9"), kPeopleBadParameter},  // a sign too
        {"act=merge_group&gid=" + Url("3,18446744073709551616"), kPeopleBadParameter},
        // The main group comes back as an int: a list naming one beyond it merges nothing.
        {"act=merge_group&gid=" + Url("3,2147483648"), kPeopleBadParameter},
        {"act=merge_group&gid=" + Url("2147483648,3,9"), kPeopleBadParameter},
        {"act=name_group&gid=5", kPeopleBadParameter},
        {"act=name_group&group_name=Ann", kPeopleBadParameter},
        {"act=clear_name", kPeopleBadParameter},
        {"act=clear_name&gid=-", kPeopleBadParameter},
        {"act=display_status", kPeopleBadParameter},
        {"act=set_cover&" + photo + "&gid=3", kPeopleBadParameter},
        {"act=set_cover&" + photo + "&fid=1&gid=2147483648", kPeopleBadParameter},
        {"act=get_cover", kPeopleBadParameter},
        {"act=get_cover&gid=4294967297", kPeopleBadParameter},
        {"act=search", noKeyword},
        {"act=search&keyword=", noKeyword},
    };
    // Refusals change nothing, so the requests run side by side and are checked in order.
    const std::vector<std::string> bodies =
        Side_By_Side(std::size(cases), [&](size_t i) { return Body(sid + cases[i].query); });
    // Bodies come back indexed by case, so the comparison keeps case order even though the
    // requests ran concurrently.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(bodies[i], cases[i].body) << cases[i].query;
    // Five counts are concatenated: zeros for the four edit tables, and 4 for group_name, alice's
    // four names from People_Sql left untouched.
    EXPECT_EQ(WebWorld::Sql("SELECT (SELECT count(*) FROM group_merge) || (SELECT count(*) FROM face_relocate) || "
                            "(SELECT count(*) FROM group_cover) || (SELECT count(*) FROM group_ui) || "
                            "(SELECT count(*) FROM group_name)"),
              "00004");
}

TEST_F(Peopleweb, EachActAnswersTheServicesRefusalsInItsOwnWords)
{
    // 5052 with "unexpected 1" is the general answer for a service failure; only set_cover and
    // get_cover answer in their own codes here.
    const std::string unexpected = Error_Answer(5052, "unexpected 1");
    const std::string anna1 = WebWorld::Media_Id("anna1.jpg");
    struct Case {
        std::string query, body;
    } cases[] = {
        {"act=get_timespan&gid=3&mode=0", unexpected},
        {"act=list_media&gid=3&mode=5&timespan=2019", unexpected},
        {"act=list_media&gid=3&mode=2&timespan=2019:13", unexpected},
        {"act=list_face&image_id=nonsense", unexpected},
        {"act=list_face&image_id=v1:999999", unexpected},  // no such photo to read
        {"act=remove_face&image_id=nonsense&fid=" + Url("[1]"), unexpected},
        {"act=relocate_face&image_id=" + anna1 + "&fid=-1&gid=4", unexpected},
        {"act=name_group&gid=5&group_name=", unexpected},
        // A face outside the group is the one refusal set_cover answers as a bad parameter.
        {"act=set_cover&image_id=" + anna1 + "&fid=1&gid=9", kPeopleBadParameter},
        {"act=set_cover&image_id=nonsense&fid=1&gid=3", kPeopleBadParameter},
        {"act=get_cover&gid=77", Error_Answer(5302, "no data")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(sid + c.query), c.body) << c.query;
    // Neither set_cover refusal left a cover behind.
    EXPECT_EQ(WebWorld::Sql("SELECT count(*) FROM group_cover"), "0");
}

TEST_F(Peopleweb, ABusyCatalogueStopsEditsBeforeTheyChangeAnything)
{
    // A 1 ms busy timeout and no retry pause make each blocked request fail quickly against the
    // held lock instead of waiting.
    const std::vector<std::string> quick = {"LUMARO_DB_BUSY_TIMEOUT_MS=1", "LUMARO_DB_RETRY_PAUSE_MS=0"};
    {
        Lock_Holder holder;
        ASSERT_TRUE(holder.Held());
        // A held lock is answered with 5022 "db" rather than with a service error.
        EXPECT_EQ(Body(sid + "act=merge_group&gid=3,9", "", quick), Error_Answer(5022, "db"));
        // Showing comes first, and its failure hides nothing.
        EXPECT_EQ(Body(sid + "act=display_status&show=4&hide=5", "", quick), Error_Answer(5022, "db"));
    }
    // Neither the merge nor the hide reached the catalogue.
    EXPECT_EQ(WebWorld::Sql("SELECT (SELECT count(*) FROM group_merge) || (SELECT count(*) FROM group_ui)"), "00");
}

TEST_F(Peopleweb, ReadsAnswerTheUsersGroupsPeriodsMediaFacesAndCover)
{
    RAIIful_Json groups = Json("act=list_group");
    // Every group with at least two faces is listed: 3, 4, 5, 6 and 9 from the photos, and 8 from
    // the crowd.
    EXPECT_EQ(Gid_Set(groups), (std::set<long long>{3, 4, 5, 6, 8, 9}));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(groups, "item", &items), 0);
    for (int i = 0; i < Json_List_Size(items); ++i) {
        // Only group 4's item is checked whole: its face count, alice's name for it and its album
        // ID.
        if (Gids(groups)[i] == 4) {
            EXPECT_STREQ(Json_To_Plain_String(Json_List_Child(items, i)),
                         "{\"gid\":4,\"count\":2,\"group_name\":\"Anna Maria\",\"albumId\":\"DE:face:4\"}");
        }
    }

    RAIIful_Json span = Json("act=get_timespan&gid=3&mode=3");
    int periods = 0, y2019 = 0, y2020 = 0;
    json_object* time = nullptr;
    EXPECT_EQ(Json_Dict_Find_Int(span, "timespan", &periods), 0);
    ASSERT_EQ(Json_Dict_Find_Obj(span, "time", &time), 0);
    EXPECT_EQ(Json_Dict_Find_Int(time, "2019", &y2019), 0);
    EXPECT_EQ(Json_Dict_Find_Int(time, "2020", &y2020), 0);
    // Mode 3 groups by year: group 3's faces lie on anna1 (2019) and anna2 (2020), giving two
    // periods of one item each.
    EXPECT_EQ(std::vector<int>({periods, y2019, y2020}), std::vector<int>({2, 1, 1}));
    EXPECT_EQ(Body(sid + "act=get_timespan&gid=99&mode=3"), "{ \"success\": true, \"timespan\": 0, \"time\": { } }");

    // list_media: a page of 1000 unless asked, newest first unless "order" says otherwise.
    struct Page {
        std::string params;
        int size;
        long long first_time, second_time;
    } pages[] = {
        {"", 1000, PEOPLE_CROWD_FIRST_TIME + 60LL * 1000, PEOPLE_CROWD_FIRST_TIME + 60LL * 999},
        {"&number=x&offset=y&order=z", 1000, PEOPLE_CROWD_FIRST_TIME + 60LL * 1000, PEOPLE_CROWD_FIRST_TIME + 60LL * 999},
        {"&order=1", 1000, PEOPLE_CROWD_FIRST_TIME, PEOPLE_CROWD_FIRST_TIME + 60},
        {"&order=1&number=5&offset=2", 5, PEOPLE_CROWD_FIRST_TIME + 120, PEOPLE_CROWD_FIRST_TIME + 180},
        {"&number=2000", PEOPLE_CROWD, PEOPLE_CROWD_FIRST_TIME + 60LL * 1000, PEOPLE_CROWD_FIRST_TIME + 60LL * 999},
    };
    // Group 8 is the crowd of 1001 rows a minute apart. Newest first, the first two are rows 1000
    // and 999, at FIRST_TIME plus 60000 and 59940 seconds. Unparseable number, offset and order
    // fall back to the defaults. order=1 with offset 2 starts at row 2, FIRST_TIME + 120, and
    // number 2000 returns all 1001.
    for (const Page& p : pages) {
        RAIIful_Json page = Json("act=list_media&gid=8&mode=3&timespan=2018" + p.params);
        json_object* media = nullptr;
        ASSERT_EQ(Json_Dict_Find_Obj(page, "item", &media), 0) << p.params;
        ASSERT_EQ(Json_List_Size(media), p.size) << p.params;
        int64_t first = 0, second = 0;
        Json_Dict_Find_Int64(Json_List_Child(media, 0), "timestamp", &first);
        Json_Dict_Find_Int64(Json_List_Child(media, 1), "timestamp", &second);
        EXPECT_EQ(std::vector<long long>({first, second}), std::vector<long long>({p.first_time, p.second_time}))
            << p.params;
    }
    // Group 3 has no 2021 photo, so the list is empty but still a success.
    EXPECT_EQ(Body(sid + "act=list_media&gid=3&mode=3&timespan=2021"), "{ \"success\": true, \"item\": [ ] }");

    RAIIful_Json faces = Json("act=list_face&image_id=" + WebWorld::Media_Id("anna2.jpg"));
    // anna2 carries faces of groups 3 and 9, and none are hidden.
    EXPECT_EQ(Gid_Set(faces), (std::set<long long>{3, 9}));
    EXPECT_EQ(Gids(faces, "hide"), std::vector<long long>{});

    // The best face whose photo alice may read; the answer ends in "success".
    std::string cover = Body(sid + "act=get_cover&gid=3");
    // anna1's face (quality 0.9) beats anna2's (0.8) for group 3.
    RAIIful_Json record(Json_From_String(cover.c_str()));
    const char* image = "";
    Json_Dict_Find_Str(record, "image_id", &image);
    EXPECT_EQ(image, WebWorld::Media_Id("anna1.jpg"));
    // The raw text is checked too: image_id leads, and the checksum, taken from LM_Media's md5sum,
    // sits just before the closing success.
    EXPECT_EQ(cover.compare(0, 15, "{ \"image_id\": \""), 0) << cover;
    EXPECT_NE(cover.find("\"checksum\": \"" + WebWorld::Sql("SELECT md5sum FROM LM_Media WHERE name = 'anna1.jpg'") +
                         "\", \"success\": true }"),
              std::string::npos)
        << cover;

    // The keyword is one text: "Maria Anna" holds both words but not that text.
    EXPECT_EQ(Gid_Set(Json("act=search&keyword=" + Url("Anna Maria"))), (std::set<long long>{4, 6}));
    EXPECT_EQ(Gid_Set(Json("act=search&keyword=Nobody")), std::set<long long>{});
}

TEST_F(Peopleweb, EditsChangeOnlyTheUsersOwnView)
{
    const std::string anna1 = WebWorld::Media_Id("anna1.jpg"), anna2 = WebWorld::Media_Id("anna2.jpg");
    // A leading space in a list piece is accepted, unlike the trailing one refused earlier; the
    // merge is stored per user, with main 3 taking 9.
    EXPECT_EQ(Body(sid + "act=merge_group&gid=" + Url("9, 3")), "{ \"success\": true, \"main_id\": 3 }");
    EXPECT_EQ(WebWorld::Sql("SELECT user || ':' || main || '>' || id FROM group_merge"), "alice:3>9");

    // A name another shown group bears, letter case aside, is refused with the clashing groups.
    const std::string clash = "{ \"success\": false, \"error_code\": 5008, \"id\": [ 4 ] }";
    EXPECT_EQ(Body(sid + "act=name_group&gid=5&check=true&group_name=" + Url("anna maria")), clash);
    // Giving group 4 its own name under check=1 is still answered with 5008, but with an empty id
    // list.
    EXPECT_EQ(Body(sid + "act=name_group&gid=4&check=1&group_name=" + Url("Anna Maria")),
              "{ \"success\": false, \"error_code\": 5008, \"id\": [ ] }");
    // The refusals left group 5's name as it was.
    EXPECT_EQ(WebWorld::Sql("SELECT name FROM group_name WHERE user = 'alice' AND group_id = 5"), "Maria Anna");
    // With no check, check=false or check=maybe, the clash is not checked and the name is stored.
    for (const char* check : {"", "&check=false", "&check=maybe"}) {
        EXPECT_EQ(Body(sid + "act=name_group&gid=5&group_name=" + Url("anna maria") + check), kPeopleDone) << check;
    }
    EXPECT_EQ(WebWorld::Sql("SELECT name FROM group_name WHERE user = 'alice' AND group_id = 5"), "anna maria");
    EXPECT_EQ(Body(sid + "act=clear_name&gid=5"), kPeopleDone);
    // clear_name deletes alice's row for group 5 rather than blanking it.
    EXPECT_EQ(WebWorld::Sql("SELECT count(*) FROM group_name WHERE user = 'alice' AND group_id = 5"), "0");

    // Show before hide: a group named in both ends hidden.
    EXPECT_EQ(Body(sid + "act=display_status&hide=4,5"), kPeopleDone);
    // The leading space in " 6" is accepted: 6 is shown and then hidden, 4 is shown again, and 5
    // stays hidden from the first request.
    EXPECT_EQ(Body(sid + "act=display_status&show=4,6&hide=" + Url(" 6")), kPeopleDone);
    // 9 no longer appears in either list after its merge into 3; list_group leaves out the hidden
    // 5 and 6, while list_all_group keeps them with status false.
    EXPECT_EQ(Gid_Set(Json("act=list_group")), (std::set<long long>{3, 4, 8}));
    RAIIful_Json all = Json("act=list_all_group");
    EXPECT_EQ(Gid_Set(all), (std::set<long long>{3, 4, 5, 6, 8}));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(all, "item", &items), 0);
    for (int i = 0; i < Json_List_Size(items); ++i) {
        long long gid = Gids(all)[i];
        bool shown = false;
        EXPECT_EQ(Json_Dict_Find_Bool(Json_List_Child(items, i), "status", &shown), 0);
        EXPECT_EQ(shown, gid != 5 && gid != 6) << gid;
    }

    // Of the fids -1 and 2, only face 2 leaves a row, moved to group -1, as the check below shows.
    EXPECT_EQ(Body(sid + "act=remove_face&image_id=" + anna2 + "&fid=" + Url("[-1, 2]")), kPeopleDone);
    EXPECT_EQ(Body(sid + "act=relocate_face&image_id=" + anna1 + "&fid=1&gid=4"), kPeopleDone);
    EXPECT_EQ(Body(sid + "act=set_cover&image_id=" + anna2 + "&fid=1&gid=3"), kPeopleDone);
    // face_relocate holds one row per moved face with its new group, ordered here by face_id:
    // anna1's face 1 to group 4, and anna2's face 2 to -1.
    EXPECT_EQ(WebWorld::Sql("SELECT group_concat(face_id || '>' || group_id, ' ') FROM "
                            "(SELECT face_id, group_id FROM face_relocate WHERE user = 'alice' ORDER BY face_id)"),
              "1>4 2>-1");
    // The cover is stored as group 3 with face 1, which is anna2's.
    EXPECT_EQ(WebWorld::Sql("SELECT group_id || ':' || face_id FROM group_cover WHERE user = 'alice'"), "3:1");

    // bob's view is his own.
    const std::string bob = "sid=" + world.Login("bob") + "&";
    // bob sees anna2's faces in 3 and 9 and all six groups: alice's merge, hides and removals are
    // kept under her user only.
    RAIIful_Json bobs = Json("act=list_face&image_id=" + anna2, bob);
    EXPECT_EQ(Gid_Set(bobs), (std::set<long long>{3, 9}));
    EXPECT_EQ(Gids(bobs, "hide"), std::vector<long long>{});
    EXPECT_EQ(Gid_Set(Json("act=list_group", bob)), (std::set<long long>{3, 4, 5, 6, 8, 9}));
}

TEST(PeoplewebLinking, LinkedWholeWithoutTheSharedSmartLibrary)
{
    std::string out;
    // readelf -d prints the dynamic section, with each needed library in brackets, as in "Shared
    // library: [name]".
    ASSERT_EQ(Run_Program({"/usr/bin/readelf", "-d", Program("peopleweb")}, &out), 0);
    // Linked whole (-static-pie) it names no shared library; a sanitizer build names its runtime's.
    EXPECT_NE(out.find("Dynamic section"), std::string::npos) << out;
    // None of these libraries may appear as needed.
    for (const char* library : {"libvisara", "libcurl", "libexiv2", "libMagick"})
        EXPECT_EQ(out.find(std::string("[") + library), std::string::npos) << "peopleweb needs " << library;
}

}  // namespace
