// Searches over real HTTP on the demo's root: a round from search to clear, the refusals, the
// keyword rules as a user meets them, hostile keywords that change nothing but the marks, and
// searches that only their own user may read or clear.
#include "tests/e2e/e2e_fixture.h"

#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

// The demo root gets one more photo in a beach folder. It also gets two albums named Beach:
// alice's and bob's. Only alice's album may appear in her results.
class SearchHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Photo("/volume1/Photos/2022/beach/dunes.jpg", "2022:07:01 12:00:00", "khaki");
        server.Prepare_Demo_Root();
        server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
                   "('GE:1700000003', 4, 'general', 'Beach trip', 1700000003, 'alice', 0), "
                   "('GE:1700000004', 4, 'general', 'Beach party', 1700000004, 'bob', 0);");
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    // A search of alice's by a keyword list (JSON text) and further parameters; its ID.
    std::string Search(const std::string& keys, const std::string& extra = "")
    {
        // On a refused search the ID stays empty, after the failure is recorded, so the calls that
        // follow run with an empty ID.
        RAIIful_Json answer(server.Get_Json("act=search&searchKey=" + Url(keys) + extra, alice));
        const char* id = "";
        EXPECT_EQ(Json_Dict_Find_Str(answer, "searchID", &id), 0) << keys << " -> " << Json_To_String(answer);
        return id;
    }

    std::vector<std::string> Files(const std::string& id, const std::string& extra = "")
    {
        // The answer's item names under "file", in the order the server gives them.
        RAIIful_Json answer(server.Get_Json("act=searchResult&searchID=" + Url(id) + extra, alice));
        return Item_Names(answer, "file");
    }

    void Clear(const std::string& id)
    {
        // Clearing answers with exactly this body, including when nothing is left to clear.
        EXPECT_EQ(server.Get("act=searchClear&searchID=" + Url(id), alice), "{ \"success\": true }\n");
    }

    // The rows of each kind marked with the ID: "media|folders|albums".
    std::string Marks(const std::string& id)
    {
        // The ID is matched with its quotes, so searches alice1 and alice10 do not count each
        // other's marks. For alice1700000000 the pattern is '%"alice1700000000"%', and sqlite
        // prints the three counts as e.g. "1|1|1".
        std::string mark = "'%\"" + id + "\"%'";
        return server.Sql("SELECT (SELECT count(*) FROM LM_Media WHERE preserved LIKE " + mark +
                          "), (SELECT count(*) FROM LM_Folder WHERE search LIKE " + mark +
                          "), (SELECT count(*) FROM LM_Album WHERE search LIKE " + mark + ");");
    }

    // Copies of spring.jpg's row under other keys and names, as "storage|inode|name" each.
    void Copy_Rows(const std::vector<std::string>& rows)
    {
        // The temp table keeps a single row that each entry rewrites before inserting a copy. For
        // "volume1|1900000023|k1.jpg", a is 7 and b is 18, giving storage volume1, inFile
        // 1900000023 and name k1.jpg.
        std::string sql = "CREATE TEMP TABLE c AS SELECT * FROM LM_Media WHERE name = 'spring.jpg';";
        for (const std::string& row : rows) {
            size_t a = row.find('|'), b = row.rfind('|');
            sql += "UPDATE c SET storage = '" + row.substr(0, a) + "', inFile = " + row.substr(a + 1, b - a - 1) +
                   ", name = '" + row.substr(b + 1) + "'; INSERT INTO LM_Media SELECT * FROM c;";
        }
        server.Sql(sql);
    }

    E2eServer server;
    std::string alice, bob;
};

