// Catalogue database access: opens, transactions, statement retries and the retry log.
// Busy answers are retried one statement at a time: a statement that ran is never run twice.
#include "catalogue/core/dbcontrol.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/kept_connection.h"
#include "host/file_lock.h"
#include "host/host_util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

int Lm_Db_Busy_Timeout_MSec()
{
    static const int n = Lm_Env_MSec("LUMARO_DB_BUSY_TIMEOUT_MS", LM_DB_BUSY_TIMEOUT_MSEC);
    return n;
}

int Lm_Db_Retry_Pause_MSec()
{
    static const int n = Lm_Env_MSec("LUMARO_DB_RETRY_PAUSE_MS", LM_DB_RETRY_PAUSE_MSEC);
    return n;
}

// SQLite's busy callback: count looks have failed so far. Non-zero to look again after a pause.
static int busy_poll(void*, int count)
{
    long long waited =
        count <= 4 ? (long long)count * (count + 1) / 2 : 10 + (long long)(count - 4) * LM_DB_BUSY_POLL_MSEC;
    long long timeout = Lm_Db_Busy_Timeout_MSec();
    if (waited >= timeout)
        return 0;
    long long pause = std::min<long long>(count < 4 ? count + 1 : LM_DB_BUSY_POLL_MSEC, timeout - waited);
    Sleep_MSec((unsigned int)pause);
    return 1;
}

int Sqlite_Set_Busy_Handler(sqlite3* pSqlite)
{
    return sqlite3_busy_handler(pSqlite, busy_poll, nullptr);
}

static void pause_before_retry()
{
    int n = Lm_Db_Retry_Pause_MSec();
    if (n > 0)
        Sleep_MSec((unsigned int)n);
}

static bool is_busy(int rc)
{
    int primary = rc & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void Sync_Retry_Log(const char* pszLog)
{
    if (!pszLog)
        return;
    RAIIful::Lock lock;
    if (lock.Get(LM_RETRY_LOG_PATH, -1) != 0)
        return;
    int fd = open(Lm_Path(LM_RETRY_LOG_PATH).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    File_Holder file(fd < 0 ? nullptr : fdopen(fd, "a"));
    if (fd >= 0 && !file)
        close(fd);
    if (file)
        fprintf(file.get(), "time: %ld;\t\t%s\n", (long)time(nullptr), pszLog);
}

__attribute__((format(printf, 1, 2))) static void log_retry(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = nullptr;
    int n = vasprintf(&text, format, args);
    va_end(args);
    if (n < 0)
        return;
    RAIIful_Char_Pointer holder(text);
    Sync_Retry_Log(text);
}

// The text of the statement that begins at start: up to and including the first ";" that
// completes it, or the rest of the text. Used only to name a failed statement in the log.
static std::string statement_text(const char* start, const char* tail)
{
    while (*start == ' ' || *start == '\t' || *start == '\n' || *start == '\r')
        ++start;
    if (tail && tail > start)
        return std::string(start, tail);
    std::string text(start);
    for (size_t at = text.find(';'); at != std::string::npos; at = text.find(';', at + 1)) {
        std::string prefix = text.substr(0, at + 1);
        if (sqlite3_complete(prefix.c_str()))
            return prefix;
    }
    return text;
}

// Steps a statement to its end, handing each row to the callback. SQLITE_OK, SQLITE_ABORT when
// the callback stopped it, or SQLite's failure; *pblRows tells whether a row was handed out.
static int step_rows(sqlite3_stmt* stmt, Sqlite_Row_Callback callback, void* context, bool* pblRows)
{
    std::vector<char*> cells;
    for (;;) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return SQLITE_OK;
        if (rc != SQLITE_ROW)
            return rc;
        if (!callback)
            continue;
        int n = sqlite3_column_count(stmt);
        cells.assign((size_t)n * 2, nullptr);
        for (int i = 0; i < n; ++i) {
            cells[(size_t)i] = (char*)sqlite3_column_text(stmt, i);
            cells[(size_t)(n + i)] = (char*)sqlite3_column_name(stmt, i);
        }
        *pblRows = true;
        if (callback(context, n, cells.data(), cells.data() + n) != 0)
            return SQLITE_ABORT;
    }
}

// Runs the one statement that begins at start, with its own tries; *pnext gets the text after it.
static int run_statement(sqlite3* db, const char* start, const char** pnext, Sqlite_Row_Callback callback,
                         void* context)
{
    for (int nTry = 1;; ++nTry) {
        RAIIful_Sqlite_Stmt stmt;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db, start, -1, stmt.Out(), &tail);
        if (rc == SQLITE_OK && !stmt.Get()) {
            // Only white space or a comment was left.
            *pnext = (tail && tail > start) ? tail : start + strlen(start);
            return 0;
        }
        bool blRows = false;
        if (rc == SQLITE_OK)
            rc = step_rows(stmt, callback, context, &blRows);
        if (rc == SQLITE_OK) {
            if (nTry > 1)
                log_retry("Sqlite_Query_With_Callback\t\tTry %d times. SQL return: %d. Return: %d", nTry,
                          0, 0);
            *pnext = tail;
            return 0;
        }
        // Rows already handed out would be handed out again by a second run.
        if (is_busy(rc) && !blRows) {
            if (nTry >= LM_DB_STATEMENT_TRIES)
                return LM_E_RETRIES_OUT;
            pause_before_retry();
            continue;
        }
        if (is_busy(rc))
            return LM_E_RETRIES_OUT;
        std::string text = statement_text(start, stmt.Get() ? tail : nullptr);
        log_retry("Sqlite_Query_With_Callback\t\tSql failed! [%s]. SQL return: %d. Return: %d", text.c_str(),
                  rc & 0xff, LM_E_FAILED);
        return LM_E_FAILED;
    }
}

