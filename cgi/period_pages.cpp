// Period answers shared by the span and page acts. Pages are read in the order of the periods, and
// each one's page lands under its key before the next is read.
#include "cgi/period_pages.h"

#include "catalogue/ops/timeline.h"
#include "cgi/request_params.h"

// The one wording of the refusals here that carry no message of their own: a list over the period
// bound, or a page size that is no integer.
#define MSG_BAD_PARAMETER "parameter error."
// Answers both an unreadable timeMode and, through Lm_Album_Pages_Request, a showlist key whose
// period start cannot be had.
#define MSG_BAD_MODE "get timeline show mode error."

// A null list passes, so an absent offset list needs no check of its own; a list of 1001 entries
// is refused.
Cgi_Reply Lm_Within_Period_Bound(json_object* ptjList)
{
    if (ptjList && Json_List_Size(ptjList) > LM_PERIOD_PAGES_MAX)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_PARAMETER);
    return Cgi_Reply();
}

Cgi_Reply Lm_Param_Period_List(const char* pszName, RAIIful_Json& list, const char* pszBadMsg,
                               const char* pszNotListMsg)
{
    // A non-empty reply is a refusal and goes back unchanged; only a list that was read reaches
    // the bound.
    if (Cgi_Reply refused = Lm_Param_Json_List(pszName, list, pszBadMsg, pszNotListMsg))
        return refused;
    return Lm_Within_Period_Bound(list);
}

Cgi_Reply Lm_Page_Sizes_Are_Integers(json_object* ptjNumbers)
{
    int nNumber = 0;
    // The first entry that does not read as an int, such as 10.5 or "ten", refuses the whole
    // request; an empty list passes.
    for (int i = 0; i < Json_List_Size(ptjNumbers); ++i)
        if (!Lm_List_Int_At(ptjNumbers, i, nNumber))
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_PARAMETER);
    return Cgi_Reply();
}

Cgi_Reply Lm_Param_Album_Pages(Lm_Album_Page_Params& params)
{
    if (Cgi_Reply refused = Lm_Param_Period_List("showNumber", params.numbers, "get number of medias shown error.",
                                                 "shown number is NOT json list."))
        return refused;
    if (Cgi_Reply refused = Lm_Page_Sizes_Are_Integers(params.numbers))
        return refused;
    params.nOrder = Lm_Param_Int_Or("order", 0);
    // An offset list that is absent, unparsable or no list means offset 0 everywhere.
    params.offsets = Lm_Param_Json_List_Or_None("offset");
    // The offsets are bounded like the other lists, but their length is never compared with the
    // showlist's.
    if (Cgi_Reply refused = Lm_Within_Period_Bound(params.offsets))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Period_List("showlist", params.showlist, "get timeline show region error.",
                                                 "timeline show region is NOT json list."))
        return refused;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", params.nMode, MSG_BAD_MODE))
        return refused;
    // Equal lengths let add_period take page size i for key i; three keys with two sizes are
    // refused here.
    if (Json_List_Size(params.showlist) != Json_List_Size(params.numbers))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "the number of showlist and show number not equal.");
    return Cgi_Reply();
}

Lm_Period_Pages Lm_Album_Pages_Request(const Lm_Album_Page_Params& params, Cgi_Answers failed)
{
    Lm_Period_Pages request(params.showlist, params.numbers, params.offsets, params.nMode, failed);
    // Replaces the default badStart, the unexpected error 5052, with the mode error.
    request.badStart = Cgi_Answer(LM_E_INVALID, LM_CGI_BAD_PARAMETER, MSG_BAD_MODE);
    return request;
}

// One period: its key's bounds, then its page under its key.
static Cgi_Reply add_period(const Lm_Period_Pages& request, const Lm_Period_Page_Reader& fnPage, int i,
                            json_object* ptjoAnswer)
{
    const char* pszKey = json_object_get_string(Json_List_Child(request.ptjShowlist, i));
    long tStart = 0, tEnd = 0;
    // The same key is read twice, flag 1 for its start and 0 for its end; a null key or an
    // unreadable start answers badStart, an unreadable end the unexpected error.
    if (!pszKey || String_to_Start_End_Time(request.nMode, pszKey, 1, tStart) < 0)
        return Cgi_Error(request.badStart.nCode, request.badStart.pszMsg);
    if (String_to_Start_End_Time(request.nMode, pszKey, 0, tEnd) < 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    int nNumber = Lm_List_Int(request.ptjNumbers, i, 0);
    int nOffset = request.ptjOffsets ? Lm_List_Int(request.ptjOffsets, i, 0) : 0;
    RAIIful_Json page(Json_List_Init());
    RAIIful_Json period(Json_Dict_Init());
    // Cgi_Result(-12) answers every JSON object here that could not be made or added.
    if (!page.Get() || !period.Get())
        return Cgi_Result(-12);
    int rc = fnPage(tStart, tEnd, nNumber, nOffset, page);
    // The reader's negative result is worded through the act's failed table.
    if (rc < 0)
        return Cgi_Result(rc, request.failed);
    // total counts what the reader put in the page: with page size 5 and three media left in the
    // period, it is 3.
    Json_Dict_Add_Int(period, "total", Json_List_Size(page));
    // Release hands the page to the period dictionary, so the page wrapper no longer frees it.
    Json_Dict_Add_List(period, "items", page.Release());
    if (Json_Dict_Add_Dict(ptjoAnswer, pszKey, period.Release()) < 0)
        return Cgi_Result(-12);
    return Cgi_Reply();
}

Cgi_Reply Lm_Answer_Period_Pages(const Lm_Period_Pages& request, const Lm_Period_Page_Reader& fnPage)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(-12);
    int nPeriods = Json_List_Size(request.ptjShowlist);
    // Periods are added in showlist order; on the first failure the partly filled answer is freed
    // with its wrapper and only that failure's reply is printed.
    for (int i = 0; i < nPeriods; ++i)
        if (Cgi_Reply failed = add_period(request, fnPage, i, answer))
            return failed;
    // Added only after every period, so a printed answer never lacks one.
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Lm_Answer_Timespan(const std::function<int(json_object* ptjTime)>& fnSpan, Cgi_Answers failed)
{
    RAIIful_Json answer(Json_Dict_Init());
    // Only printed: its periods are written as text.
    RAIIful_Json time(Json_Text_Dict_Init());
    if (!answer.Get() || !time.Get())
        return Cgi_Result(-12);
    int rc = fnSpan(time);
    if (rc < 0)
        return Cgi_Result(rc, failed);
    // Counted before time is released into answer: a span whose reader writes three period keys
    // gives "timespan": 3.
    int nPeriods = Json_Dict_Members(time);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "timespan", nPeriods);
    Json_Dict_Add_Dict(answer, "time", time.Release());
    return Cgi_Payload(answer.Release());
}
