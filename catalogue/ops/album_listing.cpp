// Album listing: the kind of one album, a user's album overview, the place and duplicate sub-albums
// and their countries. The latest capture times of all listed albums come from one pass over LM_Media.
#include "catalogue/ops/album_listing.h"

#include "base/result_codes.h"
#include "catalogue/core/user_init.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/album_share_states.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Place albums have the ID of this prefix followed by the city, as seen_places builds it; for
// example the city Paris gives "DE:location:Paris".
#define LM_LOCATION_PREFIX "DE:location:"

// The text goes straight into ORDER BY clauses: any non-zero value gives ascending, and 0 gives
// descending.
static const char* direction(int blAsc)
{
    return blAsc ? "ASC" : "DESC";
}

// On success the caller owns and frees the strdup copy; on failure out is null and the result is
// LM_E_NO_MEMORY.
static int copy_text(const char* text, char*& out)
{
    out = strdup(text);
    return out ? 0 : LM_E_NO_MEMORY;
}

// Duplicate IDs are answered from their text alone, without opening the catalogue; every other ID
// must have an LM_Album row, whose type becomes the answer.
int Get_Default_Album_Type(const char* pszAlbumID, char*& pszTypeBuf, int& blSubalbumBuf)
{
    if (!pszAlbumID)
        return LM_E_INVALID;
    // Set before any lookup, so every later return that does not clear it reports a subalbum,
    // including the error returns.
    blSubalbumBuf = 1;
    // The 12 characters are the prefix "DE:duplicate": the ID "DE:duplicate" itself is the parent
    // (0), and an ID such as "DE:duplicate:<md5>:<size>" from duplicate_groups is a subalbum (1).
    if (strncmp(pszAlbumID, "DE:duplicate", 12) == 0) {
        if (strcmp(pszAlbumID, "DE:duplicate") == 0)
            blSubalbumBuf = 0;
        return copy_text("duplicate", pszTypeBuf);
    }
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    sqlite3* db = read.db;
    int exists = 0;
    // A busy catalogue stays busy for the caller; any other failure of the test is a failure.
    if ((rc = Lm_Album_Exists(db, pszAlbumID, exists)) != 0)
        return rc == LM_E_RETRIES_OUT ? rc : LM_E_FAILED;
    if (!exists)
        return LM_E_NOT_FOUND;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT type, flag FROM LM_Album WHERE albumID = :album;", "Get_Default_Album_Type")))
        return rc;
    // A negative result is an error; 1 means a row was found. If the row is gone after the
    // existence test, or its type is empty, the result is LM_E_FAILED.
    if ((rc = stmt.Text(":album", pszAlbumID).First()) < 0)
        return rc;
    std::string type = rc == 1 ? stmt.Col_Text(0) : std::string();
    if (type.empty())
        return LM_E_FAILED;
    // Flag 1 marks the rows that list_smart shows at top level, so a location or duplicate album
    // with that flag is a parent rather than a subalbum.
    if ((type == "location" || type == "duplicate") && stmt.Col_Int(1) == 1)
        blSubalbumBuf = 0;
    return copy_text(type.c_str(), pszTypeBuf);
}

// A new list placed into the dictionary under key; null when out of memory.
static json_object* placed_list(json_object* dict, const char* key)
{
    json_object* list = Json_List_Init();
    if (!list || Json_Dict_Add_List(dict, key, list) != 0)
        return nullptr;
    return list;
}

