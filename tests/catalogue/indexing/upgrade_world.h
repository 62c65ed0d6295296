// A host with the share "Photos" (alice may use it, bob may not) and a catalogue written row by row
// with raw SQL, so a test can build it in an older schema layout, for the upgrade and queue tests.
#pragma once

#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

// The tables as they stood at version 0: LM_Album without `is_general_album` and `mtime`, place
// names without languages. The other tables had their current form.
static const char* const kOldLayout[] = {
    "CREATE TABLE LM_Media_Source (`user` VARCHAR NOT NULL, `source_name`, PRIMARY KEY (`user`, `source_name`));",
    "CREATE TABLE LM_Folder (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, `inPar` INTEGER, `level` "
    "INTEGER, `name` VARCHAR, `time` INTEGER, `user` VARCHAR, `search` DEFAULT '[0]', PRIMARY KEY (`storage`, "
    "`inFile`));",
    "CREATE TABLE LM_Media (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, `inPar` INTEGER NOT NULL, "
    "`name` VARCHAR NOT NULL, `type` VARCHAR, `mtime` INTEGER NOT NULL, `size` INTEGER DEFAULT 0, `importTime` "
    "VARCHAR NOT NULL, `width` INTEGER, `height` INTEGER, `orientation` INTEGER DEFAULT 1, `duration` INTEGER "
    "DEFAULT 0, `thumbnail` INTEGER DEFAULT 0, `description` VARCHAR, `rating` INTEGER DEFAULT 0, `tag` VARCHAR "
    "DEFAULT '[0]', `copyright` VARCHAR, `creator` VARCHAR DEFAULT '[0]', `EXIFmake` VARCHAR, `EXIFmodel` "
    "VARCHAR, `EXIFlens` VARCHAR, `EXIFflash` INTEGER, `time` VARCHAR NOT NULL, `timeYear` VARCHAR NOT NULL, "
    "`timeYearMon` VARCHAR NOT NULL, `timeYearMonDate` VARCHAR NOT NULL, `country` VARCHAR, `state` VARCHAR, "
    "`city` VARCHAR, `general_album` VARCHAR NOT NULL DEFAULT '[0]', `custom_album` VARCHAR NOT NULL DEFAULT "
    "'[0]', `share` VARCHAR DEFAULT '[0]', `image_recog` INTEGER DEFAULT 0, `people_gid` VARCHAR DEFAULT "
    "'[0,0]', `theme` INTEGER DEFAULT 0, `blur` INTEGER DEFAULT 0, `favorite` VARCHAR DEFAULT '[0]', "
    "`share_folder` VARCHAR NOT NULL, `user` VARCHAR, `preserved` DEFAULT '[0]', `md5sum` VARCHAR, PRIMARY KEY "
    "(`storage`, `inFile`));",
    "CREATE TABLE LM_Timezone (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, `timezone` VARCHAR, "
    "PRIMARY KEY (`storage`, `inFile`), FOREIGN KEY (`storage`, `inFile`) REFERENCES LM_Media (`storage`, "
    "`inFile`) ON DELETE CASCADE);",
    "CREATE TABLE LM_Album (`albumID` VARCHAR PRIMARY KEY NOT NULL, `flag` INTEGER NOT NULL, `type` VARCHAR, "
    "`name` VARCHAR, `condition` VARCHAR, `create_time` INTEGER NOT NULL, `user` VARCHAR NOT NULL DEFAULT "
    "'admin', `share` INTEGER DEFAULT 0, `search` DEFAULT '[0]');",
    "CREATE TABLE LM_Album_Cover (`albumID` VARCHAR NOT NULL, `user` VARCHAR NOT NULL, `storage` VARCHAR NOT "
    "NULL, `inode` INTEGER NOT NULL, `bbox` VARCHAR NOT NULL, PRIMARY KEY (`albumID`, `user`));",
    "CREATE TABLE LM_Album_Order (`albumID` VARCHAR PRIMARY KEY NOT NULL, `user` VARCHAR NOT NULL, `order` "
    "VARCHAR DEFAULT 'time', `ascending` DEFAULT 0, FOREIGN KEY (`albumID`) REFERENCES LM_Album (`albumID`) ON "
    "DELETE CASCADE);",
    "CREATE TABLE LM_Share (`albumID` VARCHAR PRIMARY KEY NOT NULL, `user` VARCHAR NOT NULL, `share_to` VARCHAR "
    "NOT NULL DEFAULT '[0]', `all` INTEGER DEFAULT 0, FOREIGN KEY (`albumID`) REFERENCES LM_Album (`albumID`));",
    "CREATE TABLE LM_Tag (`id` INTEGER PRIMARY KEY, `storage` VARCHAR NOT NULL, `inode` INTEGER NOT NULL, `tag` "
    "INTEGER NOT NULL, `user` VARCHAR NOT NULL, FOREIGN KEY (`tag`) REFERENCES LM_Tag_List (`id`));",
    "CREATE TABLE LM_Tag_List (`id` INTEGER PRIMARY KEY, `tag` VARCHAR NOT NULL);",
    "CREATE TABLE LM_Location (`albumID` VARCHAR PRIMARY KEY NOT NULL, `country` VARCHAR, `state` VARCHAR, "
    "`city` VARCHAR);",
    "CREATE TABLE LM_Country_Mapping (`country_code` VARCHAR NOT NULL, `name_local` VARCHAR, `name_english` "
    "VARCHAR, PRIMARY KEY (`country_code`, `name_local`));",
    "CREATE TABLE Folder_Check (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, `inPar` INTEGER NOT NULL, "
    "`name` VARCHAR NOT NULL, `time` INTEGER NOT NULL, `level` INTEGER, `user` VARCHAR, `preserved`);",
    "CREATE TABLE File_Check (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, `inPar` INTEGER NOT NULL, "
    "`name` VARCHAR NOT NULL, `type` VARCHAR, `mtime` INTEGER NOT NULL, `size` INTEGER NOT NULL, `share_folder` "
    "VARCHAR, `user` VARCHAR, `preserved`);",
    "CREATE TABLE Database_Version (`name` VARCHAR PRIMARY KEY NOT NULL, `version` INTEGER NOT NULL);",
};

