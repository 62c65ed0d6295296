// Shared SQL of the read model, written once: view conditions, capture time, period keys, member matches.
// User names and other outside text are always bound (":user" and friends), never spliced into the text.
#include "catalogue/ops/sql_fragments.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/media_id.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/view_folders.h"
#include "host/host_util.h"
#include "host/shares.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <set>
#include <string_view>
#include <utility>

std::string Lm_Sql_Capture_Time(const char* pszAlias)
{
    return std::string("IFNULL(") + pszAlias + ".time+0,0)";
}

std::string Lm_Sql_Listable(const char* pszAlias)
{
    std::string a(pszAlias);
    return a + ".width != 0 AND " + a + ".height != 0";
}

// The user's media sources other than "Home" that he may read now, into the view; *pblHome whether
// his own home is readable. 0 or the query's failure.
static int readable_sources(sqlite3* db, const char* user, Lm_View_Sql& view, bool* pblHome)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT source_name FROM LM_Media_Source WHERE user = :user AND source_name != 'Home';",
                          "Lm_Sql_View");
    if (rc != 0)
        return rc;
    std::vector<std::string> sources;
    rc = stmt.Text(":user", user).Each_Row([&sources](const Lm_Statement& row) { sources.push_back(row.Col_Text(0)); });
    if (rc != 0)
        return rc;
    for (const std::string& source : sources)
        if (Lm_User_Can_Read_Source(user, source.c_str()) == 1)
            view.vecSources.push_back(source);
    *pblHome = Lm_User_Can_Read_Source(user, "Home") == 1;
    return 0;
}

static std::string source_param(size_t i)
{
    return ":lm_source" + std::to_string(i + 1);
}

// View 1: a readable source's rows, or the user's own (home) rows while his home is readable.
static int view1_condition(sqlite3* db, const char* user, const std::string& a, Lm_View_Sql& view)
{
    bool home = false;
    int rc = readable_sources(db, user, view, &home);
    if (rc != 0)
        return rc;
    std::string list;
    for (size_t i = 0; i < view.vecSources.size(); ++i)
        list += (i ? ", " : "") + source_param(i);
    view.blHome = home;
    view.strCondition = "(" + a + ".share_folder IN (" + list + ")" +
                        (home ? " OR " + a + ".user = " + view.strUserParam + ")" : ")");
    return 0;
}

int Lm_Sql_Visible(sqlite3* pSqlite, const char* pszUser, const char* pszAlias, Lm_View_Sql& view,
                   const char* pszUserParam)
{
    if (!pSqlite || !pszUser || !*pszUser || !pszAlias || !pszUserParam || *pszUserParam != ':')
        return LM_E_INVALID;
    view.strWith.clear();
    view.vecSources.clear();
    view.blHome = false;
    view.strUserParam = pszUserParam;
    return view1_condition(pSqlite, pszUser, pszAlias, view);
}

int Lm_Sql_View(sqlite3* pSqlite, int iViewType, const char* pszUser, const char* pszAlias, Lm_View_Sql& view)
{
    if (!pSqlite || !pszUser || !*pszUser || !pszAlias || iViewType < 1 || iViewType > 3)
        return LM_E_INVALID;
    std::string a(pszAlias);
    view.strWith.clear();
    view.vecSources.clear();
    view.blHome = false;
    view.strUserParam = ":user";
    if (iViewType == 1) {
        int rc = view1_condition(pSqlite, pszUser, a, view);
        if (rc != 0)
            return rc;
    } else if (iViewType == 2) {
        // The folders of the user's readable sources without "Photos", found upward from each row's folder.
        view.strCondition = "lm_view2_member(" + a + ".storage, " + a + ".inPar, :user)";
    } else {
        view.strCondition = Lm_User_Can_Read_Source(pszUser, "Photos") == 1 ? a + ".share_folder = 'Photos'"
                                                                            : std::string("0");
    }
    view.strCondition += " AND " + Lm_Sql_Listable(pszAlias);
    return 0;
}

Lm_Statement& Lm_Bind_View(Lm_Statement& stmt, const Lm_View_Sql& view, const char* pszUser)
{
    stmt.Text(view.strUserParam.c_str(), pszUser);
    for (size_t i = 0; i < view.vecSources.size(); ++i)
        stmt.Text(source_param(i).c_str(), view.vecSources[i]);
    return stmt;
}

