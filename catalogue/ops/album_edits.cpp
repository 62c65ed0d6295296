// Album edits. Member lists are tested, extended and cut by whole element (json_each), never by a
// text match, and every list edit of several media is one bound JSON text and one transaction.
#include "catalogue/ops/album_edits.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <cmath>
#include <string>
#include <vector>

// The media keys listed in parameter p ([[storage, inode], ...], Lm_Keys_Json).
#define LM_SQL_LISTED_KEYS(p) "(SELECT json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(" p "))"

// A media's general_album list gains album ?2 after its last element, unless it holds it already.
#define LM_SQL_ALBUM_ADD_MEDIA                                                                                         \
    "UPDATE LM_Media AS m SET general_album = substr(m.general_album, 1, length(m.general_album) - 1) || ',' || "      \
    "?2 || ']' WHERE (m.storage, m.inFile) IN " LM_SQL_LISTED_KEYS("?1") " AND NOT "

// The list rebuilt without album :album (the dummy first element always kept), for `%w`.
#define LM_SQL_LIST_WITHOUT                                                                                            \
    "(SELECT json_group_array(value) FROM (SELECT value FROM json_each(CASE WHEN json_valid(m.\"%w\") THEN "           \
    "m.\"%w\" ELSE '[0]' END) WHERE NOT (key > 0 AND type = 'integer' AND value = :album) ORDER BY key))"

// Case-sensitive prefix test, so "ge:5" does not start with "GE:" and the edits below that use it
// treat a lower-case ID as another kind.
static bool starts(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// 0 when the user owns the album; -2 no album; -13 another's; a catalogue error.
static int must_own(sqlite3* db, const char* album, const char* user)
{
    std::string owner;
    int rc = Lm_Album_Owner(db, album, owner);
    if (rc != 0)
        return rc;
    // The owner must equal the user byte for byte; any failure from Lm_Album_Owner, such as a
    // missing album, is returned before the comparison.
    return owner == user ? 0 : LM_E_ACCESS;
}

// A JSON list text with at least one element, parsed. 0 or -22.
static int parse_list(const char* text, RAIIful_Json& list)
{
    // An empty list "[]" or a non-list text such as "{}" gives -22, so every caller has at least
    // one media to work on.
    list = Json_From_String(text);
    return Json_Is_List(list) && Json_List_Size(list) > 0 ? 0 : LM_E_INVALID;
}

// The general album number of an ID whose first two letters are "GE" (any case, when blAnyCase),
// then a colon and the number. 0 or -22.
static int general_number(const char* album, bool blAnyCase, long long& number)
{
    if (blAnyCase ? strncasecmp(album, "GE", 2) != 0 : strncmp(album, "GE", 2) != 0)
        return LM_E_INVALID;
    // The prefix is taken from the ID's own first two letters, so with blAnyCase "ge:12" is read
    // with "ge:" and "GE:12" with "GE:", each giving 12.
    std::string prefix = std::string(album, 2) + ":";
    return Lm_Read_Album_Number(album, prefix.c_str(), number) ? 0 : LM_E_INVALID;
}

// The listed media keys the user may read, in order (a repeat does no harm: the writes match keys
// as a set). Malformed IDs are refused (-22) unless blSkipMalformed; unreadable and uncatalogued
// files are left out. 0, -22, or busy.
static int readable_keys(sqlite3* db, const char* user, json_object* list, bool blSkipMalformed,
                         std::vector<Lm_Row_Key>& kept)
{
    std::vector<Lm_Row_Key> keys;
    for (int i = 0; i < Json_List_Size(list); ++i) {
        Lm_Row_Key key;
        // Each element must be a string media ID. With blSkipMalformed a bad ID is dropped;
        // without it the whole call answers -22 before any file is tested.
        if (Lm_Media_Key_Of(Json_Get_String(Json_List_Child(list, i)), key) == 0)
            keys.push_back(key);
        else if (!blSkipMalformed)
            return LM_E_INVALID;
    }
    // One path finder serves every key, so the path lookups of the loop share it.
    Lm_Path_Finder finder(db);
    for (const Lm_Row_Key& key : keys) {
        int rc = Lm_User_Can_Read_File(finder, user, key.strStorage.c_str(), key.llInode);
        // A busy catalogue is no answer about the file; any other failure means its path is unknown.
        if (rc == LM_E_RETRIES_OUT || rc == LM_E_BUSY)
            return rc;
        // Only an answer of exactly 1 keeps the key; 0 and other failures leave the media out
        // without an error.
        if (rc == 1)
            kept.push_back(key);
    }
    return 0;
}

static int add_keys(sqlite3* db, long long number, const std::vector<Lm_Row_Key>& keys)
{
    // With nothing to add the statement is never prepared, so a list of only unreadable media
    // still succeeds.
    if (keys.empty())
        return 0;
    Lm_Statement stmt;
    // The UPDATE cuts the closing bracket and appends the number: "[0,5]" with number 7 becomes
    // "[0,5,7]". The member test after the macro's trailing NOT leaves a list that already holds 7
    // unchanged.
    std::string sql = LM_SQL_ALBUM_ADD_MEDIA + Lm_Sql_Album_Member("m", "general_album", "?2") + ";";
    int rc = stmt.Prepare(db, sql, "Add_Medias_Into_CusGenAblum");
    if (rc != 0)
        return rc;
    // ?1 carries every key as one JSON text, so a list of any length is one statement.
    return stmt.Text(1, Lm_Keys_Json(keys)).Int(2, number).Run();
}

int Add_Medias_Into_CusGenAblum(sqlite3* pSqlite, long ltID, json_object* ptjImgList)
{
    // Album numbers start at 1; zero and negatives are refused before the keys are read.
    if (!pSqlite || !Json_Is_List(ptjImgList) || ltID < 1)
        return LM_E_INVALID;
    std::vector<Lm_Row_Key> keys;
    // Unlike the invite path, no read test is made here: every listed key is added as long as all
    // IDs parse.
    if (Lm_Media_Keys_Of(ptjImgList, keys) != 0)
        return LM_E_INVALID;
    return add_keys(pSqlite, ltID, keys);
}

static int set_mtime(sqlite3* db, const char* album)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "UPDATE LM_Album SET mtime = ?1 WHERE albumID = ?2;", "album mtime");
    if (rc != 0)
        return rc;
    // The modification time is in whole seconds since the epoch.
    return stmt.Int(1, (long long)time(nullptr)).Text(2, album).Run();
}

