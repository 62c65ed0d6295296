// Media sources on the catalogue side: add and remove (catalogue rows, then settings), the users of a
// share, and the source list with root folders. Source roots: a home's ZeDuzov row, a share's level-0 row.
#include "source_folders.h"

#include "child_programs.h"
#include "folder_rows.h"
#include "host_util.h"
#include "indexing.h"
#include "json_layer.h"
#include "lmsetting.h"
#include "real_path.h"
#include "row_readers.h"
#include "shares.h"
#include "sql_fragments.h"
#include "user_init.h"

#include <fcntl.h>
#include <string.h>

#include <string>

// Bytes of the stack buffer into which add_one_source asks the host for a share's folder path.
#define LM_SHARE_PATH_BUFFER 4096

// The join of a source row (alias s) to its root folder row (alias f).
#define LM_SQL_SOURCE_ROOT                                                                         \
    "f.level = 0 AND ((s.source_name = 'Home' AND f.user = s.user) OR (s.source_name != 'Home' "   \
    "AND f.name = s.source_name AND IFNULL(f.user, '') = ''))"

// Fills ptjlUserBuf, through Callback_Source_User, with one entry per LM_Media_Source row naming
// the share, on a connection of its own. -22 for a null argument, else the first failing open,
// prepare or bind, or the read's result.
int Get_User_List_Set_This_Share_As_Media_Source(const char* pszShare, json_object* ptjlUserBuf)
{
    if (!pszShare || !ptjlUserBuf)
        return -22;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    RAIIful_Sqlite_Stmt stmt;
    if ((rc = Lm_Prepare(db, "SELECT user FROM LM_Media_Source WHERE source_name = :share;", stmt)) != 0 ||
        (rc = Lm_Bind_Text(stmt, ":share", pszShare)) != 0)
        return rc;
    return Lm_Read_Rows(stmt, Callback_Source_User, ptjlUserBuf);
}

// One share added: its folder, the real path of that, the catalogue rows, the root folder row, the
// settings. The settings result, or the first failure.
static int add_one_source(const char* user, const char* share)
{
    char folder[LM_SHARE_PATH_BUFFER];
    // Any negative answer of the host, whatever its cause, becomes -22.
    if (Hostapi_Get_Shared_Folder_Path(share, 0, sizeof(folder), folder, 0) < 0)
        return -22;
    char* real_out = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, folder, real_out);
    // Whatever the call left in real_out is owned by real from here, so it is freed on the error
    // return just below as well.
    RAIIful_Char_Pointer real(real_out);
    if (rc != 0)
        return rc;
    if ((rc = Add_Database_User_Media_Source(user, share, real)) != 0)
        return rc;
    // Its result is not looked at: the settings step follows whatever it returns, after the
    // catalogue rows are in.
    Insert_Folder(real);
    return Add_Media_Source_To_Conf(user, share);
}

int Add_Media_Source(const char* pszUser, json_object* ptjlSource)
{
    if (!pszUser || !ptjlSource || !Json_Is_List(ptjlSource))
        return -22;
    int result = 0;
    int n = Json_List_Size(ptjlSource);
    // Shares are added in list order and never undone: a null entry or a negative result returns
    // at once with earlier shares kept; a non-negative result goes on, and the last share's is
    // returned.
    for (int i = 0; i < n; ++i) {
        const char* share = Json_Get_String(Json_List_Child(ptjlSource, i));
        if (!share)
            return -22;
        result = add_one_source(pszUser, share);
        if (result < 0)
            return result;
    }
    return result;
}

// Whether the user is among the users of the share. 1, 0, or a catalogue error.
static int user_has_source(const char* user, const char* share)
{
    RAIIful_Json users(Json_List_Init());
    // -12 when the list for the users cannot be made.
    if (!users)
        return -12;
    int rc = Get_User_List_Set_This_Share_As_Media_Source(share, users);
    if (rc != 0)
        return rc;
    int n = Json_List_Size(users);
    for (int i = 0; i < n; ++i) {
        const char* name = Json_Get_String(Json_List_Child(users, i));
        if (name && strcmp(name, user) == 0)
            return 1;
    }
    return 0;
}

int Delete_Media_Source(const char* pszUser, json_object* ptjlSource)
{
    if (!pszUser || !ptjlSource || !Json_Is_List(ptjlSource))
        return -22;
    int shared = 0;
    RAIIful_Char_Pointer destination;
    // When the upload destination cannot be read or comes back null, it falls back to "Home", so
    // Home alone is protected.
    if (Get_User_Defualt_Upload_Destination(pszUser, shared, destination.Out()) != 0 || !destination.Get())
        destination.Reset(Clone_String("Home"));
    int result = 0;
    int n = Json_List_Size(ptjlSource);
    for (int i = 0; i < n; ++i) {
        const char* share = Json_Get_String(Json_List_Child(ptjlSource, i));
        if (!share)
            return -22;
        // Home and the upload destination are never removed: -154 returns at once, and shares
        // earlier in the list stay removed.
        if (strcmp(share, "Home") == 0 || (destination.Get() && strcmp(share, destination.Get()) == 0))
            return -154;
        int has = user_has_source(pszUser, share);
        if (has < 0)
            return has;
        // A share the user does not have is passed over, not an error; a list of only such shares
        // returns 0.
        if (has == 0)
            continue;
        // Catalogue rows first, then the settings: a settings failure returns with the catalogue
        // rows already gone.
        if ((result = Remove_Databse_User_Media_Source(pszUser, share)) != 0)
            return result;
        if ((result = Remove_Media_Source_From_Conf(pszUser, share)) != 0)
            return result;
    }
    return result;
}

