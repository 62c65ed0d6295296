// Album sharing in the catalogue: share bits, recipients' rows and the listing flag of general
// albums, and the owner's view of them joined with the share-link store.
#include "catalogue/ops/album_sharing.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_links.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/album_edits.h"
#include "catalogue/ops/row_readers.h"
#include "host/json_layer.h"

#include <string.h>

// Bits of LM_Album.share. A value of 3 means shared both with users and by link.
#define SHARE_BIT_USERS 1
#define SHARE_BIT_LINK 2

// Null-safe and case-sensitive, so "ge:1" is not a general album here.
static bool general_id(const char* album) { return album && strncmp(album, "GE:", 3) == 0; }

static bool user_list(json_object* list) { return list && Json_Is_List(list); }

// Opens the writer's transaction and tests that the user owns the album (-13 otherwise, also when
// the album has no row).
static int begin_owned(RAIIful_Sqlite_Transaction& txn, const char* user, const char* album, const char* caller)
{
    // The transaction is opened before the owner test, so the test and every later write see the
    // same rows. On any failure the caller returns without Commit.
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(txn, "SELECT COUNT(*) FROM LM_Album WHERE albumID = ?1 AND user = ?2;", caller)) != 0)
        return rc;
    if ((rc = stmt.Text(1, album).Text(2, user).First()) < 0)
        return rc;
    // COUNT(*) always yields one row, so rc is 1 on success. A zero count, whether the album
    // belongs to someone else or has no row, is an access failure.
    return rc == 1 && stmt.Col_Int(0) > 0 ? 0 : LM_E_ACCESS;
}

static int set_name(sqlite3* db, const char* album, const char* name, const char* caller)
{
    Lm_Statement stmt;
    // No owner test here; callers run it only after begin_owned has passed within the same
    // transaction.
    int rc = stmt.Prepare(db, "UPDATE LM_Album SET name = ?1 WHERE albumID = ?2;", caller);
    if (rc != 0)
        return rc;
    return stmt.Text(1, name).Text(2, album).Run();
}

// -114 when another general album of the owner bears the name; the album itself is not counted.
static int name_free(sqlite3* db, const char* user, const char* album, const char* name)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db,
                          "SELECT COUNT(*) FROM LM_Album WHERE type = 'general' AND user = ?1 AND name = ?2 "
                          "AND albumID <> ?3;",
                          "Share_General_Album");
    if (rc != 0)
        return rc;
    if ((rc = stmt.Text(1, user).Text(2, name).Text(3, album).First()) < 0)
        return rc;
    // Excluding the album itself lets the owner re-give its current name without a clash.
    return rc == 1 && stmt.Col_Int(0) > 0 ? LM_E_ALBUM_NAME_TAKEN : 0;
}

// share = share | bits, or share & ~bits when clearing.
static int change_bits(sqlite3* db, const char* album, int bits, bool set, const char* caller)
{
    Lm_Statement stmt;
    // IFNULL treats a NULL share as 0. Setting bit 2 on 1 gives 3; clearing bit 2 from 3 gives 1.
    int rc = stmt.Prepare(db,
                          set ? "UPDATE LM_Album SET share = IFNULL(share, 0) | ?1 WHERE albumID = ?2;"
                              : "UPDATE LM_Album SET share = IFNULL(share, 0) & ~?1 WHERE albumID = ?2;",
                          caller);
    if (rc != 0)
        return rc;
    return stmt.Int(1, bits).Text(2, album).Run();
}

int Share_General_Album(const char* pszUser, const char* pszAlbumID, const char* pszName, int blShareToAllUser,
                        json_object* ptjlShareUserList, int blShareLink)
{
    if (!pszUser || !general_id(pszAlbumID))
        return LM_E_INVALID;
    static const char kCaller[] = "Share_General_Album";
    // Users are shared with when sharing with all users is asked or a list is given. A list with a
    // link gives bits 3; with neither, bits 0 and the update leaves share unchanged.
    bool users = blShareToAllUser || user_list(ptjlShareUserList);
    int bits = (users ? SHARE_BIT_USERS : 0) | (blShareLink ? SHARE_BIT_LINK : 0);
    RAIIful_Sqlite_Transaction txn;
    int rc = begin_owned(txn, pszUser, pszAlbumID, kCaller);
    // Steps run in order: owner test, bits, recipients, name test, rename, then commit. Any
    // failure returns before Commit, so none of the earlier writes are committed.
    if (rc != 0 || (rc = change_bits(txn, pszAlbumID, bits, true, kCaller)) != 0)
        return rc;
    if (users && (rc = Lm_Write_Album_Recipients(txn, pszAlbumID, pszUser, blShareToAllUser, ptjlShareUserList)) != 0)
        return rc;
    if (pszName && ((rc = name_free(txn, pszUser, pszAlbumID, pszName)) != 0 ||
                    (rc = set_name(txn, pszAlbumID, pszName, kCaller)) != 0))
        return rc;
    return txn.Commit();
}