// The share's logical path. The folder row keys it by storage and inode, not by name.
#define PHOTOS_FOLDER "/volume1/Photos"

class Upgrade_World : public ::testing::Test {
protected:
    // A fatal ASSERT here makes gtest skip the test body.
    void SetUp() override
    {
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        for (const char* name : {"alice", "bob"}) {
            HostUser user;
            user.strName = name;
            // The first letter picks the ids: 1501 for alice and 1502 for bob, with uid equal to
            // gid.
            user.uid = user.gid = name[0] == 'a' ? 1501 : 1502;
            ASSERT_EQ(Host_Add_User(user), 0);
        }
        HostShare photos;
        photos.strName = "Photos";
        photos.mapPrivilege["alice"] = 2;
        photos.mapPrivilege["bob"] = 3;
        ASSERT_EQ(Host_Add_Share(photos), 0);
    }

    // A catalogue in the layout of version 0, stamped with nVersion (0: no version row), with the
    // folder row of "Photos". It is left in WAL mode, as every catalogue is.
    void Make_Old_Catalogue(int nVersion)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &db), SQLITE_OK);
        // Switched to WAL before any table exists, so the whole old layout is written under that
        // mode.
        Exec_On(db, "PRAGMA journal_mode = WAL;");
        for (const char* sql : kOldLayout)
            Exec_On(db, sql);
        // With nVersion 0, Database_Version stays empty.
        if (nVersion > 0)
            Exec_On(db, "INSERT INTO Database_Version VALUES ('lumaro', " + std::to_string(nVersion) + ");");
        // The folder row's inFile is the folder's inode, with inPar and level 0. Add_Media uses
        // that same inode as each media row's inPar.
        Exec_On(db, "INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time) VALUES ('volume1', " +
                        std::to_string(Inode(PHOTOS_FOLDER)) + ", 0, 0, 'Photos', 0);");
        sqlite3_close(db);
    }

    // A catalogue in the current layout at version 9 with the folder row of "Photos".
    void Make_Current_Catalogue()
    {
        // Goes through the library's own version call rather than raw SQL.
        ASSERT_EQ(Update_Database_Version("lumaro", 9), 0);
        // INSERT OR IGNORE keeps a folder row already present under the same storage and inode
        // from making the statement fail.
        Exec("INSERT OR IGNORE INTO LM_Folder (storage, inFile, inPar, level, name, time) VALUES ('volume1', " +
             std::to_string(Inode(PHOTOS_FOLDER)) + ", 0, 0, 'Photos', 0);");
    }

    // A file in "Photos" with the given content; its inode.
    static long long Put_File(const std::string& name, const std::string& content = "data")
    {
        Write_File(Lm_Path(PHOTOS_FOLDER "/" + name), content);
        // Uses the same lookup as Inode, so the returned value matches what Add_Media expects.
        return Inode(PHOTOS_FOLDER "/" + name);
    }

    // A media row in "Photos" (raw SQL, any layout). Returns its inode.
    long long Add_Media(const std::string& name, const std::string& type, const std::string& time,
                        const std::string& importTime, long long inode, const std::string& extra_columns = "",
                        const std::string& extra_values = "")
    {
        // The values are spliced between single quotes unescaped, so they must not contain a
        // quote. extra_columns and extra_values are appended right after share_folder and
        // 'Photos', so each must begin with a comma, e.g. ", rating" and ", 5". mtime and the
        // year, month and date parts are fixed, whatever time is.
        std::string sql = "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, importTime, time, "
                          "timeYear, timeYearMon, timeYearMonDate, share_folder" +
                          extra_columns + ") VALUES ('volume1', " + std::to_string(inode) + ", " +
                          std::to_string(Inode(PHOTOS_FOLDER)) + ", '" + name + "', '" + type + "', 1500000000, '" +
                          importTime + "', '" + time + "', '2019', '2019-12', '2019-12-25', 'Photos'" + extra_values +
                          ");";
        Exec_Raw(sql);
        return inode;
    }

    static long long Inode(const std::string& logical)
    {
        struct stat st;
        // lstat, so a symlink gives its own inode rather than its target's.
        EXPECT_EQ(lstat(Lm_Path(logical).c_str(), &st), 0) << logical;
        return (long long)st.st_ino;
    }

    static void Exec_On(sqlite3* db, const std::string& sql)
    {
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        // Logs the statement and SQLite's message but does not stop; the caller keeps going after
        // a failed statement.
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
        // sqlite3_free of a null pointer does nothing, so the success path needs no check.
        sqlite3_free(error);
    }

    // Statements on a raw connection: no schema step, so an old layout stays as it is.
    static void Exec_Raw(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &db), SQLITE_OK);
        // Waits up to 10 seconds for a lock held by another connection instead of failing at once
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 10000);
        Exec_On(db, sql);
        sqlite3_close(db);
    }

    static void Exec(const std::string& sql) { Exec_Raw(sql); }

    // The first column of the first row, read on a raw connection; "<none>" without a row,
    // "<null>" for NULL, "<error>" when the statement cannot run.
    static std::string Query(const std::string& sql)
    {
        sqlite3* db = nullptr;
        // Opened without SQLITE_OPEN_CREATE, so a missing catalogue gives "<error>" rather than a
        // new empty file.
        if (sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            // sqlite3_open_v2 can hand back a handle even when it fails, and that handle must
            // still be closed.
            sqlite3_close(db);
            return "<error>";
        }
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        std::string result = "<error>";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            // Only the first row is stepped; any further rows are ignored.
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                // Numeric columns come back as their text form.
                result = text ? (const char*)text : "<null>";
            } else if (rc == SQLITE_DONE) {
                result = "<none>";
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return result;
    }

    static long long Count(const std::string& sql) { return std::stoll(Query(sql)); }

    // "status" and "target_version" of the status file, "<absent>" without one.
    static std::string Status()
    {
        RAIIful_Json status(Json_From_File(LM_DB_UPGRADE_STATUS_PATH));
        const char* text = nullptr;
        int target = 0;
        // Both keys must be present, or the file reads as "<absent>".
        if (!status || Json_Dict_Find_Str(status, "status", &text) != 0 ||
            Json_Dict_Find_Int(status, "target_version", &target) != 0)
            return "<absent>";
        // E.g. a status text S with target_version 10 gives "S 10".
        return std::string(text) + " " + std::to_string(target);
    }

    static void Set_Status(const char* status, int target)
    {
        // A fatal ASSERT in this helper returns only from the helper; the calling test body keeps
        // running unless it checks for the failure.
        ASSERT_EQ(Update_Database_Upgrade_Status(status, target), 0);
    }

    // Constructed with the fixture, before SetUp runs, and lives until the fixture is destroyed
    // after the test.
    TestRoot root_;
};
