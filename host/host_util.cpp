// Small utilities of the host: string clones, file checks, ticks and sleeps, Base64,
// the "natcompare" collation, regular expressions and atomic whole-file writes.
#include "host/host_util.h"

#include "base/result_codes.h"
#include "base/root_path.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

// Holders

RAIIful_Char_Pointer::~RAIIful_Char_Pointer()
{
    // The destructor frees whatever string is still held, so a holder that was released or reset
    // to null frees nothing.
    free(p_);
}

RAIIful_Char_Pointer& RAIIful_Char_Pointer::operator=(RAIIful_Char_Pointer&& o) noexcept
{
    // Without the self check, moving a holder into itself would free its own string and then keep
    // the freed pointer.
    if (this != &o) {
        free(p_);
        p_ = o.p_;
        o.p_ = nullptr;
    }
    return *this;
}

RAIIful_Char_Pointer& RAIIful_Char_Pointer::operator=(char* p)
{
    Reset(p);
    return *this;
}

// The held string is freed first, so a callee that writes a new pointer into the slot cannot leak
// the old one.
char** RAIIful_Char_Pointer::Out()
{
    Reset();
    return &p_;
}

char* RAIIful_Char_Pointer::Release()
{
    // The holder is left empty, so its destructor no longer frees the returned string, which the
    // caller must now free.
    char* p = p_;
    p_ = nullptr;
    return p;
}

void RAIIful_Char_Pointer::Reset(char* p)
{
    // Resetting to the pointer already held must not free it, or the holder would keep a freed
    // string.
    if (p == p_)
        return;
    free(p_);
    p_ = p;
}

// Strings and files

char* Clone_String(const char* psz)
{
    return psz ? strdup(psz) : nullptr;
}

char* Clone_Format_String(const char* pszFormat, ...)
{
    if (!pszFormat)
        return nullptr;
    va_list ap;
    va_start(ap, pszFormat);
    char* out = nullptr;
    int n = vasprintf(&out, pszFormat, ap);
    va_end(ap);
    // When vasprintf fails, its output pointer is not relied on and null is returned instead.
    return n < 0 ? nullptr : out;
}

// Returns 1 when the entry exists, 0 when it is absent and -errno on any other stat failure;
// Check_File and Is_Regular_File both build on these three results.
static int stat_logical(const char* pszPath, struct stat* st)
{
    if (!pszPath || !*pszPath)
        return -EINVAL;
    if (stat(Lm_Path(pszPath).c_str(), st) == 0)
        return 1;
    // A missing component or a non-directory in the path both count as absence, not as an error.
    if (errno == ENOENT || errno == ENOTDIR)
        return 0;
    return -errno;
}

int Check_File(const char* pszPath)
{
    struct stat st;
    return stat_logical(pszPath, &st);
}