std::string Lm_Sql_Favorite_Flag(const char* pszAlias)
{
    // The writers store the list as compact JSON ("[0,\"bob\"]"): a comma, then the quoted name.
    return std::string("CASE WHEN instr(") + pszAlias + ".favorite, ',\"' || :user || '\"') > 0 "
           "THEN 'true' ELSE 'false' END";
}

std::string Lm_Sql_Member_List_Has_Text(const std::string& strColumn, const char* pszParam)
{
    return "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(" + strColumn + ") THEN " + strColumn +
           " ELSE '[0]' END) WHERE type = 'text' AND value = " + pszParam + ")";
}

// The JSON walk of a member list: whether an element after the first is the integer param.
static std::string json_member(const std::string& column, const char* pszParam)
{
    return "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(" + column + ") THEN " + column +
           " ELSE '[0]' END) WHERE key > 0 AND type = 'integer' AND value = " + pszParam + ")";
}

std::string Lm_Sql_Album_Member(const char* pszAlias, const char* pszColumn, const char* pszParam)
{
    // An element n is written with n's digits: the text search passes over most lists for a
    // fraction of the JSON walk, which then decides.
    std::string column = std::string(pszAlias) + "." + pszColumn;
    return "(instr(" + column + ", " + pszParam + ") > 0 AND " + json_member(column, pszParam) + ")";
}

std::string Lm_Sql_Album_Member_Read(const char* pszAlias, const char* pszColumn, const char* pszParam)
{
    std::string column = std::string(pszAlias) + "." + pszColumn;
    // coalesce reads its arguments in turn: the JSON walk runs only for a list of another form.
    return "(instr(" + column + ", " + pszParam + ") > 0 AND coalesce(lm_list_has(" + column + ", " + pszParam +
           "), " + json_member(column, pszParam) + "))";
}

std::string Lm_Sql_General_Album_Member(const char* pszAlias, const char* pszParam)
{
    return Lm_Sql_Album_Member(pszAlias, "general_album", pszParam);
}

std::string Lm_Sql_Album_Recipient(const char* pszAlbumAlias, const char* pszUserParam)
{
    std::string a(pszAlbumAlias);
    return "((" + a + ".share & 1) != 0 AND EXISTS (SELECT 1 FROM LM_Share AS lm_rs WHERE lm_rs.albumID = " + a +
           ".albumID AND (lm_rs.\"all\" = 1 OR " + Lm_Sql_Member_List_Has_Text("lm_rs.share_to", pszUserParam) +
           ")))";
}

const char* Lm_Period_Format(int iShowMode)
{
    switch (iShowMode) {
    case 1:
    case 4:
        return "%Y:%m:%d";
    case 2:
        return "%Y:%m";
    case 3:
        return "%Y";
    default:
        return nullptr;
    }
}

std::string Lm_Sql_Period_Key(const char* pszAlias, int iShowMode)
{
    return "lm_period_key(" + Lm_Sql_Capture_Time(pszAlias) + ", " + std::to_string(iShowMode) + ")";
}

