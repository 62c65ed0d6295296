// Statements of the catalogue: Lm_Statement, the one holder through which SQL with a value in it
// is run, and Lm_Read_Snapshot, one read transaction over a listing of several statements.
#pragma once

// Which to use (connections and write transactions: dbcontrol.h):
//   a statement with values        Lm_Statement: bind by position (?1) or by name (:user), then
//                                  Run() when it returns no rows, First() and Next() to read rows
//                                  by column, Rows() to hand them to a row reader of the
//                                  sqlite3_exec form, Each_Row() to read every row with a function.
//   SQLite's own result code       Step(): one step, no retries of its own (the smart-album
//                                  database, whose results hand SQLite's code on).
//   one text run many times        prepare once (a member, or Prepare() on first use), then
//                                  Reset() and bind again before each run.
//   a listing of several queries   Lm_Read_Snapshot on the connection, declared before the
//                                  statements, so they all see one state of the catalogue.
//   fixed text without values      Sqlite_Exec_Statement (dbcontrol.h).
// Values are always bound, never written into the text; composed text (sqlite3_mprintf with
// %q / %w) is left to names of tables and columns that a statement must vary.

#include "catalogue/core/dbcontrol.h"

#include <sqlite3.h>

#include <functional>
#include <string>

// A prepared statement and its state. A text that does not prepare, or a bind that fails, leaves
// the statement failed: its next step answers -161 whatever is bound after (Reset() forgives a
// failed bind, not a failed prepare). First and Next answer 1 for a row, 0 at the end, or a
// negative code; Run 0 when done.
class Lm_Statement {
public:
    // Holds nothing until Prepare().
    Lm_Statement() = default;
    Lm_Statement(sqlite3* pSqlite, const char* pszSql) { Prepare(pSqlite, pszSql); }
    Lm_Statement(sqlite3* pSqlite, const std::string& strSql) { Prepare(pSqlite, strSql.c_str()); }
    Lm_Statement(const Lm_Statement&) = delete;
    Lm_Statement& operator=(const Lm_Statement&) = delete;

    // Prepares the first statement of the text, finalizing one held before. 0 or -161; with
    // pszCaller (a literal: it is kept), a failure of the prepare or of a later step is written
    // to the retry log as "<pszCaller>\t\tSql failed! [<text>]. <SQLite's message>".
    int Prepare(sqlite3* pSqlite, const char* pszSql, const char* pszCaller = nullptr);
    int Prepare(sqlite3* pSqlite, const std::string& strSql, const char* pszCaller = nullptr)
    {
        return Prepare(pSqlite, strSql.c_str(), pszCaller);
    }
    // True while a prepared text is held.
    bool Prepared() const { return stmt_.Get() != nullptr; }

    // Binds by position (1 for ?1 or the first ?). Text is copied, a std::string whole; a null C
    // string binds NULL.
    Lm_Statement& Text(int idx, const std::string& text)
    {
        return bound(sqlite3_bind_text(stmt_, idx, text.data(), (int)text.size(), SQLITE_TRANSIENT));
    }
    Lm_Statement& Text(int idx, const char* text)
    {
        return bound(sqlite3_bind_text(stmt_, idx, text, -1, SQLITE_TRANSIENT));
    }
    // The same as Text with a C string, for a call that means the NULL.
    Lm_Statement& Text_Or_Null(int idx, const char* text) { return Text(idx, text); }
    Lm_Statement& Int(int idx, long long value) { return bound(sqlite3_bind_int64(stmt_, idx, value)); }
    Lm_Statement& Null(int idx) { return bound(sqlite3_bind_null(stmt_, idx)); }
    Lm_Statement& Double(int idx, double value) { return bound(sqlite3_bind_double(stmt_, idx, value)); }
    // Binds by name (":user", "@albumID"). A name the statement does not have is passed over, so
    // one set of binds serves texts built with or without a shared fragment.
    Lm_Statement& Text(const char* pszName, const char* text);
    Lm_Statement& Text(const char* pszName, const std::string& text);
    Lm_Statement& Int(const char* pszName, long long value);
    // How many parameters the text has (the largest ?N).
    int Param_Count() const { return sqlite3_bind_parameter_count(stmt_); }

