// The search acts of lumaro over its CGI interface: every parameter refusal ahead of the catalogue,
// searches taken back only by their own user, the overview's file cap, the keyword escaping and
// the request's zone in the condition, the span and the pages.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/ops/search.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// Runs the search acts over lumaro's CGI interface against three photos: x50%y.jpg and 500.jpg in
// late December 2019, and first-light.jpg at 2020-01-01 02:00. A search's hits carry its quoted ID
// in their preserved column, which Marked() counts. Search() returns the new ID, Files() lists the
// overview's file names and Clear() removes the marks. The later acts all take that ID, so tests
// that search clear it before they end.
class SearchActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ImageMagick reads "%" in an output name as a format, so that file is made under another.
        world.Photo("/volume1/Photos/2019/x50.jpg", "2019:12:25 10:00:00");
        ASSERT_EQ(Run_Program({"/bin/mv", world.root.path("/volume1/Photos/2019/x50.jpg"),
                               world.root.path("/volume1/Photos/2019/x50%y.jpg")}),
                  0);
        world.Photo("/volume1/Photos/2019/500.jpg", "2019:12:31 10:00:00");
        world.Photo("/volume1/Photos/2020/first-light.jpg", "2020:01:01 02:00:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // Runs the SQL directly against the catalogue, outside lumaro's acts.
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    // A search's ID ("" when it was refused).
    std::string Search(const std::string& params, const std::string& cookie)
    {
        RAIIful_Json answer(world.Json("act=search&" + params, cookie));
        const char* id = "";
        // A refused search has no searchID, so id stays empty and this check fails.
        EXPECT_EQ(Json_Dict_Find_Str(answer, "searchID", &id), 0) << params << " -> " << Json_To_String(answer);
        return id;
    }

    std::string Keys(const std::vector<std::string>& keys) { return "searchKey=" + Url_List(keys); }

    // The names of an overview's file list.
    std::vector<std::string> Files(const std::string& id, const std::string& extra = "")
    {
        RAIIful_Json answer(world.Json("act=searchResult&searchID=" + Url(id) + extra, alice));
        EXPECT_TRUE(json_object_object_get_ex(answer, "file", nullptr)) << Json_To_String(answer);
        return Item_Names(answer, "file");
    }

    void Clear(const std::string& id)
    {
        EXPECT_EQ(world.Body("act=searchClear&searchID=" + Url(id), alice), "{ \"success\": true }\n");
    }

    static int Marked(const std::string& id)
    {
        // Counts rows whose preserved text holds the ID in double quotes, so alice1 would not
        // match inside alice12.
        return std::stoi(WebWorld::Sql("SELECT count(*) FROM LM_Media WHERE instr(preserved, '\"" + id + "\"') > 0;"));
    }

    WebWorld world;
    std::string alice, bob;
};

