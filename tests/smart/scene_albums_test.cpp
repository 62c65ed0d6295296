// Scene albums on the user's view: the album list, periods, cover candidates and pages, what hides a
// file or an album, the words and expressions a statement accepts, and the label index.
#include "tests/smart/smart_world.h"

#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Keys = std::vector<std::string>;

// Three users and the first manager are set up here. Each helper asks its question through both
// forms of the user's view and returns the answer as strings that can be compared.
class SceneAlbums : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        alice_bob_and_carol();
        first_manager();
    }

    // Only storage, inode and time are set here; every other column comes from Smart_Row's
    // defaults.
    void file(long long inode, const std::string& time = "1700000000", const std::string& storage = "volume1")
    {
        Smart_Row r;
        r.storage = storage;
        r.inode = inode;
        r.time = time;
        row(r);
    }

    void label(long long inode, const std::string& scene, double distance = 0.5, const std::string& storage = "volume1")
    {
        // Writes straight to scene in the order storage, inode, label, distance, with no file row
        // required.
        exec("INSERT INTO scene VALUES (" + quote(storage) + ", " + std::to_string(inode) + ", " + quote(scene) + ", " +
             std::to_string(distance) + ");");
    }

    // Asks a manager with the user's view as a table (the file-info form when info) and one with the
    // view kept as a condition: both must answer alike. The table's answer.
    template <class Ask>
    static Keys on_both_views(const std::string& user, bool info, Ask ask)
    {
        // Each manager lives in its own block, so the first is destroyed before the second is
        // made.
        Keys table, kept;
        {
            SmartDB::DBManager manager;
            // 101 is the value both view-building calls are expected to return on success.
            EXPECT_EQ(101, info ? manager.Create_User_Temp_Media_Table_With_File_Info(user)
                                : manager.Create_User_Temp_Media_Table(user));
            table = ask(manager);
        }
        {
            SmartDB::DBManager manager;
            EXPECT_EQ(101, manager.Use_User_Media_View(user));
            kept = ask(manager);
        }
        EXPECT_EQ(table, kept) << user << ": the kept view answers otherwise";
        return table;
    }

    // The albums, each also found by the existence check.
    static Keys albums(const std::string& user, const char* order_by = "name", const char* order = "ASC")
    {
        return on_both_views(user, false, [&](SmartDB::DBManager& manager) {
            std::vector<SmartDB::SceneAlbumInfo> out;
            EXPECT_EQ(0, manager.List_Scene_Album(user.c_str(), order_by, order, out));
            Keys keys;
            for (const auto& a : out) {
                // Each album is shown as "label:status:count".
                keys.push_back(a.strSceneID + ":" + std::to_string(a.unStatus) + ":" + std::to_string(a.unCount));
                bool exists = false;
                EXPECT_EQ(0, manager.Scene_Album_Exists(user.c_str(), a.strSceneID.c_str(), exists));
                EXPECT_TRUE(exists) << a.strSceneID;
            }
            return keys;
        });
    }

    static bool exists(const std::string& user, const char* scene)
    {
        return !on_both_views(user, false, [&](SmartDB::DBManager& manager) {
                    // found starts true, so a false result can only come from the call itself.
                    bool found = true;
                    EXPECT_EQ(0, manager.Scene_Album_Exists(user.c_str(), scene, found));
                    return found ? Keys{scene} : Keys{};
                }).empty();
    }

    static Keys periods(const std::string& user, const char* scene, const char* expression = SmartDB::DB_SQL_PERIOD_YEAR)
    {
        return on_both_views(user, false, [&](SmartDB::DBManager& manager) {
            std::vector<SmartDB::AlbumTimespanInfo> out;
            EXPECT_EQ(0, manager.Get_Scene_Album_Timespan(user.c_str(), scene, expression, out));
            Keys keys;
            for (const auto& p : out)
                keys.push_back(p.strTimeMode + "=" + std::to_string(p.unCount));
            return keys;
        });
    }

    // The candidates, listed whole and walked up to the first (both in the same order).
    static Keys covers(const std::string& user, const char* scene)
    {
        return on_both_views(user, true, [&](SmartDB::DBManager& manager) {
            std::vector<SmartDB::AlbumCoverInfo> out;
            EXPECT_EQ(0, manager.Get_Sub_Scene_Album_Cover(user.c_str(), scene, out));
            Keys ids, first;
            for (const auto& c : out)
                ids.push_back(c.strImageID + "/" + std::to_string(c.unMtime) + "/" + std::to_string(c.unOrientation));
            // The callback returns false after the first cover; the walk must then match the
            // list's first entry.
            EXPECT_EQ(0, manager.Walk_Sub_Scene_Album_Cover(user.c_str(), scene, [&](const SmartDB::AlbumCoverInfo& c) {
                first.push_back(c.strImageID + "/" + std::to_string(c.unMtime) + "/" + std::to_string(c.unOrientation));
                return false;
            }));
            // The empty check keeps begin() + 1 from running past an empty list.
            EXPECT_EQ(Keys(ids.begin(), ids.begin() + (ids.empty() ? 0 : 1)), first);
            for (std::string& id : ids)
                id = id.substr(0, id.find('/'));
            return ids;
        });
    }

    // By default the page is unlimited (-1) and spans every time, so the whole album is returned.
    static Keys media(const std::string& user, const char* scene, const char* order = "ASC", int num = -1,
                      int offset = 0, int64_t from = INT64_MIN, int64_t to = INT64_MAX)
    {
        return on_both_views(user, true, [&](SmartDB::DBManager& manager) {
            std::vector<SmartDB::MediaInfo> out;
            EXPECT_EQ(0, manager.List_Media_In_Scene_Album_By_Time(user.c_str(), scene, from, to, order, num, offset, out));
            Keys ids;
            for (const auto& m : out) {
                // Every image row is expected to have a zero duration and an unFid of UINT64_MAX.
                EXPECT_EQ(0u, m.unDuration);
                EXPECT_EQ(UINT64_MAX, m.unFid);
                ids.push_back(m.strID + "|" + m.strName + "|" + m.strTime + "|" + std::to_string(m.unTimestamp) + "|" +
                              (m.bFavorite ? "fav" : "-"));
            }
            return ids;
        });
    }

    // The IDs alone of a page.
    static Keys media_ids(const std::string& user, const char* scene, const char* order = "ASC", int num = -1,
                          int offset = 0, int64_t from = INT64_MIN, int64_t to = INT64_MAX)
    {
        Keys ids = media(user, scene, order, num, offset, from, to);
        for (std::string& id : ids)
            id = id.substr(0, id.find('|'));
        return ids;
    }
};

