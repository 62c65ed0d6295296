// Small utilities of the host: string clones, file checks, ticks and sleeps, Base64,
// the "natcompare" collation and regular expressions.
#pragma once

#include <regex.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "base/atomic_file.h"

// Owns one malloc'd C string and frees it when it ends.
class RAIIful_Char_Pointer {
public:
    RAIIful_Char_Pointer() = default;
    explicit RAIIful_Char_Pointer(char* p) : p_(p) {}
    ~RAIIful_Char_Pointer();
    RAIIful_Char_Pointer(const RAIIful_Char_Pointer&) = delete;
    RAIIful_Char_Pointer& operator=(const RAIIful_Char_Pointer&) = delete;
    RAIIful_Char_Pointer(RAIIful_Char_Pointer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    RAIIful_Char_Pointer& operator=(RAIIful_Char_Pointer&& o) noexcept;
    // Frees the held string and takes p.
    RAIIful_Char_Pointer& operator=(char* p);

    char* Get() const { return p_; }
    operator char*() const { return p_; }
    // Frees the held string and hands out the holder's slot, for functions that
    // allocate into a char** argument.
    char** Out();
    // Gives the string up without freeing it.
    char* Release();
    void Reset(char* p = nullptr);

private:
    char* p_ = nullptr;
};

// Copies of strings in malloc'd memory (free them, or hand them to RAIIful_Char_Pointer).
// Null in, or out of memory: null.
char* Clone_String(const char* psz);
char* Clone_Format_String(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// 1 when the logical path names an existing file system entry (any type, symbolic links
// followed), 0 when it does not (ENOENT, ENOTDIR), -errno on any other failure.
int Check_File(const char* pszPath);
// 1 for a regular file (links followed), 0 for anything else or nothing, -errno on a
// failure other than ENOENT/ENOTDIR. Logical path.
int Is_Regular_File(const char* pszPath);

// The target text of a symbolic link (logical path; the link itself, not followed): 0 and at most
// cbBuffer - 1 bytes of target with a terminator; -75 when the target is longer; -22 for null
// arguments or cbBuffer below 1; -errno of readlink (-22 too for an entry that is no link).
int Read_Soft_Link(const char* pszLink, int cbBuffer, char* pszBuffer);
// The whole number a symbolic link's target writes in decimal (logical path; as the thumbnail
// folder's "width" and "height" links hold them): 0 and *pnValue; -22 for null arguments or a
// target that is not all digits (an optional leading "-" aside) or lies outside the int range;
// other codes as Read_Soft_Link. *pnValue is written only on success.
int Read_Soft_Link_Integer(const char* pszLink, int* pnValue);
// The size in bytes of a file (logical path, links followed): 0 and *pllSize; -22, -errno.
int Get_File_Size(const char* pszPath, long long* pllSize);
// Percent-encoding as the browser's URL component escape does it: ASCII letters, digits and
// "-._~" stay, every other byte becomes "%XX" in upper-case hexadecimal ("/" is "%2F").
// 0 and a malloc'd *ppszOut; -22 for null arguments (*ppszOut untouched), -12 out of memory.
int Url_Encode(const char* pszText, char** ppszOut);
// The MIME type ("image/jpeg", type and subtype only) of a file's content, by the host's magic
// database (logical path). 0 and the type; a negative code when it cannot be told. In mime_type.cpp,
// so that only the programs that call it link libmagic.
int Get_File_Mime_Type(const char* pszPath, std::string& strType);
// The same with the content's encoding, as the magic database writes both ("image/jpeg;
// charset=binary"). Codes as Get_File_Mime_Type.
int Get_File_Mime_Type_And_Encoding(const char* pszPath, std::string& strType);

// Tick counters on the boot-time clock (monotonic, not changed by setting the date).
// Rough ticks are seconds; a stored rough tick from before a reboot looks far in the
// future, so its elapsed time comes out huge (the session it stamps has expired).
uint32_t Get_Rough_Tick();
// Rough ticks elapsed since uiSince, modulo 2^32.
uint32_t Diff_Rough_Tick(uint32_t uiSince);
uint32_t Diff_Rough_Tick(uint32_t uiSince, uint32_t uiNow);
// Milliseconds, wrapping at 2^32.
uint32_t Get_Tick_Count();

// Sleeps. Sleep_MSec and Sleep_At_Least_Millisecond sleep the whole time even when
// signals arrive (they resume); Sleep_MSec_With_Signal returns early on a signal:
// 0 after the whole time, -EINTR when a signal cut it short.
void Sleep_MSec(unsigned int uiMSec);
void Sleep_At_Least_Millisecond(unsigned int uiMSec);
int Sleep_MSec_With_Signal(unsigned int uiMSec);

// Base64 with the standard alphabet and "=" padding.
std::string Base64_Encode(const void* pData, size_t cbData);
// Into a caller's buffer with its terminating NUL: the text length, or -75 when it does
// not fit, -22 for a null argument.
int Base64_Encode(const void* pData, size_t cbData, char* pszOut, size_t cbOut);
// 0 and the bytes; -22 for text that is not Base64 (whitespace is not allowed).
int Base64_Decode(const char* pszText, std::string& strOut);

// The "natcompare" collation (sqlite3_create_collation with SQLITE_UTF8, no argument).
// Runs of ASCII digits compare by numeric value, everything else byte by byte with
// ASCII letters folded to lower case. Never reads past the given lengths. Equal texts
// by that rule are ordered by fewer leading zeros first, then byte-wise, so only
// identical texts compare 0 (a total order SQLite can rely on).
int Sqlite_Nat_Compare(void* pArg, int cbLeft, const void* pLeft, int cbRight, const void* pRight);

// POSIX regular expressions with numbered groups.
//   Emulated_Regex re; re.Set_Expression("^(a+)(b)?$");
//   if (re.Regex_Match(text) == 0) { std::string a = re.Get_Group(1); ... }
// Group 0 is the whole match; a group that took no part in the match reads "" and
// Is_Group_Matched says false.
class Emulated_Regex {
public:
    Emulated_Regex() = default;
    // Compiles at once; check Is_Valid().
    explicit Emulated_Regex(const char* pszExpression, int nFlags = REG_EXTENDED);
    ~Emulated_Regex();
    Emulated_Regex(const Emulated_Regex&) = delete;
    Emulated_Regex& operator=(const Emulated_Regex&) = delete;

    // 0 when compiled (REG_EXTENDED unless flags say otherwise), -22 for a bad expression.
    int Set_Expression(const char* pszExpression, int nFlags = REG_EXTENDED);
    bool Is_Valid() const { return compiled_; }
    // 0 on a match, 1 when the text does not match, -22 without a valid expression or text.
    int Regex_Match(const char* pszText);
    // Number of groups of the expression, group 0 included.
    size_t Group_Count() const;
    bool Is_Group_Matched(size_t idx) const;
    std::string Get_Group(size_t idx) const;

private:
    regex_t re_{};
    bool compiled_ = false;
    std::string text_;
    std::vector<regmatch_t> groups_;
    bool matched_ = false;
};
