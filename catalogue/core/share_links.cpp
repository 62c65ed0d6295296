// Share-link store: one record per shared album in share_album.conf (mode 0600), created,
// edited, listed and removed under the lock on the file's path for the whole read-modify-write.
#include "catalogue/core/share_links.h"

#include "catalogue/core/child_programs.h"
#include "catalogue/core/conf_sections.h"
#include "catalogue/core/lmsharelib_tables.h"
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_link_password.h"
#include "catalogue/core/share_link_urls.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/random.h>

#include <string>

// Every pointer starts null so that Release_Setting, which the destructor runs, frees only what a
// caller has assigned.
LM_Share_Setting::LM_Share_Setting()
    : blShareToAllUser(0), nSharelinkType(0), pszAlbumID(nullptr), pszUser(nullptr), pszType(nullptr),
      pszEndDate(nullptr), pszPassword(nullptr), ptjlSharetoUserList(nullptr)
{
}

LM_Share_Setting::~LM_Share_Setting()
{
    Release_Setting();
}

void LM_Share_Setting::Release_Setting()
{
    // The clear password is wiped before its memory is freed, so it does not linger in released
    // heap. strlen needs the terminated text, so the wipe has to come before free.
    if (pszPassword)
        explicit_bzero(pszPassword, strlen(pszPassword));
    free(pszAlbumID);
    free(pszUser);
    free(pszType);
    free(pszEndDate);
    free(pszPassword);
    Json_Free(ptjlSharetoUserList);
    // Nulling the fields means a second Release_Setting, such as the destructor's after an
    // explicit call, finds nothing left to free.
    pszAlbumID = pszUser = pszType = pszEndDate = pszPassword = nullptr;
    ptjlSharetoUserList = nullptr;
}

namespace {

enum request_kind { REQUEST_PUBLIC, REQUEST_PASSWORD, REQUEST_LOGIN };

// A request checked before the file is touched: every value that will be stored, ready.
struct checked_request {
    request_kind kind = REQUEST_PUBLIC;
    std::string strCreateDate;
    std::string strExpireDate;
    std::string strPasswordHash; // empty when no password was given
    std::string strShareTo;
};

} // namespace

int Parse_Share_Expire_Date(const char* pszDate, int& nYear, int& nMonth, int& nDay)
{
    // Parsing into locals leaves the caller's numbers untouched on failure. %04d limits each field
    // to four digits, so a five-digit year reads four digits and then fails on the literal '-'; a
    // month of 13 scans but is refused by Is_Valid_Date.
    int year = 0, month = 0, day = 0;
    if (!pszDate || sscanf(pszDate, "%04d-%02d-%02d", &year, &month, &day) != 3)
        return -22;
    if (year < 1 || year > 9999 || Is_Valid_Date(year, month, day) != 1)
        return -22;
    nYear = year;
    nMonth = month;
    nDay = day;
    return 0;
}

int Share_Random_Bytes(unsigned char* pBytes, size_t nBytes)
{
    size_t got = 0;
    while (got < nBytes) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
        // retries on EINTR and goes on after a short read until all nBytes are filled.
        ssize_t n = getrandom(pBytes + got, nBytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 would make the loop spin without progress, so it ends the call with -5;
        // any other failure gives -errno.
        if (n <= 0)
            return n < 0 ? -errno : -5;
        got += (size_t)n;
    }
    return 0;
}

