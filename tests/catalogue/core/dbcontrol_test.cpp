// Catalogue database access and schema against real SQLite files under a test root.
// Busy paths (another process holding the write lock) live in dbcontrol_busy_test.cpp.
#include "catalogue/core/dbcontrol.h"
#include "tests/support/test_root.h"
#include "tests/catalogue/core/writer_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Appends each row as strings, writing "NULL" for an SQL NULL so that a missing value differs from
// an empty string. Returning 0 keeps the query going.
int collect(void* context, int n, char** values, char**)
{
    auto* rows = static_cast<Rows*>(context);
    rows->emplace_back();
    for (int i = 0; i < n; ++i)
        rows->back().push_back(values[i] ? values[i] : "NULL");
    return 0;
}

// Runs sql through the catalogue's callback query and records a non-fatal failure tagged with the
// statement text. Whatever rows were gathered before a failure are still returned.
Rows query(sqlite3* db, const std::string& sql)
{
    Rows rows;
    EXPECT_EQ(Sqlite_Query_With_Callback(db, sql.c_str(), collect, &rows), 0) << sql;
    return rows;
}

std::string one(sqlite3* db, const std::string& sql)
{
    Rows rows = query(db, sql);
    return rows.empty() || rows[0].empty() ? std::string("<none>") : rows[0][0];
}

class CatalogueDb : public ::testing::Test {
protected:
    // Opens the catalogue into db while another process holds its write lock. With the full busy
    // time-out an open that wanted the lock would hang for minutes: the alarm makes that a failure.
    void Open_While_A_Writer_Holds_The_Lock(RAIIful_Sqlite& db)
    {
        // The writer lives only for this function, so its lock is released on return and the rest
        // of the test runs without it.
        Writer_Process writer(root.path(LM_DATABASE_PATH));
        ASSERT_TRUE(writer.Held());
        // SIGALRM's default action ends the process if the open is still blocked after 120
        // seconds. alarm(0) cancels the pending signal once the open has returned.
        alarm(120);
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        alarm(0);
    }

    // Each test gets its own root. The catalogue and retry log are reached through root.path, so
    // tests never share files.
    TestRoot root;
    std::string log() const { return Read_File(root.path(LM_RETRY_LOG_PATH)); }
};

TEST_F(CatalogueDb, NewCatalogueHasTheFifteenTablesAndTheWorkTablesInWalMode)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // ORDER BY rowid lists tables in creation order, so the expected list also fixes the order the
    // schema creates them. The list holds 15 catalogue tables followed by 8 work tables, 23 in
    // all.
    Rows tables = query(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid;");
    std::vector<std::string> names;
    for (auto& row : tables)
        names.push_back(row[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"LM_Media_Source", "LM_Folder", "LM_Media", "LM_Timezone",
                                                "LM_Album", "LM_Album_Cover", "LM_Album_Order", "LM_Share",
                                                "LM_Tag", "LM_Tag_List", "LM_Location", "LM_Country_Mapping",
                                                "Folder_Check", "File_Check", "Database_Version",
                                                "LM_Span_Day", "LM_Span_Folder", "LM_Span_Batch", "LM_People_Name", "LM_Md5_Lease",
                                                "old_tree", "old_tree_tag", "old_tree_restore"}));
    EXPECT_EQ(one(db, "PRAGMA journal_mode;"), "wal");
    // foreign_keys is a per-connection setting, so reading 1 shows that the open switches it on
    // for this connection.
    EXPECT_EQ(one(db, "PRAGMA foreign_keys;"), "1");
    // A catalogue created here is born at the current version.
    EXPECT_EQ(one(db, "SELECT name || ' ' || version FROM Database_Version;"), "lumaro 9");
}

