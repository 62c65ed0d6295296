// Single-media edits and capture times, and the basic information of one media.
// Every argument and right is decided before the write transaction opens; each edit is one transaction.
#include "catalogue/ops/media_edits.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/timezone_log.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/media_access.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <string.h>

#include <string>
#include <vector>

// The mode of Set_Files_Time that shifts every media by one difference.
#define LM_TIME_MODE_SHIFT 2

int Update_File_Single_Column(const char* pszImageID, const char* pszKey, const char* pszValue)
{
    Lm_Row_Key key;
    if (!pszImageID || !*pszImageID || !pszKey || Lm_Media_Key_Of(pszImageID, key) != 0)
        return LM_E_INVALID;
    // The column is the caller's choice, so this one statement is composed.
    Sql_Text sql(sqlite3_mprintf("UPDATE LM_Media SET \"%w\" = ?1 WHERE `storage` = ?2 AND `inFile` = ?3;", pszKey));
    if (!sql)
        return LM_E_NO_MEMORY;
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc != 0)
        return rc;
    Lm_Statement update;
    if ((rc = update.Prepare(txn, sql.get(), "Update_File_Single_Column")) != 0)
        return rc;
    if ((rc = update.Text(1, pszValue ? pszValue : "").Text(2, key.strStorage).Int(3, key.llInode).Run()) != 0)
        return rc;
    return txn.Commit();
}

// The user's read right on every media before the write opens; a media without a row is passed
// over (its mark would change nothing). 0, -13, or a lookup's failure.
static int test_read_rights(sqlite3* db, const char* user, const std::vector<Lm_Row_Key>& keys)
{
    Lm_Path_Finder paths(db);
    for (const Lm_Row_Key& key : keys) {
        int rc = Lm_User_Can_Read_Media(paths, user, key.strStorage.c_str(), key.llInode);
        if (rc == LM_E_NO_ROW)
            continue;
        if (rc < 0)
            return rc;
        if (rc != 1)
            return LM_E_ACCESS;
    }
    return 0;
}

int Set_Media_Favorite_State(const char* pszUser, json_object* ptjImageList, int blFavorite)
{
    if (!pszUser || !Json_Is_List(ptjImageList) || Json_List_Size(ptjImageList) == 0 ||
        Json_List_Size(ptjImageList) > LM_MEDIA_LIST_MAX)
        return LM_E_INVALID;
    std::vector<Lm_Row_Key> keys;
    if (Lm_Media_Keys_Of(ptjImageList, keys) != 0)
        return LM_E_INVALID;

    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    if (blFavorite && (rc = test_read_rights(db, pszUser, keys)) != 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = txn.Begin(db, "Set_Media_Favorite_State")) != 0)
        return rc;
    // The list's closing bracket, held once by a well-formed list, becomes the quoted name and a
    // bracket; a list that already names the user is left alone, a null list stays null.
    const char* mark = "UPDATE LM_Media SET `favorite` = REPLACE(favorite, substr(favorite, length(favorite), 1), "
                       "',\"' || :user || '\"]') WHERE instr(favorite, ',\"' || :user || '\"') = 0 "
                       "AND `storage` = :storage AND `inFile` = :inode;";
    const char* unmark = "UPDATE LM_Media SET `favorite` = REPLACE(favorite, ',\"' || :user || '\"', '') "
                         "WHERE instr(favorite, ',\"' || :user || '\"') > 0 AND `storage` = :storage AND `inFile` = :inode;";
    Lm_Statement update, cover;
    if ((rc = update.Prepare(txn, blFavorite ? mark : unmark, "Set_Media_Favorite_State")) != 0)
        return rc;
    if (!blFavorite &&
        (rc = cover.Prepare(txn, "DELETE FROM LM_Album_Cover WHERE `albumID` = 'DE:favorite' AND `user` = :user "
                                 "AND `storage` = :storage AND `inode` = :inode;",
                            "Set_Media_Favorite_State")) != 0)
        return rc;
    for (const Lm_Row_Key& key : keys) {
        update.Reset();
        if ((rc = update.Text(":user", pszUser).Text(":storage", key.strStorage).Int(":inode", key.llInode).Run()) != 0)
            return rc;
        if (blFavorite)
            continue;
        cover.Reset();
        if ((rc = cover.Text(":user", pszUser).Text(":storage", key.strStorage).Int(":inode", key.llInode).Run()) != 0)
            return rc;
    }
    return txn.Commit();
}

