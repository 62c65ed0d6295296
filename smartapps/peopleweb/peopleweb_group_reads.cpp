// peopleweb's reads: the user's groups (shown, or all with their state), a group's photo counts per
// period and one page of its media, the faces of a photo, a group's cover, and groups by name.
#include "smartapps/peopleweb/peopleweb_acts.h"

#include "cgi/request_params.h"
#include "host/json_layer.h"
#include "smart/facelib.h"

#include <string>
#include <vector>

// Both reads that take "mode" give this text when "mode" is absent or malformed.
#define MSG_BAD_SHOW_MODE "get timeline show mode error."

// A page of media unless the request asks for another size.
#define PEOPLE_PAGE_DEFAULT 1000

// Turns a nonzero service result into the answer: -37 is busy, -12 is out of memory, and any other
// code is unexpected. Shared by the group lists, the timespan, the media page and the faces of a
// photo.
static const Cgi_Answer kReadFailed[] = {
    {-37, LM_CGI_BUSY, "database"},
    {-12, LM_CGI_NO_MEMORY, nullptr},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 1"},
};

// The same as the read table, except that -61 (no cover record for the group) is answered as a bad
// parameter with "no data".
static const Cgi_Answer kCoverFailed[] = {
    {-37, LM_CGI_BUSY, "database"},
    {-12, LM_CGI_NO_MEMORY, nullptr},
    {-61, LM_CGI_BAD_PARAMETER, "no data"},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected"},
};

// The codes of the read table, with the search's own messages.
static const Cgi_Answer kSearchFailed[] = {
    {-37, LM_CGI_BUSY, "try again later."},
    {-12, LM_CGI_NO_MEMORY, nullptr},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error."},
};

// A payload member that could not join its answer, or an answer not made: the plain 5402.
static Cgi_Reply no_memory()
{
    return Cgi_Error(LM_CGI_NO_MEMORY);
}

// {"success": true, key: list}, or with "success" after the list.
static Cgi_Reply list_answer(const char* pszKey, json_object* ptjList, bool blSuccessLast)
{
    // Taken into a wrapper first, so the list is freed on every early return below, including when
    // the answer itself cannot be made.
    RAIIful_Json list(ptjList);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return no_memory();
    // The flag changes only the order of the members: the group lists put "success" after "item",
    // while the media page and the search put it first.
    if (!blSuccessLast && Json_Dict_Add_Bool(answer, "success", true) != 0)
        return no_memory();
    if (Json_Dict_Add_List(answer, pszKey, list.Release()) != 0)
        return no_memory();
    if (blSuccessLast && Json_Dict_Add_Bool(answer, "success", true) != 0)
        return no_memory();
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_Group_List(const Lm_Caller& caller)
{
    json_object* ptjList = nullptr;
    int rc = Get_User_Group_List(caller.User(), -1, ptjList);
    if (rc != 0) {
        // A list the service may have left behind on failure is freed before the error answer.
        Json_Free(ptjList);
        return Cgi_Result(rc, kReadFailed);
    }
    return list_answer("item", ptjList, true);
}

Cgi_Reply Cgi_Get_All_Group_List(const Lm_Caller& caller)
{
    json_object* ptjList = nullptr;
    int rc = Get_User_All_Group_List(caller.User(), ptjList);
    if (rc != 0) {
        Json_Free(ptjList);
        return Cgi_Result(rc, kReadFailed);
    }
    return list_answer("item", ptjList, true);
}

Cgi_Reply Cgi_Get_Timesapn(const Lm_Caller& caller)
{
    uint64_t idGroup = 0;
    int nMode = 0;
    if (Cgi_Reply refused = Peopleweb_Param_Group("gid", idGroup))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Int("mode", nMode, MSG_BAD_SHOW_MODE))
        return refused;

    json_object* ptjSpan = nullptr;
    int rc = Get_Face_Timespan(caller.User(), idGroup, nMode, ptjSpan);
    // Wrapped before the result is checked, so a timespan left behind on failure is freed by the
    // wrapper.
    RAIIful_Json span(ptjSpan);
    if (rc != 0)
        return Cgi_Result(rc, kReadFailed);
    RAIIful_Json answer(Json_Dict_Init());
    // The conditions run left to right, so "timespan" counts the members of the span dict before
    // the dict is released into "time".
    if (!answer.Get() || Json_Dict_Add_Bool(answer, "success", true) != 0 ||
        Json_Dict_Add_Int(answer, "timespan", Json_Dict_Members(span)) != 0 ||
        Json_Dict_Add_Dict(answer, "time", span.Release()) != 0)
        return no_memory();
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_Media_List(const Lm_Caller& caller)
{
    uint64_t idGroup = 0;
    int nMode = 0;
    const char* pszPeriod = nullptr;
    if (Cgi_Reply refused = Peopleweb_Param_Group("gid", idGroup))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Int("mode", nMode, MSG_BAD_SHOW_MODE))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Text("timespan", pszPeriod, nullptr))
        return refused;
    // A missing "number" gives a page of 1000 and a missing "offset" gives 0. For example, offset
    // 2000 with no number gives the third page of 1000. A nonzero "order" asks for the oldest
    // first.
    const int nShow = Lm_Param_Int_Or("number", PEOPLE_PAGE_DEFAULT);
    const int nOffset = Lm_Param_Int_Or("offset", 0);
    const bool blOldestFirst = Lm_Param_Int_Or("order", 0) != 0;

    json_object* ptjList = nullptr;
    int rc = Get_Face_Timeline_Media(caller.User(), idGroup, nMode, pszPeriod, nShow, nOffset, blOldestFirst, ptjList);
    if (rc != 0) {
        Json_Free(ptjList);
        return Cgi_Result(rc, kReadFailed);
    }
    return list_answer("item", ptjList, false);
}

