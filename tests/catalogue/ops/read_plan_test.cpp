// Query plans of the read model: with the read indexes, a timeline page, a folder's media and the tags
// of media are searched through an index (never a scan of LM_Media or LM_Tag); without them they are scanned.
#include "host/fixture/fixture.h"
#include "catalogue/ops/album_listing.h"
#include "catalogue/ops/album_media.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/folder_browsing.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/duplicates.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/indexing/folder_compare.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/ops/search.h"
#include "catalogue/ops/tags.h"
#include "tests/support/test_root.h"
#include "catalogue/ops/timeline.h"
#include "catalogue/ops/view_folders.h"
#include "catalogue/core/user_init.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class ReadPlan : public ::testing::Test {
protected:
    TestRoot root;
    RAIIful_Sqlite db;

    void SetUp() override
    {
        // alice may use the shared space, so view 3 has its real condition.
        ASSERT_EQ(0, Host_Prepare(Program_Dir()));
        HostUser alice;
        alice.strName = "alice";
        alice.uid = alice.gid = 2001;
        ASSERT_EQ(0, Host_Add_User(alice));
        HostShare photos;
        photos.strName = "Photos";
        photos.mapPrivilege = {{"alice", 2}};
        ASSERT_EQ(0, Host_Add_Share(photos));
        ASSERT_EQ(0, Lm_Open_Read_Connection(db));
        // A few thousand rows, so the plans are those of a catalogue in use.
        add_media(1, 3000);
        add_folders(1, 50);
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, "INSERT INTO LM_Media_Source VALUES ('alice', 'Home'), ('alice', 'Photos');"));
    }

    // The media rows first to last: 50 folders, a third of them in the shared space.
    void add_media(int first, int last)
    {
        ASSERT_EQ(0, Sqlite_Exec_Statement(db,
            ("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(last) + ") "
             "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, importTime, width, height, time, "
             "timeYear, timeYearMon, timeYearMonDate, share_folder, user) SELECT 'volume1', i, i % 50, 'n' || i, "
             "'image', i, '1', 10, 10, 1600000000 + i * 1000, '', '', '', CASE WHEN i % 3 = 0 THEN 'Photos' ELSE "
             "'Home' END, CASE WHEN i % 3 = 0 THEN '' ELSE 'alice' END FROM n;").c_str()));
    }

    // The folders first to last: 1 a root, the others its children.
    void add_folders(int first, int last)
    {
        ASSERT_EQ(0, Sqlite_Exec_Statement(db,
            ("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) + " UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(last) + ") "
             "INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, user) SELECT 'volume1', i, "
             "CASE WHEN i = 1 THEN 0 ELSE 1 END, CASE WHEN i = 1 THEN 0 ELSE 1 END, 'f' || i, 0, 'alice' FROM n;")
                .c_str()));
    }

    // The detail lines of the plan.
    std::vector<std::string> plan(const std::string& sql)
    {
        Lm_Statement stmt;
        std::vector<std::string> lines;
        EXPECT_EQ(0, stmt.Prepare(db, "EXPLAIN QUERY PLAN " + sql)) << sql;
        if (!stmt.Prepared())
            return lines;
        for (int rc = stmt.First(); rc == 1; rc = stmt.Next())
            lines.push_back(stmt.Col_Text(3));
        return lines;
    }

    // Whether the plan reads the listing's own LM_Media rows (alias m) by searching the index,
    // and never scans them.
    static bool searches_media_by(const std::vector<std::string>& lines, const std::string& index)
    {
        bool search = false;
        for (const std::string& line : lines) {
            if (line.rfind("SCAN m", 0) == 0)
                return false;
            if (line.rfind("SEARCH m USING INDEX " + index, 0) == 0)
                search = true;
        }
        return search;
    }

    // Whether the plan searches the table (as named in the plan) through the index and never scans it.
    static bool searches_by(const std::vector<std::string>& lines, const std::string& table, const std::string& index)
    {
        bool search = false;
        for (const std::string& line : lines) {
            if (line.rfind("SCAN " + table, 0) == 0)
                return false;
            if (line.rfind("SEARCH " + table + " USING INDEX " + index + " ", 0) == 0 ||
                line.rfind("SEARCH " + table + " USING COVERING INDEX " + index + " ", 0) == 0)
                search = true;
        }
        return search;
    }

    // The folder and timeline listings, each with the table (as its plan names it) and the index
    // that it must search.
    struct listing {
        std::string sql;
        const char* table;
        const char* index;
    };
    std::vector<listing> listings_of_folders_and_timeline()
    {
        std::vector<listing> listings;
        // A folder's subfolders in each order (by their media's latest time, read for each of them).
        for (const char* order : {"name", "time", "recently", "photo_time"}) {
            std::string sql = Lm_Child_Folders_Sql(order, 0) + " LIMIT :limit OFFSET :offset";
            listings.push_back({sql, "c", LM_INDEX_FOLDER_PARENT});
            if (strcmp(order, "recently") == 0 || strcmp(order, "photo_time") == 0)
                listings.push_back({sql, "lm", LM_INDEX_MEDIA_FOLDER});
        }
        for (const char* order : {"name", "time", "recently", "photo_time"})
            listings.push_back({Lm_Folder_Media_Sql(order, 1) + " LIMIT :limit OFFSET :offset", "m", LM_INDEX_MEDIA_FOLDER});
        listings.push_back({"SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inPar = :inode;", "LM_Folder",
                            LM_INDEX_FOLDER_PARENT});
        listings.push_back({"SELECT count(*) FROM LM_Media AS m WHERE m.storage = :storage AND m.inPar = :inode AND " +
                                Lm_Sql_Listable("m") + ";",
                            "m", LM_INDEX_MEDIA_FOLDER});
        listings.push_back({LM_SQL_USER_ROOT_FOLDERS, "LM_Folder", LM_INDEX_FOLDER_USER_ROOTS});
        for (int view : {1, 3}) {
            Lm_View_Sql sql;
            EXPECT_EQ(0, Lm_Sql_View(db, view, "alice", "m", sql));
            for (int asc : {0, 1})
                listings.push_back({Lm_Timeline_Page_Sql(sql, 1600000000, 1600086399, asc), "m",
                                    view == 1 ? LM_INDEX_MEDIA_CAPTURE_TIME : LM_INDEX_MEDIA_SHARE_TIME});
        }
        return listings;
    }

    static std::string text(const std::vector<std::string>& lines)
    {
        std::string out;
        for (auto& l : lines)
            out += l + "\n";
        return out;
    }
};

