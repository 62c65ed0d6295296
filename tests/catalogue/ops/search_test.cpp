// Search on a real catalogue: what a keyword meets, hostile keywords, keys that only look alike,
// all-or-nothing marks and clears, the overview lists, spans and pages with undated hits in every zone.
#include "catalogue/ops/search.h"
#include "catalogue/ops/timeline.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <set>

namespace {

// Every test starts from one catalogue where each matching rule has a row of its own: ten shared
// images, a shared video, alice's home image with width 0, an undated image, carol's image that
// alice cannot see, a folder in alice's home and one in bob's, and, through the exec below, a
// camera make, two keyword lists, a city, two tags, two general albums and two location albums.
class Search : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_bob_and_carol();
        photos = share_root("Photos");
        home = home_root("alice");
        Fx_Media m;
        for (const char* name : {"x50%y.jpg", "500.jpg", "axb.jpg", "beach1.jpg", "plain.jpg", "tagged.jpg",
                                 "cam.jpg", "kw.jpg", "placed.jpg", "sun.jpg"})
            ids[name] = add_media(photos, name, m);
        // m is reused: the video type is set here and m is reset right after, so the type does not
        // carry into the later rows.
        m.type = "video";
        ids["beach-video.mp4"] = add_media(photos, "beach-video.mp4", m);
        m = Fx_Media();
        m.width = 0;  // not listable, still a hit
        ids["beach-flat.jpg"] = add_media(home, "beach-flat.jpg", m);
        m = Fx_Media();
        m.rawTime = "";
        ids["beach-undated.jpg"] = add_media(photos, "beach-undated.jpg", m);
        add_media(home_root("carol"), "beach-carol.jpg");  // alice cannot see it
        beach_folder = add_folder(home, "beach");
        add_folder(home_root("bob"), "beach bob");  // not among alice's sources
        // The tag 'Sea' goes to tagged.jpg and '50%' to plain.jpg, so "sea" and "50%" reach files
        // whose names hold neither; placed.jpg gets city '7', which the keyword tests reach
        // through the Berlin location row, while the Munich location has no media.
        exec("UPDATE LM_Media SET EXIFmake = 'Canon 50%' WHERE name = 'cam.jpg';"
             "UPDATE LM_Media SET tag = '[0,\"sunset\"]' WHERE name = 'kw.jpg';"
             "UPDATE LM_Media SET tag = '[0,\"sunny\"]' WHERE name = 'sun.jpg';"
             "UPDATE LM_Media SET city = '7' WHERE name = 'placed.jpg';"
             "INSERT INTO LM_Tag_List (id, tag) VALUES (1, 'Sea'), (2, '50%');"
             "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT storage, inFile, 1, 'alice' FROM LM_Media WHERE "
             "name = 'tagged.jpg';"
             "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT storage, inFile, 2, 'alice' FROM LM_Media WHERE "
             "name = 'plain.jpg';"
             "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
             "('GE:1', 4, 'general', 'Beach trip', 1, 'alice'), ('GE:2', 4, 'general', 'Beach bob', 2, 'bob'), "
             "('DE:location:7', 2, 'location', NULL, 3, 'admin'), ('DE:location:8', 2, 'location', NULL, 4, 'admin');"
             "INSERT INTO LM_Location (albumID, language, country, state, city) VALUES "
             "('DE:location:7', 'default', 'Germany', 'Berlin', 'Berlin'), "
             "('DE:location:8', 'default', 'Germany', 'Bavaria', 'Munich');");
    }

    // The condition of the search act: keywords, and any other keys as given.
    static RAIIful_Json condition(const std::vector<std::string>& keys, const char* extra = nullptr)
    {
        // extra is pasted into the JSON text as it is, so it must be whole key-value pairs that
        // follow the leading type.
        std::string text = "{\"type\": \"all\"";
        if (extra)
            text += std::string(", ") + extra;
        RAIIful_Json c(Json_From_String((text + "}").c_str()));
        // searchKey is added when keys are given or no extra is: condition({}) carries an empty
        // list, while empty keys with an extra carry no searchKey at all.
        if (!keys.empty() || !extra) {
            json_object* list = Json_List_Init();
            for (const std::string& k : keys)
                Json_List_Add_Str(list, k.c_str());
            Json_Dict_Add_List(c, "searchKey", list);
        }
        return c;
    }

    // The ID of a search that succeeded, "" else.
    std::string search(const char* user, json_object* cond, int kinds = 7)
    {
        char* id = nullptr;
        // A non-zero result is reported and yields "", which later calls take as an ID; the
        // default kinds 7 asks for media, folders and albums together.
        int rc = Advanced_Search(user, cond, kinds, id);
        EXPECT_EQ(0, rc) << Json_To_String(cond);
        std::string out = id ? id : "";
        free(id);
        return out;
    }

    // The names of the "file", "folder" or "album" list of a search, sorted.
    std::vector<std::string> listed(const char* user, const std::string& id, const char* list, int n = -1)
    {
        RAIIful_Json result(Json_Dict_Init());
        // Kinds 7 with page size n, -1 by default; n = 0 gives an empty list. Sorting makes the
        // checks independent of the overview's order.
        EXPECT_EQ(0, Search_Result_Overview(user, id.c_str(), 7, n, result));
        json_object* l = nullptr;
        EXPECT_EQ(0, Json_Dict_Find_Obj(result, list, &l));
        std::vector<std::string> out = names(l);
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string preserved(const std::string& name)
    {
        // The media row's marker column: "[0]" when unmarked, else that 0 followed by the quoted
        // ID of each search that marked it.
        return one("SELECT preserved FROM LM_Media WHERE name = " + quote(name) + ";");
    }

    int marked_rows(const std::string& id)
    {
        // Matches ,"<id>" so the comma and quote anchor the ID at the start of a list element; the
        // three counts over media, folders and albums are added.
        std::string mark = quote(",\"" + id + "\"");
        return atoi(one("SELECT (SELECT count(*) FROM LM_Media WHERE instr(preserved, " + mark +
                        ")) + (SELECT count(*) FROM LM_Folder WHERE instr(search, " + mark +
                        ")) + (SELECT count(*) FROM LM_Album WHERE instr(search, " + mark + "));").c_str());
    }

    // Every row of the three marked tables as text, without their marker columns.
    std::string rows_without_marks()
    {
        // Opens its own connection and walks six tables in rowid order, writing NULL as <null> so
        // it stays apart from empty text; only the preserved and search columns are left out, so a
        // change to any other column shows.
        RAIIful_Sqlite db;
        EXPECT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        std::string out;
        for (const char* table : {"LM_Media", "LM_Folder", "LM_Album", "LM_Tag", "LM_Tag_List", "LM_Location"}) {
            Lm_Statement stmt;
            EXPECT_EQ(0, stmt.Prepare(db, std::string("SELECT * FROM ") + table + " ORDER BY rowid;"));
            EXPECT_EQ(0, stmt.Each_Row([&](const Lm_Statement& row) {
                for (int i = 0; i < row.Col_Count(); ++i) {
                    const char* column = sqlite3_column_name(row.Get(), i);
                    if (strcmp(column, "preserved") != 0 && strcmp(column, "search") != 0)
                        out += (row.Col_Null(i) ? "<null>" : row.Col_Text(i)) + "|";
                }
                out += "\n";
            }));
        }
        return out;
    }

    Fx_Folder photos, home, beach_folder;
    std::map<std::string, std::string> ids;
};

