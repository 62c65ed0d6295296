// intake: the upload program. One request per process: the request and its form fields (a file
// part stays unread), the login session, the upgrade gate, then one act, which streams the file.
#include "transfer/intake/intake_acts.h"
#include "transfer/intake/upload_core.h"

#include "host/cgi.h"
#include "host/host_session.h"
#include "host/user_switch.h"
#include "cgi/cgi_process.h"

#include <cstdio>

// The acts in dispatch order.
static const Lm_Act kIntakeActs[] = {
    {"createDir", Cgi_Create_Dir, LM_ADMITS_USER},
    {"uploadFile", Cgi_Uploading, LM_ADMITS_USER},
    {"autoUploadFile", Cgi_Auto_Upload, LM_ADMITS_USER},
    {"uploadFileThumbnail", Cgi_Upload_Files_Thumbnail, LM_ADMITS_USER},
    {"autoUploadFileThumbnail", Cgi_Auto_Upload_Files_Thumbnail, LM_ADMITS_USER},
    {"uploadBGM", Cgi_Upload_Music, LM_ADMITS_USER},
    {"event", Cgi_Thumbnail_Event_Number_Progress, LM_ADMITS_USER},
    {"progress", Cgi_Metadata_Task_Progress, LM_ADMITS_USER},
    {"clearPoolAll", Cgi_Clear_Upload_Pool, LM_ADMITS_USER},
    {"removeFromPool", Cgi_Remove_File_From_Upload_Pool, LM_ADMITS_USER},
};

static Cgi_Reply serve()
{
    Hostapi_Cgi_Init(1, 0);
    int rc = Hostapi_Cgi_Revive_Session(0);
    if (rc != 0)
        return Cgi_Error(rc == HOST_SESSION_DISABLED ? 5053 : LM_CGI_NO_SESSION);
    const char* user = Hostapi_Cgi_Get_User();
    if (!user)
        return Cgi_Error(LM_CGI_NO_SESSION);
    if (Cgi_Reply refused = Lm_Check_Upgrade_Gate())
        return refused;
    const char* act = Hostapi_Cgi_Get_Param("act");
    const Lm_Act* row = act ? Lm_Find_Act(kIntakeActs, act) : nullptr;
    if (!row)
        return Cgi_Error(LM_CGI_BAD_ACT);
    Lm_Caller caller;
    caller.strUser = user;
    caller.blAdmin = Hostapi_Cgi_Is_Admin() == 1;
    return row->pfnHandler(caller);
}

int main()
{
    Lm_Cgi_Process_Start();
    Remove_Upload_Temp_Files_On_Signal();
    Cgi_Print_Reply(serve());
    fflush(stdout);
    // The upload core leaves the process as the user; it ends as root, as it started, so that what
    // runs at exit (the leak checker of the sanitizer builds among it) may still examine it.
    ChCurProc_To_Root();
    return 0;
}
