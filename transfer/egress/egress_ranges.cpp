// egress's byte ranges and file header block: pure text work, so every case of the range table is
// checked without a process. Lines end in "\n", the form the web server reads from its CGI children.
#include "transfer/egress/egress_ranges.h"

#include "host/host_util.h"

#include <climits>
#include <cstring>
#include <ctime>

// Decimal digits at p into llValue; the digits read, or -1 when the number passes LLONG_MAX.
static int read_number(const char* p, long long& llValue)
{
    int n = 0;
    llValue = 0;
    for (; p[n] >= '0' && p[n] <= '9'; ++n) {
        int digit = p[n] - '0';
        if (llValue > (LLONG_MAX - digit) / 10)
            return -1;
        llValue = llValue * 10 + digit;
    }
    return n;
}

int Parse_HTTP_Range(const char* pszValue, long long& llFirst, long long& llLast)
{
    static const char kUnit[] = "bytes=";
    if (!pszValue)
        return -161;
    for (const char* p = strstr(pszValue, kUnit); p; p = strstr(p + 1, kUnit)) {
        const char* q = p + strlen(kUnit);
        long long first = 0;
        int n = read_number(q, first);
        if (n < 0)
            return -161;
        if (n == 0 || q[n] != '-')
            continue;
        q += n + 1;
        long long last = -1;
        if (read_number(q, last) < 0)
            return -161;
        if (!(*q >= '0' && *q <= '9'))
            last = -1;
        llFirst = first;
        llLast = last;
        return 0;
    }
    return -161;
}

Egress_Range Egress_Plan_Range(const char* pszRange, long long llSize)
{
    Egress_Range range;
    range.llSize = llSize;
    range.llLast = llSize - 1;
    if (!pszRange || llSize == 0)
        return range;
    long long first = 0, last = -1;
    if (Parse_HTTP_Range(pszRange, first, last) != 0 || last >= llSize) {
        range.nStatus = 416;
        return range;
    }
    if (last == -1)
        last = llSize - 1;
    if (first > last) {
        range.nStatus = 416;
        return range;
    }
    range.nStatus = 206;
    range.llFirst = first;
    range.llLast = last;
    return range;
}

// A formatted line, taken over from its malloc'd copy ("" when out of memory).
static std::string line(char* pszLine)
{
    RAIIful_Char_Pointer holder(pszLine);
    return pszLine ? std::string(pszLine) : std::string();
}

// The web server sends the whole file for X-Sendfile and a part of it for X-Sendfile2.
static std::string send_line(const Egress_Range& range, const std::string& strPath)
{
    if (range.llFirst == 0 && range.llLast == range.llSize - 1)
        return line(Clone_Format_String("X-Sendfile: %s\n", strPath.c_str()));
    if (range.llLast == range.llSize - 1)
        return line(Clone_Format_String("X-Sendfile2: %s %lld-\n", strPath.c_str(), range.llFirst));
    return line(Clone_Format_String("X-Sendfile2: %s %lld-%lld\n", strPath.c_str(), range.llFirst, range.llLast));
}

std::string Egress_Header_Block(const Egress_Range& range, const Egress_File_Headers& file)
{
    if (range.nStatus == 416)
        return "HTTP/1.1 416 Range Not Satisfiable\n\n";
    std::string out;
    std::string disposition =
        line(Clone_Format_String("Content-Disposition: attachment;filename=\"%s\"\n", file.strName.c_str()));
    if (range.nStatus == 200) {
        out = "HTTP/1.1 200 OK\n" + disposition;
        out += line(Clone_Format_String("Accept-Ranges: %s\n", range.llSize > 0 ? "bytes" : "none"));
        out += line(Clone_Format_String("Content-Length: %lld\n", range.llSize));
    } else {
        out = "HTTP/1.1 206 Partial Content\n" + disposition;
        out += line(
            Clone_Format_String("Content-Range: bytes %lld-%lld/%lld\n", range.llFirst, range.llLast, range.llSize));
        out += line(Clone_Format_String("Content-Length: %lld\n", range.llLast - range.llFirst + 1));
    }
    if (file.strContentType.empty())
        out += "Content-Type: application/octet-stream\n";
    else
        out += line(Clone_Format_String("Content-Type: %s; charset=binary\n", file.strContentType.c_str()));
    if (!file.strLastModified.empty())
        out += line(Clone_Format_String("Last-Modified: %s\n", file.strLastModified.c_str()));
    return out + send_line(range, file.strSendPath) + "\n";
}

std::string Egress_Http_Date(long long llSeconds)
{
    time_t t = (time_t)llSeconds;
    struct tm tmUtc;
    if (!gmtime_r(&t, &tmUtc))
        return std::string();
    char buf[1024];
    size_t n = strftime(buf, sizeof buf, "%a, %d %b %Y %X GMT", &tmUtc);
    return std::string(buf, n);
}
