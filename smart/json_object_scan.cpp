// A strict JSON scanner that only checks and locates: no value is built, nothing is allocated but
// the member list, so a large object is crossed at the speed of reading it.
#include "smart/json_object_scan.h"

#include "base/root_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Nesting limit: value refuses any depth above 64, which bounds the recursion of value, object and
// array on deeply nested input.
const int kMaxDepth = 64;

// Walks p[0, n) with at as the cursor. Every check returns false on malformed or truncated input,
// and the public functions turn that into -22.
struct Scanner {
    const char* p;
    size_t n;
    size_t at = 0;

    void blanks()
    {
        // Only the four JSON whitespace characters are skipped.
        while (at < n && (p[at] == ' ' || p[at] == '\t' || p[at] == '\n' || p[at] == '\r'))
            ++at;
    }
    bool take(char c)
    {
        if (at < n && p[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // At the opening quote; leaves at past the closing one.
    bool string(bool* pblEscaped)
    {
        if (!take('"'))
            return false;
        while (at < n) {
            // Bytes of 0x80 and above pass as they are; only raw control characters below 0x20 are
            // refused.
            unsigned char c = (unsigned char)p[at++];
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\')
                continue;
            // The flag tells a caller that the key span differs from the key text it stands for.
            if (pblEscaped)
                *pblEscaped = true;
            if (at >= n)
                return false;
            char e = p[at++];
            if (e == 'u') {
                for (int i = 0; i < 4; ++i, ++at)
                    if (at >= n || !hex(p[at]))
                        return false;
            } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
                return false;
            }
        }
        // The text ended before any closing quote.
        return false;
    }
    bool digits()
    {
        size_t from = at;
        while (at < n && digit(p[at]))
            ++at;
        return at > from;
    }
    bool number()
    {
        take('-');
        // A leading zero stands alone: in "[01]" the zero is scanned as a number, then '1' is met
        // where ',' or ']' is due, and the array fails. digits() here also consumes the first
        // nonzero digit.
        if (!take('0') && !(at < n && p[at] >= '1' && p[at] <= '9' && digits()))
            return false;
        // A fraction needs at least one digit, so "1." fails.
        if (take('.') && !digits())
            return false;
        if (at < n && (p[at] == 'e' || p[at] == 'E')) {
            ++at;
            // At most one sign is allowed after the exponent letter, and at least one digit must
            // follow it.
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        return true;
    }
    bool word(const char* w)
    {
        // "tru" fails at the end of the text. "truex" scans true, and the enclosing array or
        // object then fails on the x.
        for (; *w; ++w)
            if (!take(*w))
                return false;
        return true;
    }
    bool value(int depth)
    {
        if (at >= n || depth > kMaxDepth)
            return false;
        switch (p[at]) {
        case '"': return string(nullptr);
        case '{': return object(depth + 1, nullptr, nullptr);
        case '[': return array(depth + 1);
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        // Anything else is tried as a number, which fails unless it starts with '-' or a digit.
        default: return number();
        }
    }
    // Records the elements' spans when pvElements is given (the top level).
    bool array(int depth, std::vector<std::pair<size_t, size_t>>* pvElements = nullptr)
    {
        take('[');
        blanks();
        if (take(']'))
            return true;
        for (;;) {
            blanks();
            // Spans start after the blanks and end just past the value, so they exclude
            // surrounding whitespace. A trailing comma, as in "[1,]", fails because ']' reaches
            // value.
            size_t begin = at;
            if (!value(depth))
                return false;
            if (pvElements)
                pvElements->emplace_back(begin, at);
            blanks();
            if (take(']'))
                return true;
            if (!take(','))
                return false;
        }
    }
    // Records the members when pvMembers is given (the top level).
    bool object(int depth, std::vector<Json_Member_Span>* pvMembers, size_t* pCloseAt)
    {
        take('{');
        blanks();
        if (at < n && p[at] == '}') {
            if (pCloseAt)
                *pCloseAt = at;
            return take('}');
        }
        for (;;) {
            blanks();
            Json_Member_Span member;
            // For {"a":1}, keyBegin 2 and keyEnd 3 exclude the quotes, valueBegin 5 and valueEnd 6
            // delimit the value, and closeAt is 6.
            member.keyBegin = at + 1;
            if (!string(&member.blKeyEscaped))
                return false;
            member.keyEnd = at - 1;
            blanks();
            if (!take(':'))
                return false;
            blanks();
            member.valueBegin = at;
            if (!value(depth))
                return false;
            member.valueEnd = at;
            if (pvMembers)
                pvMembers->push_back(member);
            blanks();
            if (at < n && p[at] == '}') {
                if (pCloseAt)
                    *pCloseAt = at;
                return take('}');
            }
            if (!take(','))
                return false;
        }
    }
};

}  // namespace

// Returns 0 only when the whole text, apart from outer whitespace, is one object; "{} x" gives
// -22. Only top-level members are recorded. After a failure, vMembers may hold the members scanned
// before the error, and closeAt may not be set.
int Json_Object_Members(const char* pszText, size_t cbText, std::vector<Json_Member_Span>& vMembers, size_t& closeAt)
{
    if (!pszText)
        return -22;
    Scanner scan{pszText, cbText};
    vMembers.clear();
    scan.blanks();
    if (scan.at >= cbText || pszText[scan.at] != '{' || !scan.object(1, &vMembers, &closeAt))
        return -22;
    scan.blanks();
    return scan.at == cbText ? 0 : -22;
}

// Gives 0 only for one whole array. Only top-level element spans are recorded, and they may be
// partly filled after a failure.
int Json_Array_Elements(const char* pszText, size_t cbText, std::vector<std::pair<size_t, size_t>>& vElements)
{
    if (!pszText)
        return -22;
    Scanner scan{pszText, cbText};
    vElements.clear();
    scan.blanks();
    if (scan.at >= cbText || pszText[scan.at] != '[' || !scan.array(1, &vElements))
        return -22;
    scan.blanks();
    return scan.at == cbText ? 0 : -22;
}

// Reads the whole file into strText. Failures of open, fstat or read give -errno, and a file that
// is not regular, such as a directory, gives -22.
int Json_Text_From_File(const char* pszPath, std::string& strText)
{
    strText.clear();
    if (!pszPath)
        return -22;
    int fd = open(Lm_Path(pszPath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    struct stat st;
    int rc = 0;
    if (fstat(fd, &st) != 0)
        rc = -errno;
    else if (!S_ISREG(st.st_mode))
        rc = -22;
    if (rc == 0) {
        // The size comes from fstat. If the file shrinks, a zero read ends the loop and the resize
        // keeps what was read. If the file grows, at most st_size bytes are read.
        strText.resize((size_t)st.st_size);
        size_t got = 0;
        while (got < strText.size()) {
            ssize_t n = read(fd, &strText[got], strText.size() - got);
            // A read interrupted by a signal is retried.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                rc = -errno;
            if (n <= 0)
                break;
            got += (size_t)n;
        }
        strText.resize(got);
    }
    // The descriptor is closed on every path that opened it.
    close(fd);
    return rc;
}
