// lumaro: the main CGI program of the browser front end. One request per process: act, session,
// upgrade gate, one handler, one answer, exit status 0 on every path.
#include "web/act_table.h"
#include "web/answers.h"
#include "host/cgi.h"
#include "web/lm_acts.h"
#include "web/request_gate.h"

#include <cstdio>

void Cgi_Version(const Lm_Caller&)
{
    Hostapi_Cgi_Print_Content_Type_Header(nullptr);
    printf("{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
}

int main()
{
    const char* pszAct = Hostapi_Cgi_Get_Param("act");
    if (!pszAct) {
        Cgi_Print_Act_Error();
        return 0;
    }
    Lm_Caller caller;
    if (Lm_Revive_Caller(pszAct, caller) < 0)
        return 0;
    if (Lm_Check_Upgrade_Gate() < 0)
        return 0;
    if (Lm_Check_Visitor_Media(caller) < 0)
        return 0;
    const Lm_Act* ptAct = Lm_Find_Act(Hostapi_Cgi_Get_Param("act"));
    if (!ptAct) {
        Cgi_Print_Act_Error();
        return 0;
    }
    ptAct->pfnHandler(caller);
    fflush(stdout);
    return 0;
}
