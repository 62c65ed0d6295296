// A host for the maintenance tools' tests: the accounts "admin" (administrator) and "alice", the
// shares "Photos" and "Lumaro", the tools run as child programs, and the catalogue read with SQL.
#pragma once

#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#define TOOLS_PHOTOS "/volume1/Photos"

class Tools_World : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        Add_User("admin", 1601, true, true);
        Add_User("alice", 1602, false, true);
        Add_Share("Photos", 2);
        Add_Share("Lumaro", 2);
    }

    void Add_User(const std::string& name, int uid, bool admin, bool home)
    {
        HostUser user;
        user.strName = name;
        user.uid = uid;
        user.gid = 100;
        user.blAdmin = admin;
        user.blHome = home;
        ASSERT_EQ(Host_Add_User(user), 0);
    }

    // The share, readable by everyone on disk, with admin's privilege on it (alice reads it).
    void Add_Share(const std::string& name, int admin_privilege)
    {
        HostShare share;
        share.strName = name;
        share.mapPrivilege["admin"] = admin_privilege;
        share.mapPrivilege["alice"] = 1;
        ASSERT_EQ(Host_Add_Share(share), 0);
    }

    // A tool with its arguments; its exit status, standard error in err when given.
    int Tool(const std::string& name, const std::vector<std::string>& args, std::string* err = nullptr,
             const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {Program(name)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        return Run_Program(argv, &out, err, env);
    }

    // The rows of a query, each row's columns joined with "|", rows joined with ",".
    static std::string Sql(const std::string& query)
    {
        sqlite3* db = nullptr;
        std::string text;
        if (sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &db) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 10000);
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, query.c_str(), -1, &st, nullptr) == SQLITE_OK) {
                while (sqlite3_step(st) == SQLITE_ROW) {
                    if (!text.empty())
                        text += ",";
                    for (int i = 0; i < sqlite3_column_count(st); ++i) {
                        const unsigned char* v = sqlite3_column_text(st, i);
                        text += (i ? "|" : "") + std::string(v ? (const char*)v : "");
                    }
                }
            } else {
                ADD_FAILURE() << sqlite3_errmsg(db) << ": " << query;
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return text;
    }

    static void Exec(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "") << ": " << sql;
        sqlite3_free(error);
        sqlite3_close(db);
    }

    static long long Inode(const std::string& logical)
    {
        struct stat st;
        EXPECT_EQ(stat(Lm_Path(logical).c_str(), &st), 0) << logical;
        return (long long)st.st_ino;
    }

    // A file in "Photos" and its catalogue row without a checksum, recording its size and mtime
    // (the folder row of "Photos" must exist: caretaker init makes it). Its inode.
    static long long Add_Media_File(const std::string& name, const std::string& content)
    {
        std::string logical = TOOLS_PHOTOS "/" + name;
        Write_File(Lm_Path(logical), content);
        struct stat st;
        EXPECT_EQ(stat(Lm_Path(logical).c_str(), &st), 0);
        Exec("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, time, timeYear, "
             "timeYearMon, timeYearMonDate, share_folder) VALUES ('volume1', " +
             std::to_string((long long)st.st_ino) + ", " + std::to_string(Inode(TOOLS_PHOTOS)) + ", '" + name +
             "', 'image', " + std::to_string((long long)st.st_mtim.tv_sec) + ", " +
             std::to_string((long long)st.st_size) + ", '0', '0', '1970', '1970-01', '1970-01-01', 'Photos');");
        return (long long)st.st_ino;
    }

    static std::string Md5_Of_Row(long long inode)
    {
        return Sql("SELECT ifnull(md5sum, '') FROM LM_Media WHERE inFile = " + std::to_string(inode) + ";");
    }

    TestRoot root;
};
