// Catalogue access while another process holds the write lock (BEGIN IMMEDIATE).
// The busy time-out and retry pause are shortened for this program, so busy paths end quickly.
#include "catalogue/core/dbcontrol.h"
#include "tests/support/test_root.h"
#include "tests/catalogue/core/writer_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

// Read once per process by the catalogue layer: set before any test runs.
const bool shortened = [] {
    // A third argument of 1 makes setenv overwrite values inherited from the shell, so the
    // shortened timings hold whatever the caller exported.
    setenv("LUMARO_DB_BUSY_TIMEOUT_MS", "1", 1);
    setenv("LUMARO_DB_RETRY_PAUSE_MS", "5", 1);
    return true;
}();

// Each test constructs its own TestRoot member. SetUp opens the catalogue once, so the file and
// its seeded rows exist before any Writer_Process locks it.
class CatalogueDbBusy : public ::testing::Test {
protected:
    void SetUp() override
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }
    std::string db_file() const { return root.path(LM_DATABASE_PATH); }
    std::string log() const { return Read_File(root.path(LM_RETRY_LOG_PATH)); }

    TestRoot root;
};

// This row callback adds one per row to the int that context points at. Returning 0 lets the query
// go on to the next row.
int count_rows(void* context, int, char**, char**)
{
    ++*static_cast<int*>(context);
    return 0;
}

TEST_F(CatalogueDbBusy, PlainOpenAndReadDoNotWaitForTheWriter)
{
    Writer_Process writer(db_file());
    ASSERT_TRUE(writer.Held());
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    int rows = 0;
    EXPECT_EQ(Sqlite_Query_With_Callback(db, "SELECT albumID FROM LM_Album;", count_rows, &rows), 0);
    // The four rows are the seeded albums. The read succeeds while the writer holds the lock, as
    // WAL-mode readers do not take the write lock.
    EXPECT_EQ(rows, 4);
    // Any attempt to take the write lock would have left a retry entry.
    EXPECT_EQ(log(), "");
}

TEST_F(CatalogueDbBusy, TransactionalOpenGivesUpWithTheTwoEntries)
{
    Writer_Process writer(db_file());
    ASSERT_TRUE(writer.Held());
    sqlite3* txn = nullptr;
    // With the lock held, the transactional open gives -16 and leaves its out pointer null. The
    // log gets exactly two entries, each followed by a blank line.
    EXPECT_EQ(Sqlite_Open_Transaction_Lumaro(&txn), -16);
    EXPECT_EQ(txn, nullptr);
    std::string text = log();
    EXPECT_TRUE(std::regex_match(text, std::regex("time: [0-9]+;\t\tSqlite_Open_Transaction_Lumaro retry over limit!\n\n"
                                                  "time: [0-9]+;\t\tbegin failed!\n\n")))
        << text;
}

TEST_F(CatalogueDbBusy, WriteStatementRunsOutOfTriesSilently)
{
    Writer_Process writer(db_file());
    ASSERT_TRUE(writer.Held());
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // A whole-text exec and a single prepared step both return -37 once their tries run out, and
    // neither adds a log line.
    EXPECT_EQ(Sqlite_Exec_Statement(db, "INSERT INTO LM_Tag_List (tag) VALUES ('x');"), -37);
    RAIIful_Sqlite_Stmt stmt;
    ASSERT_EQ(sqlite3_prepare_v2(db, "DELETE FROM LM_Album;", -1, stmt.Out(), nullptr), SQLITE_OK);
    EXPECT_EQ(Sqlite_Step_With_Retry(stmt), -37);
    EXPECT_EQ(log(), "");
}

TEST_F(CatalogueDbBusy, OnlyTheBusyStatementIsRetried)
{
    Writer_Process writer(db_file());
    ASSERT_TRUE(writer.Held());
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // Let go after the first tries and well before the last (200 pauses of 5 ms, 1 s at least).
    writer.Release_After(40);
    int rows = 0;
    // Three statements run in one call: 4 album rows plus 1 inserted tag give rows == 5. Only the
    // INSERT needs the lock, so the log holds a single line with its try count and no blank line
    // after it.
    EXPECT_EQ(Sqlite_Query_With_Callback(db,
                                         "SELECT albumID FROM LM_Album; INSERT INTO LM_Tag_List (tag) VALUES ('x');"
                                         "SELECT tag FROM LM_Tag_List;",
                                         count_rows, &rows),
              0);
    EXPECT_EQ(rows, 5);
    std::string text = log();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, std::regex("time: [0-9]+;\t\tSqlite_Query_With_Callback\t\tTry ([0-9]+) "
                                                         "times\\. SQL return: 0\\. Return: 0\n")))
        << text;
    // More than one try shows the insert really waited. At most LM_DB_STATEMENT_TRIES shows it
    // stopped within the limit.
    EXPECT_GT(std::stoi(match[1]), 1);
    EXPECT_LE(std::stoi(match[1]), LM_DB_STATEMENT_TRIES);
}

TEST_F(CatalogueDbBusy, BeginThatSucceedsLateLogsItsTries)
{
    Writer_Process writer(db_file());
    ASSERT_TRUE(writer.Held());
    writer.Release_After(40);
    RAIIful_Sqlite_Transaction txn;
    ASSERT_EQ(Sqlite_Open_Transaction_Lumaro(txn.Out()), 0);
    EXPECT_EQ(txn.Close(1), 0);
    std::string text = log();
    std::smatch match;
    // A BEGIN that succeeds after waiting logs one line, naming the database open with a number in
    // parentheses plus the try count. Unlike the failure entries, no blank line follows.
    ASSERT_TRUE(std::regex_match(text, match, std::regex("time: [0-9]+;\t\tSqlite_Open_Transaction_Database\\([0-9]+\\)"
                                                         "\t\tTry ([0-9]+) times\\. SQL return: 0\n")))
        << text;
    EXPECT_GT(std::stoi(match[1]), 1);
}

TEST_F(CatalogueDbBusy, SeedRepairWaitsOutABusyWriterAndStillOpens)
{
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // Deleting a seeded album makes the next open want to write it back, and that needs the
        // write lock.
        ASSERT_EQ(Sqlite_Exec_Statement(db, "DELETE FROM LM_Album WHERE albumID = 'DE:video';"), 0);
    }
    {
        Writer_Process writer(db_file());
        ASSERT_TRUE(writer.Held());
        RAIIful_Sqlite db;
        // While the writer holds the lock, the open still returns 0 and the album stays missing (3
        // rows). Once the writer is gone, the next open puts it back and the count is 4 again.
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        int rows = 0;
        EXPECT_EQ(Sqlite_Query_With_Callback(db, "SELECT albumID FROM LM_Album;", count_rows, &rows), 0);
        EXPECT_EQ(rows, 3);
    }
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    int rows = 0;
    EXPECT_EQ(Sqlite_Query_With_Callback(db, "SELECT albumID FROM LM_Album;", count_rows, &rows), 0);
    EXPECT_EQ(rows, 4);
}

}  // namespace