// Columns as "name TYPE notnull default pk" from PRAGMA table_info, one table per case.
TEST_F(CatalogueDb, TablesHaveTheirColumnsTypesDefaultsAndKeys)
{
    // Each entry reads name, type, notnull, default and pk. An untyped column leaves a double
    // space, as in "source_name  0 NULL 2", and pk values 1 and 2 mark the two parts of a
    // composite primary key.
    struct Case {
        const char* table;
        const char* columns;
    } cases[] = {
        {"LM_Media_Source", "user VARCHAR 1 NULL 1|source_name  0 NULL 2|"},
        {"LM_Folder", "storage VARCHAR 1 NULL 1|inFile INTEGER 1 NULL 2|inPar INTEGER 0 NULL 0|"
                      "level INTEGER 0 NULL 0|name VARCHAR 0 NULL 0|time INTEGER 0 NULL 0|"
                      "user VARCHAR 0 NULL 0|search  0 '[0]' 0|"},
        {"LM_Media",
         "storage VARCHAR 1 NULL 1|inFile INTEGER 1 NULL 2|inPar INTEGER 1 NULL 0|name VARCHAR 1 NULL 0|"
         "type VARCHAR 0 NULL 0|mtime INTEGER 1 NULL 0|size INTEGER 0 0 0|importTime VARCHAR 1 NULL 0|"
         "width INTEGER 0 NULL 0|height INTEGER 0 NULL 0|orientation INTEGER 0 1 0|duration INTEGER 0 0 0|"
         "thumbnail INTEGER 0 0 0|description VARCHAR 0 NULL 0|rating INTEGER 0 0 0|"
         "tag VARCHAR 0 '[0]' 0|copyright VARCHAR 0 NULL 0|creator VARCHAR 0 '[0]' 0|"
         "EXIFmake VARCHAR 0 NULL 0|EXIFmodel VARCHAR 0 NULL 0|EXIFlens VARCHAR 0 NULL 0|"
         "EXIFflash INTEGER 0 NULL 0|time VARCHAR 1 NULL 0|timeYear VARCHAR 1 NULL 0|"
         "timeYearMon VARCHAR 1 NULL 0|timeYearMonDate VARCHAR 1 NULL 0|country VARCHAR 0 NULL 0|"
         "state VARCHAR 0 NULL 0|city VARCHAR 0 NULL 0|general_album VARCHAR 1 '[0]' 0|"
         "custom_album VARCHAR 1 '[0]' 0|share VARCHAR 0 '[0]' 0|image_recog INTEGER 0 0 0|"
         "people_gid VARCHAR 0 '[0,0]' 0|theme INTEGER 0 0 0|blur INTEGER 0 0 0|"
         "favorite VARCHAR 0 '[0]' 0|share_folder VARCHAR 1 NULL 0|user VARCHAR 0 NULL 0|"
         "preserved  0 '[0]' 0|md5sum VARCHAR 0 NULL 0|"},
        {"LM_Timezone", "storage VARCHAR 1 NULL 1|inFile INTEGER 1 NULL 2|timezone VARCHAR 0 NULL 0|"},
        {"LM_Album", "albumID VARCHAR 1 NULL 1|flag INTEGER 1 NULL 0|type VARCHAR 0 NULL 0|"
                     "name VARCHAR 0 NULL 0|condition VARCHAR 0 NULL 0|create_time INTEGER 1 NULL 0|"
                     "mtime INTEGER 0 NULL 0|user VARCHAR 1 'admin' 0|is_general_album INTEGER 0 1 0|"
                     "share INTEGER 0 0 0|search  0 '[0]' 0|"},
        {"LM_Album_Cover", "albumID VARCHAR 1 NULL 1|user VARCHAR 1 NULL 2|storage VARCHAR 1 NULL 0|"
                           "inode INTEGER 1 NULL 0|bbox VARCHAR 1 NULL 0|"},
        {"LM_Album_Order",
         "albumID VARCHAR 1 NULL 1|user VARCHAR 1 NULL 0|order VARCHAR 0 'time' 0|ascending  0 0 0|"},
        {"LM_Share", "albumID VARCHAR 1 NULL 1|user VARCHAR 1 NULL 0|share_to VARCHAR 1 '[0]' 0|"
                     "all INTEGER 0 0 0|"},
        {"LM_Tag", "id INTEGER 0 NULL 1|storage VARCHAR 1 NULL 0|inode INTEGER 1 NULL 0|"
                   "tag INTEGER 1 NULL 0|user VARCHAR 1 NULL 0|"},
        {"LM_Tag_List", "id INTEGER 0 NULL 1|tag VARCHAR 1 NULL 0|"},
        {"LM_Location", "albumID VARCHAR 1 NULL 1|language VARCHAR 0 NULL 2|country_code VARCHAR 0 NULL 0|"
                        "country VARCHAR 0 NULL 0|state VARCHAR 0 NULL 0|city VARCHAR 0 NULL 0|"},
        {"LM_Country_Mapping",
         "country_code VARCHAR 1 NULL 1|name_local VARCHAR 0 NULL 2|name_english VARCHAR 0 NULL 0|"},
        {"Folder_Check", "storage VARCHAR 1 NULL 0|inFile INTEGER 1 NULL 0|inPar INTEGER 1 NULL 0|"
                         "name VARCHAR 1 NULL 0|time INTEGER 1 NULL 0|level INTEGER 0 NULL 0|"
                         "user VARCHAR 0 NULL 0|preserved  0 NULL 0|"},
        {"File_Check", "storage VARCHAR 1 NULL 0|inFile INTEGER 1 NULL 0|inPar INTEGER 1 NULL 0|"
                       "name VARCHAR 1 NULL 0|type VARCHAR 0 NULL 0|mtime INTEGER 1 NULL 0|"
                       "size INTEGER 1 NULL 0|share_folder VARCHAR 0 NULL 0|user VARCHAR 0 NULL 0|"
                       "preserved  0 NULL 0|"},
        {"Database_Version", "name VARCHAR 1 NULL 1|version INTEGER 1 NULL 0|"},
    };
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    for (const Case& c : cases) {
        std::string text;
        // row[1]..row[5] are table_info's name, type, notnull, dflt_value and pk. The cid in
        // row[0] is skipped, and a column with no default prints "NULL" through collect.
        for (auto& row : query(db, std::string("PRAGMA table_info(") + c.table + ");"))
            text += row[1] + " " + row[2] + " " + row[3] + " " + row[4] + " " + row[5] + "|";
        EXPECT_EQ(text, c.columns) << c.table;
    }
    Rows keys = query(db, "SELECT m.name, f.\"table\", f.\"from\", f.\"to\", f.on_delete FROM sqlite_master AS m, "
                          "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' ORDER BY m.rowid, f.seq;");
    std::string text;
    for (auto& row : keys)
        text += row[0] + ">" + row[1] + "(" + row[2] + "=" + row[3] + ")" + row[4] + "|";
    // The delete action is checked per key. LM_Share and LM_Tag use NO ACTION, which is why
    // deleting a shared album fails in PlainConnectionCascadesAndGuardsShares.
    EXPECT_EQ(text, "LM_Timezone>LM_Media(storage=storage)CASCADE|LM_Timezone>LM_Media(inFile=inFile)CASCADE|"
                    "LM_Album_Order>LM_Album(albumID=albumID)CASCADE|LM_Share>LM_Album(albumID=albumID)NO ACTION|"
                    "LM_Tag>LM_Tag_List(tag=id)NO ACTION|LM_Location>LM_Album(albumID=albumID)CASCADE|"
                    "LM_Md5_Lease>LM_Media(storage=storage)CASCADE|LM_Md5_Lease>LM_Media(inFile=inFile)CASCADE|"
                    "old_tree_tag>old_tree(path=path)NO ACTION|");
}