TEST_F(Search, KeywordsMeetNamesMakesKeywordListsPlacesAndTagsAsTheirRulesSay)
{
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> files;
    } cases[] = {
        // "%" arrives escaped: literal in names; EXIFmake keeps the backslash; the tag sees 50%.
        {{"50\\%"}, {"plain.jpg", "x50%y.jpg"}},
        {{"a_b"}, {"axb.jpg"}},  // "_" stays a wildcard
        {{"x", "sea"}, {"axb.jpg", "tagged.jpg", "x50%y.jpg"}},
        {{"sea", "x"}, {"axb.jpg", "tagged.jpg", "x50%y.jpg"}},
        {{"SEA"}, {"tagged.jpg"}},
        {{"canon"}, {"cam.jpg"}},
        {{"sunset"}, {"kw.jpg"}},  // a whole element of the keyword list, not a part of one
        {{"berl"}, {"placed.jpg"}},
        {{"munich"}, {}},           // a place without media
        {{"beach"}, {"beach-flat.jpg", "beach-undated.jpg", "beach-video.mp4", "beach1.jpg"}},
    };
    // Keys act as alternatives: {x, sea} and {sea, x} meet the same union of names holding x and
    // the file tagged Sea. Each search is cleared before the next one, whose ID may be the same.
    for (const Case& c : cases) {
        std::string id = search("alice", condition(c.keys));
        std::string label = c.keys[0] + (c.keys.size() > 1 ? "," + c.keys[1] : "");
        EXPECT_EQ(c.files, listed("alice", id, "file")) << label;
        EXPECT_EQ(0, Clear_Search_Result(id.c_str()));
    }
    // type and time restrict media hits; the undated one has no capture time to meet a start.
    std::string id = search("alice", condition({"beach"}, "\"type\": \"video\""));
    EXPECT_EQ(std::vector<std::string>{"beach-video.mp4"}, listed("alice", id, "file"));
    ASSERT_EQ(0, Clear_Search_Result(id.c_str()));
    id = search("alice", condition({"beach"}, "\"startTime\": \"2023:11:14\""));
    EXPECT_EQ((std::vector<std::string>{"beach-flat.jpg", "beach-video.mp4", "beach1.jpg"}), listed("alice", id, "file"));
}

