// Thumbnail re-scheduling (see lmthumbnail.h): the worker's record and folder pass, and redo_thumbnail.json.
// A tracked pid in the state file always has a record: the worker makes its record before it writes its entry.
#include "catalogue/ops/lmthumbnail.h"

#include "base/holders.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/user_init.h"
#include "catalogue/ops/long_jobs.h"
#include "catalogue/ops/timeline.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "host/shares.h"
#include "host/thumbnail.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

// Result codes of this file: the negative ones are returned alongside negated errno values and the
// codes of the functions called here. 115 is a positive result from
// Get_Thumbnail_Queue_And_Reschedule_Base_Number, given when a live worker was found or the base
// number was computed.
#define LM_E_NO_RECORD -161
#define LM_E_NONE_TRACKED -114
#define LM_E_LOCK_BUSY -37
#define LM_E_QUEUE_UNREADABLE -16
#define LM_QUEUE_MEASURED 115
// Every holder of the state file's lock keeps it for one small read-modify-write: a longer wait
// means a stuck holder, and the request that waits is a user's.
#define STATE_LOCK_WAIT_MS 2000

O_THUMBNAIL_SHECDULE::O_THUMBNAIL_SHECDULE()
{
    Create_Share_Memory();
}

// The record is released here and may also be released earlier by Schedule_Media_Thumbnail; the
// second Release_Share_Memory finds the pointer null and returns 0.
O_THUMBNAIL_SHECDULE::~O_THUMBNAIL_SHECDULE()
{
    Release_Share_Memory();
}

int O_THUMBNAIL_SHECDULE::Create_Share_Memory()
{
    void* record = nullptr;
    // On failure the negative code is kept in m_idShmID and m_ptThumbnailSchedule is not assigned
    // here, so the methods that test it return early.
    int rc = Lm_Job_Record_Create(sizeof(LM_THUMBNAIL_SCHEDULE_STATUS), m_idShmID, &record);
    if (rc < 0) {
        m_idShmID = rc;
        return rc;
    }
    m_ptThumbnailSchedule = (PT_LMTHUBNAIL_STATUS)record;
    m_ptThumbnailSchedule->nStatus = Preparing;
    return 0;
}

// Can be called more than once: after the first call the pointer is null and m_idShmID is -1.
int O_THUMBNAIL_SHECDULE::Release_Share_Memory()
{
    if (!m_ptThumbnailSchedule)
        return 0;
    void* record = m_ptThumbnailSchedule;
    int rc = Lm_Job_Record_Release(m_idShmID, &record);
    m_ptThumbnailSchedule = nullptr;
    m_idShmID = -1;
    return rc;
}

static void add_source(O_THUMBNAIL_SHECDULE& job, const char* pszFolder)
{
    // cnTotalFiles counts source folders, not files: Schedule_Sources adds one to cnHandledFiles
    // per folder, so the two advance in step.
    job.m_vecSourcePath.emplace_back(pszFolder);
    job.m_ptThumbnailSchedule->cnTotalFiles++;
}

static void add_shares(O_THUMBNAIL_SHECDULE& job, json_object* ptShares)
{
    int count = Json_List_Size(ptShares);
    for (int i = 0; i < count; ++i) {
        const char* share = Json_Get_String(Json_List_Child(ptShares, i));
        // Skips null names, the "Home" share and any share Is_Share_Exist does not confirm with 1.
        // Home folders come from the first step of Get_Source_Folder_List.
        if (!share || strcmp(share, "Home") == 0 || Is_Share_Exist(share) != 1)
            continue;
        char path[4096] = "";
        // A share whose path lookup fails or comes back empty is dropped without an error.
        if (Hostapi_Get_Shared_Folder_Path(share, 0, sizeof path, path, 0) >= 0 && *path)
            add_source(job, path);
    }
}

void O_THUMBNAIL_SHECDULE::Get_Source_Folder_List(json_object* ptShares)
{
    if (!m_ptThumbnailSchedule)
        return;
    m_ptThumbnailSchedule->nStatus = Preparing;
    // Home folders are added before shares, so they are scheduled first. Nothing is cleared here,
    // so a second call appends the same folders again.
    Each_Reachable_Home_Media_Folder([this](Lm_User_Start&, const char* pszFolder) { add_source(*this, pszFolder); });
    add_shares(*this, ptShares);
}