TEST_F(SceneAlbums, AlbumsCountTheUsersShownFilesInTheirOrder)
{
    file(1, "1700000000");
    file(2, "1600000000");
    file(3, "1500000000");
    label(1, "beach");
    label(2, "beach");
    label(3, "beach");
    label(1, "dog");
    label(2, "cat");
    label(3, "cat", 0.1);
    // alice gives cat status 0 and hides file 2 from beach with status 2 and file 1 from dog with
    // status 0.
    exec("INSERT INTO scene_ui VALUES ('alice', 'cat', 0);");
    exec("INSERT INTO scene_image_ui VALUES ('alice', 'volume1', 2, 'beach', 2), ('alice', 'volume1', 1, 'dog', 0);");
    // alice's beach counts 2 of its 3 files, and dog, whose only file she hid, is not listed. cat
    // is still listed, with status 0. bob sees every file, and "count" orders by file count.
    EXPECT_EQ((Keys{"beach:1:2", "cat:0:2"}), albums("alice"));
    EXPECT_EQ((Keys{"cat:0:2", "beach:1:2"}), albums("alice", "name", "DESC"));
    EXPECT_EQ((Keys{"beach:1:3", "cat:1:2", "dog:1:1"}), albums("bob"));
    EXPECT_EQ((Keys{"dog:1:1", "cat:1:2", "beach:1:3"}), albums("bob", "count", "ASC"));
    EXPECT_EQ(Keys{}, albums("carol"));
    // Status 2 hides file 2 in beach only; the album alice hid keeps its periods, covers and media.
    EXPECT_EQ((Keys{"2023=1", "2017=1"}), periods("alice", "beach"));
    EXPECT_EQ((Keys{"2020=1", "2017=1"}), periods("alice", "cat"));
    // Covers run by ascending distance, so file 3 (0.1) comes before file 2 (0.5), while pages
    // follow time.
    EXPECT_EQ((Keys{"v1:3", "v1:2"}), covers("alice", "cat"));
    EXPECT_EQ((Keys{"v1:2", "v1:3"}), media_ids("alice", "cat", "DESC"));
    // Every file of dog hidden: nothing anywhere.
    EXPECT_EQ(Keys{}, periods("alice", "dog"));
    EXPECT_EQ(Keys{}, covers("alice", "dog"));
    EXPECT_EQ(Keys{}, media_ids("alice", "dog"));
}