TEST_F(Search, RefusedConditionsMarkNothing)
{
    // The refused cases are no condition, a list instead of an object, kinds 0, a media search
    // without keywords, an empty start, month 13, and a key that is not a string.
    struct Case {
        const char* condition;  // null: no condition
        int kinds;
        int expected;
    } cases[] = {
        {nullptr, 7, -22},
        {"[]", 7, -22},
        {"{\"searchKey\": [\"beach\"]}", 0, -22},
        {"{\"type\": \"image\"}", 1, -22},
        {"{\"startTime\": \"\"}", 1, -22},
        {"{\"endTime\": \"2024:13:01\"}", 1, -22},
        {"{\"searchKey\": [\"beach\", 7]}", 1, -22},
        {"{\"type\": \"image\"}", 6, 0},  // folders and albums need keywords: nothing marked
    };
    for (const Case& c : cases) {
        RAIIful_Json condition(c.condition ? Json_From_String(c.condition) : nullptr);
        char* id = nullptr;
        EXPECT_EQ(c.expected, Advanced_Search("alice", condition, c.kinds, id)) << (c.condition ? c.condition : "null");
        free(id);
    }
    // After all the cases no media row and no folder row carries more than the unmarked "[0]".
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Media WHERE preserved != '[0]';"));
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Folder WHERE search != '[0]';"));
}

TEST_F(Search, HostileKeywordsChangeNothingButTheMarks)
{
    // A snapshot of every non-marker column and of the media count, compared after each odd key.
    std::string before = rows_without_marks();
    std::string count = one("SELECT count(*) FROM LM_Media;");
    // Quotes, LIKE wildcards, a backslash, an SQL fragment, 254 'a's plus a quote (255 bytes), and
    // text that would close a JSON string or list.
    const std::vector<std::string> hostile = {"'", "\"", "%", "_", "\\", "\"'); DELETE FROM LM_Media; --",
                                              std::string(254, 'a') + "'", "%'--", "]", "\",\"x"};
    for (const std::string& k : hostile) {
        std::string id = search("alice", condition({k}));
        EXPECT_EQ(count, one("SELECT count(*) FROM LM_Media;")) << k;
        EXPECT_EQ(before, rows_without_marks()) << k;
        EXPECT_EQ(0, Clear_Search_Result(id.c_str()));
    }
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Media WHERE preserved != '[0]';"));
}

