// The geocoding daemon's queue: LM_Media.country is NULL (to do), a decimal time stamp (the file
// was missing then; retried later) or the place's country; city holds the place number or ''.
#include "catalogue/indexing/geocode_queue.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting_tables.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/work_queue.h"
#include "host/host_util.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

// Longest album name kept, and longest album ID read back from a place row.
#define LM_LOCATION_NAME_MAX 254
// find_place_album cuts an album ID read back from a place row to this many characters before
// file_into_album parses its place number out of it.
#define LM_LOCATION_ID_MAX 20

// A text the daemon may leave out is stored as ''.
static const char* text_or_empty(const char* text)
{
    // Binding '' instead of null matters to the trimmed comparisons in find_place_album, because
    // in SQL `state` = trim(NULL) is NULL and would never match a stored ''.
    return text ? text : "";
}

// The next image still to do: 1 and its key; 0 none; -37 / -161.
static int next_image(sqlite3* db, long long llStampLimit, std::string& storage, long long& inode)
{
    // Picks images never tried (country NULL) and images whose country begins with a digit, which
    // is a stamp, and whose stamp is below llStampLimit. A country name stored by store_place
    // fails the GLOB and never comes back. LIMIT 1 hands back one key at a time, so the caller
    // loops.
    return Find_Queue_Item(db,
                           "SELECT `storage`, `inFile` FROM LM_Media WHERE `type` = 'image' AND (`country` IS NULL "
                           "OR (`country` GLOB '[0-9]*' and `country` < ?)) LIMIT 1;",
                           llStampLimit, storage, inode);
}

// Stamped with the time of this attempt, an image whose file is missing leaves the queue for a
// while. A stamp that fails is not an error: the image only comes back sooner.
static void stamp_missing(sqlite3* db, const std::string& storage, long long inode)
{
    // The stamp is the current time as decimal text, so next_image's GLOB '[0-9]*' sees it as a
    // stamp and its limit holds the row back. Run's result is ignored on purpose, as the comment
    // above says.
    Lm_Statement(db, "UPDATE LM_Media SET `country` = ?1 WHERE `storage` = ?2 AND `inFile` = ?3;")
        .Text(1, std::to_string((long long)time(nullptr)))
        .Text(2, storage)
        .Int(3, inode)
        .Run();
}

// Takes queued images one at a time, builds each one's media ID and resolves its real path. The
// first image whose path resolves is copied into the caller's buffers. An image whose path lookup
// fails for a reason other than a busy catalogue is stamped and skipped. After
// LM_GEOCODE_MISSING_MAX stamped images in a row the call gives up.
int Get_File_Has_Not_Geocode(char* pszFileBuf, int cbBuf, char* pszID, int cbIDbuf)
{
    // The gate is checked before the catalogue is opened, so a closed gate costs no database work
    // and returns LM_E_NOT_YET.
    if (!Queue_Gate_Passed())
        return LM_E_NOT_YET;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // Worked example: if now is 1000000 and the retry time were 3600, the limit is 996400. A row
    // stamped 996399 is offered again, and a row stamped 996400 or later is not.
    long long limit = (long long)time(nullptr) - LM_QUEUE_RETRY_SECONDS;
    // The limit is computed once, before this loop writes any stamp. An image stamped here carries
    // the current time and so is not offered again within the same call.
    for (int attempts = LM_GEOCODE_MISSING_MAX; attempts > 0; --attempts) {
        std::string storage;
        long long inode = 0;
        // A result of 0 (the queue is empty) passes straight through to the caller as 0, just like
        // a negative error.
        if ((rc = next_image(db, limit, storage, inode)) <= 0)
            return rc;
        RAIIful_Char_Pointer id;
        // The ID is built before the path lookup, so a key that cannot form an ID fails the call
        // instead of being stamped as missing.
        if ((rc = Queue_Media_ID(storage, inode, id)) < 0)
            return rc;
        RAIIful_Char_Pointer path;
        rc = Get_File_Path_Inner(db, storage.c_str(), inode, 1, *path.Out());
        // Only rc 0 together with a non-null path counts as found. Hand_Out_Queue_Item's own code,
        // success or a buffer too small, is the call's result.
        if (rc == 0 && path.Get())
            return Hand_Out_Queue_Item(path, id, pszFileBuf, cbBuf, pszID, cbIDbuf);
        // A busy catalogue says nothing about the file.
        if (rc == LM_E_RETRIES_OUT || rc == LM_E_BUSY)
            return rc;
        // Any other lookup failure is treated as a missing file. The image is stamped so the next
        // round picks a different one.
        stamp_missing(db, storage, inode);
    }
    // Reached only when LM_GEOCODE_MISSING_MAX images in a row were stamped as missing.
    return LM_E_FAILED;
}