TEST_F(CatalogueDb, DefaultAlbumsAreSeededInOrder)
{
    // Reading the clock before and after the open lets create_time be checked as a Unix time taken
    // during the open.
    time_t before = time(nullptr);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    time_t after = time(nullptr);
    Rows albums = query(db, "SELECT albumID, flag, type, name, condition, user, is_general_album, share, search, "
                            "create_time = mtime, create_time FROM LM_Album ORDER BY rowid;");
    ASSERT_EQ(albums.size(), 4u);
    const char* words[] = {"location", "video", "recent", "favorite"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(albums[i][0], std::string("DE:") + words[i]);
        // Drops albumID (column 0) and the raw create_time (column 10) and compares the rest. The
        // second album must give {"1","video","video","NULL","admin","1","0","[0]","1"}, where the
        // final "1" is the result of create_time = mtime.
        EXPECT_EQ((std::vector<std::string>(albums[i].begin() + 1, albums[i].end() - 1)),
                  (std::vector<std::string>{"1", words[i], words[i], "NULL", "admin", "1", "0", "[0]", "1"}));
        long created = std::stol(albums[i][10]);
        EXPECT_GE(created, (long)before);
        EXPECT_LE(created, (long)after);
    }
}

TEST_F(CatalogueDb, CountryTableHasEveryAssignedCode)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // Equal total and distinct counts show that no code appears twice.
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Country_Mapping;"), "249");
    EXPECT_EQ(one(db, "SELECT count(DISTINCT country_code) FROM LM_Country_Mapping;"), "249");
    EXPECT_EQ(one(db, "SELECT min(country_code) || ' ' || max(country_code) FROM LM_Country_Mapping;"), "ad zw");
    // Zero rows may break the shape: every code must be two lower-case characters with both names
    // present.
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Country_Mapping WHERE country_code <> lower(country_code) "
                      "OR length(country_code) <> 2 OR name_local IS NULL OR name_english IS NULL;"),
              "0");
    // Inserted in code order.
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Country_Mapping AS a JOIN LM_Country_Mapping AS b "
                      "ON b.rowid = a.rowid + 1 WHERE b.country_code <= a.country_code;"),
              "0");
    struct {
        const char* code;
        const char* english;
        const char* local;
    } given[] = {
        {"ad", "Andorra", "Andorra"},
        {"at", "Austria", "Österreich"},
        {"bh", "Bahrein", "البحرين"},
        {"cd", "Democratic Republic of the Congo (Congo-Kinshasa, former Zaire)", "République Démocratique du Congo"},
        {"cf", "Centrafrican Republic", "République centrafricaine"},
        {"cn", "China", "中国"},
        {"de", "Germany", "Deutschland"},
        {"gq", "Equatorial Guinea", "Guiena ecuatorial"},
        {"km", "Comores", "ﺍﻟﻘﻤﺮي"},
        {"kw", "Kuweit", "الكويت"},
        {"mk", "Republic of North Macedonia", "Македонија"},
        {"ps", "Palestinian Territory", "Palestinian Territory"},
        {"sz", "Swaziland", "Swaziland"},
        {"tw", "Taiwan", "台灣"},
        {"us", "United States of America", "United States of America"},
        {"va", "City of the Vatican", "Città del Vaticano"},
    };
    // Each listed code must match exactly one row, with both names equal byte for byte, non-Latin
    // local names included.
    for (auto& g : given) {
        Rows rows = query(db, std::string("SELECT name_english, name_local FROM LM_Country_Mapping WHERE "
                                          "country_code = '") + g.code + "';");
        ASSERT_EQ(rows.size(), 1u) << g.code;
        EXPECT_EQ(rows[0][0], g.english);
        EXPECT_EQ(rows[0][1], g.local);
    }
    // Each of these codes must be present exactly once, and xk must be absent.
    for (const char* code : {"ax", "bl", "bq", "cw", "mf", "ss", "sx"})
        EXPECT_EQ(one(db, std::string("SELECT count(*) FROM LM_Country_Mapping WHERE country_code = '") + code + "';"),
                  "1")
            << code;
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Country_Mapping WHERE country_code = 'xk';"), "0");
}