static void set_handling_path(PT_LMTHUBNAIL_STATUS ptStatus, const std::string& strPath)
{
    // Copies at most the buffer size minus one and always terminates: with a 256-byte buffer, a
    // 300-character path keeps its first 255 characters.
    size_t n = std::min(strPath.size(), sizeof ptStatus->pszHandlingPath - 1);
    memcpy(ptStatus->pszHandlingPath, strPath.data(), n);
    ptStatus->pszHandlingPath[n] = '\0';
}

// The listing's own type decides: an entry it leaves open (DT_UNKNOWN) is passed over, as is a
// link, so the tool never follows one out of the media folder.
static int schedule_folder(PT_LMTHUBNAIL_STATUS ptStatus, const std::string& strFolder)
{
    // Dir_Holder closes the directory on every return. An open failure comes back as -errno and
    // stops Schedule_Sources at this folder.
    Dir_Holder dir(opendir(Lm_Path(strFolder).c_str()));
    if (!dir)
        return -errno;
    while (struct dirent* ent = readdir(dir.get())) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
            continue;
        if (ent->d_type != DT_DIR && ent->d_type != DT_REG)
            continue;
        std::string entry = strFolder + "/" + ent->d_name;
        // Updated before each tool run, so a progress reader sees the entry being handed over, not
        // just its folder.
        set_handling_path(ptStatus, entry);
        // Only one level is listed here: a subdirectory is handed to the tool whole with -batch,
        // and a regular file with -schedule.
        Execute(LM_THUMBNAIL_SCHEDULE_TOOL, "thumbnail", ent->d_type == DT_DIR ? "-batch" : "-schedule", entry);
    }
    return 0;
}

int O_THUMBNAIL_SHECDULE::Schedule_Sources()
{
    if (!m_ptThumbnailSchedule)
        return LM_E_NO_RECORD;
    PT_LMTHUBNAIL_STATUS status = m_ptThumbnailSchedule;
    status->nStatus = Processing;
    // iRet is cleared so that a successful pass returns 0 even after an earlier failed one.
    status->iRet = 0;
    for (const std::string& folder : m_vecSourcePath) {
        set_handling_path(status, folder);
        int rc = schedule_folder(status, folder);
        // The first folder that cannot be opened ends the pass: later folders are not scheduled,
        // and cnHandledFiles counts only the folders finished before it.
        if (rc < 0) {
            status->iRet = rc;
            status->nStatus = Done;
            return rc;
        }
        status->cnHandledFiles++;
    }
    // Set equal at the end, so a reader can treat handled == total as complete.
    status->cnHandledFiles = status->cnTotalFiles;
    status->nStatus = Done;
    return status->iRet;
}

// The state file held under its lock for one read-modify-write; a missing or unreadable file reads
// as no entries.
struct Locked_State {
    RAIIful::Lock lock;
    RAIIful_Json state;

    // 0, or -37 when the lock is busy.
    int Open()
    {
        if (lock.Get(LM_REDO_THUMBNAIL_JSON, STATE_LOCK_WAIT_MS) != 0)
            return LM_E_LOCK_BUSY;
        // A missing file, or content that is not a dictionary, is replaced by an empty dictionary;
        // the file changes only when Write is called.
        state.Reset(Json_From_File(LM_REDO_THUMBNAIL_JSON));
        if (!state.Get() || !Json_Is_Dict(state.Get()))
            state.Reset(Json_Dict_Init());
        // -12 when even an empty dictionary cannot be made.
        return state.Get() ? 0 : -12;
    }

    // The user's entry, a dictionary; null when there is none.
    json_object* Entry(const char* pszUser)
    {
        json_object* entry = nullptr;
        if (Json_Dict_Find_Obj(state, pszUser, &entry) != 0 || !Json_Is_Dict(entry))
            return nullptr;
        return entry;
    }

    // Open, then the user's entry: 0; -161 null user; -37; -2 no entry.
    int Open_Entry(const char* pszUser, json_object*& ptEntry)
    {
        if (!pszUser)
            return LM_E_NO_RECORD;
        if (int rc = Open())
            return rc;
        ptEntry = Entry(pszUser);
        return ptEntry ? 0 : -2;
    }