TEST_F(ReadPlan, TimelinePagesAndFolderMediaUseTheirIndexes)
{
    // View 1 walks the capture-time index in page order, view 3 the shared space's part of its own
    // index; view 2 searches either the range or the media of the user's folders, whichever the
    // statistics favour.
    std::vector<std::string> queries, view2_queries, view3_queries;
    for (int view : {1, 2, 3}) {
        Lm_View_Sql sql;
        ASSERT_EQ(0, Lm_Sql_View(db, view, "alice", "m", sql));
        for (int asc : {0, 1})
            (view == 1 ? queries : view == 2 ? view2_queries : view3_queries)
                .push_back(Lm_Timeline_Page_Sql(sql, 1600000000, 1600086399, asc));
    }
    std::vector<std::string> folder_queries;
    for (const char* order : {"name", "time", "recently", "photo_time"})
        folder_queries.push_back(Lm_Folder_Media_Sql(order, 1) + " LIMIT :limit OFFSET :offset");

    // A catalogue from before the indexes (a new one is born with them) scans.
    for (const char* index : {LM_INDEX_MEDIA_CAPTURE_TIME, LM_INDEX_MEDIA_SHARE_TIME, LM_INDEX_MEDIA_FOLDER,
                              LM_INDEX_FOLDER_PARENT, LM_INDEX_FOLDER_CHAIN})
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, ("DROP INDEX IF EXISTS " + std::string(index) + ";").c_str(), nullptr,
                                          nullptr, nullptr));
    for (auto& q : queries)
        EXPECT_FALSE(searches_media_by(plan(q), LM_INDEX_MEDIA_CAPTURE_TIME)) << text(plan(q));
    for (auto& q : view3_queries)
        EXPECT_FALSE(searches_media_by(plan(q), LM_INDEX_MEDIA_SHARE_TIME)) << text(plan(q));
    for (auto& q : folder_queries)
        EXPECT_FALSE(searches_media_by(plan(q), LM_INDEX_MEDIA_FOLDER)) << text(plan(q));
    for (auto& q : view2_queries)
        EXPECT_FALSE(searches_media_by(plan(q), "LM_Media_")) << text(plan(q));

    ASSERT_EQ(0, Create_Read_Indexes(db));
    ASSERT_EQ(0, Create_Read_Indexes(db));  // IF NOT EXISTS: again is harmless
    for (auto& q : queries)
        EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_CAPTURE_TIME)) << q << "\n" << text(plan(q));
    for (auto& q : view3_queries)
        EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_SHARE_TIME)) << q << "\n" << text(plan(q));
    for (auto& q : folder_queries)
        EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_FOLDER)) << q << "\n" << text(plan(q));
    for (auto& q : view2_queries)
        EXPECT_TRUE(searches_media_by(plan(q), "LM_Media_")) << q << "\n" << text(plan(q));

    // Statistics from the upgrade path keep the same choices.
    ASSERT_EQ(0, Analyze_Read_Indexes(db));
    for (auto& q : queries)
        EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_CAPTURE_TIME)) << q << "\n" << text(plan(q));
    for (auto& q : view3_queries)
        EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_SHARE_TIME)) << q << "\n" << text(plan(q));
    for (auto& q : folder_queries)
        EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_FOLDER)) << q << "\n" << text(plan(q));
    for (auto& q : view2_queries)
        EXPECT_TRUE(searches_media_by(plan(q), "LM_Media_")) << q << "\n" << text(plan(q));
}

// Near the top of a period a page walks the capture-time index; a deep page reads the table in
// order and sorts the members, never fetching the period's rows one by one through the index.
TEST_F(ReadPlan, AlbumPagesWalkTheCaptureTimeIndexUnlessDeep)
{
    ASSERT_EQ(0, Sqlite_Exec_Statement(db,
        "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
        "('GE:7', 4, 'general', 'seven', 7, 'alice', 0), ('CU:7', 3, 'custom', 'c7', 7, 'alice', 0);"
        "UPDATE LM_Media SET general_album = '[0,7]', custom_album = '[0,7]', favorite = '[0,\"alice\"]', "
        "type = 'video' WHERE inFile % 10 = 0;"));
    ASSERT_EQ(0, Create_Read_Indexes(db));
    ASSERT_EQ(0, Analyze_Read_Indexes(db));
    // The favourites and the videos read indexes of their own (DefaultAlbumsReadTheirOwnIndexes...).
    for (const char* album : {"CU:7"}) {
        Lm_Album_Members members;
        ASSERT_EQ(0, Lm_Sql_Album_Members(db, album, "alice", "m", true, members)) << album;
        for (int asc : {0, 1}) {
            std::string q = Lm_Album_Page_Sql(members, 1600000000, 1600086399, asc);
            EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_CAPTURE_TIME)) << album << "\n" << text(plan(q));
            std::string deep = Lm_Album_Page_Sql(members, 1600000000, 1600086399, asc, true);
            EXPECT_EQ(std::string::npos, text(plan(deep)).find(LM_INDEX_MEDIA_CAPTURE_TIME))
                << album << "\n" << text(plan(deep));
        }
    }
}

