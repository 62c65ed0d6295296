// Time texts, the date normaliser and the capture-time rule (see capture_time.h).
// Offsets are applied as arithmetic on timegm results; local time goes through mktime/localtime_r only.
#include "catalogue/indexing/capture_time.h"

#include "base/result_codes.h"
#include "catalogue/indexing/timezone_log.h"
#include "host/host_util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Year, month and day in either order, then hour, minute and second; anything but a "z" may follow,
// and a final run of "Z" marks UTC.
static const char* const kDateExpression =
    "^[[:space:]]*([[:digit:]]{2,4})[^[:digit:]]*([[:digit:]]{2})[^[:digit:]]*([[:digit:]]{2,4})[^[:digit:]]"
    "(0?[[:digit:]]|1[[:digit:]]|2[0-3]{1})[^[:digit:]]([0-5][0-9]{1})[^[:digit:]]([0-5][0-9]{1})[^zZ]*(Z)*$";

static int to_int(const std::string& text, int& value)
{
    if (text.empty())
        return LM_E_FAILED;
    errno = 0;
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > 1000000)
        return LM_E_FAILED;
    value = (int)v;
    return 0;
}

static char* format_time_text(int year, int month, int day, int hour, int minute, int second)
{
    return Clone_Format_String("%04d:%02d:%02d:%02d:%02d:%02d", year, month, day, hour, minute, second);
}

int Reformat_EXIF_DateTime(const char* psztTime, char*& pszTimeBuf, int& blGMTtimezone)
{
    if (!psztTime || !*psztTime)
        return LM_E_INVALID;
    blGMTtimezone = 0;
    // One compiled expression per thread: regexec keeps its match state in the object.
    thread_local Emulated_Regex re(kDateExpression);
    if (!re.Is_Valid() || re.Regex_Match(psztTime) != 0)
        return LM_E_INVALID;
    int f[6];
    for (int i = 0; i < 6; ++i)
        if (to_int(re.Get_Group(i + 1), f[i]) != 0)
            return LM_E_FAILED;
    if (re.Is_Group_Matched(7))
        blGMTtimezone = 1;
    int year = f[0], month = f[1], day = f[2];
    if (year <= 0 || month <= 0 || day <= 0)
        return LM_E_INVALID;
    if (year <= 1969) {
        if (day <= 1969)
            return LM_E_INVALID;
        std::swap(year, day);
    }
    char* text = format_time_text(year, month, day, f[3], f[4], f[5]);
    if (!text)
        return LM_E_NO_MEMORY;
    free(pszTimeBuf);
    pszTimeBuf = text;
    return 0;
}

// The six fields of a time text into a calendar record, as strptime reads them.
static int parse_time_text(const char* pszTime, struct tm& tmTime)
{
    if (!pszTime)
        return LM_E_INVALID;
    memset(&tmTime, 0, sizeof tmTime);
    const char* end = strptime(pszTime, "%Y:%m:%d:%H:%M:%S", &tmTime);
    if (!end)
        return LM_E_INVALID;
    return 0;
}

int Convert_DateTime_To_Timestamp(const char* pszTime, const char* pszTimeOffset, long& tShotTime)
{
    struct tm tmTime;
    if (parse_time_text(pszTime, tmTime) != 0)
        return LM_E_INVALID;
    long offset = 0;
    if (Get_Timezone_Offset_Seconds(pszTimeOffset, offset) == 0) {
        // The text is wall-clock time at that offset: read it as UTC, then move by the offset.
        tShotTime = (long)timegm(&tmTime) - offset;
        return 0;
    }
    tmTime.tm_isdst = -1;
    tShotTime = (long)mktime(&tmTime);
    return 0;
}

int LM_iTime_to_String(long iTime, char*& pszTimeBuf)
{
    time_t t = (time_t)iTime;
    struct tm tmTime;
    memset(&tmTime, 0, sizeof tmTime);
    localtime_r(&t, &tmTime);
    char* text = format_time_text(tmTime.tm_year + 1900, tmTime.tm_mon + 1, tmTime.tm_mday, tmTime.tm_hour,
                                  tmTime.tm_min, tmTime.tm_sec);
    if (text) {
        free(pszTimeBuf);
        pszTimeBuf = text;
    }
    return 0;
}

int LM_Apply_Capture_Time_Rule(const char* pszTime, int blGMTtimezone, const char* pszOffset, long tLogMtime,
                               long tLogCtime, long tFileMtime, long& tTime, char*& pszPeriodTime)
{
    long fallback = tLogCtime >= 1 ? tLogCtime : tLogMtime >= 1 ? tLogMtime : tFileMtime;
    long shot = 0;
    bool hasDate = pszTime && *pszTime &&
                   Convert_DateTime_To_Timestamp(pszTime, blGMTtimezone ? "GMT+00:00" : pszOffset, shot) == 0;
    if (!hasDate) {
        tTime = fallback;
        char* text = nullptr;
        LM_iTime_to_String(fallback, text);
        if (!text)
            return LM_E_NO_MEMORY;
        free(pszPeriodTime);
        pszPeriodTime = text;
        return 0;
    }
    char* text = Clone_String(pszTime);
    if (!text)
        return LM_E_NO_MEMORY;
    free(pszPeriodTime);
    pszPeriodTime = text;
    if (blGMTtimezone || Is_Valid_Timezone_Format(pszOffset))
        tTime = shot;
    else
        tTime = tLogCtime >= 1 ? tLogCtime : shot;
    return 0;
}
