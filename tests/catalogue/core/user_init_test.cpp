// User initialisation in the catalogue: the ZeDuzov folder made as the user, the home's folder
// rows, the default sources and their access rule, and single sources added and removed.
#include "catalogue/core/user_init.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "tests/catalogue/core/settings_world.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The fixture gives alice and bob Photos privileges of 2 and 3. The tests show that 3 leaves bob
// without a Photos source, while 1 for dave and 2 for alice each give one.
class User_Init : public Settings_World {
protected:
    void SetUp() override
    {
        Settings_World::SetUp();
        Add_User("alice", 2001);
        Add_User("bob", 2002);
        Add_Share("Photos", {{"alice", 2}, {"bob", 3}});
        Add_Share("Lumaro", {{"alice", 1}, {"bob", 2}});
        // Make sure the schema exists before the test reads it.
        RAIIful_Sqlite db;
        // The handle is closed when SetUp returns, so the helpers below each open their own
        // connection to the same database file.
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }

    // Rows of a query, each as its columns joined by "|".
    static std::vector<std::string> Rows(const std::string& sql)
    {
        // Any failure to open or prepare leaves this empty. An empty result then fails the
        // caller's equality check instead of crashing the test.
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        // The connection is read-only, so a query made only to check results cannot change the
        // catalogue it checks.
        if (sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
                while (sqlite3_step(stmt) == SQLITE_ROW) {
                    std::string row;
                    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                        const unsigned char* text = sqlite3_column_text(stmt, i);
                        // A NULL column is written as the text NULL and an empty text stays empty.
                        // So the home row ends in a bare "|" while the Photos row ends in "|NULL".
                        row += (i ? "|" : "") + std::string(text ? (const char*)text : "NULL");
                    }
                    rows.push_back(row);
                }
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return rows;
    }

    // sqlite3_exec runs every statement in the string in turn. A failure prints SQLite's message
    // next to the failed expectation, and the message is freed afterwards.
    static void Exec(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    static std::vector<std::string> Sources(const char* user)
    {
        // The user name is pasted into the SQL literal as it is. Sorting by name makes the
        // comparisons independent of insertion order.
        return Rows(std::string("SELECT source_name FROM LM_Media_Source WHERE user = '") + user +
                    "' ORDER BY source_name;");
    }

    // The struct is zeroed first, so a missing path gives inode 0 and mtime 0 rather than leftover
    // stack bytes. lstat does not follow a final symlink.
    static struct stat Stat(const std::string& logical)
    {
        struct stat st;
        memset(&st, 0, sizeof st);
        lstat(Lm_Path(logical).c_str(), &st);
        return st;
    }

    // The inode is written in decimal, which matches how SQLite prints the integer inFile column
    // as text.
    static std::string Ino(const std::string& logical) { return std::to_string((long long)Stat(logical).st_ino); }
};

TEST_F(User_Init, InitialisingAliceMakesHerFolderRowsAndSources)
{
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);

    const std::string zed = "/volume1/home/alice/ZeDuzov";
    struct stat st = Stat(zed);
    ASSERT_TRUE(S_ISDIR(st.st_mode));
    // Ownership can only be checked when running as root, because only then can the code switch to
    // alice's uid.
    if (getuid() == 0) {
        EXPECT_EQ(st.st_uid, 2001u); // made as alice, not as root
        EXPECT_EQ(st.st_gid, 2001u);
    }
    const std::vector<std::string> folders = Rows(
        "SELECT level, storage, inFile, inPar, name, time, user FROM LM_Folder WHERE level < 1 ORDER BY level;");
    // Two rows have negative levels: -2 for home and -1 for alice. The other three are ZeDuzov and
    // the two share roots.
    ASSERT_EQ(folders.size(), 5u) << ::testing::PrintToString(folders);
    // The home row's user column is an empty string, not NULL, unlike the share row checked below.
    EXPECT_EQ(folders[0], "-2|volume1|" + Ino("/volume1/home") + "|" + Ino("/volume1") + "|home|" +
                              std::to_string((long long)Stat("/volume1/home").st_mtime) + "|");
    EXPECT_EQ(folders[1], "-1|volume1|" + Ino("/volume1/home/alice") + "|" + Ino("/volume1/home") + "|alice|" +
                              std::to_string((long long)Stat("/volume1/home/alice").st_mtime) + "|alice");
    // The share roots sort after ZeDuzov's row only by their inodes: find ZeDuzov's by name.
    const std::vector<std::string> zedRow = Rows("SELECT inFile, inPar, user FROM LM_Folder WHERE name = 'ZeDuzov';");
    ASSERT_EQ(zedRow.size(), 1u);
    EXPECT_EQ(zedRow[0], Ino(zed) + "|" + Ino("/volume1/home/alice") + "|alice");
    // A share root is stored with time 0 and no user, while the home rows carry the folder's
    // mtime.
    EXPECT_EQ(Rows("SELECT inFile, inPar, time, user FROM LM_Folder WHERE name = 'Photos';"),
              std::vector<std::string>{Ino("/volume1/Photos") + "|" + Ino("/volume1") + "|0|NULL"});