// The single number a query answers. 0, -37, -161.
static int count_rows(sqlite3* db, const char* sql, const char* value, long long& count)
{
    Lm_Statement query(db, sql);
    if (value)
        query.Text(1, value);
    // First returns a positive value when a row is there, 0 when there is none, and a negative
    // code on error.
    int rc = query.First();
    // A COUNT or IFNULL(MAX) query always yields one row when it succeeds, so having no row is
    // reported as LM_E_FAILED rather than as a count of zero.
    if (rc <= 0)
        return rc < 0 ? rc : LM_E_FAILED;
    count = query.Col_Int(0);
    return 0;
}

// The album of the place (its default names), or "" when there is none. 0, -37, -161.
static int find_place_album(sqlite3* db, const char* code, const char* state, const char* city, std::string& albumID)
{
    // Only the 'default' language row of a place is searched, and it is matched by country code,
    // state and city. The country name takes no part, so two spellings of one country share an
    // album.
    Lm_Statement query(db,
                       "SELECT `albumID` FROM LM_Location WHERE `language` = 'default' AND `country_code` = "
                       "trim(?1) AND `state` = trim(?2) AND `city` = trim(?3) LIMIT 1;");
    int rc = query.Text(1, text_or_empty(code)).Text(2, text_or_empty(state)).Text(3, text_or_empty(city)).First();
    if (rc < 0)
        return rc;
    // Cleared before the row check, so a place with no row reaches the caller as an empty ID, and
    // file_into_album then creates the album.
    albumID.clear();
    if (rc == 0)
        return 0;
    // A place row whose albumID is NULL fails instead of reading as "no album", which keeps a
    // second album from being made for that place.
    if (query.Col_Null(0))
        return LM_E_FAILED;
    albumID = query.Col_Text(0);
    if (albumID.size() > LM_LOCATION_ID_MAX)
        albumID.resize(LM_LOCATION_ID_MAX);
    return 0;
}

// The highest place number in use, over the albums and the place rows both: a number is never
// handed out twice, whatever a user named an album or whichever table kept a stray row.
static int highest_place_number(sqlite3* db, long long& highest)
{
    // Example: albums DE:location:3 and DE:location:7 plus a stray place row DE:location:9 give 9,
    // so the next album is 10. With both tables empty, IFNULL gives 0 and the first album is 1. A
    // suffix that is not a number casts to 0 and does not raise the maximum.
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
    // Always one above the highest number in use, so numbers freed by deleted albums are not
    // reused.
    nPlace = highest + 1;
    albumID = LM_LOCATION_ALBUM_PREFIX + std::to_string(nPlace);
    // The caller guarantees that country and state are non-null (Update_File_Geocode checks both)
    // and passes city through text_or_empty. Example name: "Germany/Bavaria/Munich".
    std::string name = std::string(country) + "/" + state + "/" + city;
    if (name.size() > LM_LOCATION_NAME_MAX)
        name.resize(LM_LOCATION_NAME_MAX);
    long long now = (long long)time(nullptr);

    // The NOT EXISTS guard keeps an existing album with this ID as it is. The location row below
    // is still added for it.
    rc = Lm_Statement(db,
                      "INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) SELECT ?1, 2, "
                      "'location', ?2, ?3, ?3, 'admin' WHERE NOT EXISTS (SELECT 1 FROM LM_Album WHERE "
                      "`albumID` = ?1);")
             .Text(1, albumID)
             .Text(2, name)
             .Int(3, now)
             .Run();
    if (rc < 0)
        return rc;
    // The code is kept trimmed, as the look-up above compares it trimmed.
    return Lm_Statement(db,
                        "INSERT INTO LM_Location (albumID, language, country_code, country, state, city) SELECT ?1, "
                        "'default', trim(?2), trim(?3), trim(?4), trim(?5);")
        .Text(1, albumID)
        .Text(2, text_or_empty(code))
        .Text(3, country)
        .Text(4, state)
        .Text(5, city)
        .Run();
}