TEST_F(Search, KeysThatConcatenateAlikeStayApart)
{
    // volume1/123 and volume11/23 both read "volume1123" when joined as text.
    exec("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, importTime, width, height, time, timeYear, "
         "timeYearMon, timeYearMonDate, share_folder, user) VALUES "
         "('volume1', 123, 1, 'pelican.jpg', 'image', 1, '1', 10, 10, '1700000000', '', '', '', 'Photos', ''), "
         "('volume11', 23, 1, 'other.jpg', 'image', 1, '1', 10, 10, '1700000000', '', '', '', 'Photos', '');");
    // The two rows differ only in how storage and inFile split, so marking by joined text would
    // mark other.jpg as well.
    std::string id = search("alice", condition({"pelican"}));
    EXPECT_EQ(std::vector<std::string>{"pelican.jpg"}, listed("alice", id, "file"));
    EXPECT_EQ("[0]", preserved("other.jpg"));
    EXPECT_EQ("[0,\"" + id + "\"]", preserved("pelican.jpg"));
}

// What another writer does between the search's reads and its write lock (run at the writer's open).
std::string between_read_and_lock;

// Called at each named step with a number it ignores; it acts only at "open" and only while a
// statement is set, and runs that statement on a connection of its own, as another writer would.
void write_between(const char* step, double)
{
    if (strcmp(step, "open") != 0 || between_read_and_lock.empty())
        return;
    RAIIful_Sqlite db;
    EXPECT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
    EXPECT_EQ(0, Sqlite_Exec_Statement(db, between_read_and_lock.c_str()));
}

TEST_F(Search, AHitWhoseRowMovedBeforeTheLockIsMarkedByItsKeyAndTheRowInItsPlaceIsNot)
{
    // beach1.jpg and plain.jpg trade rowids after the hits were read: the rowid the search saw now
    // holds plain.jpg, which must stay unmarked, and beach1.jpg is still marked.
    std::string a = one("SELECT rowid FROM LM_Media WHERE name = 'beach1.jpg';");
    std::string b = one("SELECT rowid FROM LM_Media WHERE name = 'plain.jpg';");
    // Rowid -1 is a free slot that lets the two rows trade rowids in three updates, since no two
    // rows may hold one rowid at once.
    between_read_and_lock = "UPDATE LM_Media SET rowid = -1 WHERE rowid = " + a + "; UPDATE LM_Media SET rowid = " + a +
                            " WHERE rowid = " + b + "; UPDATE LM_Media SET rowid = " + b + " WHERE rowid = -1;";
    // Installed around this one search and removed, with its statement, right after, so no later
    // search runs the swap.
    g_pfnLmSearchStep = write_between;
    // Media only, so one marked row is the whole expected result.
    std::string id = search("alice", condition({"beach1"}), LM_SEARCH_MEDIA);
    g_pfnLmSearchStep = nullptr;
    between_read_and_lock.clear();
    // Shows the swap took place: beach1.jpg now holds plain.jpg's old rowid.
    ASSERT_EQ(b, one("SELECT rowid FROM LM_Media WHERE name = 'beach1.jpg';"));
    EXPECT_EQ("[0,\"" + id + "\"]", preserved("beach1.jpg"));
    EXPECT_EQ("[0]", preserved("plain.jpg"));
    // Across all three tables exactly one row carries the mark.
    EXPECT_EQ(1, marked_rows(id));
}