// Fills the smart list in three parts, in this order: the flag-1 albums in rowid order, then the
// user's custom albums, then a fixed duplicate entry that always comes last. One statement object
// is prepared twice.
static int list_smart(sqlite3* db, const char* user, const char* order, int asc, json_object* list)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT albumID, type, name FROM LM_Album WHERE flag = 1 ORDER BY rowid;", "List_All_Album");
    if (rc != 0 || (rc = stmt.Rows(Callback_List_Album, list)) != 0)
        return rc;
    // Only the order "time" sorts custom albums by creation time; any other value, "mtime"
    // included, sorts them by name under the natcompare collation.
    std::string sql = std::string("SELECT albumID, type, name FROM LM_Album WHERE flag = 3 AND type = 'custom' AND "
                                  "user = :user ORDER BY ") +
                      (strcmp(order, "time") == 0 ? "create_time" : "name") + " COLLATE natcompare " + direction(asc) +
                      ";";
    if ((rc = stmt.Prepare(db, sql, "List_All_Album")) != 0 || (rc = stmt.Text(":user", user).Rows(Callback_List_Album, list)))
        return rc;
    // The duplicate parent is built in memory rather than read from LM_Album; Release hands the
    // dictionary over to the list.
    RAIIful_Json duplicate(Json_Dict_Init());
    if (!duplicate)
        return LM_E_NO_MEMORY;
    Json_Dict_Add_Str(duplicate, "albumID", "DE:duplicate");
    Json_Dict_Add_Str(duplicate, "type", "duplicate");
    Json_Dict_Add_Str(duplicate, "name", "duplicate");
    return Json_List_Add_Dict(list, duplicate.Release());
}

// The general albums of the overview: the user's own listed ones, and those others share with him.
static const char* const kOwnGeneral =
    "a.is_general_album = 1 AND a.flag = 4 AND a.type = 'general' AND a.user = :user";

// Albums owned by someone else that name the user as a recipient; both this part and kOwnGeneral
// bind the same :user parameter.
static std::string shared_with_user()
{
    return "a.user != :user AND " + Lm_Sql_Album_Recipient("a", ":user");
}

// Any order other than "mtime" or "name", including "time" or an unknown word, sorts by latest
// capture time.
static bool by_latest(const char* order)
{
    return strcmp(order, "mtime") != 0 && strcmp(order, "name") != 0;
}

// The album numbers of a member list after its dummy first element, as whole JSON integers: a
// plain list of decimal numbers is read here; any other text (blanks, other values) through the
// JSON parser, whose integer elements count. Text that is no JSON list holds none.
static void read_members(const char* text, std::vector<long long>& out)
{
    // The fast path reads plain decimal lists. For "[0,5,12]" it skips the first element, pushes 5
    // and 12, and returns at the final ']'. Text such as "[0, 5]" stops at the blank and goes to
    // the parser.
    out.clear();
    if (!text || *text != '[')
        return;
    const char* p = text + 1;
    // index counts elements, so element 0, the dummy, is never stored by the fast path.
    for (int index = 0;; ++index) {
        const char* start = p;
        if (*p == '-')
            ++p;
        const char* digits = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        size_t n = (size_t)(p - digits);
        // At most 18 digits, so strtoll cannot overflow. A leading zero is accepted only for the
        // single digit 0, so text such as "07" goes to the parser.
        bool whole = n > 0 && n <= 18 && (n == 1 || *digits != '0');
        if (!whole || (*p != ',' && *p != ']'))
            break;
        if (index > 0)
            out.push_back(strtoll(start, nullptr, 10));
        if (*p == ']') {
            // Text after the closing bracket makes the fast read invalid as a whole.
            if (p[1] == '\0')
                return;
            break;
        }
        ++p;
    }
    // Any break discards the partial numbers, and the whole text is read again through the JSON
    // parser.
    out.clear();
    RAIIful_Json list(Lm_Item_Member_List(text));
    for (int i = 0; i < Json_List_Size(list); ++i) {
        json_object* element = Json_List_Child(list, i);
        if (json_object_is_type(element, json_type_int))
            out.push_back(json_object_get_int64(element));
    }
}

