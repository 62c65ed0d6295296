// A visitor's checks of a share link: expiry at the end of the local day, type, token and password.
// Reads take no lock: the store is rewritten atomically, so a reader sees a whole file.
#include "catalogue/core/share_link_checks.h"

#include "host/conf_file.h"
#include "catalogue/core/share_link_password.h"
#include "catalogue/core/share_links.h"

#include <string.h>
#include <time.h>

int Is_LM_Share_Link_Expired(const char* pszAlbumID)
{
    if (!pszAlbumID)
        return 1;
    char date[32];
    if (Get_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, pszAlbumID, "expire_date", date, sizeof date) != 0)
        return 1;
    return Lm_Share_Date_Expired(date);
}

int Lm_Share_Date_Expired(const char* pszDate)
{
    if (!pszDate)
        return 1;
    if (!*pszDate)
        return 0;
    int year = 0, month = 0, day = 0;
    if (Parse_Share_Expire_Date(pszDate, year, month, day) < 0)
        return 1;
    struct tm last;
    memset(&last, 0, sizeof last);
    last.tm_year = year - 1900;
    last.tm_mon = month - 1;
    last.tm_mday = day;
    last.tm_hour = 23;
    last.tm_min = 59;
    last.tm_sec = 59;
    last.tm_isdst = -1;
    time_t end = mktime(&last);
    if (end == (time_t)-1)
        return 1;
    // The comparison is strict, so the link is still live during the deadline second 23:59:59
    // itself and expires only after it.
    return time(nullptr) > end ? 1 : 0;
}

static bool is_link_type(const char* type)
{
    // Callers must pass a non-null type, since strcmp does not accept null.
    return strcmp(type, "public") == 0 || strcmp(type, "password") == 0;
}

// The album's record as a one-section list, and its type (null when it has none). 0, -22 null
// album, or the lookup's error (-74 no record).
static int read_record(const char* albumId, RAIIful_Sect_List& record, const char*& type)
{
    type = nullptr;
    if (!albumId)
        return -22;
    int rc = Get_Conf_File_Section(LM_SHARE_ALBUM_CONF_PATH, albumId, record.Out());
    // A readable record with no "type" key still returns 0 with a null type, so callers must check
    // the type separately from the result.
    if (rc == 0 && Get_Pair_String_Buffer(record, "type", &type) != 0)
        type = nullptr;
    return rc;
}

int Get_Share_Link_Type(const char* pszAlbumID, char** ppszType)
{
    if (!pszAlbumID || !ppszType)
        return -22;
    RAIIful_Sect_List sect;
    const char* type = nullptr;
    // Every read failure, including -22 and -74, becomes -154 here. The type is checked before
    // expiry, so an expired link of an unknown type gives -154 and not -62.
    if (read_record(pszAlbumID, sect, type) != 0 || !type || !is_link_type(type))
        return -154;
    if (Is_LM_Share_Link_Expired(pszAlbumID))
        return -62;
    *ppszType = Clone_String(type);
    return *ppszType ? 0 : -12;
}

// The stored password hash of a record, "" when none.
static const char* stored_password(const T_STR_SECT_NODE* sect)
{
    const char* stored = nullptr;
    // The literal "" needs no null check by callers, and Share_Password_Matches rejects it because
    // it does not begin with '$'.
    return Get_Pair_String_Buffer(sect, "password", &stored) == 0 ? stored : "";
}

int Check_Share_Password(const char* pszAlbumID, const char* pszPassword)
{
    RAIIful_Sect_List sect;
    const char* type = nullptr;
    int rc = read_record(pszAlbumID, sect, type);
    if (rc < 0)
        return rc;
    if (!type)
        return -154;
    // A public link accepts any password, null included, and this check does not look at expiry.
    if (strcmp(type, "public") == 0)
        return 0;
    if (strcmp(type, "password") != 0)
        return -154;
    // A password link without a stored password never opens.
    return Share_Password_Matches(pszPassword, stored_password(sect)) ? 0 : -217;
}

int Check_LM_Share_Link_Password(const char* pszAlbumID, const char* pszPassword)
{
    RAIIful_Sect_List sect;
    const char* type = nullptr;
    int rc = read_record(pszAlbumID, sect, type);
    if (rc < 0)
        return rc;
    bool passwordLink = type && strcmp(type, "password") == 0;
    const char* stored = stored_password(sect);
    // Only a non-password record with no stored hash opens freely. A stored hash on a public link
    // still has to be matched.
    if (!passwordLink && !*stored)
        return 0;
    return Share_Password_Matches(pszPassword, stored) ? 0 : -217;
}

int Read_Share_Link_Record(const char* pszAlbumID, Lm_Link_Record& record)
{
    RAIIful_Sect_List sect;
    const char* type = nullptr;
    int rc = read_record(pszAlbumID, sect, type);
    // Unlike the password checks, any non-zero result stops here and leaves record untouched.
    if (rc != 0)
        return rc;
    auto text = [&sect](const char* key) {
        const char* value = nullptr;
        return std::string(Get_Pair_String_Buffer(sect, key, &value) == 0 && value ? value : "");
    };
    record.strType = type ? type : "";
    record.strToken = text("token");
    record.strPassword = stored_password(sect);
    // A missing epoch key gives "", which makes the key the bare album ID.
    record.strSessionKey = Share_Link_Session_Key(pszAlbumID, text(LM_SHARE_EPOCH_KEY).c_str());
    const char* date = nullptr;
    // A missing "expire_date" counts as expired, because the short-circuit means
    // Lm_Share_Date_Expired only sees a date that was read.
    record.blExpired = Get_Pair_String_Buffer(sect, "expire_date", &date) != 0 || Lm_Share_Date_Expired(date);
    return 0;
}

std::string Share_Link_Session_Key(const char* pszAlbumID, const char* pszEpoch)
{
    std::string key = pszAlbumID ? pszAlbumID : "";
    if (pszEpoch && *pszEpoch)
        key += std::string("#") + pszEpoch;
    return key;
}

int Share_Link_Token_Matches(const Lm_Link_Record& record, const char* pszToken)
{
    const std::string& stored = record.strToken;
    // Checking both lengths first keeps pszToken[i] in bounds in the loop, and only the length can
    // show through timing.
    if (!pszToken || stored.size() != LM_SHARE_TOKEN_LENGTH || strlen(pszToken) != stored.size())
        return 0;
    unsigned char differ = 0;
    for (size_t i = 0; i < stored.size(); ++i)
        differ |= (unsigned char)(stored[i] ^ pszToken[i]);
    return differ == 0 ? 1 : 0;
}
