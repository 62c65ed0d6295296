// Access checks through general albums shared with users or by link.
// Album membership alone never grants: the album's owner must still be able to read the file.
#include "catalogue/ops/access_checks.h"

#include "catalogue/core/child_programs.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "catalogue/core/media_id.h"
#include "catalogue/ops/sql_fragments.h"

#include <string.h>

#include <string>

// The media's general-album list as parsed JSON, or null when it is not a list; in that case the
// row is repaired to "[0]" (once, without retries; its outcome is not looked at).
static int read_album_list(sqlite3* db, const char* storage, long long inode, RAIIful_Json& list)
{
    RAIIful_Sqlite_Stmt stmt;
    int rc = Lm_Prepare(db, "SELECT general_album FROM LM_Media WHERE storage = :storage AND inFile = :inode;", stmt);
    if (rc != 0 || (rc = Lm_Bind_Text(stmt, ":storage", storage)) != 0 || (rc = Lm_Bind_Int64(stmt, ":inode", inode)) != 0)
        return rc;
    RAIIful_Char_Pointer text;
    if ((rc = Lm_Read_Rows(stmt, Callback_String, text.Out())) != 0)
        return rc;
    list.Reset(Json_From_String(text.Get()));
    if (Json_Is_List(list))
        return 0;
    list.Reset();
    RAIIful_Sqlite_Stmt repair;
    if (Lm_Prepare(db, "UPDATE LM_Media SET general_album = '[0]' WHERE storage = :storage AND inFile = :inode;",
                   repair) == 0 &&
        Lm_Bind_Text(repair, ":storage", storage) == 0 && Lm_Bind_Int64(repair, ":inode", inode) == 0)
        sqlite3_step(repair);
    return 0;
}

// "GE:" and the element's integer value, as the album IDs of general albums are written.
static std::string general_album_id(json_object* element)
{
    return "GE:" + std::to_string((long long)json_object_get_int64(element));
}

// 1 when the album's owner (pszOwner) can read the file; 0 otherwise (a missing path included).
static int owner_can_read(sqlite3* db, const char* owner, const char* storage, long long inode)
{
    if (!owner || !*owner)
        return 0;
    int rc = Lm_User_Can_Read_File(db, owner, storage, inode);
    if (rc == -37 || rc == -16)
        return rc;
    return rc == 1 ? 1 : 0;
}

// The key of a media ID and a read connection for the checks. 0; -22 for a malformed ID; the open's code.
static int open_for_media(const char* id, RAIIful_Char_Pointer& storage, long long& inode, RAIIful_Sqlite& db)
{
    if (Check_Valid_Image_ID_And_Get_Storage_Inode(id, storage.Out(), &inode) != 1)
        return -22;
    return Lm_Open_Read_Connection(db);
}

int Check_File_Login_Share_Permission(const char* pszImageID, const char* pszUser)
{
    if (!pszImageID || !pszUser)
        return -22;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    RAIIful_Sqlite db;
    int rc = open_for_media(pszImageID, storage, inode, db);
    if (rc != 0)
        return rc;
    RAIIful_Json albums;
    if ((rc = read_album_list(db, storage, inode, albums)) != 0 || !albums)
        return rc;

    // The share bit of this very album, and an exact recipient or the "all" flag of its own record.
    std::string sql = "SELECT a.user FROM LM_Share AS s JOIN LM_Album AS a ON a.albumID = s.albumID "
                      "WHERE s.albumID = :album AND (a.share & 1) != 0 AND (s.\"all\" = 1 OR " +
                      Lm_Sql_Member_List_Has_Text("s.share_to", ":user") + ");";
    RAIIful_Sqlite_Stmt stmt;
    if ((rc = Lm_Prepare(db, sql, stmt)) != 0 || (rc = Lm_Bind_Text(stmt, ":user", pszUser)) != 0)
        return rc;
    int n = Json_List_Size(albums);
    for (int i = 0; i < n; ++i) {
        std::string album = general_album_id(Json_List_Child(albums, i));
        sqlite3_reset(stmt);
        RAIIful_Char_Pointer owner;
        if ((rc = Lm_Bind_Text(stmt, ":album", album.c_str())) != 0 ||
            (rc = Lm_Read_Rows(stmt, Callback_String, owner.Out())) != 0)
            return rc;
        if (!owner.Get())
            continue;
        rc = owner_can_read(db, owner, storage, inode);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int Check_File_In_Valid_Share_Link_Album(const char* pszImageID, const char* pszAlbumID)
{
    if (!pszImageID || !pszAlbumID)
        return -22;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    RAIIful_Sqlite db;
    int rc = open_for_media(pszImageID, storage, inode, db);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite_Stmt stmt;
    if ((rc = Lm_Prepare(db, "SELECT share FROM LM_Album WHERE albumID = :album;", stmt)) != 0 ||
        (rc = Lm_Bind_Text(stmt, ":album", pszAlbumID)) != 0)
        return rc;
    int status = 0;
    if ((rc = Lm_Read_Rows(stmt, Callback_Int, &status)) != 0)
        return rc;
    if (!(status & 2))
        return 0;
    RAIIful_Json albums;
    if ((rc = read_album_list(db, storage, inode, albums)) != 0 || !albums)
        return rc;
    bool member = false;
    int n = Json_List_Size(albums);
    for (int i = 0; i < n && !member; ++i)
        member = general_album_id(Json_List_Child(albums, i)) == pszAlbumID;
    if (!member)
        return 0;
    RAIIful_Sqlite_Stmt owner_stmt;
    RAIIful_Char_Pointer owner;
    if ((rc = Lm_Prepare(db, "SELECT user FROM LM_Album WHERE albumID = :album;", owner_stmt)) != 0 ||
        (rc = Lm_Bind_Text(owner_stmt, ":album", pszAlbumID)) != 0 ||
        (rc = Lm_Read_Rows(owner_stmt, Callback_String, owner.Out())) != 0)
        return rc;
    return owner_can_read(db, owner, storage, inode);
}