    // Writes the whole dictionary with every user's entry while the lock is still held, since the
    // lock lives as long as this object.
    int Write() { return Json_To_File(LM_REDO_THUMBNAIL_JSON, state, 0644); }
};

static int start_entry(const char* pszUser, int nPid, time_t tStart)
{
    Locked_State file;
    // Made before the lock is taken. If Open fails, the holder frees it.
    RAIIful_Json entry(Json_Dict_Init());
    if (int rc = file.Open())
        return rc;
    if (!entry.Get())
        return -12;
    Json_Dict_Add_Int(entry, "pid", nPid);
    Json_Dict_Add_Int64(entry, "start_time", (int64_t)tStart);
    // start_time is what Get_Thumbnail_Queue_And_Reschedule_Base_Number later passes to
    // Get_Number_of_New_Files to count the files imported since the job began.
    Json_Dict_Add_Int64(entry, "queue", 0);
    // Release hands the entry's ownership to the state dictionary.
    int rc = Json_Dict_Add_Dict(file.state, pszUser, entry.Release());
    return rc < 0 ? rc : file.Write();
}

static int Set_User_Thumbnail_Queue_Number_Reset_Pid(const char* pszUser, long long nQueue)
{
    Locked_State file;
    json_object* entry = nullptr;
    if (int rc = file.Open_Entry(pszUser, entry))
        return rc;
    // pid -1 marks the user as having no tracked worker, which Get_User_Thumbnail_Schedule_PID
    // reports as -114.
    Json_Dict_Add_Int(entry, "pid", -1);
    Json_Dict_Add_Int64(entry, "queue", nQueue);
    return file.Write();
}

static void Reset_Thumbnail_Schedule_Status()
{
    // Removes the whole file, every user's entry with it. When the lock is busy the file is left
    // as it is.
    if (Is_Regular_File(LM_REDO_THUMBNAIL_JSON) != 1)
        return;
    RAIIful::Lock lock;
    if (lock.Get(LM_REDO_THUMBNAIL_JSON, STATE_LOCK_WAIT_MS) == 0)
        unlink(Lm_Path(LM_REDO_THUMBNAIL_JSON).c_str());
}

static int run_job(O_THUMBNAIL_SHECDULE& job, const char* pszUser, json_object* ptShares)
{
    if (!job.m_ptThumbnailSchedule || !pszUser)
        return LM_E_NO_RECORD;
    // The entry carries this process's pid before any scheduling starts, so a reader can find the
    // worker through it while the pass runs.
    int rc = start_entry(pszUser, (int)getpid(), time(nullptr));
    if (rc < 0)
        return rc;
    job.Get_Source_Folder_List(ptShares);
    if ((rc = job.Schedule_Sources()) < 0)
        return rc;
    long long queue = 0;
    // A queue that cannot be read is reported as -161, not as the code Stat_Thumbnail_Schedule
    // returned.
    if (Stat_Thumbnail_Schedule(nullptr, &queue) < 0)
        return LM_E_NO_RECORD;
    if (queue > 0)
        return Set_User_Thumbnail_Queue_Number_Reset_Pid(pszUser, queue);
    Reset_Thumbnail_Schedule_Status();
    return 0;
}

int Schedule_Media_Thumbnail(O_THUMBNAIL_SHECDULE& job, const char* pszUser, json_object* ptShares)
{
    int rc = run_job(job, pszUser, ptShares);
    // Called with every result, failures included, before the record is released.
    Lm_Job_Finish(rc);
    job.Release_Share_Memory();
    return rc;
}

int Schedule_Media_Thumbnail(const char* pszUser, json_object* ptShares)
{
    O_THUMBNAIL_SHECDULE job;
    return Schedule_Media_Thumbnail(job, pszUser, ptShares);
}

int Get_Schedule_Thumbnail_Progress(int iPid, PT_LMTHUBNAIL_STATUS ptStatus)
{
    // Any nonzero result from Check_Process is returned as it is, and the record is not read.
    int rc = Check_Process(iPid);
    if (rc != 0)
        return rc;
    int attached = 0;
    return Lm_Job_Record_Read(iPid, sizeof *ptStatus, ptStatus, &attached);
}

