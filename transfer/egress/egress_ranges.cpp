// egress's byte ranges and file header block: pure text work, so every case of the range table is
// checked without a process. Lines end in "\n", the form the web server reads from its CGI children.
#include "transfer/egress/egress_ranges.h"

#include "host/host_util.h"

#include <climits>
#include <cstring>
#include <strings.h>
#include <ctime>

// Decimal digits at p into llValue, which stays at LLONG_MAX once the number passes it (a
// position no file reaches); the digits read.
static size_t read_number(const char* p, long long& llValue)
{
    size_t n = 0;
    llValue = 0;
    for (; p[n] >= '0' && p[n] <= '9'; ++n) {
        int digit = p[n] - '0';
        llValue = llValue > (LLONG_MAX - digit) / 10 ? LLONG_MAX : llValue * 10 + digit;
    }
    return n;
}

static bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// One range of the list, [p, end) with its blanks trimmed: "<first>-<last>", "<first>-" or
// "-<suffix>". false when it is not well formed; else blSatisfied (and the range resolved on the
// file) when the file holds a byte of it.
static bool read_range(const char* p, const char* end, long long llSize, bool& blSatisfied, long long& llFirst,
                       long long& llLast)
{
    long long first = 0, last = LLONG_MAX;
    size_t n = read_number(p, first);
    bool blSuffix = n == 0;
    p += n;
    if (p == end || *p != '-')
        return false;
    ++p;
    n = read_number(p, last);
    if (n == 0)
        last = LLONG_MAX;
    if (p + n != end || (blSuffix && n == 0))
        return false;
    if (blSuffix) {
        blSatisfied = last > 0;
        llFirst = last >= llSize ? 0 : llSize - last;
        llLast = llSize - 1;
        return true;
    }
    if (last < first)
        return false;
    blSatisfied = first < llSize;
    llFirst = first;
    llLast = last < llSize ? last : llSize - 1;
    return true;
}

Egress_Range Egress_Plan_Range(const char* pszRange, long long llSize)
{
    Egress_Range range;
    range.llSize = llSize;
    range.llLast = llSize - 1;
    // Every return of the whole file below ignores the header; a range clears it.
    range.blIgnored = pszRange && *pszRange;
    if (!pszRange || llSize <= 0)
        return range;
    static const char kUnit[] = "bytes=";
    if (strncasecmp(pszRange, kUnit, sizeof kUnit - 1) != 0)
        return range;
    bool blAny = false, blChosen = false;
    long long chosenFirst = 0, chosenLast = 0;
    for (const char* p = pszRange + sizeof kUnit - 1;;) {
        const char* end = strchr(p, ',');
        if (!end)
            end = p + strlen(p);
        const char* q = end;
        while (p < q && is_blank(*p))
            ++p;
        while (q > p && is_blank(q[-1]))
            --q;
        // Empty elements of a list are allowed and count for nothing.
        if (p < q) {
            bool blSatisfied = false;
            long long first = 0, last = 0;
            if (!read_range(p, q, llSize, blSatisfied, first, last))
                return range;
            blAny = true;
            if (blSatisfied && !blChosen) {
                blChosen = true;
                chosenFirst = first;
                chosenLast = last;
            }
        }
        if (!*end)
            break;
        p = end + 1;
    }
    if (!blAny)
        return range;
    range.blIgnored = false;
    if (!blChosen) {
        range.nStatus = 416;
        return range;
    }
    range.nStatus = 206;
    range.llFirst = chosenFirst;
    range.llLast = chosenLast;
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
        return line(Clone_Format_String("HTTP/1.1 416 Range Not Satisfiable\nContent-Range: bytes */%lld\n\n",
                                        range.llSize));
    std::string out;
    std::string disposition = "Content-Disposition: attachment;filename=\"" + file.strName + "\"";
    if (!file.strExtName.empty())
        disposition += ";filename*=UTF-8''" + file.strExtName;
    disposition += "\n";
    if (range.nStatus == 200) {
        out = "HTTP/1.1 200 OK\n" + disposition;
        bool blRanges = range.llSize > 0 && !range.blIgnored;
        out += line(Clone_Format_String("Accept-Ranges: %s\n", blRanges ? "bytes" : "none"));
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
    if (!file.strSendPath.empty())
        out += send_line(range, file.strSendPath);
    return out + "\n";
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
