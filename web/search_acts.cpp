// The search acts: a search of the caller's from a condition, then its overview, span, pages and
// clearing. A search ID is taken back only from its own user; every parameter is checked first.
#include "catalogue/ops/search.h"
#include "catalogue/ops/timeline.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "cgi/period_pages.h"

#include <cstring>
#include <string>

// Answers the search acts. Cgi_Search checks the type, range, keywords and start and end moments,
// builds a condition dictionary from them and returns the ID that Advanced_Search makes. The
// overview, span, page and clearing acts each take that ID back through param_own_search_id, which
// checks it belongs to the caller, before calling the library. Library failures answer through
// kSearchFailed for the search itself and kListingFailed for the acts that reuse an ID.
#define MSG_KEYWORD "keyword"
#define MSG_SEARCH_ID "search ID"
#define MSG_BAD_MODE "get timeline show mode error."
// The largest file list of an overview.
#define SEARCH_FILES_MAX 100

// Used only by Cgi_Search; the four acts that take an ID back use kListingFailed.
static const Cgi_Answer kSearchFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kListingFailed[] = {
    kCgiBusyShortRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

// The search ID of a listing or clearing act: present, and one of the caller's searches.
static Cgi_Reply param_own_search_id(const Lm_Caller& caller, const char*& pszSearchID)
{
    if (Cgi_Reply refused = Lm_Param_Text("searchID", pszSearchID, MSG_SEARCH_ID))
        return refused;
    // Presence is checked first, so a missing ID is refused as a bad parameter and only an ID that
    // is present but belongs to another user gets "no permission".
    if (!Lm_Search_Id_Is_Users(caller.User(), pszSearchID))
        return Cgi_Error(LM_CGI_NO_PERMISSION, "no permission");
    return Cgi_Reply();
}

// The keyword list as the search takes it: each keyword checked, its "%" escaped by a backslash.
static Cgi_Reply escaped_keywords(json_object* ptjKeys, RAIIful_Json& escaped)
{
    // The count is checked before any list is built: an empty list, or one longer than
    // LM_SEARCH_KEYWORDS_MAX, is refused at once.
    int nKeys = Json_List_Size(ptjKeys);
    if (nKeys == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty keyword list");
    if (nKeys > LM_SEARCH_KEYWORDS_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_KEYWORD);
    escaped = Json_List_Init();
    if (!escaped.Get())
        return Cgi_Result(-12);
    for (int i = 0; i < nKeys; ++i) {
        json_object* ptjKey = Json_List_Child(ptjKeys, i);
        // A missing element and an empty string both answer "empty keyword string", while an
        // element that yields no string answers MSG_KEYWORD.
        if (!ptjKey)
            return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty keyword string");
        const char* pszKey = Json_Get_String(ptjKey);
        if (!pszKey)
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_KEYWORD);
        if (!*pszKey)
            return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty keyword string");
        // The limit applies to the keyword as sent, not the escaped text, so "50%" passes as 3
        // bytes and is stored as 4.
        if (strlen(pszKey) > LM_SEARCH_KEYWORD_BYTES_MAX)
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_KEYWORD);
        std::string strKey;
        // Each "%" gets a backslash in front and other bytes are copied as they are, e.g. "a%b%"
        // becomes "a\%b\%".
        for (const char* p = pszKey; *p; ++p) {
            if (*p == '%')
                strKey += '\\';
            strKey += *p;
        }
        if (Json_List_Add_Str(escaped, strKey.c_str()) < 0)
            return Cgi_Result(-12);
    }
    return Cgi_Reply();
}

// A start or end moment of the condition: absent, or a time text the timeline reads.
static Cgi_Reply param_moment(const char* pszName, int blStart, const char*& pszTime)
{
    // An absent moment is accepted and leaves pszTime null, so the condition leaves it out. The
    // parsed tMoment is thrown away; the call only checks the text.
    pszTime = Hostapi_Cgi_Get_Param(pszName);
    long tMoment = 0;
    if (pszTime && String_to_Start_End_Time(4, pszTime, blStart, tMoment) < 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "parameter error.");
    return Cgi_Reply();
}