TEST_F(Search, AFailingStepLeavesEveryKindUnmarkedAndAFailingClearEveryMark)
{
    // Albums are marked last: their failure must take the media and folder marks back.
    exec("CREATE TRIGGER no_album_search BEFORE UPDATE OF search ON LM_Album BEGIN SELECT RAISE(ABORT, 'no'); END;");
    char* id = nullptr;
    RAIIful_Json c = condition({"beach"});
    // The search fails as a whole: a negative result, no ID handed out, and none of the media or
    // folder marks made before the album step remain.
    EXPECT_GT(0, Advanced_Search("alice", c, 7, id));
    EXPECT_EQ(nullptr, id);
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Media WHERE preserved != '[0]';"));
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Folder WHERE search != '[0]';"));

    exec("DROP TRIGGER no_album_search;");
    // Without the trigger the same condition marks its rows; the count is kept for the failed
    // clear below.
    std::string marked = search("alice", c);
    int count = marked_rows(marked);
    ASSERT_EQ(6, count);  // four media, the folder and the album
    exec("CREATE TRIGGER no_album_search BEFORE UPDATE OF search ON LM_Album BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // A clear that fails at the albums leaves all six marks, not only the album's.
    EXPECT_GT(0, Clear_Search_Result(marked.c_str()));
    EXPECT_EQ(count, marked_rows(marked));
    exec("DROP TRIGGER no_album_search;");
    for (int i = 0; i < 2; ++i) {  // twice is harmless
        // Clearing an ID that no longer has marks still returns 0.
        EXPECT_EQ(0, Clear_Search_Result(marked.c_str()));
        EXPECT_EQ(0, marked_rows(marked));
    }
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Media WHERE preserved != '[0]';"));
}

TEST_F(Search, OverviewListsTheUsersFoldersAlbumsAndFilesItAsks)
{
    // The folder "beach" is alice's; bob's "beach bob" is not among her sources, and "Beach bob"
    // is not her album.
    std::string id = search("alice", condition({"beach"}));
    EXPECT_EQ(std::vector<std::string>{"beach"}, listed("alice", id, "folder"));
    EXPECT_EQ(std::vector<std::string>{"Beach trip"}, listed("alice", id, "album"));
    EXPECT_EQ(4u, listed("alice", id, "file").size());
    // A page size of 0 gives an empty file list.
    EXPECT_EQ(0u, listed("alice", id, "file", 0).size());
    // Newest first, the undated last.
    RAIIful_Json result(Json_Dict_Init());
    // Kinds 1 with a page of one: a one-entry file list and no folder key at all, which
    // Json_Dict_Find_Obj answers with -2.
    ASSERT_EQ(0, Search_Result_Overview("alice", id.c_str(), 1, 1, result));
    json_object* files = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(result, "file", &files));
    EXPECT_EQ(1, Json_List_Size(files));
    EXPECT_EQ(-2, Json_Dict_Find_Obj(result, "folder", &files));
    // Kinds 0 asks for nothing and is refused.
    EXPECT_EQ(-22, Search_Result_Overview("alice", id.c_str(), 0, 1, result));

    ASSERT_EQ(0, Clear_Search_Result(id.c_str()));  // the next search may have the same ID

    // The places of media the user sees; another's general album never.
    std::string place = search("alice", condition({"berlin"}), 4);
    EXPECT_EQ(1u, listed("alice", place, "album").size());
    ASSERT_EQ(0, Clear_Search_Result(place.c_str()));
    // With its city cleared, no media bob sees leads to the Berlin album, so his search for berlin
    // and beach lists only his own general album.
    exec("UPDATE LM_Media SET city = '' WHERE name = 'placed.jpg';");
    place = search("bob", condition({"berlin", "beach"}), 4);
    EXPECT_EQ(std::vector<std::string>{"Beach bob"}, listed("bob", place, "album"));
}

