// The schema version chain on catalogues built in older layouts, its status file and gate, and the
// copy-out/copy-back of the working copy while other connections read and write the catalogue.
#include "tests/catalogue/indexing/upgrade_world.h"

#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/indexing/event_dispatcher.h"
#include "catalogue/indexing/file_event.h"
#include "catalogue/core/lmsetting.h"
#include "host/processes.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/indexing/removed_list.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

static const char* const kTimeText = "2019:12:25:10:00:00";
static const long long kTimeSeconds = 1577268000;  // the text read as UTC
static const char* const kImportText = "2020:01:01:08:00:00";

// The import-time text read as local time in the process's zone.
static long long local_import_seconds()
{
    struct tm t = {};
    t.tm_year = 2020 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_hour = 8;
    t.tm_isdst = -1;
    return (long long)mktime(&t);
}


// How many of the work tables beside the fifteen the catalogue has.
static const char* const kWorkTablesSql =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('LM_People_Name', 'LM_Md5_Lease', "
    "'old_tree', 'old_tree_tag', 'old_tree_restore');";

class DbUpgradeTest : public Upgrade_World {
protected:
    // The fixture of an old catalogue: media of every kind the steps treat, albums, places, sources,
    // and a settings file in which "Photos" is nobody's source yet.
    void Fill_Old_Catalogue(int nVersion)
    {
        Make_Old_Catalogue(nVersion);
        Add_Media("a.jpg", "image", kTimeText, kImportText, Put_File("a.jpg"), ", country, city, md5sum",
                  ", 'Taiwan', '1', '0123456789abcdef0123456789abcdef' || CHAR(10)");
        Add_Media("gone.cr2", "image", kTimeText, kImportText, 990002);
        Add_Media("raw.cr2", "image", kTimeText, kImportText, Put_File("raw.cr2", "not really raw"));
        Add_Media("clip.mp4", "video", kTimeText, kImportText, 990003);
        Add_Media("new.mp4", "video", "1577268000", "1577836800", 990004);
        Add_Media("._x.jpg", "image", kTimeText, kImportText, 990005);
        Add_Media(".x.jpg", "image", kTimeText, kImportText, 990006);
        Exec_Raw("INSERT INTO LM_Timezone VALUES ('volume1', 990002, 'GMT+08:00');"
                 "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
                 "('DE:duplicate', 1, 'duplicate', 'duplicate', 100, 'admin'), "
                 "('DE:location:1', 2, 'location', 'Taiwan/Taipei/Da''an', 100, 'admin'), "
                 "('GE:100', 4, 'general', 'trip', 100, 'alice');"
                 "INSERT INTO LM_Location VALUES ('DE:location:1', 'Taiwan', 'Taipei', 'Da''an');"
                 "INSERT INTO LM_Media_Source VALUES ('alice', 'Home'), ('bob', 'Home');");
        ASSERT_EQ(Initialize_Configure(), 0);
        ASSERT_EQ(Remove_Media_Source_Inner("alice", "Photos"), 0);
        ASSERT_EQ(Remove_Media_Source_Inner(LM_SETTING_GENERAL, "Photos"), 0);
    }

    static std::string Source_List(const char* section)
    {
        char* value = nullptr;
        if (Get_Conf_File_String_Value(LM_SETTING_CONF_PATH, section, "path", &value) != 0)
            return "<absent>";
        std::string text(value);
        free(value);
        return text;
    }

    static std::vector<std::string> Reloads()
    {
        std::vector<std::string> reloads;
        for (const std::string& line : Host_Action_Log_Lines())
            if (line.rfind("reload ", 0) == 0)
                reloads.push_back(line.substr(7));
        return reloads;
    }

    static bool Working_Copy_Left()
    {
        struct stat st;
        return stat(Lm_Path(LM_DATABASE_UPGRADE_PATH).c_str(), &st) == 0;
    }
};

TEST_F(DbUpgradeTest, GateAnswersFromTheStatusFile)
{
    int target = -1;
    EXPECT_EQ(Is_Database_Upgrading_Complete(target), -161) << "no status file";
    EXPECT_EQ(target, 0);

    struct Case {
        const char* text;
        int result;
        int target;
    } cases[] = {
        {R"({"status":"complete","target_version":9,"lastest_version":9})", 1, 9},
        {R"({"status":"complete","target_version":5,"lastest_version":9})", 0, 5},
        {R"({"status":"upgrading","target_version":3})", 0, 3},
        {R"({"status":"moveback","target_version":7})", 0, 7},
        {R"({"status":"failed","target_version":2})", -162, 2},
        {R"({"status":"complete"})", -161, 0},
        {R"({"target_version":9})", -161, 0},
        {R"({"status":"complete","target_version":0})", -161, 0},
        {"not json", -161, 0},
    };
    for (const Case& c : cases) {
        Write_File(Lm_Path(LM_DB_UPGRADE_STATUS_PATH), c.text);
        target = -1;
        EXPECT_EQ(Is_Database_Upgrading_Complete(target), c.result) << c.text;
        EXPECT_EQ(target, c.target) << c.text;
    }
}

TEST_F(DbUpgradeTest, StatusWriteKeepsOtherKeysAndNamesTheLatestVersion)
{
    EXPECT_EQ(Update_Database_Upgrade_Status(nullptr, 3), -22);
    Write_File(Lm_Path(LM_DB_UPGRADE_STATUS_PATH), R"({"note":"kept","status":"complete"})");
    ASSERT_EQ(Update_Database_Upgrade_Status("upgrading", 4), 0);
    RAIIful_Json status;
    ASSERT_EQ(Get_Database_Upgrade_Status(*status.Out()), 0);
    const char* note = nullptr;
    int latest = 0;
    ASSERT_EQ(Json_Dict_Find_Str(status, "note", &note), 0);
    EXPECT_STREQ(note, "kept");
    ASSERT_EQ(Json_Dict_Find_Int(status, "lastest_version", &latest), 0);
    EXPECT_EQ(latest, 9);
    EXPECT_EQ(Status(), "upgrading 4");
}

TEST_F(DbUpgradeTest, MaintenanceOfACurrentCatalogueOnlyWritesCompleteAndReloadsTheDaemons)
{
    Make_Current_Catalogue();
    Add_Media("a.jpg", "image", "1577268000", "1577836800", Put_File("a.jpg"));
    EXPECT_EQ(Run_Database_Upgrade_Chain(), 0);
    EXPECT_EQ(Status(), "complete 9");
    EXPECT_EQ(Query("SELECT version FROM Database_Version WHERE name = 'lumaro';"), "9");
    EXPECT_EQ(Query("SELECT time FROM LM_Media WHERE name = 'a.jpg';"), "1577268000");
    EXPECT_EQ(Count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" LM_INDEX_MEDIA_CAPTURE_TIME
                    "';"), 1);
    EXPECT_EQ(Reloads(), (std::vector<std::string>{"geocode", "visagent", "digester"}));
}