// The box's four values, when each is a finite number not below 0.
static bool box_values(json_object* box, double (&v)[4])
{
    if (!Json_Is_List(box) || Json_List_Size(box) != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        json_object* element = Json_List_Child(box, i);
        // Integers are accepted as well as doubles; NaN, infinities and negatives make the box
        // invalid.
        if (!json_object_is_type(element, json_type_int) && !json_object_is_type(element, json_type_double))
            return false;
        v[i] = json_object_get_double(element);
        if (!std::isfinite(v[i]) || v[i] < 0)
            return false;
    }
    return true;
}

// 0 when the box lies within the media's picture; LM_E_COVER_BOX when not (or the media has no row).
static int box_fits(sqlite3* db, const Lm_Row_Key& key, json_object* box)
{
    double v[4];
    if (!box_values(box, v))
        return LM_E_COVER_BOX;
    Lm_Statement row;
    int rc = row.Prepare(db, "SELECT width, height, orientation FROM LM_Media WHERE storage = ?1 AND inFile = ?2;",
                         "Set_Album_Cover");
    if (rc != 0)
        return rc;
    // First answers 1 for a row and 0 for none: a media without a row gives LM_E_COVER_BOX, an SQL
    // failure its own code.
    if ((rc = row.Text(1, key.strStorage).Int(2, key.llInode).First()) <= 0)
        return rc < 0 ? rc : LM_E_COVER_BOX;
    double width = (double)row.Col_Int(0), height = (double)row.Col_Int(1);
    // Orientations 5 to 8 show the picture turned a quarter: its box may be taken either way.
    bool turned = row.Col_Int(2) >= 5 && row.Col_Int(2) <= 8;
    // The box is x, y, width, height. On a 4000 by 3000 picture, [100, 200, 3000, 2800] fits,
    // since 3100 <= 4000 and 3000 <= 3000.
    auto within = [&v](double w, double h) { return v[0] + v[2] <= w && v[1] + v[3] <= h; };
    // Turned orientations also try the swapped frame: with orientation 6, [0, 0, 2800, 3500] fails
    // 4000 by 3000 but fits 3000 by 4000.
    return within(width, height) || (turned && within(height, width)) ? 0 : LM_E_COVER_BOX;
}