// A general album's span and pages, deep ones too, read only the rows some general album holds,
// from their own index in time order (the span never a table row): in a catalogue born with the
// index, and in one of an earlier build after the maintenance event has made it.
TEST_F(ReadPlan, GeneralAlbumsReadTheIndexOfAlbumRows)
{
    ASSERT_EQ(0, Sqlite_Exec_Statement(db,
        "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
        "('GE:7', 4, 'general', 'seven', 7, 'alice', 0);"
        "UPDATE LM_Media SET general_album = '[0,7]' WHERE inFile % 10 = 0;"));
    Lm_Album_Members members;
    ASSERT_EQ(0, Lm_Sql_Album_Members(db, "GE:7", "alice", "m", true, members));
    std::vector<std::string> statements = {Lm_Album_Span_Sql(members)};
    for (int asc : {0, 1})
        for (bool deep : {false, true})
            statements.push_back(Lm_Album_Page_Sql(members, 1600000000, 1600086399, asc, deep));
    auto expect_index = [&](const char* when) {
        std::string span = text(plan(statements[0]));
        EXPECT_EQ(0u, span.find("SCAN m USING COVERING INDEX " LM_INDEX_MEDIA_GENERAL_ALBUM)) << when << "\n" << span;
        for (size_t i = 1; i < statements.size(); ++i) {
            std::string page = text(plan(statements[i]));
            EXPECT_TRUE(searches_media_by(plan(statements[i]), LM_INDEX_MEDIA_GENERAL_ALBUM)) << when << "\n" << page;
            EXPECT_EQ(std::string::npos, page.find("TEMP B-TREE")) << when << "\n" << page;
        }
    };
    expect_index("born with the index");

    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX " LM_INDEX_MEDIA_GENERAL_ALBUM ";"));
    for (const std::string& q : statements)
        EXPECT_EQ(std::string::npos, text(plan(q)).find(LM_INDEX_MEDIA_GENERAL_ALBUM));
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));  // as the next request does
    expect_index("after the maintenance event");
}

// The synchronisation's comparison reads a folder's files from their index alone, never a table row:
// in a catalogue born with the index, and in one of an earlier build after the maintenance event has
// made it (with its statistics); the read model's folder listings keep their own index.
TEST_F(ReadPlan, FolderComparisonReadsItsFilesFromTheIndexAlone)
{
    const std::string covered = "SEARCH LM_Media USING COVERING INDEX " LM_INDEX_MEDIA_FOLDER_FILES
                                " (storage=? AND inPar=?)";
    std::vector<std::string> folder_queries;
    for (const char* order : {"name", "time", "recently", "photo_time"})
        folder_queries.push_back(Lm_Folder_Media_Sql(order, 1) + " LIMIT :limit OFFSET :offset");
    auto expect_index = [&](const char* when) {
        EXPECT_EQ(covered + "\n", text(plan(LM_SQL_COMPARE_FOLDER_FILES))) << when;
        for (auto& q : folder_queries)
            EXPECT_TRUE(searches_media_by(plan(q), LM_INDEX_MEDIA_FOLDER)) << when << "\n" << q << "\n" << text(plan(q));
    };
    expect_index("born with the index");

    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX " LM_INDEX_MEDIA_FOLDER_FILES ";"));
    EXPECT_EQ(std::string::npos, text(plan(LM_SQL_COMPARE_FOLDER_FILES)).find("COVERING"))
        << text(plan(LM_SQL_COMPARE_FOLDER_FILES));
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));  // as the next request does
    expect_index("after the maintenance event");
}

// The comparison searches a folder's subfolders through their index after the install's maintenance
// event has run on a catalogue of a handful of folders: it keeps no statistics of so few rows (those
// had the same statement without its hint scan every folder row, for each folder compared), so
// the statement searches with its hint and without.
TEST_F(ReadPlan, FolderComparisonSearchesSubfoldersWhateverTheStatistics)
{
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DELETE FROM LM_Folder WHERE inFile > 4;"));
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));  // as the next run does
    // The folders a first synchronisation then adds: 300, 60 to a parent.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db,
        "WITH RECURSIVE n(i) AS (SELECT 5 UNION ALL SELECT i + 1 FROM n WHERE i < 304) "
        "INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, user) SELECT 'volume1', i, 2 + i % 5, 2, "
        "'g' || i, 0, 'alice' FROM n;"));
    EXPECT_EQ("SEARCH LM_Folder USING INDEX " LM_INDEX_FOLDER_PARENT " (storage=? AND inPar=?)\n",
              text(plan(LM_SQL_COMPARE_SUBFOLDERS)));
    std::vector<std::string> unhinted =
        plan("SELECT `inFile`, `inPar`, `name`, `time` FROM LM_Folder WHERE `storage` = ?1 AND `inPar` = ?2;");
    EXPECT_EQ("SEARCH LM_Folder USING INDEX " LM_INDEX_FOLDER_PARENT " (storage=? AND inPar=?)\n", text(unhinted));
}