// The work tables of a catalogue made before the schema step made them: a plain open (what a request
// does) leaves them missing; the host's maintenance event makes them, the rows around them kept.
TEST_F(DbUpgradeTest, WorkTablesMissingFromACurrentCatalogueComeFromTheMaintenanceEvent)
{
    Make_Current_Catalogue();
    Add_Media("a.jpg", "image", "1577268000", "1577836800", Put_File("a.jpg"));
    Exec("DROP TABLE LM_People_Name; DROP TABLE LM_Md5_Lease; DROP TABLE old_tree_tag; DROP TABLE old_tree; "
         "DROP TABLE old_tree_restore;");
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }
    EXPECT_EQ(Count(kWorkTablesSql), 0);

    libcontent::_file_event_ event;
    libcontent::Initialize_Event(&event);
    event.idEventType = libcontent::idDBMaintenance;
    EXPECT_EQ(Sync_LM_Database_Event(&event, nullptr), 0);
    EXPECT_EQ(Count(kWorkTablesSql), 5);
    EXPECT_EQ(Status(), "complete 9");
    EXPECT_EQ(Query("SELECT time FROM LM_Media WHERE name = 'a.jpg';"), "1577268000");
}

// Enable once the dispatcher hands kind 35 to Run_Database_Upgrade_Chain.
TEST_F(DbUpgradeTest, MaintenanceEventOfTheHostRunsTheChainAndTheReloads)
{
    Make_Current_Catalogue();
    libcontent::_file_event_ event;
    libcontent::Initialize_Event(&event);
    event.idEventType = libcontent::idDBMaintenance;
    EXPECT_EQ(Sync_LM_Database_Event(&event, nullptr), 0);
    EXPECT_EQ(Status(), "complete 9");
    EXPECT_EQ(Reloads(), (std::vector<std::string>{"geocode", "visagent", "digester"}));
}

class DbUpgradeZoneTest : public DbUpgradeTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DbUpgradeZoneTest, OldCatalogueEndsAtVersionNineWithEveryStepApplied)
{
    Zone_Guard zone(GetParam());
    Fill_Old_Catalogue(0);
    ASSERT_EQ(Database_Version_Maintenance(), 0);

