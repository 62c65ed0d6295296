// The timeline acts: periods with their counts, pages of media per period and the overview sample
// of one period. Period arithmetic is local time, so the `timezone` rule runs before it.
#include "web/answers.h"
#include "host/cgi.h"
#include "host/json_layer.h"
#include "web/lm_acts.h"
#include "web/request_params.h"
#include "catalogue/ops/timeline.h"

static void print_library_failure(int rc, const char* pszBusy)
{
    if (Cgi_Is_Busy_Result(rc))
        Cgi_Print_Error_Msg(LM_CGI_BUSY, pszBusy);
    else
        Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
}

static int get_view_type()
{
    int nViewType = 1;
    if (Hostapi_Cgi_Get_Integer_Param("viewType", &nViewType) != 0)
        nViewType = 1;
    return nViewType;
}

void Cgi_Get_Timeline_Time_Span(const Lm_Caller& caller)
{
    int nMode = 0;
    if (Hostapi_Cgi_Get_Integer_Param("timeMode", &nMode) != 0) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline show mode error.");
        return;
    }
    int nViewType = get_view_type();
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json time(Json_Dict_Init());
    if (!answer.Get() || !time.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int rc = Timeline_Span(caller.User(), nMode, nViewType, time);
    if (rc < 0) {
        if (Cgi_Is_Busy_Result(rc))
            Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY);
        else
            Cgi_Print_Error_Msg_Num(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, rc);
        return;
    }
    int nPeriods = json_object_object_length(time);
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_Int(answer, "timespan", nPeriods);
    Json_Dict_Add_Dict(answer, "time", time.Release());
    Cgi_Print_Payload(answer);
}

void Cgi_Timeline_Showlist(const Lm_Caller& caller)
{
    RAIIful_Json showlist;
    if (Lm_Get_Json_Param("showlist", showlist) < 0) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline show region error.");
        return;
    }
    if (!Json_Is_List(showlist)) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "timeline show region is NOT json list.");
        return;
    }
    int nMode = 0;
    if (Hostapi_Cgi_Get_Integer_Param("timeMode", &nMode) != 0) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline show mode error.");
        return;
    }
    int nOrder = 0;
    if (Hostapi_Cgi_Get_Integer_Param("order", &nOrder) != 0)
        nOrder = 0;
    int nViewType = get_view_type();
    RAIIful_Json numbers;
    if (Lm_Get_Json_Param("showNumber", numbers) < 0) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline number of medias shown error.");
        return;
    }
    if (!Json_Is_List(numbers)) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "timeline show number is NOT json list.");
        return;
    }
    int nPeriods = Json_List_Size(showlist);
    if (nPeriods != Json_List_Size(numbers)) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "the number of showlist and show number not equal.");
        return;
    }
    // An offset list that is absent, unparsable or no list means offset 0 everywhere.
    RAIIful_Json offsets;
    if (Lm_Get_Json_Param("offset", offsets) < 0 || !Json_Is_List(offsets))
        offsets.Reset();
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    for (int i = 0; i < nPeriods; ++i) {
        const char* pszKey = json_object_get_string(Json_List_Child(showlist, i));
        long tStart = 0, tEnd = 0;
        if (!pszKey || String_to_Start_End_Time(nMode, pszKey, 1, tStart) < 0 ||
            String_to_Start_End_Time(nMode, pszKey, 0, tEnd) < 0) {
            Cgi_Print_Error_Msg(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
            return;
        }
        RAIIful_Json page(Json_List_Init());
        RAIIful_Json period(Json_Dict_Init());
        if (!page.Get() || !period.Get()) {
            Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
            return;
        }
        int nNumber = Lm_List_Int(numbers, i, 0);
        int nOffset = offsets.Get() ? Lm_List_Int(offsets, i, 0) : 0;
        int rc = Timeline_Get_Time_Part(caller.User(), tStart, tEnd, nViewType, nOrder, nNumber, nOffset,
                                        page);
        if (rc < 0) {
            print_library_failure(rc, LM_MSG_DB_BUSY);
            return;
        }
        Json_Dict_Add_Int(period, "total", Json_List_Size(page));
        Json_Dict_Add_List(period, "items", page.Release());
        if (Json_Dict_Add_Dict(answer, pszKey, period.Release()) < 0) {
            Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
            return;
        }
    }
    Json_Dict_Add_Bool(answer, "success", true);
    Cgi_Print_Payload(answer);
}

void Cgi_Timeline_Overview(const Lm_Caller& caller)
{
    int nMode = 0;
    if (Hostapi_Cgi_Get_Integer_Param("timeMode", &nMode) != 0) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline show mode error.");
        return;
    }
    int nViewType = get_view_type();
    int nNumber = 0;
    if (Hostapi_Cgi_Get_Integer_Param("showNumber", &nNumber) != 0) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline number of medias shown error.");
        return;
    }
    const char* pszPeriod = Hostapi_Cgi_Get_Param("showlist");
    if (!pszPeriod) {
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "get timeline show region error.");
        return;
    }
    Lm_Apply_Timezone_Param();

    RAIIful_Json answer(Json_Dict_Init());
    RAIIful_Json items(Json_List_Init());
    if (!answer.Get() || !items.Get()) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    int rc = Timeline_Overview(caller.User(), nMode, nViewType, pszPeriod, nNumber, items);
    if (rc < 0) {
        print_library_failure(rc, LM_MSG_DB_BUSY);
        return;
    }
    Json_Dict_Add_Bool(answer, "success", true);
    Json_Dict_Add_List(answer, "items", items.Release());
    Cgi_Print_Payload(answer);
}
