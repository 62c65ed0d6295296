// Deletion of media files through their shares' recycle bins, run by a worker forked from the
// deletion acts; the worker's progress record is the only channel back to the browser.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#define LM_RECYCLE_INFO_SIZE 12288

// The progress record, one System V segment keyed by the worker's process ID (long_jobs.h). Worker
// and readers are the same build: native order.
typedef struct _LMRECYCLE_STATUS_ {
    int32_t iRet;                       // 0 while all is well, the failing code once stopped
    char pszInfo[LM_RECYCLE_INFO_SIZE]; // the file being deleted (the last one started)
    int64_t cnTotalFiles;               // files in the job
    int64_t cnHandledFiles;             // files deleted; equals cnTotalFiles once the job completes
    int64_t cbTotalSize;                // sum of the files' sizes, taken in the check pass
} LMRECYCLE_STATUS, *PT_LMRECYCLE_STATUS;

static_assert(offsetof(LMRECYCLE_STATUS, iRet) == 0, "record layout");
static_assert(offsetof(LMRECYCLE_STATUS, pszInfo) == 4, "record layout");
static_assert(offsetof(LMRECYCLE_STATUS, cnTotalFiles) == 12296, "record layout");
static_assert(offsetof(LMRECYCLE_STATUS, cnHandledFiles) == 12304, "record layout");
static_assert(offsetof(LMRECYCLE_STATUS, cbTotalSize) == 12312, "record layout");
static_assert(sizeof(LMRECYCLE_STATUS) == 12320, "record size");

// The job: absolute path to media ID, one entry per file, in byte order of the paths.
typedef std::map<std::string, std::string> Lm_Recycle_Job;

// The worker's handle on its record: made on first use, keyed by the process's own ID, mode 0600,
// zeroed whole. One per process.
class O_RECYCLE_STATUS {
public:
    static O_RECYCLE_STATUS& Get_Instance();
    ~O_RECYCLE_STATUS();
    O_RECYCLE_STATUS(const O_RECYCLE_STATUS&) = delete;
    O_RECYCLE_STATUS& operator=(const O_RECYCLE_STATUS&) = delete;

    void Set_User(const char* pszUser) { pszUser_ = pszUser; }
    // Makes and attaches the record when it is not attached. 0 or -errno.
    int Create_Share_Memory();
    // Detaches the record and removes its segment. 0 or -errno.
    int Release_Share_Memory();
    // The attached record, or null.
    PT_LMRECYCLE_STATUS Status() const { return ptStatus_; }
    // The base names of the job's files joined by ", " as far as they fit.
    void Set_Handle_Files(const Lm_Recycle_Job& mapFileList);

private:
    O_RECYCLE_STATUS();

    int idShmID_ = -1;
    PT_LMRECYCLE_STATUS ptStatus_ = nullptr;
    char szHandleFiles_[255] = {0};
    const char* pszUser_ = nullptr;
};

// Deletes the job's files for the user. Check pass as root over every path: -30 on a read-only file
// system, the share-privilege query's failure, -13 for a privilege other than read-write or a holding
// folder the user may not write, -2 for a path that is no longer a regular file; nothing is touched
// when it fails. Then, as the user, each file goes into its share's recycle bin (as root) or, without
// one, is removed; its catalogue row goes (in batches, every row of a deleted file before the job
// reports success). The final record is held for the job hold (long_jobs.h) after the result file is
// written. -22 for a bad auth type or user (no record); -161 when the record cannot be made; else the
// record's final result: 0, or the failing code (minus errno of lstat or unlink, -1 or -21 of the
// recycle bin, -1 of remove, the user switch's failure).
int Recycle_Delete_Files(int idAuthType, const char* pszUser, Lm_Recycle_Job mapFileList);

// The deletion acts met a job path that is no regular file: the media's row goes only when the path
// is truly gone (lstat gives ENOENT) and the user sees the media (view 1 of sql_fragments.h), so no
// caller can drop another user's row by naming it. 1 removed, 0 kept, negative catalogue errors.
int Recycle_Forget_Missing_File(const char* pszUser, const char* pszID, const char* pszAbsPath);

// The verdict (Lm_Job_Verdict of long_jobs.h) on the record of a deletion worker that died before
// its result file: ended when it stopped on a failure (its code) or had handled every file (0); cut
// short when a file was left unhandled.
int Recycle_Job_Verdict(const void* pRecord, int* pnResult);

// A copy of worker iPid's record. 0; Check_Process's non-zero answer for a worker that is not
// running; -2 when there is no record; -errno.
int LM_Get_Recycle_Progress(int iPid, PT_LMRECYCLE_STATUS ptStatus);