TEST_F(CatalogueDb, ReopenRestoresDeletedSeedsAndKeepsEdits)
{
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // Three edits run in one exec: a seeded album is deleted, another is renamed and a country
        // row is deleted.
        ASSERT_EQ(Sqlite_Exec_Statement(db, "DELETE FROM LM_Album WHERE albumID = 'DE:video';"
                                            "UPDATE LM_Album SET name = 'Kürzlich' WHERE albumID = 'DE:recent';"
                                            "DELETE FROM LM_Country_Mapping WHERE country_code = 'fr';"),
                  0);
    }
    {
        // Without default albums the deleted album stays away; countries come back either way.
        sqlite3* raw = nullptr;
        ASSERT_EQ(Sqlite_Open_Database(&raw, LM_DATABASE_PATH, false), 0);
        RAIIful_Sqlite db(raw);
        EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Album WHERE albumID = 'DE:video';"), "0");
        // The country row is back even under this open, so restoring countries does not depend on
        // the third argument, while restoring albums does.
        EXPECT_EQ(one(db, "SELECT name_local FROM LM_Country_Mapping WHERE country_code = 'fr';"), "France");
    }
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // The full open re-inserts DE:video with its seeded type, name and flag. It leaves the renamed
    // DE:recent as edited, so only missing rows are written.
    EXPECT_EQ(one(db, "SELECT type || ' ' || name || ' ' || flag FROM LM_Album WHERE albumID = 'DE:video';"),
              "video video 1");
    EXPECT_EQ(one(db, "SELECT name FROM LM_Album WHERE albumID = 'DE:recent';"), "Kürzlich");
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Album;"), "4");
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Country_Mapping;"), "249");
}

