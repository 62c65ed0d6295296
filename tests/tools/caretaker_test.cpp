// caretaker run as the installer runs it: the tables first, then "init", "upgrade" or
// "start_sync", each checked in the catalogue, the status file and the settings file.
#include "tests/tools/tools_world.h"

#include "catalogue/core/media_sources.h"
#include "catalogue/core/settings.h"
#include "catalogue/indexing/db_upgrade.h"
#include "host/accounts.h"
#include "host/json_layer.h"

#include <sys/stat.h>

// Exists, Status_Key and the Read_File calls below map these logical paths into the current root
// through Lm_Path.
#define SETTINGS LM_SETTING_CONF_PATH
#define STATUS_FILE LM_DB_UPGRADE_STATUS_PATH

// Readers for the three places caretaker writes: the settings file, the status file and the
// catalogue tables. Each answers a marker string instead of failing, so a failed EXPECT_EQ shows
// what was actually found.
class Caretaker : public Tools_World {
protected:
    static std::string Setting(const char* section, const char* key)
    {
        char value[4096] = "";
        if (Hostapi_Get_Conf_File_String_Value(SETTINGS, section, key, value, sizeof value) != 0)
            return "<none>";
        return value;
    }

    static bool Exists(const std::string& logical)
    {
        struct stat st;
        // stat follows links, so a link whose target is missing counts as absent.
        return stat(Lm_Path(logical).c_str(), &st) == 0;
    }

    static std::string Status_Key(const char* key)
    {
        json_object* status = json_object_from_file(Lm_Path(STATUS_FILE).c_str());
        if (!status)
            return "<no file>";
        json_object* value = nullptr;
        // json_object_get_string gives the text form of any value, so a stored number 9 compares
        // equal to "9"; the text is copied into a std::string before json_object_put releases the
        // object that owns it.
        std::string text = json_object_object_get_ex(status, key, &value) ? json_object_get_string(value) : "<none>";
        json_object_put(status);
        return text;
    }

    static std::string Counts()
    {
        // One row of five counts joined by '|' as Sql joins fields; a test compares it before and
        // after a second run to show that no row was added or removed.
        return Sql("SELECT (SELECT count(*) FROM LM_Media_Source), (SELECT count(*) FROM LM_Folder), "
                   "(SELECT count(*) FROM LM_Album), (SELECT count(*) FROM LM_Media), "
                   "(SELECT count(*) FROM Database_Version);");
    }
};

TEST_F(Caretaker, WithoutExactlyOneArgumentOnlyTheTablesAreMade)
{
    // Both no arguments and two arguments must exit 0 and do the same thing.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{}, {"init", "upgrade"}}) {
        EXPECT_EQ(Tool("caretaker", args), 0);
        // The count of "15" holds only if every one of the fifteen listed tables exists.
        EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('LM_Media_Source', "
                      "'LM_Folder', 'LM_Media', 'LM_Timezone', 'LM_Album', 'LM_Album_Cover', 'LM_Album_Order', "
                      "'LM_Share', 'LM_Tag', 'LM_Tag_List', 'LM_Location', 'LM_Country_Mapping', 'Folder_Check', "
                      "'File_Check', 'Database_Version');"),
                  "15");
        // No settings file, no status file and no media source show that none of init ran.
        EXPECT_FALSE(Exists(SETTINGS));
        EXPECT_FALSE(Exists(STATUS_FILE));
        EXPECT_EQ(Sql("SELECT count(*) FROM LM_Media_Source;"), "0");
    }
}