TEST_F(SceneAlbums, OnlyTheNamedWordsAndPeriodExpressionsEnterAStatement)
{
    file(1);
    label(1, "beach");
    SmartDB::DBManager manager;
    ASSERT_EQ(101, manager.Create_User_Temp_Media_Table_With_File_Info("alice"));
    std::vector<SmartDB::SceneAlbumInfo> albums;
    // Order words are matched exactly: a different case, an unknown column, a trailing space, an
    // empty string, a null or anything appended is refused with -1.
    for (const char* order_by : {"Name", "date", "name ASC; DROP TABLE scene; --"})
        EXPECT_EQ(-1, manager.List_Scene_Album("alice", order_by, "ASC", albums)) << order_by;
    for (const char* order : {"asc", "ASC; DROP TABLE scene", "", "DESC "})
        EXPECT_EQ(-1, manager.List_Scene_Album("alice", "count", order, albums)) << order;
    EXPECT_EQ(-1, manager.List_Scene_Album("alice", nullptr, "ASC", albums));
    EXPECT_EQ(-1, manager.List_Scene_Album("alice", "name", nullptr, albums));
    std::vector<SmartDB::MediaInfo> media;
    EXPECT_EQ(-1, manager.List_Media_In_Scene_Album_By_Time("alice", "beach", 0, INT64_MAX, "ASC; DROP TABLE scene", 10,
                                                            0, media));
    std::vector<SmartDB::AlbumTimespanInfo> periods;
    // Only the named period constants are accepted; bare columns, injected text and a hand-written
    // year expression all fail.
    for (const char* expression : {"time", "(SELECT 1); DROP TABLE scene", "IFNULL(strftime('%Y', datetime(time, "
                                                                          "'unixepoch', 'localtime')), '1970')"})
        EXPECT_EQ(-1, manager.Get_Scene_Album_Timespan("alice", "beach", expression, periods)) << expression;
    // Refused calls leave their outputs empty, and scene still has its one row, so none of the
    // appended statements ran.
    EXPECT_TRUE(albums.empty() && media.empty() && periods.empty());
    EXPECT_EQ(1, count("SELECT count(*) FROM scene"));
    EXPECT_EQ(0, manager.List_Scene_Album("alice", "name", "DESC", albums));
    EXPECT_EQ(1u, albums.size());
}

TEST_F(SceneAlbums, PeriodExpressionsAreTheLocalTimeFunctionsKeys)
{
    // Each period constant is exactly the text Sql_Local_Time builds for its format and fallback.
    EXPECT_EQ(SmartDB::Sql_Local_Time("time", "%Y:%m:%d", "1970:01:01"), SmartDB::DB_SQL_PERIOD_DAY);
    EXPECT_EQ(SmartDB::Sql_Local_Time("time", "%Y:%m", "1970:01"), SmartDB::DB_SQL_PERIOD_MONTH);
    EXPECT_EQ(SmartDB::Sql_Local_Time("time", "%Y", "1970"), SmartDB::DB_SQL_PERIOD_YEAR);
    ScopedZone zone("America/New_York");
    file(1, "-149023800");  // 1965-04-11 23:30 EST
    // In New York, time 0 is the evening of 1969-12-31.
    file(2, "0");
    // A time that is not a number falls back to each constant's 1970 default.
    file(3, "not a time");
    for (long long inode : {1, 2, 3})
        label(inode, "beach");
    // Keys are listed in descending order, so 1970 comes first.
    EXPECT_EQ((Keys{"1970:01:01=1", "1969:12:31=1", "1965:04:11=1"}), periods("alice", "beach", SmartDB::DB_SQL_PERIOD_DAY));
    EXPECT_EQ((Keys{"1970:01=1", "1969:12=1", "1965:04=1"}), periods("alice", "beach", SmartDB::DB_SQL_PERIOD_MONTH));
    EXPECT_EQ((Keys{"1970=1", "1969=1", "1965=1"}), periods("alice", "beach", SmartDB::DB_SQL_PERIOD_YEAR));
}