    EXPECT_EQ(Status(), "complete 9");
    EXPECT_EQ(Query("SELECT version FROM Database_Version WHERE name = 'lumaro';"), "9");
    EXPECT_EQ(Count(kWorkTablesSql), 5);
    char* version = nullptr;
    ASSERT_EQ(Get_Conf_File_String_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, "db_version", &version), 0);
    EXPECT_STREQ(version, "9");
    free(version);
    EXPECT_FALSE(Working_Copy_Left());

    // Step 1: times are Unix seconds; a row already in that form is left alone.
    EXPECT_EQ(Query("SELECT time FROM LM_Media WHERE name = 'a.jpg';"), std::to_string(kTimeSeconds));
    EXPECT_EQ(Query("SELECT importTime FROM LM_Media WHERE name = 'a.jpg';"), std::to_string(local_import_seconds()));
    EXPECT_EQ(Query("SELECT time FROM LM_Media WHERE name = 'clip.mp4';"), std::to_string(kTimeSeconds));
    EXPECT_EQ(Query("SELECT time || ' ' || importTime FROM LM_Media WHERE name = 'new.mp4';"), "1577268000 1577836800");
    // Steps 1 and 7: albums have both new columns; the general album is listed for its owner.
    EXPECT_EQ(Query("SELECT is_general_album || ' ' || mtime FROM LM_Album WHERE albumID = 'GE:100';"), "1 100");
    // Step 2: places are dropped and wait for the geocoding daemon.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album WHERE flag = 2;"), 0);
    EXPECT_EQ(Query("SELECT country FROM LM_Media WHERE name = 'a.jpg';"), "<null>");
    EXPECT_EQ(Count("SELECT count(*) FROM pragma_table_info('LM_Location') WHERE name = 'language';"), 1);
    // Steps 3 and 4: a raw image whose file is gone leaves with its time-zone row and is listed for
    // the recognition program; one that is there is measured again.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name = 'gone.cr2';"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Timezone;"), 0);
    EXPECT_NE(Read_File(Lm_Path(LM_REMOVED_FILE_LIST)).find("990002"), std::string::npos);
    EXPECT_EQ(Query("SELECT size FROM LM_Media WHERE name = 'raw.cr2';"), std::to_string(strlen("not really raw")));
    // Steps 5 and 6.
    EXPECT_EQ(Query("SELECT md5sum FROM LM_Media WHERE name = 'a.jpg';"), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album WHERE albumID = 'DE:duplicate';"), 0);
    // Step 7: "Photos" for the user who may use it only.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE source_name = 'Photos' AND user = 'alice';"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE source_name = 'Photos' AND user = 'bob';"), 0);
    EXPECT_NE(Source_List("alice").find("Photos"), std::string::npos);
    EXPECT_EQ(Source_List("bob").find("Photos"), std::string::npos);
    // Step 9: "._x.jpg" goes, ".x.jpg" stays. Nothing else left.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name = '._x.jpg';"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name = '.x.jpg';"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media;"), 5);
}

INSTANTIATE_TEST_SUITE_P(Zones, DbUpgradeZoneTest, ::testing::Values("UTC", "Asia/Taipei"));

TEST_F(DbUpgradeTest, CatalogueOpenedBeforeItsUpgradeIsNotTakenForNew)
{
    Fill_Old_Catalogue(0);
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }
    EXPECT_EQ(Query("SELECT count(*) FROM Database_Version;"), "0");
    ASSERT_EQ(Database_Version_Maintenance(), 0);
    EXPECT_EQ(Query("SELECT time FROM LM_Media WHERE name = 'a.jpg';"), std::to_string(kTimeSeconds));
}

TEST_F(DbUpgradeTest, BrandNewCatalogueIsMadeAtTheCurrentVersion)
{
    ASSERT_EQ(Database_Version_Maintenance(), 0);
    EXPECT_EQ(Query("SELECT version FROM Database_Version WHERE name = 'lumaro';"), "9");
    EXPECT_EQ(Status(), "complete 9");
    // No step ran: the current LM_Album keeps its nullable mtime, which step 7 would make NOT NULL.
    EXPECT_EQ(Query("SELECT \"notnull\" FROM pragma_table_info('LM_Album') WHERE name = 'mtime';"), "0");

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    EXPECT_EQ(Is_Brand_New_Catalogue(db), 1);
    Exec_On(db, "CREATE TABLE Database_Version (`name` VARCHAR PRIMARY KEY NOT NULL, `version` INTEGER NOT NULL);"
                "CREATE TABLE LM_Media (x);");
    EXPECT_EQ(Is_Brand_New_Catalogue(db), 0);
    EXPECT_EQ(Record_New_Catalogue_Version(db), 0);
    sqlite3_close(db);
}