TEST_F(Caretaker, InitPreparesAFreshInstallationForTheAdministrator)
{
    std::string err;
    // Init must exit 0 and write nothing to standard error.
    EXPECT_EQ(Tool("caretaker", {"init"}, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(Sql("SELECT name, version FROM Database_Version;"), "lumaro|9");
    EXPECT_EQ(Status_Key("status"), "complete");
    EXPECT_EQ(Status_Key("target_version"), "9");
    EXPECT_EQ(Status_Key("lastest_version"), "9");

    struct stat st;
    // The folder must be a real folder owned by uid 1601, and its parents are catalogued at
    // negative levels: home at -2, admin at -1, the folder itself at 0.
    ASSERT_EQ(stat(Lm_Path("/volume1/home/admin/ZeDuzov").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 1601u);
    EXPECT_EQ(Sql("SELECT level, name FROM LM_Folder WHERE level < 0 OR name = 'ZeDuzov' ORDER BY level;"),
              "-2|home,-1|admin,0|ZeDuzov");
    // Sql joins rows with ',' and fields with '|'; the ORDER BY keeps the expected text stable.
    EXPECT_EQ(Sql("SELECT user, source_name FROM LM_Media_Source ORDER BY source_name;"),
              "admin|Home,admin|Lumaro,admin|Photos");

    EXPECT_NE(Setting("@General", "path"), "<none>");
    // The share name appears in quotes inside the admin's path value.
    EXPECT_NE(Setting("admin", "path").find("\"Photos\""), std::string::npos);
    EXPECT_NE(Setting("alice", "view_mode"), "<none>");
}

TEST_F(Caretaker, InitLeavesAShareTheAdministratorMayNotUse)
{
    // With the share set up this way, init registers no Photos source and keeps Photos out of the
    // admin's path, yet still stamps the version.
    Add_Share("Photos", 3);
    EXPECT_EQ(Tool("caretaker", {"init"}), 0);
    EXPECT_EQ(Sql("SELECT source_name FROM LM_Media_Source ORDER BY source_name;"), "Home,Lumaro");
    EXPECT_EQ(Setting("admin", "path").find("\"Photos\""), std::string::npos);
    EXPECT_EQ(Sql("SELECT version FROM Database_Version;"), "9");
}

TEST_F(Caretaker, InitWithoutAnAdministratorHomeSkipsOnlyTheFolder)
{
    // Redefines admin so that there is no home: no folder rows and no Home source, while the rest
    // of init still completes.
    Add_User("admin", 1601, true, false);
    std::string err;
    EXPECT_EQ(Tool("caretaker", {"init"}, &err), 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM LM_Folder WHERE level < 0 OR name = 'ZeDuzov';"), "0");
    EXPECT_EQ(Sql("SELECT source_name FROM LM_Media_Source ORDER BY source_name;"), "Lumaro,Photos");
    EXPECT_EQ(Status_Key("status"), "complete");
    EXPECT_NE(Setting("@General", "path"), "<none>");
}

// An older catalogue must go through the chain: a stamp would skip its steps.
TEST_F(Caretaker, InitLeavesAnOlderCatalogueToTheUpgradeChain)
{
    // A hand-made version-3 catalogue in WAL mode whose LM_Album lacks is_general_album. Init must
    // name version 3 on standard error and must write neither the new version nor a status file.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "PRAGMA journal_mode = WAL; CREATE TABLE LM_Album (`albumID` VARCHAR PRIMARY KEY NOT "
                           "NULL, `flag` INTEGER NOT NULL, `type` VARCHAR, `name` VARCHAR, `condition` VARCHAR, "
                           "`create_time` INTEGER NOT NULL, `user` VARCHAR NOT NULL DEFAULT 'admin', `share` "
                           "INTEGER DEFAULT 0, `search` DEFAULT '[0]'); CREATE TABLE Database_Version (`name` "
                           "VARCHAR PRIMARY KEY NOT NULL, `version` INTEGER NOT NULL); INSERT INTO "
                           "Database_Version VALUES ('lumaro', 3);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string err;
    EXPECT_EQ(Tool("caretaker", {"init"}, &err), 0);
    EXPECT_NE(err.find("version 3"), std::string::npos) << err;
    EXPECT_EQ(Sql("SELECT version FROM Database_Version;"), "3");
    EXPECT_FALSE(Exists(STATUS_FILE));

    std::string out;
    // After hostctl runs event 35 on "/", the catalogue is at version 9, the status is complete
    // and the missing column has been added.
    EXPECT_EQ(Run_Program({Program("hostctl"), "event", "35", "/"}, &out), 0);
    EXPECT_EQ(Sql("SELECT version FROM Database_Version;"), "9");
    EXPECT_EQ(Status_Key("status"), "complete");
    EXPECT_EQ(Sql("SELECT count(*) FROM pragma_table_info('LM_Album') WHERE name = 'is_general_album';"), "1");
}

TEST_F(Caretaker, SecondInitKeepsEverySettingAndRow)
{
    ASSERT_EQ(Tool("caretaker", {"init"}), 0);
    ASSERT_EQ(Set_User_Lumaro_Integer_Setting("alice", "view_mode", 2), 0);
    ASSERT_EQ(Set_AI_Album_Enabled("face", 1), 0);
    ASSERT_EQ(Set_AI_Album_Enabled("scene", 1), 0);
    // A snapshot taken after user changes; the second init must leave the settings file byte for
    // byte the same and every count unchanged.
    std::string settings = Read_File(Lm_Path(SETTINGS));
    std::string counts = Counts();

    EXPECT_EQ(Tool("caretaker", {"init"}), 0);
    EXPECT_EQ(Setting("alice", "view_mode"), "2");
    int face = 0, scene = 0;
    Get_AI_Album_Enabled("face", face);
    Get_AI_Album_Enabled("scene", scene);
    EXPECT_EQ(face, 1);
    EXPECT_EQ(scene, 1);
    EXPECT_EQ(Read_File(Lm_Path(SETTINGS)), settings);
    EXPECT_EQ(Counts(), counts);
}

TEST_F(Caretaker, SecondInitAddsOnlyTheMissingSections)
{
    ASSERT_EQ(Tool("caretaker", {"init"}), 0);
    ASSERT_EQ(Set_User_Lumaro_Integer_Setting("alice", "view_mode", 2), 0);
    // carol exists only after the first init, so the second init must add her section while
    // keeping alice's changed value.
    Add_User("carol", 1603, false, true);
    EXPECT_EQ(Tool("caretaker", {"init"}), 0);
    EXPECT_EQ(Setting("alice", "view_mode"), "2");
    EXPECT_NE(Setting("carol", "view_mode"), "<none>");
}

TEST_F(Caretaker, UpgradeAddsPhotosOnceAndOnlyWhereTheAdministratorMayUseIt)
{
    // An upgrade straight after init leaves the settings file untouched.
    ASSERT_EQ(Tool("caretaker", {"init"}), 0);
    std::string settings = Read_File(Lm_Path(SETTINGS));
    EXPECT_EQ(Tool("caretaker", {"upgrade"}), 0);
    EXPECT_EQ(Read_File(Lm_Path(SETTINGS)), settings);

    // Photos with the admin's source removed: upgrade must not add it back while the administrator
    // may not use the share.
    Add_Share("Photos", 3);
    ASSERT_EQ(Remove_Media_Source_Inner("admin", "Photos"), 0);
    settings = Read_File(Lm_Path(SETTINGS));
    EXPECT_EQ(Tool("caretaker", {"upgrade"}), 0);
    EXPECT_EQ(Read_File(Lm_Path(SETTINGS)), settings);

    // Once the share is set up with 1, upgrade adds Photos to the admin's path.
    Add_Share("Photos", 1);
    EXPECT_EQ(Tool("caretaker", {"upgrade"}), 0);
    EXPECT_NE(Setting("admin", "path").find("\"Photos\""), std::string::npos);

    // A missing share answers as the settings update does: -22 in the low 8 bits.
    ASSERT_EQ(Host_Remove_Share("Photos"), 0);
    // The exit status keeps only the low 8 bits, so -22 arrives as 234.
    EXPECT_EQ(Tool("caretaker", {"upgrade"}), (-22) & 0xff);
}

TEST_F(Caretaker, StartSyncClearsWorkTablesAndSearchMarks)
{
    ASSERT_EQ(Tool("caretaker", {"init"}), 0);
    long long inode = Add_Media_File("a.jpg", "a");
    // Seeds an "s1" mark on media, folders and albums and one row in each check table.
    Exec("UPDATE LM_Media SET preserved = '[0],\"s1\"'; UPDATE LM_Folder SET search = '[0],\"s1\"'; "
         "UPDATE LM_Album SET search = '[0],\"s1\"';"
         "INSERT INTO File_Check (storage, inFile, inPar, name, mtime, size) VALUES ('volume1', " +
         std::to_string(inode) + ", 1, 'a.jpg', 1, 1); INSERT INTO Folder_Check (storage, inFile, inPar, name, time) "
         "VALUES ('volume1', 5, 1, 'x', 1);");
    EXPECT_EQ(Tool("caretaker", {"start_sync"}), 0);
    EXPECT_EQ(Sql("SELECT (SELECT count(*) FROM File_Check), (SELECT count(*) FROM Folder_Check);"), "0|0");
    // DISTINCT giving only "[0]" shows that every row was reset, not just some of them.
    EXPECT_EQ(Sql("SELECT DISTINCT preserved FROM LM_Media;"), "[0]");
    EXPECT_EQ(Sql("SELECT DISTINCT search FROM LM_Folder;"), "[0]");
    EXPECT_EQ(Sql("SELECT DISTINCT search FROM LM_Album;"), "[0]");
}