TEST_F(SceneAlbums, TheChosenCoverMovesToTheFrontTheRestKeepDistanceOrder)
{
    for (long long inode = 1; inode <= 4; ++inode) {
        file(inode);
        // Distances 0.1 to 0.4 put the files in inode order.
        label(inode, "beach", 0.1 * (double)inode);
    }
    EXPECT_EQ((Keys{"v1:1", "v1:2", "v1:3", "v1:4"}), covers("alice", "beach"));
    exec("INSERT INTO scene_cover_ui VALUES ('alice', 'volume1', 3, 'beach');");
    // alice's chosen cover moves to the front; bob, who chose nothing, keeps distance order.
    EXPECT_EQ((Keys{"v1:3", "v1:1", "v1:2", "v1:4"}), covers("alice", "beach"));
    EXPECT_EQ((Keys{"v1:1", "v1:2", "v1:3", "v1:4"}), covers("bob", "beach"));
    // A cover the user hid in the album moves nothing.
    exec("INSERT INTO scene_image_ui VALUES ('alice', 'volume1', 3, 'beach', 0);");
    // Status 0 removes file 3 from alice's album, so it is neither the front cover nor a
    // candidate.
    EXPECT_EQ((Keys{"v1:1", "v1:2", "v1:4"}), covers("alice", "beach"));
}

TEST_F(SceneAlbums, PagesKeepAnUnnamedStoragesSlotAndOrderEqualTimesByKey)
{
    file(1, "1000000001");
    file(2, "1000000002", "usb1");
    file(3, "1000000003");
    for (long long inode : {1, 3})
        label(inode, "beach");
    label(2, "beach", 0.5, "usb1");
    // The usb1 file has the second slot in time order but is not returned, so a page of two at
    // offset 0 holds only file 1. Offset 2 reaches file 3 and offset 3 reaches nothing.
    EXPECT_EQ(Keys{"v1:1"}, media_ids("alice", "beach", "ASC", 2, 0));
    EXPECT_EQ(Keys{"v1:3"}, media_ids("alice", "beach", "ASC", 2, 2));
    EXPECT_EQ(Keys{}, media_ids("alice", "beach", "ASC", 2, 3));
    // 25 dog files share a single time, so only a tie-break on the key keeps the pages from
    // overlapping.
    for (long long inode = 10; inode < 35; ++inode) {
        file(inode, "1200000000");
        label(inode, "dog");
    }
    Keys all;
    for (int offset = 0; offset < 30; offset += 10) {
        Keys page = media_ids("alice", "dog", "DESC", 10, offset);
        all.insert(all.end(), page.begin(), page.end());
    }
    std::sort(all.begin(), all.end());
    // After sorting, the three pages (10, 10 and 5 ids) must give 25 distinct ids and 25 in all,
    // with no repeats and nothing missing.
    EXPECT_EQ(25u, std::unique(all.begin(), all.end()) - all.begin());
    EXPECT_EQ(25u, all.size());
}

