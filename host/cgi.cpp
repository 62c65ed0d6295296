// The host's CGI request layer: parameters of the query and of url-encoded bodies, cookies
// and the content-type header. The request is read once per process.
#include "host/cgi.h"
#include "host/multipart.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <poll.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Request {
    bool blQueryRead = false;
    bool blBodyRead = false;
    int nResult = 0;
    // A deque: the body's parameters join the query's without moving them, so a value handed out
    // before the body was read stays valid.
    std::deque<std::pair<std::string, std::string>> params;
    bool blCookiesRead = false;
    Pairs cookies;
};

Request g_request;

// The body's deadline (CLOCK_MONOTONIC milliseconds), 0 before the first read of it; the program's
// bound on a body.
long long g_bodyDeadlineMs = 0;
size_t g_bodyLimit = 0;

}  // namespace

static long long monotonic_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static long long body_grace_ms()
{
    const char* text = getenv("LUMARO_BODY_GRACE_MS");
    long long ms = text ? atoll(text) : 0;
    return ms > 0 && ms < HOST_CGI_BODY_GRACE_MS ? ms : HOST_CGI_BODY_GRACE_MS;
}

// CONTENT_LENGTH as announced (digits only), 0 when absent or malformed.
static long long announced_length()
{
    const char* text = getenv("CONTENT_LENGTH");
    size_t n = text ? strlen(text) : 0;
    if (n < 1 || n > 18 || strspn(text, "0123456789") != n)
        return 0;
    return strtoll(text, nullptr, 10);
}

void Hostapi_Cgi_Set_Body_Limit(size_t cbLimit)
{
    g_bodyLimit = cbLimit;
}

ssize_t Hostapi_Cgi_Read_Body(char* pbBuffer, size_t cbCount)
{
    if (g_bodyDeadlineMs == 0)
        g_bodyDeadlineMs = monotonic_ms() + body_grace_ms() + announced_length() / HOST_CGI_BODY_MIN_RATE * 1000;
    for (;;) {
        long long left = g_bodyDeadlineMs - monotonic_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        struct pollfd in = {STDIN_FILENO, POLLIN, 0};
        int rc = poll(&in, 1, left > INT_MAX ? INT_MAX : (int)left);
        if (rc < 0 && errno != EINTR)
            return -1;
        if (rc > 0)
            return read(STDIN_FILENO, pbBuffer, cbCount);
    }
}

static int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int Hostapi_Cgi_Url_Decode(const char* pszSrc, size_t cbSrc, bool blPlusIsSpace, std::string& strOut)
{
    strOut.clear();
    if (!pszSrc)
        return -EINVAL;
    for (size_t i = 0; i < cbSrc; ++i) {
        char c = pszSrc[i];
        if (c == '\0')
            return -EINVAL;
        if (c == '+' && blPlusIsSpace) {
            strOut += ' ';
        } else if (c == '%') {
            if (i + 2 >= cbSrc)
                return -EINVAL;
            int hi = hex_value(pszSrc[i + 1]), lo = hex_value(pszSrc[i + 2]);
            if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
                return -EINVAL;
            strOut += (char)(hi * 16 + lo);
            i += 2;
        } else {
            strOut += c;
        }
    }
    return 0;
}

// "a=1&b=2" into pairs; pieces without "=" are names with an empty value.
static int parse_urlencoded(const char* text, size_t n, Pairs& out)
{
    size_t start = 0;
    while (start <= n) {
        size_t end = start;
        while (end < n && text[end] != '&')
            ++end;
        if (end > start) {
            const char* piece = text + start;
            size_t len = end - start;
            const char* eq = (const char*)memchr(piece, '=', len);
            size_t cbName = eq ? (size_t)(eq - piece) : len;
            std::string name, value;
            if (Hostapi_Cgi_Url_Decode(piece, cbName, true, name) < 0)
                return -EINVAL;
            if (eq && Hostapi_Cgi_Url_Decode(eq + 1, len - cbName - 1, true, value) < 0)
                return -EINVAL;
            out.emplace_back(std::move(name), std::move(value));
        }
        start = end + 1;
    }
    return 0;
}

// Whether the request is a POST whose body has this media type.
static bool is_body_of_type(const char* form)
{
    const char* method = getenv("REQUEST_METHOD");
    const char* type = getenv("CONTENT_TYPE");
    if (!method || strcmp(method, "POST") != 0 || !type)
        return false;
    size_t n = strlen(form);
    return strncasecmp(type, form, n) == 0 && (type[n] == '\0' || type[n] == ';' || type[n] == ' ');
}

static bool is_form_body()
{
    return is_body_of_type("application/x-www-form-urlencoded");
}

// CONTENT_LENGTH as a whole decimal number; -7 when malformed or too large.
static int body_length(size_t& length)
{
    const char* text = getenv("CONTENT_LENGTH");
    length = 0;
    if (!text || !*text)
        return 0;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return -E2BIG;
    if (strlen(text) > 8)
        return -E2BIG;
    unsigned long v = strtoul(text, nullptr, 10);
    if (v > HOST_CGI_MAX_BODY)
        return -E2BIG;
    length = v;
    return 0;
}

