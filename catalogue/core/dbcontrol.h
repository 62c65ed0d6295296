// Catalogue database access: connections with the shared pragmas, write transactions, statements
// with bounded busy retries, the retry log, and the catalogue schema step with its seed rows.
#pragma once

// Which holder for what:
//   RAIIful_Sqlite               a plain connection (Sqlite_Open_Lumaro(db.Out())): autocommit,
//                                foreign keys on, "natcompare"; reads, and single writes.
//   RAIIful_Sqlite_Transaction   a write transaction, rolled back unless committed. Either its own
//                                connection (Sqlite_Open_Transaction_Lumaro, or _FK_Lumaro to
//                                delete media rows, into txn.Out(); ended by txn.Close(1)), or
//                                BEGIN IMMEDIATE on a plain connection the caller keeps
//                                (txn.Begin(db, "Caller"), then txn.Commit()).
//   Lm_Statement                 every statement with a value in it (sql_statement.h): bound, stepped
//                                with the retries below, read by column or by row reader.
//   Lm_Read_Snapshot             one read transaction over a listing of several statements
//                                (sql_statement.h).
//   Sqlite_Exec_Statement        fixed text without outside values: schema, pragmas, savepoints, a
//                                script of several statements.
// Retries: a statement's first step, COMMIT and ROLLBACK are tried LM_DB_STATEMENT_TRIES times
// (-37 when still busy), BEGIN IMMEDIATE LM_DB_BEGIN_TRIES times (-16), LM_DB_RETRY_PAUSE_MSEC
// apart. BEGIN, COMMIT, ROLLBACK and Sqlite_Exec_Statement write their failures to the retry log
// (BEGIN and Sqlite_Exec_Statement also a success that took more than one try).

#include "base/env_msec.h"
#include "base/root_path.h"

#include <sqlite3.h>

#include <string>

// The catalogue file and the retry log, in logical form (opened through Lm_Path).
#define LM_DATABASE_PATH LM_INSTALL_ROOT "/etc/lumaro.db"
#define LM_RETRY_LOG_PATH LM_INSTALL_ROOT "/etc/retry.log"

// Busy handling: SQLite's own busy time-out, then bounded retries with a pause between tries.
#define LM_DB_BUSY_TIMEOUT_MSEC 300000
#define LM_DB_RETRY_PAUSE_MSEC 100
#define LM_DB_STATEMENT_TRIES 200
#define LM_DB_BEGIN_TRIES 202

// How often a connection that found the catalogue busy looks again, once its first few looks (1, 2,
// 3 and 4 ms apart) found it busy too; it gives up after the busy time-out. SQLite's own handler
// looks at most every 100 ms: a web write waiting behind a synchronisation's batch could miss the
// gap between two batches and wait for the next one too.
#define LM_DB_BUSY_POLL_MSEC 5

// The busy time-out and the retry pause in force for this process: the values above unless the
// environment sets LUMARO_DB_BUSY_TIMEOUT_MS or LUMARO_DB_RETRY_PAUSE_MS (read once, on first use;
// tests shorten them so that busy paths run in milliseconds).
int Lm_Db_Busy_Timeout_MSec();
int Lm_Db_Retry_Pause_MSec();

// Row callback of Sqlite_Query_With_Callback, as sqlite3_exec's: (context, column count, values as
// text or null, column names). Non-zero stops the statement, which then counts as failed (-161).
typedef int (*Sqlite_Row_Callback)(void* pContent, int nColumns, char** ppszValues, char** ppszNames);

// Installs the catalogue's busy handler (LM_DB_BUSY_POLL_MSEC looks up to the busy time-out) on a
// connection, as every open here does. An SQLite result code.
int Sqlite_Set_Busy_Handler(sqlite3* pSqlite);

// Makes a database file that does not exist yet, empty and private to its owner (0600, whatever
// the umask): SQLite gives the -wal, -shm and journal files beside a database the mode of the
// database, so the catalogue's users' data stays unreadable to other local accounts. An existing
// file is left as it is; a failure is left to the open that follows. Real path.
void Sqlite_Make_Private_File(const std::string& strReal);