// Finds or makes the album of the place. 0, -37, -161.
static int file_into_album(sqlite3* db, const char* code, const char* country, const char* state, const char* city,
                           long long& nPlace, std::string& albumID, int& blMultilangDone)
{
    // Looks the place up first. Only when it has no default row does a new album and number get
    // made, so one place always maps to one number.
    int rc = find_place_album(db, code, state, city, albumID);
    if (rc < 0)
        return rc;
    if (albumID.empty())
        return create_place_album(db, code, country, state, city, nPlace, albumID);
    int number = 0;
    // Example: "DE:location:12" parses to 12. An ID that does not start with the prefix, or whose
    // number is below 1, fails with LM_E_FAILED instead of giving the image a bad place number.
    if (sscanf(albumID.c_str(), LM_LOCATION_ALBUM_PREFIX "%d", &number) != 1 || number < 1)
        return LM_E_FAILED;
    nPlace = number;
    long long names = 0;
    // Counts the album's rows over all languages. The default row alone gives 1, and any language
    // rows added by Update_Geocode_Muiltilanguage push the count above 1.
    if ((rc = count_rows(db, "SELECT COUNT(*) FROM LM_Location WHERE `albumID` = ?;", albumID.c_str(), names)) < 0)
        return rc;
    // Only ever set here, never cleared. Update_File_Geocode resets the flag to 0 before it
    // starts.
    if (names > 1)
        blMultilangDone = 1;
    return 0;
}

// Writes the image's outcome: the trimmed country (or '') into country and the place number as
// text (or '') into city. Either value takes the row out of next_image's queue, because neither is
// NULL nor a digit-led stamp. Then the album's mtime is moved.
static int store_place(sqlite3* db, const char* storage, long long inode, const char* country, long long nPlace,
                       const std::string& albumID)
{
    Lm_Statement media(db, "UPDATE LM_Media SET `country` = trim(?1), `city` = ?2 WHERE `storage` = ?3 AND "
                           "`inFile` = ?4;");
    media.Text(1, text_or_empty(country))
        .Text(2, nPlace >= 1 ? std::to_string(nPlace) : std::string())
        .Text(3, text_or_empty(storage))
        .Int(4, inode);
    int nChanged = 0;
    int rc = media.Run(&nChanged);
    if (rc < 0)
        return rc;
    // The image left the catalogue meanwhile: no album is made for nobody.
    if (nChanged == 0)
        return LM_E_NO_ROW;
    // No album was filed, so the media row is the only change.
    if (albumID.empty())
        return 0;
    // Only an album whose user is 'admin' has its mtime moved. Any other row with this ID is left
    // untouched.
    return Lm_Statement(db, "UPDATE LM_Album SET `mtime` = ?1 WHERE `albumID` = ?2 AND `user` = 'admin';")
        .Int(1, (long long)time(nullptr))
        .Text(2, albumID)
        .Run();
}

// Store_Queue_Result turns pszID into a storage and inode and runs the lambda against the
// catalogue. The steps run in order: file into album (only when both country and state are given),
// store the place on the media row, then copy the album ID for the caller. The first failing step
// stops the rest and is the lambda's result.
int Update_File_Geocode(const char* pszID, const char* pszCountryCode, const char* pszCountry, const char* pszState,
                        const char* pszCity, int& blMultilangDone, char** ppszAlbumIDbuf)
{
    // Reset before any check, so a failed call never leaves a 1 from an earlier call.
    blMultilangDone = 0;
    if (!pszID)
        return LM_E_INVALID;
    // Holds the copied album ID until the call succeeds. On any failure it is freed here and the
    // caller's pointer is left untouched.
    RAIIful_Char_Pointer handed;
    int rc = Store_Queue_Result(pszID, [&](sqlite3* db, const char* storage, long long inode) {
        long long place = 0;
        std::string albumID;
        int step = 0;
        // Without both a country and a state there is no album: place stays 0 and albumID stays
        // empty, and store_place only records the country.
        if (pszCountry && pszState)
            step = file_into_album(db, pszCountryCode, pszCountry, pszState, text_or_empty(pszCity), place, albumID,
                                   blMultilangDone);
        if (step == 0)
            step = store_place(db, storage, inode, pszCountry, place, albumID);
        // The ID is copied only when the caller asked for it and an album exists. A failed copy
        // turns into LM_E_NO_MEMORY inside the lambda.
        if (step == 0 && ppszAlbumIDbuf && !albumID.empty() && !(*handed.Out() = Clone_String(albumID.c_str())))
            step = LM_E_NO_MEMORY;
        return step;
    });
    if (rc < 0)
        return rc;
    // When no album was filed, handed is still null, so the caller receives null.
    if (ppszAlbumIDbuf)
        *ppszAlbumIDbuf = handed.Release();
    return 0;
}

