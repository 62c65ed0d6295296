// The duplicate acts: the copies of one duplicate group, and of up to 300 groups at once keyed by
// their IDs. The library decides what the caller sees; a group ID it cannot read answers "bad album ID.".
#include "catalogue/ops/duplicates.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

// Most groups one listMultiDuplicate request may name.
#define LM_DUPLICATE_GROUPS_MAX 300

// The answers of listMultiDuplicate's own checks of its album ID list.
#define MSG_IDS_MISSING "album ID"
#define MSG_IDS_NOT_JSON "album ID not json"
#define MSG_TOO_MANY_IDS "too many album ID"

static const Cgi_Answer kDuplicateFailed[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_BAD_ALBUM_ID},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

Cgi_Reply Cgi_List_Single_Duplicate_Files(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszAlbumID, LM_MSG_ALBUM_ID))
        return refused;
    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_List_Init());
    if (!answer.Get() || !items.Get())
        return Cgi_Error(LM_CGI_UNEXPECTED);
    int rc = List_Duplicate_Album_Medias(caller.User(), pszAlbumID, items);
    if (rc < 0)
        return Cgi_Result(rc, kDuplicateFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "items", items.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_List_Duplicate_Albums_File(const Lm_Caller& caller)
{
    const char* pszIDs = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszIDs, MSG_IDS_MISSING))
        return refused;
    RAIIful_Json ids(Json_From_String(pszIDs));
    if (!Json_Is_List(ids))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_IDS_NOT_JSON);
    int n = Json_List_Size(ids);
    if (n > LM_DUPLICATE_GROUPS_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_TOO_MANY_IDS);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_UNEXPECTED);
    for (int i = 0; i < n; ++i) {
        const char* id = Json_Get_String(Json_List_Child(ids, i));
        RAIIful_Json group(Json_Dict_Init());
        RAIIful_Json items(Json_List_Init());
        if (!group.Get() || !items.Get())
            return Cgi_Error(LM_CGI_UNEXPECTED);
        int rc = List_Duplicate_Album_Medias(caller.User(), id, items);
        if (rc < 0)
            return Cgi_Result(rc, kDuplicateFailed);
        Json_Dict_Add_List(group, "items", items.Release());
        // The same ID twice is one key, its copies as the last read found them.
        Json_Dict_Add_Dict(answer, id, group.Release());
    }
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}
