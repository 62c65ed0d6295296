// A test appliance with the share "Photos" and the user alice, a real catalogue, and small readers
// of catalogue rows. Media are made with media_maker.h and moved into place.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "tests/support/media_maker.h"
#include "tests/support/photos_host.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

class CatalogueWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Prepare_Photos_And_Alice(1501, 100));
    }

    // Moves a made file to a logical destination, making its folders.
    static std::string Place(const std::string& made, const std::string& dest)
    {
        std::string folder = dest.substr(0, dest.rfind('/'));
        EXPECT_EQ(Host_Make_Folders(folder, 0755), 0);
        EXPECT_EQ(rename(Lm_Path(made).c_str(), Lm_Path(dest).c_str()), 0) << dest;
        return dest;
    }

    static void Make_Folder(const std::string& logical) { ASSERT_EQ(Host_Make_Folders(logical, 0755), 0); }

    static long long Inode(const std::string& logical)
    {
        struct stat st;
        EXPECT_EQ(stat(Lm_Path(logical).c_str(), &st), 0) << logical;
        return (long long)st.st_ino;
    }

    // The first column of the first row as text; "<none>" without a row, "<null>" for NULL.
    static std::string Query(const std::string& sql)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        RAIIful_Sqlite_Stmt stmt;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, stmt.Out(), nullptr), SQLITE_OK) << sql;
        if (sqlite3_step(stmt) != SQLITE_ROW)
            return "<none>";
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        return text ? (const char*)text : "<null>";
    }

    static long long Count(const std::string& sql) { return std::stoll(Query(sql)); }

    static void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    static std::string Media_Where(const std::string& storage, long long inode)
    {
        return " WHERE storage = '" + storage + "' AND inFile = " + std::to_string(inode);
    }

    TestRoot root_;
};