int Set_Album_Cover(const char* pszUser, const char* pszAlbumID, const char* pszImageID, json_object* ptjlBbox)
{
    Lm_Row_Key key;
    // A null or malformed media ID gives -22 before the catalogue is opened.
    if (!pszUser || !pszAlbumID || Lm_Media_Key_Of(pszImageID, key) != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    // Existence is tested first, so an unknown album answers -2 even where its kind would be
    // refused below.
    if (rc != 0 || (rc = Lm_Album_Must_Exist(db, pszAlbumID)) != 0)
        return rc;
    // A person album's cover needs a box of four elements; box_fits tests the values later.
    if (starts(pszAlbumID, "DE:people") && (!Json_Is_List(ptjlBbox) || Json_List_Size(ptjlBbox) != 4))
        return LM_E_INVALID;
    // These albums pick their covers themselves and take no user choice.
    if (strcmp(pszAlbumID, "DE:recent") == 0 || strcmp(pszAlbumID, "DE:location") == 0 ||
        starts(pszAlbumID, "DE:duplicate"))
        return LM_E_REFUSED;
    bool general = starts(pszAlbumID, "GE:");
    // Own albums need ownership and the media's membership; default and person albums need
    // neither.
    if (general || starts(pszAlbumID, "CU:")) {
        if ((rc = must_own(db, pszAlbumID, pszUser)) != 0)
            return rc;
        long long number = 0;
        if (!Lm_Read_Album_Number(pszAlbumID, general ? "GE:" : "CU:", number))
            return LM_E_INVALID;
        Lm_Statement member;
        std::string sql = "SELECT 1 FROM LM_Media AS m WHERE m.storage = ?1 AND m.inFile = ?2 AND " +
                          Lm_Sql_Album_Member("m", general ? "general_album" : "custom_album", "?3") + ";";
        if ((rc = member.Prepare(db, sql, "Set_Album_Cover")) != 0)
            return rc;
        // First answers 1 when the media's list holds the album number and 0 when not; a media
        // that is not a member gives -22.
        if ((rc = member.Text(1, key.strStorage).Int(2, key.llInode).Int(3, number).First()) < 0)
            return rc;
        if (rc == 0)
            return LM_E_INVALID;
    }
    // Without a box no bounds test is made, and an empty bbox text is stored.
    if (ptjlBbox && (rc = box_fits(db, key, ptjlBbox)) != 0)
        return rc;
    const char* bbox = ptjlBbox ? Json_To_Plain_String(ptjlBbox) : "";
    Lm_Statement stmt;
    // INSERT OR REPLACE makes a repeated choice overwrite the earlier cover row.
    rc = stmt.Prepare(db,
                      "INSERT OR REPLACE INTO LM_Album_Cover (albumID, user, storage, inode, bbox) "
                      "VALUES (?1, ?2, ?3, ?4, ?5);",
                      "Set_Album_Cover");
    if (rc != 0)
        return rc;
    return stmt.Text(1, pszAlbumID)
        .Text(2, pszUser)
        .Text(3, key.strStorage)
        .Int(4, key.llInode)
        .Text(5, bbox ? bbox : "")
        .Run();
}

// A person album's name for one user (LM_People_Name is a work table of the schema step).
static int name_person_album(sqlite3* db, const char* user, const char* album, const char* name)
{
    Lm_Statement stmt;
    int rc;
    // INSERT OR REPLACE makes a repeated naming overwrite the earlier name.
    if ((rc = stmt.Prepare(db, "INSERT OR REPLACE INTO LM_People_Name (albumID, user, name) VALUES (?1, ?2, ?3);",
                           "Set_Album_Name")) != 0)
        return rc;
    return stmt.Text(1, album).Text(2, user).Text(3, name).Run();
}

int Set_Album_Name(const char* pszUser, const char* pszAlbumID, const char* pszName)
{
    if (!pszUser || !pszAlbumID || !pszName)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0 || (rc = Lm_Album_Must_Exist(db, pszAlbumID)) != 0)
        return rc;
    // Only person sub-albums (a "DE:people" prefix but not "DE:people" itself) are named, and
    // without an ownership test.
    if (starts(pszAlbumID, "DE:people") && strcmp(pszAlbumID, "DE:people") != 0)
        return name_person_album(db, pszUser, pszAlbumID, pszName);
    if (!starts(pszAlbumID, "GE:") && !starts(pszAlbumID, "CU:"))
        return LM_E_REFUSED;
    if ((rc = must_own(db, pszAlbumID, pszUser)) != 0)
        return rc;
    // The name test and the write are one statement: no other writer comes between them.
    Lm_Statement stmt;
    // The name must be free among the owner's albums of the same flag. An album renamed to the
    // name it already bears matches itself in the subquery.
    rc = stmt.Prepare(db,
                      "UPDATE LM_Album AS a SET name = ?1 WHERE albumID = ?2 AND NOT EXISTS (SELECT 1 FROM "
                      "LM_Album AS o WHERE o.user = a.user AND o.flag = a.flag AND o.name = ?1);",
                      "Set_Album_Name");
    if (rc != 0)
        return rc;
    int changed = 0;
    if ((rc = stmt.Text(1, pszName).Text(2, pszAlbumID).Run(&changed)) != 0)
        return rc;
    // Zero rows changed means the name test failed, which is reported as LM_E_ALBUM_NAME_TAKEN.
    return changed == 1 ? 0 : LM_E_ALBUM_NAME_TAKEN;
}

