// Deletion of media files through the recycle bin: the check pass, the delete pass as the user and
// the progress record. A killed worker leaves each file in place or in its bin, never lost.
#include "catalogue/ops/lmrecycle.h"

#include "base/kill_point.h"
#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/ops/long_jobs.h"
#include "catalogue/ops/media_access.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "host/shares.h"
#include "host/user_switch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

// Rows of deleted files go in one transaction per batch: a batch ends at this many files or after
// this long, so a reader of the catalogue sees them go soon and a long job never holds the lock long.
// Each batch also rewrites the whole removed-file list, which grows with the job: the count limit
// doubles after every batch (up to the most), so those rewrites stay a fixed share of the work.
#define RECYCLE_ROW_BATCH_FILES 1000
#define RECYCLE_ROW_BATCH_FILES_MOST 64000
#define RECYCLE_ROW_BATCH_MSEC 1000

O_RECYCLE_STATUS& O_RECYCLE_STATUS::Get_Instance()
{
    static O_RECYCLE_STATUS instance;
    return instance;
}

O_RECYCLE_STATUS::O_RECYCLE_STATUS()
{
    Create_Share_Memory();
}

O_RECYCLE_STATUS::~O_RECYCLE_STATUS()
{
    Release_Share_Memory();
}

int O_RECYCLE_STATUS::Create_Share_Memory()
{
    if (ptStatus_)
        return 0;
    void* record = nullptr;
    int rc = Lm_Job_Record_Create(sizeof(LMRECYCLE_STATUS), idShmID_, &record);
    ptStatus_ = (PT_LMRECYCLE_STATUS)record;
    return rc;
}

int O_RECYCLE_STATUS::Release_Share_Memory()
{
    void* record = ptStatus_;
    int rc = Lm_Job_Record_Release(idShmID_, &record);
    ptStatus_ = nullptr;
    idShmID_ = -1;
    return rc;
}

void O_RECYCLE_STATUS::Set_Handle_Files(const Lm_Recycle_Job& mapFileList)
{
    std::string names;
    for (const auto& entry : mapFileList) {
        size_t slash = entry.first.rfind('/');
        std::string name = slash == std::string::npos ? entry.first : entry.first.substr(slash + 1);
        std::string next = names.empty() ? name : names + ", " + name;
        if (next.size() >= sizeof szHandleFiles_)
            break;
        names = next;
    }
    memcpy(szHandleFiles_, names.c_str(), names.size() + 1);
}

static std::string holding_folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The host's answers for the files of one folder: the file system, the share and the folder's
// own permission are the same for all of them.
static int check_folder(const char* pszUser, const std::string& path, const std::string& folder)
{
    return Lm_User_May_Remove_In(pszUser, path.c_str(), folder.c_str());
}

// One path of the check pass, as root: 0 or the code that stops the job before anything is touched.
static int check_path(const char* pszUser, const std::string& path, std::map<std::string, int>& folders,
                      PT_LMRECYCLE_STATUS status)
{
    std::string folder = holding_folder(path);
    auto known = folders.find(folder);
    int rc = known != folders.end() ? known->second : folders[folder] = check_folder(pszUser, path, folder);
    if (rc != 0)
        return rc;
    struct stat st;
    if (lstat(Lm_Path(path).c_str(), &st) < 0)
        return 0;  // a missing file stops the delete pass at its turn
    if (!S_ISREG(st.st_mode))
        return LM_E_NOT_FOUND;
    status->cbTotalSize += st.st_size;
    return 0;
}

static int check_pass(const char* pszUser, const Lm_Recycle_Job& job, PT_LMRECYCLE_STATUS status)
{
    std::map<std::string, int> folders;
    for (const auto& entry : job) {
        status->iRet = 0;
        int rc = check_path(pszUser, entry.first, folders, status);
        if (rc != 0) {
            status->iRet = rc;
            return rc;
        }
    }
    return 0;
}