// nBytes random bytes as lower-case hexadecimal digits. 0 or Share_Random_Bytes's error.
static int random_hex(size_t nBytes, std::string& text)
{
    unsigned char bytes[32];
    // The stack buffer holds 32 bytes, at most 64 digits; the callers here ask for 16 (token) and
    // 8 (epoch).
    if (nBytes > sizeof bytes)
        return -22;
    int rc = Share_Random_Bytes(bytes, nBytes);
    if (rc < 0)
        return rc;
    static const char digits[] = "0123456789abcdef";
    text.clear();
    // Each byte yields two digits, high nibble first: byte 0x3c becomes "3c", so the text is twice
    // nBytes long.
    for (size_t i = 0; i < nBytes; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    explicit_bzero(bytes, sizeof bytes);
    return 0;
}

// A record's token as stored: LM_SHARE_TOKEN_LENGTH lower-case hexadecimal digits.
static bool is_token_form(const char* text)
{
    // Null text, a wrong length or any other character, upper-case hex digits included, counts as
    // no token, so ensure_token replaces it.
    if (!text || strlen(text) != LM_SHARE_TOKEN_LENGTH)
        return false;
    for (const char* p = text; *p; ++p)
        if (!isdigit((unsigned char)*p) && !(*p >= 'a' && *p <= 'f'))
            return false;
    return true;
}

// Gives a record a token when it has none of the stored form. 0 (made: 1 when it was made) or an
// error.
static int ensure_token(T_STR_SECT_NODE* sect, bool& made)
{
    made = false;
    const char* token = nullptr;
    // A stored token of the right form is kept, and nothing is written. A missing key or a
    // malformed value is replaced by 16 fresh random bytes as 32 digits.
    if (Get_Pair_String_Buffer(sect, "token", &token) == 0 && is_token_form(token))
        return 0;
    std::string fresh;
    int rc = random_hex(LM_SHARE_TOKEN_LENGTH / 2, fresh);
    if (rc == 0)
        rc = Set_Pair_String_Value(sect, "token", fresh.c_str());
    // made tells the caller whether the section changed; Share_Link_Token uses it to decide
    // whether the file is written back.
    made = rc == 0;
    return rc;
}

// A new session epoch for a record: every session named by the old one is no longer the link's.
static int new_epoch(T_STR_SECT_NODE* sect)
{
    std::string epoch;
    // 8 random bytes give a 16-digit epoch; once the value changes, sessions named by the previous
    // one no longer match the record.
    int rc = random_hex(8, epoch);
    return rc < 0 ? rc : Set_Pair_String_Value(sect, LM_SHARE_EPOCH_KEY, epoch.c_str());
}

// The creation time of a general album "GE:<n>" (n a positive decimal number). 0 or -22.
static int album_creation_time(const char* albumId, time_t& created)
{
    // A digit must follow "GE:" directly, so a sign or a space, which strtoll would otherwise
    // accept, is refused.
    if (strncmp(albumId, "GE:", 3) != 0 || !isdigit((unsigned char)albumId[3]))
        return -22;
    errno = 0;
    char* end = nullptr;
    long long value = strtoll(albumId + 3, &end, 10);
    // errno catches overflow of long long, *end catches trailing text, and the round trip through
    // time_t refuses values it cannot hold: "GE:42" gives 42, while "GE:0" and "GE:42x" give -22.
    if (errno || *end || value <= 0 || (long long)(time_t)value != value)
        return -22;
    created = (time_t)value;
    return 0;
}

// Matching is exact and case-sensitive; null or any other text is -22, and kind is left unchanged
// then.
static int request_kind_of(const char* type, request_kind& kind)
{
    if (!type)
        return -22;
    if (strcmp(type, "public") == 0)
        kind = REQUEST_PUBLIC;
    else if (strcmp(type, "password") == 0)
        kind = REQUEST_PASSWORD;
    else if (strcmp(type, "login") == 0)
        kind = REQUEST_LOGIN;
    else
        return -22;
    return 0;
}

// Checks a request and prepares its stored values (creation date, re-formatted expiry date,
// password hash, recipient list). blNeedPassword: a "password" request must bring one.
static int check_request(const LM_Share_Setting& setting, bool blNeedPassword, checked_request& req)
{
    if (!setting.pszAlbumID || !setting.pszUser)
        return -22;
    int rc = request_kind_of(setting.pszType, req.kind);
    if (rc < 0)
        return rc;
    time_t created = 0;
    // The album ID carries its own creation second, which becomes create_date in local time to the
    // minute: "GE:42" prints the local time 42 seconds after the epoch as
    // year-month-day-hour-minute.
    if (album_creation_time(setting.pszAlbumID, created) < 0)
        return -22;
    struct tm local;
    if (!localtime_r(&created, &local))
        return -22;
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min);
    req.strCreateDate = text;
    // A login request stops here, and its type, expiry and password fields are not read. A
    // recipient list, when given, must be a JSON list and is kept as text; with no list, share_to
    // stays empty.
    if (req.kind == REQUEST_LOGIN) {
        if (setting.ptjlSharetoUserList) {
            if (!Json_Is_List(setting.ptjlSharetoUserList))
                return -22;
            if ((rc = Conf_Name_List_Text(setting.ptjlSharetoUserList, req.strShareTo)) < 0)
                return rc;
        }
        return 0;
    }
    // Only link requests must name a valid URL type.
    if (!Is_Sharelink_URL_Type_Valid(setting.nSharelinkType))
        return -22;
    if (setting.pszEndDate && *setting.pszEndDate) {
        int year = 0, month = 0, day = 0;
        if (Parse_Share_Expire_Date(setting.pszEndDate, year, month, day) < 0)
            return -22;
        // The expiry is printed again from the parsed numbers with zero padding, so anything after
        // the date in the request is dropped.
        snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
        req.strExpireDate = text;
    }
    bool hasPassword = setting.pszPassword && *setting.pszPassword;
    // Only additions demand a password. An edit passes false, and without a password
    // strPasswordHash stays empty, so the stored hash is kept.
    if (req.kind == REQUEST_PASSWORD && blNeedPassword && !hasPassword)
        return -22;
    // The password is hashed here, before any lock is taken; a password sent with a "public"
    // request is ignored.
    if (req.kind == REQUEST_PASSWORD && hasPassword)
        return Share_Password_Hash(setting.pszPassword, req.strPasswordHash);
    return 0;
}