    // Runs a statement that returns no rows, retrying a busy start; the changed-row count goes to
    // *pnChanged. 0, -37 busy through every try, -161 any other failure or a row.
    int Run(int* pnChanged = nullptr);
    // First step of a query, retrying a busy start: 1 with a row, 0 without, -37 or -161.
    int First();
    // A step without retries, after First (rows handed out cannot be handed out again) or where no
    // wait is allowed: 1, 0, or -161 (busy included).
    int Next();
    // One step that answers SQLite's own code: SQLITE_ROW, SQLITE_DONE or SQLite's failure code
    // (SQLITE_CONSTRAINT, SQLITE_BUSY ...), with no retry beyond the connection's busy handler; -1
    // when the text did not prepare or a bind failed. For callers whose results hand SQLite's code
    // on (the smart-album database).
    int Step();
    // Steps from the start through every row, handing each to a reader as sqlite3_exec would
    // (values as text, NULL as a null pointer, the column names). 0; -37 busy through every try;
    // -161 any other failure or a reader that answered non-zero.
    int Rows(Sqlite_Row_Callback pfnReader, void* pContext);
    // Hands the current row (after First or Next answered 1) to a reader in the same form; the
    // reader's answer.
    int Row(Sqlite_Row_Callback pfnReader, void* pContext);
    // Steps from the start through every row, calling fnRow with the statement on each.
    // 0 after the last row; -37 or -161 as First and Next.
    int Each_Row(const std::function<void(const Lm_Statement&)>& fnRow);
    // Back to the start for another run; the bindings stay until bound again.
    void Reset()
    {
        sqlite3_reset(stmt_);
        bind_failed_ = false;
    }

    int Col_Count() const { return sqlite3_column_count(stmt_); }
    long long Col_Int(int i) const { return sqlite3_column_int64(stmt_, i); }
    double Col_Double(int i) const { return sqlite3_column_double(stmt_, i); }
    bool Col_Null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    // The column as text, "" for NULL.
    std::string Col_Text(int i) const
    {
        const char* text = Col_Chars(i);
        return text ? text : "";
    }
    // The column as SQLite's own text, null for NULL; valid until the next step or reset.
    const char* Col_Chars(int i) const { return reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)); }

    // The statement itself, for a function that takes one (the indexer's budgeted step).
    sqlite3_stmt* Get() const { return stmt_; }

private:
    Lm_Statement& bound(int rc)
    {
        if (rc != SQLITE_OK)
            bind_failed_ = true;
        return *this;
    }
    bool usable() const { return stmt_.Get() && !bind_failed_; }
    int failed(const char* pszSql);

    const char* caller_ = nullptr;

    sqlite3* db_ = nullptr;
    RAIIful_Sqlite_Stmt stmt_;
    bool bind_failed_ = false;
};

// One read transaction over a listing made of many statements (a page and its count, a cover per
// folder): they all see one state of the catalogue, and the read lock is taken once instead of once
// per statement. Declare it after the connection and before the statements. Writers are not held up
// (the catalogue runs in WAL mode); a checkpoint waits for the listing to end. On a connection
// already inside a transaction it does nothing.
class Lm_Read_Snapshot {
public:
    explicit Lm_Read_Snapshot(sqlite3* pSqlite);
    ~Lm_Read_Snapshot();
    Lm_Read_Snapshot(const Lm_Read_Snapshot&) = delete;
    Lm_Read_Snapshot& operator=(const Lm_Read_Snapshot&) = delete;

private:
    sqlite3* m_db;
    bool m_open;
};
