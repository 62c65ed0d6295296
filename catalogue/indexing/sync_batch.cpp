// Short write transactions for the long jobs of the full synchronisation, and the kill points the
// kill tests use to stop a synchronisation between two commits.
#include "catalogue/indexing/sync_batch.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>

static int env_number(const char* pszName, int nDefault)
{
    const char* text = getenv(pszName);
    if (!text || !*text)
        return nDefault;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (*end != '\0' || value < 1 || value > 1000000000L)
        return nDefault;
    return (int)value;
}

int Lm_Sync_Batch_Rows()
{
    static const int rows = env_number("LUMARO_SYNC_BATCH_ROWS", LM_SYNC_BATCH_ROWS);
    return rows;
}

int Lm_Sync_Batch_MSec()
{
    static const int msec = env_number("LUMARO_SYNC_BATCH_MS", LM_SYNC_BATCH_MSEC);
    return msec;
}

int Lm_Sync_Gap_MSec()
{
    static const int msec = env_number("LUMARO_SYNC_GAP_MS", LM_SYNC_GAP_MSEC);
    return msec;
}

void Lm_Sync_Kill_Point()
{
    static const int kill_after = env_number("LUMARO_SYNC_KILL_AFTER", 0);
    static const int kill_signal = env_number("LUMARO_SYNC_KILL_SIGNAL", SIGKILL);
    static int reached = 0;
    if (kill_after <= 0)
        return;
    if (++reached == kill_after)
        raise(kill_signal);
}

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Starts writing the log's pages of the commits so far to the disk, and returns without waiting.
// SQLite syncs the log before a checkpoint copies it (the one at the last close included), and a
// synchronisation's log of many megabytes, never synced by its commits (synchronous=NORMAL), made
// that sync the longest wait of a first synchronisation. Started at each commit, the writing goes on
// while the next batch's files are read; the syncs themselves, and so what a power cut can lose, stay
// as they were. A hint only: a log that cannot be opened is passed over.
static void start_log_writeback(sqlite3* db)
{
    const char* file = sqlite3_db_filename(db, "main");
    if (!file || !*file)
        return;
    Fd log(open((std::string(file) + "-wal").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (log)
        sync_file_range(log.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Sync_Batch::~Sync_Batch()
{
    Abandon();
}

int Sync_Batch::Begin()
{
    if (open_)
        return 0;
    int rc = Sqlite_Begin_Immediate(db_, caller_);
    if (rc < 0)
        return rc;
    open_ = true;
    marked_ = false;
    units_ = 0;
    started_ms_ = now_ms();
    return 0;
}

int Sync_Batch::Adds_Media()
{
    assert(open_);
    if (marked_)
        return 0;
    int rc = span_.Begin();
    if (rc < 0)
        return rc;
    marked_ = true;
    return 0;
}

int Sync_Batch::Done(int nUnits)
{
    units_ += nUnits;
    if (!open_)
        return 0;
    if (units_ < Lm_Sync_Batch_Rows() && now_ms() - started_ms_ < Lm_Sync_Batch_MSec())
        return 0;
    return Finish();
}

int Sync_Batch::Finish()
{
    if (!open_)
        return 0;
    open_ = false;
    long long held = now_ms() - started_ms_;
    int rc = marked_ ? span_.End() : 0;
    if (rc < 0) {
        Sqlite_End_Transaction(db_, 0);
        return rc;
    }
    rc = Sqlite_End_Transaction(db_, 1);
    if (rc < 0) {
        // A failed COMMIT leaves the transaction open in SQLite: end it so the connection is usable.
        if (!sqlite3_get_autocommit(db_))
            Sqlite_End_Transaction(db_, 0);
        return rc;
    }
    start_log_writeback(db_);
    if (fnAfterCommit)
        fnAfterCommit();
    Lm_Sync_Kill_Point();
    if (held >= LM_SYNC_GAP_AFTER_MSEC) {
        struct timespec gap = {Lm_Sync_Gap_MSec() / 1000, (long)(Lm_Sync_Gap_MSec() % 1000) * 1000000L};
        while (nanosleep(&gap, &gap) != 0 && errno == EINTR) {
        }
    }
    return 0;
}

int Sync_Batch::Undoable_Unit(const std::function<int()>& fnUnit)
{
    return Unit([&]() {
        assert(open_);
        if (Sqlite_Exec_Statement(db_, "SAVEPOINT lm_sync_unit;") < 0)
            return LM_E_FAILED;
        if (fnUnit() < 0)
            Sqlite_Exec_Statement(db_, "ROLLBACK TO lm_sync_unit;");
        Sqlite_Exec_Statement(db_, "RELEASE lm_sync_unit;");
        return 0;
    });
}

void Sync_Batch::Abandon()
{
    if (!open_)
        return;
    open_ = false;
    Sqlite_End_Transaction(db_, 0);
}