// For a process whose connection is as a rule the catalogue's only one, a CGI request: from the next
// open on, the process's connections leave the write-ahead log and its index file in place when
// they close last, the log emptied, so that a request creates and deletes no files. Long-lived
// processes do not call it, and their last close removes both, as SQLite does by default.
void Sqlite_Keep_Log_Files();

// Plain connection: autocommit, foreign keys on, "natcompare" registered, schema made sure of.
// The handle is written into *ppSqlite as soon as it exists, so the caller closes it (with
// Sqlite_Close_Lumaro) even after a failure. In a process that keeps a connection
// (kept_connection.h) the kept one is lent when idle, and goes back to idle at its close.
// 0, -16 busy, -37 or -161.
int Sqlite_Open_Lumaro(sqlite3** ppSqlite);
int Sqlite_Open_Database(sqlite3** ppSqlite, const char* pszFile, bool bInsertData = true);

// Transaction connection: handed out inside BEGIN IMMEDIATE; end it only with
// Sqlite_Close_Transaction_Lumaro. Foreign keys are not enforced on it and "natcompare" is not
// registered. On failure *ppSqlite is left as it was. 0, -16 busy, -37 or -161.
int Sqlite_Open_Transaction_Lumaro(sqlite3** ppSqlite);
int Sqlite_Open_Transaction_Database(sqlite3** ppSqlite, const char* pszFile,
                                     bool bInsertData = true);

// A plain connection (foreign keys switched on at its open, where SQLite honours the pragma) handed
// out inside BEGIN IMMEDIATE, for every transaction that deletes media rows: time-zone rows and
// smart-album rows cascade with them. End it with Sqlite_Close_Transaction_Lumaro (or hold it in a
// RAIIful_Sqlite_Transaction through Out()). On failure *ppSqlite is left as it was.
// 0, -22 null, -16 busy, -37, -161.
int Sqlite_Open_Transaction_FK_Lumaro(sqlite3** ppSqlite);

// Closes a plain connection when there is one; the handle is null afterwards.
void Sqlite_Close_Lumaro(sqlite3*& pSqlite);
// Commits (blSuccess non-zero) or rolls back, with retries, then closes and nulls the handle on
// every path. 0, -37 or -161; a null handle gives 0.
int Sqlite_Close_Transaction_Lumaro(sqlite3*& pSqlite, int blSuccess);

// Runs every statement of the text in turn; a busy or locked statement is retried alone, so
// statements that already ran are never run again. 0, -37 busy tries exhausted, -161 failure.
// A null or empty text gives 0 without touching the database. For fixed text: a statement with a
// value in it is an Lm_Statement, its rows read with Rows().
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
// "BEGIN IMMEDIATE;" tried once (one wait in the connection's busy handler), nothing logged: for
// writes that may as well be left to a later open. 0, or -16 busy, -161 any other failure.
int Sqlite_Begin_Immediate_Once(sqlite3* pSqlite);
// "COMMIT;" or "ROLLBACK;" with the statement retries, the connection left open. 0, -37, -161.
int Sqlite_End_Transaction(sqlite3* pSqlite, int blSuccess);

// "VACUUM;" and "PRAGMA wal_checkpoint(TRUNCATE);" on a plain connection of the catalogue.
// 0, the open's failure, or -161.
int Sqlite_Do_Vacuum_Lumaro();
int Sqlite_Checkpoint_Lumaro();

// Appends "time: <unix seconds>;\t\t<message>\n" to the retry log under the host lock on its path.
void Sync_Retry_Log(const char* pszLog);

