// A host with one user ("alice"), the share "Photos" as media source, a catalogue and cheap copies
// of one real JPEG, for the tests of the full synchronisation. Paths are logical.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/read_indexes.h"
#include "base/root_path.h"
#include "tests/support/photos_host.h"
#include "tests/support/test_root.h"
#include "catalogue/core/user_init.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#define SYNC_PHOTOS "/volume1/Photos"
#define SYNC_HOME "/volume1/home/alice/ZeDuzov"

class Sync_World : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Prepare_Photos_And_Alice(1501, 1501, 2));
        ASSERT_EQ(Initialize_Configure(), 0);
        ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
        template_ = root_.path("/template.jpg");
        std::string out, err;
        ASSERT_EQ(Run_Program({"/usr/bin/convert", "-size", "96x64", "plasma:", "-quality", "80", template_}, &out, &err),
                  0)
            << err;
    }

    // A copy of the template (new inode) at a logical path; parents are made. Extra bytes after
    // the JPEG's end make sizes differ where a test needs that.
    void Put_Image(const std::string& logical, int nExtraBytes = 0)
    {
        std::filesystem::create_directories(std::filesystem::path(Lm_Path(logical)).parent_path());
        std::filesystem::copy_file(template_, Lm_Path(logical), std::filesystem::copy_options::overwrite_existing);
        if (nExtraBytes > 0) {
            std::ofstream f(Lm_Path(logical), std::ios::app | std::ios::binary);
            f << std::string((size_t)nExtraBytes, 'x');
        }
    }
    // The trip the synchronisation tests start from: two photos and one a level below, sizes apart.
    void Put_Trip()
    {
        Put_Image(SYNC_PHOTOS "/trip/a.jpg");
        Put_Image(SYNC_PHOTOS "/trip/b.jpg", 10);
        Put_Image(SYNC_PHOTOS "/trip/day1/c.jpg", 20);
    }
    // The catalogue the run tests start from: the trip and a photo in alice's home, synchronised.
    void Sync_Trip_And_Home()
    {
        Put_Trip();
        Put_Image(SYNC_HOME "/h.jpg", 30);
        ASSERT_EQ(Start_Media_Source_Sync(), 0);
    }
    void Make_Folder(const std::string& logical) { std::filesystem::create_directories(Lm_Path(logical)); }
    void Move(const std::string& from, const std::string& to)
    {
        std::filesystem::create_directories(std::filesystem::path(Lm_Path(to)).parent_path());
        ASSERT_EQ(rename(Lm_Path(from).c_str(), Lm_Path(to).c_str()), 0) << from << " -> " << to;
    }
    // The share Photos moved whole to volume 2, as the host records it after such a move.
    void Move_Photos_To_Volume2()
    {
        Make_Folder("/volume2");
        Move(SYNC_PHOTOS, "/volume2/Photos");
        HostShare photos;
        photos.strName = "Photos";
        photos.nVolume = 2;
        photos.mapPrivilege["alice"] = 2;
        ASSERT_EQ(Host_Add_Share(photos), 0);
    }
    void Remove(const std::string& logical) { std::filesystem::remove_all(Lm_Path(logical)); }
    // The folder replaced by a copy of itself made by cp -a: the same tree and times, every inode new.
    void Copy_Over(const std::string& logical)
    {
        std::string out, err;
        ASSERT_EQ(Run_Program({"/bin/cp", "-a", Lm_Path(logical), Lm_Path(logical + ".new")}, &out, &err), 0) << err;
        Remove(logical);
        Move(logical + ".new", logical);
    }
    void Set_Mtime(const std::string& logical, long long llSeconds)
    {
        struct utimbuf times;
        times.actime = times.modtime = (time_t)llSeconds;
        ASSERT_EQ(utime(Lm_Path(logical).c_str(), &times), 0);
    }

    static long long Inode(const std::string& logical)
    {
        struct stat st;
        return lstat(Lm_Path(logical).c_str(), &st) == 0 ? (long long)st.st_ino : -1;
    }
    static long long Mtime(const std::string& logical)
    {
        struct stat st;
        return lstat(Lm_Path(logical).c_str(), &st) == 0 ? (long long)st.st_mtime : -1;
    }

    // Rows of a query as text, one string per row with columns joined by "|" (NULL as "~").
    static std::vector<std::string> Rows(const std::string& sql)
    {
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) < 0) {
            ADD_FAILURE() << "open";
            return {};
        }
        return Rows(db, sql);
    }
    static std::vector<std::string> Rows(sqlite3* db, const std::string& sql)
    {
        std::vector<std::string> rows;
        RAIIful_Sqlite_Stmt st;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, st.Out(), nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return rows;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i)
                    row += "|";
                const unsigned char* text = sqlite3_column_text(st, i);
                row += text ? reinterpret_cast<const char*>(text) : "~";
            }
            rows.push_back(row);
        }
        return rows;
    }
    static std::string One(const std::string& sql)
    {
        std::vector<std::string> rows = Rows(sql);
        return rows.empty() ? "<none>" : rows[0];
    }
    static long long Count(const std::string& sql) { return std::stoll(One(sql)); }
    // What a synchronisation may change, as rows: these columns of every media row, then the
    // folders, then the tags, each in inode order.
    static std::vector<std::string> Catalogue_Rows(const std::string& media_columns)
    {
        std::vector<std::string> rows = Rows("SELECT " + media_columns + " FROM LM_Media ORDER BY storage, inFile;");
        for (const std::string& row : Rows("SELECT 'folder', storage, inFile, inPar, level, name, user FROM LM_Folder "
                                           "ORDER BY storage, inFile;"))
            rows.push_back(row);
        for (const std::string& row : Rows("SELECT 'tag', storage, inode, tag, user FROM LM_Tag ORDER BY 2, 3, 4, 5;"))
            rows.push_back(row);
        return rows;
    }
    // The timeline's counts (read_indexes.h) as kept, or as made afresh from the rows (in a
    // transaction rolled back): the two are equal after any write.
    static std::vector<std::string> Span_Counts(bool blAfresh)
    {
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) < 0) {
            ADD_FAILURE() << "open";
            return {};
        }
        if (blAfresh) {
            EXPECT_EQ(Sqlite_Exec_Statement(db, "BEGIN; " LM_SQL_DROP_SPAN_COUNTS), 0);
            EXPECT_EQ(Create_Span_Counts(db), 0);
        }
        std::vector<std::string> rows = Rows(db, "SELECT * FROM " LM_TABLE_SPAN_DAY " ORDER BY 1, 2, 3;");
        for (const std::string& row : Rows(db, "SELECT * FROM " LM_TABLE_SPAN_FOLDER " ORDER BY 1, 2, 3, 4;"))
            rows.push_back(row);
        if (Count("SELECT count(*) FROM " LM_TABLE_SPAN_BATCH ";") != 0)
            rows.push_back("a batch's mark left");
        if (blAfresh)
            Sqlite_Exec_Statement(db, "ROLLBACK;");
        return rows;
    }
    static void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }

    // The media row of a file by its name (names are unique in these tests).
    static std::string Media(const std::string& name, const std::string& columns)
    {
        return One("SELECT " + columns + " FROM LM_Media WHERE name = '" + name + "';");
    }
    static std::string Sql_Id(long long llInode) { return std::to_string(llInode); }

    TestRoot root_;
    std::string template_;
};