// The latest capture time of every listed general album, as the JSON text [[albumID, time], ...]
// (albums without media left out): one read of the member lists of LM_Media, whatever the number
// of albums; the lists are read in C, which costs a fraction of SQL's JSON functions per row.
static int latest_times(sqlite3* db, const char* user, std::string& latest)
{
    // LLONG_MIN marks an album without media, since any real capture time compares greater. The
    // result stays "[]" on every early return.
    const long long kNone = LLONG_MIN;
    latest = "[]";
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, std::string("SELECT a.albumID FROM LM_Album AS a WHERE (") + kOwnGeneral + ") OR (" +
                                  shared_with_user() + ");",
                          "List_All_Album");
    if (rc != 0)
        return rc;
    std::vector<std::pair<std::string, long long>> albums;
    std::unordered_map<long long, long long> times;  // album number -> latest time, kNone without media
    rc = stmt.Text(":user", user).Each_Row([&](const Lm_Statement& row) {
        std::string id = row.Col_Text(0);
        long long number = 0;
        // The first three characters are the kind prefix; for "GE:17" that is "GE:", giving 17. An
        // ID whose number cannot be read is left out of both the pairs and the map.
        if (id.size() > 3 && Lm_Read_Album_Number(id.c_str(), id.substr(0, 3).c_str(), number) == 1) {
            albums.emplace_back(id, number);
            times[number] = kNone;
        }
    });
    // With no listed albums, LM_Media is never scanned.
    if (rc != 0 || albums.empty())
        return rc;
    // '[0]' is a list holding only the dummy element, so media that belong to no general album are
    // skipped in SQL.
    rc = stmt.Prepare(db,
                      "SELECT m.general_album, " + Lm_Sql_Capture_Time("m") +
                          " FROM LM_Media AS m WHERE m.general_album != '[0]';",
                      "List_All_Album");
    if (rc != 0)
        return rc;
    std::vector<long long> members;
    // Each media row raises the latest time of every listed album it belongs to. Album numbers not
    // in the map are ignored: a media at time 100 in [0,5,9], with only album 5 listed, updates
    // album 5 alone.
    rc = stmt.Each_Row([&](const Lm_Statement& row) {
        read_members(row.Col_Chars(0), members);
        long long t = row.Col_Int(1);
        for (long long number : members) {
            auto found = times.find(number);
            if (found != times.end() && t > found->second)
                found->second = t;
        }
    });
    if (rc != 0)
        return rc;
    RAIIful_Json pairs(Json_List_Init());
    if (!pairs)
        return LM_E_NO_MEMORY;
    for (const auto& album : albums) {
        // Every album in the vector was given a map entry when it was collected, so this lookup
        // never inserts.
        long long t = times[album.second];
        if (t == kNone)
            continue;
        json_object* pair = Json_List_Init();
        Json_List_Add_Str(pair, album.first.c_str());
        Json_List_Add_Int64(pair, t);
        Json_List_Add_Obj(pairs, pair);
    }
    // The pairs come out in the order the albums were collected, for example [["GE:5",100]];
    // without text the result falls back to "[]".
    const char* text = Json_To_Plain_String(pairs);
    latest = text ? text : "[]";
    return 0;
}

// The ORDER BY key of the album lists; the latest order reads the pairs of latest_times.
static std::string album_order(const char* order, int asc)
{
    if (strcmp(order, "mtime") == 0)
        return std::string("a.mtime ") + direction(asc);
    if (strcmp(order, "name") == 0)
        return std::string("a.name COLLATE natcompare ") + direction(asc);
    // A text sorts after every number: albums without media come last ascending, first descending.
    return std::string("IFNULL(lt.latest, '0') ") + direction(asc);
}

// Turns the :latest text from latest_times into rows of (albumID, latest) through SQLite's
// json_each. It is used only when by_latest holds.
static const char* const kLatestWith =
    "WITH lm_latest(albumID, latest) AS (SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM "
    "json_each(:latest)) ";
// A LEFT JOIN, so albums with no pair stay in the result with a null latest time, which
// album_order then replaces with '0'.
static const char* const kLatestJoin = " LEFT JOIN lm_latest AS lt ON lt.albumID = a.albumID";

// Lists the user's own general albums. An album with no LM_Album_Order row reports the order
// "time" and ascending 0. The share states are completed on this list afterwards.
static int list_general(sqlite3* db, const char* user, const char* order, int asc, const std::string& latest,
                        json_object* list)
{
    bool latest_order = by_latest(order);
    std::string sql = std::string(latest_order ? kLatestWith : "") +
                      "SELECT a.albumID, a.type, a.name, a.user, a.share, IFNULL(o.\"order\", 'time') AS \"order\", "
                      "IFNULL(o.ascending, 0) AS ascending FROM LM_Album AS a LEFT JOIN LM_Album_Order AS o ON "
                      "o.albumID = a.albumID" +
                      (latest_order ? kLatestJoin : "") + " WHERE " + kOwnGeneral + " ORDER BY " +
                      album_order(order, asc) + ";";
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql, "List_All_Album");
    if (rc != 0 || (rc = stmt.Text(":user", user).Text(":latest", latest).Rows(Callback_List_Album, list)) != 0)
        return rc;
    return Lm_Complete_Album_Share_States(list);
}

