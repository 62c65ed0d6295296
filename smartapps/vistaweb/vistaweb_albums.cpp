// The smart-album acts of vistaweb: recognition status, the albums with their covers, periods and
// pages, the user's scene choices and the scene album search. Each act reads its parameters in the
// order its messages are checked, calls one library service and answers its results through its
// own table.
#include "smartapps/vistaweb/vistaweb_acts.h"

#include "cgi/period_pages.h"
#include "cgi/request_params.h"
#include "host/cgi.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "smart/recognition.h"
#include "smart/smartlib.h"

#include <cstring>

// Lists that have no "not found": busy, no memory, anything else.
static const Cgi_Answer kListFailed[] = {
    {-37, LM_CGI_BUSY, VW_MSG_BUSY},
    {-12, LM_CGI_NO_MEMORY, nullptr},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// An album that may not exist for the user.
static const Cgi_Answer kAlbumFailed[] = {
    {-37, LM_CGI_BUSY, VW_MSG_BUSY},
    {-12, LM_CGI_NO_MEMORY, nullptr},
    {-61, LM_CGI_BAD_PARAMETER, VW_MSG_NO_ALBUM},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// The periods of an album and the shown state of albums: a JSON value not made is unexpected.
static const Cgi_Answer kAlbumChangeFailed[] = {
    {-61, LM_CGI_BAD_PARAMETER, VW_MSG_NO_ALBUM},
    {-37, LM_CGI_BUSY, VW_MSG_BUSY},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// Changes naming files of an album.
static const Cgi_Answer kImageChangeFailed[] = {
    {-61, LM_CGI_BAD_PARAMETER, VW_MSG_NO_IMAGE_OR_ALBUM},
    {-37, LM_CGI_BUSY, VW_MSG_BUSY},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static Cgi_Reply no_json()
{
    return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
}

// {"success": true, "total": the list's size, "items": the list}.
static Cgi_Reply list_answer(RAIIful_Json& list)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return no_json();
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "total", Json_List_Size(list));
    Json_Dict_Add_List(answer, "items", list.Release());
    return Cgi_Payload(answer.Release());
}

// A JSON list sent as one parameter: pszAbsentMsg when absent, pszNotListMsg when it is no JSON or
// another JSON value.
static Cgi_Reply json_list_param(const char* pszName, RAIIful_Json& list, const char* pszAbsentMsg,
                                 const char* pszNotListMsg)
{
    const char* pszText = Hostapi_Cgi_Get_Param(pszName);
    if (!pszText)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszAbsentMsg);
    list.Reset(Json_From_String(pszText));
    if (!list.Get() || !Json_Is_List(list))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszNotListMsg);
    return Cgi_Reply();
}

// The show state "set": 1 show, 0 hide.
static Cgi_Reply show_state_param(int& nSet)
{
    if (Hostapi_Cgi_Get_Boolean_Param("set", &nSet) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "get show state error.");
    return Cgi_Reply();
}

static Cgi_Reply album_id_param(const char*& pszAlbumID)
{
    return Lm_Param_Text("albumId", pszAlbumID, "get album id error.");
}

// Written by the handler: no header at all before it, only the empty line that ends the CGI header
// block, without which a web server that streams answers refuses the answer (500).
Cgi_Reply Cgi_Version_Answer(const Lm_Caller&)
{
    return Cgi_Headed("\r\n", "{ \"success\": true, \"cgi_version\": \"1.1.0\" }\n");
}

