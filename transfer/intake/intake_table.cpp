// The act table of intake and its gate: the login session from the query and the cookies, then the
// request's form fields before the file part, the upgrade gate and the act; nothing of a body is
// read for a caller without a session.
#include "transfer/intake/intake_acts.h"

#include "transfer/intake/upload_core.h"

#include "host/user_switch.h"

static const Lm_Act kIntakeActs[] = {
    {"createDir", Cgi_Create_Dir, LM_ADMITS_USER, LM_WRITES},
    {"uploadFile", Cgi_Uploading, LM_ADMITS_USER, LM_WRITES},
    {"autoUploadFile", Cgi_Auto_Upload, LM_ADMITS_USER, LM_WRITES},
    {"uploadFileThumbnail", Cgi_Upload_Files_Thumbnail, LM_ADMITS_USER, LM_WRITES},
    {"autoUploadFileThumbnail", Cgi_Auto_Upload_Files_Thumbnail, LM_ADMITS_USER, LM_WRITES},
    {"uploadBGM", Cgi_Upload_Music, LM_ADMITS_USER, LM_WRITES},
    {"event", Cgi_Thumbnail_Event_Number_Progress, LM_ADMITS_USER},
    {"progress", Cgi_Metadata_Task_Progress, LM_ADMITS_USER},
    {"clearPoolAll", Cgi_Clear_Upload_Pool, LM_ADMITS_USER, LM_WRITES},
    {"removeFromPool", Cgi_Remove_File_From_Upload_Pool, LM_ADMITS_USER, LM_WRITES},
};

// The upload core leaves the process as the user; it ends as root, as it started, so that what
// runs at exit (the leak checker of the sanitizer builds among it) may still examine it.
static void back_to_root()
{
    ChCurProc_To_Root();
}

static const Lm_Program kIntake = {
    kIntakeActs,
    LM_FORM_ERROR,
    LM_GATE_SESSION_BEFORE_BODY,
    LM_ADMITS_USER,  // an unknown act
    nullptr,         // no default act
    0,               // a request without an act is answered as an unknown one, after the gate
    LM_CGI_SESSION_DISABLED,
    Remove_Upload_Temp_Files_On_Signal,
    back_to_root,
};

const Lm_Program& Intake_Program()
{
    return kIntake;
}