// Every row reports the type 'share', whatever its stored type. The order columns are selected
// only for the latest order, because only that form joins LM_Album_Order.
static int list_shared(sqlite3* db, const char* user, const char* order, int asc, const std::string& latest,
                       json_object* list)
{
    bool latest_order = by_latest(order);
    std::string sql = std::string(latest_order ? kLatestWith : "") + "SELECT a.albumID, 'share' AS type, a.name, a.user" +
                      (latest_order ? ", IFNULL(o.\"order\", 'time') AS \"order\", IFNULL(o.ascending, 0) AS ascending "
                                      "FROM LM_Album AS a LEFT JOIN LM_Album_Order AS o ON o.albumID = a.albumID" +
                                          std::string(kLatestJoin)
                                    : " FROM LM_Album AS a") +
                      " WHERE " + shared_with_user() + " ORDER BY " + album_order(order, asc) + ";";
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql, "List_All_Album");
    if (rc != 0)
        return rc;
    return stmt.Text(":user", user).Text(":latest", latest).Rows(Callback_List_Album, list);
}

// The steps run in a fixed order: default sources are ensured before the read opens, then smart,
// the latest times (latest order only), general, and share_to_me are listed. A failure midway
// leaves the lists already placed in ptjObj, some possibly partly filled.
int List_All_Album(const char* pszUser, const char* pszOrder, int blAsc, json_object* ptjObj)
{
    if (!pszUser || !*pszUser || !pszOrder || !Json_Is_Dict(ptjObj))
        return LM_E_INVALID;
    int rc = Ensure_User_Default_Sources(pszUser);
    if (rc != 0)
        return rc;
    Lm_Listing_Read read;
    if ((rc = read.Open()) != 0)
        return rc;
    sqlite3* db = read.db;
    json_object* smart = placed_list(ptjObj, "smart");
    if (!smart)
        return LM_E_NO_MEMORY;
    if ((rc = list_smart(db, pszUser, pszOrder, blAsc, smart)) != 0)
        return rc;
    std::string latest = "[]";
    if (by_latest(pszOrder) && (rc = latest_times(db, pszUser, latest)) != 0)
        return rc;
    json_object* general = placed_list(ptjObj, "general");
    if (!general)
        return LM_E_NO_MEMORY;
    if ((rc = list_general(db, pszUser, pszOrder, blAsc, latest, general)) != 0)
        return rc;
    json_object* shared = placed_list(ptjObj, "share_to_me");
    if (!shared)
        return LM_E_NO_MEMORY;
    return list_shared(db, pszUser, pszOrder, blAsc, latest, shared);
}

int Is_Valid_Subalbum_Type(const char* pszType)
{
    // A null type matches neither entry and gives 0.
    static const char* const kTypes[] = {"location", "duplicate"};
    for (const char* type : kTypes)
        if (pszType && strcmp(pszType, type) == 0)
            return 1;
    return 0;
}

// The place albums holding media the user sees (whatever their frame size), with the latest
// capture time among those media, as the FROM part of a statement (aliases p and a). Walks
// LM_Media by city alone (the city index holds the visibility columns and the time).
static std::string seen_places(const Lm_View_Sql& view)
{
    // m.city > '' leaves out null and empty cities. The view's condition carries its own
    // parameters, which Lm_Bind_View binds.
    return "(SELECT m.city AS city, MAX(" + Lm_Sql_Capture_Time("m") + ") AS latest FROM LM_Media AS m WHERE m.city > '' "
           "AND " + view.strCondition + " GROUP BY m.city) AS p JOIN LM_Album AS a ON a.albumID = '" LM_LOCATION_PREFIX
           "' || p.city AND a.flag = 2 AND a.type = 'location'";
}