int Get_User_Thumbnail_Schedule_PID(const char* pszUser, int& nPid)
{
    Locked_State file;
    json_object* entry = nullptr;
    if (int rc = file.Open_Entry(pszUser, entry))
        return rc;
    int pid = -1;
    // A missing pid and pid -1 both give -114 with nPid set to -1. The errors before this return
    // leave nPid untouched.
    if (Json_Dict_Find_Int(entry, "pid", &pid) != 0 || pid == -1) {
        nPid = -1;
        return LM_E_NONE_TRACKED;
    }
    nPid = pid;
    return 0;
}

int Is_Thumbnail_Schedule_Worker_Alive(int nPid)
{
    if (nPid <= 0 || Check_Process(nPid) != 0)
        return 0;
    LM_THUMBNAIL_SCHEDULE_STATUS status;
    int attached = 0;
    // Alive only if the process exists and its record reads back with attached above zero.
    return Lm_Job_Record_Read(nPid, sizeof status, &status, &attached) == 0 && attached > 0 ? 1 : 0;
}

int Forget_Dead_Thumbnail_Schedule(const char* pszUser, int nPid)
{
    Locked_State file;
    json_object* entry = nullptr;
    int rc = file.Open_Entry(pszUser, entry);
    if (rc < 0)
        return rc == -2 ? 0 : rc;
    int pid = 0;
    // Cleared only while the stored pid is still nPid, so a worker that has since written its own
    // pid is kept. A missing entry counts as done.
    if (Json_Dict_Find_Int(entry, "pid", &pid) != 0 || pid != nPid)
        return 0;
    Json_Dict_Add_Int(entry, "pid", -1);
    return file.Write();
}

int Get_Thumbnail_Queue_And_Reschedule_Base_Number(const char* pszUser, long long& nEventBuf, int& nPid,
                                                   long long& nBaseNumber)
{
    if (!pszUser)
        return LM_E_NO_RECORD;
    nEventBuf = 0;
    nBaseNumber = 0;
    if (Stat_Thumbnail_Schedule(nullptr, &nEventBuf) != 0)
        return LM_E_QUEUE_UNREADABLE;
    // An empty queue discards all tracking and returns 0, with nPid as the caller left it.
    if (nEventBuf == 0) {
        Reset_Thumbnail_Schedule_Status();
        return 0;
    }
    RAIIful_Json entry;
    {
        Locked_State file;
        json_object* found = file.Open() == 0 ? file.Entry(pszUser) : nullptr;
        if (!found)
            return 0;
        // A copy is taken so that the lock is released at the end of this block. The calls below
        // take the same lock themselves.
        entry.Reset(Json_Obj_Dup(found));
    }
    int pid = 0;
    if (Json_Dict_Find_Int(entry, "pid", &pid) == 0) {
        nPid = pid;
        // A live worker gives 115 with nPid set and nBaseNumber 0. A dead worker's pid is cleared,
        // and the current queue is stored.
        if (pid > 0 && Is_Thumbnail_Schedule_Worker_Alive(pid))
            return LM_QUEUE_MEASURED;
        if (pid > 0) {
            Set_User_Thumbnail_Queue_Number_Reset_Pid(pszUser, nEventBuf);
            nPid = -1;
        }
    }
    // With no stored queue, the current queue is used.
    int64_t stored = nEventBuf;
    Json_Dict_Find_Int64(entry, "queue", &stored);
    int64_t start = 0;
    long long newFiles = 0;
    if (Json_Dict_Find_Int64(entry, "start_time", &start) == 0) {
        newFiles = Get_Number_of_New_Files((long)start);
        // A negative result from Get_Number_of_New_Files, such as an error code, counts as no new
        // files.
        if (newFiles < 0)
            newFiles = 0;
    }
    nBaseNumber = stored + newFiles;
    if (nBaseNumber < nEventBuf)
        Set_User_Thumbnail_Queue_Number_Reset_Pid(pszUser, nEventBuf - newFiles);
    return LM_QUEUE_MEASURED;
}