// Every listing searches its rows through its index, whatever the statistics: none (a new
// catalogue), those of an earlier build's maintenance event gathered while the catalogue held a
// handful of rows and kept as it grew, what the maintenance event keeps of a catalogue so small
// (nothing), and those it gathers once the catalogue has grown.
TEST_F(ReadPlan, ListingsSearchTheirIndexesWhateverTheStatistics)
{
    std::vector<listing> listings = listings_of_folders_and_timeline();
    ASSERT_FALSE(HasFailure());
    auto expect_searches = [&](const char* when) {
        for (const listing& l : listings)
            EXPECT_TRUE(searches_by(plan(l.sql), l.table, l.index)) << when << "\n" << l.sql << "\n" << text(plan(l.sql));
    };
    auto table_statistics = [&]() {
        Lm_Statement stats;
        EXPECT_EQ(0, stats.Prepare(db, "SELECT count(DISTINCT tbl) FROM sqlite_stat1 WHERE tbl IN ('LM_Media', "
                                       "'LM_Folder');"));
        return stats.First() == 1 ? stats.Col_Int(0) : -1;
    };
    expect_searches("without statistics");

    // The catalogue of a new install: four media and four folders.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DELETE FROM LM_Media WHERE inFile > 4; DELETE FROM LM_Folder WHERE inFile > 4;"));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "ANALYZE LM_Media; ANALYZE LM_Folder; ANALYZE LM_Tag; ANALYZE LM_Tag_List;"));
    EXPECT_EQ(2, table_statistics());
    add_media(5, 3000);
    add_folders(5, 50);
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));
    expect_searches("under the statistics of four rows");

    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DELETE FROM LM_Media WHERE inFile > 4; DELETE FROM LM_Folder WHERE inFile > 4;"));
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));
    EXPECT_EQ(0, table_statistics());
    add_media(5, 3000);
    add_folders(5, 50);
    expect_searches("after the maintenance event of four rows");

    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));
    EXPECT_EQ(1, table_statistics());  // 3,000 media; 50 folders are still few
    expect_searches("after the maintenance event of the grown catalogue");
}

// The statistics follow a table that has grown tenfold since they were gathered, and only then: rows
// deleted leave the largest rowid behind, but the count decides. The listings keep their indexes.
TEST_F(ReadPlan, StatisticsAreGatheredAgainOnceATableHasGrownTenfold)
{
    std::vector<listing> listings = listings_of_folders_and_timeline();
    ASSERT_FALSE(HasFailure());
    auto media_statistics = [&]() {
        Lm_Statement stats;
        EXPECT_EQ(0, stats.Prepare(db, "SELECT max(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = 'LM_Media';"));
        return stats.First() == 1 && !stats.Col_Null(0) ? stats.Col_Int(0) : -1;
    };
    // Never analysed: nothing to outgrow.
    EXPECT_EQ(0, Analyze_Grown_Read_Tables(db));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DELETE FROM LM_Media WHERE inFile > 250;"));
    ASSERT_EQ(0, Analyze_Read_Indexes(db));
    ASSERT_EQ(250, media_statistics());
    static const struct {
        int first, last;   // media added
        const char* sql;   // or removed
        int gathered;      // what the check answers then
        long long media;   // LM_Media's rows by its statistics then
    } steps[] = {
        {0, 0, "", 0, 250},
        {251, 2250, "", 0, 250},  // nine times the rows
        // The largest rowid stays, the rows are 500; with 500 more it is ten times theirs.
        {0, 0, "DELETE FROM LM_Media WHERE inFile BETWEEN 251 AND 2000;", 0, 250},
        {2251, 2750, "", 0, 250},
        {2751, 4250, "", 1, 2500},  // ten times the rows
        {0, 0, "", 0, 2500},        // gathered on what is there now
    };
    for (const auto& step : steps) {
        std::string when = std::to_string(step.first) + ".." + std::to_string(step.last) + " " + step.sql;
        if (step.first) {
            ASSERT_NO_FATAL_FAILURE(add_media(step.first, step.last));
        }
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, step.sql)) << when;
        EXPECT_EQ(step.gathered, Analyze_Grown_Read_Tables(db)) << when;
        EXPECT_EQ(step.media, media_statistics()) << when;
        for (const listing& l : listings)
            EXPECT_TRUE(searches_by(plan(l.sql), l.table, l.index)) << when << "\n" << l.sql << "\n" << text(plan(l.sql));
    }
}

// The check of a user's root folders, made before every span and listing, reads their index and
// never every folder row: in a catalogue born with it and in one given it by the maintenance event.
TEST_F(ReadPlan, TheUsersRootFoldersAreFoundByTheirIndex)
{
    const std::string search = "SEARCH LM_Folder USING INDEX " LM_INDEX_FOLDER_USER_ROOTS " (user=?)\n";
    EXPECT_EQ(search, text(plan(LM_SQL_USER_ROOT_FOLDERS)));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX " LM_INDEX_FOLDER_USER_ROOTS ";"));
    EXPECT_EQ(0u, text(plan(LM_SQL_USER_ROOT_FOLDERS)).rfind("SCAN LM_Folder", 0)) << text(plan(LM_SQL_USER_ROOT_FOLDERS));
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));
    EXPECT_EQ(search, text(plan(LM_SQL_USER_ROOT_FOLDERS)));
}

