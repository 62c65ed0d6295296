// Access checks through general albums shared with users or by link.
// Album membership alone never grants: the album's owner must still be able to read the file.
#include "catalogue/ops/access_checks.h"

#include "base/result_codes.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"

#include <string.h>

#include <string>

// The media's general-album list as parsed JSON, or null when it is not a list; in that case the
// row is repaired to "[0]" (once, without retries; its outcome is not looked at).
static int read_album_list(sqlite3* db, const Lm_Row_Key& media, RAIIful_Json& list)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(db, "SELECT general_album FROM LM_Media WHERE storage = :storage AND inFile = :inode;",
                          "read_album_list");
    if (rc != 0)
        return rc;
    RAIIful_Char_Pointer text;
    stmt.Text(":storage", media.strStorage).Int(":inode", media.llInode);
    if ((rc = stmt.Rows(Callback_String, text.Out())) != 0)
        return rc;
    list.Reset(Json_From_String(text.Get()));
    if (Json_Is_List(list))
        return 0;
    list.Reset();
    Lm_Statement repair;
    if (repair.Prepare(db, "UPDATE LM_Media SET general_album = '[0]' WHERE storage = :storage AND inFile = :inode;",
                       "read_album_list") == 0)
        repair.Text(":storage", media.strStorage).Int(":inode", media.llInode).Next();
    return 0;
}

// "GE:" and the element's integer value, as the album IDs of general albums are written.
static std::string general_album_id(json_object* element)
{
    return "GE:" + std::to_string((long long)json_object_get_int64(element));
}

// 1 when the album's owner (pszOwner) can read the file; 0 otherwise (a missing path included).
static int owner_can_read(sqlite3* db, const char* owner, const Lm_Row_Key& media)
{
    if (!owner || !*owner)
        return 0;
    int rc = Lm_User_Can_Read_File(db, owner, media.strStorage.c_str(), media.llInode);
    if (rc == LM_E_RETRIES_OUT || rc == LM_E_BUSY)
        return rc;
    return rc == 1 ? 1 : 0;
}

int Check_File_Login_Share_Permission(const char* pszImageID, const char* pszUser)
{
    if (!pszImageID || !pszUser)
        return LM_E_INVALID;
    Lm_Row_Read media;
    int rc = media.Open(pszImageID);
    if (rc != 0)
        return rc;
    RAIIful_Json albums;
    if ((rc = read_album_list(media.db, media.key, albums)) != 0 || !albums)
        return rc;

    // The share bit of this very album, and an exact recipient or the "all" flag of its own record.
    std::string sql = "SELECT a.user FROM LM_Album AS a WHERE a.albumID = :album AND " +
                      Lm_Sql_Album_Recipient("a", ":user") + ";";
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(media.db, sql, "Check_File_Login_Share_Permission")) != 0)
        return rc;
    int n = Json_List_Size(albums);
    for (int i = 0; i < n; ++i) {
        stmt.Reset();
        stmt.Text(":user", pszUser).Text(":album", general_album_id(Json_List_Child(albums, i)));
        RAIIful_Char_Pointer owner;
        if ((rc = stmt.Rows(Callback_String, owner.Out())) != 0)
            return rc;
        if (!owner.Get())
            continue;
        rc = owner_can_read(media.db, owner, media.key);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Check_File_In_Valid_Share_Link_Album(const char* pszImageID, const char* pszAlbumID)
{
    if (!pszImageID || !pszAlbumID)
        return LM_E_INVALID;
    Lm_Row_Read media;
    int rc = media.Open(pszImageID);
    if (rc != 0)
        return rc;
    Lm_Statement share;
    if ((rc = share.Prepare(media.db, "SELECT share FROM LM_Album WHERE albumID = :album;",
                            "Check_File_In_Valid_Share_Link_Album")) != 0)
        return rc;
    int status = 0;
    if ((rc = share.Text(":album", pszAlbumID).Rows(Callback_Int, &status)) != 0)
        return rc;
    if (!(status & 2))
        return 0;
    RAIIful_Json albums;
    if ((rc = read_album_list(media.db, media.key, albums)) != 0 || !albums)
        return rc;
    bool member = false;
    int n = Json_List_Size(albums);
    for (int i = 0; i < n && !member; ++i)
        member = general_album_id(Json_List_Child(albums, i)) == pszAlbumID;
    if (!member)
        return 0;
    Lm_Statement owner_stmt;
    RAIIful_Char_Pointer owner;
    if ((rc = owner_stmt.Prepare(media.db, "SELECT user FROM LM_Album WHERE albumID = :album;",
                                 "Check_File_In_Valid_Share_Link_Album")) != 0 ||
        (rc = owner_stmt.Text(":album", pszAlbumID).Rows(Callback_String, owner.Out())) != 0)
        return rc;
    return owner_can_read(media.db, owner, media.key);
}

int Lm_User_Can_Read_Source(const char* pszUser, const char* pszSource)
{
    if (!pszUser || !*pszUser || !pszSource || !*pszSource || strchr(pszSource, '/'))
        return 0;
    // A source is a share's root (its virtual path "/<Share>") or, for "Home", the user's own home.
    std::string path = strcmp(pszSource, "Home") == 0 ? std::string("/home/") + pszUser : std::string("/") + pszSource;
    int privilege = HOST_PRIVILEGE_NONE;
    if (Hostapi_Get_Share_Privilege(pszUser, 0, path.c_str(), &privilege) != 0)
        return 0;
    return privilege == HOST_PRIVILEGE_READ_ONLY || privilege == HOST_PRIVILEGE_READ_WRITE ? 1 : 0;
}