// The duplicate groups of the user: two or more listable copies he sees with one checksum and size,
// newest first, with the number of copies and the type of the newest.
static std::string duplicate_groups(const Lm_View_Sql& view)
{
    // The group's ID "DE:duplicate:<md5sum>:<size>" is the form that Get_Default_Album_Type
    // reports as a duplicate subalbum.
    return "SELECT 'DE:duplicate:' || m.md5sum || ':' || m.size AS albumID, COUNT(*) AS number, 'duplicate' AS name, "
           "m.type AS type, MAX(" + Lm_Sql_Capture_Time("m") + ") AS latest FROM LM_Media AS m WHERE m.md5sum > '' AND " +
           view.strCondition + " AND " + Lm_Sql_Listable("m") + " GROUP BY m.md5sum, m.size HAVING COUNT(*) > 1";
}

// A limit of 0 or less means no LIMIT at all.
static std::string limit_clause(int nLimit)
{
    return nLimit > 0 ? " LIMIT " + std::to_string(nLimit) : std::string();
}

std::string Lm_Location_List_Sql(const Lm_View_Sql& view, const char* pszOrder, int blAsc, int nLimit)
{
    // Rows are always grouped by ascending country code first. Within a country, "mtime" and
    // "name" sort by the album's column; any other order sorts by the latest capture time. The
    // last three columns hold the en-US names, or empty text when no such row exists.
    std::string key = strcmp(pszOrder, "mtime") == 0 ? "a.mtime" : strcmp(pszOrder, "name") == 0 ? "a.name" : "p.latest";
    return "SELECT a.albumID, a.name, l.country_code, l.country, l.state, l.city, IFNULL(e.country, ''), "
           "IFNULL(e.state, ''), IFNULL(e.city, '') FROM " + seen_places(view) +
           " LEFT JOIN LM_Location AS l ON l.albumID = a.albumID AND l.language = 'default' LEFT JOIN LM_Location AS e "
           "ON e.albumID = a.albumID AND e.language = 'en-US' ORDER BY l.country_code ASC, " + key + " " +
           direction(blAsc) + limit_clause(nLimit) + ";";
}

std::string Lm_Duplicate_List_Sql(const Lm_View_Sql& view, int nLimit)
{
    // The order and direction of the caller play no part here: duplicate groups always come newest
    // first.
    return duplicate_groups(view) + " ORDER BY latest DESC" + limit_clause(nLimit) + ";";
}

// Appends to ptjList and keeps what it already holds. The result is the value that ends the row
// loop, or an earlier failure of the view or the prepare.
int Location_Album_List_Merge(sqlite3* pSqlite, const char* pszUser, const char* pszOrder, int blAsc, int nLimit,
                              json_object* ptjList)
{
    if (!pSqlite || !pszUser || !pszOrder || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    Lm_View_Sql view;
    int rc = Lm_Sql_Visible(pSqlite, pszUser, "m", view);
    if (rc != 0)
        return rc;
    std::string sql = Lm_Location_List_Sql(view, pszOrder, blAsc, nLimit);
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(pSqlite, sql, "List_Subalbum")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser);
    static const char* const kEnglish[] = {"country_en-US", "state_en-US", "city_en-US"};
    for (rc = stmt.First(); rc == 1; rc = stmt.Next()) {
        // The callback appends at most one item, so the new row's item sits at index before. When
        // nothing was added, the English names are skipped.
        int before = Json_List_Size(ptjList);
        stmt.Row(Callback_List_Album, ptjList);
        json_object* item = Json_List_Size(ptjList) > before ? Json_List_Child(ptjList, before) : nullptr;
        for (int i = 0; item && i < 3; ++i)
            Json_Dict_Add_Str(item, kEnglish[i], stmt.Col_Text(6 + i).c_str());
    }
    return rc;
}

static int duplicate_list(sqlite3* db, const char* user, int nLimit, json_object* list)
{
    Lm_View_Sql view;
    int rc = Lm_Sql_Visible(db, user, "m", view);
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, Lm_Duplicate_List_Sql(view, nLimit), "List_Subalbum")) != 0)
        return rc;
    return Lm_Bind_View(stmt, view, user).Rows(Callback_List_Album, list);
}