// A user's capture time and offset, checked, in the forms the statements take.
struct time_edit {
    RAIIful_Char_Pointer sqlTime;  // "YYYY-MM-DD hh:mm:ss"
    std::string offset;            // "+08:00"
    std::string timezone;          // "GMT+08:00", recorded in LM_Timezone
    std::string year, yearMon, yearMonDate;

    // 0, or -22 for a null or invalid text.
    int parse(const char* time, const char* zone)
    {
        if (!time || !zone || Is_Valid_Timezone_Format(zone) != 1)
            return LM_E_INVALID;
        sqlTime.Reset(Check_Valid_Time_And_Format_To_Sql_Datatime(time));
        if (!sqlTime)
            return LM_E_INVALID;
        timezone = zone;
        offset = zone + 3;
        // The period keys come from the normalised text: "2024:5:3:9:0:0" files under "2024:05".
        std::string date(sqlTime.Get(), 10);
        for (char& c : date)
            if (c == '-')
                c = ':';
        year = date.substr(0, 4);
        yearMon = date.substr(0, 7);
        yearMonDate = date;
        return 0;
    }
};

// The write right of the user on every media, on one connection and one path finder: 0; -13 for a
// media without it; a lookup's failure as lookup(code).
static int test_write_rights(sqlite3* db, const char* user, const std::vector<Lm_Row_Key>& keys, int (*lookup)(int))
{
    Lm_Path_Finder paths(db);
    for (const Lm_Row_Key& key : keys) {
        int rc = Lm_User_Can_Write_File(paths, user, key.strStorage.c_str(), key.llInode);
        if (rc < 0)
            return lookup(rc);
        if (rc != 1)
            return LM_E_ACCESS;
    }
    return 0;
}

static int lookup_as_invalid(int)
{
    return LM_E_INVALID;
}

static int lookup_as_is(int rc)
{
    return rc;
}

// The time statements of the two modes. Set: the wall-clock time at the offset. Shift: by the
// difference :d, the period keys following the shifted time at the offset.
static const char* const kSetTimeSql =
    "UPDATE LM_Media SET `time` = strftime('%s', :time || :offset, 'utc'), `timeYear` = :year, "
    "`timeYearMon` = :yearMon, `timeYearMonDate` = :yearMonDate WHERE `storage` = :storage AND `inFile` = :inode;";
static const char* const kShiftTimeSql =
    "UPDATE LM_Media SET `time` = `time` + :d, `timeYear` = strftime('%Y', `time` + :d, 'unixepoch', :offset), "
    "`timeYearMon` = strftime('%Y:%m', `time` + :d, 'unixepoch', :offset), "
    "`timeYearMonDate` = strftime('%Y:%m:%d', `time` + :d, 'unixepoch', :offset) "
    "WHERE `storage` = :storage AND `inFile` = :inode;";

// Runs the time statement for each media, then records the offset for it. The statement takes the
// values it names (a name it does not have is passed over).
static int update_each(sqlite3* db, const char* sql, const time_edit& edit, long long d,
                       const std::vector<Lm_Row_Key>& keys)
{
    Lm_Statement update, zone;
    int rc = update.Prepare(db, sql, "Set_Files_Time");
    if (rc != 0 || (rc = zone.Prepare(db, "INSERT OR REPLACE INTO LM_Timezone (`storage`, `inFile`, `timezone`) "
                                          "VALUES (:storage, :inode, :timezone);",
                                      "Set_Files_Time")) != 0)
        return rc;
    for (const Lm_Row_Key& key : keys) {
        update.Reset();
        update.Text(":time", edit.sqlTime.Get()).Text(":offset", edit.offset).Int(":d", d).Text(":year", edit.year);
        update.Text(":yearMon", edit.yearMon).Text(":yearMonDate", edit.yearMonDate);
        if ((rc = update.Text(":storage", key.strStorage).Int(":inode", key.llInode).Run()) != 0)
            return rc;
        zone.Reset();
        if ((rc = zone.Text(":storage", key.strStorage).Int(":inode", key.llInode).Text(":timezone", edit.timezone)
                      .Run()) != 0)
            return rc;
    }
    return 0;
}