int Set_Album_Order(const char* pszUser, const char* pszAlbumID, int blAscending)
{
    if (!pszUser || !pszAlbumID)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0 || (rc = Lm_Album_Must_Exist(db, pszAlbumID)) != 0)
        return rc;
    // Only general albums keep an order row, and only the owner writes it.
    if (!starts(pszAlbumID, "GE:"))
        return LM_E_REFUSED;
    if ((rc = must_own(db, pszAlbumID, pszUser)) != 0)
        return rc;
    Lm_Statement stmt;
    rc = stmt.Prepare(db, "INSERT OR REPLACE INTO LM_Album_Order (albumID, user, ascending) VALUES (?1, ?2, ?3);",
                      "Set_Album_Order");
    if (rc != 0)
        return rc;
    // Any nonzero blAscending is stored as 1.
    return stmt.Text(1, pszAlbumID).Text(2, pszUser).Int(3, blAscending ? 1 : 0).Run();
}

// The user's general albums bearing the name, on an open connection.
static int count_named(sqlite3* db, const char* user, const char* name)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT COUNT(*) FROM LM_Album WHERE type = 'general' AND user = ?1 AND name = ?2;",
                          "Is_Album_Name_Exists");
    if (rc != 0)
        return rc;
    if ((rc = stmt.Text(1, user).Text(2, name).First()) < 0)
        return rc;
    // The count may exceed 1. When First finds no row the answer is 0.
    return rc == 1 ? (int)stmt.Col_Int(0) : 0;
}

int Is_Album_Name_Exists(const char* pszUser, const char* pszName)
{
    if (!pszUser || !pszName)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    // The answer is the count itself, not a yes or no.
    return count_named(db, pszUser, pszName);
}

int Lm_Write_Album_Recipients(sqlite3* pSqlite, const char* pszAlbumID, const char* pszUser, int blAll,
                              json_object* ptjlNames)
{
    RAIIful_Json list(Json_List_Init());
    if (!list.Get())
        return LM_E_NO_MEMORY;
    // Element 0 is a dummy first entry, so a share to no named users is stored as "[0]" and the
    // names follow from index 1.
    Json_List_Add_Int(list, 0);
    // A missing or non-list ptjlNames leaves only the dummy. Each name is duplicated, so the
    // caller's list is not taken over.
    for (int i = 0; Json_Is_List(ptjlNames) && i < Json_List_Size(ptjlNames); ++i)
        Json_List_Add_Obj(list, Json_Obj_Dup(Json_List_Child(ptjlNames, i)));
    const char* text = Json_To_Plain_String(list);
    if (!text)
        return LM_E_NO_MEMORY;
    Lm_Statement stmt;
    int rc = stmt.Prepare(pSqlite,
                          "INSERT OR REPLACE INTO LM_Share (albumID, user, share_to, \"all\") VALUES (?1, ?2, ?3, ?4);",
                          "Lm_Write_Album_Recipients");
    if (rc != 0)
        return rc;
    // INSERT OR REPLACE makes a later call replace the stored recipient list and all-users flag.
    return stmt.Text(1, pszAlbumID).Text(2, pszUser).Text(3, text).Int(4, blAll ? 1 : 0).Run();
}

