// thumbnailSchedule and thumbnailProgress: a thumbnail re-schedule started in a worker of the request
// (or the one already running named), and its progress read by the worker's pid.
#include "catalogue/core/settings.h"
#include "catalogue/ops/lmthumbnail.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "web/job_acts.h"
#include "web/lm_acts.h"

#include <cstdlib>
#include <memory>
#include <string>

#define MSG_PROCESSING "processing"  // a schedule of the caller's is running

// A failed schedule's result, by its absolute value (looked up negated).
static const Cgi_Answer kThumbnailFailed[] = {
    {-2, LM_CGI_NOT_FOUND, LM_MSG_FILE_NOT_EXISTS},
    {-20, LM_CGI_NOT_FOUND, LM_MSG_FILE_NOT_EXISTS},
    {CGI_ANY_RESULT, LM_CGI_HOST_FAILED, nullptr},
};

// The media sources chosen for everybody: the "path" list of "@General".
static Cgi_Reply read_shares(RAIIful_Json& shares)
{
    RAIIful_Char_Pointer text;
    if (Get_User_Setting_From_Conf(LM_SETTING_GENERAL, "path", text.Out()) != 0 || !text.Get())
        return Cgi_Error(LM_CGI_USER_UNREADABLE, LM_MSG_CONF);
    shares.Reset(Json_From_String(text.Get()));
    if (!Json_Is_List(shares.Get()))
        return Cgi_Error(LM_CGI_USER_UNREADABLE, LM_MSG_CONF);
    return Cgi_Reply();
}

Cgi_Reply Cgi_Redo_Thumbnail(const Lm_Caller& caller)
{
    int nPid = -1;
    int rc = Get_User_Thumbnail_Schedule_PID(caller.User(), nPid);
    if (rc == 0) {
        if (Is_Thumbnail_Schedule_Worker_Alive(nPid))
            return Lm_Job_Pid_Reply(nPid);
        // A worker that died (or was killed) would be named for ever: forget it and start anew.
        Forget_Dead_Thumbnail_Schedule(caller.User(), nPid);
    } else if (rc == -114) {
        return Cgi_Error(LM_CGI_EXISTS, MSG_PROCESSING);
    }
    RAIIful_Json shares;
    if (Cgi_Reply refused = read_shares(shares))
        return refused;
    // The job object exists only in the worker, which makes it before the answer is printed.
    std::unique_ptr<O_THUMBNAIL_SHECDULE> job;
    std::string user = caller.strUser;
    json_object* list = shares.Get();
    return Lm_Job_Start_Reply(
        caller,
        [&job] {
            job.reset(new O_THUMBNAIL_SHECDULE);
            return job->m_ptThumbnailSchedule ? 0 : job->m_idShmID;
        },
        [&job, user, list] { Schedule_Media_Thumbnail(*job, user.c_str(), list); });
}

static Cgi_Reply thumbnail_failed(int iResult)
{
    return Cgi_Result(-abs(iResult), kThumbnailFailed);
}

static Cgi_Reply thumbnail_running(const void* pRecord)
{
    const LM_THUMBNAIL_SCHEDULE_STATUS* status = (const LM_THUMBNAIL_SCHEDULE_STATUS*)pRecord;
    if (status->iRet != 0)
        return thumbnail_failed(status->iRet);
    return Lm_Job_Running_Reply(status->cnTotalFiles, status->cnHandledFiles, (int)status->nStatus);
}

Cgi_Reply Cgi_Get_Progress_of_Thumbnail(const Lm_Caller& caller)
{
    static const Lm_Job_Progress_Form form = {sizeof(LM_THUMBNAIL_SCHEDULE_STATUS), Done, thumbnail_failed,
                                              thumbnail_running, nullptr};
    return Lm_Job_Progress_Reply(caller, form);
}
