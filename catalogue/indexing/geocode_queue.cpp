// The geocoding daemon's queue: LM_Media.country is NULL (to do), a decimal time stamp (the file
// was missing then; retried later) or the place's country; city holds the place number or ''.
#include "catalogue/indexing/geocode_queue.h"

#include "catalogue/core/catalogue_path.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/core/dbcontrol.h"
#include "host/host_util.h"
#include "catalogue/core/lmsetting_tables.h"
#include "catalogue/core/media_id.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

// Longest album name kept, and longest album ID read back from a place row.
#define LM_LOCATION_NAME_MAX 254
#define LM_LOCATION_ID_MAX 20

int Hand_Out_Queue_Item(const char* pszPath, const char* pszMediaID, char* pszFileBuf, int cbBuf, char* pszID,
                        int cbIDbuf)
{
    if (pszFileBuf) {
        size_t length = strlen(pszPath);
        if (cbBuf < 0 || length + 1 > (size_t)cbBuf)
            return -75;
        memcpy(pszFileBuf, pszPath, length + 1);
    }
    if (pszID) {
        size_t length = strlen(pszMediaID);
        if (cbIDbuf < 0 || length + 1 > (size_t)cbIDbuf)
            return -75;
        memcpy(pszID, pszMediaID, length + 1);
    }
    return 1;
}

static bool gate_passed()
{
    int target = 0;
    return Is_Database_Upgrading_Complete(target) == 1;
}

static void bind_text(sqlite3_stmt* stmt, int index, const char* text)
{
    sqlite3_bind_text(stmt, index, text ? text : "", -1, SQLITE_TRANSIENT);
}

// Runs a prepared statement to its end. 0, -37, -161.
static int run(sqlite3_stmt* stmt)
{
    int rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    return rc == SQLITE_DONE ? 0 : -161;
}

static int prepare(sqlite3* db, const char* sql, RAIIful_Sqlite_Stmt& stmt)
{
    return sqlite3_prepare_v2(db, sql, -1, stmt.Out(), nullptr) == SQLITE_OK ? 0 : -161;
}

// ---- next image ----

int Find_Queue_Item(sqlite3* pSqlite, const char* pszSql, long long llBind, std::string& strStorage,
                    long long& llInode)
{
    RAIIful_Sqlite_Stmt stmt;
    if (prepare(pSqlite, pszSql, stmt) < 0)
        return -161;
    if (sqlite3_bind_parameter_count(stmt) > 0)
        sqlite3_bind_int64(stmt, 1, llBind);
    int rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW || !sqlite3_column_text(stmt, 0))
        return -161;
    strStorage = (const char*)sqlite3_column_text(stmt, 0);
    llInode = sqlite3_column_int64(stmt, 1);
    return 1;
}

// The next image still to do: 1 and its key; 0 none; -37 / -161.
static int next_image(sqlite3* db, long long llStampLimit, std::string& storage, long long& inode)
{
    return Find_Queue_Item(db,
                           "SELECT `storage`, `inFile` FROM LM_Media WHERE `type` = 'image' AND (`country` IS NULL "
                           "OR (`country` GLOB '[0-9]*' and `country` < ?)) LIMIT 1;",
                           llStampLimit, storage, inode);
}

// The row's media ID, checked as an ID. 0 or -22.
static int media_id(const std::string& storage, long long inode, RAIIful_Char_Pointer& id)
{
    if (Combine_Storage_Inode_to_Image_ID(storage.c_str(), inode, id.Out()) != 0 || !id.Get())
        return -22;
    return Check_Valid_Image_ID_And_Get_Storage_Inode(id, nullptr, nullptr) == 1 ? 0 : -22;
}

