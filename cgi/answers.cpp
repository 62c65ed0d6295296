// The replies of the CGI programs and their one printer: header first, then one body, nothing
// after it. The texts of the fixed forms are byte-exact; browsers and scripts compare them.
#include "cgi/answers.h"

#include "host/cgi.h"

#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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
    reply.m_payload.Reset(ptjoAnswer);
    return reply;
}

Cgi_Reply Cgi_Body(const char* pszBody)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_BODY;
    reply.m_pszText = pszBody;
    return reply;
}

Cgi_Reply Cgi_Typed_Body(const char* pszType, std::string strBytes)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_TYPED;
    reply.m_pszText = pszType;
    reply.m_strBytes = std::move(strBytes);
    return reply;
}

Cgi_Reply Cgi_Plain_Success()
{
    return Cgi_Body("{ \"success\": true }\n");
}

Cgi_Reply Cgi_Error(int nCode, const char* pszMsg)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_ERROR;
    reply.m_nCode = nCode;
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

Cgi_Reply Cgi_Bare_Error(int nCode)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_BARE_ERROR;
    reply.m_nCode = nCode;
    return reply;
}

Cgi_Reply Cgi_Headed(std::string strHead, const char* pszBody)
{
    Cgi_Reply reply;
    reply.m_form = Cgi_Reply::FORM_HEADED;
    reply.m_strBytes = std::move(strHead);
    reply.m_pszText = pszBody;
    return reply;
}

static bool row_answers(const Cgi_Answer& row, int nResult)
{
    if (row.nResult == CGI_ANY_RESULT)
        return true;
    if (row.nResult == CGI_BUSY_RESULT)
        return nResult == -37 || nResult == -16;
    return row.nResult == nResult;
}

static const Cgi_Answer* find_row(const Cgi_Answers& answers, int nResult)
{
    for (const Cgi_Answer& row : answers)
        if (row_answers(row, nResult))
            return &row;
    return nullptr;
}

Cgi_Reply Cgi_Result(int nResult, Cgi_Answers answers)
{
    const Cgi_Answer* ptRow = find_row(answers, nResult);
    if (!ptRow)
        ptRow = find_row(kDefaultAnswers, nResult);
    // The default ends in a row for every result.
    assert(ptRow);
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

// The length of the well-formed UTF-8 character that starts the n bytes at p (1 to 4), or 0 when
// none does; then cbPrefix is how many bytes began one (at least 1), which one U+FFFD replaces.
static size_t utf8_char(const unsigned char* p, size_t n, size_t& cbPrefix)
{
    unsigned char c = p[0];
    cbPrefix = 1;
    if (c < 0x80)
        return 1;
    size_t len = 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if (i >= n || p[i] < (i == 1 ? lo : 0x80) || p[i] > (i == 1 ? hi : 0xBF))
            return 0;
        cbPrefix = i + 1;
    }
    return len;
}

// The length of the longest well-formed UTF-8 prefix of the n bytes at p. An answer is mostly
// ASCII, passed over eight bytes at a time.
static size_t utf8_valid_run(const unsigned char* p, size_t n)
{
    size_t at = 0;
    while (at < n) {
        for (uint64_t word; n - at >= 8; at += 8) {
            memcpy(&word, p + at, 8);
            if (word & 0x8080808080808080ull)
                break;
        }
        if (at < n && p[at] < 0x80) {
            ++at;
            continue;
        }
        size_t cbPrefix = 0;
        size_t len = at < n ? utf8_char(p + at, n - at, cbPrefix) : 0;
        if (!len)
            break;
        at += len;
    }
    return at;
}

// Hands the text to out as well-formed runs and U+FFFD for each maximal prefix of a character
// that is not one.
template <typename Out>
static void repair_utf8(const unsigned char* p, size_t n, Out&& out)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    for (;;) {
        size_t cbRun = utf8_valid_run(p, n);
        if (cbRun)
            out((const char*)p, cbRun);
        if (cbRun == n)
            return;
        size_t cbPrefix = 0;
        utf8_char(p + cbRun, n - cbRun, cbPrefix);
        out(kReplacement, sizeof kReplacement - 1);
        p += cbRun + cbPrefix;
        n -= cbRun + cbPrefix;
    }
}

std::string Cgi_Utf8_Repaired(const std::string& strText)
{
    std::string out;
    repair_utf8((const unsigned char*)strText.data(), strText.size(),
                [&out](const char* bytes, size_t n) { out.append(bytes, n); });
    return out;
}

// Every answer is labelled UTF-8 and is: bytes that are not (a request's text echoed, a file name
// in another encoding) become U+FFFD. JSON escapes are ASCII, so the answer stays JSON. Written
// from the text itself: no copy of an answer that needs no repair.
static void print_utf8(const char* pszText)
{
    repair_utf8((const unsigned char*)pszText, strlen(pszText),
                [](const char* bytes, size_t n) { fwrite(bytes, 1, n, stdout); });
}

static std::string error_body(int nCode, const char* pszMsg, bool blNumbered, int nNumber)
{
    std::string body = "{ \"success\": false, \"error_code\": " + std::to_string(nCode);
    if (pszMsg) {
        body += ", \"error_msg\": \"" + escaped(pszMsg);
        if (blNumbered)
            body += " (" + std::to_string(nNumber) + ")";
        body += "\"";
    }
    return body + " }\n";
}

void Cgi_Print_Reply(const Cgi_Reply& reply)
{
    if (!reply)
        return;
    const char* pszPayload = nullptr;
    if (reply.m_form == Cgi_Reply::FORM_PAYLOAD) {
        pszPayload = reply.m_payload.Get() ? Json_To_String(reply.m_payload) : nullptr;
        if (!pszPayload) {
            Cgi_Print_Reply(Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON));
            return;
        }
    }
    if (reply.m_form == Cgi_Reply::FORM_HEADED) {
        fwrite(reply.m_strBytes.data(), 1, reply.m_strBytes.size(), stdout);
        fputs(reply.m_pszText, stdout);
        return;
    }
    if (reply.m_form == Cgi_Reply::FORM_TYPED) {
        // A type the header refuses (a line break would split it) has printed nothing yet. These
        // bytes are the caller's (a module's script, a user's file): no browser may read them as
        // another type than the one named.
        if (!reply.m_pszText || strpbrk(reply.m_pszText, "\r\n")) {
            Cgi_Print_Reply(Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED));
            return;
        }
        printf("Content-Type: %s\r\nX-Content-Type-Options: nosniff\r\n\r\n", reply.m_pszText);
        fwrite(reply.m_strBytes.data(), 1, reply.m_strBytes.size(), stdout);
        return;
    }
    Hostapi_Cgi_Print_Content_Type_Header(nullptr);
    switch (reply.m_form) {
    case Cgi_Reply::FORM_PAYLOAD:
        print_utf8(pszPayload);
        break;
    case Cgi_Reply::FORM_BODY:
        print_utf8(reply.m_pszText);
        break;
    case Cgi_Reply::FORM_ERROR:
        print_utf8(error_body(reply.m_nCode, reply.m_pszText, reply.m_blNumbered, reply.m_nNumber).c_str());
        break;
    case Cgi_Reply::FORM_BARE_ERROR:
        print_utf8(("{\"error_code\":" + std::to_string(reply.m_nCode) + "}").c_str());
        break;
    case Cgi_Reply::FORM_TYPED:
    case Cgi_Reply::FORM_HEADED:
    case Cgi_Reply::FORM_NONE:
        break;
    }
}