int Edit_Album_Share_Setting(const char* pszUser, const char* pszAlbumID, const char* pszName, int blShareToAllUser,
                             json_object* ptjlShareUserList)
{
    if (!pszUser || !general_id(pszAlbumID))
        return LM_E_INVALID;
    static const char kCaller[] = "Edit_Album_Share_Setting";
    RAIIful_Sqlite_Transaction txn;
    int rc = begin_owned(txn, pszUser, pszAlbumID, kCaller);
    if (rc != 0)
        return rc;
    // Without sharing to all users and without a list, the existing recipients row is left
    // untouched.
    if ((blShareToAllUser || user_list(ptjlShareUserList)) &&
        (rc = Lm_Write_Album_Recipients(txn, pszAlbumID, pszUser, blShareToAllUser, ptjlShareUserList)) != 0)
        return rc;
    // The share dialog may give the album a name another album of the owner has.
    if (pszName && (rc = set_name(txn, pszAlbumID, pszName, kCaller)) != 0)
        return rc;
    return txn.Commit();
}

int Edit_Album_Share_Status(const char* pszUser, const char* pszAlbumID, const char* pszShareType, int blEnable)
{
    if (!pszUser || !general_id(pszAlbumID) || !pszShareType)
        return LM_E_INVALID;
    static const char kCaller[] = "Edit_Album_Share_Status";
    // An unknown type keeps bit 0, so share | 0 and share & ~0 both leave the value as it was, and
    // the call still commits and returns 0.
    int bit = 0;
    if (!strcmp(pszShareType, "public") || !strcmp(pszShareType, "password") || !strcmp(pszShareType, "share_link"))
        bit = SHARE_BIT_LINK;
    else if (!strcmp(pszShareType, "login"))
        bit = SHARE_BIT_USERS;
    RAIIful_Sqlite_Transaction txn;
    int rc = begin_owned(txn, pszUser, pszAlbumID, kCaller);
    // The bit change is committed before the sessions are ended. A failure in ending sessions is
    // returned after the cleared bit is already stored.
    if (rc != 0 || (rc = change_bits(txn, pszAlbumID, bit, blEnable != 0, kCaller)) != 0 || (rc = txn.Commit()) != 0)
        return rc;
    // A link switched off ends its visitors' sessions, so that switching it on again does not bring
    // them back. An album without a link record has none.
    if (bit == SHARE_BIT_LINK && !blEnable && (rc = End_Share_Link_Sessions(pszAlbumID)) != 0 && rc != -74)
        return rc;
    return 0;
}

int Set_Share_To_General_Album_Status(const char* pszUser, const char* pszAlbumID, int blShowInGeneral)
{
    if (!pszUser || !general_id(pszAlbumID))
        return LM_E_INVALID;
    static const char kCaller[] = "Set_Share_To_General_Album_Status";
    RAIIful_Sqlite_Transaction txn;
    int rc = begin_owned(txn, pszUser, pszAlbumID, kCaller);
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    // Any non-zero flag is stored as 1.
    if ((rc = stmt.Prepare(txn, "UPDATE LM_Album SET is_general_album = ?1 WHERE albumID = ?2;", kCaller)) != 0 ||
        (rc = stmt.Int(1, blShowInGeneral ? 1 : 0).Text(2, pszAlbumID).Run()) != 0)
        return rc;
    return txn.Commit();
}

int Remove_Album_Share_Setting_And_Add_Into_General(const char* pszUser, const char* pszAlbumID, int blAddIntoGeneral)
{
    if (!pszUser || !general_id(pszAlbumID))
        return LM_E_INVALID;
    static const char kCaller[] = "Remove_Album_Share_Setting";
    RAIIful_Sqlite_Transaction txn;
    int rc = begin_owned(txn, pszUser, pszAlbumID, kCaller);
    if (rc != 0)
        return rc;
    Lm_Statement unshare;
    // The listing flag is only ever ORed in. With blAddIntoGeneral the flag becomes 1; without it,
    // any flag already set stays, but the album is deleted further on anyway.
    if ((rc = unshare.Prepare(txn,
                              "UPDATE LM_Album SET share = 0, is_general_album = IFNULL(is_general_album, 0) | ?1 "
                              "WHERE albumID = ?2;",
                              kCaller)) != 0 ||
        (rc = unshare.Int(1, blAddIntoGeneral ? 1 : 0).Text(2, pszAlbumID).Run()) != 0)
        return rc;
    Lm_Statement recipients;
    // Only the recipients row keyed by this album and its owner is deleted.
    if ((rc = recipients.Prepare(txn, "DELETE FROM LM_Share WHERE albumID = ?1 AND user = ?2;", kCaller)) != 0 ||
        (rc = recipients.Text(1, pszAlbumID).Text(2, pszUser).Run()) != 0)
        return rc;
    // The album's own rows are deleted inside the same transaction, so they go only if the
    // unsharing commits too.
    if (!blAddIntoGeneral && (rc = Lm_Delete_Album_Rows(txn, pszAlbumID)) != 0)
        return rc;
    return txn.Commit();
}