TEST_F(CatalogueDb, OpeningACompleteCatalogueWritesNothing)
{
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // sqlite3_total_changes counts rows changed through this connection since it opened. Above
        // zero here shows that the first open wrote the seeds.
        EXPECT_GT(sqlite3_total_changes(db), 0);
    }
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // Zero on the second open shows that a complete catalogue is only read.
    EXPECT_EQ(sqlite3_total_changes(db), 0);
    RAIIful_Sqlite_Transaction txn;
    ASSERT_EQ(Sqlite_Open_Transaction_Lumaro(txn.Out()), 0);
    // The transactional open over the same complete file must write nothing either.
    EXPECT_EQ(sqlite3_total_changes(txn), 0);
}

// With the full busy time-out, an open that wanted the write lock would hang for minutes: the
// alarm turns such a hang into a failure instead of a stuck test.
TEST_F(CatalogueDb, PlainOpenOfCompleteCatalogueNeverWaitsForAWriter)
{
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }
    RAIIful_Sqlite db;
    // The open above has already completed the catalogue, so this one has nothing to write while
    // the writer holds the lock.
    Open_While_A_Writer_Holds_The_Lock(db);
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Album;"), "4");
}

// The country rows are read whole until the catalogue carries this build's mark (its header's user
// version): an older catalogue (no mark) and one marked by a build with other rows get their missing
// rows and the mark; a marked catalogue whose table keeps its number of rows is only counted, so an
// edit that keeps the count stays as it is (a deleted row is restored: see ReopenRestoresDeletedSeeds).
TEST_F(CatalogueDb, CountryRowsAreReadWholeUntilTheCatalogueCarriesThisBuildsMark)
{
    // Holds the user_version the first open stores, which every pass of the loop compares against.
    long long mark = 0;
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        mark = std::stoll(one(db, "PRAGMA user_version;"));
    }
    EXPECT_GT(mark, 1);
    // The edit replaces fr's row with one whose local name is Frankreich. The total stays at 249,
    // so a count check alone cannot notice it.
    const std::string edit = "DELETE FROM LM_Country_Mapping WHERE name_local = 'France';"
                             "INSERT INTO LM_Country_Mapping VALUES ('fr', 'Frankreich', 'France');";
    const std::string restored = "SELECT count(*) FROM LM_Country_Mapping WHERE name_local = 'France';";
    // The marks 0 and 7 differ from this build's mark, while mark itself matches. The first two
    // passes therefore get a whole read and the last only a count.
    for (long long before : {0LL, 7LL, mark}) {
        {
            RAIIful_Sqlite db;
            ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
            const std::string sql = edit + "PRAGMA user_version = " + std::to_string(before) + ";";
            ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0);
        }
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // "1" means a France row came back beside the edited one, for marks 0 and 7. "0" means the
        // matching mark left the edit alone.
        EXPECT_EQ(one(db, restored), before == mark ? "0" : "1") << before;
        // Whatever mark the catalogue had, the open leaves it at this build's mark.
        EXPECT_EQ(one(db, "PRAGMA user_version;"), std::to_string(mark)) << before;
        // Removing the edited row leaves the seeded rows in place for the passes that follow.
        ASSERT_EQ(Sqlite_Exec_Statement(db, "DELETE FROM LM_Country_Mapping WHERE name_local = 'Frankreich';"), 0);
    }
}