int Is_Regular_File(const char* pszPath)
{
    struct stat st;
    int rc = stat_logical(pszPath, &st);
    if (rc != 1)
        return rc;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

int Read_Soft_Link_Integer(const char* pszLink, int* pnValue)
{
    if (!pnValue)
        return -EINVAL;
    // Any target of 32 bytes or more makes Read_Soft_Link report -EOVERFLOW, which is returned as
    // -EINVAL because it cannot be an int in decimal.
    char target[32];
    int rc = Read_Soft_Link(pszLink, sizeof target, target);
    if (rc < 0)
        return rc == -EOVERFLOW ? -EINVAL : rc;
    // A lone "-" leaves no digits and is refused, as is an empty target.
    const char* digits = target[0] == '-' ? target + 1 : target;
    if (!*digits || strspn(digits, "0123456789") != strlen(digits))
        return -EINVAL;
    errno = 0;
    // strtoll parses the whole target, sign included; for example "-5" gives -5, while a value
    // outside the int range, such as "3000000000", returns -EINVAL.
    long long value = strtoll(target, nullptr, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX)
        return -EINVAL;
    *pnValue = (int)value;
    return 0;
}

int Read_Soft_Link(const char* pszLink, int cbBuffer, char* pszBuffer)
{
    if (!pszLink || !pszBuffer || cbBuffer < 1)
        return -EINVAL;
    // The buffer is emptied first, so every failure leaves an empty string behind.
    pszBuffer[0] = '\0';
    // readlink does not add a terminator, so the code places it after the n bytes returned.
    ssize_t n = readlink(Lm_Path(pszLink).c_str(), pszBuffer, (size_t)cbBuffer);
    if (n < 0)
        return -errno;
    // A target of cbBuffer bytes or more fills the buffer and leaves no room for the terminator.
    if (n >= cbBuffer) {
        pszBuffer[0] = '\0';
        return -EOVERFLOW;
    }
    pszBuffer[n] = '\0';
    return 0;
}

int Get_File_Size(const char* pszPath, long long* pllSize)
{
    if (!pszPath || !pllSize)
        return -EINVAL;
    struct stat st;
    if (stat(Lm_Path(pszPath).c_str(), &st) != 0)
        return -errno;
    *pllSize = (long long)st.st_size;
    return 0;
}

// Written here rather than taken from an HTTP library: a CGI program pays for every library it
// loads at each request, and this is all it needs of one.
int Url_Encode(const char* pszText, char** ppszOut)
{
    if (!pszText || !ppszOut)
        return -EINVAL;
    static const char hex[] = "0123456789ABCDEF";
    size_t n = strlen(pszText);
    // The worst case turns every byte into three characters; for example, a space becomes "%20".
    char* out = (char*)malloc(3 * n + 1);
    if (!out)
        return -ENOMEM;
    char* q = out;
    for (const unsigned char* p = (const unsigned char*)pszText; *p; ++p) {
        unsigned char c = *p;
        bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (kept) {
            *q++ = (char)c;
        } else {
            *q++ = '%';
            *q++ = hex[c >> 4];
            *q++ = hex[c & 15];
        }
    }
    *q = '\0';
    *ppszOut = out;
    return 0;
}

// Ticks and sleeps

static uint64_t boot_msec()
{
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // CLOCK_BOOTTIME keeps counting while the system is suspended.
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

uint32_t Get_Rough_Tick()
{
    struct timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // The seconds are cut to 32 bits, so the stored tick wraps around rather than growing without
    // limit.
    return (uint32_t)ts.tv_sec;
}

uint32_t Diff_Rough_Tick(uint32_t uiSince, uint32_t uiNow)
{
    // Unsigned subtraction keeps wrapping harmless: with a start of 4294967290 and a current value
    // of 5, the result is 11.
    return uiNow - uiSince;
}

uint32_t Diff_Rough_Tick(uint32_t uiSince)
{
    return Diff_Rough_Tick(uiSince, Get_Rough_Tick());
}

uint32_t Get_Tick_Count()
{
    // Milliseconds truncated to 32 bits wrap about every 49.7 days, so intervals must be measured
    // by unsigned subtraction.
    return (uint32_t)boot_msec();
}

static struct timespec msec_to_timespec(unsigned int ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    return ts;
}

void Sleep_MSec(unsigned int uiMSec)
{
    Sleep_At_Least_Millisecond(uiMSec);
}

void Sleep_At_Least_Millisecond(unsigned int uiMSec)
{
    // An absolute deadline on the monotonic clock: signals cannot shorten the sleep and
    // restarting after one does not stretch it.
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    struct timespec add = msec_to_timespec(uiMSec);
    deadline.tv_sec += add.tv_sec;
    deadline.tv_nsec += add.tv_nsec;
    // The nanoseconds are carried into seconds: 0.7 s plus 0.5 s gives one more second and 0.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // clock_nanosleep returns the error number itself rather than setting errno, so only EINTR
    // restarts the wait and any other error ends it.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

int Sleep_MSec_With_Signal(unsigned int uiMSec)
{
    struct timespec ts = msec_to_timespec(uiMSec);
    // nanosleep returns -1 with errno set, so a signal gives -EINTR.
    return nanosleep(&ts, nullptr) == 0 ? 0 : -errno;
}

// Base64

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64_Encode(const void* pData, size_t cbData)
{
    std::string out;
    if (!pData)
        return out;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    // Every started group of three bytes takes four characters: 5 bytes need 8.
    out.reserve((cbData + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= cbData; i += 3) {
        // Three bytes are packed into 24 bits and read back as four 6-bit indices into the
        // alphabet.
        uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        out += kB64[v >> 18 & 63];
        out += kB64[v >> 12 & 63];
        out += kB64[v >> 6 & 63];
        out += kB64[v & 63];
    }
    // One leftover byte gives two characters and "=="; two leftover bytes give three characters
    // and "=".
    size_t rest = cbData - i;
    if (rest) {
        uint32_t v = (uint32_t)p[i] << 16 | (rest == 2 ? (uint32_t)p[i + 1] << 8 : 0u);
        out += kB64[v >> 18 & 63];
        out += kB64[v >> 12 & 63];
        out += rest == 2 ? kB64[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

int Base64_Encode(const void* pData, size_t cbData, char* pszOut, size_t cbOut)
{
    if (!pData || !pszOut)
        return -EINVAL;
    std::string s = Base64_Encode(pData, cbData);
    // The text needs one more byte for the NUL: 5 bytes encode to 8 characters and need cbOut of
    // at least 9.
    if (s.size() + 1 > cbOut)
        return -EOVERFLOW;
    memcpy(pszOut, s.c_str(), s.size() + 1);
    return (int)s.size();
}

static int b64_value(char c)
{
    // The NUL is excluded because strchr would find the alphabet's own terminator and return index
    // 64.
    const char* p = c ? strchr(kB64, c) : nullptr;
    return p ? (int)(p - kB64) : -1;
}

int Base64_Decode(const char* pszText, std::string& strOut)
{
    if (!pszText)
        return -EINVAL;
    size_t n = strlen(pszText);
    // Only whole quads are accepted; an empty text decodes to no bytes and returns 0.
    if (n % 4)
        return -EINVAL;
    std::string out;
    out.reserve(n / 4 * 3);
    for (size_t i = 0; i < n; i += 4) {
        // "=" is accepted only in the third and fourth places of the final quad.
        bool last = i + 4 == n;
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = pszText[i + k];
            if (c == '=' && last && k >= 2) {
                // Padding only at the very end, and nothing but padding after it.
                if (k == 2 && pszText[i + 3] != '=')
                    return -EINVAL;
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad)
                return -EINVAL;
            v[k] = b64_value(c);
            if (v[k] < 0)
                return -EINVAL;
        }
        // The four sextets are rebuilt into 24 bits; a quad with one "=" yields two bytes and a
        // quad with two "=" yields one.
        uint32_t w = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        out += (char)(w >> 16 & 255);
        if (pad < 2)
            out += (char)(w >> 8 & 255);
        if (pad < 1)
            out += (char)(w & 255);
    }
    // The output is swapped in only on success, so strOut is left untouched on any error.
    strOut.swap(out);
    return 0;
}

// Natcompare

static bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

static unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? (unsigned char)(c - 'A' + 'a') : c;
}

int Sqlite_Nat_Compare(void* pArg, int cbLeft, const void* pLeft, int cbRight, const void* pRight)
{
    (void)pArg;
    const unsigned char* a = static_cast<const unsigned char*>(pLeft);
    const unsigned char* b = static_cast<const unsigned char*>(pRight);
    // A negative length or a null pointer is treated as an empty text.
    size_t na = cbLeft > 0 && a ? (size_t)cbLeft : 0;
    size_t nb = cbRight > 0 && b ? (size_t)cbRight : 0;
    size_t i = 0, j = 0;
    // First difference in leading zeros of equal-valued digit runs; decides a tie.
    int zero_tie = 0;
    while (i < na && j < nb) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            size_t si = i, sj = j;
            while (si < na && a[si] == '0')
                ++si;
            while (sj < nb && b[sj] == '0')
                ++sj;
            size_t ei = si, ej = sj;
            while (ei < na && is_digit(a[ei]))
                ++ei;
            while (ej < nb && is_digit(b[ej]))
                ++ej;
            // Once leading zeros are skipped, a longer run is the larger number, so runs of any
            // length compare without being converted: "a2" sorts before "a10".
            size_t li = ei - si, lj = ej - sj;
            if (li != lj)
                return li < lj ? -1 : 1;
            int c = memcmp(a + si, b + sj, li);
            if (c)
                return c < 0 ? -1 : 1;
            // These are the leading zero counts; "a01" and "a1" are equal in value, and the single
            // extra zero makes "a01" the greater text.
            size_t zi = si - i, zj = sj - j;
            if (!zero_tie && zi != zj)
                zero_tie = zi < zj ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        unsigned char ca = fold(a[i]), cb = fold(b[j]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one text is a prefix of the other, the longer one sorts after it.
    if (i < na)
        return 1;
    if (j < nb)
        return -1;
    if (zero_tie)
        return zero_tie;
    // Equal by the natural rule: fall back to the raw bytes so distinct texts never tie.
    size_t n = na < nb ? na : nb;
    // "A" and "a" are equal once folded, so the raw bytes decide, and 0x41 sorts before 0x61.
    int c = n ? memcmp(a, b, n) : 0;
    if (c)
        return c < 0 ? -1 : 1;
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Regular expressions

Emulated_Regex::Emulated_Regex(const char* pszExpression, int nFlags)
{
    // The constructor ignores the compile result; the caller checks it afterwards through
    // Is_Valid.
    Set_Expression(pszExpression, nFlags);
}

Emulated_Regex::~Emulated_Regex()
{
    if (compiled_)
        regfree(&re_);
}

int Emulated_Regex::Set_Expression(const char* pszExpression, int nFlags)
{
    // A previous expression is freed first, so a failed compile leaves the object invalid rather
    // than keeping the old expression.
    if (compiled_) {
        regfree(&re_);
        compiled_ = false;
    }
    matched_ = false;
    groups_.clear();
    if (!pszExpression)
        return -EINVAL;
    if (regcomp(&re_, pszExpression, nFlags) != 0)
        return -EINVAL;
    compiled_ = true;
    return 0;
}

int Emulated_Regex::Regex_Match(const char* pszText)
{
    // The result of an earlier match is dropped first, so a failed or refused call reports no
    // groups.
    matched_ = false;
    if (!compiled_ || !pszText)
        return -EINVAL;
    // The text is copied, so the group offsets stay valid after the caller's buffer changes.
    text_ = pszText;
    // Every slot starts at -1, so a group that took no part in the match can be recognized.
    groups_.assign(re_.re_nsub + 1, regmatch_t{-1, -1});
    if (regexec(&re_, text_.c_str(), groups_.size(), groups_.data(), 0) != 0)
        return 1;
    matched_ = true;
    return 0;
}

size_t Emulated_Regex::Group_Count() const
{
    return compiled_ ? re_.re_nsub + 1 : 0;
}

bool Emulated_Regex::Is_Group_Matched(size_t idx) const
{
    // regexec reports an rm_so of -1 for groups that did not take part in the match.
    return matched_ && idx < groups_.size() && groups_[idx].rm_so >= 0;
}

std::string Emulated_Regex::Get_Group(size_t idx) const
{
    if (!Is_Group_Matched(idx))
        return std::string();
    const regmatch_t& m = groups_[idx];
    return text_.substr((size_t)m.rm_so, (size_t)(m.rm_eo - m.rm_so));
}