Cgi_Reply Cgi_Get_AI_Recognition_Status(const Lm_Caller&)
{
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json tasks(Json_List_Init());
    if (!answer.Get() || !tasks.Get())
        return no_json();
    int rc = Get_AI_Recognition_Status(tasks);
    if (rc < 0)
        return Cgi_Result(rc, kListFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "tasks", tasks.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_AI_Album_Cover(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    if (Cgi_Reply refused = album_id_param(pszAlbumID))
        return refused;
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_Dict_Init());
    RAIIful_Json covers(Json_List_Init());
    if (!answer.Get() || !items.Get() || !covers.Get())
        return no_json();
    int nCount = 0;
    char* pszType = nullptr;
    int rc = Get_AI_Album_Cover(caller.User(), pszAlbumID, covers, nCount, pszType);
    RAIIful_Char_Pointer type(pszType);
    if (rc < 0)
        return Cgi_Result(rc, kAlbumFailed);
    Json_Dict_Add_Int(items, "numbers", nCount);
    Json_Dict_Add_List(items, "cover", covers.Release());
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Dict(answer, "items", items.Release());
    Json_Dict_Add_Str(answer, "type", type.Get() ? type.Get() : "");
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_AI_Album_Timespan(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    int nMode = 0;
    if (Cgi_Reply refused = album_id_param(pszAlbumID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, VW_MSG_BAD_MODE))
        return refused;
    Lm_Apply_Timezone_Param();
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json time(Json_Dict_Init());
    if (!answer.Get() || !time.Get())
        return no_json();
    int rc = Get_AI_Album_Timespan(caller.User(), pszAlbumID, nMode, time);
    if (rc < 0)
        return Cgi_Result(rc, kAlbumChangeFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "timespan", json_object_object_length(time));
    Json_Dict_Add_Dict(answer, "time", time.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_List_AI_Album(const Lm_Caller&)
{
    int blScene = Lm_Param_Bool_Or("client_support_scene", 0);
    RAIIful_Json list(Json_List_Init());
    if (!list.Get())
        return no_json();
    int rc = List_AI_Album(list);
    if (rc < 0)
        return Cgi_Result(rc, kListFailed);
    // A client that knows no scene albums is not shown their root.
    for (int i = 0; !blScene && i < Json_List_Size(list); ++i) {
        const char* pszID = nullptr;
        if (Json_Dict_Find_Str(Json_List_Child(list, i), "albumID", &pszID) == 0 && strcmp(pszID, "DE:scene") == 0) {
            Json_List_Remove(list, i);
            break;
        }
    }
    return list_answer(list);
}

Cgi_Reply Cgi_List_Sub_AI_Album(const Lm_Caller& caller)
{
    static const char* const kOrders[] = {"count", "name"};
    const char* pszType = nullptr;
    const char* pszOrderBy = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumType", pszType, "get album type error."))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Choice("albumOrder", kOrders, "count", pszOrderBy, "get album order type error."))
        return refused;
    int blAsc = Lm_Param_Int_Or("order", 0) != 0;
    RAIIful_Json list(Json_List_Init());
    if (!list.Get())
        return no_json();
    int rc = List_Sub_AI_Album(caller.User(), pszType, pszOrderBy, blAsc, list);
    if (rc < 0)
        return Cgi_Result(rc, kAlbumFailed);
    return list_answer(list);
}

// One page per period through the period-page loop that lumaro's album pages use, with its bounds.
Cgi_Reply Cgi_List_AI_Album_Media(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    Lm_Album_Page_Params params;
    if (Cgi_Reply refused = album_id_param(pszAlbumID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Album_Pages(params))
        return refused;
    Lm_Apply_Timezone_Param();
    const char* pszUser = caller.User();
    const int blAsc = params.nOrder;
    return Lm_Answer_Period_Pages(Lm_Album_Pages_Request(params, kAlbumFailed),
                                  [&](long tStart, long tEnd, int nNumber, int nOffset, json_object* ptjPage) {
                                      return List_Media_In_AI_Album_By_Time(pszUser, pszAlbumID, tStart, tEnd, blAsc,
                                                                            nNumber, nOffset, ptjPage);
                                  });
}

Cgi_Reply Cgi_Set_Scene_Album_Cover(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    const char* pszMediaID = nullptr;
    if (Cgi_Reply refused = album_id_param(pszAlbumID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszMediaID, "get image id error."))
        return refused;
    int rc = Set_Scene_Album_Cover(caller.User(), pszAlbumID, pszMediaID);
    if (rc < 0)
        return Cgi_Result(rc, kImageChangeFailed);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Set_Scene_Album_State(const Lm_Caller& caller)
{
    RAIIful_Json albums;
    int nSet = 0;
    if (Cgi_Reply refused = json_list_param("albumId", albums, "get album id error.", "album id not JSON list."))
        return refused;
    if (Cgi_Reply refused = show_state_param(nSet))
        return refused;
    int rc = Set_Scene_Album_State(caller.User(), albums, nSet);
    if (rc < 0)
        return Cgi_Result(rc, kAlbumChangeFailed);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Set_Media_Scene_State(const Lm_Caller& caller)
{
    RAIIful_Json images;
    const char* pszAlbumID = nullptr;
    int nSet = 0;
    if (Cgi_Reply refused = json_list_param("mediaId", images, "get image ID error.", "image ID not JSON list."))
        return refused;
    if (Cgi_Reply refused = album_id_param(pszAlbumID))
        return refused;
    if (Cgi_Reply refused = show_state_param(nSet))
        return refused;
    int rc = Set_Media_Scene_State(caller.User(), pszAlbumID, images, nSet);
    if (rc < 0)
        return Cgi_Result(rc, kImageChangeFailed);
    return Cgi_Plain_Success();
}

// Face albums are not searched here: "face" is always an empty list.
Cgi_Reply Cgi_Search_AI_Album(const Lm_Caller& caller)
{
    const char* pszKey = Hostapi_Cgi_Get_Param("searchKey");
    if (!pszKey || !*pszKey)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty search keyword");
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json scenes(Json_List_Init());
    RAIIful_Json faces(Json_List_Init());
    if (!answer.Get() || !scenes.Get() || !faces.Get())
        return no_json();
    int rc = Search_Scene_Album(caller.User(), pszKey, scenes);
    if (rc != 0)
        return Cgi_Result(rc, kListFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "scene", scenes.Release());
    Json_Dict_Add_List(answer, "face", faces.Release());
    return Cgi_Payload(answer.Release());
}