// A plain open never waits for a writer to mark a catalogue: the mark waits for a later open.
TEST_F(CatalogueDb, AnUnmarkedCatalogueIsMarkedByAnOpenThatFindsTheWriteLockFree)
{
    std::string mark;
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        mark = one(db, "PRAGMA user_version;");
        // Clearing the mark makes the catalogue look unmarked to the next open.
        ASSERT_EQ(Sqlite_Exec_Statement(db, "PRAGMA user_version = 0;"), 0);
    }
    {
        RAIIful_Sqlite db;
        Open_While_A_Writer_Holds_The_Lock(db);
        // Under the writer's lock the open succeeds but leaves the mark at 0.
        EXPECT_EQ(one(db, "PRAGMA user_version;"), "0");
    }
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // With the lock free, the next open writes the same mark the first open stored.
    EXPECT_EQ(one(db, "PRAGMA user_version;"), mark);
}

// The schema step counts the tables by name as SQLite's NOCASE does: a table renamed to another
// case is present (the open neither recreates it nor waits for a writer), a dropped one comes back.
TEST_F(CatalogueDb, TablesAreCountedByNameInAnyCaseAndAMissingOneIsRecreated)
{
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // The two renames end with the same table under a name that differs only in letter case.
        ASSERT_EQ(Sqlite_Exec_Statement(db, "ALTER TABLE LM_Tag_List RENAME TO renamed_list;"
                                            "ALTER TABLE renamed_list RENAME TO lm_tag_LIST;"),
                  0);
    }
    {
        RAIIful_Sqlite db;
        Open_While_A_Writer_Holds_The_Lock(db);
        // LIKE ignores ASCII case, so this finds the table under any case. group_concat then shows
        // that the stored name lm_tag_LIST was kept and no new table was made.
        EXPECT_EQ(one(db, "SELECT group_concat(name) FROM sqlite_master WHERE name LIKE 'lm_tag_list';"),
                  "lm_tag_LIST");
        // A total of 23 shows that no second LM_Tag_List was created beside the renamed one.
        EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "23");
    }
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, "DROP TABLE File_Check;"), 0);
    }
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // The dropped table is created again, and the total returns to 23.
    EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'File_Check';"), "1");
    EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "23");
}