// Inside the creation transaction, so that the tests hold until the album row is in.
static int insert_album(sqlite3* db, const char* name, const char* user, long long number,
                        const std::vector<Lm_Row_Key>& kept, int share, int blSet_General)
{
    std::string album = "GE:" + std::to_string(number);
    // Any nonzero count, such as 1 when the user already has a general album of that name, refuses
    // the creation.
    int rc = count_named(db, user, name);
    if (rc != 0)
        return rc < 0 ? rc : LM_E_ALBUM_NAME_TAKEN;
    int exists = 0;
    if ((rc = Lm_Album_Exists(db, album.c_str(), exists)) != 0)
        return rc;
    if (exists)
        return LM_E_ALBUM_ID_TAKEN;
    // Members are added before the album row, both inside the caller's transaction.
    if ((rc = add_keys(db, number, kept)) != 0)
        return rc;
    Lm_Statement stmt;
    // create_time and mtime both take the album number, which is the creation second.
    rc = stmt.Prepare(db,
                      "INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user, "
                      "is_general_album, share) VALUES (?1, 4, 'general', ?2, ?3, ?3, ?4, ?5, ?6);",
                      "Add_General_Album");
    if (rc != 0)
        return rc;
    return stmt.Text(1, album)
        .Text(2, name)
        .Int(3, number)
        .Text(4, user)
        .Int(5, blSet_General ? 1 : 0)
        .Int(6, share)
        .Run();
}

int Add_General_Album(const char* pszName, const char* pszMedias, const char* pszUser, int blShare,
                      int blShareToAllUser, json_object* ptjlShareUserList, int blShareLink, int blSet_General,
                      char*& pszIdBuf)
{
    RAIIful_Json medias;
    if (!pszName || !pszMedias || !pszUser || parse_list(pszMedias, medias) != 0)
        return LM_E_INVALID;
    bool users = ptjlShareUserList && Json_Is_List(ptjlShareUserList);
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    std::vector<Lm_Row_Key> kept;
    // Malformed and unreadable media are dropped rather than refused, and this runs before the
    // transaction begins.
    if ((rc = readable_keys(db, pszUser, medias, true, kept)) != 0)
        return rc;
    // The ID is the creation second; a second album made in it finds its ID taken.
    long long number = (long long)time(nullptr);
    int share = 0;
    // Bit 1 marks a share with users and bit 2 a share link, and only when blShare is set: blShare
    // 1, a user list and blShareLink 1 give 3; blShare 0 gives 0.
    if (blShare)
        share = (blShareToAllUser || users ? 1 : 0) | (blShareLink ? 2 : 0);
    std::string album = "GE:" + std::to_string(number);

    RAIIful_Sqlite_Transaction txn;
    if ((rc = txn.Begin(db, "Add_General_Album")) != 0)
        return rc;
    if ((rc = insert_album(db, pszName, pszUser, number, kept, share, blSet_General)) != 0)
        return rc;
    // The recipient row is written whenever all users or a user list is given, whatever blShare
    // says.
    if ((blShareToAllUser || users) &&
        (rc = Lm_Write_Album_Recipients(db, album.c_str(), pszUser, blShareToAllUser,
                                         users ? ptjlShareUserList : nullptr)) != 0)
        return rc;
    if ((rc = txn.Commit()) != 0)
        return rc;
    // The ID text comes from strdup, so the caller releases it with free.
    pszIdBuf = strdup(album.c_str());
    return pszIdBuf ? 0 : LM_E_NO_MEMORY;
}