static int read_body(std::string& body)
{
    size_t length = 0;
    int rc = body_length(length);
    if (rc < 0)
        return rc;
    body.assign(length, '\0');
    size_t got = 0;
    while (got < length) {
        ssize_t n = Hostapi_Cgi_Read_Body(&body[got], length - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -EIO;
        got += (size_t)n;
    }
    return 0;
}

static int read_query(Pairs& params)
{
    const char* query = getenv("QUERY_STRING");
    if (query && parse_urlencoded(query, strlen(query), params) < 0)
        return -EINVAL;
    return 0;
}

static int read_form_body(Pairs& params)
{
    if (!is_form_body())
        return 0;
    std::string body;
    int rc = read_body(body);
    if (rc < 0)
        return rc;
    if (parse_urlencoded(body.data(), body.size(), params) < 0)
        return -EINVAL;
    return 0;
}

// The parameters of the body: a url-encoded body whole, or the form fields of a multipart body up
// to its first file part, which the upload program then streams through the multipart reader.
static int read_body_params(Pairs& params)
{
    if (g_bodyLimit > 0 && (unsigned long long)announced_length() > g_bodyLimit)
        return -E2BIG;
    if (!is_body_of_type("multipart/form-data"))
        return read_form_body(params);
    return Hostapi_Cgi_Multipart_Read_Fields(params);
}

// One part of the request read into its parameters; a bad part makes the whole request bad: it
// then has no parameter at all (the values handed out before stay allocated) and no body is read.
static void take_part(int (*pfnRead)(Pairs&))
{
    Pairs part;
    int rc = pfnRead(part);
    if (rc < 0) {
        g_request.nResult = rc;
        g_request.blBodyRead = true;
        return;
    }
    for (auto& kv : part)
        g_request.params.push_back(std::move(kv));
}

int Hostapi_Cgi_Init(int blReadBody, int idReserved)
{
    (void)idReserved;
    if (!g_request.blQueryRead) {
        g_request.blQueryRead = true;
        take_part(read_query);
    }
    if (blReadBody && !g_request.blBodyRead) {
        g_request.blBodyRead = true;
        take_part(read_body_params);
    }
    return g_request.nResult;
}

// The getters read the whole request unless a program asked for the query alone first.
static void read_on_first_use()
{
    if (!g_request.blQueryRead)
        Hostapi_Cgi_Init(1);
}

int Hostapi_Cgi_Is_Bad_Request(void)
{
    read_on_first_use();
    return g_request.nResult < 0 ? 1 : 0;
}

void Hostapi_Cgi_Reset(void)
{
    g_request = Request();
    g_bodyDeadlineMs = 0;
    g_bodyLimit = 0;
    Hostapi_Cgi_Multipart_Reset();
}

const char* Hostapi_Cgi_Get_Param(const char* pszName)
{
    if (!pszName)
        return nullptr;
    read_on_first_use();
    if (g_request.nResult < 0)
        return nullptr;
    for (const auto& kv : g_request.params)
        if (kv.first == pszName)
            return kv.second.c_str();
    return nullptr;
}

int Hostapi_Cgi_Get_Integer_Param(const char* pszName, int* pnValue)
{
    const char* text = Hostapi_Cgi_Get_Param(pszName);
    if (!text)
        return -ENOENT;
    if (!pnValue || !*text || isspace((unsigned char)*text))
        return -EINVAL;
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return -EINVAL;
    *pnValue = (int)v;
    return 0;
}

int Hostapi_Cgi_Get_Boolean_Param(const char* pszName, int* pnValue)
{
    const char* text = Hostapi_Cgi_Get_Param(pszName);
    if (!text)
        return -ENOENT;
    if (!pnValue)
        return -EINVAL;
    if (strcasecmp(text, "true") == 0 || strcmp(text, "1") == 0) {
        *pnValue = 1;
        return 0;
    }
    if (strcasecmp(text, "false") == 0 || strcmp(text, "0") == 0) {
        *pnValue = 0;
        return 0;
    }
    return -EINVAL;
}

static void read_cookies()
{
    if (g_request.blCookiesRead)
        return;
    g_request.blCookiesRead = true;
    const char* text = getenv("HTTP_COOKIE");
    if (!text)
        return;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == ';')
            ++p;
        const char* start = p;
        while (*p && *p != ';')
            ++p;
        std::string piece(start, p - start);
        while (!piece.empty() && piece.back() == ' ')
            piece.pop_back();
        size_t eq = piece.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        g_request.cookies.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
}

const char* Hostapi_Cgi_Get_Cookie(const char* pszName)
{
    if (!pszName)
        return nullptr;
    read_cookies();
    for (const auto& kv : g_request.cookies)
        if (kv.first == pszName)
            return kv.second.c_str();
    return nullptr;
}

std::vector<std::string> Hostapi_Cgi_Get_Cookies(const char* pszName)
{
    std::vector<std::string> values;
    if (!pszName)
        return values;
    read_cookies();
    for (const auto& kv : g_request.cookies)
        if (kv.first == pszName)
            values.push_back(kv.second);
    return values;
}

int Hostapi_Cgi_Print_Content_Type_Header(const char* pszType)
{
    const char* type = pszType ? pszType : HOST_CGI_DEFAULT_CONTENT_TYPE;
    if (strpbrk(type, "\r\n"))
        return -EINVAL;
    if (pszType)
        printf("Content-Type: %s\r\n\r\n", type);
    else
        printf("Content-Type: %s\r\nX-Content-Type-Options: nosniff\r\n\r\n", type);
    // Answers may continue on the descriptor itself (a child's output): keep the order.
    fflush(stdout);
    return 0;
}