Cgi_Reply Cgi_Search(const Lm_Caller& caller)
{
    static const char* const kTypes[] = {"all", "image", "video"};
    const char* pszType = nullptr;
    if (Cgi_Reply refused = Lm_Param_Choice("type", kTypes, "all", pszType, "bad type."))
        return refused;
    // No upper bound is applied here; 0 or -3 becomes 1.
    int idSearchtype = Lm_Param_Int_Or("searchRange", 1);
    if (idSearchtype < 1)
        idSearchtype = 1;
    RAIIful_Json keys;
    // The keyword list is read only when searchKey is sent; otherwise keys stays empty and the
    // condition has no keywords.
    if (Hostapi_Cgi_Get_Param("searchKey")) {
        RAIIful_Json sent;
        if (Cgi_Reply refused = Lm_Param_Json_List("searchKey", sent, MSG_KEYWORD, MSG_KEYWORD))
            return refused;
        if (Cgi_Reply refused = escaped_keywords(sent, keys))
            return refused;
    }
    const char* pszStart = nullptr;
    if (Cgi_Reply refused = param_moment("startTime", 1, pszStart))
        return refused;
    const char* pszEnd = nullptr;
    if (Cgi_Reply refused = param_moment("endTime", 0, pszEnd))
        return refused;
    // At least one of start, end or keywords must be given.
    if (!pszStart && !pszEnd && !keys.Get())
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "null condition.");
    Lm_Apply_Timezone_Param();

    RAIIful_Json condition(Json_Dict_Init());
    if (!condition.Get())
        return Cgi_Result(-12);
    Json_Dict_Add_Str(condition, "type", pszType);
    if (pszStart)
        Json_Dict_Add_Str(condition, "startTime", pszStart);
    if (pszEnd)
        Json_Dict_Add_Str(condition, "endTime", pszEnd);
    // Release hands the list to the condition, after which keys.Get() is null, so this must stay
    // after the check above.
    if (keys.Get())
        Json_Dict_Add_List(condition, "searchKey", keys.Release());
    char* pszSearchID = nullptr;
    int rc = Advanced_Search(caller.User(), condition, idSearchtype, pszSearchID);
    // The ID is wrapped before rc is tested, so anything the library handed back is held here on
    // both returns.
    RAIIful_Char_Pointer searchID(pszSearchID);
    if (rc < 0)
        return Cgi_Result(rc, kSearchFailed);

    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(-12);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Str(answer, "searchID", searchID.Get());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Search_Result(const Lm_Caller& caller)
{
    const char* pszSearchID = nullptr;
    if (Cgi_Reply refused = param_own_search_id(caller, pszSearchID))
        return refused;
    // A negative number would mean no limit to the library.
    int nFiles = Lm_Param_Int_Or("showNumber", SEARCH_FILES_MAX);
    // For example, 250 or -1 becomes 100, while 0 is passed on unchanged.
    if (nFiles < 0 || nFiles > SEARCH_FILES_MAX)
        nFiles = SEARCH_FILES_MAX;
    int idShowType = Lm_Param_Int_Or("searchRange", 1);
    if (idShowType <= 0)
        idShowType = 1;
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(-12);
    int rc = Search_Result_Overview(caller.User(), pszSearchID, idShowType, nFiles, answer);
    if (rc < 0)
        return Cgi_Result(rc, kListingFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Search_Timespan(const Lm_Caller& caller)
{
    const char* pszSearchID = nullptr;
    if (Cgi_Reply refused = param_own_search_id(caller, pszSearchID))
        return refused;
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    // timeMode is required and only 1 to 4 is accepted.
    if (nMode < 1 || nMode > 4)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_MODE);
    Lm_Apply_Timezone_Param();

    // Lm_Answer_Timespan builds the answer; the lambda lets the library fill ptjTime for this
    // user's search and mode.
    return Lm_Answer_Timespan(
        [&](json_object* ptjTime) { return Search_Timeline_Span(caller.User(), pszSearchID, nMode, ptjTime); },
        kListingFailed);
}

Cgi_Reply Cgi_List_Search_Media(const Lm_Caller& caller)
{
    const char* pszSearchID = nullptr;
    if (Cgi_Reply refused = param_own_search_id(caller, pszSearchID))
        return refused;
    Lm_Album_Page_Params params;
    if (Cgi_Reply refused = Lm_Param_Album_Pages(params))
        return refused;
    Lm_Apply_Timezone_Param();

    Lm_Period_Pages request = Lm_Album_Pages_Request(params, kListingFailed);
    // The pager supplies the period bounds, count and offset; the lambda adds the user, the search
    // ID and params.nOrder.
    return Lm_Answer_Period_Pages(request, [&](long tStart, long tEnd, int nNumber, int nOffset, json_object* ptjPage) {
        return List_Search_Media(caller.User(), pszSearchID, tStart, tEnd, params.nOrder, nNumber, nOffset, ptjPage);
    });
}

Cgi_Reply Cgi_Clear_Search_Result(const Lm_Caller& caller)
{
    const char* pszSearchID = nullptr;
    if (Cgi_Reply refused = param_own_search_id(caller, pszSearchID))
        return refused;
    // The library call gets only the ID, so the ownership check above is the only thing tying the
    // clearing to the caller.
    int rc = Clear_Search_Result(pszSearchID);
    if (rc < 0)
        return Cgi_Result(rc, kListingFailed);
    return Cgi_Plain_Success();
}