TEST_F(Search, SpansAndPagesAgreeWithUndatedHitsInEveryZone)
{
    // Hits around day and year edges, and the undated one.
    Fx_Media m;
    // Two times one second apart across an edge, 86399 as the last second of the first UTC day,
    // and 1; m keeps its defaults for everything but time.
    for (long long t : {1577836799LL, 1577836800LL, 86399LL, 1LL}) {
        m.time = t;
        add_media(photos, "beach-t" + std::to_string(t) + ".jpg", m);
    }
    std::string id = search("alice", condition({"beach"}));
    std::multiset<std::string> all;
    for (const std::string& name : listed("alice", id, "file"))
        all.insert(name);
    // The four beach hits from SetUp and the four added above.
    ASSERT_EQ(8u, all.size());
    for (const char* zone_name : {"UTC", "America/New_York", "Asia/Taipei"}) {
        ScopedZone zone(zone_name);
        // Modes 1 to 4 in three zones: each span key is turned into a start and an end, its page
        // is read, and the page's size must equal the span's count; together the pages must hold
        // every hit exactly once.
        for (int mode : {1, 2, 3, 4}) {
            RAIIful_Json span(Json_Dict_Init());
            ASSERT_EQ(0, Search_Timeline_Span("alice", id.c_str(), mode, span));
            std::multiset<std::string> paged;
            json_object_object_foreach(span.Get(), key, value)
            {
                long start = 0, end = 0;
                // The fourth argument picks the key's start (1) or its end (0).
                ASSERT_EQ(0, String_to_Start_End_Time(mode, key, 1, start));
                ASSERT_EQ(0, String_to_Start_End_Time(mode, key, 0, end));
                RAIIful_Json page(Json_List_Init());
                // Ascending (1), no limit (-1), from offset 0.
                ASSERT_EQ(0, List_Search_Media("alice", id.c_str(), start, end, 1, -1, 0, page));
                EXPECT_EQ(json_object_get_int(value), Json_List_Size(page)) << zone_name << " " << key;
                for (const std::string& name : names(page))
                    paged.insert(name);
            }
            EXPECT_EQ(all, paged) << zone_name << " mode " << mode;
            int undated = 0;
            // The undated hit is counted under the epoch's key, "1970" in mode 3, "1970:01" in
            // mode 2 and "1970:01:01" in modes 1 and 4, and the test expects that key in every
            // zone.
            EXPECT_EQ(0, Json_Dict_Find_Int(span, mode == 3 ? "1970" : mode == 2 ? "1970:01" : "1970:01:01", &undated));
        }
    }
    // Paging in both orders.
    RAIIful_Json asc(Json_List_Init()), desc(Json_List_Init());
    // Limit 2 from offset 0: ascending gives the two hits one second apart, the earliest in range;
    // descending is checked only by its count.
    ASSERT_EQ(0, List_Search_Media("alice", id.c_str(), 1500000000, 1800000000, 1, 2, 0, asc));
    ASSERT_EQ(0, List_Search_Media("alice", id.c_str(), 1500000000, 1800000000, 0, 2, 0, desc));
    EXPECT_EQ((std::vector<std::string>{"beach-t1577836799.jpg", "beach-t1577836800.jpg"}), names(asc));
    EXPECT_EQ(2, Json_List_Size(desc));
    RAIIful_Json span(Json_Dict_Init());
    // Mode 5 is refused.
    EXPECT_EQ(-22, Search_Timeline_Span("alice", id.c_str(), 5, span));
}

TEST(SearchId, IsTheUsersNameAndExactlyTenDigits)
{
    // An ID is the user's name followed by exactly ten digits, compared case by case:
    // "bob11700000000" has eleven digits after bob, but for bob1 it is the name and ten digits; a
    // null or empty user or ID never matches.
    struct Case {
        const char* user;
        const char* id;
        bool expected;
    } cases[] = {
        {"bob", "bob1700000000", true},       {"bob", "bob11700000000", false}, {"bob1", "bob11700000000", true},
        {"bob", "bob170000000", false},       {"bob", "BOB1700000000", false},  {"bob", "bob17000000x0", false},
        {"bob", "alice1700000000", false},    {"bob", "", false},               {"", "1700000000", false},
        {"bob", nullptr, false},              {nullptr, "bob1700000000", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Lm_Search_Id_Is_Users(c.user, c.id)) << (c.user ? c.user : "null") << " "
                                                                   << (c.id ? c.id : "null");
}

} // namespace
