// The working copy of a version step: copied out of lumaro.db and back with SQLite's online backup
// API while lumaro.db's write lock is held, so no committed write is lost and no file is renamed.
#include "catalogue/indexing/db_upgrade.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "host/host_util.h"
#include "catalogue/indexing/upgrade_steps.h"

#include <cassert>
#include <cerrno>
#include <string>
#include <unistd.h>

// The copy and SQLite's files beside it.
static void remove_working_copy()
{
    std::string copy = Lm_Path(LM_DATABASE_UPGRADE_PATH);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        unlink((copy + suffix).c_str());
}

static bool is_busy(int rc)
{
    return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

static void log_failure(const char* what, int nVersion, int rc)
{
    std::string line = std::string("Run_Working_Copy_Step\t\t") + what + " failed for version " +
                       std::to_string(nVersion) + ". SQL return: " + std::to_string(rc);
    Sync_Retry_Log(line.c_str());
}

// A raw connection (Sqlite_Open_As_It_Stands: no pragmas, no schema step). An SQLite result code.
static int open_raw(const std::string& real, int flags, RAIIful_Sqlite& db)
{
    return Sqlite_Open_As_It_Stands(real, flags, db);
}

// A pragma in a single step without retries: a busy answer is handed back as SQLite's own code, for
// the caller to tell busy from broken. SQLITE_OK with the first column of its row in *pValue (when
// given, a row being required then), or that code.
static int single_step(sqlite3* db, const std::string& sql, int* pValue = nullptr)
{
    Lm_Statement pragma;
    if (pragma.Prepare(db, sql) < 0)
        return sqlite3_errcode(db);
    int rc = pragma.Next();
    if (rc < 0)
        return sqlite3_errcode(db);
    if (!pValue)
        return SQLITE_OK;
    if (rc == 0)
        return SQLITE_ERROR;
    *pValue = (int)pragma.Col_Int(0);
    return SQLITE_OK;
}

static int single_int(sqlite3* db, const char* sql, int& value)
{
    return single_step(db, sql, &value);
}

// Runs a backup step until it answers DONE, waiting out busy answers. An SQLite result code.
static int backup_all(sqlite3_backup* backup)
{
    for (int tries = 1;; ++tries) {
        int rc = sqlite3_backup_step(backup, -1);
        if (rc == SQLITE_DONE)
            return SQLITE_OK;
        if (rc == SQLITE_OK)
            continue;
        if (!is_busy(rc) || tries >= LM_DB_STATEMENT_TRIES)
            return rc;
        Sleep_MSec((unsigned)Lm_Db_Retry_Pause_MSec());
    }
}

namespace {

// Holds lumaro.db's write lock for the length of one step. The hold is the destination side of a
// backup from the working copy into lumaro.db: its first step, of zero pages, opens the write
// transaction on lumaro.db and keeps it open between steps; its last step copies the finished copy
// in and commits. Ending the backup before that rolls back: lumaro.db stays as it was.
class Catalogue_Write_Hold {
public:
    Catalogue_Write_Hold() = default;
    Catalogue_Write_Hold(const Catalogue_Write_Hold&) = delete;
    Catalogue_Write_Hold& operator=(const Catalogue_Write_Hold&) = delete;
    // The backup ends before its connections close (they are members, closed after this body).
    ~Catalogue_Write_Hold()
    {
        if (backup_)
            sqlite3_backup_finish(backup_);
    }

    // 0; -16 the lock stayed busy; -161 any other failure.
    int Take()
    {
        int rc = open_raw(Lm_Path(LM_DATABASE_PATH), SQLITE_OPEN_READWRITE, live_);
        if (rc != SQLITE_OK)
            return is_busy(rc) ? LM_E_BUSY : LM_E_FAILED;
        // Every catalogue connection runs in WAL mode, so readers go on while the lock is held.
        if ((rc = single_step(live_, "PRAGMA journal_mode = WAL;")) != SQLITE_OK)
            return is_busy(rc) ? LM_E_BUSY : LM_E_FAILED;
        int pageSize = 0;
        if ((rc = single_int(live_, "PRAGMA page_size;", pageSize)) != SQLITE_OK || pageSize <= 0)
            return is_busy(rc) ? LM_E_BUSY : LM_E_FAILED;

        // The backup's source starts as a one-page database of the catalogue's page size; the real
        // copy is written into the same file once the lock is held. A pragma takes no bound value:
        // the page size is a number this process read.
        Sqlite_Make_Private_File(Lm_Path(LM_DATABASE_UPGRADE_PATH));
        if (open_raw(Lm_Path(LM_DATABASE_UPGRADE_PATH), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, copy_) !=
            SQLITE_OK)
            return LM_E_FAILED;
        rc = single_step(copy_, "PRAGMA page_size = " + std::to_string(pageSize) + ";");
        if (rc == SQLITE_OK)
            rc = single_step(copy_, "PRAGMA user_version = 1;");
        int pages = 0;
        // A source of no pages would make the zero-page step below a complete (empty) copy.
        if (rc != SQLITE_OK || single_int(copy_, "PRAGMA page_count;", pages) != SQLITE_OK || pages < 1)
            return LM_E_FAILED;

        backup_ = sqlite3_backup_init(live_, "main", copy_, "main");
        if (!backup_)
            return LM_E_FAILED;
        for (int tries = 1;; ++tries) {
            rc = sqlite3_backup_step(backup_, 0);
            if (rc == SQLITE_OK)
                return 0;
            if (!is_busy(rc))
                return LM_E_FAILED;
            if (tries >= LM_DB_BEGIN_TRIES)
                return LM_E_BUSY;
            Sleep_MSec((unsigned)Lm_Db_Retry_Pause_MSec());
        }
    }

    // The catalogue as committed (its write-ahead log included) into the working copy. 0 or -161.
    int Copy_Out()
    {
        // Taken first: no writer may commit between the copy-out and the copy-back.
        assert(backup_);
        RAIIful_Sqlite source, target;
        if (open_raw(Lm_Path(LM_DATABASE_PATH), SQLITE_OPEN_READWRITE, source) != SQLITE_OK ||
            open_raw(Lm_Path(LM_DATABASE_UPGRADE_PATH), SQLITE_OPEN_READWRITE, target) != SQLITE_OK)
            return LM_E_FAILED;
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
        if (!backup)
            return LM_E_FAILED;
        int rc = backup_all(backup);
        int end = sqlite3_backup_finish(backup);
        return rc == SQLITE_OK && end == SQLITE_OK ? 0 : LM_E_FAILED;
    }

    // The finished working copy into lumaro.db, committed; the lock is given back. 0 or -161.
    int Copy_Back()
    {
        if (!backup_)
            return LM_E_FAILED;
        int rc = backup_all(backup_);
        int end = sqlite3_backup_finish(backup_);
        backup_ = nullptr;
        return rc == SQLITE_OK && end == SQLITE_OK ? 0 : LM_E_FAILED;
    }

private:
    RAIIful_Sqlite live_;
    RAIIful_Sqlite copy_;
    sqlite3_backup* backup_ = nullptr;
};

}  // namespace

// Opens the step's transaction on the copy, runs the work and the version row, commits.
static int change_copy(const Working_Copy_Options& options, const std::function<int(sqlite3*)>& work)
{
    // With foreign keys the copy is a plain connection, whose pragma holds only when set before the
    // transaction begins, lent to the transaction; without, a transaction connection of its own.
    RAIIful_Sqlite plain;
    RAIIful_Sqlite_Transaction txn;
    int rc = 0;
    if (options.blForeignKeys) {
        rc = Sqlite_Open_Database(plain.Out(), LM_DATABASE_UPGRADE_PATH, options.bInsertData);
        if (rc == 0)
            rc = txn.Begin(plain, "Run_Working_Copy_Step");
    } else {
        rc = Sqlite_Open_Transaction_Database(txn.Out(), LM_DATABASE_UPGRADE_PATH, options.bInsertData);
    }
    if (rc < 0)
        return rc;
    if ((rc = work(txn)) < 0)
        return rc;
    if ((rc = Write_Database_Version_Row(txn, options.nVersion)) < 0)
        return rc;
    return txn.Commit();
}

int Run_Working_Copy_Step(const Working_Copy_Options& options, const std::function<int(sqlite3*)>& work)
{
    const int version = options.nVersion;
    remove_working_copy();
    int rc = 0;
    {
        Catalogue_Write_Hold hold;
        if ((rc = hold.Take()) < 0) {
            log_failure("taking the catalogue's write lock", version, rc);
        } else if ((rc = hold.Copy_Out()) < 0) {
            log_failure("the copy of the catalogue", version, rc);
        } else {
            Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_UPGRADING, version);
            if ((rc = change_copy(options, work)) < 0) {
                log_failure("the change of the working copy", version, rc);
            } else {
                Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_MOVEBACK, version);
                if ((rc = hold.Copy_Back()) < 0)
                    log_failure("the copy back into the catalogue", version, rc);
            }
        }
    }
    remove_working_copy();
    if (rc < 0) {
        Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_FAILED, version);
        return rc;
    }
    return Update_Database_Upgrade_Status(LM_UPGRADE_STATUS_COMPLETE, version);
}