static int set_bool(T_STR_SECT_NODE* sect, const char* key, int value)
{
    return Set_Pair_Boolean_Value(sect, key, value != 0);
}

// The recipients of a "login" share: with every user, or the request's list.
static int set_login_fields(T_STR_SECT_NODE* sect, const LM_Share_Setting& setting, const checked_request& req)
{
    // share_with_user is always true for a login share; share_to gets the request's list text,
    // which is empty when no list was given.
    int rc = set_bool(sect, "share_with_user", 1);
    if (rc == 0)
        rc = set_bool(sect, "share_to_all_user", setting.blShareToAllUser);
    if (rc == 0)
        rc = Set_Pair_String_Value(sect, "share_to", req.strShareTo.c_str());
    return rc;
}

// Every change of the store writes a private file and answers a failed write with -161.
static Conf_Change_Rules record_rules()
{
    Conf_Change_Rules rules;
    rules.nWriteFailure = -161;
    rules.mode = LM_SHARE_FILE_MODE;
    return rules;
}

// Fills a record from a checked request; fresh: the record is new.
static int set_record(T_STR_SECT_NODE* sect, const LM_Share_Setting& setting, const checked_request& req, bool fresh)
{
    bool link = req.kind != REQUEST_LOGIN;
    int rc = Set_Pair_String_Value(sect, "albumID", setting.pszAlbumID);
    if (rc == 0)
        rc = Set_Pair_String_Value(sect, "user", setting.pszUser);
    // A "login" request shares the album with users; an existing link keeps its type, expiry
    // date and password (resetting the password would silently open a password link).
    if (rc == 0 && (link || fresh))
        rc = Set_Pair_String_Value(sect, "type", link ? setting.pszType : "");
    if (rc == 0)
        rc = Set_Pair_String_Value(sect, "create_date", req.strCreateDate.c_str());
    if (rc == 0 && (link || fresh))
        rc = Set_Pair_String_Value(sect, "expire_date", req.strExpireDate.c_str());
    if (rc == 0 && (link || fresh))
        rc = Set_Pair_String_Value(sect, "password", req.strPasswordHash.c_str());
    if (rc == 0 && !link)
        rc = set_login_fields(sect, setting, req);
    // With these keys every new record, link or login, holds each key that fill_record reads.
    if (rc == 0 && link && fresh) {
        rc = set_bool(sect, "share_with_user", 0);
        if (rc == 0)
            rc = set_bool(sect, "share_to_all_user", setting.blShareToAllUser);
        if (rc == 0)
            rc = Set_Pair_String_Value(sect, "share_to", "");
    }
    if (rc == 0 && (link || fresh)) {
        // A new login record brings no URL type of its own, so an invalid one is replaced by the
        // host's current default; a link's type was already checked by check_request.
        int type = setting.nSharelinkType;
        if (!link && !Is_Sharelink_URL_Type_Valid(type))
            Get_Default_Sharelink_URL_Type(type);
        rc = Set_Pair_Integer_Value(sect, "url_type", type);
    }
    return rc;
}

