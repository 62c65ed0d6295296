// The deletion acts (delMedia, removeDuplicate, delProgress) and the start and progress answers
// every job act shares. Checks run inside the request; the job itself runs in a worker of its own.
#include "web/job_acts.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/duplicates.h"
#include "catalogue/ops/lmrecycle.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/long_jobs.h"
#include "catalogue/ops/media_access.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The answers of the job acts' own checks; the library's results answer through the tables below.
#define MSG_PID "pid"
#define MSG_PID_JSON "Can't create the json object."  // the answer naming a started job
#define MSG_PROGRESS_JSON "response json"
#define MSG_INTERRUPTED "interrupted"
#define MSG_FILE_PATH "file path."
#define MSG_DUPLICATES "unexpected 1"                 // removeDuplicate

// A deletion's result, by its absolute value (looked up negated).
static const Cgi_Answer kRecycleFailed[] = {
    {-1, LM_CGI_NO_PERMISSION, LM_MSG_ACL},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_ACL},
    {-153, LM_CGI_NO_PERMISSION, LM_MSG_ACL},
    {-2, LM_CGI_NOT_FOUND, LM_MSG_FILE_NOT_EXISTS},
    {-30, LM_CGI_READ_ONLY, LM_MSG_ACL},
    {CGI_ANY_RESULT, LM_CGI_HOST_FAILED, nullptr},
};

static const Cgi_Answer kMediaPathFailed[] = {
    {-219, LM_CGI_NOT_FOUND, MSG_FILE_PATH},
    {LM_E_NO_ROW, LM_CGI_NOT_FOUND, MSG_FILE_PATH},
    kCgiBusyRow,
    {LM_E_INVALID, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, MSG_FILE_PATH},
};

static const Cgi_Answer kDuplicatesFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, MSG_DUPLICATES},
};

static Cgi_Reply system_error(int rc)
{
    return Cgi_Error(LM_CGI_SYSTEM_ERROR, strerror(abs(rc)));
}

Cgi_Reply Lm_Job_Pid_Reply(int iPid)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get() || Json_Dict_Add_Bool(answer, "success", true) < 0 || Json_Dict_Add_Int(answer, "pid", iPid) < 0)
        return Cgi_Error(LM_CGI_NO_MEMORY, MSG_PID_JSON);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Lm_Job_Start_Reply(const Lm_Caller& caller, const std::function<int()>& fnPrepare,
                             const std::function<void()>& fnJob)
{
    pid_t pid = 0;
    int rc = Lm_Job_Start(fnPrepare, fnJob, &pid, caller.strUser.c_str());
    if (rc < 0)
        return system_error(rc);
    return Lm_Job_Pid_Reply((int)pid);
}

Cgi_Reply Lm_Job_Running_Reply(long long llTotal, long long llHandled, int nStatus)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, MSG_PROGRESS_JSON);
    double progress = llTotal > 0 ? (double)(llHandled < 0 ? 0 : llHandled) / (double)llTotal : 0.0;
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Double(answer, "progress", progress);
    Json_Dict_Add_Int(answer, "total", (int)llTotal);
    Json_Dict_Add_Int(answer, "done", (int)llHandled);
    if (nStatus >= 0)
        Json_Dict_Add_Int(answer, "status", nStatus);
    return Cgi_Payload(answer.Release());
}

static Cgi_Reply finished_reply(int iPid, int nStatus)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, MSG_PROGRESS_JSON);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "pid", iPid);
    Json_Dict_Add_Double(answer, "progress", 1.0);
    if (nStatus >= 0)
        Json_Dict_Add_Int(answer, "status", nStatus);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Lm_Job_Progress_Reply(const Lm_Caller& caller, const Lm_Job_Progress_Form& form)
{
    int pid = 0;
    if (Hostapi_Cgi_Get_Integer_Param("pid", &pid) != 0 || pid < 1)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_PID);
    // Another user's job is as unknown to the caller as a pid that was never a job: the answer
    // tells neither whether it exists nor how far it is.
    std::string owner;
    int known = Lm_Job_Owner(pid, owner);
    if (known < 0)
        return system_error(known);
    if (known == 0 || (owner != caller.strUser && !caller.blAdmin))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_PID);
    std::vector<char> record(form.cbRecord);
    Lm_Job_State state = LM_JOB_UNKNOWN;
    int result = 0;
    int rc = Lm_Job_Progress(pid, form.cbRecord, record.data(), &state, &result, form.pfnVerdict);
    if (rc < 0)
        return system_error(rc);
    switch (state) {
    case LM_JOB_ENDED:
        return result == 0 ? finished_reply(pid, form.nFinishedStatus) : form.pfnFailed(result);
    case LM_JOB_INTERRUPTED:
        return Cgi_Error(LM_CGI_HOST_FAILED, MSG_INTERRUPTED);
    case LM_JOB_RUNNING:
        return form.pfnRunning(record.data());
    case LM_JOB_UNKNOWN:
        break;
    }
    return finished_reply(pid, form.nFinishedStatus);
}

static Cgi_Reply recycle_failed(int iResult)
{
    return Cgi_Result(-abs(iResult), kRecycleFailed);
}

static Cgi_Reply recycle_running(const void* pRecord)
{
    const LMRECYCLE_STATUS* status = (const LMRECYCLE_STATUS*)pRecord;
    if (status->iRet != 0)
        return recycle_failed(status->iRet);
    return Lm_Job_Running_Reply(status->cnTotalFiles, status->cnHandledFiles, -1);
}

Cgi_Reply Cgi_Get_Progress_of_Recycle(const Lm_Caller& caller)
{
    static const Lm_Job_Progress_Form form = {sizeof(LMRECYCLE_STATUS), -1, recycle_failed, recycle_running,
                                              Recycle_Job_Verdict};
    return Lm_Job_Progress_Reply(caller, form);
}