    EXPECT_EQ(Sources("alice"), (std::vector<std::string>{"Home", "Lumaro", "Photos"}));
    // The setting keeps the order Home, Photos, Lumaro, which is not the alphabetical order that
    // Sources returns.
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "path"), "[\"Home\",\"Photos\",\"Lumaro\"]");
    EXPECT_EQ(Check_User_Database_Default_Source_Exists("alice"), 0);

    // A second run changes nothing.
    const std::vector<std::string> all = Rows("SELECT * FROM LM_Folder ORDER BY storage, inFile;");
    const std::vector<std::string> sources = Rows("SELECT * FROM LM_Media_Source ORDER BY 1, 2;");
    // The settings file is compared byte for byte, so even rewriting the same values in another
    // form would fail the test.
    const std::string settings = Content(LM_SETTING_CONF_PATH);
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
    EXPECT_EQ(Rows("SELECT * FROM LM_Folder ORDER BY storage, inFile;"), all);
    EXPECT_EQ(Rows("SELECT * FROM LM_Media_Source ORDER BY 1, 2;"), sources);
    EXPECT_EQ(Content(LM_SETTING_CONF_PATH), settings);
}

TEST_F(User_Init, ShareWithoutAccessIsNoSource)
{
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("bob"), 0);
    EXPECT_EQ(Sources("bob"), (std::vector<std::string>{"Home", "Lumaro"}));
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "bob", "path"), "[\"Home\",\"Lumaro\"]");
    // bob is initialised without "Photos", which he may not use.
    EXPECT_EQ(Check_User_Database_Default_Source_Exists("bob"), 0);
}

TEST_F(User_Init, CheckAsksForPhotosWhereTheUserMayUseIt)
{
    // The check returns -61 before any initialisation and again after Photos is removed. A new
    // initialisation puts Photos back, and the check then returns 0.
    EXPECT_EQ(Check_User_Database_Default_Source_Exists("alice"), -61);
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
    ASSERT_EQ(Remove_Databse_User_Media_Source("alice", "Photos"), 0);
    EXPECT_EQ(Check_User_Database_Default_Source_Exists("alice"), -61);
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
    EXPECT_EQ(Check_User_Database_Default_Source_Exists("alice"), 0);
    EXPECT_EQ(Check_User_Database_Default_Source_Exists(nullptr), -22);
}

TEST_F(User_Init, UserWithoutHomeGetsOnlySharedSources)
{
    Add_User("dave", 2004, false);
    ASSERT_EQ(Host_Set_Privilege("Photos", "dave", 1), 0);
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("dave"), 0);
    // Without a home, dave gets no Home source and no folder rows of his own. Only the share he
    // was granted remains.
    EXPECT_EQ(Sources("dave"), (std::vector<std::string>{"Photos"}));
    EXPECT_EQ(Rows("SELECT count(*) FROM LM_Folder WHERE user = 'dave';"), std::vector<std::string>{"0"});
}

TEST_F(User_Init, FailingMkdirTouchesNothing)
{
    // A plain file where the folder should be: mkdir -p ends with status 1.
    Write_File(Lm_Path("/volume1/home/alice/ZeDuzov"), "not a folder");
    // The -1 comes back before anything is written, so both tables stay empty.
    EXPECT_EQ(Initial_Create_User_LM_Folder_Database("alice"), -1);
    EXPECT_EQ(Rows("SELECT count(*) FROM LM_Folder;"), std::vector<std::string>{"0"});
    EXPECT_EQ(Rows("SELECT count(*) FROM LM_Media_Source;"), std::vector<std::string>{"0"});
}