// Whether a link request changes what a visitor had to pass to enter: the type, the password (one
// given that the stored hash does not match), or an expiry that had passed (lifting it must not
// bring back the sessions it ended). Judged on the record before the request changes it.
static bool ends_sessions(const T_STR_SECT_NODE* sect, const LM_Share_Setting& setting, const checked_request& req)
{
    if (req.kind == REQUEST_LOGIN)
        return false;
    const char* stored = nullptr;
    // A missing type or a different one, such as "public" becoming "password", ends sessions.
    if (Get_Pair_String_Buffer(sect, "type", &stored) != 0 || strcmp(stored, setting.pszType) != 0)
        return true;
    // The password is compared only when one was given: giving the same password again keeps
    // sessions, while a new one, or a record with no hash, ends them.
    if (!req.strPasswordHash.empty() &&
        (Get_Pair_String_Buffer(sect, "password", &stored) != 0 ||
         !Share_Password_Matches(setting.pszPassword, stored)))
        return true;
    // An expiry that has passed ends sessions even when the request lifts or moves it, so sessions
    // it already ended stay ended.
    return Get_Pair_String_Buffer(sect, "expire_date", &stored) == 0 && Lm_Share_Date_Expired(stored);
}

int Add_Share_To_Conf(LM_Share_Setting& setting)
{
    checked_request req;
    // Validation and password hashing happen before the file is locked.
    int rc = check_request(setting, true, req);
    if (rc < 0)
        return rc;
    bool fresh = false;
    Conf_Change_Rules rules = record_rules();
    // When the file has no record of the album (-74), the read step makes an empty section and
    // marks it fresh; any other read error is returned as it is.
    rules.read = [&setting, &fresh](T_STR_SECT_NODE** pptSection) {
        int found = Get_Conf_File_Section(LM_SHARE_ALBUM_CONF_PATH, setting.pszAlbumID, pptSection);
        fresh = found == -74;
        if (!fresh)
            return found;
        *pptSection = Create_Sect_Node(nullptr, setting.pszAlbumID);
        return *pptSection ? 0 : -22;
    };
    return Conf_Change_Section(LM_SHARE_ALBUM_CONF_PATH, setting.pszAlbumID, rules, [&](T_STR_SECT_NODE* sect) {
        // ends_sessions must run before set_record, which overwrites the type, password and expiry
        // it compares against. A fresh record always gets an epoch.
        const bool end = fresh || ends_sessions(sect, setting, req);
        int step = set_record(sect, setting, req, fresh);
        bool made = false;
        if (step == 0)
            step = ensure_token(sect, made);
        if (step == 0 && end)
            step = new_epoch(sect);
        return step;
    });
}

// The owner recorded in a section must be the user. 0, -42 no owner recorded, -13 another.
static int check_owner(const T_STR_SECT_NODE* sect, const char* user)
{
    const char* owner = nullptr;
    // A missing user key is -42, kept apart from -13 for another owner.
    if (Get_Pair_String_Buffer(sect, "user", &owner) != 0)
        return -42;
    return strcmp(owner, user) == 0 ? 0 : -13;
}

// The changes of an existing record: a missing record is a bad request.
static Conf_Change_Rules edit_rules()
{
    // Edits never create a record: a missing one is -22 instead of a new section.
    Conf_Change_Rules rules = record_rules();
    rules.nMissing = -22;
    return rules;
}

