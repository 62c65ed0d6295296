// The recognition daemon ("visagent -daemon") and the state its main loop, its threads and its
// workers share. One daemon per root (the lock file), at most one worker process at a time.
#pragma once

#include "base/root_path.h"
#include "catalogue/indexing/recognition_files.h"

#include <atomic>
#include <mutex>

#define VISAGENT_LOCK_FILE LM_VISAGENT_LOCK_FILE

// How many milliseconds one of the daemon's seconds lasts (read once; tests shorten it). Every wait
// of the daemon is a number of these.
#define VISAGENT_SECOND_ENV "LUMARO_VISAGENT_SECOND_MS"

// The daemon's waits, in its seconds.
#define VISAGENT_HOLD_SECONDS 180       // after a resume, and before a batch of fewer than 300
#define VISAGENT_RETRY_SECONDS 60       // before looking at the hold again; before taking a list over
#define VISAGENT_IDLE_SECONDS 600       // nothing to do
#define VISAGENT_STOP_SECONDS 10        // a worker's group gets SIGKILL after this much SIGTERM
#define VISAGENT_WATCH_SECONDS 5        // the watcher's poll
#define VISAGENT_BATCH_AT_ONCE 299      // more pending than this runs without the hold

// Exit statuses of a recognition worker.
#define VISAGENT_WORKER_NOTHING 61

struct Visagent_State {
    std::atomic<int> keepGoing{1};
    // Work allowed: both flag files idle and no pause since the latest resume.
    std::atomic<int> child{0};
    // Recognition pending.
    std::atomic<int> hupped{0};
    std::atomic<int> cleanup{0};
    // Deletion work pending (also at start).
    std::atomic<int> doExtra{1};
    std::atomic<int> pidChild{-1};
    std::atomic<int> pgidChild{-1};
    // The latest pause (1) or resume (2) a signal asked for and nobody has applied yet; 0 none.
    std::atomic<int> request{0};
    // Monotonic milliseconds of the latest resume, -1 after a pause; guarded by mutex.
    long long allowChildMs = -1;
    std::mutex mutex;
    std::atomic<bool> stopping{false};
    int secondMs = 1000;
};

extern Visagent_State g_state;

// The waits of the daemon in milliseconds.
inline long long Visagent_MSec(int seconds)
{
    return (long long)seconds * g_state.secondMs;
}

// Monotonic milliseconds.
long long Visagent_Now_MSec();

// The flag files: idle only when the first line reads exactly "idle".
bool Is_Thumbnail_Busy();
bool Is_Database_Sync_Processing();

// Sleeps up to ms; any of the daemon's signals cuts it short. 0 after the whole time, -EINTR cut.
int Visagent_Sleep(long long ms);

// The pause and resume state changes, under the mutex; Visagent_Apply_Request applies the one a
// signal asked for, if any.
void Visagent_Apply_Pause();
void Visagent_Apply_Resume();
void Visagent_Apply_Request();

// Starts a thread with the daemon's signals blocked in it, so they all reach the main loop.
// false when it could not be started.
bool Visagent_Start_Thread(void* (*body)(void*), bool detached, unsigned long* pThread);

// The watcher thread of the thumbnail flag; it ends when a stop is asked for.
void* Inotify_Thread(void*);

// Runs the daemon; its exit status.
int Visagent_Daemon();