int Get_File_Has_Not_Geocode(char* pszFileBuf, int cbBuf, char* pszID, int cbIDbuf)
{
    if (!gate_passed())
        return -11;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    long long limit = (long long)time(nullptr) - LM_QUEUE_RETRY_SECONDS;
    for (int attempts = LM_GEOCODE_MISSING_MAX; attempts > 0; --attempts) {
        std::string storage;
        long long inode = 0;
        if ((rc = next_image(db, limit, storage, inode)) <= 0)
            return rc;
        RAIIful_Char_Pointer id;
        if ((rc = media_id(storage, inode, id)) < 0)
            return rc;
        RAIIful_Char_Pointer path;
        rc = Get_File_Path_Inner(db, storage.c_str(), inode, 1, *path.Out());
        if (rc == 0 && path.Get())
            return Hand_Out_Queue_Item(path, id, pszFileBuf, cbBuf, pszID, cbIDbuf);
        // A busy catalogue says nothing about the file.
        if (rc == -37 || rc == -16)
            return rc;
        // Stamped with the time of this attempt, the image leaves the queue for a while.
        RAIIful_Sqlite_Stmt stamp;
        if (prepare(db, "UPDATE LM_Media SET `country` = ? WHERE `storage` = ? AND `inFile` = ?;", stamp) == 0) {
            std::string now = std::to_string((long long)time(nullptr));
            bind_text(stamp, 1, now.c_str());
            bind_text(stamp, 2, storage.c_str());
            sqlite3_bind_int64(stamp, 3, inode);
            run(stamp);
        }
    }
    return -161;
}

// ---- storing a place ----

// The album of the place (its default names), or "" when there is none. 0, -37, -161.
static int find_place_album(sqlite3* db, const char* code, const char* state, const char* city, std::string& albumID)
{
    RAIIful_Sqlite_Stmt stmt;
    if (prepare(db,
                "SELECT `albumID` FROM LM_Location WHERE `language` = 'default' AND `country_code` = trim(?) AND "
                "`state` = trim(?) AND `city` = trim(?) LIMIT 1;",
                stmt) < 0)
        return -161;
    bind_text(stmt, 1, code);
    bind_text(stmt, 2, state);
    bind_text(stmt, 3, city);
    int rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    albumID.clear();
    if (rc == SQLITE_DONE)
        return 0;
    if (rc != SQLITE_ROW || !sqlite3_column_text(stmt, 0))
        return -161;
    albumID.assign((const char*)sqlite3_column_text(stmt, 0));
    if (albumID.size() > LM_LOCATION_ID_MAX)
        albumID.resize(LM_LOCATION_ID_MAX);
    return 0;
}

static int count_rows(sqlite3* db, const char* sql, const char* value, long long& count)
{
    RAIIful_Sqlite_Stmt stmt;
    if (prepare(db, sql, stmt) < 0)
        return -161;
    if (value)
        bind_text(stmt, 1, value);
    int rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    if (rc != SQLITE_ROW)
        return -161;
    count = sqlite3_column_int64(stmt, 0);
    return 0;
}

// The highest place number in use, over the albums and the place rows both: a number is never
// handed out twice, whatever a user named an album or whichever table kept a stray row.
static int highest_place_number(sqlite3* db, long long& highest)
{
    return count_rows(db,
                      "SELECT IFNULL(MAX(n), 0) FROM (SELECT CAST(SUBSTR(albumID, LENGTH('" LM_LOCATION_ALBUM_PREFIX
                      "')+1) AS int) AS n FROM LM_Album WHERE albumID LIKE '" LM_LOCATION_ALBUM_PREFIX
                      "%' UNION ALL SELECT CAST(SUBSTR(albumID, LENGTH('" LM_LOCATION_ALBUM_PREFIX
                      "')+1) AS int) FROM LM_Location WHERE albumID LIKE '" LM_LOCATION_ALBUM_PREFIX "%');",
                      nullptr, highest);
}