TEST_F(User_Init, FolderIsMadeAsTheUserOnly)
{
    if (getuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    // alice cannot write into a home she does not own: nothing may be made there by root instead.
    ASSERT_EQ(chown(Lm_Path("/volume1/home/alice").c_str(), 0, 0), 0);
    // Root does not fall back to making the folder itself, so the failure leaves no ZeDuzov
    // behind.
    EXPECT_EQ(Initial_Create_User_LM_Folder_Database("alice"), -1);
    EXPECT_FALSE(Exists("/volume1/home/alice/ZeDuzov"));
}

TEST_F(User_Init, CoverRemovalComparesStorageAndInodeAsAPair)
{
    ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
    // The two media rows pair volume1 with 23 and volume12 with 3. Joined as text, both give
    // "volume123", so a key built by joining storage and inode would mix them up.
    Exec("INSERT INTO LM_Media (storage, inFile, inPar, name, mtime, importTime, time, timeYear, timeYearMon, "
         "timeYearMonDate, share_folder) VALUES ('volume1', 23, 1, 'a.jpg', 0, '0', '0', '0', '0', '0', 'Photos'),"
         "('volume12', 3, 1, 'b.jpg', 0, '0', '0', '0', '0', '0', 'Travel');"
         "INSERT INTO LM_Album_Cover VALUES ('GE:1', 'alice', 'volume1', 23, ''), "
         "('GE:2', 'alice', 'volume12', 3, ''), ('GE:3', 'bob', 'volume1', 23, '');");
    ASSERT_EQ(Remove_Databse_User_Media_Source("alice", "Photos"), 0);
    // Only GE:1 goes: it matches both the Photos media's storage and inode and alice. GE:2 differs
    // in storage, and GE:3 belongs to bob.
    EXPECT_EQ(Rows("SELECT albumID, user FROM LM_Album_Cover ORDER BY albumID;"),
              (std::vector<std::string>{"GE:2|alice", "GE:3|bob"}));
    EXPECT_EQ(Sources("alice"), (std::vector<std::string>{"Home", "Lumaro"}));
    // Folder and media rows stay.
    EXPECT_EQ(Rows("SELECT count(*) FROM LM_Folder WHERE name = 'Photos';"), std::vector<std::string>{"1"});

    // Removing the share from the source table drops Lumaro for every user who had it, which
    // leaves alice only Home.
    ASSERT_EQ(Remove_Share_Folder_From_Source_Table("Lumaro"), 0);
    EXPECT_EQ(Sources("alice"), (std::vector<std::string>{"Home"}));
    EXPECT_EQ(Remove_Databse_User_Media_Source(nullptr, "Photos"), -22);
}

TEST_F(User_Init, SingleSourcesAndTheirArguments)
{
    // A null path, or the path of a share that does not exist, returns -22.
    EXPECT_EQ(Add_Database_User_Media_Source("alice", "Photos", nullptr), -22);
    EXPECT_EQ(Add_Database_User_Media_Source("alice", "Photos", "/volume1/NoSuchShare"), -22);
    // A path on no storage is skipped without writing.
    EXPECT_EQ(Add_Database_User_Media_Source("alice", "Photos", "/etc"), 0);
    EXPECT_EQ(Sources("alice"), std::vector<std::string>{});
    ASSERT_EQ(Add_Database_User_Media_Source("alice", "Photos", "/volume1/Photos"), 0);
    EXPECT_EQ(Sources("alice"), std::vector<std::string>{"Photos"});
    // A folder that does not exist returns -22, and so does a null user.
    EXPECT_EQ(Initialize_Database_User_Folder("alice", "/volume1/home/alice/Missing"), -22);
    EXPECT_EQ(Initialize_Database_User_Folder(nullptr, "/volume1"), -22);
    EXPECT_EQ(Initial_Create_User_LM_Folder_Database(nullptr), -22);

    RAIIful_Json list(Json_List_Init());
    char name0[] = "user", name1[] = "source_name", name2[] = "other";
    char value0[] = "alice", value2[] = "x";
    char* names[] = {name0, name1, name2};
    char* values[] = {value0, nullptr, value2};
    // The callback appends the values of user and source_name, turning a NULL value into "". The
    // column named other is left out. Returning 0 is the value that lets sqlite3_exec go on to the
    // next row.
    EXPECT_EQ(Callback_User_Source_List_Database(list.Get(), 3, values, names), 0);
    EXPECT_STREQ(Json_To_Plain_String(list), "[\"alice\",\"\"]");
}

} // namespace