static void local_time_text(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_int64 t = sqlite3_value_int64(argv[0]);
    if (t == 0) {
        sqlite3_result_value(ctx, argv[1]);
        return;
    }
    time_t tt = (time_t)t;
    struct tm tm;
    char buffer[64];
    if (!localtime_r(&tt, &tm)) {
        sqlite3_result_null(ctx);
        return;
    }
    int year = tm.tm_year + 1900;
    if (year >= 1000 && year <= 9999) {
        // "%Y:%m:%d:%H:%M:%S" of a four-digit year by hand: a page writes one for each of its media.
        const int fields[] = {year / 100, year % 100, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
        char* p = buffer;
        for (size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
            if (i > 1)
                *p++ = ':';
            *p++ = (char)('0' + fields[i] / 10);
            *p++ = (char)('0' + fields[i] % 10);
        }
        sqlite3_result_text(ctx, buffer, (int)(p - buffer), SQLITE_TRANSIENT);
        return;
    }
    if (strftime(buffer, sizeof(buffer), "%Y:%m:%d:%H:%M:%S", &tm) == 0) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_text(ctx, buffer, -1, SQLITE_TRANSIENT);
}

static void period_key(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_int64 t = sqlite3_value_int64(argv[0]);
    int mode = sqlite3_value_int(argv[1]);
    if (!Lm_Period_Format(mode)) {
        sqlite3_result_null(ctx);
        return;
    }
    struct tm tm {};
    if (t == 0) {
        tm.tm_year = 70;
        tm.tm_mday = 1;
    } else {
        time_t tt = (time_t)t;
        if (!localtime_r(&tt, &tm)) {
            sqlite3_result_null(ctx);
            return;
        }
    }
    // The same text as the timespan keys ("%04d"), also for years below 1000.
    char buffer[64];
    if (mode == 3)
        snprintf(buffer, sizeof(buffer), "%04d", tm.tm_year + 1900);
    else if (mode == 2)
        snprintf(buffer, sizeof(buffer), "%04d:%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    else
        snprintf(buffer, sizeof(buffer), "%04d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    sqlite3_result_text(ctx, buffer, -1, SQLITE_TRANSIENT);
}

// A decimal digit, tested inline: the member lists of every row of an album pass through here
// character by character, where a ctype call per character was most of the cost.
static inline bool is_digit(unsigned char c)
{
    return (unsigned)(c - '0') < 10;
}

static inline bool is_blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A member list as this system writes it: a JSON list of integers with nothing but blanks between
// them and the commas. Reads one element at p (an optional minus, digits without a leading zero, at
// most 18 of them, so that it fits and compares as the JSON functions read it) as its sign and the
// span of its digits, which is then compared as text: no value is computed for the elements that
// are not the one asked for.
static bool plain_element(const unsigned char*& p, bool& negative, std::string_view& digits)
{
    negative = *p == '-';
    if (negative)
        ++p;
    if (!is_digit(p[0]) || (p[0] == '0' && is_digit(p[1])))
        return false;
    const unsigned char* start = p;
    while (is_digit(*p))
        ++p;
    digits = std::string_view(reinterpret_cast<const char*>(start), (size_t)(p - start));
    return digits.size() <= 18;
}

static void skip_blanks(const unsigned char*& p)
{
    while (is_blank(*p))
        ++p;
}

// lm_list_has(list, n): 1 when a plain member list holds n after its first element, 0 when it does
// not, NULL for any other text or a non-integer n (the caller then asks the JSON functions). Reading
// the plain form directly is several times cheaper than a JSON walk on every row of an album.
static void list_has(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    const unsigned char* p = sqlite3_value_text(argv[0]);
    if (!p || sqlite3_value_type(argv[1]) != SQLITE_INTEGER) {
        sqlite3_result_null(ctx);
        return;
    }
    // n as an element would be written: its sign and digits (those of the smallest integer are 19,
    // more than any element has, so it never matches).
    const sqlite3_int64 n = sqlite3_value_int64(argv[1]);
    const bool wantNegative = n < 0;
    char text[24];
    char* first = text + sizeof text;
    for (uint64_t v = wantNegative ? 0 - (uint64_t)n : (uint64_t)n;; v /= 10) {
        *--first = (char)('0' + v % 10);
        if (v < 10)
            break;
    }
    const std::string_view want(first, (size_t)(text + sizeof text - first));
    bool found = false;
    skip_blanks(p);
    if (*p++ != '[') {
        sqlite3_result_null(ctx);
        return;
    }
    skip_blanks(p);
    if (*p == ']') {
        ++p;
    } else {
        for (int index = 0;; ++index) {
            bool negative = false;
            std::string_view digits;
            if (!plain_element(p, negative, digits)) {
                sqlite3_result_null(ctx);
                return;
            }
            // "-0" is 0.
            found = found || (index > 0 && digits == want && (negative == wantNegative || want == "0"));
            skip_blanks(p);
            if (*p == ']') {
                ++p;
                break;
            }
            if (*p++ != ',') {
                sqlite3_result_null(ctx);
                return;
            }
            skip_blanks(p);
        }
    }
    skip_blanks(p);
    if (*p)
        sqlite3_result_null(ctx);
    else
        sqlite3_result_int(ctx, found ? 1 : 0);
}

int Lm_Register_Read_Functions(sqlite3* pSqlite)
{
    if (sqlite3_create_function(pSqlite, "lm_list_has", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, list_has,
                                nullptr, nullptr) != SQLITE_OK)
        return LM_E_FAILED;
    if (sqlite3_create_function(pSqlite, "lm_local_time", 2, SQLITE_UTF8, nullptr, local_time_text, nullptr,
                                nullptr) != SQLITE_OK)
        return LM_E_FAILED;
    if (sqlite3_create_function(pSqlite, "lm_period_key", 2, SQLITE_UTF8, nullptr, period_key, nullptr,
                                nullptr) != SQLITE_OK)
        return LM_E_FAILED;
    return Lm_Register_View_Folder_Function(pSqlite);
}

int Lm_Open_Read_Connection(RAIIful_Sqlite& db)
{
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    return Lm_Register_Read_Functions(db);
}

int Lm_Media_Key_Of(const char* pszID, Lm_Row_Key& key)
{
    RAIIful_Char_Pointer storage;
    if (!pszID || Check_Valid_Image_ID_And_Get_Storage_Inode(pszID, storage.Out(), &key.llInode) != 1)
        return LM_E_INVALID;
    key.strStorage = storage.Get();
    return 0;
}

int Lm_Media_Keys_Of(json_object* ptjList, std::vector<Lm_Row_Key>& keys)
{
    std::set<std::pair<std::string, long long>> seen;
    int n = Json_List_Size(ptjList);
    for (int i = 0; i < n; ++i) {
        Lm_Row_Key key;
        if (Lm_Media_Key_Of(Json_Get_String(Json_List_Child(ptjList, i)), key) != 0)
            return LM_E_INVALID;
        if (seen.insert({key.strStorage, key.llInode}).second)
            keys.push_back(key);
    }
    return 0;
}

std::string Lm_Keys_Json(const std::vector<Lm_Row_Key>& keys)
{
    RAIIful_Json list(Json_List_Init());
    for (const Lm_Row_Key& key : keys) {
        json_object* pair = Json_List_Init();
        Json_List_Add_Str(pair, key.strStorage.c_str());
        Json_List_Add_Int64(pair, key.llInode);
        Json_List_Add_Obj(list, pair);
    }
    const char* text = Json_To_Plain_String(list);
    return text ? text : "[]";
}

int Lm_Listing_Read::Open(bool blSnapshot)
{
    int rc = Lm_Open_Read_Connection(db);
    if (rc == 0 && blSnapshot)
        m_snapshot.emplace(db);
    return rc;
}

int Lm_Row_Read::Open(const char* pszID, bool blSnapshot)
{
    if (Lm_Media_Key_Of(pszID, key) != 0)
        return LM_E_INVALID;
    return Lm_Listing_Read::Open(blSnapshot);
}

int Lm_User_Can_Read_File(Lm_Path_Finder& finder, const char* pszUser, const char* pszStorage, long long llInode)
{
    std::string path;
    int rc = finder.File_Path(pszStorage, llInode, path);
    if (rc < 0)
        return rc;
    int permission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 0, path.c_str(), &permission) != 0)
        return 0;
    return (permission & HOST_PERMISSION_READ) ? 1 : 0;
}

int Lm_User_Can_Read_File(sqlite3* pSqlite, const char* pszUser, const char* pszStorage, long long llInode)
{
    Lm_Path_Finder finder(pSqlite);
    return Lm_User_Can_Read_File(finder, pszUser, pszStorage, llInode);
}

int Lm_User_Can_Write_File(Lm_Path_Finder& finder, const char* pszUser, const char* pszStorage, long long llInode)
{
    std::string path;
    int rc = finder.File_Path(pszStorage, llInode, path);
    if (rc < 0)
        return rc;
    RAIIful_Char_Pointer real;
    if ((rc = Lm_Real_Path_Of(path, *real.Out())) < 0)
        return rc;
    int permission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, real, &permission) != 0)
        return 0;
    return (permission & HOST_PERMISSION_WRITE) ? 1 : 0;
}