int Sqlite_Query_With_Callback(sqlite3* pSqlite, const char* pszSql, Sqlite_Row_Callback pfnCallback,
                               void* pContent)
{
    if (!pszSql || !*pszSql)
        return 0;
    if (!pSqlite) {
        log_retry("Sqlite_Query_With_Callback\t\tSql failed! [%s]. SQL return: %d. Return: %d", pszSql,
                  SQLITE_MISUSE, LM_E_FAILED);
        return LM_E_FAILED;
    }
    const char* next = pszSql;
    while (*next) {
        const char* start = next;
        int rc = run_statement(pSqlite, start, &next, pfnCallback, pContent);
        if (rc < 0)
            return rc;
        if (!next || next <= start)
            break;
    }
    return 0;
}

int Sqlite_Exec_Statement(sqlite3* pSqlite, const char* pszSql)
{
    return Sqlite_Query_With_Callback(pSqlite, pszSql, nullptr, nullptr);
}

int Sqlite_Step_With_Retry(sqlite3_stmt* pStmt)
{
    if (!pStmt)
        return LM_E_FAILED;
    // A statement that has handed out rows cannot start again without handing them out twice.
    bool blStarted = sqlite3_stmt_busy(pStmt) != 0;
    for (int nTry = 1;; ++nTry) {
        int rc = sqlite3_step(pStmt);
        if (rc == SQLITE_ROW || rc == SQLITE_DONE)
            return rc;
        if (!is_busy(rc))
            return LM_E_FAILED;
        if (blStarted || nTry >= LM_DB_STATEMENT_TRIES)
            return LM_E_RETRIES_OUT;
        sqlite3_reset(pStmt);
        pause_before_retry();
    }
}

