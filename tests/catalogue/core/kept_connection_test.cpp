// The kept catalogue connection of a long-lived process: lent to one holder at a time, never the
// last close while kept, given back only idle, and let go when the catalogue file is replaced.
#include "catalogue/core/kept_connection.h"

#include "catalogue/core/dbcontrol.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

bool exists(const std::string& real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0;
}

// The text of the first column of the first row; "<none>" without a row.
std::string one(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::string text = "<none>";
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        text = sqlite3_column_text(stmt, 0) ? (const char*)sqlite3_column_text(stmt, 0) : "NULL";
    sqlite3_finalize(stmt);
    return text;
}

// 0 when a connection of its own (another process's view) takes the write lock at once.
int write_lock_free(const std::string& real)
{
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(real.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

class KeptConnection : public ::testing::Test {
protected:
    TestRoot root;
    std::string db_ = root.path(LM_DATABASE_PATH);
    void TearDown() override { Lm_Drop_Kept_Connection(); }
};

TEST_F(KeptConnection, ClosingWhileKeptIsNotTheLastClose)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "not kept");
        if (keep)
            Lm_Keep_Catalogue_Connection();
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, "INSERT INTO LM_Tag_List (tag) VALUES ('kept');"), 0);
        Sqlite_Close_Lumaro(*db.Out());
        // Only the last close checkpoints and removes the WAL.
        EXPECT_EQ(exists(db_ + "-wal"), keep);
    }
}

TEST_F(KeptConnection, TheNextOpenGetsTheKeptConnectionBackWithItsWrites)
{
    Lm_Keep_Catalogue_Connection();
    sqlite3* first = nullptr;
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, "INSERT INTO LM_Tag_List (tag) VALUES ('kept');"), 0);
        first = db.Get();
    }
    RAIIful_Sqlite again;
    ASSERT_EQ(Sqlite_Open_Lumaro(again.Out()), 0);
    EXPECT_EQ(again.Get(), first);
    EXPECT_EQ(one(again, "SELECT count(*) FROM LM_Tag_List WHERE tag = 'kept';"), "1");
}

TEST_F(KeptConnection, ASecondOpenWhileLentGetsItsOwnConnection)
{
    Lm_Keep_Catalogue_Connection();
    RAIIful_Sqlite first, second;
    ASSERT_EQ(Sqlite_Open_Lumaro(first.Out()), 0);
    ASSERT_EQ(Sqlite_Open_Lumaro(second.Out()), 0);
    EXPECT_NE(first.Get(), second.Get());
    sqlite3* kept = first.Get();
    Sqlite_Close_Lumaro(*first.Out());
    Sqlite_Close_Lumaro(*second.Out());
    RAIIful_Sqlite third;
    ASSERT_EQ(Sqlite_Open_Lumaro(third.Out()), 0);
    EXPECT_EQ(third.Get(), kept);
}

TEST_F(KeptConnection, AConnectionGivenBackInATransactionLeavesTheWriteLockFree)
{
    Lm_Keep_Catalogue_Connection();
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, "BEGIN IMMEDIATE; INSERT INTO LM_Tag_List (tag) VALUES ('lost');"), 0);
        ASSERT_NE(write_lock_free(db_), SQLITE_OK);
    }
    EXPECT_EQ(write_lock_free(db_), SQLITE_OK);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Tag_List WHERE tag = 'lost';"), "0");
}

TEST_F(KeptConnection, AConnectionGivenBackWithAStatementStepedIsClosedNotKept)
{
    Lm_Keep_Catalogue_Connection();
    sqlite3_stmt* left = nullptr;
    sqlite3* kept = nullptr;
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        kept = db.Get();
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT tag FROM LM_Tag_List;", -1, &left, nullptr), SQLITE_OK);
        sqlite3_step(left);
    }
    // Its read snapshot ends with the statement; the next open is a new connection meanwhile.
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_NE(db.Get(), kept);
    sqlite3_finalize(left);
}