// The album an invite or kick names: its number, after the argument tests; db opened.
static int general_album_edit(RAIIful_Sqlite& db, const char* user, const char* album, const char* media,
                              bool blAnyCase, RAIIful_Json& list, long long& number)
{
    if (!user || !album || !media || parse_list(media, list) != 0)
        return LM_E_INVALID;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0 || (rc = Lm_Album_Must_Exist(db, album)) != 0)
        return rc;
    // blAnyCase decides whether "ge:12" is accepted: invites pass false, kicks pass true.
    return general_number(album, blAnyCase, number);
}

int Invite_Into_General_Album(const char* pszUser, const char* pszAlbumID, const char* pszMediaList)
{
    RAIIful_Sqlite db;
    RAIIful_Json list;
    long long number = 0;
    int rc = general_album_edit(db, pszUser, pszAlbumID, pszMediaList, false, list, number);
    // Ownership is tested here before the transaction begins; kicks test it inside theirs.
    if (rc != 0 || (rc = must_own(db, pszAlbumID, pszUser)) != 0)
        return rc;
    std::vector<Lm_Row_Key> kept;
    // Unlike creation, one malformed media ID refuses the whole invite; unreadable media are left
    // out without an error.
    if ((rc = readable_keys(db, pszUser, list, false, kept)) != 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = txn.Begin(db, "Invite_Into_General_Album")) != 0)
        return rc;
    // The members and the mtime are committed only when both writes succeed.
    if ((rc = add_keys(db, number, kept)) != 0 || (rc = set_mtime(db, pszAlbumID)) != 0)
        return rc;
    return txn.Commit();
}

// The album number leaves the listed media's lists (or every list, without keys), element by
// element; :album is the number, :keys the keys.
static int remove_number(sqlite3* db, const char* column, long long number, const std::vector<Lm_Row_Key>* keys)
{
    // %w quotes the column as an identifier: the SET target and the list expression's two uses.
    // With keys, the WHERE is limited to the listed media. The member test picks only lists that
    // hold the number, so "[0,5,7]" without 7 becomes "[0,5]".
    Sql_Text sql(sqlite3_mprintf("UPDATE LM_Media AS m SET \"%w\" = " LM_SQL_LIST_WITHOUT " WHERE %s %s;", column,
                                 column, column,
                                 keys ? "(m.storage, m.inFile) IN " LM_SQL_LISTED_KEYS(":keys") " AND" : "",
                                 Lm_Sql_Album_Member("m", column, ":album").c_str()));
    if (!sql)
        return LM_E_NO_MEMORY;
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql.get(), "album member removal");
    if (rc != 0)
        return rc;
    if (keys)
        stmt.Text(":keys", Lm_Keys_Json(*keys));
    return stmt.Int(":album", number).Run();
}

int Kick_From_General_Album(const char* pszUser, const char* pszAlbumID, const char* pszMediaList)
{
    RAIIful_Sqlite db;
    RAIIful_Json list;
    long long number = 0;
    int rc = general_album_edit(db, pszUser, pszAlbumID, pszMediaList, true, list, number);
    if (rc != 0)
        return rc;
    std::vector<Lm_Row_Key> keys;
    // No read test is made on the media being removed: any ID that parses is taken.
    if (Lm_Media_Keys_Of(list, keys) != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = txn.Begin(db, "Kick_From_General_Album")) != 0)
        return rc;
    // Ownership is tested after the transaction begins, together with the removal.
    if ((rc = must_own(db, pszAlbumID, pszUser)) != 0 || (rc = remove_number(db, "general_album", number, &keys)) != 0)
        return rc;
    Lm_Statement covers;
    // Each removed media's chosen cover for this album is deleted too, so no cover row names a
    // media outside the album.
    rc = covers.Prepare(
        db, "DELETE FROM LM_Album_Cover WHERE albumID = ?2 AND (storage, inode) IN " LM_SQL_LISTED_KEYS("?1") ";",
        "Kick_From_General_Album");
    if (rc != 0 || (rc = covers.Text(1, Lm_Keys_Json(keys)).Text(2, pszAlbumID).Run()) != 0)
        return rc;
    if ((rc = set_mtime(db, pszAlbumID)) != 0)
        return rc;
    return txn.Commit();
}

