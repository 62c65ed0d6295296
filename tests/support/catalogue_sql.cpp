// A test's SQL on a catalogue file in its own process (see catalogue_sql.h). A connection lives for one
// call, as the sqlite3 program's did: the last connection's close checkpoints the write-ahead log at
// the same points as before.
#include "tests/support/catalogue_sql.h"

#include <sqlite3.h>

#include <memory>

namespace {

struct Db_Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct Stmt_Finaliser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

}  // namespace

std::string Catalogue_Sql(const std::string& real_path, const std::string& sql, std::string* error)
{
    error->clear();
    std::string rows;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(real_path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Db_Closer> db(raw);
    if (rc != SQLITE_OK) {
        *error = raw ? sqlite3_errmsg(raw) : "cannot open " + real_path;
        return rows;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    const char* tail = sql.c_str();
    while (*tail) {
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v2(db.get(), tail, -1, &prepared, &tail) != SQLITE_OK) {
            *error = sqlite3_errmsg(db.get());
            return rows;
        }
        std::unique_ptr<sqlite3_stmt, Stmt_Finaliser> stmt(prepared);
        if (!stmt)
            continue;  // a comment or white space
        while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
            int columns = sqlite3_column_count(stmt.get());
            for (int i = 0; i < columns; ++i) {
                if (i)
                    rows += '|';
                const unsigned char* text = sqlite3_column_text(stmt.get(), i);
                // Printed as a C string, as the program prints it: a value stops at a NUL byte.
                if (text)
                    rows += (const char*)text;
            }
            rows += '\n';
        }
        if (rc != SQLITE_DONE) {
            *error = sqlite3_errmsg(db.get());
            return rows;
        }
    }
    return rows;
}
