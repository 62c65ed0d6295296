// The capture-time log and the offset and time-text helpers (see timezone_log.h).
// Identity: the log belongs to root; a caller running as a user is lifted to root for one read-modify-write
// and put back, and a caller already root (the indexer in the host's threads) never changes ids.
#include "catalogue/indexing/timezone_log.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/user_switch.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace {

// Root for the life of the object when the caller was not; the caller's effective ids and supplementary
// groups come back at the end.
class Root_Identity {
public:
    Root_Identity() : uid_(geteuid()), gid_(getegid())
    {
        if (uid_ == 0)
            return;
        int n = getgroups(0, nullptr);
        if (n >= 0) {
            groups_.resize((size_t)n);
            n = getgroups(n, groups_.data());
        }
        if (n < 0)
            return;
        groups_.resize((size_t)n);
        switched_ = ChCurProc_To_Root() == 0 && geteuid() == 0;
    }
    ~Root_Identity()
    {
        if (!switched_)
            return;
        // Groups first: once the uid is given up they can no longer be changed.
        if (setgroups(groups_.size(), groups_.data()) != 0 || setegid(gid_) != 0 || seteuid(uid_) != 0)
            perror("timezone log: cannot restore the caller's identity");
    }
    Root_Identity(const Root_Identity&) = delete;
    Root_Identity& operator=(const Root_Identity&) = delete;

private:
    uid_t uid_;
    gid_t gid_;
    std::vector<gid_t> groups_;
    bool switched_ = false;
};

