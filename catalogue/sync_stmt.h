// A prepared statement with positional bindings for the synchronisation's own SQL: values are
// always bound, never formatted into the text.
#pragma once

#include "dbcontrol.h"

#include <sqlite3.h>

#include <string>

// Stepped to its end (Run) or read row by row (First, then Next).
class Sync_Stmt {
public:
    Sync_Stmt(sqlite3* pSqlite, const char* pszSql)
    {
        if (sqlite3_prepare_v2(pSqlite, pszSql, -1, stmt_.Out(), nullptr) != SQLITE_OK)
            failed_ = true;
    }
    Sync_Stmt& Text(int idx, const std::string& text)
    {
        if (!failed_ && sqlite3_bind_text(stmt_, idx, text.c_str(), -1, SQLITE_TRANSIENT) != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    Sync_Stmt& Int(int idx, long long value)
    {
        if (!failed_ && sqlite3_bind_int64(stmt_, idx, value) != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    // Text, or NULL for a null pointer.
    Sync_Stmt& Text_Or_Null(int idx, const char* text)
    {
        int rc = text ? sqlite3_bind_text(stmt_, idx, text, -1, SQLITE_TRANSIENT) : sqlite3_bind_null(stmt_, idx);
        if (!failed_ && rc != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    Sync_Stmt& Null(int idx)
    {
        if (!failed_ && sqlite3_bind_null(stmt_, idx) != SQLITE_OK)
            failed_ = true;
        return *this;
    }
    int Run()
    {
        if (failed_)
            return -161;
        int rc = Sqlite_Step_With_Retry(stmt_);
        if (rc < 0)
            return rc;
        return rc == SQLITE_DONE ? 0 : -161;
    }
    // 1 row, 0 none, negative failure.
    int First()
    {
        if (failed_)
            return -161;
        int rc = Sqlite_Step_With_Retry(stmt_);
        if (rc < 0)
            return rc;
        return rc == SQLITE_ROW ? 1 : 0;
    }
    int Next()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return 1;
        return rc == SQLITE_DONE ? 0 : -161;
    }
    long long Col_Int(int i) const { return sqlite3_column_int64(stmt_, i); }
    bool Col_Null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::string Col_Text(int i) const
    {
        const unsigned char* text = sqlite3_column_text(stmt_, i);
        return text ? reinterpret_cast<const char*>(text) : "";
    }

private:
    RAIIful_Sqlite_Stmt stmt_;
    bool failed_ = false;
};