int Sqlite_Begin_Immediate(sqlite3* pSqlite, const char* pszCaller)
{
    if (!pSqlite)
        return LM_E_FAILED;
    if (!pszCaller)
        pszCaller = "Sqlite_Begin_Immediate";
    int rc = SQLITE_OK;
    int nTry = 1;
    for (;; ++nTry) {
        rc = sqlite3_exec(pSqlite, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            break;
        if ((rc & 0xff) == SQLITE_BUSY) {
            if (nTry >= LM_DB_BEGIN_TRIES) {
                Sync_Retry_Log("Sqlite_Open_Transaction_Lumaro retry over limit!\n");
                return LM_E_BUSY;
            }
            pause_before_retry();
            continue;
        }
        log_retry("%s(%d)\t\tTry %d times. SQL return: %d", pszCaller, __LINE__, nTry, rc & 0xff);
        return LM_E_FAILED;
    }
    if (nTry > 1)
        log_retry("%s(%d)\t\tTry %d times. SQL return: %d", pszCaller, __LINE__, nTry, 0);
    return 0;
}

int Sqlite_Begin_Immediate_Once(sqlite3* pSqlite)
{
    if (!pSqlite)
        return LM_E_FAILED;
    int rc = sqlite3_exec(pSqlite, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return 0;
    return is_busy(rc) ? LM_E_BUSY : LM_E_FAILED;
}

int Sqlite_End_Transaction(sqlite3* pSqlite, int blSuccess)
{
    if (!pSqlite)
        return 0;
    const char* sql = blSuccess ? "COMMIT;" : "ROLLBACK;";
    for (int nTry = 1;; ++nTry) {
        int rc = sqlite3_exec(pSqlite, sql, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return 0;
        if (is_busy(rc)) {
            // Once SQLite has rolled the transaction back itself, no retry can end it.
            if (nTry >= LM_DB_STATEMENT_TRIES || sqlite3_get_autocommit(pSqlite)) {
                log_retry("%s(%d)\t\t: SQL return: %d", "Sqlite_Close_Transaction_Lumaro", __LINE__, rc & 0xff);
                return LM_E_RETRIES_OUT;
            }
            pause_before_retry();
            continue;
        }
        log_retry("%s(%d)\t\t: SQL return: %d", "Sqlite_Close_Transaction_Lumaro", __LINE__, rc & 0xff);
        return LM_E_FAILED;
    }
}

void Sqlite_Make_Private_File(const std::string& strReal)
{
    // O_EXCL: an existing file, or a link in its place, keeps its mode and owner.
    int fd = open(strReal.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0)
        close(fd);
}

static bool keep_log_files = false;

void Sqlite_Keep_Log_Files()
{
    keep_log_files = true;
}

// The log and its index stay on disk at the last close; a size limit of 0 empties the log once
// its checkpoint is done, so the next first open has no frames to read back.
static int keep_log_files_of(sqlite3* db)
{
    int on = 1;
    int rc = sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &on);
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_exec(db, "PRAGMA journal_size_limit = 0", nullptr, nullptr, nullptr);
}

// sqlite3_open_v2 into *pp, then the busy time-out and the pragmas every connection shares.
// SQLite's result code of the first step that failed.
static int open_with_pragmas(sqlite3** pp, const char* file)
{
    std::string real = Lm_Path(file);
    Sqlite_Make_Private_File(real);
    // No connection mutex: a connection is used by one thread at a time (the operation that opened
    // it, or the one holder the kept connection is lent to under its lock), so SQLite's lock around
    // every call on it would only cost.
    int rc = sqlite3_open_v2(real.c_str(), pp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK)
        return rc;
    if (keep_log_files && (rc = keep_log_files_of(*pp)) != SQLITE_OK)
        return rc;
    rc = Sqlite_Set_Busy_Handler(*pp);
    if (rc != SQLITE_OK)
        return rc;
    // Switching a fresh catalogue to WAL takes its lock without the busy handler: first opens that
    // meet answer SQLITE_BUSY at once, and are tried again as a busy statement is.
    for (int nTry = 1;; ++nTry) {
        rc = sqlite3_exec(*pp, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (!is_busy(rc) || nTry >= LM_DB_STATEMENT_TRIES)
            break;
        pause_before_retry();
    }
    if (rc != SQLITE_OK)
        return rc;
    return sqlite3_exec(*pp, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
}

static int open_failure(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY ? LM_E_BUSY : LM_E_FAILED;
}

int Sqlite_Open_Database(sqlite3** ppSqlite, const char* pszFile, bool bInsertData)
{
    if (!ppSqlite || !pszFile)
        return LM_E_INVALID;
    int rc = open_with_pragmas(ppSqlite, pszFile);
    if (rc != SQLITE_OK)
        return open_failure(rc);
    rc = sqlite3_exec(*ppSqlite, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return open_failure(rc);
    // Registered before the schema step, so that schema objects naming it can always be read.
    rc = sqlite3_create_collation(*ppSqlite, "natcompare", SQLITE_UTF8, nullptr, Sqlite_Nat_Compare);
    if (rc != SQLITE_OK)
        return open_failure(rc);
    return Sqlite_Create_Lumaro_Tables(*ppSqlite, bInsertData);
}

int Sqlite_Open_Lumaro(sqlite3** ppSqlite)
{
    if (!ppSqlite)
        return LM_E_INVALID;
    std::string real = Lm_Path(LM_DATABASE_PATH);
    // A kept connection runs the schema step again, as every open does, unless the catalogue has
    // not changed since the step last found it complete.
    if (Kept_Connection_Lend(real.c_str(), ppSqlite)) {
        unsigned int* verified = Kept_Connection_Verified(*ppSqlite);
        return verified ? Sqlite_Create_Lumaro_Tables_Again(*ppSqlite, verified)
                        : Sqlite_Create_Lumaro_Tables(*ppSqlite, true);
    }
    int rc = Sqlite_Open_Database(ppSqlite, LM_DATABASE_PATH, true);
    if (rc == 0)
        Kept_Connection_Adopt(real.c_str(), *ppSqlite);
    return rc;
}

// A handle that a failed transactional open still holds: closing it rolls back what it began.
namespace {
struct Local_Handle {
    sqlite3* p = nullptr;
    ~Local_Handle()
    {
        if (p) {
            Sync_Retry_Log("begin failed!\n");
            sqlite3_close_v2(p);
        }
    }
};
}  // namespace

int Sqlite_Open_Transaction_Database(sqlite3** ppSqlite, const char* pszFile, bool bInsertData)
{
    if (!ppSqlite || !pszFile)
        return LM_E_INVALID;
    Local_Handle local;
    if (open_with_pragmas(&local.p, pszFile) != SQLITE_OK)
        return LM_E_FAILED;
    int rc = Sqlite_Begin_Immediate(local.p, "Sqlite_Open_Transaction_Database");
    if (rc < 0)
        return rc;
    // Ignored by SQLite inside a transaction: this connection keeps foreign keys off, which the
    // schema upgrade relies on when it drops and renames tables.
    if (sqlite3_exec(local.p, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return LM_E_FAILED;
    rc = Sqlite_Create_Lumaro_Tables(local.p, bInsertData);
    if (rc < 0)
        return rc;
    *ppSqlite = local.p;
    local.p = nullptr;
    return 0;
}

int Sqlite_Open_Transaction_Lumaro(sqlite3** ppSqlite)
{
    return Sqlite_Open_Transaction_Database(ppSqlite, LM_DATABASE_PATH, true);
}

int Sqlite_Open_Transaction_FK_Lumaro(sqlite3** ppSqlite)
{
    if (!ppSqlite)
        return LM_E_INVALID;
    // A plain open switches foreign keys on outside any transaction, where SQLite honours it.
    RAIIful_Sqlite local;
    int rc = Sqlite_Open_Lumaro(local.Out());
    if (rc < 0)
        return rc;
    rc = Sqlite_Begin_Immediate(local, "Sqlite_Open_Transaction_FK_Lumaro");
    if (rc < 0)
        return rc;
    *ppSqlite = local.Release();
    return 0;
}

void Sqlite_Close_Lumaro(sqlite3*& pSqlite)
{
    if (pSqlite && !Kept_Connection_Return(pSqlite))
        sqlite3_close_v2(pSqlite);
    pSqlite = nullptr;
}

int Sqlite_Close_Transaction_Lumaro(sqlite3*& pSqlite, int blSuccess)
{
    if (!pSqlite)
        return 0;
    int rc = Sqlite_End_Transaction(pSqlite, blSuccess);
    if (!Kept_Connection_Return(pSqlite))
        sqlite3_close_v2(pSqlite);
    pSqlite = nullptr;
    return rc;
}

int RAIIful_Sqlite_Transaction::Begin(sqlite3* pSqlite, const char* pszCaller)
{
    Close(0);
    int rc = Sqlite_Begin_Immediate(pSqlite, pszCaller);
    if (rc < 0)
        return rc;
    p_ = pSqlite;
    borrowed_ = true;
    return 0;
}

int RAIIful_Sqlite_Transaction::Begin_Once(sqlite3* pSqlite)
{
    Close(0);
    int rc = Sqlite_Begin_Immediate_Once(pSqlite);
    if (rc < 0)
        return rc;
    p_ = pSqlite;
    borrowed_ = true;
    return 0;
}

int RAIIful_Sqlite_Transaction::Close(int blSuccess)
{
    if (!borrowed_)
        return Sqlite_Close_Transaction_Lumaro(p_, blSuccess);
    sqlite3* db = p_;
    p_ = nullptr;
    borrowed_ = false;
    return Sqlite_End_Transaction(db, blSuccess);
}

int Sqlite_Open_As_It_Stands(const std::string& strReal, int nFlags, RAIIful_Sqlite& db)
{
    int rc = sqlite3_open_v2(strReal.c_str(), db.Out(), nFlags, nullptr);
    if (rc == SQLITE_OK)
        sqlite3_busy_timeout(db, Lm_Db_Busy_Timeout_MSec());
    return rc;
}

static int run_on_catalogue(const char* sql)
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : LM_E_FAILED;
}

int Sqlite_Do_Vacuum_Lumaro()
{
    return run_on_catalogue("VACUUM;");
}

int Sqlite_Checkpoint_Lumaro()
{
    return run_on_catalogue("PRAGMA wal_checkpoint(TRUNCATE);");
}
