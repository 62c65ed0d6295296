// A prepared statement with positional bindings for the catalogue's own SQL: values are always
// bound, never formatted into the text; busy steps are retried as every statement is.
#pragma once

#include "catalogue/core/dbcontrol.h"

#include <sqlite3.h>

#include <string>

// Stepped to its end (Run) or read row by row (First, then Next).
class Lm_Statement {
public:
    Lm_Statement(sqlite3* pSqlite, const char* pszSql) : db_(pSqlite)
    {
        if (sqlite3_prepare_v2(pSqlite, pszSql, -1, stmt_.Out(), nullptr) != SQLITE_OK)
            failed_ = true;
    }
    Lm_Statement& Text(int idx, const std::string& text)
    {
        if (!failed_ && sqlite3_bind_text(stmt_, idx, text.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    Lm_Statement& Int(int idx, long long value)
    {
        if (!failed_ && sqlite3_bind_int64(stmt_, idx, value) != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    // Text, or NULL for a null pointer.
    Lm_Statement& Text_Or_Null(int idx, const char* text)
    {
        int rc = text ? sqlite3_bind_text(stmt_, idx, text, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(stmt_, idx);
        if (!failed_ && rc != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    Lm_Statement& Null(int idx)
    {
        if (!failed_ && sqlite3_bind_null(stmt_, idx) != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    // Runs a statement that returns no rows; its changed-row count goes to *pnChanged.
    int Run(int* pnChanged = nullptr)
    {
        if (failed_)
            return -161;
        int rc = Sqlite_Step_With_Retry(stmt_);
        if (rc < 0)
            return rc;
        if (rc != SQLITE_DONE)
            return -161;
        if (pnChanged)
            *pnChanged = sqlite3_changes(db_);
        return 0;
    }
    // First step of a query: 1 with a row, 0 without, or -37/-161.
    int First()
    {
        if (failed_)
            return -161;
        int rc = Sqlite_Step_With_Retry(stmt_);
        if (rc < 0)
            return rc;
        return rc == SQLITE_ROW ? 1 : 0;
    }
    // Next step after First: 1, 0, or -161 (busy cannot be retried in the middle of a result).
    int Next()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return 1;
        return rc == SQLITE_DONE ? 0 : -161;
    }
    sqlite3_stmt* Get() const { return stmt_; }
    long long Col_Int(int i) const { return sqlite3_column_int64(stmt_, i); }
    bool Col_Null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::string Col_Text(int i) const
    {
        const unsigned char* text = sqlite3_column_text(stmt_, i);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    sqlite3* db_;
    RAIIful_Sqlite_Stmt stmt_;
    bool failed_ = false;
};