// Creates the user's default sources when the catalogue does not have them yet.
static int ensure_default_sources(const char* user)
{
    // A check result of 0 means the defaults are in place; any other result, failure included,
    // leads to creating them.
    if (Check_User_Database_Default_Source_Exists(user) == 0)
        return 0;
    return Initial_Create_User_LM_Folder_Database(user);
}

int List_Source_Name(const char* pszUser, json_object* ptjSourceBuf)
{
    if (!pszUser || !ptjSourceBuf)
        return -22;
    int rc = ensure_default_sources(pszUser);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) != 0)
        return rc;
    RAIIful_Sqlite_Stmt stmt;
    // The LEFT JOIN keeps a source whose root folder row is absent, with null storage and inFile;
    // "= 'Home'" is 1 for Home and 0 otherwise, so DESC puts Home first and the rest follow by
    // root name.
    if ((rc = Lm_Prepare(db,
                         "SELECT s.source_name AS name, f.storage, f.inFile, s.source_name = 'Home' AS is_home "
                         "FROM LM_Media_Source AS s LEFT JOIN LM_Folder AS f ON " LM_SQL_SOURCE_ROOT
                         " WHERE s.user = :user ORDER BY s.source_name = 'Home' DESC, f.name COLLATE natcompare ASC;",
                         stmt)) != 0 ||
        (rc = Lm_Bind_Text(stmt, ":user", pszUser)) != 0)
        return rc;
    return Lm_Read_Rows(stmt, Callback_Media_Source_Info_List, ptjSourceBuf);
}

// "cover" of a source root: its first media by name, without the listable and permission tests.
static void add_root_cover(sqlite3* db, json_object* item, const Lm_Row_Key& key)
{
    RAIIful_Json cover_list(Json_List_Init());
    RAIIful_Json cover(Json_Dict_Init());
    RAIIful_Sqlite_Stmt stmt;
    // Only media directly in the root (inPar equal to its inode) are looked at; a failed step or a
    // root without such media leaves the list empty, and the item gets "cover" either way.
    if (Lm_Prepare(db,
                   "SELECT storage, inFile, mtime, orientation, thumbnail FROM LM_Media WHERE storage = :storage "
                   "AND inPar = :inode ORDER BY name COLLATE natcompare DESC LIMIT 1;",
                   stmt) == 0 &&
        Lm_Bind_Text(stmt, ":storage", key.strStorage.c_str()) == 0 && Lm_Bind_Int64(stmt, ":inode", key.llInode) == 0 &&
        Lm_Read_Rows(stmt, Callback_Cover_Info, cover.Get()) == 0 && json_object_object_length(cover) > 0)
        Json_List_Add_Dict(cover_list, cover.Release());
    Json_Dict_Add_List(item, "cover", cover_list.Release());
}

int List_Source_Folder_Info(const char* pszUser, const char* pszOrder, json_object* ptjSourceBuf)
{
    if (!pszUser || !ptjSourceBuf)
        return -22;
    // The column is pasted into the SQL text, so only the two fixed names reach it: null or "name"
    // gives name, "time" gives time, anything else -22.
    const char* column = "name";
    if (pszOrder && strcmp(pszOrder, "time") == 0)
        column = "time";
    else if (pszOrder && strcmp(pszOrder, "name") != 0)
        return -22;
    int rc = ensure_default_sources(pszUser);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) != 0)
        return rc;
    // A plain JOIN, unlike List_Source_Name: a source without its root folder row is left out.
    std::string sql = "SELECT f.storage, f.inFile, f.name, " + Lm_Sql_Media_Count("f") +
                      " AS media_num, s.source_name = 'Home' AS is_home FROM LM_Media_Source AS s JOIN LM_Folder AS f "
                      "ON " LM_SQL_SOURCE_ROOT " WHERE s.user = :user ORDER BY CASE WHEN s.source_name = 'Home' THEN 1 "
                      "ELSE f." + column + " END COLLATE natcompare ASC;";
    RAIIful_Sqlite_Stmt stmt;
    if ((rc = Lm_Prepare(db, sql, stmt)) != 0 || (rc = Lm_Bind_Text(stmt, ":user", pszUser)) != 0)
        return rc;
    Lm_Folder_Rows rows(ptjSourceBuf);
    rc = Lm_Read_Rows(stmt, Lm_Read_Folder_Row, &rows);
    // Rows read before a read failure still get their cover and count; rc stays the read's result,
    // untouched by the loop.
    for (size_t i = 0; i < rows.vKeys.size(); ++i) {
        json_object* item = rows.Item(i);
        add_root_cover(db, item, rows.vKeys[i]);
        int subfolders = 0;
        // A failed count shows as 0 subfolders rather than failing the listing.
        if (Lm_Count_Subfolders(db, rows.vKeys[i], subfolders) != 0)
            subfolders = 0;
        Json_Dict_Add_Int(item, "subfolder_number", subfolders);
    }
    return rc;
}
