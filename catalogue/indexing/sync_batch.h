// Short write transactions for the long jobs of the full synchronisation: work is grouped into
// BEGIN IMMEDIATE ... COMMIT batches that end after a row count or a time budget, whichever first.
#pragma once

#include "catalogue/core/read_indexes.h"

#include <sqlite3.h>

#include <functional>

// Rows of work per transaction at most, and milliseconds of holding the write lock at most, before
// a batch commits. LUMARO_SYNC_BATCH_ROWS and LUMARO_SYNC_BATCH_MS override them (read once; tests
// use tiny batches so that a kill can land between any two of them).
// A web write that arrives as a batch begins waits for the whole batch: the time budget is that
// wait's bound (the unit in progress when it runs out finishes first).
#define LM_SYNC_BATCH_ROWS 4000
#define LM_SYNC_BATCH_MSEC 150
// After a batch that held the lock a while, the lock is left free this long before the next one:
// SQLite grants no turns, so back-to-back batches would starve a web program waiting in its busy
// handler. That handler looks again every LM_DB_BUSY_POLL_MSEC (dbcontrol.h): the gap gives it two
// looks. LUMARO_SYNC_GAP_MS overrides it.
#define LM_SYNC_GAP_MSEC 10
#define LM_SYNC_GAP_AFTER_MSEC 50

int Lm_Sync_Batch_Rows();
int Lm_Sync_Batch_MSec();
int Lm_Sync_Gap_MSec();

// A point where a killed synchronisation must leave the catalogue repairable: after every commit
// and between the phases. With LUMARO_SYNC_KILL_AFTER=N in the environment the N-th point reached
// in this process ends it with SIGKILL (the kill tests walk N over every point), or raises the signal
// LUMARO_SYNC_KILL_SIGNAL names (SIGSTOP holds a run where a test wants it). Otherwise nothing.
void Lm_Sync_Kill_Point();

// Batches on an open plain connection (foreign keys on, autocommit between batches). A batch opens
// on the first Begin() and commits when Done() finds it full or old enough, or on Finish(). A batch
// left open is rolled back by the destructor. The timeline's counts of the media rows a batch inserts
// are added by the batch in two statements before it commits (Lm_Span_Batch), not row by row by the
// triggers; the rows are the batch's from its mark (Adds_Media) to its COMMIT, so no statement of a
// batch commits or begins a transaction itself. A batch that inserts no media row is never marked:
// it writes only what its units write, and one whose units changed nothing commits no page.
class Sync_Batch {
public:
    Sync_Batch(sqlite3* pSqlite, const char* pszCaller) : db_(pSqlite), caller_(pszCaller), span_(pSqlite) {}
    ~Sync_Batch();
    Sync_Batch(const Sync_Batch&) = delete;
    Sync_Batch& operator=(const Sync_Batch&) = delete;

    // Opens a transaction unless one is open. 0, -16, -161.
    int Begin();
    // One unit of work is done: commits when the batch is full or its time is up. 0, -37, -161.
    int Done(int nUnits = 1);
    // The unit about to run inserts LM_Media rows: the open batch marks itself before the first of
    // them (once a batch), so that it counts them at its end; a writer that switched the triggers
    // off (Lm_Span_Triggers_Off) must call it before each such unit. 0, -37, -161 (the batch stays
    // open then, for the caller to end or the destructor to roll back).
    int Adds_Media();
    // Commits an open batch. 0, -37, -161.
    int Finish();
    // Rolls an open batch back.
    void Abandon();
    bool Open() const { return open_; }

    // One unit of work: opens a batch when none is open, runs fnUnit, and counts it done (which may
    // commit). 0, or the first failure of Begin, fnUnit or Done; after fnUnit's failure the batch
    // stays open, for the caller to end or the destructor to roll back.
    template <typename Fn>
    int Unit(Fn fnUnit)
    {
        int rc = Begin();
        if (rc < 0)
            return rc;
        rc = fnUnit();
        if (rc < 0)
            return rc;
        return Done();
    }
    // The same with fnUnit inside a savepoint: a unit that fails is undone alone and the batch goes
    // on. 0, Begin's or Done's failure, or -161 when the savepoint cannot be opened.
    int Undoable_Unit(const std::function<int()>& fnUnit);

    // Runs after every successful commit (e.g. to publish what the batch removed).
    std::function<void()> fnAfterCommit;

private:
    sqlite3* db_;
    const char* caller_;
    Lm_Span_Batch span_;
    bool open_ = false;
    bool marked_ = false;  // Adds_Media has marked the open batch
    int units_ = 0;
    long long started_ms_ = 0;
};