// The favourites, the videos and the recent album read their own indexes: their spans and pages
// in a catalogue born with the indexes, in one that lacks them (an earlier build's) and in one given
// them by the maintenance event give the same answers, equal times included (a recent page and a
// deep page keep them in row order, as a read of the table does); born and given read the same
// plans (both with the statistics the maintenance event gathers).
TEST_F(ReadPlan, DefaultAlbumsReadTheirOwnIndexesAndAnswerAsWithout)
{
    // Four rows share each capture time; 40 import days, 75 rows each, 30 of them within the album.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db,
        ("UPDATE LM_Media SET time = 1600000000 + (inFile / 4) * 1000, favorite = CASE WHEN inFile % 3 != 1 THEN "
         "'[0,\"alice\"]' WHEN inFile % 7 = 0 THEN '[0,\"bob\"]' ELSE '[0]' END, type = CASE WHEN inFile % 2 = 0 "
         "THEN 'video' ELSE 'image' END, importTime = CAST(" + std::to_string((long long)time(nullptr)) +
         " - (inFile % 40) * 86400 - 3600 AS TEXT);").c_str()));
    ASSERT_EQ(0, Analyze_Read_Indexes(db));
    struct index_of {
        const char* album;
        const char* index;
    } albums[] = {{"DE:favorite", LM_INDEX_MEDIA_FAVORITE}, {"DE:video", LM_INDEX_MEDIA_VIDEO},
                  {"DE:recent", LM_INDEX_MEDIA_IMPORT_TIME}};
    long now = (long)time(nullptr);
    auto plans_of = [&](const index_of& a) {
        Lm_Album_Members members;
        EXPECT_EQ(0, Lm_Sql_Album_Members(db, a.album, "alice", "m", true, members)) << a.album;
        std::string plans = text(plan(Lm_Album_Span_Sql(members)));
        for (int asc : {0, 1})
            for (bool deep : {false, true})
                for (long start : {1600000000L, 0L})
                    plans += text(plan(Lm_Album_Page_Sql(members, start, now, asc, deep)));
        return plans;
    };
    // The span's answer and each page's, one text each: pages of thousands of rows, kept apart rather
    // than appended into one text that the sanitizer's allocator would copy into fresh pages at each
    // growth.
    auto answers_of = [&](const char* album) {
        RAIIful_Json span(Json_Dict_Init());
        EXPECT_EQ(0, Album_Timeline_Span("alice", album, 1, span)) << album;
        std::vector<std::string> out = {json_object_to_json_string(span)};
        // From 0 the range takes the undated rows too, by an OR.
        for (long start : {1600000000L, 0L})
            for (int asc : {0, 1})
                for (int offset : {0, 2, 1000})
                    for (int num : {100, -1}) {
                        RAIIful_Json page(Json_List_Init());
                        EXPECT_EQ(0, List_Media_In_Album_By_Time("alice", album, start, now, asc, num, offset, page));
                        EXPECT_LT(0, Json_List_Size(page)) << album << " " << offset;
                        out.push_back(json_object_to_json_string(page));
                    }
        return out;
    };
    std::vector<std::string> born_plans;
    std::vector<std::vector<std::string>> born_answers;
    for (const index_of& a : albums) {
        born_plans.push_back(plans_of(a));
        born_answers.push_back(answers_of(a.album));
        EXPECT_NE(std::string::npos, born_plans.back().find(a.index)) << born_plans.back();
        // The span reads the index alone, so do the keys of every page.
        EXPECT_EQ(std::string::npos, born_plans.back().find("SCAN m\n")) << born_plans.back();
        EXPECT_EQ(std::string::npos, born_plans.back().find(std::string("USING INDEX ") + a.index)) << born_plans.back();
    }

    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX " LM_INDEX_MEDIA_FAVORITE "; DROP INDEX " LM_INDEX_MEDIA_VIDEO
                                           "; DROP INDEX " LM_INDEX_MEDIA_IMPORT_TIME ";"));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string::npos, plans_of(albums[i]).find(albums[i].index));
        EXPECT_EQ(born_answers[i], answers_of(albums[i].album)) << albums[i].album << " without its index";
    }
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));  // as the next request does
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(born_plans[i], plans_of(albums[i])) << albums[i].album;
        EXPECT_EQ(born_answers[i], answers_of(albums[i].album)) << albums[i].album << " after the maintenance event";
    }
}

TEST_F(ReadPlan, FolderLookupsReadTheIndexAlone)
{
    ASSERT_EQ(0, Create_Read_Indexes(db));
    std::vector<std::string> lines = plan("SELECT c.storage FROM LM_Folder AS c WHERE c.storage = 'volume1' AND c.inPar = 1");
    EXPECT_EQ(0u, text(lines).find("SEARCH c USING COVERING INDEX " LM_INDEX_FOLDER_PARENT " ")) << text(lines);
    // Each step of view 2's walk up to a source root.
    lines = plan(LM_SQL_FOLDER_CHAIN_STEP);
    EXPECT_EQ(0u, text(lines).find("SEARCH LM_Folder USING COVERING INDEX " LM_INDEX_FOLDER_CHAIN " ")) << text(lines);
}

