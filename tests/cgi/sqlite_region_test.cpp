// SQLite's memory region of a CGI process: SQLite takes its blocks from it, and a workload far larger
// than the region (pages, a long text grown by realloc, blocks freed and cut again) still reads back
// whole once the region is used up and the rest comes from malloc.
#include "cgi/sqlite_region.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// One text value of a statement, or "" when it has none.
std::string one(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW &&
        sqlite3_column_text(stmt, 0))
        text = (const char*)sqlite3_column_text(stmt, 0);
    sqlite3_finalize(stmt);
    return text;
}

// The child's steps: 0 when every one gave what it should, else the number of the first that did not.
int run_in_region()
{
    if (sqlite3_shutdown() != SQLITE_OK)
        return 1;
    Lm_Cgi_Sqlite_Region();
    if (sqlite3_initialize() != SQLITE_OK)
        return 2;
#if !defined(__SANITIZE_ADDRESS__)
    // A block of 600 bytes is cut to the region's class of 640, its 8-byte header included.
    void* p = sqlite3_malloc(600);
    int size = sqlite3_msize(p);
    sqlite3_free(p);
    if (size != 632)
        return 3;
#endif
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        return 4;
    // 24 MB of rows in a page cache allowed to hold them all: three times the region.
    const char* steps[] = {
        "PRAGMA cache_size = -65536;",
        "CREATE TABLE t (id INTEGER PRIMARY KEY, body BLOB, note TEXT);",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2400) "
        "INSERT INTO t SELECT i, zeroblob(10000), printf('row %d', i) FROM n;",
        "DELETE FROM t WHERE id % 2 = 0;",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO t SELECT 10000 + i, zeroblob(700), printf('again %d', i) FROM n;",
    };
    for (const char* sql : steps)
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return 5;
    if (one(db, "SELECT count(*) || ' ' || sum(length(body)) FROM t;") != "2400 12840000")
        return 6;
    // A text of ~1.2 MB grown a row at a time.
    if (one(db, "SELECT length(group_concat(note || printf('%0500d', id), ',')) FROM t;") != "1222337")
        return 7;
    if (one(db, "PRAGMA integrity_check;") != "ok")
        return 8;
    sqlite3_close(db);
    return 0;
}

TEST(SqliteRegion, SqliteRunsAWorkloadLargerThanTheRegionFromIt)
{
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(run_in_region());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