// Only the location kind uses the order and direction; duplicate groups use neither.
int Lm_List_Subalbum(sqlite3* pSqlite, const char* pszUser, const char* pszOrder, int blAsc, const char* pszType,
                     int nLimit, json_object* ptjList)
{
    if (!pSqlite || !pszUser || !*pszUser || !pszOrder || !Is_Valid_Subalbum_Type(pszType) || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    if (strcmp(pszType, "location") == 0)
        return Location_Album_List_Merge(pSqlite, pszUser, pszOrder, blAsc, nLimit, ptjList);
    return duplicate_list(pSqlite, pszUser, nLimit, ptjList);
}

// Opens the listing read for the whole call and passes its connection to Lm_List_Subalbum.
int List_Subalbum(const char* pszUser, const char* pszLanguage, const char* pszOrder, int blAsc, const char* pszType,
                  int nLimit, json_object* ptjList)
{
    if (!pszUser || !*pszUser || !pszLanguage || !pszOrder || !Is_Valid_Subalbum_Type(pszType) || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    Lm_Listing_Read read;
    int rc = read.Open();
    if (rc != 0)
        return rc;
    sqlite3* db = read.db;
    return Lm_List_Subalbum(db, pszUser, pszOrder, blAsc, pszType, nLimit, ptjList);
}

int List_All_Country_Of_Album(const char* pszUser, const char* pszLanguage, const char* pszOrder, int blAsc,
                              json_object* ptjList)
{
    if (!pszUser || !pszLanguage || !pszOrder || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    // The countries of the places the user's listing shows, none of the others: a country is as
    // much a sign of media there as its places are.
    Lm_View_Sql view;
    if ((rc = Lm_Sql_Visible(db, pszUser, "m", view)) != 0)
        return rc;
    // For "name", countries sort by their default name; for any other order, by the first
    // LM_Location row of each country, so countries keep the order in which they were stored.
    std::string key = strcmp(pszOrder, "name") == 0 ? "d.country" : "MIN(d.rowid)";
    // The English name is taken from any en-US row with the same country code, and is empty when
    // there is none.
    std::string sql = "SELECT d.country_code AS country_code, d.country AS country, IFNULL((SELECT e.country FROM "
                      "LM_Location AS e WHERE e.language = 'en-US' AND e.country_code = d.country_code LIMIT 1), '') "
                      "FROM LM_Location AS d WHERE d.language = 'default' AND d.albumID IN (SELECT a.albumID FROM " +
                      seen_places(view) + ") GROUP BY d.country_code ORDER BY " + key + " COLLATE natcompare " +
                      direction(blAsc) + ";";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, sql, "List_All_Country_Of_Album")) != 0)
        return rc;
    Lm_Bind_View(stmt, view, pszUser);
    // As in Location_Album_List_Merge, the item the callback added sits at index before and
    // receives the English country name.
    for (rc = stmt.First(); rc == 1; rc = stmt.Next()) {
        int before = Json_List_Size(ptjList);
        stmt.Row(Callback_List_Country_State, ptjList);
        if (Json_List_Size(ptjList) > before)
            Json_Dict_Add_Str(Json_List_Child(ptjList, before), "country_en-US", stmt.Col_Text(2).c_str());
    }
    return rc;
}

int Get_Subalbum_Number(sqlite3* pSqlite, const char* pszUser, const char* pszKind, int& nNumber)
{
    // Cleared first, so nNumber is 0 on every failure path.
    nNumber = 0;
    if (!pSqlite || !pszUser || !*pszUser || !Is_Valid_Subalbum_Type(pszKind))
        return LM_E_INVALID;
    Lm_View_Sql view;
    int rc = Lm_Sql_Visible(pSqlite, pszUser, "m", view);
    if (rc != 0)
        return rc;
    // A location count is the number of places that hold media the user sees; a duplicate count is
    // the number of groups with more than one copy.
    std::string sql = strcmp(pszKind, "location") == 0 ? "SELECT COUNT(*) FROM " + seen_places(view) + ";"
                                                       : "SELECT COUNT(*) FROM (" + duplicate_groups(view) + ");";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(pSqlite, sql, "Get_Subalbum_Number")) != 0)
        return rc;
    return Lm_Bind_View(stmt, view, pszUser).Rows(Callback_Int, &nNumber);
}
