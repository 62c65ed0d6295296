// SQLite on the CGI process's block classes: each block keeps its bytes and its size through
// reallocs across classes and to and from large blocks, a freed block of a class is the next one
// handed out, and a database does its work on them. Each case runs in a child, where SQLite is
// shut down and started again on the methods.
#include "cgi/sqlite_heap.h"

#include "tests/support/child_case.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

unsigned char class_pattern(size_t block, size_t at)
{
    return (unsigned char)(block * 29 + at * 13);
}

bool holds_class_pattern(const unsigned char* p, size_t block, size_t size)
{
    for (size_t at = 0; at < size; ++at)
        if (p[at] != class_pattern(block, at))
            return false;
    return true;
}

// The child's steps: 0 when every one held, else the number of the first that did not.
int use_class_blocks()
{
    if (sqlite3_shutdown() != SQLITE_OK || Lm_Sqlite_Heap_Start() != SQLITE_OK)
        return 1;
    // Sizes at, below and above each edge of the classes, and large ones.
    std::vector<unsigned char*> blocks;
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 600; ++i) {
        size_t size = 1 + (i * 37) % 4200 + (i % 50 == 0 ? 70000 : 0);
        auto* p = (unsigned char*)sqlite3_malloc((int)size);
        if (!p)
            return 2;
        if ((uintptr_t)p % 8 != 0 || (size_t)sqlite3_msize(p) < size)
            return 3;
        for (size_t at = 0; at < size; ++at)
            p[at] = class_pattern(i, at);
        blocks.push_back(p);
        sizes.push_back(size);
    }
    // Grown and shrunk across classes, into a large block and back: the bytes kept stay.
    for (size_t i = 0; i < blocks.size(); i += 3) {
        for (size_t size : {sizes[i] * 2 + 5000, sizes[i] / 2 + 1, sizes[i] + 17}) {
            size_t kept = std::min(size, sizes[i]);
            auto* p = (unsigned char*)sqlite3_realloc(blocks[i], (int)size);
            if (!p || (size_t)sqlite3_msize(p) < size || !holds_class_pattern(p, i, kept))
                return 4;
            for (size_t at = kept; at < size; ++at)
                p[at] = class_pattern(i, at);
            blocks[i] = p;
            sizes[i] = size;
        }
    }
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!holds_class_pattern(blocks[i], i, sizes[i]))
            return 5;
    for (unsigned char* p : blocks)
        sqlite3_free(p);
    // A block has its class's size, and the last one freed of a class is the next one of that class.
    void* first = sqlite3_malloc(100);
    if (sqlite3_msize(first) != 112)
        return 11;
    sqlite3_free(first);
    if (sqlite3_malloc(97) != first)
        return 6;

    // A database whose rows and statements take blocks of every size.
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        return 7;
    if (sqlite3_exec(db,
                     "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t (v);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
                     "INSERT INTO t SELECT i, printf('%.*c', i % 3000 + 1, 'x') FROM n;"
                     "DELETE FROM t WHERE k % 3 = 0;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return 8;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*), sum(length(v)), group_concat(k % 7, '') FROM t;", -1, &stmt,
                           nullptr) != SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW)
        return 9;
    long long count = sqlite3_column_int64(stmt, 0), total = sqlite3_column_int64(stmt, 1);
    size_t digits = strlen((const char*)sqlite3_column_text(stmt, 2));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    long long want_total = 0;
    for (long long i = 1; i <= 3000; ++i)
        if (i % 3 != 0)
            want_total += i % 3000 + 1;
    return count == 2000 && total == want_total && digits == 2000 ? 0 : 10;
}

TEST(SqliteHeap, BlocksKeepTheirBytesAcrossClassesAndADatabaseWorksOnThem)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer sees SQLite's blocks as malloc's";
#endif
    Expect_Child_Check_Holds(use_class_blocks);
}

}  // namespace
