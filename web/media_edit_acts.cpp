// The media edit acts of description, favourite marks and capture times. Only the description act
// tests the write right itself; the others leave the rights (the read right of a favourite mark, the
// write right of a capture time) to the library, which decides them first.
#include "catalogue/ops/media_edits.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "catalogue/ops/media_access.h"
#include "catalogue/ops/sql_fragments.h"

#include <stdio.h>

// The answers of the acts' own checks; the library's results answer through the tables below.
#define MSG_IDS_NOT_LIST "image ID not JSON list."  // setFavorite
#define MSG_GET_STATE "get state error."            // setFavorite
#define MSG_TIME_PARAMS "image ID"                  // setFileTime, setMultiFileTime: a parameter missing
#define MSG_TIME_MODE "change mode"                 // setMultiFileTime

static const Cgi_Answer kDescriptionLevel[] = {
    kCgiBusyRow,
    {-61, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID_NO_STOP},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kDescriptionUpdate[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kFavorite[] = {
    kCgiBusyRow,
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_NO_PRIVILEGE},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kTimeKnown[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_PARAMETER_SHORT},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_ACL},
};

// Table T of the capture-time acts; any other failure answers 5052 with the result itself as its
// message ("-161").
static Cgi_Reply time_result(int rc)
{
    if (rc == -37 || rc == -16 || rc == -22 || rc == -13)
        return Cgi_Result(rc, kTimeKnown);
    // The process answers once and ends, so the text outlives the reply.
    static char text[16];
    snprintf(text, sizeof text, "%d", rc);
    return Cgi_Error(LM_CGI_UNEXPECTED, text);
}

Cgi_Reply Cgi_Media_Set_Description(const Lm_Caller& caller)
{
    const char* pszID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszID, LM_MSG_GET_IMAGE_ID))
        return refused;
    const char* pszDesc = Hostapi_Cgi_Get_Param("mediaDesc");
    int level = Get_User_File_Folder_Permission(caller.User(), pszID, 1);
    if (level < 0)
        return Cgi_Result(level, kDescriptionLevel);
    if (level != LM_LEVEL_READ_WRITE)
        return Cgi_Error(LM_CGI_NO_PERMISSION, LM_MSG_HAS_NO_PRIVILEGE);
    int rc = Update_File_Single_Column(pszID, "description", pszDesc);
    if (rc < 0)
        return Cgi_Result(rc, kDescriptionUpdate);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Favorite_State(const Lm_Caller& caller)
{
    const char* pszIDs = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszIDs, LM_MSG_GET_IMAGE_ID))
        return refused;
    RAIIful_Json list;
    if (Cgi_Reply refused = Lm_Param_Json_List("mediaId", list, MSG_IDS_NOT_LIST, MSG_IDS_NOT_LIST))
        return refused;
    if (Json_List_Size(list) > LM_MEDIA_LIST_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, LM_MSG_GET_IMAGE_ID);
    int blSet = 0;
    if (Hostapi_Cgi_Get_Boolean_Param("set", &blSet) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_GET_STATE);
    int rc = Set_Media_Favorite_State(caller.User(), list, blSet);
    if (rc < 0)
        return Cgi_Result(rc, kFavorite);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Set_Single_File_time(const Lm_Caller& caller)
{
    const char* pszID = Hostapi_Cgi_Get_Param("mediaId");
    const char* pszTime = Hostapi_Cgi_Get_Param("time");
    const char* pszZone = Hostapi_Cgi_Get_Param("timezone");
    if (!pszID || !pszTime || !pszZone)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_TIME_PARAMS);
    int rc = Set_Single_File_Time(caller.User(), pszID, pszTime, pszZone);
    if (rc < 0)
        return time_result(rc);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Set_Files_time(const Lm_Caller& caller)
{
    RAIIful_Json list;
    if (Cgi_Reply refused = Lm_Param_Json_List("mediaId", list, LM_MSG_GET_IMAGE_ID, LM_MSG_GET_IMAGE_ID))
        return refused;
    if (Json_List_Size(list) == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, LM_MSG_GET_IMAGE_ID);
    const char* pszTime = Hostapi_Cgi_Get_Param("time");
    const char* pszZone = Hostapi_Cgi_Get_Param("timezone");
    if (!pszTime || !pszZone)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_TIME_PARAMS);
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("mode", nMode, MSG_TIME_MODE))
        return refused;
    int rc = Set_Files_Time(caller.User(), list, pszTime, pszZone, nMode);
    if (rc < 0)
        return time_result(rc);
    return Cgi_Plain_Success();
}