// "GE:<n>" or "CU:<n>": its number and the member column. False for any other ID.
static bool own_kind(const char* album, long long& number, const char*& column)
{
    // Each prefix is tried exactly, "GE:" then "CU:"; "ge:3" matches neither and the callers
    // answer -22.
    if (Lm_Read_Album_Number(album, "GE:", number)) {
        column = "general_album";
        return true;
    }
    if (Lm_Read_Album_Number(album, "CU:", number)) {
        column = "custom_album";
        return true;
    }
    return false;
}

int Lm_Delete_Album_Rows(sqlite3* pSqlite, const char* pszAlbumID)
{
    long long number = 0;
    const char* column = nullptr;
    if (!pSqlite || !pszAlbumID || !own_kind(pszAlbumID, number, column))
        return LM_E_INVALID;
    // Without keys, every media whose list holds the number loses it. This function begins no
    // transaction: the caller supplies one.
    int rc = remove_number(pSqlite, column, number, nullptr);
    if (rc != 0)
        return rc;
    // In this order: LM_Share refers to LM_Album without a cascade.
    static const char* const deletes[] = {
        "DELETE FROM LM_Album_Cover WHERE albumID = ?1;",
        "DELETE FROM LM_Share WHERE albumID = ?1;",
        "DELETE FROM LM_Album_Order WHERE albumID = ?1;",
        "DELETE FROM LM_Album WHERE albumID = ?1;",
    };
    // The first failing delete ends the loop with its code.
    for (const char* sql : deletes) {
        Lm_Statement stmt;
        if ((rc = stmt.Prepare(pSqlite, sql, "Delete_Single_Album")) != 0 || (rc = stmt.Text(1, pszAlbumID).Run()) != 0)
            return rc;
    }
    return 0;
}

int Delete_Single_Album(const char* pszAlbumID)
{
    long long number = 0;
    const char* column = nullptr;
    if (!pszAlbumID || !own_kind(pszAlbumID, number, column))
        return LM_E_INVALID;
    RAIIful_Sqlite_Transaction txn;
    // The connection comes with its transaction, and one album's rows are committed only when
    // every delete succeeds.
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc != 0 || (rc = Lm_Delete_Album_Rows(txn, pszAlbumID)) != 0)
        return rc;
    return txn.Commit();
}

int Delete_Album(const char* pszUser, json_object* ptjlAlbumID)
{
    if (!pszUser || !Json_Is_List(ptjlAlbumID))
        return LM_E_INVALID;
    std::vector<const char*> albums;
    // Every ID is checked for kind before the catalogue is opened, so one bad entry refuses the
    // whole call.
    for (int i = 0; i < Json_List_Size(ptjlAlbumID); ++i) {
        const char* album = Json_Get_String(Json_List_Child(ptjlAlbumID, i));
        if (!album || (!starts(album, "GE:") && !starts(album, "CU:")))
            return LM_E_INVALID;
        albums.push_back(album);
    }
    {
        // Existence and ownership are checked for every album before any deletion. This connection
        // closes at the end of the block.
        RAIIful_Sqlite db;
        int rc = Sqlite_Open_Lumaro(db.Out());
        if (rc != 0)
            return rc;
        for (const char* album : albums)
            if ((rc = Lm_Album_Must_Exist(db, album)) != 0)
                return rc;
        for (const char* album : albums)
            if ((rc = must_own(db, album, pszUser)) != 0)
                return rc;
    }
    // Each album is deleted in its own transaction, so a failure on the third leaves the first two
    // deleted.
    for (const char* album : albums) {
        int rc = Delete_Single_Album(album);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Get_General_Album_Creator(const char* pszAlbumID, char*& pszUser)
{
    // The output stays null on every path that finds no owner.
    pszUser = nullptr;
    // Any case of "GE" passes this test; Lm_Album_Owner decides on the rest of the ID.
    if (!pszAlbumID || strncasecmp(pszAlbumID, "GE", 2) != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    std::string owner;
    if (rc != 0 || (rc = Lm_Album_Owner(db, pszAlbumID, owner)) != 0)
        return rc;
    // An empty owner gives 0 with a null pszUser; otherwise the caller frees the strdup copy.
    if (!owner.empty() && !(pszUser = strdup(owner.c_str())))
        return LM_E_NO_MEMORY;
    return 0;
}