// The difference that moves the earliest listed media to the given time: one bound query over the
// whole list, whatever its length. -161 when no listed row is found (the difference is null).
static int shift_difference(sqlite3* db, const time_edit& edit, const std::vector<Lm_Row_Key>& keys, long long& d)
{
    // `time` is text: compared as text, a date before 2001 ("999999999") would not be the earliest.
    Lm_Statement query;
    int rc = query.Prepare(db,
                           "SELECT strftime('%s', :time || :offset, 'utc') - MIN(m.`time` + 0) "
                           "FROM json_each(:keys) AS k JOIN LM_Media AS m "
                           "ON m.`storage` = json_extract(k.value, '$[0]') AND m.`inFile` = json_extract(k.value, '$[1]');",
                           "Set_Files_Time");
    if (rc != 0)
        return rc;
    query.Text(":time", edit.sqlTime.Get()).Text(":offset", edit.offset).Text(":keys", Lm_Keys_Json(keys));
    return query.Rows(Callback_Long_Int, &d);
}

// Tests the rights on a connection of the edit's own, then changes the times in one transaction on it.
static int edit_times(const char* user, const time_edit& edit, const std::vector<Lm_Row_Key>& keys, bool shift,
                      int (*lookup)(int), const char* caller)
{
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    if ((rc = test_write_rights(db, user, keys, lookup)) != 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = txn.Begin(db, caller)) != 0)
        return rc;
    if (keys.empty())
        return txn.Commit();
    long long d = 0;
    if (shift && (rc = shift_difference(db, edit, keys, d)) != 0)
        return rc;
    if ((rc = update_each(db, shift ? kShiftTimeSql : kSetTimeSql, edit, d, keys)) != 0)
        return rc;
    return txn.Commit();
}

int Set_Single_File_Time(const char* pszUser, const char* pszFile, const char* pszTime, const char* pszTimezone)
{
    time_edit edit;
    if (!pszUser || !pszFile || edit.parse(pszTime, pszTimezone) != 0)
        return LM_E_INVALID;
    std::vector<Lm_Row_Key> keys(1);
    if (Lm_Media_Key_Of(pszFile, keys[0]) != 0)
        return LM_E_INVALID;
    return edit_times(pszUser, edit, keys, false, lookup_as_invalid, "Set_Single_File_Time");
}

int Set_Files_Time(const char* pszUser, json_object* ptjImageList, const char* pszTime, const char* pszTimezone,
                   int nMode)
{
    time_edit edit;
    if (!pszUser || !Json_Is_List(ptjImageList) || edit.parse(pszTime, pszTimezone) != 0)
        return LM_E_INVALID;
    std::vector<Lm_Row_Key> keys;
    if (Lm_Media_Keys_Of(ptjImageList, keys) != 0)
        return LM_E_INVALID;
    return edit_times(pszUser, edit, keys, nMode == LM_TIME_MODE_SHIFT, lookup_as_is, "Set_Files_Time");
}

// A share-link visitor (its session of the album revived by the CGI gate) may read the media when
// the album holds it.
static int visitor_may_read(const char* id, const char* album)
{
    if (!album)
        return LM_E_INVALID;
    int rc = Lm_Visitor_May_Read_Media(id, album);
    if (rc < 0)
        return rc;
    return rc == 1 ? 0 : LM_E_ACCESS;
}