// The album's columns read by Callback_Album_Info into the dictionary, when the user owns the album
// (nothing is added otherwise). 0 or a catalogue error.
static int add_album_info(sqlite3* db, const char* sql, const char* user, const char* album, json_object* dict)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, sql, "Album_Share_Info");
    if (rc != 0)
        return rc;
    // First returns 0 when the user owns no such row; that 0 is passed back and the dictionary is
    // left without the album's columns.
    if ((rc = stmt.Text(1, album).Text(2, user).First()) <= 0)
        return rc;
    return stmt.Row(Callback_Album_Info, dict);
}

static const char* text_of(json_object* dict, const char* key)
{
    const char* value = nullptr;
    return Json_Dict_Find_Str(dict, key, &value) == 0 ? value : nullptr;
}

// A null text never equals the word.
static bool is(const char* text, const char* word) { return text && strcmp(text, word) == 0; }

// A live link whose expiry date is set but past or unreadable is no live link.
static void mark_expired_link(json_object* dict)
{
    const char* date = text_of(dict, "expire_date");
    // An empty or missing date is never treated as expired here; only a link whose "share_link" is
    // "enable" is checked.
    if (is(text_of(dict, "share_link"), "enable") && date && *date && Lm_Share_Date_Expired(date))
        Json_Dict_Add_Bool(dict, "is_share_link", false);
}

// A listed record is its own store record: a share switched off that the record still holds shows
// "disable".
static void mark_listed_states(json_object* dict)
{
    // The dictionary is itself the store record, so its own "type" and "share_with_user" decide
    // the "disable" states, as complete does with a separate record.
    mark_expired_link(dict);
    const char* type = text_of(dict, "type");
    if (is(text_of(dict, "share_link"), "none") && (is(type, "public") || is(type, "password")))
        Json_Dict_Add_Str(dict, "share_link", "disable");
    bool users = false;
    if (is(text_of(dict, "share_user"), "none") && Json_Dict_Find_Bool(dict, "share_with_user", &users) == 0 && users)
        Json_Dict_Add_Str(dict, "share_user", "disable");
}

int List_Share_Album(const char* pszUser, json_object* ptjList)
{
    if (!pszUser || !Json_Is_List(ptjList))
        return LM_E_INVALID;
    // Every failure of the store read is reported as LM_E_NO_SETTINGS, so the store's own code is
    // lost.
    if (Get_Shares_By_User(pszUser, ptjList) != 0)
        return LM_E_NO_SETTINGS;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    Lm_Read_Snapshot snapshot(db);
    for (int i = 0; i < Json_List_Size(ptjList); ++i) {
        json_object* dict = Json_List_Child(ptjList, i);
        const char* album = text_of(dict, "albumID");
        if (!album)
            continue;
        // An album the user does not own, or one with no row, gets no catalogue columns but still
        // has its share states marked.
        if ((rc = add_album_info(db,
                                 "SELECT name, is_general_album, share FROM LM_Album WHERE albumID = ?1 AND user = ?2;",
                                 pszUser, album, dict)) != 0)
            return rc;
        mark_listed_states(dict);
    }
    return 0;
}

int Get_Album_Share_Setting(const char* pszUser, const char* pszAlbumID, json_object* ptjoSetting)
{
    if (!pszUser || !pszAlbumID || !Json_Is_Dict(ptjoSetting))
        return LM_E_INVALID;
    {
        RAIIful_Sqlite db;
        int rc = Sqlite_Open_Lumaro(db.Out());
        if (rc != 0 || (rc = add_album_info(db, "SELECT name, share FROM LM_Album WHERE albumID = ?1 AND user = ?2;",
                                            pszUser, pszAlbumID, ptjoSetting)) != 0)
            return rc;
    }
    int rc = Get_Share_Setting_From_LinkID(pszAlbumID, pszUser, ptjoSetting);
    // No store file or record, or a record that cannot be read through, is an album without a
    // link setting.
    if (rc == LM_E_NO_SECTION || rc == LM_E_NOT_FOUND || rc > 0)
        return 0;
    if (rc < 0)
        return rc;
    mark_expired_link(ptjoSetting);
    return 0;
}

int Get_Album_Share_Status(const char* pszAlbumID)
{
    // Same test as general_id, but with a null ID this returns LM_E_INVALID rather than false.
    if (!pszAlbumID || strncmp(pszAlbumID, "GE:", 3) != 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, "SELECT IFNULL(share, 0) FROM LM_Album WHERE albumID = ?1;", "Get_Album_Share_Status")) != 0)
        return rc;
    if ((rc = stmt.Text(1, pszAlbumID).First()) < 0)
        return rc;
    // A missing row returns 0, the same as an unshared album, so callers cannot tell the two apart
    // from this value.
    return rc == 1 ? (int)stmt.Col_Int(0) : 0;
}
