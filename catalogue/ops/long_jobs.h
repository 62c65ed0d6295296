// Long jobs started from a CGI request: the worker forked for the job, its progress record (a System V
// segment keyed by the worker's process ID) and the result file it leaves behind before its hold.
#pragma once

#include "base/root_path.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

// One result file per worker, "<pid>.json" holding {"result": r}; files older than a day go when a
// job starts.
#define LM_JOBS_DIR LM_INSTALL_ROOT "/etc/jobs"
#define LM_JOB_HOLD_MSEC 5000
#define LM_JOB_FILE_MAX_AGE_SEC 86400

// How long a worker keeps its final record for progress readers: LUMARO_JOB_HOLD_MS when set (read
// once, so tests run with 0), else LM_JOB_HOLD_MSEC.
int Lm_Job_Hold_MSec();

// Forks the worker of a job. The worker reopens standard input and output on /dev/null (the request's
// answer must not wait for it) and leaves the request's session (setsid); it records pszOwner (when
// given) as the job's owner (Lm_Job_Owner), then fnPrepare makes the job's record (0 or -errno);
// the outcome reaches the parent on a close-on-exec pipe. A worker whose owner or fnPrepare failed
// ends at once. Otherwise it drops old result files, runs fnJob and ends with status 0; it never
// returns from here.
// The caller holds no catalogue connection: with one open (its -shm mapped) the worker's own
// connections would lean on the parent's locks and die when the parent ends; -EBUSY then, and no
// worker.
// In the parent: 0 and *pidWorker once the worker holds its owner and its record; -errno of pipe or
// fork, of the owner's file, or fnPrepare's failure (errno is set to its absolute value in every
// failure).
int Lm_Job_Start(const std::function<int()>& fnPrepare, const std::function<void()>& fnJob, pid_t* pidWorker,
                 const char* pszOwner = nullptr);

// The user who started worker iPid, as Lm_Job_Start recorded it ("<pid>.owner" beside the result
// file, kept as long): 1 and strOwner; 0 when none is recorded (no job of ours had that pid);
// -errno when unreadable.
int Lm_Job_Owner(int iPid, std::string& strOwner);

// The shared-memory key of worker iPid's record. Keys are one namespace for the whole machine: the
// appliance's own programs key a record by the worker's process ID alone; under a root of its own
// (LUMARO_ROOT, the tests and the demo) the key also carries a tag of that root in the bits above any
// process ID, so the programs of two roots never read, judge or sweep each other's records.
int Lm_Job_Key(int iPid);

// Makes the calling process's record: a segment of cbRecord bytes keyed by its own process ID, mode
// 0600, zeroed whole (a segment left under that key by a dead worker loses its counts; one of another
// size is replaced). The result file of an earlier worker of the same ID is removed first, so no
// reader takes it for this job's. Attached until Lm_Job_Record_Release. 0 with idShm and *ppRecord,
// or -errno.
int Lm_Job_Record_Create(size_t cbRecord, int& idShm, void** ppRecord);
// Detaches the record and removes its segment; *ppRecord becomes null. 0 or -errno (of the removal).
int Lm_Job_Record_Release(int idShm, void** ppRecord);

// A copy of the record of worker iPid (cbRecord bytes) and the number of processes attached to it.
// 0; -2 when there is no such segment; -errno of the other steps.
int Lm_Job_Record_Read(int iPid, size_t cbRecord, void* pRecord, int* pnAttached);

// Ends a job in its worker: writes its result file (atomically), then sleeps the hold. The worker
// still holds its record then, and releases it afterwards.
void Lm_Job_Finish(int iResult);

// The result file of worker iPid: 1 and *piResult when present, 0 when not, -errno when unreadable.
// A verdict on a worker that died (below) is a result file too; *pblInterrupted (when given) tells
// whether it says the job was cut short.
int Lm_Job_Read_Result(int iPid, int* piResult, bool* pblInterrupted = nullptr);

// What the record of a worker that died before its result file says of its job: 1 with *pnResult
// when the job had ended (every item handled, or stopped on a failure that the record holds), 0 when
// it was cut short. Each kind of job judges its own record.
typedef int (*Lm_Job_Verdict)(const void* pRecord, int* pnResult);

// The records of workers that died, of one kind (cbRecord bytes, judged by pfnVerdict; null: every
// one cut short): each leaves its verdict as the worker's result file, then its segment is removed.
// Run by the next job of that kind. The number of records removed.
int Lm_Job_Sweep_Dead_Records(size_t cbRecord, Lm_Job_Verdict pfnVerdict);

// What the progress acts know of a job, in the order they look: the result file, then the record.
enum Lm_Job_State {
    LM_JOB_ENDED,        // the result file, or the verdict on a dead worker's record: nResult holds it
    LM_JOB_RUNNING,      // the record, copied, of a live worker that holds it
    LM_JOB_INTERRUPTED,  // a record whose worker is gone, or that no process holds attached, and that
                         // the verdict finds cut short (or a verdict file that says so)
    LM_JOB_UNKNOWN,      // neither a result file nor a record: read as finished
};

// The state of worker iPid, with the record copied into pRecord (cbRecord bytes) when running.
// A record whose worker is gone is judged by pfnVerdict (null: cut short), and the verdict left as
// its result file before the segment is removed, so later reads answer the same.
// 0 and *peState, *pnResult (for LM_JOB_ENDED); -errno when the record could not be read.
int Lm_Job_Progress(int iPid, size_t cbRecord, void* pRecord, Lm_Job_State* peState, int* pnResult,
                    Lm_Job_Verdict pfnVerdict = nullptr);
