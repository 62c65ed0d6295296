// The timeline acts: periods with their counts, pages of media per period and the overview sample
// of one period. Period arithmetic is local time, so the `timezone` rule runs before it.
#include "catalogue/ops/timeline.h"
#include "host/json_layer.h"
#include "web/cgi/answers.h"
#include "web/cgi/request_params.h"
#include "web/lm_acts.h"

#define MSG_BAD_MODE "get timeline show mode error."
#define MSG_BAD_REGION "get timeline show region error."
#define MSG_BAD_NUMBER "get timeline number of medias shown error."
#define MSG_BAD_PARAMETER "parameter error."

// Periods one showlist request may ask for. Each costs a connection and a query, so the bound is
// what keeps one request from holding a core for a minute.
#define SHOWLIST_MAX_PERIODS 1000

static const Cgi_Answer kTimelineFailed[] = {
    {CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kSpanFailed[] = {
    {CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, true},
};

Cgi_Reply Cgi_Get_Timeline_Time_Span(const Lm_Caller& caller)
{
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    int nViewType = Lm_Param_Int_Or("viewType", 1);
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json time(Json_Dict_Init());
    if (!answer.Get() || !time.Get())
        return Cgi_Result(-12);
    int rc = Timeline_Span(caller.User(), nMode, nViewType, time);
    if (rc < 0)
        return Cgi_Result(rc, kSpanFailed);
    int nPeriods = json_object_object_length(time);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "timespan", nPeriods);
    Json_Dict_Add_Dict(answer, "time", time.Release());
    return Cgi_Payload(answer.Release());
}

// Whether a list parameter is within the period bound; a refusal otherwise.
static Cgi_Reply within_period_bound(json_object* ptjList)
{
    if (ptjList && Json_List_Size(ptjList) > SHOWLIST_MAX_PERIODS)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_PARAMETER);
    return Cgi_Reply();
}

// Every page size is an integer within 32 bits (a negative one means no limit).
static Cgi_Reply page_sizes_are_integers(json_object* ptjNumbers)
{
    int nNumber = 0;
    for (int i = 0; i < Json_List_Size(ptjNumbers); ++i)
        if (!Lm_List_Int_At(ptjNumbers, i, nNumber))
            return Cgi_Error(LM_CGI_BAD_PARAMETER, MSG_BAD_PARAMETER);
    return Cgi_Reply();
}

// One period of a showlist: its key's bounds, and a page of its media with the page's size.
static Cgi_Reply add_period(const Lm_Caller& caller, int nMode, int nViewType, int nOrder, const char* pszKey,
                            int nNumber, int nOffset, json_object* ptjoAnswer)
{
    long tStart = 0, tEnd = 0;
    if (!pszKey || String_to_Start_End_Time(nMode, pszKey, 1, tStart) < 0 ||
        String_to_Start_End_Time(nMode, pszKey, 0, tEnd) < 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    RAIIful_Json page(Json_List_Init());
    RAIIful_Json period(Json_Dict_Init());
    if (!page.Get() || !period.Get())
        return Cgi_Result(-12);
    int rc = Timeline_Get_Time_Part(caller.User(), tStart, tEnd, nViewType, nOrder, nNumber, nOffset, page);
    if (rc < 0)
        return Cgi_Result(rc, kTimelineFailed);
    Json_Dict_Add_Int(period, "total", Json_List_Size(page));
    Json_Dict_Add_List(period, "items", page.Release());
    if (Json_Dict_Add_Dict(ptjoAnswer, pszKey, period.Release()) < 0)
        return Cgi_Result(-12);
    return Cgi_Reply();
}

Cgi_Reply Cgi_Timeline_Showlist(const Lm_Caller& caller)
{
    RAIIful_Json showlist;
    if (Cgi_Reply refused = Lm_Param_Json_List("showlist", showlist, MSG_BAD_REGION,
                                               "timeline show region is NOT json list."))
        return refused;
    if (Cgi_Reply refused = within_period_bound(showlist))
        return refused;
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    int nOrder = Lm_Param_Int_Or("order", 0);
    int nViewType = Lm_Param_Int_Or("viewType", 1);
    RAIIful_Json numbers;
    if (Cgi_Reply refused = Lm_Param_Json_List("showNumber", numbers, MSG_BAD_NUMBER,
                                               "timeline show number is NOT json list."))
        return refused;
    if (Cgi_Reply refused = within_period_bound(numbers))
        return refused;
    int nPeriods = Json_List_Size(showlist);
    if (nPeriods != Json_List_Size(numbers))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "the number of showlist and show number not equal.");
    if (Cgi_Reply refused = page_sizes_are_integers(numbers))
        return refused;
    // An offset list that is absent, unparsable or no list means offset 0 everywhere.
    RAIIful_Json offsets = Lm_Param_Json_List_Or_None("offset");
    if (Cgi_Reply refused = within_period_bound(offsets))
        return refused;
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Result(-12);
    for (int i = 0; i < nPeriods; ++i) {
        const char* pszKey = json_object_get_string(Json_List_Child(showlist, i));
        int nNumber = Lm_List_Int(numbers, i, 0);
        int nOffset = offsets.Get() ? Lm_List_Int(offsets, i, 0) : 0;
        if (Cgi_Reply failed = add_period(caller, nMode, nViewType, nOrder, pszKey, nNumber, nOffset, answer))
            return failed;
    }
    Json_Dict_Add_Bool(answer, "success", true);
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Timeline_Overview(const Lm_Caller& caller)
{
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    int nViewType = Lm_Param_Int_Or("viewType", 1);
    int nNumber = 0;
    if (Cgi_Reply refused = Lm_Param_Int("showNumber", nNumber, MSG_BAD_NUMBER))
        return refused;
    const char* pszPeriod = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("showlist", pszPeriod, MSG_BAD_REGION))
        return refused;
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_List_Init());
    if (!answer.Get() || !items.Get())
        return Cgi_Result(-12);
    int rc = Timeline_Overview(caller.User(), nMode, nViewType, pszPeriod, nNumber, items);
    if (rc < 0)
        return Cgi_Result(rc, kTimelineFailed);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "items", items.Release());
    return Cgi_Payload(answer.Release());
}