TEST_F(KeptConnection, AReplacedCatalogueIsOpenedAnewAndItsWalLeftAlone)
{
    Lm_Keep_Catalogue_Connection();
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, "INSERT INTO LM_Tag_List (tag) VALUES ('old file');"), 0);
    }
    // A restore: another catalogue is renamed over it, the old -wal and -shm removed; then another
    // program writes into the new one and stays open, its write still in the new -wal.
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Database(db.Out(), "/etc/restored.db"), 0);
    }
    ASSERT_EQ(rename(root.path("/etc/restored.db").c_str(), db_.c_str()), 0);
    unlink((db_ + "-wal").c_str());
    unlink((db_ + "-shm").c_str());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "INSERT INTO LM_Tag_List (tag) VALUES ('new file');", nullptr, nullptr, nullptr),
              SQLITE_OK);

    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        EXPECT_EQ(one(db, "SELECT group_concat(tag) FROM LM_Tag_List WHERE tag LIKE '% file';"), "new file");
    }
    // Closing the old connection must not have taken the new catalogue's -wal with it.
    EXPECT_TRUE(exists(db_ + "-wal"));
    EXPECT_EQ(one(other, "SELECT group_concat(tag) FROM LM_Tag_List WHERE tag LIKE '% file';"), "new file");
    sqlite3_close(other);
}

TEST_F(KeptConnection, AChildProcessOpensItsOwnConnection)
{
    Lm_Keep_Catalogue_Connection();
    sqlite3* kept = nullptr;
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        kept = db.Get();
    }
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RAIIful_Sqlite db;
        int rc = Sqlite_Open_Lumaro(db.Out());
        bool own = db.Get() && db.Get() != kept;
        rc = rc == 0 ? Sqlite_Exec_Statement(db, "INSERT INTO LM_Tag_List (tag) VALUES ('child');") : rc;
        _exit(rc == 0 && own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    EXPECT_EQ(db.Get(), kept);
    EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Tag_List WHERE tag = 'child';"), "1");
}

TEST_F(KeptConnection, AScopeThatStartedKeepingEndsItWithTheLastClose)
{
    {
        Lm_Kept_Connection_Scope keep;
        EXPECT_EQ(Lm_Keeps_Catalogue_Connection(), 1);
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, "INSERT INTO LM_Tag_List (tag) VALUES ('scope');"), 0);
    }
    EXPECT_EQ(Lm_Keeps_Catalogue_Connection(), 0);
    EXPECT_FALSE(exists(db_ + "-wal"));
    // A scope inside a process that keeps already leaves it keeping.
    Lm_Keep_Catalogue_Connection();
    { Lm_Kept_Connection_Scope keep; }
    EXPECT_EQ(Lm_Keeps_Catalogue_Connection(), 1);
}

// A loan passes the schema step over only while the catalogue is as the step last found it: a
// default album and a country row deleted since, through the loan itself or by another connection
// (as another process would), are back after the next loan.
TEST_F(KeptConnection, ALoanAfterAChangeByAnyConnectionRunsTheSchemaStepAgain)
{
    Lm_Keep_Catalogue_Connection();
    std::string countries;
    const char* edit = "DELETE FROM LM_Album WHERE albumID = 'DE:video'; "
                       "DELETE FROM LM_Country_Mapping WHERE rowid = (SELECT min(rowid) FROM LM_Country_Mapping);";
    for (bool own : {true, false}) {
        SCOPED_TRACE(own ? "through the loan" : "by another connection");
        for (int i = 0; i < 3; ++i) {  // loans until one has found the catalogue complete
            RAIIful_Sqlite db;
            ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
            countries = one(db, "SELECT count(*) FROM LM_Country_Mapping;");
        }
        if (own) {
            RAIIful_Sqlite db;
            ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
            ASSERT_EQ(sqlite3_exec(db, edit, nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            sqlite3* other = nullptr;
            ASSERT_EQ(sqlite3_open_v2(db_.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(other, edit, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(other);
        }
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Album WHERE albumID = 'DE:video';"), "1");
        EXPECT_EQ(one(db, "SELECT count(*) FROM LM_Country_Mapping;"), countries);
    }
}

}  // namespace