// On a kept view the list is counted by subtraction while the user sees most files, from the short
// form when he sees less than half, and a page is driven by its window's files when they are fewer
// than the album's: every path answers as the table does (the helpers compare).
TEST_F(SceneAlbums, AKeptViewAnswersAsTheTableOnEveryPath)
{
    add_user("dave", 2004);
    // Private is granted to alice and dave only; bob and carol get no access to it.
    add_share("Private", {{"alice", 2}, {"dave", 1}});
    init_user("dave");
    exec("INSERT OR IGNORE INTO LM_Media_Source VALUES ('alice', 'Private'), ('dave', 'Private');");
    // 40 files of Photos and 12 of Private, two to an hour; dog and sea tie for every user.
    for (long long inode = 1; inode <= 52; ++inode) {
        Smart_Row r;
        r.inode = inode;
        r.name = "f" + std::to_string(inode) + ".jpg";
        // Integer division gives inodes 2 and 3 the same hour, and so on, which makes two files an
        // hour.
        r.time = std::to_string(1600000000 + inode / 2 * 3600);
        r.share = inode > 40 ? "Private" : "Photos";
        row(r);
        label(inode, "beach", (double)(inode % 5) / 10);
        // inode % 3 gives dog 17 files (3 to 51), cat 18 (1 to 52) and sea 17 (2 to 50).
        label(inode, inode % 3 == 0 ? "dog" : inode % 3 == 1 ? "cat" : "sea");
    }
    // alice hides 5 and marks 6 with status 2 in beach, and gives 9 status 1 in dog; bob hides 3
    // in dog and 2 in sea.
    exec("INSERT INTO scene_image_ui VALUES ('alice', 'volume1', 5, 'beach', 0), ('alice', 'volume1', 6, 'beach', 2), "
         "('alice', 'volume1', 9, 'dog', 1), ('bob', 'volume1', 3, 'dog', 0), ('bob', 'volume1', 2, 'sea', 0);");
    exec("INSERT INTO scene_ui VALUES ('alice', 'cat', 0);");
    exec("INSERT INTO scene_cover_ui VALUES ('alice', 'volume1', 45, 'beach'), ('bob', 'volume1', 45, 'beach');");
    exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE inFile IN (7, 8);");
    // These calls are made for the comparison inside each helper; their answers are not checked.
    // The two time windows cover hours 4 to 8 and 20 to 23.
    for (const char* user : {"alice", "bob", "carol", "dave"}) {
        for (const char* order_by : {"name", "count"})
            for (const char* order : {"ASC", "DESC"})
                albums(user, order_by, order);
        for (const char* scene : {"beach", "dog", "sea"}) {
            periods(user, scene, SmartDB::DB_SQL_PERIOD_DAY);
            covers(user, scene);
            exists(user, scene);
            media(user, scene, "DESC", 100, 0);
            media(user, scene, "ASC", 3, 1, 1600000000 + 4 * 3600, 1600000000 + 8 * 3600);
            media(user, scene, "DESC", 2, 0, 1600000000 + 20 * 3600, 1600000000 + 23 * 3600);
        }
    }
    // dave sees only Private's files 41 to 52: all 12 are in beach and 4 each are in cat, dog and
    // sea.
    EXPECT_EQ((Keys{"beach:1:12", "cat:1:4", "dog:1:4", "sea:1:4"}), albums("dave", "count", "DESC"));
    // bob sees Photos' 40 files. Cat has 14 of them, and dog and sea have 13 each, less one hidden
    // file apiece, which leaves 12.
    EXPECT_EQ((Keys{"beach:1:40", "cat:1:14", "dog:1:12", "sea:1:12"}), albums("bob"));
    EXPECT_TRUE(exists("bob", "beach"));
    EXPECT_FALSE(exists("carol", "beach"));
    // alice's chosen cover leads, her hidden 5 and 6 are no candidates; bob cannot see hers.
    Keys mine = covers("alice", "beach"), his = covers("bob", "beach");
    // After 45, the candidates with beach distance 0 follow in key order, and alice's hidden 5 is
    // left out.
    EXPECT_EQ((Keys{"v1:45", "v1:10", "v1:15"}), Keys(mine.begin(), mine.begin() + 3));
    // bob's chosen 45 lies in Private, which he cannot see, so his list starts at distance 0 with
    // file 5.
    EXPECT_EQ((Keys{"v1:5", "v1:10"}), Keys(his.begin(), his.begin() + 2));
}

// With the label index one album's rows are found by label; without it every file the user sees is
// looked up in scene.
TEST_F(SceneAlbums, OneAlbumsRowsAreFoundThroughTheLabelIndex)
{
    const char* const statements[] = {
        "SELECT count(*) FROM temp_user_source_files AS TUSF INNER JOIN scene AS S ON S.storage = TUSF.storage AND "
        "S.inode = TUSF.inode AND S.scene_id = 'beach' LEFT JOIN scene_image_ui AS SIU ON SIU.storage = S.storage AND "
        "SIU.inode = S.inode AND SIU.scene_id = S.scene_id AND SIU.user = 'alice' WHERE COALESCE(SIU.status, 1) = 1",
    };
    // The first pass uses the label index and the second runs after it has been dropped.
    for (int pass = 0; pass < 2; ++pass) {
        sqlite3* db = nullptr;
        ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
        if (pass == 1) {
            ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP INDEX " LM_INDEX_SMART_SCENE_LABEL ";", nullptr, nullptr, nullptr));
        }
        // The statement names this temp table, so it must exist on this connection before it can
        // be planned.
        sqlite3_exec(db, "CREATE TEMP TABLE temp_user_source_files (storage TEXT NOT NULL,inode INTEGER NOT NULL,time "
                         "INTEGER NOT NULL,PRIMARY KEY (storage,inode)) WITHOUT ROWID;", nullptr, nullptr, nullptr);
        for (const char* sql : statements) {
            Lm_Statement eqp(db, std::string("EXPLAIN QUERY PLAN ") + sql);
            std::string steps;
            // Column 3 of EXPLAIN QUERY PLAN holds each step's detail text.
            ASSERT_EQ(0, eqp.Each_Row([&steps](const Lm_Statement& r) { steps += r.Col_Text(3) + ";"; }));
            // With the index, scene is searched by label alone; without it, no step looks up
            // scene_id.
            if (pass == 0)
                EXPECT_NE(std::string::npos, steps.find("SEARCH S USING COVERING INDEX " LM_INDEX_SMART_SCENE_LABEL " (scene_id=?)")) << steps;
            else
                EXPECT_EQ(std::string::npos, steps.find("(scene_id=?)")) << steps;
        }
        sqlite3_close(db);
    }
}

}  // namespace
