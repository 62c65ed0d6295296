// The replies of the CGI programs and their one printer: header first, then one body, nothing
// after it. The texts of the fixed forms are byte-exact; browsers and scripts compare them.
#include "web/cgi/answers.h"

#include "host/cgi.h"

#include <cassert>
#include <cstdio>
#include <string>

// Reached only when an act's table has no matching row. -13 and -22 have no message, so they print
// the code alone, for example {"success": false, "error_code": 5025}.
static const Cgi_Answer kDefaultAnswers[] = {
    {CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY},
    {-13, LM_CGI_NO_PERMISSION, nullptr},
    {-22, LM_CGI_BAD_PARAMETER, nullptr},
    {-12, LM_CGI_NO_MEMORY, LM_MSG_NO_JSON},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

Cgi_Reply Cgi_Payload(json_object* ptjoAnswer)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_PAYLOAD;
    // The reply owns the dictionary from here on; a null one becomes a 5402 error when printed.
    reply.m_payload.Reset(ptjoAnswer);
    return reply;
}

Cgi_Reply Cgi_Body(const char* pszBody)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_BODY;
    // Only the pointer is kept, so the text must outlive the printing.
    reply.m_pszText = pszBody;
    return reply;
}

Cgi_Reply Cgi_Error(int nCode, const char* pszMsg)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_ERROR;
    reply.m_nCode = nCode;
    // A null message gives the form with the code alone.
    reply.m_pszText = pszMsg;
    return reply;
}

Cgi_Reply Cgi_Error_Num(int nCode, const char* pszMsg, int nNumber)
{
    Cgi_Reply reply = Cgi_Error(nCode, pszMsg);
    reply.m_blNumbered = true;
    reply.m_nNumber = nNumber;
    return reply;
}

static bool row_answers(const Cgi_Answer& row, int nResult)
{
    if (row.nResult == CGI_ANY_RESULT)
        return true;
    // The busy marker matches -37 and -16, the same pair Cgi_Is_Busy_Result names.
    if (row.nResult == CGI_BUSY_RESULT)
        return nResult == -37 || nResult == -16;
    return row.nResult == nResult;
}

static const Cgi_Answer* find_row(const Cgi_Answers& answers, int nResult)
{
    // The first matching row wins, so a catch-all row hides every row after it.
    for (const Cgi_Answer& row : answers)
        if (row_answers(row, nResult))
            return &row;
    return nullptr;
}

Cgi_Reply Cgi_Result(int nResult, Cgi_Answers answers)
{
    // For example, -13 with kNameTest meets that table's catch-all first and answers 5052
    // "unexpected error.". A -13 from a table with no matching row falls to the default table and
    // prints 5025 alone.
    const Cgi_Answer* ptRow = find_row(answers, nResult);
    if (!ptRow)
        ptRow = find_row(kDefaultAnswers, nResult);
    // The default ends in a row for every result.
    assert(ptRow);
    // A numbered row without a message prints the code alone. With a message, the result is
    // appended, as in "unexpected error. (-5)".
    if (ptRow->pszMsg && ptRow->blNumbered)
        return Cgi_Error_Num(ptRow->nCode, ptRow->pszMsg, nResult);
    return Cgi_Error(ptRow->nCode, ptRow->pszMsg);
}

// Messages are fixed texts of the programs or system error texts; escaping keeps the answer one
// JSON object whatever the text holds, and leaves the fixed texts unchanged.
static std::string escaped(const char* pszMsg)
{
    std::string out;
    for (const char* p = pszMsg; *p; ++p) {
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

static void print_error(int nCode, const char* pszMsg, bool blNumbered, int nNumber)
{
    if (!pszMsg)
        printf("{ \"success\": false, \"error_code\": %d }\n", nCode);
    else if (blNumbered)
        printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s (%d)\" }\n", nCode,
               escaped(pszMsg).c_str(), nNumber);
    else
        printf("{ \"success\": false, \"error_code\": %d, \"error_msg\": \"%s\" }\n", nCode,
               escaped(pszMsg).c_str());
}

void Cgi_Print_Reply(const Cgi_Reply& reply)
{
    // An empty reply prints nothing, not even a header.
    if (!reply)
        return;
    const char* pszPayload = nullptr;
    if (reply.m_form == Cgi_Reply::FORM_PAYLOAD) {
        // The payload is turned into text before the header is printed, so a failure can still be
        // answered as a 5402 error; the recursive call prints that error with its one header.
        pszPayload = reply.m_payload.Get() ? Json_To_String(reply.m_payload) : nullptr;
        if (!pszPayload) {
            Cgi_Print_Reply(Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON));
            return;
        }
    }
    Hostapi_Cgi_Print_Content_Type_Header(nullptr);
    switch (reply.m_form) {
    case Cgi_Reply::FORM_PAYLOAD:
        printf("%s", pszPayload);
        break;
    case Cgi_Reply::FORM_BODY:
        printf("%s", reply.m_pszText);
        break;
    case Cgi_Reply::FORM_ERROR:
        print_error(reply.m_nCode, reply.m_pszText, reply.m_blNumbered, reply.m_nNumber);
        break;
    case Cgi_Reply::FORM_NONE:
        break;
    }
}
