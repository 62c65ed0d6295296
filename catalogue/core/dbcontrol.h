// Catalogue database access: connections with the shared pragmas, write transactions, statements
// with bounded busy retries, the retry log, and the catalogue schema step with its seed rows.
#pragma once

#include "base/root_path.h"

#include <sqlite3.h>

// The catalogue file and the retry log, in logical form (opened through Lm_Path).
#define LM_DATABASE_PATH LM_INSTALL_ROOT "/etc/lumaro.db"
#define LM_RETRY_LOG_PATH LM_INSTALL_ROOT "/etc/retry.log"

// Busy handling: SQLite's own busy time-out, then bounded retries with a pause between tries.
#define LM_DB_BUSY_TIMEOUT_MSEC 300000
#define LM_DB_RETRY_PAUSE_MSEC 100
#define LM_DB_STATEMENT_TRIES 200
#define LM_DB_BEGIN_TRIES 202

// The busy time-out and the retry pause in force for this process: the values above unless the
// environment sets LUMARO_DB_BUSY_TIMEOUT_MS or LUMARO_DB_RETRY_PAUSE_MS (read once, on first use;
// tests shorten them so that busy paths run in milliseconds).
int Lm_Db_Busy_Timeout_MSec();
int Lm_Db_Retry_Pause_MSec();

// Row callback of Sqlite_Query_With_Callback, as sqlite3_exec's: (context, column count, values as
// text or null, column names). Non-zero stops the statement, which then counts as failed (-161).
typedef int (*Sqlite_Row_Callback)(void* pContent, int nColumns, char** ppszValues, char** ppszNames);

// Plain connection: autocommit, foreign keys on, "natcompare" registered, schema made sure of.
// The handle is written into *ppSqlite as soon as it exists, so the caller closes it (with
// Sqlite_Close_Lumaro) even after a failure. 0, -16 busy, -37 or -161.
int Sqlite_Open_Lumaro(sqlite3** ppSqlite);
int Sqlite_Open_Database(sqlite3** ppSqlite, const char* pszFile, bool bInsertData = true);

// Transaction connection: handed out inside BEGIN IMMEDIATE; end it only with
// Sqlite_Close_Transaction_Lumaro. Foreign keys are not enforced on it and "natcompare" is not
// registered. On failure *ppSqlite is left as it was. 0, -16 busy, -37 or -161.
int Sqlite_Open_Transaction_Lumaro(sqlite3** ppSqlite);
int Sqlite_Open_Transaction_Database(sqlite3** ppSqlite, const char* pszFile,
                                     bool bInsertData = true);

// Closes a plain connection when there is one; the handle is null afterwards.
void Sqlite_Close_Lumaro(sqlite3*& pSqlite);
// Commits (blSuccess non-zero) or rolls back, with retries, then closes and nulls the handle on
// every path. 0, -37 or -161; a null handle gives 0.
int Sqlite_Close_Transaction_Lumaro(sqlite3*& pSqlite, int blSuccess);

// Runs every statement of the text in turn; a busy or locked statement is retried alone, so
// statements that already ran are never run again. 0, -37 busy tries exhausted, -161 failure.
// A null or empty text gives 0 without touching the database.
int Sqlite_Query_With_Callback(sqlite3* pSqlite, const char* pszSql, Sqlite_Row_Callback pfnCallback,
                               void* pContent);
int Sqlite_Exec_Statement(sqlite3* pSqlite, const char* pszSql);

// One step of a prepared statement with the statement retries: SQLITE_ROW or SQLITE_DONE, -37 when
// busy or locked through every try, -161 on any other failure. Meant for the first step (a busy
// answer after rows were read cannot be retried without reading them twice).
int Sqlite_Step_With_Retry(sqlite3_stmt* pStmt);

// "BEGIN IMMEDIATE;" with the begin retries, on an open connection; pszCaller names the caller in
// the retry log. 0, -16 busy through every try, -161 any other failure (locked included).
int Sqlite_Begin_Immediate(sqlite3* pSqlite, const char* pszCaller);
// "COMMIT;" or "ROLLBACK;" with the statement retries, the connection left open. 0, -37, -161.
int Sqlite_End_Transaction(sqlite3* pSqlite, int blSuccess);