TEST_F(SearchHttp, ASearchRoundFromSearchToClear)
{
    // The ID is the user's name followed by ten digits. With searchRange=7, one media row, one
    // folder and one album are marked.
    std::string id = Search("[\"beach\"]", "&searchRange=7");
    ASSERT_TRUE(std::regex_match(id, std::regex("alice[0-9]{10}"))) << id;
    EXPECT_EQ(Marks(id), "1|1|1");

    RAIIful_Json overview(server.Get_Json("act=searchResult&searchRange=7&searchID=" + Url(id), alice));
    EXPECT_EQ(Item_Names(overview, "file"), std::vector<std::string>{"beach.jpg"}) << Json_To_String(overview);
    EXPECT_EQ(Item_Names(overview, "folder"), std::vector<std::string>{"beach"});
    EXPECT_EQ(Item_Names(overview, "album"), std::vector<std::string>{"Beach trip"});

    RAIIful_Json span(server.Get_Json("act=searchSpan&timeMode=1&searchID=" + Url(id), alice));
    json_object* time = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(span, "time", &time), 0) << Json_To_String(span);
    EXPECT_EQ(std::string(Json_To_Plain_String(time)), "{\"2023:08:14\":1}");

    // Two days are asked for, five items each. A day with no hit still appears, with an empty
    // list.
    RAIIful_Json pages(server.Get_Json("act=searchShowlist&timeMode=1&searchID=" + Url(id) + "&showlist=" +
                                           Url("[\"2023:08:14\",\"2019:12:25\"]") + "&showNumber=" + Url("[5,5]"),
                                       alice));
    json_object* day = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(pages, "2023:08:14", &day), 0) << Json_To_String(pages);
    EXPECT_EQ(Item_Names(day, "items"), std::vector<std::string>{"beach.jpg"});
    ASSERT_EQ(Json_Dict_Find_Obj(pages, "2019:12:25", &day), 0);
    EXPECT_EQ(Item_Names(day, "items"), std::vector<std::string>{});

    // A second clear succeeds as well. Afterwards no mark remains, and every media row's preserved
    // value is back to '[0]'.
    Clear(id);
    Clear(id);
    EXPECT_EQ(Marks(id), "0|0|0");
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Media WHERE preserved != '[0]';"), "0");
}

