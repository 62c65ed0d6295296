// Thumbnail re-scheduling: the worker job that hands every media folder to the host's thumbnail tool,
// its progress record in shared memory (keyed by the worker's pid), and redo_thumbnail.json, each user's last job.
#pragma once

#include "base/root_path.h"

#include <json-c/json.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The state file: {user: {"pid", "start_time", "queue"}}; every read-modify-write holds the host
// lock of this path.
#define LM_REDO_THUMBNAIL_JSON LM_INSTALL_ROOT "/etc/redo_thumbnail.json"
// The host's thumbnail tool, given logical paths ("-batch FOLDER", "-schedule FILE").
#define LM_THUMBNAIL_SCHEDULE_TOOL "/usr/builtin/bin/thumbnail"

enum ScheduleState : uint32_t {
    Preparing = 0,   // the media folders are being collected
    Processing = 1,  // the tool is being run over them
    Done = 2,
};

// The progress record, one System V segment of 4120 bytes keyed by the worker's pid. Worker and
// readers are the same build on one machine: native order, no lock (a reader may catch it between
// two field updates).
typedef struct _LM_THUMBNAIL_SCHEDULE_STATUS_ {
    ScheduleState nStatus;
    int32_t iRet;                   // 0, or minus errno of the media folder that failed to open
    char pszHandlingPath[4096];     // the folder or entry being handed to the tool
    int64_t cnTotalFiles;           // media folders collected
    int64_t cnHandledFiles;         // folders finished; equals cnTotalFiles at the end
} LM_THUMBNAIL_SCHEDULE_STATUS, *PT_LMTHUBNAIL_STATUS;

static_assert(sizeof(ScheduleState) == 4, "nStatus is 32 bits");
static_assert(offsetof(LM_THUMBNAIL_SCHEDULE_STATUS, nStatus) == 0, "record layout");
static_assert(offsetof(LM_THUMBNAIL_SCHEDULE_STATUS, iRet) == 4, "record layout");
static_assert(offsetof(LM_THUMBNAIL_SCHEDULE_STATUS, pszHandlingPath) == 8, "record layout");
static_assert(offsetof(LM_THUMBNAIL_SCHEDULE_STATUS, cnTotalFiles) == 4104, "record layout");
static_assert(offsetof(LM_THUMBNAIL_SCHEDULE_STATUS, cnHandledFiles) == 4112, "record layout");
static_assert(sizeof(LM_THUMBNAIL_SCHEDULE_STATUS) == 4120, "record layout");

// The worker's job: its attached record and the media folders it collected, in order. The
// constructor makes the record (mode 0600, zeroed whole, status Preparing); the destructor drops it.
class O_THUMBNAIL_SHECDULE {
public:
    O_THUMBNAIL_SHECDULE();
    ~O_THUMBNAIL_SHECDULE();
    O_THUMBNAIL_SHECDULE(const O_THUMBNAIL_SHECDULE&) = delete;
    O_THUMBNAIL_SHECDULE& operator=(const O_THUMBNAIL_SHECDULE&) = delete;

    // 0, or -errno of making or attaching the segment.
    int Create_Share_Memory();
    // Detaches and removes the segment. 0, or -errno.
    int Release_Share_Memory();
    // Every local and domain user's home media folder that its owner can reach, then the path of
    // each share of ptShares (a JSON list of names) that exists, but the home share "Home".
    void Get_Source_Folder_List(json_object* ptShares);
    // Hands each first-level entry of every folder to the tool, one run at a time: "-batch" for a
    // folder, "-schedule" for a regular file, nothing for any other type. 0, or minus errno of the
    // first folder that cannot be opened (later folders are left).
    int Schedule_Sources();

    PT_LMTHUBNAIL_STATUS m_ptThumbnailSchedule = nullptr;
    int m_idShmID = -1;  // minus errno when the record could not be made
    std::vector<std::string> m_vecSourcePath;
};

// The worker's whole job for the user (runs in the forked child): records the job in the state
// file, schedules the sources, notes the host queue left. 0, -37 (state file busy), -161 (no record,
// null user, queue unreadable), -2, or minus errno of the first folder that failed to open. The
// record is kept for the job hold after the end.
int Schedule_Media_Thumbnail(const char* pszUser, json_object* ptShares);

// The same job on a record the worker made already (before the request's answer), which is
// released at the end.
int Schedule_Media_Thumbnail(O_THUMBNAIL_SHECDULE& job, const char* pszUser, json_object* ptShares);

// A copy of the record of the worker iPid. 0; the process check's non-zero answer when the worker
// is gone; -2 when it has no record; another -errno.
int Get_Schedule_Thumbnail_Progress(int iPid, PT_LMTHUBNAIL_STATUS ptStatus);

// The user's tracked worker: 0 and nPid; -114 none tracked (its last job left thumbnails queued);
// -2 no entry; -37 lock busy; -161 null user. Whether the worker still runs is not asked.
int Get_User_Thumbnail_Schedule_PID(const char* pszUser, int& nPid);

// 1 while the tracked worker nPid runs its job: the process exists and is attached to its record
// (a killed worker's pid may be taken by another process, which holds no record of ours).
int Is_Thumbnail_Schedule_Worker_Alive(int nPid);

// Forgets a tracked worker found dead: the user's entry gets pid -1 when it still names nPid.
// 0 (also when it names another pid or is gone); -37; -161 null user; -errno writing the file.
int Forget_Dead_Thumbnail_Schedule(const char* pszUser, int nPid);

// For the upload program's event act: the host queue length (nEventBuf) and the count the user's
// progress is measured against (nBaseNumber, 0 while a worker runs, with its pid in nPid). 0 when
// the queue is empty (the state file is deleted) or the user has no entry; 115 otherwise; -16 when
// the queue cannot be read; -161 null user.
int Get_Thumbnail_Queue_And_Reschedule_Base_Number(const char* pszUser, long long& nEventBuf, int& nPid,
                                                   long long& nBaseNumber);