// A new location album with its default names; its number into nPlace. 0, -37, -161.
static int create_place_album(sqlite3* db, const char* code, const char* country, const char* state, const char* city,
                              long long& nPlace, std::string& albumID)
{
    long long highest = 0;
    int rc = highest_place_number(db, highest);
    if (rc < 0)
        return rc;
    nPlace = highest + 1;
    albumID = LM_LOCATION_ALBUM_PREFIX + std::to_string(nPlace);
    std::string name = std::string(country) + "/" + state + "/" + city;
    if (name.size() > LM_LOCATION_NAME_MAX)
        name.resize(LM_LOCATION_NAME_MAX);
    long long now = (long long)time(nullptr);

    RAIIful_Sqlite_Stmt album;
    if (prepare(db,
                "INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) SELECT ?, 2, 'location', "
                "?, ?, ?, 'admin' WHERE NOT EXISTS (SELECT 1 FROM LM_Album WHERE `albumID` = ?);",
                album) < 0)
        return -161;
    bind_text(album, 1, albumID.c_str());
    bind_text(album, 2, name.c_str());
    sqlite3_bind_int64(album, 3, now);
    sqlite3_bind_int64(album, 4, now);
    bind_text(album, 5, albumID.c_str());
    if ((rc = run(album)) < 0)
        return rc;

    // The code is kept trimmed, as the look-up above compares it trimmed.
    RAIIful_Sqlite_Stmt place;
    if (prepare(db,
                "INSERT INTO LM_Location (albumID, language, country_code, country, state, city) SELECT ?, "
                "'default', trim(?), trim(?), trim(?), trim(?);",
                place) < 0)
        return -161;
    bind_text(place, 1, albumID.c_str());
    bind_text(place, 2, code);
    bind_text(place, 3, country);
    bind_text(place, 4, state);
    bind_text(place, 5, city);
    return run(place);
}

// Finds or makes the album of the place. 0, -37, -161.
static int file_into_album(sqlite3* db, const char* code, const char* country, const char* state, const char* city,
                           long long& nPlace, std::string& albumID, int& blMultilangDone)
{
    int rc = find_place_album(db, code, state, city, albumID);
    if (rc < 0)
        return rc;
    if (albumID.empty())
        return create_place_album(db, code, country, state, city, nPlace, albumID);
    int number = 0;
    if (sscanf(albumID.c_str(), LM_LOCATION_ALBUM_PREFIX "%d", &number) != 1 || number < 1)
        return -161;
    nPlace = number;
    long long names = 0;
    if ((rc = count_rows(db, "SELECT COUNT(*) FROM LM_Location WHERE `albumID` = ?;", albumID.c_str(), names)) < 0)
        return rc;
    if (names > 1)
        blMultilangDone = 1;
    return 0;
}

static int store_place(sqlite3* db, const char* storage, long long inode, const char* country, long long nPlace,
                       const std::string& albumID)
{
    RAIIful_Sqlite_Stmt media;
    if (prepare(db, "UPDATE LM_Media SET `country` = trim(?), `city` = ? WHERE `storage` = ? AND `inFile` = ?;",
                media) < 0)
        return -161;
    std::string city = nPlace >= 1 ? std::to_string(nPlace) : "";
    bind_text(media, 1, country);
    bind_text(media, 2, city.c_str());
    bind_text(media, 3, storage);
    sqlite3_bind_int64(media, 4, inode);
    int rc = run(media);
    if (rc < 0)
        return rc;
    // The image left the catalogue meanwhile: no album is made for nobody.
    if (sqlite3_changes(db) == 0)
        return -61;
    if (albumID.empty())
        return 0;
    RAIIful_Sqlite_Stmt album;
    if (prepare(db, "UPDATE LM_Album SET `mtime` = ? WHERE `albumID` = ? AND `user` = 'admin';", album) < 0)
        return -161;
    sqlite3_bind_int64(album, 1, (long long)time(nullptr));
    bind_text(album, 2, albumID.c_str());
    return run(album);
}