int Update_Geocode_Muiltilanguage(const char* pszAlbumID, const char* pszLanguage, const char* pszCountryCode,
                                  const char* pszCountry, const char* pszState, const char* pszCity)
{
    // Every text except the city must be given, and the language must pass Is_Language_Code_Valid.
    // A null city is stored as ''.
    if (!pszAlbumID || !pszLanguage || !pszCountryCode || !pszCountry || !pszState ||
        !Is_Language_Code_Valid(pszLanguage))
        return LM_E_INVALID;
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    // With OR IGNORE, a row that would break a uniqueness constraint of LM_Location is skipped
    // without an error, so the call still commits and returns 0.
    rc = Lm_Statement(txn,
                      "INSERT OR IGNORE INTO LM_Location (albumID, language, country_code, country, state, city) "
                      "SELECT ?1, ?2, ?3, trim(?4), trim(?5), trim(?6);")
             .Text(1, pszAlbumID)
             .Text(2, pszLanguage)
             .Text(3, pszCountryCode)
             .Text(4, pszCountry)
             .Text(5, pszState)
             .Text(6, text_or_empty(pszCity))
             .Run();
    if (rc < 0)
        return rc;
    // Commit's own code is the result. Without the commit the row is not made final.
    return txn.Commit();
}

int Get_Country_Name_From_Country_Code(const char* pszCountryCode, const char* pszLanguage, char*& pszCountryNameBuf)
{
    if (!pszCountryCode || !pszLanguage)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // "local" in any letter case selects name_local. Any other language, valid code or not,
    // selects the English name.
    const char* sql = strcasecmp(pszLanguage, "local") == 0
                          ? "SELECT `name_local` FROM LM_Country_Mapping WHERE `country_code` = ?;"
                          : "SELECT `name_english` FROM LM_Country_Mapping WHERE `country_code` = ?;";
    Lm_Statement query(db, sql);
    if ((rc = query.Text(1, pszCountryCode).First()) < 0)
        return rc;
    // A missing code and a NULL name both give LM_E_NO_ROW.
    if (rc == 0 || query.Col_Null(0))
        return LM_E_NO_ROW;
    // The column text belongs to the statement, which is finished when this function returns, so
    // it is copied before being handed out.
    char* name = Clone_String(query.Col_Chars(0));
    if (!name)
        return LM_E_NO_MEMORY;
    // The caller's pointer is set only on success.
    pszCountryNameBuf = name;
    return 0;
}

int Get_Number_Of_Files_Has_Not_Done_Smart(int& nGeocode, int& nMD5)
{
    // Both counts are zeroed first, so a closed gate or a failed query reports zeros.
    nGeocode = 0;
    nMD5 = 0;
    if (!Queue_Gate_Passed())
        return LM_E_NOT_YET;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    long long places = 0, checksums = 0;
    // Counts only images never tried. Images stamped as missing are not counted, even once their
    // retry time has passed.
    if ((rc = count_rows(db, "SELECT COUNT(*) FROM LM_Media WHERE `type` = 'image' AND `country` IS NULL;", nullptr,
                         places)) < 0)
        return rc;
    // Covers every media type, and treats an empty md5sum the same as NULL.
    if ((rc = count_rows(db, "SELECT COUNT(*) FROM LM_Media WHERE `md5sum` IS NULL OR length(md5sum) = 0;", nullptr,
                         checksums)) < 0)
        return rc;
    // The 64-bit counts are narrowed to int for the caller.
    nGeocode = (int)places;
    nMD5 = (int)checksums;
    return 0;
}