// The schema step, run by every open: creates the fifteen catalogue tables when any is missing and
// inserts the default albums (bInsertData) and the country rows that are missing; a catalogue it
// creates gets the read indexes and the work tables too. Writes nothing when the schema and the
// seed rows are complete, but for the mark (the header's user version) that the country rows are
// all in, written once, and by a plain open only when the write lock is free at once; a marked
// catalogue whose country table holds this build's number of rows is not read row by row.
// 0, -16, -37 or -161 (seed failures are silent).
int Sqlite_Create_Lumaro_Tables(sqlite3* pSqlite, bool bInsertData);
// The schema step on a connection that stays open across operations (bInsertData true), with what
// it last found: *puVerified holds the catalogue's data version (SQLITE_FCNTL_DATA_VERSION) at which
// the step last found everything in place, 0 for none. When the catalogue has not changed since, by
// this connection or any other, the step is passed over (one read of the header's user version,
// which also brings the connection up to date with other connections' commits); otherwise it runs
// whole and records the version again. The same results as Sqlite_Create_Lumaro_Tables.
int Sqlite_Create_Lumaro_Tables_Again(sqlite3* pSqlite, unsigned int* puVerified);

// The work tables beside the fifteen, each made when missing (CREATE TABLE IF NOT EXISTS), on a
// plain or a transaction connection: LM_People_Name (person-album names), LM_Md5_Lease (the checksum
// queue's leases), old_tree, old_tree_tag and old_tree_restore (the moved-share copy and its marker).
// The schema step makes them for a catalogue it creates; an older catalogue gets them from the
// upgrade (kind 35), never from a request's open. 0, -37, -161.
int Sqlite_Create_Lumaro_Work_Tables(sqlite3* pSqlite);

// The schema version this build expects, and the product word of its Database_Version row.
#define LM_DATABASE_CURRENT_VERSION 9
#define LM_DATABASE_TYPE "lumaro"

// 1 when the connection's database has a table of that name (compared without case), 0 when not;
// -37 / -161 when that cannot be read.
int Sqlite_Table_Exists(sqlite3* pSqlite, const char* pszTable);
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
    // Gives the connection up without closing it.
    sqlite3* Release()
    {
        sqlite3* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    sqlite3* p_ = nullptr;
};

// A write transaction, rolled back unless committed. Filled through Out() it owns a transaction
// connection and closes it when it ends; started with Begin() it borrows a plain connection, which
// stays open and its owner's. One transaction at a time.
class RAIIful_Sqlite_Transaction {
public:
    RAIIful_Sqlite_Transaction() = default;
    ~RAIIful_Sqlite_Transaction() { Close(0); }
    RAIIful_Sqlite_Transaction(const RAIIful_Sqlite_Transaction&) = delete;
    RAIIful_Sqlite_Transaction& operator=(const RAIIful_Sqlite_Transaction&) = delete;

    // The connection of the transaction in progress; null when none is.
    sqlite3* Get() const { return p_; }
    operator sqlite3*() const { return p_; }
    // The slot for Sqlite_Open_Transaction_Lumaro and its kin; a transaction held before is rolled
    // back (and its own connection closed) first.
    sqlite3** Out()
    {
        Close(0);
        return &p_;
    }
    // BEGIN IMMEDIATE, with the begin retries, on a plain connection that the caller keeps open for
    // longer than this holder. Its foreign keys were switched on at its open, before the transaction
    // began, so they hold inside it. pszCaller names the caller in the retry log. 0, -16, -161.
    int Begin(sqlite3* pSqlite, const char* pszCaller);
    // The same tried once (Sqlite_Begin_Immediate_Once). 0, -16, -161.
    int Begin_Once(sqlite3* pSqlite);
    // Commits (blSuccess non-zero) or rolls back, with the statement retries; a connection of its own
    // is closed as well, a borrowed one left open. 0, -37, -161; 0 when no transaction is held.
    int Close(int blSuccess);
    int Commit() { return Close(1); }

private:
    sqlite3* p_ = nullptr;
    bool borrowed_ = false;
};

// A connection to a database file as it stands (real path): no pragmas, no schema step, no
// "natcompare", SQLite's own busy time-out of Lm_Db_Busy_Timeout_MSec(). Only for the upgrade, which
// reads a catalogue's version before any step may change it and holds the catalogue's write lock
// around its working copy. The holder owns the handle even when the open fails. SQLite's result
// code of the open.
int Sqlite_Open_As_It_Stands(const std::string& strReal, int nFlags, RAIIful_Sqlite& db);

// Owns a prepared statement. Lm_Statement (sql_statement.h) is built on it; write new code with
// Lm_Statement.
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