int Edit_Share_Setting_From_LinkID(LM_Share_Setting& setting)
{
    checked_request req;
    int rc = check_request(setting, false, req);
    if (rc < 0)
        return rc;
    return Conf_Change_Section(LM_SHARE_ALBUM_CONF_PATH, setting.pszAlbumID, edit_rules(), [&](T_STR_SECT_NODE* sect) {
        // A record without an owner becomes -13 here, while Edit_Sharelink_Default_URL_Type passes
        // -42 on.
        int step = check_owner(sect, setting.pszUser);
        if (step < 0)
            return step == -42 ? -13 : step;
        // A login request changes only the recipients; the link's type, password, URL type, expiry
        // and epoch stay as they are.
        if (req.kind == REQUEST_LOGIN)
            return set_login_fields(sect, setting, req);
        // The epoch check reads the record before the type, password and expiry are overwritten
        // below.
        if (ends_sessions(sect, setting, req) && (step = new_epoch(sect)) < 0)
            return step;
        step = Set_Pair_String_Value(sect, "type", setting.pszType);
        if (step == 0 && !req.strPasswordHash.empty())
            step = Set_Pair_String_Value(sect, "password", req.strPasswordHash.c_str());
        if (step == 0)
            step = Set_Pair_Integer_Value(sect, "url_type", setting.nSharelinkType);
        // The expiry is written even when empty, so an edit without a date removes a stored
        // expiry.
        if (step == 0)
            step = Set_Pair_String_Value(sect, "expire_date", req.strExpireDate.c_str());
        return step;
    });
}

int Edit_Sharelink_Default_URL_Type(const char* pszUser, const char* pszAlbumID, int nType)
{
    if (!pszAlbumID || !pszUser || !Is_Sharelink_URL_Type_Valid(nType))
        return -22;
    return Conf_Change_Section(LM_SHARE_ALBUM_CONF_PATH, pszAlbumID, edit_rules(), [&](T_STR_SECT_NODE* sect) {
        int step = check_owner(sect, pszUser);
        if (step < 0)
            return step;
        return Set_Pair_Integer_Value(sect, "url_type", nType);
    });
}

// Record keys as JSON, in the order of the two readers; the password is never among them.
static int add_text(json_object* dict, const T_STR_SECT_NODE* sect, const char* key)
{
    // The first missing or unreadable key stops the fill, and the keys added before it stay in the
    // dictionary.
    const char* value = nullptr;
    int rc = Get_Pair_String_Buffer(sect, key, &value);
    if (rc < 0)
        return rc;
    return Json_Dict_Add_Str(dict, key, value);
}

static int add_flag(json_object* dict, const T_STR_SECT_NODE* sect, const char* key)
{
    bool value = false;
    int rc = Get_Pair_Boolean_Value(sect, key, &value);
    if (rc < 0)
        return rc;
    return Json_Dict_Add_Bool(dict, key, value);
}

static int add_expiration(json_object* dict, const T_STR_SECT_NODE* sect)
{
    const char* date = nullptr;
    int rc = Get_Pair_String_Buffer(sect, "expire_date", &date);
    if (rc < 0)
        return rc;
    // An empty stored date reads as "forever" and any other as "date"; the stored text follows
    // under expire_date.
    rc = Json_Dict_Add_Str(dict, "expiration", *date ? "date" : "forever");
    if (rc == 0)
        rc = Json_Dict_Add_Str(dict, "expire_date", date);
    return rc;
}

static int add_share_to(json_object* dict, const T_STR_SECT_NODE* sect)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(sect, "share_to", &text);
    if (rc < 0)
        return rc;
    // share_to text that does not parse as a list is shown as an empty list instead of failing.
    json_object* list = Conf_Name_List_Parse(text);
    if (!list)
        list = Json_List_Init();
    if (!list)
        return -12;
    return Json_Dict_Add_List(dict, "share_to", list);
}

