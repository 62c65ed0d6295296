// The timeline acts: periods with their counts, pages of media per period and the overview sample
// of one period. Period arithmetic is local time, so the `timezone` rule runs before it.
#include "catalogue/ops/timeline.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "cgi/period_pages.h"

#include <utility>

#define MSG_BAD_MODE "get timeline show mode error."
#define MSG_BAD_REGION "get timeline show region error."
#define MSG_BAD_NUMBER "get timeline number of medias shown error."

static const Cgi_Answer kTimelineFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kSpanFailed[] = {
    kCgiBusyRow,
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, true},
};

// timeMode is required and refuses the request when absent, while viewType falls back to 1; the
// span is then built by Timeline_Span and its negative results are mapped through kSpanFailed.
Cgi_Reply Cgi_Get_Timeline_Time_Span(const Lm_Caller& caller)
{
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    int nViewType = Lm_Param_Int_Or("viewType", 1);
    Lm_Apply_Timezone_Param();

    return Lm_Answer_Timespan(
        [&](json_object* ptjTime) { return Timeline_Span(caller.User(), nMode, nViewType, ptjTime); }, kSpanFailed);
}

// showlist and showNumber are parallel lists, one page per period, and offset may be left out.
Cgi_Reply Cgi_Timeline_Showlist(const Lm_Caller& caller)
{
    RAIIful_Json showlist;
    if (Cgi_Reply refused = Lm_Param_Period_List("showlist", showlist, MSG_BAD_REGION,
                                                 "timeline show region is NOT json list."))
        return refused;
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    int nOrder = Lm_Param_Int_Or("order", 0);
    int nViewType = Lm_Param_Int_Or("viewType", 1);
    RAIIful_Json numbers;
    if (Cgi_Reply refused = Lm_Param_Period_List("showNumber", numbers, MSG_BAD_NUMBER,
                                                 "timeline show number is NOT json list."))
        return refused;
    int nPeriods = Json_List_Size(showlist);
    // Periods and page sizes pair by position: three periods with two sizes are refused before
    // anything is read.
    if (nPeriods != Json_List_Size(numbers))
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "the number of showlist and show number not equal.");
    // A single non-integer size refuses the whole request, so no period is queried and no partial
    // answer is built.
    if (Cgi_Reply refused = Lm_Page_Sizes_Are_Integers(numbers))
        return refused;
    // An offset list that is absent, unparsable or no list means offset 0 everywhere.
    RAIIful_Json offsets = Lm_Param_Json_List_Or_None("offset");
    if (Cgi_Reply refused = Lm_Within_Period_Bound(offsets))
        return refused;
    // The timezone is applied only once every parameter has passed, so a refused request never
    // changes it.
    Lm_Apply_Timezone_Param();

    Lm_Period_Pages request(showlist, numbers, offsets, nMode, kTimelineFailed);
    // Each page is written as text rows: no value per item or member.
    return Lm_Answer_Period_Pages(request, [&](long tStart, long tEnd, int nNumber, int nOffset, json_object* ptjPage) {
        Json_Text_Rows rows;
        int rc = Timeline_Get_Time_Part(caller.User(), tStart, tEnd, nViewType, nOrder, nNumber, nOffset, rows);
        // A negative library result is returned as it is; otherwise the rows are moved into the
        // period's page and that call's result is returned.
        return rc < 0 ? rc : Json_List_Take_Rows(ptjPage, std::move(rows));
    });
}

// Unlike the showlist act, showlist here is one period passed as raw text, and showNumber is
// required rather than a list.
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
    // Both containers must exist before the library is called; if either allocation fails, the act
    // answers result -12.
    if (!answer.Get() || !items.Get())
        return Cgi_Result(-12);
    int rc = Timeline_Overview(caller.User(), nMode, nViewType, pszPeriod, nNumber, items);
    if (rc < 0)
        return Cgi_Result(rc, kTimelineFailed);
    // success is added only after Timeline_Overview succeeds; items is released into the answer,
    // which is then released into the payload.
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "items", items.Release());
    return Cgi_Payload(answer.Release());
}