TEST_F(SearchActs, ParametersAreRefusedBeforeTheCatalogueIsRead)
{
    // An ID of alice's shape that no search made; checks on it must answer before any lookup.
    std::string own = "alice1700000000";
    // Valid page parameters, so the case that uses them fails only for its missing search ID.
    std::string pages = "&showNumber=" + Url("[5]") + "&showlist=" + Url("[\"2019\"]") + "&timeMode=3";
    // One keyword more than LM_SEARCH_KEYWORDS_MAX.
    std::vector<std::string> tooMany(LM_SEARCH_KEYWORDS_MAX + 1, "k");
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=search", "null condition."},
        {"act=search&type=all&searchRange=7", "null condition."},
        {"act=search&type=photo&" + Keys({"a"}), "bad type."},
        {"act=search&searchKey=" + Url("[\"a\""), "keyword"},
        {"act=search&searchKey=" + Url("{\"a\":1}"), "keyword"},
        {"act=search&searchKey=" + Url("[\"a\",7]"), "keyword"},
        {"act=search&searchKey=" + Url("[]"), "empty keyword list"},
        {"act=search&" + Keys({"a", ""}), "empty keyword string"},
        {"act=search&" + Keys(tooMany), "keyword"},
        {"act=search&" + Keys({std::string(LM_SEARCH_KEYWORD_BYTES_MAX + 1, 'k')}), "keyword"},
        {"act=search&startTime=2019:13:01", "parameter error."},
        {"act=search&" + Keys({"a"}) + "&endTime=", "parameter error."},
        {"act=search&startTime=2019:12:01&endTime=yesterday", "parameter error."},
        {"act=searchResult&showNumber=5", "search ID"},
        {"act=searchSpan&timeMode=1", "search ID"},
        {"act=searchSpan&searchID=" + own, "get timeline show mode error."},
        {"act=searchSpan&searchID=" + own + "&timeMode=0", "get timeline show mode error."},
        {"act=searchSpan&searchID=" + own + "&timeMode=7", "get timeline show mode error."},
        {"act=searchShowlist" + pages, "search ID"},
        {"act=searchShowlist&searchID=" + own + "&showlist=" + Url("[\"2019\"]") + "&timeMode=3",
         "get number of medias shown error."},
        {"act=searchShowlist&searchID=" + own + "&showNumber=" + Url("[5]") + "&timeMode=3",
         "get timeline show region error."},
        {"act=searchShowlist&searchID=" + own + "&showNumber=" + Url("[5,5]") + "&showlist=" + Url("[\"2019\"]") +
             "&timeMode=3",
         "the number of showlist and show number not equal."},
        {"act=searchShowlist&searchID=" + own + "&showNumber=" + Url("[5]") + "&showlist=" + Url("[\"2019:05\"]") +
             "&timeMode=1",
         "get timeline show mode error."},
        {"act=searchClear", "search ID"},
    };
    // A catalogue that cannot be read: any act that reached it would answer 5052.
    Write_File(world.root.path(LM_DATABASE_PATH), "not a catalogue");
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json(c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }
    // The longest keywords in the largest number pass the checks and reach the broken catalogue.
    std::vector<std::string> longest(LM_SEARCH_KEYWORDS_MAX, std::string(LM_SEARCH_KEYWORD_BYTES_MAX, 'k'));
    EXPECT_EQ(world.Body("act=search&" + Keys(longest), alice), Error_Answer(5052, "unexpected error."));
    // searchClear with a well-formed ID of alice's also gets past its checks to the broken
    // catalogue.
    EXPECT_EQ(world.Body("act=searchClear&searchID=" + own, alice), Error_Answer(5052, "unexpected error."));
}

TEST_F(SearchActs, ForeignSearchIdsAreRefusedAndTheirMarksStay)
{
    std::string id = Search(Keys({"jpg"}), alice);
    // An ID is the user's name followed by ten digits.
    ASSERT_TRUE(std::regex_match(id, std::regex("alice[0-9]{10}"))) << id;
    ASSERT_EQ(Marked(id), 3);
    // The ten digits after "alice".
    std::string stamp = id.substr(5);

    const std::string refused = Error_Answer(5025, "no permission");
    // Hers, another user's whose name begins with bob's, and IDs of no user at all.
    std::vector<std::string> foreigns = {id, "bob1" + stamp, "bob" + stamp.substr(1), "bob" + stamp + "0", "bob",
                                         "bob-" + stamp.substr(1)};
    // bob1 plus the stamp belongs to another user; nine or eleven digits, a bare name and a hyphen
    // form no valid ID, and every act answers each of them with 5025.
    for (const std::string& foreign : foreigns) {
        std::string searchID = "searchID=" + Url(foreign);
        // searchRange=7 here, timeMode=1 for the span and valid pages for the showlist, so only
        // the ID can cause the refusal.
        EXPECT_EQ(world.Body("act=searchResult&searchRange=7&" + searchID, bob), refused) << foreign;
        EXPECT_EQ(world.Body("act=searchSpan&timeMode=1&" + searchID, bob), refused) << foreign;
        EXPECT_EQ(world.Body("act=searchShowlist&timeMode=3&showlist=" + Url("[\"2019\"]") + "&showNumber=" +
                                 Url("[5]") + "&" + searchID,
                             bob),
                  refused)
            << foreign;
        EXPECT_EQ(world.Body("act=searchClear&" + searchID, bob), refused) << foreign;
    }
    // bob's refusals, searchClear included, left alice's three marks in place.
    EXPECT_EQ(Marked(id), 3);
    EXPECT_EQ(Files(id).size(), 3u);

    Clear(id);
    // A second clear of the same ID still succeeds.
    Clear(id);
    EXPECT_EQ(Marked(id), 0);
}

TEST_F(SearchActs, KeywordPercentIsMatchedLiterally)
{
    std::string id = Search(Keys({"50%"}), alice);
    // The percent sign is literal: as a LIKE wildcard, 50% would also match 500.jpg.
    EXPECT_EQ(Files(id), std::vector<std::string>{"x50%y.jpg"});
    Clear(id);
}