// url_type as stored; blListing replaces an unreadable or unknown type by the default.
static int add_url_type(json_object* dict, const T_STR_SECT_NODE* sect, bool blListing)
{
    int type = 0;
    int rc = Get_Pair_Integer_Value(sect, "url_type", &type);
    // A missing url_type always falls back to the current default. With blListing, any read error
    // or invalid value does too, while a single record's view reports other read errors.
    if (rc == -42 || (blListing && (rc < 0 || !Is_Sharelink_URL_Type_Valid(type)))) {
        Get_Default_Sharelink_URL_Type(type);
        rc = 0;
    }
    if (rc < 0)
        return rc;
    return Json_Dict_Add_Int(dict, "url_type", type);
}

// A listing puts url_type right after the expiry and a single record puts it last. The password
// and token are never copied.
static int fill_record(json_object* dict, const T_STR_SECT_NODE* sect, bool blListing)
{
    int rc = add_text(dict, sect, "albumID");
    if (rc == 0)
        rc = add_text(dict, sect, "type");
    if (rc == 0)
        rc = add_text(dict, sect, "create_date");
    if (rc == 0)
        rc = add_expiration(dict, sect);
    if (rc == 0 && blListing)
        rc = add_url_type(dict, sect, true);
    if (rc == 0)
        rc = add_flag(dict, sect, "share_with_user");
    if (rc == 0)
        rc = add_flag(dict, sect, "share_to_all_user");
    if (rc == 0)
        rc = add_share_to(dict, sect);
    if (rc == 0 && !blListing)
        rc = add_url_type(dict, sect, false);
    return rc;
}

// A caller's "none" becomes "disable" where the record has that kind of share switched off.
static void mark_disabled(json_object* dict, const char* key, bool blRecorded)
{
    // Only a value the caller already set to "none" changes, and only when blRecorded is false; an
    // absent key or any other value stays.
    const char* value = nullptr;
    if (blRecorded && Json_Dict_Find_Str(dict, key, &value) == 0 && strcmp(value, "none") == 0)
        Json_Dict_Add_Str(dict, key, "disable");
}

int Get_Share_Setting_From_LinkID(const char* pszAlbumID, const char* pszUser, json_object* pDict)
{
    if (!pszAlbumID || !pszUser || !Json_Is_Dict(pDict))
        return -22;
    return Conf_Change_Section(LM_SHARE_ALBUM_CONF_PATH, pszAlbumID, record_rules(), [&](T_STR_SECT_NODE* sect) {
        // Any mismatch, including a record with no owner, is -13 here.
        if (check_owner(sect, pszUser) < 0)
            return -13;
        int rc = fill_record(pDict, sect, false);
        if (rc < 0)
            return rc;
        const char* type = nullptr;
        // The link counts as on for types "public" and "password"; a login record's empty type
        // leaves it off.
        bool link = Get_Pair_String_Buffer(sect, "type", &type) == 0 &&
                    (strcmp(type, "public") == 0 || strcmp(type, "password") == 0);
        bool withUsers = false;
        // A missing flag leaves withUsers false, so "share_user" is marked disabled.
        Get_Pair_Boolean_Value(sect, "share_with_user", &withUsers);
        mark_disabled(pDict, "share_link", link);
        mark_disabled(pDict, "share_user", withUsers);
        // Returned by reads that change nothing, as against 0 after a change (compare
        // Share_Link_Token).
        return CONF_UNCHANGED;
    });
}

int Get_Shares_By_User(const char* pszUser, json_object* pList)
{
    if (!pszUser || !Json_Is_List(pList))
        return -22;
    Conf_Change_Rules rules = record_rules();
    // A missing file lists no records instead of failing.
    rules.nMissing = CONF_MISSING_IS_EMPTY;
    return Conf_Change_File(LM_SHARE_ALBUM_CONF_PATH, rules, [&](T_STR_SECT_NODE** all) {
        for (T_STR_SECT_NODE* s = *all; s; s = s->ptNext) {
            const char* owner = nullptr;
            int rc = Get_Pair_String_Buffer(s, "user", &owner);
            // A record without an owner stops the listing with its error; dictionaries appended
            // before it stay in pList.
            if (rc < 0)
                return rc;
            if (strcmp(owner, pszUser) != 0)
                continue;
            // The dictionary passes to the list only once filled, so a failed fill frees it.
            RAIIful_Json dict(Json_Dict_Init());
            if (!dict)
                return -12;
            if ((rc = fill_record(dict, s, true)) < 0)
                return rc;
            if (Json_List_Add_Dict(pList, dict.Release()) < 0)
                return -12;
        }
        return CONF_UNCHANGED;
    });
}

