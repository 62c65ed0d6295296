// thumbnailSchedule and thumbnailProgress: a thumbnail re-schedule started in a worker of the request
// (or the one already running named), and its progress read by the worker's pid.
#include "catalogue/core/settings.h"
#include "catalogue/ops/lmthumbnail.h"
#include "catalogue/ops/long_jobs.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "web/cgi/answers.h"
#include "web/cgi/request_params.h"
#include "web/lm_acts.h"

#include <cstdlib>
#include <cstring>

#define MSG_PROCESSING "processing"
#define MSG_CONF "conf"
#define MSG_PID "pid"
#define MSG_NO_FILE "file not exists"
#define MSG_INTERRUPTED "interrupted"
#define MSG_RESPONSE_JSON "response json"

static Cgi_Reply started(int nPid)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, "Can't create the json object.");
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "pid", nPid);
    return Cgi_Payload(answer.Release());
}

// The media sources chosen for everybody: the "path" list of "@General".
static Cgi_Reply read_shares(RAIIful_Json& shares)
{
    RAIIful_Char_Pointer text;
    if (Get_User_Setting_From_Conf(LM_SETTING_GENERAL, "path", text.Out()) != 0 || !text.Get())
        return Cgi_Error(LM_CGI_USER_UNREADABLE, MSG_CONF);
    shares.Reset(Json_From_String(text.Get()));
    if (!Json_Is_List(shares.Get()))
        return Cgi_Error(LM_CGI_USER_UNREADABLE, MSG_CONF);
    return Cgi_Reply();
}

Cgi_Reply Cgi_Redo_Thumbnail(const Lm_Caller& caller)
{
    int nPid = -1;
    int rc = Get_User_Thumbnail_Schedule_PID(caller.User(), nPid);
    if (rc == 0) {
        if (Is_Thumbnail_Schedule_Worker_Alive(nPid))
            return started(nPid);
        // A worker that died (or was killed) would be named for ever: forget it and start anew.
        Forget_Dead_Thumbnail_Schedule(caller.User(), nPid);
    } else if (rc == -114) {
        return Cgi_Error(LM_CGI_EXISTS, MSG_PROCESSING);
    }
    RAIIful_Json shares;
    if (Cgi_Reply refused = read_shares(shares))
        return refused;
    pid_t worker = 0;
    rc = Start_Thumbnail_Schedule_Job(caller.User(), shares.Get(), &worker);
    if (rc < 0)
        return Cgi_Error(LM_CGI_SYSTEM_ERROR, strerror(abs(rc)));
    return started((int)worker);
}

static Cgi_Reply failed(int nResult)
{
    if (abs(nResult) == 2 || abs(nResult) == 20)
        return Cgi_Error(LM_CGI_NOT_FOUND, MSG_NO_FILE);
    return Cgi_Error(LM_CGI_HOST_FAILED);
}

static Cgi_Reply finished(int nPid)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, MSG_RESPONSE_JSON);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "pid", nPid);
    Json_Dict_Add_Double(answer, "progress", 1.0);
    Json_Dict_Add_Int(answer, "status", Done);
    return Cgi_Payload(answer.Release());
}

static Cgi_Reply running(const LM_THUMBNAIL_SCHEDULE_STATUS& status)
{
    if (status.iRet != 0)
        return failed(status.iRet);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, MSG_RESPONSE_JSON);
    long long handled = status.cnHandledFiles < 0 ? 0 : status.cnHandledFiles;
    double progress = status.cnTotalFiles > 0 ? (double)handled / (double)status.cnTotalFiles : 0.0;
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Double(answer, "progress", progress);
    Json_Dict_Add_Int(answer, "total", (int)status.cnTotalFiles);
    Json_Dict_Add_Int(answer, "done", (int)status.cnHandledFiles);
    Json_Dict_Add_Int(answer, "status", (int)status.nStatus);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_Progress_of_Thumbnail(const Lm_Caller&)
{
    int nPid = 0;
    if (Cgi_Reply refused = Lm_Param_Int("pid", nPid, MSG_PID))
        return refused;
    if (nPid < 1)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_PID);
    LM_THUMBNAIL_SCHEDULE_STATUS status;
    Lm_Job_State state = LM_JOB_UNKNOWN;
    int result = 0;
    int rc = Lm_Job_Progress(nPid, sizeof status, &status, &state, &result);
    if (rc < 0)
        return Cgi_Error(LM_CGI_SYSTEM_ERROR, strerror(abs(rc)));
    switch (state) {
    case LM_JOB_ENDED:
        return result == 0 ? finished(nPid) : failed(result);
    case LM_JOB_INTERRUPTED:
        return Cgi_Error(LM_CGI_HOST_FAILED, MSG_INTERRUPTED);
    case LM_JOB_RUNNING:
        return running(status);
    case LM_JOB_UNKNOWN:
        break;
    }
    return finished(nPid);
}