TEST_F(CatalogueDb, FailedTransactionalOpenOfFreshFileRollsTablesBack)
{
    // The macro and the suffix join as adjacent string literals. The same string goes to root.path
    // below, so the file can be opened directly.
    std::string file = LM_INSTALL_ROOT "/etc/other.db";
    {
        RAIIful_Sqlite_Transaction txn;
        ASSERT_EQ(Sqlite_Open_Transaction_Database(txn.Out(), file.c_str()), 0);
        // Inside the open transaction, the fresh file already shows all 23 tables.
        EXPECT_EQ(one(txn, "SELECT count(*) FROM sqlite_master WHERE type = 'table';"), "23");
        // Close(0) ends without committing and clears the handle.
        EXPECT_EQ(txn.Close(0), 0);
        EXPECT_EQ(txn.Get(), nullptr);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(root.path(file).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    RAIIful_Sqlite db(raw);
    // The read-only open finds sqlite_master empty, so the table creation belonged to the
    // rolled-back transaction.
    EXPECT_EQ(one(db, "SELECT count(*) FROM sqlite_master;"), "0");
}

TEST_F(CatalogueDb, CommittedTransactionIsSeenByTheNextConnection)
{
    RAIIful_Sqlite_Transaction txn;
    ASSERT_EQ(Sqlite_Open_Transaction_Lumaro(txn.Out()), 0);
    // An autocommit value of 0 means the open left a transaction active on the connection.
    EXPECT_EQ(sqlite3_get_autocommit(txn), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(txn, "INSERT INTO Database_Version VALUES ('probe', 3);"), 0);
    ASSERT_EQ(txn.Close(1), 0);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_EQ(one(db, "SELECT version FROM Database_Version WHERE name = 'probe';"), "3");
    sqlite3* none = nullptr;
    // Closing a null transaction handle with commit requested returns 0.
    EXPECT_EQ(Sqlite_Close_Transaction_Lumaro(none, 1), 0);
}

TEST_F(CatalogueDb, NaturalCollationOnlyOnPlainConnections)
{
    // natcompare must put A9 between a1 and a10: 9 sorts before 10 by number, and the capital
    // letter does not push A9 ahead of the lower-case names.
    const char* sql = "SELECT group_concat(v, ' ') FROM (SELECT column1 AS v FROM (VALUES ('a10'), ('A9'), ('a1')) "
                      "ORDER BY v COLLATE natcompare);";
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_EQ(one(db, sql), "a1 A9 a10");
    RAIIful_Sqlite_Transaction txn;
    ASSERT_EQ(Sqlite_Open_Transaction_Lumaro(txn.Out()), 0);
    // The transactional connection lacks the natcompare collation, so the same statement fails
    // with -161.
    EXPECT_EQ(Sqlite_Exec_Statement(txn, sql), -161);
}

// A media row with its time zone, and an album with its order and location rows.
static const char* const linked_rows =
    "INSERT INTO LM_Media (storage, inFile, inPar, name, mtime, importTime, time, timeYear, timeYearMon, "
    "timeYearMonDate, share_folder) VALUES ('volume1', 10, 2, 'a.jpg', 1, '1', '1', '2024', '2024:01', "
    "'2024:01:01', 'Photos');"
    "INSERT INTO LM_Timezone VALUES ('volume1', 10, 'GMT+01:00');"
    "INSERT INTO LM_Album (albumID, flag, create_time) VALUES ('GE:1', 4, 1);"
    "INSERT INTO LM_Album_Order (albumID, user) VALUES ('GE:1', 'alice');"
    "INSERT INTO LM_Location (albumID, language) VALUES ('GE:1', 'default');";

TEST_F(CatalogueDb, PlainConnectionCascadesAndGuardsShares)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // Inserts a media row with its time zone, and album GE:1 with its order and location rows.
    ASSERT_EQ(Sqlite_Exec_Statement(db, linked_rows), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(db, "INSERT INTO LM_Share (albumID, user) VALUES ('GE:1', 'alice');"), 0);
    // LM_Share references LM_Album with NO ACTION. Deleting an album that still has a share row
    // therefore fails with -161 on this connection.
    EXPECT_EQ(Sqlite_Exec_Statement(db, "DELETE FROM LM_Album WHERE albumID = 'GE:1';"), -161);
    ASSERT_EQ(Sqlite_Exec_Statement(db, "DELETE FROM LM_Share; DELETE FROM LM_Album WHERE albumID = 'GE:1';"
                                        "DELETE FROM LM_Media;"),
              0);
    // The three counts are joined into one string. "000" means the album delete removed its order
    // and location rows, and the media delete removed its time-zone row.
    EXPECT_EQ(one(db, "SELECT (SELECT count(*) FROM LM_Timezone) || (SELECT count(*) FROM LM_Album_Order) || "
                      "(SELECT count(*) FROM LM_Location);"),
              "000");
}

TEST_F(CatalogueDb, BorrowedConnectionTransactionRollsBackUnlessCommittedAndCascades)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    {
        RAIIful_Sqlite_Transaction txn;
        // Begin starts a transaction on a connection the test still owns, and Get returns that
        // same handle.
        ASSERT_EQ(txn.Begin(db, "BorrowedTest"), 0);
        EXPECT_EQ(txn.Get(), db.Get());
        ASSERT_EQ(Sqlite_Exec_Statement(db, linked_rows), 0);
    }
    // Leaving the scope without Commit rolled the inserts back, and the connection is in
    // autocommit again with no media rows.
    EXPECT_NE(sqlite3_get_autocommit(db), 0);
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Media;"), "0");

    RAIIful_Sqlite_Transaction txn;
    ASSERT_EQ(txn.Begin(db, "BorrowedTest"), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(db, linked_rows), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(db, "DELETE FROM LM_Media;"), 0);
    // Commit ends the transaction and detaches the handle, so Get becomes null while db stays
    // open.
    EXPECT_EQ(txn.Commit(), 0);
    EXPECT_EQ(txn.Get(), nullptr);
    // "10" means album GE:1 remains, since it was never deleted, while the media delete cascaded
    // to its time-zone row.
    EXPECT_EQ(one(db, "SELECT (SELECT count(*) FROM LM_Album WHERE albumID = 'GE:1') || "
                      "(SELECT count(*) FROM LM_Timezone);"),
              "10");
}

