// A host with the share "Photos" for the content-event tools, the real hostctl run as a program,
// JPEGs made by ImageMagick and direct reads of the catalogue the dispatcher writes.
#pragma once

#include "fixture.h"
#include "root_path.h"
#include "test_root.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#define EVENT_TEST_CATALOGUE LM_INSTALL_ROOT "/etc/lumaro.db"

class EventToolWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        HostShare photos;
        photos.strName = "Photos";
        ASSERT_EQ(Host_Add_Share(photos), 0);
        HostUser alice;
        alice.strName = "alice";
        alice.uid = 1601;
        alice.gid = 100;
        ASSERT_EQ(Host_Add_User(alice), 0);
        ASSERT_EQ(Hostctl({"event", "17", "/volume1/Photos"}), 0);
    }

    // hostctl with these arguments; its exit status, its standard output in *out.
    static int Hostctl(const std::vector<std::string>& args, std::string* out = nullptr,
                       const std::vector<std::string>& env = {})
    {
        std::vector<std::string> argv = {Program("hostctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string text, err;
        int status = Run_Program(argv, &text, &err, env);
        if (out)
            *out = text;
        return status;
    }

    // A small JPEG made outside the shares (a file the tests then copy in by hand).
    std::string Made_Jpeg(const std::string& name, const std::string& size = "64x48")
    {
        std::string path = root_.dir() + "/" + name;
        std::string out, err;
        EXPECT_EQ(Run_Program({"/usr/bin/convert", "-size", size, "gradient:red-blue", path}, &out, &err), 0) << err;
        return path;
    }

    static int Shell(const std::vector<std::string>& argv)
    {
        std::string out, err;
        int status = Run_Program(argv, &out, &err);
        EXPECT_EQ(status, 0) << argv[0] << ": " << err;
        return status;
    }

    static long long Inode(const std::string& logical)
    {
        struct stat st;
        return lstat(Lm_Path(logical).c_str(), &st) == 0 ? (long long)st.st_ino : 0;
    }

    // The first column of the first row as text; "<none>" without a row or catalogue.
    static std::string Query(const std::string& sql)
    {
        sqlite3* db = nullptr;
        std::string result = "<none>";
        if (sqlite3_open_v2(Lm_Path(EVENT_TEST_CATALOGUE).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
                sqlite3_step(stmt) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(stmt, 0);
                result = text ? (const char*)text : "<null>";
            }
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return result;
    }

    static void Exec(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(Lm_Path(EVENT_TEST_CATALOGUE).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }

    TestRoot root_;
};