TEST_F(DbUpgradeTest, AnyFirstOpenOfAMissingCatalogueRecordsTheCurrentVersion)
{
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }
    EXPECT_EQ(Query("SELECT version FROM Database_Version WHERE name = 'lumaro';"), "9");
}

TEST_F(DbUpgradeTest, FailingStepLeavesTheCatalogueAsItWasAndClosesTheGate)
{
    Fill_Old_Catalogue(1);
    Exec_Raw("CREATE TRIGGER no_update BEFORE UPDATE ON LM_Media BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_LT(Database_Version_Maintenance(), 0);
    EXPECT_EQ(Status(), "failed 2");
    int target = 0;
    EXPECT_EQ(Is_Database_Upgrading_Complete(target), -162);
    EXPECT_EQ(target, 2);
    EXPECT_EQ(Query("SELECT version FROM Database_Version;"), "1");
    EXPECT_EQ(Query("SELECT country FROM LM_Media WHERE name = 'a.jpg';"), "Taiwan");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Location;"), 1);
    EXPECT_FALSE(Working_Copy_Left());
}

TEST_F(DbUpgradeTest, FailedCommitOfTheWorkingCopyFailsTheStep)
{
    Fill_Old_Catalogue(2);
    // A deferred reference to the raw image whose file is gone: removing it fails at COMMIT.
    Exec_Raw("CREATE TABLE Pinned (storage, inFile, FOREIGN KEY (storage, inFile) REFERENCES LM_Media (storage, "
             "inFile) DEFERRABLE INITIALLY DEFERRED);"
             "INSERT INTO Pinned VALUES ('volume1', 990002);");
    EXPECT_LT(Database_Version_Maintenance(), 0);
    EXPECT_EQ(Status(), "failed 3");
    EXPECT_EQ(Query("SELECT version FROM Database_Version;"), "2");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE name = 'gone.cr2';"), 1);
    EXPECT_EQ(Read_File(Lm_Path(LM_REMOVED_FILE_LIST)).find("990002"), std::string::npos);
}

TEST_F(DbUpgradeTest, WritesOfOtherConnectionsAreNeitherLostNorOverwritten)
{
    Fill_Old_Catalogue(3);
    // A thumbnail tool that waits for the go file keeps step 4 running until another writer has
    // found the catalogue busy. Its wait is bounded: a write never held back lets it go in 10 s.
    std::string tool = Lm_Path("/usr/builtin/bin/thumbnail");
    std::string go = Lm_Path("/go");
    unlink(tool.c_str());
    Write_File(tool, "#!/bin/sh\ni=0\nwhile [ ! -e '" + go + "' ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done\n");
    chmod(tool.c_str(), 0755);

    // Committed, and still only in the write-ahead log while this connection stays open.
    sqlite3* before = nullptr;
    ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &before), SQLITE_OK);
    Exec_On(before, "PRAGMA wal_autocheckpoint = 0; INSERT INTO LM_Tag_List (tag) VALUES ('before');");
    struct stat wal;
    ASSERT_EQ(stat(Lm_Path(LM_DATABASE_PATH "-wal").c_str(), &wal), 0);
    ASSERT_GT(wal.st_size, 0);

    std::atomic<int> chain{1};
    std::thread upgrade([&] { chain = Database_Version_Maintenance(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Status() != "upgrading 4" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(Status(), "upgrading 4");

    sqlite3* during = nullptr;
    ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &during), SQLITE_OK);
    // Busy at its first try, the write lets the tool go; it looks again every 5 ms for up to 60 s.
    sqlite3_busy_handler(
        during,
        [](void* path, int tries) {
            if (tries == 0)
                Write_File(*static_cast<std::string*>(path), "");
            if (tries >= 12000)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 1;
        },
        &go);
    EXPECT_EQ(sqlite3_exec(during, "INSERT INTO LM_Tag_List (tag) VALUES ('during');", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The write was held back, and waited for the step's copy to be back in place.
    EXPECT_EQ(access(go.c_str(), F_OK), 0) << "the write never found the catalogue busy";
    EXPECT_NE(Status(), "upgrading 4");
    sqlite3_close(during);
    upgrade.join();
    sqlite3_close(before);

    EXPECT_EQ(chain.load(), 0);
    EXPECT_EQ(Status(), "complete 9");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag_List WHERE tag IN ('before', 'during');"), 2);
    EXPECT_EQ(Query("SELECT version FROM Database_Version;"), "9");
}