TEST_F(CatalogueDb, TransactionConnectionDoesNotCascade)
{
    RAIIful_Sqlite_Transaction txn;
    ASSERT_EQ(Sqlite_Open_Transaction_Lumaro(txn.Out()), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(txn, linked_rows), 0);
    // On this connection both deletes succeed and all three dependent rows stay ("111"), so no
    // cascade runs here.
    ASSERT_EQ(Sqlite_Exec_Statement(txn, "DELETE FROM LM_Album WHERE albumID = 'GE:1'; DELETE FROM LM_Media;"), 0);
    EXPECT_EQ(one(txn, "SELECT (SELECT count(*) FROM LM_Timezone) || (SELECT count(*) FROM LM_Album_Order) || "
                       "(SELECT count(*) FROM LM_Location);"),
              "111");
    // Close(1) commits.
    EXPECT_EQ(txn.Close(1), 0);
}

TEST_F(CatalogueDb, EmptyTextTouchesNothing)
{
    // Null or empty text returns 0, with or without a connection.
    EXPECT_EQ(Sqlite_Exec_Statement(nullptr, nullptr), 0);
    EXPECT_EQ(Sqlite_Exec_Statement(nullptr, ""), 0);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // Text holding only whitespace and a comment runs no statement and writes no log line.
    EXPECT_EQ(Sqlite_Exec_Statement(db, "  -- nothing\n"), 0);
    EXPECT_EQ(log(), "");
}

TEST_F(CatalogueDb, FailedStatementIsNamedInTheRetryLog)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    Rows rows;
    // Statements run in order until one fails. SELECT 1 delivers its row, the missing table stops
    // the run, and SELECT 2 never runs.
    EXPECT_EQ(Sqlite_Query_With_Callback(db, "SELECT 1;\n  SELECT * FROM No_Such_Table; SELECT 2;", collect, &rows),
              -161);
    EXPECT_EQ(rows, (Rows{{"1"}}));
    std::string text = log();
    // The log line quotes the failing statement with its leading whitespace dropped, SQLite's code
    // 1 and the returned -161.
    EXPECT_TRUE(std::regex_match(text, std::regex("time: [0-9]+;\t\tSqlite_Query_With_Callback\t\tSql failed! "
                                                  "\\[SELECT \\* FROM No_Such_Table;\\]\\. SQL return: 1\\. "
                                                  "Return: -161\n")))
        << text;
}

TEST_F(CatalogueDb, CallbackThatStopsFailsTheStatement)
{
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    int calls = 0;
    auto stop = [](void* context, int, char**, char**) {
        ++*static_cast<int*>(context);
        return 1;
    };
    // A callback returning non-zero stops after the first row. SQLite reports that as SQLITE_ABORT
    // (code 4), and the call returns -161.
    EXPECT_EQ(Sqlite_Query_With_Callback(db, "SELECT albumID FROM LM_Album;", stop, &calls), -161);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(log().find("\t\tSqlite_Query_With_Callback\t\tSql failed! [SELECT albumID FROM LM_Album;]. SQL return: 4."
                         " Return: -161\n"),
              std::string::npos)
        << log();
}

TEST_F(CatalogueDb, VacuumAndCheckpointRunOnTheCatalogue)
{
    // Both calls take no connection, and the seeded albums must still be there afterwards.
    EXPECT_EQ(Sqlite_Do_Vacuum_Lumaro(), 0);
    EXPECT_EQ(Sqlite_Checkpoint_Lumaro(), 0);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Album;"), "4");
}

TEST_F(CatalogueDb, UnopenableFileFails)
{
    RAIIful_Sqlite db;
    // A path in a folder that does not exist makes both opens return -161. The transactional one
    // leaves its out pointer null and logs "begin failed!".
    EXPECT_EQ(Sqlite_Open_Database(db.Out(), "/no/such/folder/x.db"), -161);
    sqlite3* txn = nullptr;
    EXPECT_EQ(Sqlite_Open_Transaction_Database(&txn, "/no/such/folder/x.db"), -161);
    EXPECT_EQ(txn, nullptr);
    EXPECT_NE(log().find("begin failed!\n\n"), std::string::npos);
}

}  // namespace