// A span of view 1, or of view 2 without the folder index, reads every visible row: from the capture-time
// index alone, in its order, with no table row and no sort; the span of view 2 otherwise reads its folders'
// parts of the folder index alone, and the span of the shared space its part of its own index.
TEST_F(ReadPlan, SpansReadTheirIndexAloneInTimeOrder)
{
    ASSERT_EQ(0, Create_Read_Indexes(db));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ASSERT_EQ(0, Analyze_Read_Indexes(db));
        }
        for (int view : {1, 2, 3}) {
            Lm_View_Sql sql;
            ASSERT_EQ(0, Lm_Sql_View(db, view, "alice", "m", sql));
            std::vector<std::string> lines = plan(Lm_Timeline_Span_Sql(view, sql));
            std::string expected = view == 3 ? "SEARCH m USING COVERING INDEX " LM_INDEX_MEDIA_SHARE_TIME " "
                                             : "SCAN m USING COVERING INDEX " LM_INDEX_MEDIA_CAPTURE_TIME;
            EXPECT_EQ(0u, text(lines).find(expected)) << view << "\n" << text(lines);
            EXPECT_EQ(std::string::npos, text(lines).find("TEMP B-TREE")) << view << "\n" << text(lines);
        }
        // View 1 as it is read: each source from the shared-space index, the user's own rows from
        // the index of home rows, with and without sources to leave out; view 2 one member folder at
        // a time from the folder index.
        std::vector<std::pair<std::string, std::string>> parts = {
            {Lm_Timeline_Span_Source_Sql(), "SEARCH m USING COVERING INDEX " LM_INDEX_MEDIA_SHARE_TIME " "},
            {Lm_Timeline_Span_Home_Sql(0), "SEARCH m USING COVERING INDEX " LM_INDEX_MEDIA_OWNER_TIME " "},
            {Lm_Timeline_Span_Home_Sql(3), "SEARCH m USING COVERING INDEX " LM_INDEX_MEDIA_OWNER_TIME " "},
            {Lm_Timeline_Span_Folder_Sql(),
             "SEARCH m USING COVERING INDEX " LM_INDEX_MEDIA_FOLDER " (storage=? AND inPar=?)"},
        };
        for (const auto& part : parts) {
            std::vector<std::string> lines = plan(part.first);
            EXPECT_EQ(0u, text(lines).find(part.second)) << part.first << "\n" << text(lines);
            EXPECT_EQ(std::string::npos, text(lines).find("TEMP B-TREE")) << part.first << "\n" << text(lines);
        }
    }
}

// Each earlier capture-time or folder index gives way to the current one.
TEST_F(ReadPlan, EarlierCataloguesLoseTheirEarlierTimeIndexes)
{
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX " LM_INDEX_MEDIA_FOLDER ";"));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "CREATE INDEX LM_Media_Folder ON LM_Media (storage, inPar);"));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "CREATE INDEX LM_Media_Capture_Time ON LM_Media (IFNULL(time+0,0));"));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "CREATE INDEX LM_Media_Time_View ON LM_Media (IFNULL(time+0,0), storage, "
                                           "inPar, share_folder, user, width, height);"));
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "CREATE INDEX LM_Media_Share_Time ON LM_Media (share_folder, "
                                           "IFNULL(time+0,0), width, height);"));
    ASSERT_EQ(0, Create_Read_Indexes(db));
    Lm_Statement stmt;
    ASSERT_EQ(0, stmt.Prepare(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'LM\\_%' "
                                  "ESCAPE '\\' ORDER BY name;"));
    std::vector<std::string> names;
    for (int rc = stmt.First(); rc == 1; rc = stmt.Next())
        names.push_back(stmt.Col_Text(0));
    EXPECT_EQ((std::vector<std::string>{LM_INDEX_FOLDER_CHAIN, LM_INDEX_FOLDER_PARENT, LM_INDEX_FOLDER_USER_ROOTS,
                                        LM_INDEX_MEDIA_CHECKSUM,
                                        LM_INDEX_MEDIA_CITY, LM_INDEX_MEDIA_FAVORITE, LM_INDEX_MEDIA_FOLDER_FILES,
                                        LM_INDEX_MEDIA_FOLDER, LM_INDEX_MEDIA_GENERAL_ALBUM, LM_INDEX_MEDIA_IMPORT_TIME,
                                        LM_INDEX_MEDIA_OWNER_TIME,
                                        LM_INDEX_MEDIA_SEARCH, LM_INDEX_MEDIA_SHARE_TIME,
                                        LM_INDEX_MEDIA_CAPTURE_TIME, LM_INDEX_MEDIA_VIDEO, LM_INDEX_TAG_TEXT,
                                        LM_INDEX_TAG_MEDIA}),
              names);
}