int Update_File_Geocode(const char* pszID, const char* pszCountryCode, const char* pszCountry, const char* pszState,
                        const char* pszCity, int& blMultilangDone, char** ppszAlbumIDbuf)
{
    blMultilangDone = 0;
    if (!pszID)
        return -22;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    int rc = Get_Storage_Inode_From_File_ID(pszID, storage.Out(), &inode);
    if (rc < 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = Sqlite_Open_Transaction_Lumaro(txn.Out())) < 0)
        return rc;

    long long place = 0;
    std::string albumID;
    if (pszCountry && pszState) {
        const char* city = pszCity ? pszCity : "";
        rc = file_into_album(txn, pszCountryCode, pszCountry, pszState, city, place, albumID, blMultilangDone);
        if (rc < 0)
            return rc;
    }
    if ((rc = store_place(txn, storage, inode, pszCountry, place, albumID)) < 0)
        return rc;
    RAIIful_Char_Pointer handed;
    if (ppszAlbumIDbuf && !albumID.empty() && !(*handed.Out() = Clone_String(albumID.c_str())))
        return -12;
    if ((rc = txn.Close(1)) < 0)
        return rc;
    if (ppszAlbumIDbuf)
        *ppszAlbumIDbuf = handed.Release();
    return 0;
}

// ---- names ----

int Update_Geocode_Muiltilanguage(const char* pszAlbumID, const char* pszLanguage, const char* pszCountryCode,
                                  const char* pszCountry, const char* pszState, const char* pszCity)
{
    if (!pszAlbumID || !pszLanguage || !pszCountryCode || !pszCountry || !pszState ||
        !Is_Language_Code_Valid(pszLanguage))
        return -22;
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    {
        RAIIful_Sqlite_Stmt stmt;
        if (prepare(txn,
                    "INSERT OR IGNORE INTO LM_Location (albumID, language, country_code, country, state, city) "
                    "SELECT ?, ?, ?, trim(?), trim(?), trim(?);",
                    stmt) < 0)
            return -161;
        bind_text(stmt, 1, pszAlbumID);
        bind_text(stmt, 2, pszLanguage);
        bind_text(stmt, 3, pszCountryCode);
        bind_text(stmt, 4, pszCountry);
        bind_text(stmt, 5, pszState);
        bind_text(stmt, 6, pszCity);
        if ((rc = run(stmt)) < 0)
            return rc;
    }
    return txn.Close(1);
}

int Get_Country_Name_From_Country_Code(const char* pszCountryCode, const char* pszLanguage, char*& pszCountryNameBuf)
{
    if (!pszCountryCode || !pszLanguage)
        return -22;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    const char* sql = strcasecmp(pszLanguage, "local") == 0
                          ? "SELECT `name_local` FROM LM_Country_Mapping WHERE `country_code` = ?;"
                          : "SELECT `name_english` FROM LM_Country_Mapping WHERE `country_code` = ?;";
    RAIIful_Sqlite_Stmt stmt;
    if (prepare(db, sql, stmt) < 0)
        return -161;
    bind_text(stmt, 1, pszCountryCode);
    rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    if (rc != SQLITE_ROW || !sqlite3_column_text(stmt, 0))
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? -61 : -161;
    char* name = Clone_String((const char*)sqlite3_column_text(stmt, 0));
    if (!name)
        return -12;
    pszCountryNameBuf = name;
    return 0;
}

// ---- counts ----

int Get_Number_Of_Files_Has_Not_Done_Smart(int& nGeocode, int& nMD5)
{
    nGeocode = 0;
    nMD5 = 0;
    if (!gate_passed())
        return -11;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    long long places = 0, checksums = 0;
    if ((rc = count_rows(db, "SELECT COUNT(*) FROM LM_Media WHERE `type` = 'image' AND `country` IS NULL;", nullptr,
                         places)) < 0)
        return rc;
    if ((rc = count_rows(db, "SELECT COUNT(*) FROM LM_Media WHERE `md5sum` IS NULL OR length(md5sum) = 0;", nullptr,
                         checksums)) < 0)
        return rc;
    nGeocode = (int)places;
    nMD5 = (int)checksums;
    return 0;
}
