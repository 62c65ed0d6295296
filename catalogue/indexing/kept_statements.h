// The statements of one run of a synchronisation writer, each text prepared once and kept.
#pragma once

#include "catalogue/core/sql_statement.h"

#include <sqlite3.h>

#include <map>

// A text prepared again for each row or batch pays SQLite's compilation each time (that of every
// trigger on the table it writes included). The writer keeps one of these for its run on its
// connection instead. Texts are keyed by address: each is a literal (or lives as long as this). A
// kept statement between two uses has run to its end or been reset, so it holds no lock into the
// next batch.
class Kept_Statements {
public:
    Kept_Statements(sqlite3* pSqlite, const char* pszCaller) : db_(pSqlite), caller_(pszCaller) {}
    Kept_Statements(const Kept_Statements&) = delete;
    Kept_Statements& operator=(const Kept_Statements&) = delete;

    // The statement of the text, prepared on first use, reset for its binds; nullptr when the text
    // does not prepare. With pszCaller (a literal), failures go to the retry log as Lm_Statement's
    // Prepare tells them.
    Lm_Statement* Get(const char* pszSql)
    {
        Lm_Statement& st = statements_[pszSql];
        if (st.Prepared()) {
            st.Reset();
            return &st;
        }
        return st.Prepare(db_, pszSql, caller_) < 0 ? nullptr : &st;
    }

private:
    sqlite3* db_;
    const char* caller_;
    std::map<const char*, Lm_Statement> statements_;
};