TEST_F(ReadPlan, TagStatementsUseTheirIndexesFromBirthAndAfterTheUpgrade)
{
    // Three tags per media over 200 texts.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db,
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO LM_Tag_List (id, tag) SELECT i, 'tag' || i FROM n;"
        "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT 'volume1', inFile, (inFile * 7 + k) % 200 + 1, 'alice' "
        "FROM LM_Media, (SELECT 0 AS k UNION ALL SELECT 1 UNION ALL SELECT 2);"));
    struct Statement {
        const char* sql;
        const char* table;
        const char* index;
    } statements[] = {
        {LM_SQL_TAGS_OF_MEDIA, "LM_Tag", LM_INDEX_TAG_MEDIA},
        {LM_SQL_TAGS_UNION, "t", LM_INDEX_TAG_MEDIA},
        {LM_SQL_TAGS_INTERSECTION, "t", LM_INDEX_TAG_MEDIA},
        {LM_SQL_TAG_IDS_OF_MEDIA, "LM_Tag", LM_INDEX_TAG_MEDIA},
        {LM_SQL_TAG_LINK_DELETE, "LM_Tag", LM_INDEX_TAG_MEDIA},
        {LM_SQL_TAG_TEXT_ADD, "LM_Tag_List", LM_INDEX_TAG_TEXT},
        {LM_SQL_TAG_TEXT_ID, "LM_Tag_List", LM_INDEX_TAG_TEXT},
    };
    // A new catalogue is born with the indexes.
    for (const Statement& s : statements)
        EXPECT_TRUE(searches_by(plan(s.sql), s.table, s.index)) << s.sql << "\n" << text(plan(s.sql));

    // A catalogue of an earlier build has none and scans; the maintenance event (kind 35) of a catalogue
    // at the current version makes them and gathers the statistics.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX " LM_INDEX_TAG_MEDIA "; DROP INDEX " LM_INDEX_TAG_TEXT ";"));
    for (const Statement& s : statements)
        EXPECT_FALSE(searches_by(plan(s.sql), s.table, s.index)) << s.sql << "\n" << text(plan(s.sql));
    ASSERT_EQ(0, Database_Version_Maintenance());
    ASSERT_EQ(0, Lm_Open_Read_Connection(db));  // as the next request does
    for (const Statement& s : statements)
        EXPECT_TRUE(searches_by(plan(s.sql), s.table, s.index)) << s.sql << "\n" << text(plan(s.sql));
    Lm_Statement stats;
    ASSERT_EQ(0, stats.Prepare(db, "SELECT count(*) FROM sqlite_stat1 WHERE tbl IN ('LM_Tag', 'LM_Tag_List');"));
    ASSERT_EQ(1, stats.First());
    EXPECT_EQ(2, stats.Col_Int(0));
}

TEST_F(ReadPlan, DuplicateGroupsAreReadFromTheChecksumIndex)
{
    // One in ten rows shares its checksum with another.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "UPDATE LM_Media SET md5sum = printf('%032x', CASE WHEN inFile % 10 = 0 "
                                           "THEN inFile + 1 ELSE inFile END), size = 4096;"));
    Lm_View_Sql view;
    ASSERT_EQ(0, Lm_Sql_Visible(db, "alice", "m", view));
    Lm_Album_Members members;
    ASSERT_EQ(0, Lm_Sql_Album_Members(db, "DE:duplicate:0000000000000000000000000000000b:4096", "alice", "m", true,
                                      members));
    std::string copies = Lm_Sql_Duplicate_Copies(view);
    std::string one_group = "SELECT m.storage FROM LM_Media AS m WHERE " + members.strCondition;

    // Without the index the groups and a group's copies scan LM_Media.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "DROP INDEX IF EXISTS " LM_INDEX_MEDIA_CHECKSUM ";"));
    EXPECT_FALSE(searches_by(plan(one_group), "m", LM_INDEX_MEDIA_CHECKSUM)) << text(plan(one_group));
    EXPECT_FALSE(searches_by(plan(copies), "m", LM_INDEX_MEDIA_CHECKSUM)) << text(plan(copies));

    ASSERT_EQ(0, Create_Read_Indexes(db));
    for (bool analyzed : {false, true}) {
        if (analyzed) {
            ASSERT_EQ(0, Analyze_Read_Indexes(db));
        }
        std::vector<std::string> lines = plan(LM_SQL_DUPLICATE_GROUPS);
        EXPECT_EQ(0u, text(lines).find("SCAN LM_Media USING COVERING INDEX " LM_INDEX_MEDIA_CHECKSUM)) << text(lines);
        EXPECT_EQ(std::string::npos, text(lines).find("TEMP B-TREE")) << text(lines);
        EXPECT_TRUE(searches_by(plan(copies), "m", LM_INDEX_MEDIA_CHECKSUM)) << copies << "\n" << text(plan(copies));
        EXPECT_TRUE(searches_by(plan(one_group), "m", LM_INDEX_MEDIA_CHECKSUM)) << text(plan(one_group));
    }
}