// The absolute path of a file's virtual path: empty when the host cannot convert it.
static Cgi_Reply absolute_path(const char* pszVirtual, char (&absolute)[4096])
{
    if (!pszVirtual || Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtual, sizeof absolute, absolute, 0) < 0)
        return Cgi_Error(LM_CGI_NOT_FOUND, MSG_FILE_PATH);
    return Cgi_Reply();
}

// Puts one file (its absolute path) into the job after the checks the request can make itself.
static Cgi_Reply add_file(const Lm_Caller& caller, const char* pszAbsolute, const char* pszID, Lm_Recycle_Job& job)
{
    if (Is_Regular_File(pszAbsolute) != 1) {
        Recycle_Forget_Missing_File(caller.User(), pszID, pszAbsolute);
        return Cgi_Error(LM_CGI_NOT_FOUND, LM_MSG_FILE_NOT_EXISTS);
    }
    job.emplace(pszAbsolute, pszID);  // a path met twice keeps its first ID
    return Cgi_Reply();
}

// The same from the file's virtual path.
static Cgi_Reply add_to_job(const Lm_Caller& caller, const char* pszVirtual, const char* pszID, Lm_Recycle_Job& job)
{
    char absolute[4096];
    if (Cgi_Reply refused = absolute_path(pszVirtual, absolute))
        return refused;
    return add_file(caller, absolute, pszID, job);
}

static Cgi_Reply start_deletion(const Lm_Caller& caller, const Lm_Recycle_Job& job)
{
    int auth = Hostapi_Cgi_Get_User_Auth_Type();
    std::string user = caller.strUser;
    return Lm_Job_Start_Reply(caller, [] { return O_RECYCLE_STATUS::Get_Instance().Create_Share_Memory(); },
                              [auth, user, &job] { Recycle_Delete_Files(auth, user.c_str(), job); });
}

// The user's right to remove a file, judged once per folder: every file of a folder shares the
// answer, so a list naming many files of a folder the user cannot change costs one judgement.
static Cgi_Reply may_remove(const Lm_Caller& caller, const char* pszAbsolute, std::map<std::string, int>& folders)
{
    std::string path = pszAbsolute;
    size_t slash = path.rfind('/');
    std::string folder = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    auto known = folders.find(folder);
    int rc = known != folders.end() ? known->second
                                    : folders[folder] = Lm_User_May_Remove_In(caller.User(), pszAbsolute, folder.c_str());
    return rc < 0 ? recycle_failed(rc) : Cgi_Reply();
}

// The job of the media keys: each media's file, checked as the request can check it.
static Cgi_Reply deletion_job(const Lm_Caller& caller, const std::vector<Lm_Row_Key>& keys, Lm_Recycle_Job& job)
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return Cgi_Result(rc, kMediaPathFailed);
    Lm_Path_Finder paths(db);
    std::map<std::string, int> folders;
    for (const Lm_Row_Key& key : keys) {
        std::string path, id;
        if ((rc = paths.File_Path(key.strStorage.c_str(), key.llInode, path)) < 0)
            return Cgi_Result(rc, kMediaPathFailed);
        if (!Lm_Item_ID(key.strStorage.c_str(), key.llInode, id))
            return Cgi_Result(LM_E_INVALID, kMediaPathFailed);
        char absolute[4096];
        if (Cgi_Reply refused = absolute_path(path.c_str(), absolute))
            return refused;
        if (Cgi_Reply refused = may_remove(caller, absolute, folders))
            return refused;
        if (Cgi_Reply refused = add_file(caller, absolute, id.c_str(), job))
            return refused;
    }
    return Cgi_Reply();
}

Cgi_Reply Cgi_Delete_File(const Lm_Caller& caller)
{
    RAIIful_Json ids;
    if (Cgi_Reply refused = Lm_Param_Json_List("mediaId", ids, LM_MSG_GET_IMAGE_ID, LM_MSG_GET_IMAGE_ID))
        return refused;
    int n = Json_List_Size(ids);
    if (n < 1 || n > LM_MEDIA_LIST_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, LM_MSG_GET_IMAGE_ID);
    // Every ID is read, and each media kept once, before any file is looked at.
    std::vector<Lm_Row_Key> keys;
    if (Lm_Media_Keys_Of(ids, keys) != 0)
        return Cgi_Result(LM_E_INVALID, kMediaPathFailed);
    Lm_Recycle_Job job;
    if (Cgi_Reply refused = deletion_job(caller, keys, job))
        return refused;
    // The catalogue is closed by now: a worker never starts with it open (Lm_Job_Start).
    return start_deletion(caller, job);
}

Cgi_Reply Cgi_Remove_All_Duplicate_File(const Lm_Caller& caller)
{
    RAIIful_Json items(Json_List_Init());
    if (!items.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    int rc = List_User_All_Duplicate_Files(caller.User(), items);
    if (rc < 0)
        return Cgi_Result(rc, kDuplicatesFailed);
    Lm_Recycle_Job job;
    int n = Json_List_Size(items);
    for (int i = 0; i < n; ++i) {
        json_object* item = Json_List_Child(items, i);
        const char* path = nullptr;
        const char* id = nullptr;
        Json_Dict_Find_Str(item, "path", &path);
        Json_Dict_Find_Str(item, "id", &id);
        if (!id)
            return Cgi_Error(LM_CGI_UNEXPECTED, MSG_DUPLICATES);
        if (Cgi_Reply refused = add_to_job(caller, path, id, job))
            return refused;
    }
    return start_deletion(caller, job);
}