// One file into its bin (as root) or removed, as the user: 0 or a negative code.
static int delete_one(int idAuthType, const char* pszUser, const std::string& path, bool blBin)
{
    std::string real = Lm_Path(path);
    if (!blBin)
        return remove(real.c_str()) == 0 ? 0 : -1;
    ChCurProc_To_Root();
    int rc = Recycle_Remove_File(0, idAuthType, pszUser, path.c_str(), 1);
    ChCurProc_Uid_and_Gid(idAuthType, pszUser);
    if (rc >= 0)
        return 0;
    if (rc == -1 || rc == -EISDIR)
        return rc;
    return unlink(real.c_str()) == 0 ? 0 : -errno;
}

namespace {

// The media IDs of deleted files whose rows are still to go.
class Row_Batch {
public:
    void Add(const std::string& id)
    {
        if (ids_.empty())
            start_ = std::chrono::steady_clock::now();
        ids_.push_back(id);
    }
    bool Full() const
    {
        return ids_.size() >= limit_ ||
               (!ids_.empty() && std::chrono::steady_clock::now() - start_ >=
                                     std::chrono::milliseconds(RECYCLE_ROW_BATCH_MSEC));
    }
    // Removes the rows, as root (the catalogue is root's), in one transaction; a batch that cannot
    // commit goes file by file.
    void Flush(int idAuthType, const char* pszUser, bool blBackToUser);

private:
    std::vector<std::string> ids_;
    size_t limit_ = RECYCLE_ROW_BATCH_FILES;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

static int remove_rows(const std::vector<std::string>& ids, std::vector<LM_Removed_File>& removed)
{
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_FK_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    for (const std::string& id : ids) {
        char* storage = nullptr;
        long long inode = 0;
        if (Get_Storage_Inode_From_File_ID(id.c_str(), &storage, &inode) < 0)
            continue;
        RAIIful_Char_Pointer holder(storage);
        // Listed even without a row, as Remove_File_By_ID lists it.
        removed.push_back(LM_Removed_File{storage, inode});
    }
    if ((rc = Remove_Files_Rows(txn, removed)) < 0)
        return rc;
    return txn.Commit();
}

void Row_Batch::Flush(int idAuthType, const char* pszUser, bool blBackToUser)
{
    if (ids_.empty())
        return;
    ChCurProc_To_Root();
    std::vector<LM_Removed_File> removed;
    if (remove_rows(ids_, removed) == 0) {
        Add_Removed_FileIDs_To_File(removed);
    } else {
        for (const std::string& id : ids_)
            Remove_File_By_ID(id.c_str());
    }
    ids_.clear();
    limit_ = std::min(limit_ * 2, (size_t)RECYCLE_ROW_BATCH_FILES_MOST);
    if (blBackToUser)
        ChCurProc_Uid_and_Gid(idAuthType, pszUser);
}

static int delete_pass(int idAuthType, const char* pszUser, const Lm_Recycle_Job& job, PT_LMRECYCLE_STATUS status)
{
    Row_Batch batch;
    int result = 0;
    for (const auto& entry : job) {
        const std::string& path = entry.first;
        bool bin = Is_Share_Recycle_Bin_Enabled(1, path.c_str()) == 1;
        struct stat st;
        if (lstat(Lm_Path(path).c_str(), &st) < 0) {
            result = -errno;
            break;
        }
        size_t n = std::min(path.size(), sizeof status->pszInfo - 1);
        memcpy(status->pszInfo, path.c_str(), n);
        status->pszInfo[n] = '\0';
        int rc = delete_one(idAuthType, pszUser, path, bin);
        if (rc < 0) {
            result = rc;
            break;
        }
        status->cnHandledFiles += 1;
        status->iRet = 0;
        Lm_Kill_Point("recycle_file_handled");
        batch.Add(entry.second);
        if (batch.Full())
            batch.Flush(idAuthType, pszUser, true);
    }
    // A worker killed from here on has handled every file: its record reads as finished.
    Lm_Kill_Point("recycle_files_handled");
    // Every deleted file's row is gone before the job's end is published.
    batch.Flush(idAuthType, pszUser, false);
    status->iRet = result;
    if (result == 0)
        status->cnHandledFiles = status->cnTotalFiles;
    return result;
}

int Recycle_Delete_Files(int idAuthType, const char* pszUser, Lm_Recycle_Job mapFileList)
{
    if (idAuthType < 0 || idAuthType > 2 || !pszUser || !*pszUser)
        return LM_E_INVALID;
    // Records left by killed deletion workers: each leaves its verdict and goes.
    Lm_Job_Sweep_Dead_Records(sizeof(LMRECYCLE_STATUS), Recycle_Job_Verdict);
    O_RECYCLE_STATUS& handle = O_RECYCLE_STATUS::Get_Instance();
    // The job must never write through a missing record.
    if (handle.Create_Share_Memory() < 0)
        return LM_E_FAILED;
    PT_LMRECYCLE_STATUS status = handle.Status();
    handle.Set_User(pszUser);
    status->cnTotalFiles = (int64_t)mapFileList.size();
    handle.Set_Handle_Files(mapFileList);

    if (check_pass(pszUser, mapFileList, status) == 0) {
        int rc = ChCurProc_Uid_and_Gid(idAuthType, pszUser);
        if (rc < 0)
            status->iRet = rc;
        else
            delete_pass(idAuthType, pszUser, mapFileList, status);
    }
    ChCurProc_To_Root();
    int result = status->iRet;
    Lm_Job_Finish(result);
    handle.Release_Share_Memory();
    return result;
}

static int user_sees_media(const char* pszUser, const char* pszStorage, long long llInode)
{
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    Lm_View_Sql view;
    if ((rc = Lm_Sql_View(db, 1, pszUser, "m", view)) != 0)
        return rc;
    Lm_Statement stmt;
    std::string sql = view.strWith + "SELECT 1 FROM LM_Media AS m WHERE m.storage = :storage AND m.inFile = :inode AND " +
                      view.strCondition + ";";
    if ((rc = stmt.Prepare(db, sql, "Recycle_Forget_Missing_File")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser).Text(":storage", pszStorage).Int(":inode", llInode);
    return stmt.First();
}

int Recycle_Forget_Missing_File(const char* pszUser, const char* pszID, const char* pszAbsPath)
{
    if (!pszUser || !pszID || !pszAbsPath)
        return LM_E_INVALID;
    struct stat st;
    if (lstat(Lm_Path(pszAbsPath).c_str(), &st) == 0 || errno != ENOENT)
        return 0;
    char* storage = nullptr;
    long long inode = 0;
    int rc = Get_Storage_Inode_From_File_ID(pszID, &storage, &inode);
    RAIIful_Char_Pointer holder(storage);
    if (rc < 0)
        return rc;
    if ((rc = user_sees_media(pszUser, storage, inode)) != 1)
        return rc;
    rc = Remove_File_Inner(storage, inode, true);
    return rc < 0 ? rc : 1;
}

int Recycle_Job_Verdict(const void* pRecord, int* pnResult)
{
    const LMRECYCLE_STATUS* status = (const LMRECYCLE_STATUS*)pRecord;
    if (!status || !pnResult)
        return 0;
    if (status->iRet != 0) {
        *pnResult = status->iRet;
        return 1;
    }
    *pnResult = 0;
    return status->cnHandledFiles >= status->cnTotalFiles ? 1 : 0;
}

int LM_Get_Recycle_Progress(int iPid, PT_LMRECYCLE_STATUS ptStatus)
{
    if (!ptStatus)
        return LM_E_INVALID;
    int rc = Check_Process(iPid);
    if (rc != 0)
        return rc;
    return Lm_Job_Record_Read(iPid, sizeof(LMRECYCLE_STATUS), ptStatus, nullptr);
}