Cgi_Reply Cgi_Photo_Face_List(const Lm_Caller& caller)
{
    const char* pszImageID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("image_id", pszImageID, nullptr))
        return refused;

    json_object* ptjFaces = nullptr;
    json_object* ptjRemoved = nullptr;
    int rc = Get_Faces_In_Photo(caller.User(), pszImageID, ptjFaces, ptjRemoved);
    // Both lists are wrapped at once, so either one is freed if the result fails or an add fails.
    RAIIful_Json faces(ptjFaces), removed(ptjRemoved);
    if (rc != 0)
        return Cgi_Result(rc, kReadFailed);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get() || Json_Dict_Add_Bool(answer, "success", true) != 0 ||
        Json_Dict_Add_List(answer, "item", faces.Release()) != 0 ||
        Json_Dict_Add_List(answer, "hide", removed.Release()) != 0)
        return no_memory();
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Get_Face_Cover(const Lm_Caller& caller)
{
    uint64_t idGroup = 0;
    if (Cgi_Reply refused = Peopleweb_Param_Group("gid", idGroup))
        return refused;

    json_object* ptjCover = nullptr;
    int rc = Get_User_Group_Cover(caller.User(), idGroup, ptjCover);
    RAIIful_Json cover(ptjCover);
    if (rc != 0)
        return Cgi_Result(rc, kCoverFailed);
    // The cover record itself becomes the answer, with "success" added to it. On failure the
    // wrapper frees the record.
    if (Json_Dict_Add_Bool(cover, "success", true) != 0)
        return no_memory();
    return Cgi_Payload(cover.Release());
}

// The keyword is one text: "Anna Maria" finds names holding those words with the space between.
Cgi_Reply Cgi_Search(const Lm_Caller& caller)
{
    const char* pszKeyword = Lm_Param_Optional("keyword");
    // An absent or empty keyword is refused before the service is called.
    if (!pszKeyword || !*pszKeyword)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty search keyword");

    json_object* ptjList = nullptr;
    // The keyword goes to the service as a single element; it is not split on spaces.
    int rc = Search_Group_By_Name(caller.User(), std::vector<std::string>{pszKeyword}, ptjList);
    if (rc != 0) {
        Json_Free(ptjList);
        return Cgi_Result(rc, kSearchFailed);
    }
    return list_answer("item", ptjList, false);
}