TEST_F(SearchActs, OverviewListsAtMostOneHundredFiles)
{
    // 128 more hits, copies of one row under new inodes and names.
    Exec("CREATE TEMP TABLE copies AS SELECT * FROM LM_Media WHERE name = 'first-light.jpg';"
         "INSERT INTO copies SELECT * FROM copies; INSERT INTO copies SELECT * FROM copies;"
         "INSERT INTO copies SELECT * FROM copies; INSERT INTO copies SELECT * FROM copies;"
         "INSERT INTO copies SELECT * FROM copies; INSERT INTO copies SELECT * FROM copies;"
         "INSERT INTO copies SELECT * FROM copies;"
         "UPDATE copies SET inFile = 900000000 + rowid, name = 'many-' || rowid || '.jpg';"
         "INSERT INTO LM_Media SELECT * FROM copies;");
    std::string id = Search(Keys({"many"}), alice);
    ASSERT_EQ(Marked(id), 128);
    struct Case {
        std::string extra;
        size_t files;
    } cases[] = {{"&showNumber=500", 100}, {"&showNumber=-1", 100}, {"", 100}, {"&showNumber=7", 7}};
    for (const Case& c : cases)
        EXPECT_EQ(Files(id, c.extra).size(), c.files) << c.extra;

    // A range that is not above 0 asks for the file list alone.
    RAIIful_Json answer(world.Json("act=searchResult&searchRange=0&showNumber=1&searchID=" + Url(id), alice));
    // searchRange=0 drops the folder and album lists, and showNumber=1 still limits the files.
    EXPECT_EQ(Item_Names(answer, "file").size(), 1u) << Json_To_String(answer);
    EXPECT_FALSE(json_object_object_get_ex(answer, "folder", nullptr));
    EXPECT_FALSE(json_object_object_get_ex(answer, "album", nullptr));
    Clear(id);
}

TEST_F(SearchActs, TheRequestsZoneDecidesTheConditionTheSpanAndThePages)
{
    // The first light (2020-01-01 02:00 UTC) is 2019's last evening five hours west.
    const std::string west = "&timezone=" + Url("GMT-05:00");
    // Without a zone, a start of 2020:01:01 includes the 02:00 photo.
    std::string id = Search("startTime=2020:01:01", alice);
    EXPECT_EQ(Files(id), std::vector<std::string>{"first-light.jpg"});
    Clear(id);
    // Five hours west it is 2019-12-31 21:00, before the start.
    id = Search("startTime=2020:01:01" + west, alice);
    EXPECT_EQ(Files(id), std::vector<std::string>{});
    Clear(id);

    id = Search(Keys({"jpg"}), alice);
    auto span = [&](const std::string& extra) {
        // With timeMode=3 the span is keyed by year; the period count and the per-year counts are
        // returned as one string.
        RAIIful_Json answer(world.Json("act=searchSpan&timeMode=3&searchID=" + Url(id) + extra, alice));
        int periods = 0;
        EXPECT_EQ(Json_Dict_Find_Int(answer, "timespan", &periods), 0) << Json_To_String(answer);
        json_object* time = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0);
        return std::to_string(periods) + " " + (time ? Json_To_Plain_String(time) : "");
    };
    // In UTC the three photos span two years, one in 2020 and two in 2019; west, first-light moves
    // into 2019, giving one year of three.
    EXPECT_EQ(span(""), "2 {\"2020\":1,\"2019\":2}");
    EXPECT_EQ(span(west), "1 {\"2019\":3}");

    std::string pages = "act=searchShowlist&searchID=" + Url(id) + "&timeMode=3&showlist=" +
                        Url("[\"2019\",\"2020\"]") + "&showNumber=" + Url("[5,5]");
    // order=1 lists the older first: x50%y.jpg (25 December) before 500.jpg (31 December).
    RAIIful_Json answer(world.Json(pages + "&order=1", alice));
    json_object* year = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &year), 0) << Json_To_String(answer);
    EXPECT_EQ(Item_Names(year, "items"), (std::vector<std::string>{"x50%y.jpg", "500.jpg"}));
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2020", &year), 0);
    EXPECT_EQ(Item_Names(year, "items"), std::vector<std::string>{"first-light.jpg"});

    // Without order the newest comes first; five hours west 2019 holds first-light, 500.jpg and
    // x50%y.jpg, the offset of 1 skips first-light, and 2020 is empty.
    answer = world.Json(pages + "&offset=" + Url("[1,0]") + west, alice);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &year), 0) << Json_To_String(answer);
    EXPECT_EQ(Item_Names(year, "items"), (std::vector<std::string>{"500.jpg", "x50%y.jpg"}));
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2020", &year), 0);
    EXPECT_EQ(Item_Names(year, "items"), std::vector<std::string>{});
    Clear(id);
}

}  // namespace
