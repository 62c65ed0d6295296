// The tag acts: the tags a list of media share and the tags any of them has, and adding and deleting
// tags on a list of media. The library decides the per-media rights and applies the skip rule.
#include "catalogue/ops/tags.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"

// The answers of the acts' own checks; the library's results answer through the table below.
#define MSG_ID_NOT_LIST "image ID is NOT json list."
#define MSG_TAG_NOT_LIST "tag is NOT json list."
#define MSG_GET_TAG "get tag error."        // addMediaGeneralTag
#define MSG_GET_TAG_ID "get tag id error."  // delMediaGeneralTag

static const Cgi_Answer kTagFailed[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, LM_MSG_IMAGE_ID},
    {-13, LM_CGI_NO_PERMISSION, LM_MSG_NO_PRIVILEGE},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// `skip_no_permission`: true unless it says false.
static int skip_no_permission()
{
    int skip = 1;
    if (Hostapi_Cgi_Get_Boolean_Param("skip_no_permission", &skip) != 0)
        skip = 1;
    return skip;
}

// The text of a list parameter parsed: pszNotListMsg when it does not parse or is no list.
static Cgi_Reply json_list(const char* pszText, RAIIful_Json& list, const char* pszNotListMsg)
{
    list = Json_From_String(pszText);
    if (!list.Get() || !Json_Is_List(list))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, pszNotListMsg);
    return Cgi_Reply();
}

Cgi_Reply Cgi_Media_List_Tag_Intersect_Union(const Lm_Caller& caller)
{
    const char* pszIDs = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszIDs, LM_MSG_GET_IMAGE_ID))
        return refused;
    RAIIful_Json ids;
    if (Cgi_Reply refused = json_list(pszIDs, ids, MSG_ID_NOT_LIST))
        return refused;
    if (Json_List_Size(ids) == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_ID_NOT_LIST);
    int skip = skip_no_permission();

    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(-12);
    Json_Dict_Add_Bool(answer, "success", true);
    int rc = List_Files_Tag_Union_Intersection(caller.User(), ids, skip, answer);
    if (rc < 0)
        return Cgi_Result(rc, kTagFailed);
    return Cgi_Payload(answer.Release());
}

// The two lists of a tag edit: the media IDs and the tags (texts or IDs) of tag parameter pszTags.
static Cgi_Reply edit_lists(const char* pszTags, const char* pszGetTagMsg, RAIIful_Json& ids, RAIIful_Json& tags)
{
    const char* pszIDs = nullptr;
    const char* pszTagText = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("mediaId", pszIDs, LM_MSG_GET_IMAGE_ID))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text(pszTags, pszTagText, pszGetTagMsg))
        return refused;
    if (Cgi_Reply refused = json_list(pszIDs, ids, MSG_ID_NOT_LIST))
        return refused;
    return json_list(pszTagText, tags, MSG_TAG_NOT_LIST);
}

Cgi_Reply Cgi_Media_Add_General_Tag(const Lm_Caller& caller)
{
    RAIIful_Json ids, tags;
    if (Cgi_Reply refused = edit_lists("mediaTag", MSG_GET_TAG, ids, tags))
        return refused;
    int rc = Add_File_Tag_General(caller.User(), ids, tags, skip_no_permission());
    if (rc < 0)
        return Cgi_Result(rc, kTagFailed);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Media_Delete_General_Tag(const Lm_Caller& caller)
{
    RAIIful_Json ids, tags;
    if (Cgi_Reply refused = edit_lists("mediaTagId", MSG_GET_TAG_ID, ids, tags))
        return refused;
    int rc = Del_File_Tag_General(caller.User(), ids, tags, skip_no_permission());
    if (rc < 0)
        return Cgi_Result(rc, kTagFailed);
    return Cgi_Plain_Success();
}