TEST_F(SearchHttp, RefusalsAndTheFileCap)
{
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=search&type=all", "null condition."},
        {"act=search&type=photo&searchKey=" + Url("[\"beach\"]"), "bad type."},
        {"act=search&searchKey=" + Url("[]"), "empty keyword list"},
        {"act=search&searchKey=" + Url("[\"\"]"), "empty keyword string"},
        {"act=search&searchKey=" + Url("[\"" + std::string(300, 'k') + "\"]"), "keyword"},
        {"act=search&startTime=2023:02:30:25", "parameter error."},
        {"act=searchSpan&timeMode=7&searchID=alice1700000000", "get timeline show mode error."},
        {"act=searchResult", "search ID"},
    };
    // Each case is refused with code 5302 and its own message: missing or empty keywords, a
    // keyword of 300 characters, a bad type, an impossible date, an unknown timeline mode, and a
    // result without a search ID.
    for (const Case& c : cases) {
        RAIIful_Json answer(server.Get_Json(c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }

    // 128 hits, copies of one row.
    server.Sql("CREATE TEMP TABLE c AS SELECT * FROM LM_Media WHERE name = 'spring.jpg';"
               "INSERT INTO c SELECT * FROM c; INSERT INTO c SELECT * FROM c; INSERT INTO c SELECT * FROM c;"
               "INSERT INTO c SELECT * FROM c; INSERT INTO c SELECT * FROM c; INSERT INTO c SELECT * FROM c;"
               "INSERT INTO c SELECT * FROM c;"
               "UPDATE c SET inFile = 1900000000 + rowid, name = 'many-' || rowid || '.jpg';"
               "INSERT INTO LM_Media SELECT * FROM c;");
    // Seven doublings of one row give 128 rows named many-N, all of them marked. Yet one result
    // page holds at most 100: a showNumber of 500 or -1 gives 100, and 3 gives 3.
    std::string id = Search("[\"many\"]");
    EXPECT_EQ(Marks(id), "128|0|0");
    EXPECT_EQ(Files(id, "&showNumber=500").size(), 100u);
    EXPECT_EQ(Files(id, "&showNumber=-1").size(), 100u);
    EXPECT_EQ(Files(id, "&showNumber=3").size(), 3u);
    Clear(id);
}

TEST_F(SearchHttp, KeywordsMatchAsTheUserMeansThem)
{
    // volume1/1900000023 and volume11/900000023 share the text "volume11900000023".
    Copy_Rows({"volume1|1900000023|k1.jpg", "volume11|900000023|other.jpg", "volume1|1900000024|x50%y.jpg",
               "volume1|1900000025|500.jpg", "volume1|1900000026|axb.jpg"});
    // Alice's tag "Sea" on spring.jpg is what the lower-case "sea" keyword must find.
    server.Sql("INSERT INTO LM_Tag_List (id, tag) VALUES (900, 'Sea');"
               "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT storage, inFile, 900, 'alice' FROM LM_Media "
               "WHERE name = 'spring.jpg';");
    struct Case {
        std::string keys;
        std::vector<std::string> files;
    } cases[] = {
        {"[\"k1\"]", {"k1.jpg"}},
        {"[\"50%\"]", {"x50%y.jpg"}},
        {"[\"a_b\"]", {"axb.jpg"}},
        {"[\"zzz\",\"sea\"]", {"spring.jpg"}},
        {"[\"sea\",\"zzz\"]", {"spring.jpg"}},
    };
    // "k1" must not match through the joined storage and inode text of other.jpg. "50%" finds
    // x50%y.jpg but not 500.jpg. A list matches on any of its keywords, whatever the order.
    for (const Case& c : cases) {
        std::string id = Search(c.keys);
        EXPECT_EQ(Files(id), c.files) << c.keys;
        Clear(id);
    }
}

TEST_F(SearchHttp, HostileKeywordsChangeNothingButTheMarks)
{
    // A copy of every media row, taken before any search, to compare against afterwards.
    server.Sql("CREATE TABLE before_search AS SELECT * FROM LM_Media;");
    // The keys include quotes, LIKE wildcards, a backslash, SQL text, and 254 k's closed by a
    // quote, which is shorter than the 300-character keyword refused earlier.
    std::vector<std::string> hostile = {"'", "\"", "%", "_", "\\", "'); DELETE FROM LM_Media; --",
                                        std::string(254, 'k') + "'"};
    RAIIful_Json all(Json_List_Init());
    for (const std::string& key : hostile) {
        RAIIful_Json one(Json_List_Init());
        Json_List_Add_Str(one, key.c_str());
        Json_List_Add_Str(all, key.c_str());
        // Each key must give a search ID on its own; then all of them are searched together.
        EXPECT_FALSE(Search(Json_To_Plain_String(one), "&searchRange=7").empty()) << key;
    }
    std::string id = Search(Json_To_Plain_String(all), "&searchRange=7");
    EXPECT_NE(Marks(id), "0|0|0");

    // With the marks nulled on both sides, an equal row count and an empty EXCEPT in both
    // directions mean the searches changed nothing but the marks.
    std::string unchanged = server.Sql(
        "CREATE TEMP TABLE now AS SELECT * FROM LM_Media; UPDATE now SET preserved = NULL;"
        "CREATE TEMP TABLE was AS SELECT * FROM before_search; UPDATE was SET preserved = NULL;"
        "SELECT (SELECT count(*) FROM now) - (SELECT count(*) FROM was), "
        "(SELECT count(*) FROM (SELECT * FROM now EXCEPT SELECT * FROM was)), "
        "(SELECT count(*) FROM (SELECT * FROM was EXCEPT SELECT * FROM now));");
    EXPECT_EQ(unchanged, "0|0|0");
    Clear(id);
}

TEST_F(SearchHttp, OnlyItsOwnUserReadsOrClearsASearch)
{
    // Bob gets 5025 for reading, spanning, listing and clearing alice's search. Her marks and
    // results stay as they were until she clears the search herself.
    std::string id = Search("[\"beach\"]", "&searchRange=7");
    ASSERT_EQ(Marks(id), "1|1|1");
    const std::string refused = Error_Answer(5025, "no permission");
    std::string searchID = "&searchID=" + Url(id);
    EXPECT_EQ(server.Get("act=searchResult&searchRange=7" + searchID, bob), refused);
    EXPECT_EQ(server.Get("act=searchSpan&timeMode=1" + searchID, bob), refused);
    EXPECT_EQ(server.Get("act=searchShowlist&timeMode=1&showlist=" + Url("[\"2023:08:14\"]") + "&showNumber=" +
                             Url("[5]") + searchID,
                         bob),
              refused);
    EXPECT_EQ(server.Get("act=searchClear" + searchID, bob), refused);
    EXPECT_EQ(Marks(id), "1|1|1");
    EXPECT_EQ(Files(id), std::vector<std::string>{"beach.jpg"});
    Clear(id);
}

}  // namespace