int Get_File_Basic_Info(const char* pszImageID, const char* pszUser, const char* pszShareAlbumID, json_object* ptjObj)
{
    if (!pszImageID || !*pszImageID || !ptjObj)
        return LM_E_INVALID;
    bool user = pszUser && *pszUser;
    int rc = 0;
    if (!user && (rc = visitor_may_read(pszImageID, pszShareAlbumID)) != 0)
        return rc;
    Lm_Row_Read media;
    if ((rc = media.Open(pszImageID)) != 0)
        return rc;
    std::string sql =
        "SELECT m.name, m.type, m.mtime, m.size, m.width, m.height, m.orientation, m.duration, m.rating, "
        "m.description, m.copyright, m.EXIFmake, m.EXIFmodel, m.EXIFlens, m.EXIFflash, " +
        (user ? Lm_Sql_Favorite_Flag("m") + " AS favorite, " : std::string()) +
        "m.tag AS IPTC_tag, m.creator, lm_local_time(" + Lm_Sql_Capture_Time("m") +
        ", '1970:01:01:00:00:00') AS time, m.time AS timestamp, z.timezone, "
        "d.country, d.state, d.city, e.country AS \"country_en-US\", e.state AS \"state_en-US\", "
        "e.city AS \"city_en-US\", m.md5sum "
        "FROM LM_Media AS m LEFT JOIN LM_Timezone AS z ON z.storage = m.storage AND z.inFile = m.inFile "
        "LEFT JOIN LM_Location AS d ON d.albumID = 'DE:location:' || m.city AND d.language = 'default' "
        "LEFT JOIN LM_Location AS e ON e.albumID = 'DE:location:' || m.city AND e.language = 'en-US' "
        "WHERE m.storage = :storage AND m.inFile = :inode;";
    Lm_Statement query;
    if ((rc = query.Prepare(media.db, sql, "Get_File_Basic_Info")) != 0)
        return rc;
    query.Text(":storage", media.key.strStorage).Int(":inode", media.key.llInode);
    if (user)
        query.Text(":user", pszUser);
    return query.Rows(Callback_Media_Basic_Info, ptjObj);
}

static bool named(const char* name, const char* const* names, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (strcmp(name, names[i]) == 0)
            return true;
    return false;
}

#define COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))

int Callback_Media_Basic_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    static const char* const strings[] = {"name",    "type",          "description", "copyright",  "EXIFmake",
                                          "EXIFmodel", "EXIFlens",    "time",        "md5sum",     "country",
                                          "state",   "city",          "country_en-US", "state_en-US", "city_en-US"};
    static const char* const int64s[] = {"mtime", "size", "timestamp"};
    static const char* const sizes[] = {"width", "height", "orientation"};
    static const char* const ints[] = {"duration", "rating", "EXIFflash"};
    static const char* const lists[] = {"IPTC_tag", "creator"};
    json_object* obj = static_cast<json_object*>(pContext);
    for (int i = 0; i < iCount; ++i) {
        const char* name = ppszColumnName[i];
        const char* value = ppszValues[i] ? ppszValues[i] : "";
        if (!name)
            continue;
        if (named(name, strings, COUNT_OF(strings)))
            Json_Dict_Add_Str(obj, name, value);
        else if (named(name, int64s, COUNT_OF(int64s)))
            Json_Dict_Add_Int64(obj, name, Lm_Item_Int64(value));
        else if (named(name, sizes, COUNT_OF(sizes))) {
            if (*value)
                Json_Dict_Add_Int(obj, name, Lm_Item_Int(value));
        } else if (named(name, ints, COUNT_OF(ints)))
            Json_Dict_Add_Int(obj, name, Lm_Item_Int(value));
        else if (named(name, lists, COUNT_OF(lists)))
            Json_Dict_Add_List(obj, name, Lm_Item_Member_List(value));
        else if (strcmp(name, "favorite") == 0)
            Json_Dict_Add_Bool(obj, name, strcmp(value, "true") == 0);
        else if (strcmp(name, "timezone") == 0)
            Json_Dict_Add_Str(obj, "upload_given_timezone", value);
    }
    return 0;
}