// "VACUUM;" and "PRAGMA wal_checkpoint(TRUNCATE);" on a plain connection of the catalogue.
// 0, the open's failure, or -161.
int Sqlite_Do_Vacuum_Lumaro();
int Sqlite_Checkpoint_Lumaro();

// Appends "time: <unix seconds>;\t\t<message>\n" to the retry log under the host lock on its path.
void Sync_Retry_Log(const char* pszLog);

// The schema step, run by every open: creates the fifteen catalogue tables when any is missing and
// inserts the default albums (bInsertData) and the country rows that are missing. Writes nothing
// when the schema and the seed rows are complete. 0, -16, -37 or -161 (seed failures are silent).
int Sqlite_Create_Lumaro_Tables(sqlite3* pSqlite, bool bInsertData);

// The schema version this build expects, and the product word of its Database_Version row.
#define LM_DATABASE_CURRENT_VERSION 9
#define LM_DATABASE_TYPE "lumaro"

// 1 when the connection's database has no LM_Media table yet, i.e. the schema step is about to
// create a brand-new catalogue; 0 when it has one; -37 / -161 when that cannot be read.
int Is_Brand_New_Catalogue(sqlite3* pSqlite);
// Records the current version ("INSERT OR IGNORE" of ('lumaro', 9)). The schema step calls it only
// for a catalogue it has just created: never because the version row is missing, since an old
// catalogue opened before its upgrade has no row either. 0, -37, -161.
int Record_New_Catalogue_Version(sqlite3* pSqlite);
// Inserts the default albums that are missing; albums that exist keep their rows.
void Sqlite_Add_Lumaro_Default_Album(sqlite3* pSqlite);

// Owns a plain connection and closes it with Sqlite_Close_Lumaro.
class RAIIful_Sqlite {
public:
    RAIIful_Sqlite() = default;
    explicit RAIIful_Sqlite(sqlite3* p) : p_(p) {}
    ~RAIIful_Sqlite() { Sqlite_Close_Lumaro(p_); }
    RAIIful_Sqlite(const RAIIful_Sqlite&) = delete;
    RAIIful_Sqlite& operator=(const RAIIful_Sqlite&) = delete;

    sqlite3* Get() const { return p_; }
    operator sqlite3*() const { return p_; }
    // The slot for an open function; a connection held before is closed first.
    sqlite3** Out()
    {
        Sqlite_Close_Lumaro(p_);
        return &p_;
    }

private:
    sqlite3* p_ = nullptr;
};

// Owns a transaction connection: rolls it back and closes it unless Close() ended it first.
class RAIIful_Sqlite_Transaction {
public:
    RAIIful_Sqlite_Transaction() = default;
    ~RAIIful_Sqlite_Transaction() { Sqlite_Close_Transaction_Lumaro(p_, 0); }
    RAIIful_Sqlite_Transaction(const RAIIful_Sqlite_Transaction&) = delete;
    RAIIful_Sqlite_Transaction& operator=(const RAIIful_Sqlite_Transaction&) = delete;

    sqlite3* Get() const { return p_; }
    operator sqlite3*() const { return p_; }
    sqlite3** Out()
    {
        Sqlite_Close_Transaction_Lumaro(p_, 0);
        return &p_;
    }
    // Commits (blSuccess non-zero) or rolls back, and closes: Sqlite_Close_Transaction_Lumaro.
    int Close(int blSuccess) { return Sqlite_Close_Transaction_Lumaro(p_, blSuccess); }

private:
    sqlite3* p_ = nullptr;
};

// Owns a prepared statement.
class RAIIful_Sqlite_Stmt {
public:
    RAIIful_Sqlite_Stmt() = default;
    ~RAIIful_Sqlite_Stmt() { sqlite3_finalize(p_); }
    RAIIful_Sqlite_Stmt(const RAIIful_Sqlite_Stmt&) = delete;
    RAIIful_Sqlite_Stmt& operator=(const RAIIful_Sqlite_Stmt&) = delete;

    sqlite3_stmt* Get() const { return p_; }
    operator sqlite3_stmt*() const { return p_; }
    sqlite3_stmt** Out()
    {
        sqlite3_finalize(p_);
        p_ = nullptr;
        return &p_;
    }

private:
    sqlite3_stmt* p_ = nullptr;
};