TEST_F(ReadPlan, PlaceAndDuplicateListingsReadTheirIndexesAlone)
{
    // 60 places and groups of three copies, a fifth of the media in neither.
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "UPDATE LM_Media SET city = CASE WHEN inFile % 5 = 0 THEN '' ELSE "
                                           "CAST(inFile % 60 + 1 AS TEXT) END, md5sum = CASE WHEN inFile % 5 = 0 THEN "
                                           "NULL ELSE printf('%032x', inFile / 3) END, size = inFile / 3;"));
    Lm_View_Sql view;
    ASSERT_EQ(0, Lm_Sql_Visible(db, "alice", "m", view));
    std::vector<std::string> listings;
    for (const char* order : {"name", "mtime", "recently"})
        listings.push_back(Lm_Location_List_Sql(view, order, 1, -1));
    std::vector<std::string> groups = {Lm_Duplicate_List_Sql(view, -1), Lm_Duplicate_List_Sql(view, 4)};
    std::vector<std::string> covers;
    for (const char* album : {"DE:location:7", "DE:duplicate:00000000000000000000000000000010:48"}) {
        Lm_Album_Members members;
        ASSERT_EQ(0, Lm_Sql_Album_Members(db, album, "alice", "m", true, members));
        covers.push_back(Lm_Newest_Member_Sql(members));
    }

    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP INDEX " LM_INDEX_MEDIA_CITY "; DROP INDEX " LM_INDEX_MEDIA_CHECKSUM ";",
                                      nullptr, nullptr, nullptr));
    for (auto& q : listings)
        EXPECT_EQ(std::string::npos, text(plan(q)).find(LM_INDEX_MEDIA_CITY)) << text(plan(q));
    for (auto& q : groups)
        EXPECT_EQ(std::string::npos, text(plan(q)).find(LM_INDEX_MEDIA_CHECKSUM)) << text(plan(q));

    for (int pass = 0; pass < 2; ++pass) {
        // Born with the indexes; after the upgrade path's statistics too.
        ASSERT_EQ(0, pass == 0 ? Create_Read_Indexes(db) : Analyze_Read_Indexes(db));
        for (auto& q : listings)
            EXPECT_TRUE(searches_by(plan(q), "m", LM_INDEX_MEDIA_CITY) &&
                        text(plan(q)).find("USING COVERING INDEX " LM_INDEX_MEDIA_CITY) != std::string::npos)
                << q << "\n" << text(plan(q));
        for (auto& q : groups)
            EXPECT_TRUE(searches_by(plan(q), "m", LM_INDEX_MEDIA_CHECKSUM) &&
                        text(plan(q)).find("USING COVERING INDEX " LM_INDEX_MEDIA_CHECKSUM) != std::string::npos)
                << q << "\n" << text(plan(q));
        EXPECT_TRUE(searches_by(plan(covers[0]), "m", LM_INDEX_MEDIA_CITY)) << text(plan(covers[0]));
        EXPECT_TRUE(searches_by(plan(covers[1]), "m", LM_INDEX_MEDIA_CHECKSUM)) << text(plan(covers[1]));
    }
}

// A keyword search joins the media of a place from its matching place rows through the city index,
// finds tag texts through the tag-text index, and a time-only search walks the capture-time index.
TEST_F(ReadPlan, SearchFindsPlacesTagsAndTimesThroughTheirIndexes)
{
    ASSERT_EQ(0, Sqlite_Exec_Statement(db,
        "UPDATE LM_Media SET city = CAST(inFile % 60 + 1 AS TEXT) WHERE inFile % 5 != 0;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO LM_Album (albumID, flag, type, create_time) SELECT 'DE:location:' || i, 2, 'location', i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
        "INSERT INTO LM_Location (albumID, language, country, state, city) SELECT 'DE:location:' || i, 'default', "
        "'Land', 'Staat', 'Stadt ' || i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO LM_Tag_List (id, tag) SELECT i, 'tag' || i FROM n;"
        "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT 'volume1', inFile, inFile % 200 + 1, 'alice' "
        "FROM LM_Media;"));
    Lm_View_Sql view;
    ASSERT_EQ(0, Lm_Sql_Visible(db, "alice", "m", view));
    Lm_Search_Terms keywords;
    keywords.vecKeywords = {"stadt 7", "Tag3"};
    keywords.vecTagIds = {3};
    Lm_Search_Terms times;
    times.blStart = times.blEnd = true;
    times.tStart = 1600000000;
    times.tEnd = 1600086399;
    std::string search = Lm_Search_Media_Sql(view, keywords), tag_texts = Lm_Search_Tag_Text_Sql(2);
    std::string time_only = Lm_Search_Media_Sql(view, times);
    ASSERT_EQ(0, Create_Read_Indexes(db));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ASSERT_EQ(0, Analyze_Read_Indexes(db));
        }
        EXPECT_NE(std::string::npos, text(plan(search)).find("SEARCH m USING INDEX " LM_INDEX_MEDIA_CITY " (city=?)")) << search << "\n" << text(plan(search));
        EXPECT_TRUE(searches_by(plan(tag_texts), "LM_Tag_List", LM_INDEX_TAG_TEXT)) << text(plan(tag_texts));
        // The tag links of the matching texts reach their media by key; no media row is scanned for them.
        EXPECT_NE(std::string::npos, text(plan(search)).find("SEARCH m USING INDEX sqlite_autoindex_LM_Media_1 "
                                                              "(storage=? AND inFile=?)")) << text(plan(search));
        EXPECT_TRUE(searches_media_by(plan(time_only), LM_INDEX_MEDIA_CAPTURE_TIME)) << text(plan(time_only));
    }
}

// A search's pages read its marked rows from their own index in page order, never every media row.
TEST_F(ReadPlan, SearchPagesReadOnlyMarkedRows)
{
    ASSERT_EQ(0, Sqlite_Exec_Statement(db, "UPDATE LM_Media SET preserved = '[0,\"alice1700000000\"]' WHERE "
                                           "inFile % 50 = 0;"));
    Lm_View_Sql view;
    ASSERT_EQ(0, Lm_Sql_Visible(db, "alice", "m", view));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            ASSERT_EQ(0, Analyze_Read_Indexes(db));
        }
        for (int asc : {0, 1})
            for (long start : {0L, 1600000000L}) {
                std::vector<std::string> lines = plan(Lm_Search_Page_Sql(view, start, 1700000000, asc));
                EXPECT_NE(std::string::npos, text(lines).find("INDEX " LM_INDEX_MEDIA_SEARCH)) << text(lines);
                EXPECT_EQ(std::string::npos, text(lines).find("TEMP B-TREE")) << text(lines);
                EXPECT_EQ(std::string::npos, text(lines).find("SCAN m\n")) << text(lines);
            }
    }
}

} // namespace