// One hold of the log's lock, given back when the object ends.
class Log_Lock {
public:
    int Take() { return Get_File_Lock(LM_FILE_TIMEZONE_LOG, LM_FILE_TIMEZONE_LOCK_MS, fd_); }
    ~Log_Lock()
    {
        if (fd_ > 0)
            Release_File_Lock(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace

// The log as a dictionary; a missing or unreadable log reads as empty when make_empty is set.
static json_object* read_log(bool make_empty)
{
    json_object* log = Json_From_File(LM_FILE_TIMEZONE_LOG);
    if (log && !Json_Is_Dict(log)) {
        Json_Free(log);
        log = nullptr;
    }
    if (!log && make_empty)
        log = Json_Dict_Init();
    return log;
}

int Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log(const char* pszFilePath, const char* pszOffset,
                                                         long tModifyTimestamp, long tCreateTimestamp)
{
    if (!pszFilePath)
        return LM_E_INVALID;
    long ctime = tCreateTimestamp;
    if (tCreateTimestamp > 0 && tModifyTimestamp > 0 && tModifyTimestamp < tCreateTimestamp)
        ctime = tModifyTimestamp;
    RAIIful_Json entry(Json_Dict_Init());
    if (!entry || Json_Dict_Add_Str(entry, "offset", pszOffset ? pszOffset : "") != 0 ||
        Json_Dict_Add_Int64(entry, "mtime", tModifyTimestamp) != 0 ||
        Json_Dict_Add_Int64(entry, "ctime", ctime) != 0)
        return LM_E_NO_MEMORY;

    Root_Identity root;
    Log_Lock lock;
    if (lock.Take() != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Json log(read_log(true));
    if (!log)
        return LM_E_NO_MEMORY;
    if (Json_Dict_Add_Dict(log, pszFilePath, entry.Release()) != 0)
        return LM_E_FAILED;
    return Json_To_File(LM_FILE_TIMEZONE_LOG, log, LM_MODE_KEEP_PRIVATE) == 0 ? 0 : LM_E_FAILED;
}

int Get_File_Time_Info_From_Time_Log(const char* pszFilePath, json_object** pptjoTime)
{
    if (!pptjoTime)
        return LM_E_INVALID;
    *pptjoTime = nullptr;
    if (!pszFilePath)
        return LM_E_INVALID;
    Root_Identity root;
    Log_Lock lock;
    if (lock.Take() != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Json log(read_log(false));
    if (!log)
        return LM_E_NO_ROW;
    json_object* found = nullptr;
    if (Json_Dict_Find_Obj(log, pszFilePath, &found) != 0 || !Json_Is_Dict(found))
        return LM_E_NO_ROW;
    *pptjoTime = Json_Obj_Dup(found);
    return *pptjoTime ? 0 : LM_E_NO_MEMORY;
}

int Remove_File_From_Temp_Time_Log(const char* pszFilePath)
{
    if (!pszFilePath)
        return LM_E_INVALID;
    Log_Lock lock;
    if (lock.Take() != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Json log(read_log(false));
    if (!log)
        return 0;
    json_object* found = nullptr;
    if (Json_Dict_Find_Obj(log, pszFilePath, &found) != 0)
        return 0;
    json_object_object_del(log, pszFilePath);
    return Json_To_File(LM_FILE_TIMEZONE_LOG, log, LM_MODE_KEEP_PRIVATE) == 0 ? 0 : LM_E_FAILED;
}

int Get_Timezone_Offset_Seconds(const char* pszTimezone, long& tOffsetSeconds)
{
    // Exactly "^GMT([+-])(0[0-9]|1[0-9]|2[0-3]):([0-5][0-9])$".
    if (!pszTimezone || strlen(pszTimezone) != 9 || strncmp(pszTimezone, "GMT", 3) != 0)
        return LM_E_INVALID;
    const char* p = pszTimezone + 3;
    if ((p[0] != '+' && p[0] != '-') || !isdigit((unsigned char)p[1]) || !isdigit((unsigned char)p[2]) ||
        p[3] != ':' || !isdigit((unsigned char)p[4]) || !isdigit((unsigned char)p[5]))
        return LM_E_INVALID;
    int hours = (p[1] - '0') * 10 + (p[2] - '0');
    int minutes = (p[4] - '0') * 10 + (p[5] - '0');
    if (hours > 23 || minutes > 59)
        return LM_E_INVALID;
    long seconds = hours * 3600L + minutes * 60L;
    tOffsetSeconds = p[0] == '+' ? seconds : -seconds;
    return 0;
}

int Is_Valid_Timezone_Format(const char* pszTimezone)
{
    long seconds = 0;
    return Get_Timezone_Offset_Seconds(pszTimezone, seconds) == 0 ? 1 : 0;
}

void Convert_Timezone_to_TZ_Environment_Variable(const char* pszTimezone, char*& pszTzSet)
{
    if (!pszTimezone)
        return;
    char* text = Clone_String(pszTimezone);
    if (!text)
        return;
    for (char* p = text; *p; ++p) {
        if (*p == '+')
            *p = '-';
        else if (*p == '-')
            *p = '+';
    }
    free(pszTzSet);
    pszTzSet = text;
}

char* Check_Valid_Time_And_Format_To_Sql_Datatime(const char* pszTime)
{
    if (!pszTime)
        return nullptr;
    int v[6];
    if (sscanf(pszTime, "%d:%d:%d:%d:%d:%d", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return nullptr;
    if (v[0] < 1902 || v[0] > 9999)
        return nullptr;
    // A round trip through UTC, which has no gaps: only an impossible date or field comes back changed.
    struct tm tmTime;
    memset(&tmTime, 0, sizeof tmTime);
    tmTime.tm_year = v[0] - 1900;
    tmTime.tm_mon = v[1] - 1;
    tmTime.tm_mday = v[2];
    tmTime.tm_hour = v[3];
    tmTime.tm_min = v[4];
    tmTime.tm_sec = v[5];
    time_t t = timegm(&tmTime);
    struct tm back;
    if (!gmtime_r(&t, &back))
        return nullptr;
    if (back.tm_year + 1900 <= 1901 || back.tm_year + 1900 != v[0] || back.tm_mon + 1 != v[1] ||
        back.tm_mday != v[2] || back.tm_hour != v[3] || back.tm_min != v[4] || back.tm_sec != v[5])
        return nullptr;
    return Clone_Format_String("%04d-%02d-%02d %02d:%02d:%02d", v[0], v[1], v[2], v[3], v[4], v[5]);
}
