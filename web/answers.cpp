// The answer printers of lumaro: header first, then one body, nothing after it.
// The texts of the fixed forms are byte-exact; browsers and scripts compare them.
#include "web/answers.h"

#include "host/cgi.h"
#include "host/json_layer.h"

#include <cstdio>
#include <string>

static void print_header()
{
    Hostapi_Cgi_Print_Content_Type_Header(nullptr);
}

// Messages are fixed texts of this program or system error texts; escaping keeps the answer one
// JSON object whatever the text holds, and leaves the fixed texts unchanged.
static std::string escaped(const char* pszMsg)
{
    std::string out;
    for (const char* p = pszMsg ? pszMsg : ""; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += (char)c;
        }
    }
    return out;
}

void Cgi_Print_Success()
{
    print_header();
    printf("{ \"success\": true }\n");
}

void Cgi_Print_Payload(json_object* ptjoAnswer)
{
    const char* pszText = ptjoAnswer ? Json_To_String(ptjoAnswer) : nullptr;
    if (!pszText) {
        Cgi_Print_Error_Msg(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
        return;
    }
    print_header();
    printf("%s", pszText);
}

void Cgi_Print_Error(int nCode)
{
    print_header();
    printf("{ \"success\": false, \"error_code\": %d }\n", nCode);
}

void Cgi_Print_Error_Msg(int nCode, const char* pszMsg)
{
    print_header();
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\" }\n", nCode,
           escaped(pszMsg).c_str());
}

void Cgi_Print_Error_Msg_Num(int nCode, const char* pszMsg, int nNumber)
{
    print_header();
    printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s (%d)\" }\n", nCode,
           escaped(pszMsg).c_str(), nNumber);
}

void Cgi_Print_Session_Error()
{
    print_header();
    printf("{ \"success\": false, \"error_code\": 5000 }\n");
}

void Cgi_Print_Act_Error()
{
    print_header();
    printf("{ \"success\": false, \"error_code\": 5301 }\n");
}

int Cgi_Is_Busy_Result(int nResult)
{
    return nResult == -37 || nResult == -16;
}

int Cgi_Code_From_Result(int nResult)
{
    switch (nResult) {
    case -37:
    case -16:
        return LM_CGI_BUSY;
    case -13:
        return LM_CGI_NO_PERMISSION;
    case -22:
    case -153:
    case -2:
    case -61:
        return LM_CGI_BAD_PARAMETER;
    case -12:
        return LM_CGI_NO_MEMORY;
    default:
        return LM_CGI_UNEXPECTED;
    }
}
