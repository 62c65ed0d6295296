// egress's video acts: the state of a video's playback transcode, and the transcode itself with
// its byte range once it is made.
#include "transfer/egress/egress_acts.h"

#include "host/cgi.h"
#include "host/json_layer.h"
#include "host/thumbnail.h"

#include <unistd.h>

#include <cstdlib>

// The default and the longest wait for a transcode, in one-second rounds.
#define EGRESS_PREVIEW_WAIT_ROUNDS 30
#define EGRESS_MAX_PREVIEW_ROUNDS 60

// Maps a transcode state (the absolute value of the status call's return) to the error code
// answered for it; a state missing from the table is answered as LM_CGI_UNEXPECTED.
struct Transcode_Answer {
    int nState;  // the absolute transcode state
    int nCode;
};

static const Transcode_Answer kTranscodeStates[] = {
    {1, LM_CGI_NOT_APPLIED},         {11, LM_CGI_SETTINGS_UNREADABLE}, {61, LM_CGI_SETTINGS_UNREADABLE},
    {196, LM_CGI_SETTINGS_UNREADABLE}, {28, EGRESS_NO_ROOM},           {115, EGRESS_STILL_MAKING},
    {152, LM_CGI_SHARE_NOT_USABLE},  {191, EGRESS_NOT_SUPPORTED},
};

// A handle that loads a video's playback transcode and ignores the thumbnail schedule; both the
// status act and the preview act build theirs here.
static libapp::Thumbnail transcode_handle()
{
    libapp::Thumbnail handle;
    handle.lo.bIgnoreThumbnailSchedule = true;
    handle.lo.bVideoTranscode = true;
    return handle;
}

Cgi_Reply Get_Video_Transcode_Status(const Lm_Caller& caller)
{
    Lm_Media_Param media;
    RAIIful_Char_Pointer pszPath;
    if (Cgi_Reply refused = Egress_Check_File_Access(caller, EGRESS_LOOK_STAT, media, pszPath))
        return refused;
    libapp::Thumbnail handle = transcode_handle();
    // abs folds a negative return into its positive state, so -115 and 115 both find the row for
    // 115, still making.
    int nState = abs(handle.Video_Status_and_File_Info_with_Physical_Path(pszPath, nullptr, nullptr));
    // State 0 is a finished transcode: the answer is {"success": true} rather than an error code.
    if (nState == 0) {
        RAIIful_Json answer(Json_Dict_Init());
        if (!answer.Get() || Json_Dict_Add_Bool(answer, "success", true) != 0)
            return Egress_Error(LM_CGI_UNEXPECTED);
        return Cgi_Payload(answer.Release());
    }
    for (const Transcode_Answer& row : kTranscodeStates)
        if (row.nState == nState)
            return Egress_Error(row.nCode);
    return Egress_Error(LM_CGI_UNEXPECTED);
}

// The rounds a preview waits: "wait_timeout" when given (at most the limit), else the default.
static Cgi_Reply preview_rounds(int& nRounds)
{
    nRounds = EGRESS_PREVIEW_WAIT_ROUNDS;
    // Without "wait_timeout" the default of 30 rounds stays.
    if (Cgi_Reply refused = Lm_Param_Int_If_Given("wait_timeout", nRounds, Egress_Refusal, LM_CGI_BAD_PARAMETER))
        return refused;
    // A larger value is clamped, e.g. 90 becomes 60. Zero or a negative value is kept, so the loop
    // in the preview makes no wait at all.
    if (nRounds > EGRESS_MAX_PREVIEW_ROUNDS)
        nRounds = EGRESS_MAX_PREVIEW_ROUNDS;
    return Cgi_Reply();
}

// Unlike the status table, this reads the signed return: -1 means "not applied", and any code not
// listed is reported with its value.
static Cgi_Reply transcode_answer(int rc)
{
    switch (rc) {
    case 0:
        return Cgi_Reply();
    case -28:
        return Egress_Error(EGRESS_NO_ROOM);
    case -152:
        return Egress_Error(LM_CGI_SHARE_NOT_USABLE);
    case -115:
        return Egress_Error(EGRESS_STILL_MAKING);
    case -191:
        return Egress_Error(EGRESS_NOT_SUPPORTED);
    case -1:
        return Egress_Error(LM_CGI_NOT_APPLIED);
    default:
        return Egress_Error(LM_CGI_UNEXPECTED, "return", rc);
    }
}

Cgi_Reply Download_Video_Preview_File(const Lm_Caller& caller)
{
    Lm_Media_Param media;
    RAIIful_Char_Pointer pszPath;
    if (Cgi_Reply refused = Egress_Check_File_Access(caller, EGRESS_LOOK_EXISTING, media, pszPath))
        return refused;
    int nRounds = 0;
    if (Cgi_Reply refused = preview_rounds(nRounds))
        return refused;
    libapp::Thumbnail handle = transcode_handle();
    // The first load needs no sleep, so a ready transcode is sent at once. While the transcode is
    // still being made (-115), the load is retried once a second; 30 rounds waits at most about 30
    // s.
    int rc = handle.Load_Video_with_Physical_Path_Non_Blocking(pszPath);
    for (int i = 0; i < nRounds && rc == -115; ++i) {
        sleep(1);
        rc = handle.Load_Video_with_Physical_Path_Non_Blocking(pszPath);
    }
    // A transcode still being made after the last round is answered as EGRESS_STILL_MAKING, as it
    // would be with no wait.
    if (Cgi_Reply refused = transcode_answer(rc))
        return refused;
    std::string strTranscode, strName;
    if (handle.Find_The_Video_Trancode_Path(&strTranscode, "normal") != 0)
        return Egress_Error(LM_CGI_NOT_FOUND, "transfile", 1);
    if (!Egress_Encoded_Base_Name(strTranscode, strName))
        return Egress_Error(EGRESS_TRANSFER_FAILED);
    return Egress_Send_File(strTranscode, strName, "file_size");
}