int Remove_Share_From_Conf(const char* pszAlbumID)
{
    if (!pszAlbumID)
        return -22;
    Conf_Change_Rules rules = record_rules();
    rules.nMissing = -74;
    return Conf_Change_File(LM_SHARE_ALBUM_CONF_PATH, rules, [pszAlbumID](T_STR_SECT_NODE** all) {
        // Conf_Unlink_Section takes the section out of the chain; gone owns it and frees it when
        // the lambda ends, so the file is written without it. No match is -74.
        RAIIful_Sect_List gone;
        *gone.Out() = Conf_Unlink_Section(all, pszAlbumID);
        return gone ? 0 : -74;
    });
}

// Drops the user from a record's recipients; a list text that is no JSON list stays.
static int drop_recipient(T_STR_SECT_NODE* sect, const char* user)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(sect, "share_to", &text);
    if (rc < 0)
        return rc;
    RAIIful_Json list(Conf_Name_List_Parse(text));
    // Text that is not a list, or a list that does not name the user, leaves the record unchanged.
    int idx = list ? Conf_Name_List_Find(list, user) : -1;
    if (idx < 0)
        return 0;
    if (Json_List_Remove(list, idx) < 0)
        return -12;
    std::string changed;
    if ((rc = Conf_Name_List_Text(list, changed)) < 0)
        return rc;
    return Set_Pair_String_Value(sect, "share_to", changed.c_str());
}

int Remove_Share_By_User(const char* pszUser)
{
    if (!pszUser)
        return -22;
    return Conf_Change_File(LM_SHARE_ALBUM_CONF_PATH, record_rules(), [pszUser](T_STR_SECT_NODE** all) {
        // link points at the pointer that holds the current section (the head or a predecessor's
        // ptNext), so a removal rewires it directly.
        T_STR_SECT_NODE** link = all;
        while (*link) {
            T_STR_SECT_NODE* sect = *link;
            const char* owner = nullptr;
            int rc = Get_Pair_String_Buffer(sect, "user", &owner);
            if (rc < 0)
                return rc;
            if (strcmp(owner, pszUser) == 0) {
                *link = sect->ptNext;
                // The section is cut from the chain before release, so Release_Sect_List frees
                // only this section and not the ones after it.
                sect->ptNext = nullptr;
                Release_Sect_List(sect);
                // link is not advanced, because *link now holds the next section.
                continue;
            }
            // Records of other owners only lose the user from share_to.
            if ((rc = drop_recipient(sect, pszUser)) < 0)
                return rc;
            link = &sect->ptNext;
        }
        return 0;
    });
}

int Share_Link_Token(const char* pszAlbumID, std::string& strToken)
{
    if (!pszAlbumID)
        return -22;
    Conf_Change_Rules rules = record_rules();
    rules.nMissing = -74;
    // The record must exist (-74). One that already has a valid token is read and left unwritten.
    return Conf_Change_Section(LM_SHARE_ALBUM_CONF_PATH, pszAlbumID, rules, [&](T_STR_SECT_NODE* sect) {
        bool made = false;
        int rc = ensure_token(sect, made);
        const char* token = nullptr;
        if (rc == 0 && (rc = Get_Pair_String_Buffer(sect, "token", &token)) == 0)
            strToken = token;
        return rc < 0 ? rc : made ? 0 : CONF_UNCHANGED;
    });
}

int End_Share_Link_Sessions(const char* pszAlbumID)
{
    if (!pszAlbumID)
        return -22;
    Conf_Change_Rules rules = record_rules();
    rules.nMissing = -74;
    // new_epoch itself is the change, so the epoch is replaced and the file written back.
    return Conf_Change_Section(LM_SHARE_ALBUM_CONF_PATH, pszAlbumID, rules, new_epoch);
}
