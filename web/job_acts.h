// The answers every job act shares: the start of a worker and the reading of its progress, for any
// record size (the deletion and thumbnail jobs each bring their own record and result mapping).
#pragma once

#include "cgi/answers.h"
#include "cgi/request_gate.h"

#include <cstddef>
#include <functional>

// Starts the job's worker (Lm_Job_Start of catalogue/ops/long_jobs.h: the caller recorded as its owner,
// fnPrepare makes its record before the answer) and answers {"success": true, "pid": N}; 5018 with the
// system's text when the worker could not be started or could not make its record.
Cgi_Reply Lm_Job_Start_Reply(const Lm_Caller& caller, const std::function<int()>& fnPrepare,
                             const std::function<void()>& fnJob);

// The start answer for a worker that already runs.
Cgi_Reply Lm_Job_Pid_Reply(int iPid);

// The running answer: "success", "progress" (handled over total; a negative handled count taken as
// 0; 0 for a job without files), "total", "done", and "status" when nStatus is not negative.
Cgi_Reply Lm_Job_Running_Reply(long long llTotal, long long llHandled, int nStatus);

// How a progress act reads its job's worker.
struct Lm_Job_Progress_Form {
    size_t cbRecord;        // the record's size
    int nFinishedStatus;    // "status" of the finished answer; negative: no "status"
    // The answer of a job whose result file holds a non-zero result.
    Cgi_Reply (*pfnFailed)(int iResult);
    // The answer of a live worker's record: the running answer, or the failure its record holds.
    Cgi_Reply (*pfnRunning)(const void* pRecord);
    // Judges the record of a worker that died (Lm_Job_Progress); null: cut short.
    int (*pfnVerdict)(const void* pRecord, int* pnResult);
};

// A progress act: "pid" absent, not numeric or below 1 answers 5302 "pid"; so does the pid of a job
// the caller did not start (an administrator reads every job), and a pid no job of ours had, which
// is not taken for a finished job. Then, in order: the
// worker's result file (0: the finished answer {"success": true, "pid": N, "progress": 1.0}, else
// pfnFailed); a record whose worker is gone or that no process holds: its verdict's answer as for a
// result file, or 5011 "interrupted" when the job was cut short; a live
// record: pfnRunning; nothing at all: the finished answer. A record that cannot be read otherwise
// answers 5018 with the system's text.
Cgi_Reply Lm_Job_Progress_Reply(const Lm_Caller& caller, const Lm_Job_Progress_Form& form);
