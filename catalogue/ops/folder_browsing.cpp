// Folder browsing of the catalogue: children of a folder by (storage, inPar), media pages, covers, paths.
// Names sort with "natcompare", so every query here runs on a plain connection.
#include "catalogue/ops/folder_browsing.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/folder_rows.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"

#include <string.h>

#include <string>

static bool is_one_of(const char* order, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (order && strcmp(order, name) == 0)
            return true;
    return false;
}

// ORDER BY of child folders (alias c).
static std::string folder_order(const char* order, int asc)
{
    std::string key;
    if (strcmp(order, "name") == 0)
        key = "c.name COLLATE natcompare";
    else if (strcmp(order, "time") == 0)
        key = "c.time";
    else
        key = "latest_file_time";
    return " ORDER BY " + key + (asc ? " ASC" : " DESC");
}

// ORDER BY of media (alias m).
static std::string media_order(const char* order, int asc)
{
    std::string key;
    if (strcmp(order, "name") == 0)
        key = "m.name COLLATE natcompare";
    else if (strcmp(order, "time") == 0)
        key = "m.mtime";
    else if (strcmp(order, "recently") == 0)
        key = "m.importTime+0";
    else
        key = Lm_Sql_Capture_Time("m");
    return " ORDER BY " + key + (asc ? " ASC" : " DESC");
}

std::string Lm_Child_Folders_Sql(const char* order, int asc)
{
    std::string sql = "SELECT c.storage, c.inFile, c.name";
    if (is_one_of(order, {"recently", "photo_time"}))
        sql += ", (SELECT IFNULL(MAX(" + Lm_Sql_Capture_Time("lm") + "), 0) FROM LM_Media AS lm WHERE lm.storage = "
               "c.storage AND lm.inPar = c.inFile AND " + Lm_Sql_Listable("lm") + ") AS latest_file_time";
    // Through LM_Folder_Parent whatever the statistics say: without them the planner takes every
    // storage for a few rows and reads the folders of the whole storage from the covering
    // LM_Folder_Chain; with those of a handful of folders it scans them.
    return sql + " FROM LM_Folder AS c WHERE c.storage = :storage AND unlikely(c.inPar = :inode)" +
           folder_order(order, asc);
}

std::string Lm_Folder_Media_Sql(const char* order, int asc)
{
    std::string t = Lm_Sql_Capture_Time("m");
    return "SELECT m.storage, m.inFile, m.name, m.description, m.type, m.mtime, m.size, " +
           Lm_Sql_Favorite_Flag("m") + " AS favorite, m.width, m.height, m.orientation, m.duration, m.thumbnail, "
           "lm_local_time(" + t + ", NULL) AS time, " + t + " AS timestamp FROM LM_Media AS m WHERE m.storage = "
           ":storage AND m.inPar = :inode AND " + Lm_Sql_Listable("m") + media_order(order, asc);
}

static Lm_Statement& bind_folder(Lm_Statement& stmt, const Lm_Row_Key& key)
{
    return stmt.Text(":storage", key.strStorage).Int(":inode", key.llInode);
}

static Lm_Statement& bind_page(Lm_Statement& stmt, int offset, int limit)
{
    return stmt.Int(":limit", limit).Int(":offset", offset < 0 ? 0 : offset);
}

// Runs SQL for the folder (:storage, :inode) through a reader on its connection; a page when the
// text has :limit and :offset, and the user when it has :user.
static int read_folder_query(Lm_Row_Read& folder, const std::string& sql, Sqlite_Row_Callback reader, void* context,
                             const char* user = nullptr, int offset = 0, int limit = -1)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(folder.db, sql, "read_folder_query");
    if (rc != 0)
        return rc;
    bind_page(bind_folder(stmt, folder.key), offset, limit);
    if (user)
        stmt.Text(":user", user);
    return stmt.Rows(reader, context);
}

static int count_folder_query(Lm_Row_Read& folder, const std::string& sql, int& count)
{
    count = 0;
    return read_folder_query(folder, sql, Callback_Int, &count);
}

// Gives each listed child its cover: a list with the chosen media, an empty list when the child has
// no listable media, no key when the query fails or no media is readable.
static void add_covers(sqlite3* db, const char* user, Lm_Folder_Rows& rows, Lm_Listing_Access* access,
                       Lm_Path_Memo* paths)
{
    Lm_Folder_Cover_Chooser chooser(db, user, access, paths);
    std::string text;
    for (size_t i = 0; i < rows.vKeys.size(); ++i) {
        // Lists sized for what they hold: a listing of many folders pays every page it touches.
        RAIIful_Json dict;
        if (!rows.Text() && !(dict = Json_Dict_Init()))
            continue;
        text.assign(1, '{');
        Json_Row cover = rows.Text() ? Json_Row(text) : Json_Row(dict.Get());
        int rc = chooser.Choose(rows.vKeys[i], cover);
        Json_Row item = rows.Row(i);
        if (rc == 0)
            item.Row_List("cover", nullptr);
        else if (rc == 1)
            item.Row_List("cover", &cover);
    }
}

int List_Source_Tree_Panel(const char* pszFolderID, const char* pszOrder, json_object* ptjlSubfolder,
                           json_object* ptjoPath)
{
    if (!ptjlSubfolder || !ptjoPath || !pszFolderID || (pszOrder && !is_one_of(pszOrder, {"time", "name"})))
        return LM_E_INVALID;
    const char* order = pszOrder ? pszOrder : "name";
    Lm_Row_Read folder;
    int rc = folder.Open(pszFolderID, true);
    if (rc != 0)
        return rc;
    int exists = 0;
    if ((rc = count_folder_query(folder, "SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inFile = :inode;",
                                 exists)) != 0)
        return rc;
    if (exists != 1)
        return LM_E_NO_ROW;

    std::string sql = "SELECT c.storage, c.inFile, c.name, " + Lm_Sql_Media_Count("c") +
                      " AS media_num FROM LM_Folder AS c WHERE c.storage = :storage AND c.inPar = :inode ORDER BY c." +
                      order + " COLLATE natcompare ASC;";
    Lm_Folder_Rows rows(ptjlSubfolder);
    if ((rc = read_folder_query(folder, sql, Lm_Read_Folder_Row, &rows)) != 0)
        return rc;
    for (size_t i = 0; i < rows.vKeys.size(); ++i) {
        int count = 0;
        if ((rc = Lm_Count_Subfolders(folder.db, rows.vKeys[i], count)) != 0)
            return rc;
        Json_Dict_Add_Int(rows.Item(i), "folder_num", count);
    }

    Json_Dict_Add_List(ptjoPath, "name", Json_List_Init());
    Json_Dict_Add_List(ptjoPath, "id", Json_List_Init());
    // Bounded depth: a looping parent chain ends instead of running forever.
    return read_folder_query(folder,
                             "WITH RECURSIVE up(storage, inFile, inPar, name, depth) AS (SELECT storage, inFile, inPar, "
                             "name, 0 FROM LM_Folder WHERE storage = :storage AND inFile = :inode UNION ALL SELECT "
                             "f.storage, f.inFile, f.inPar, f.name, up.depth + 1 FROM LM_Folder AS f JOIN up ON "
                             "f.storage = up.storage AND f.inFile = up.inPar WHERE up.depth < 2048) SELECT storage, "
                             "inFile, name FROM up ORDER BY depth;",
                             Callback_Folder_Hierarchical_Path, ptjoPath);
}

static bool valid_browse_args(const char* user, const char* id, const char* order)
{
    return user && id && is_one_of(order, {"time", "name", "recently", "photo_time"});
}

int List_Folder_Items(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                      json_object* ptjlFolders, json_object* ptjlFiles, Lm_Listing_Access* pAccess,
                      Lm_Path_Memo* pPaths)
{
    if (!ptjlFolders || !ptjlFiles || !valid_browse_args(pszUser, pszFolderID, pszOrder))
        return LM_E_INVALID;
    Lm_Row_Read folder;
    int rc = folder.Open(pszFolderID, true);
    if (rc != 0)
        return rc;
    Lm_Folder_Rows rows(ptjlFolders);
    if ((rc = read_folder_query(folder, Lm_Child_Folders_Sql(pszOrder, blAsc) + ";", Lm_Read_Folder_Row, &rows)) != 0 ||
        (rc = read_folder_query(folder, Lm_Folder_Media_Sql(pszOrder, blAsc) + ";", Callback_Timerange_Image_List,
                                ptjlFiles, pszUser)) != 0)
        return rc;
    // Covers never change the result: both lists are complete whatever a cover lookup met.
    if (rows.vKeys.size() <= LM_FOLDER_PAGE_MAX)
        add_covers(folder.db, pszUser, rows, pAccess, pPaths);
    return 0;
}

int List_Folder_Subfolder(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                          int nOffset, int nLimit, Lm_Folder_Rows& rows, int& nTotalSubfolder,
                          Lm_Listing_Access* pAccess, Lm_Path_Memo* pPaths)
{
    if (!valid_browse_args(pszUser, pszFolderID, pszOrder))
        return LM_E_INVALID;
    int limit = nLimit > LM_FOLDER_PAGE_MAX ? LM_FOLDER_PAGE_MAX : nLimit;
    Lm_Row_Read folder;
    int rc = folder.Open(pszFolderID, true);
    if (rc != 0)
        return rc;
    rc = read_folder_query(folder, Lm_Child_Folders_Sql(pszOrder, blAsc) + " LIMIT :limit OFFSET :offset;",
                           Lm_Read_Folder_Row, &rows, nullptr, nOffset, limit);
    if (rc != 0)
        return rc;
    rc = count_folder_query(folder, "SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inPar = :inode;",
                            nTotalSubfolder);
    if (rc == 0)
        add_covers(folder.db, pszUser, rows, pAccess, pPaths);
    return rc;
}

int List_Folder_Subfolder(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                          int nOffset, int nLimit, json_object* ptjlFolders, int& nTotalSubfolder,
                          Lm_Listing_Access* pAccess, Lm_Path_Memo* pPaths)
{
    if (!ptjlFolders)
        return LM_E_INVALID;
    Lm_Folder_Rows rows(ptjlFolders);
    return List_Folder_Subfolder(pszUser, pszFolderID, pszOrder, blAsc, nOffset, nLimit, rows, nTotalSubfolder,
                                 pAccess, pPaths);
}

int List_Folder_Files(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc, int nOffset,
                      int nLimit, json_object* ptjlFiles, int& nTotalFile)
{
    if (!ptjlFiles || !valid_browse_args(pszUser, pszFolderID, pszOrder))
        return LM_E_INVALID;
    int limit = nLimit > LM_FILE_PAGE_MAX ? LM_FILE_PAGE_MAX : nLimit;
    Lm_Row_Read folder;
    int rc = folder.Open(pszFolderID, true);
    if (rc != 0)
        return rc;
    if ((rc = read_folder_query(folder, Lm_Folder_Media_Sql(pszOrder, blAsc) + " LIMIT :limit OFFSET :offset;",
                                Callback_Timerange_Image_List, ptjlFiles, pszUser, nOffset, limit)) != 0)
        return rc;
    return count_folder_query(folder,
                              "SELECT count(*) FROM LM_Media AS m WHERE m.storage = :storage AND m.inPar = :inode AND " +
                                  Lm_Sql_Listable("m") + ";",
                              nTotalFile);
}

int Get_Folder_Info_With_Name(const char* pszUser, const char* pszFolderID, const char* pszName,
                              json_object*& ptjoFolderBuf)
{
    if (!pszUser || !pszName || !pszFolderID)
        return LM_E_INVALID;
    Lm_Row_Read parent;
    int rc = parent.Open(pszFolderID);
    if (rc != 0)
        return rc;
    std::string sql = "SELECT c.storage, c.inFile, c.name, " + Lm_Sql_Media_Count("c") + " AS media_num, " +
                      Lm_Sql_Subfolder_Count("c") + " AS subfolder_number FROM LM_Folder AS c WHERE c.storage = "
                      ":storage AND c.inPar = :inode AND c.name = :name;";
    RAIIful_Json found(Json_List_Init());
    Lm_Folder_Rows rows(found);
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(parent.db, sql, "Get_Folder_Info_With_Name")) != 0 ||
        (rc = bind_folder(stmt, parent.key).Text(":name", pszName).Rows(Lm_Read_Folder_Row, &rows)) != 0)
        return rc;
    if (rows.vKeys.size() != 1)
        return LM_E_NO_ROW;
    json_object* item = Json_List_Child(found, 0);
    const char* id = nullptr;
    if (!Json_Is_Dict(item) || Json_Dict_Find_Str(item, "id", &id) != 0)
        return LM_E_FAILED;
    char* path_out = nullptr;
    rc = Get_Folder_Path_Inner(parent.db, rows.vKeys[0].strStorage.c_str(), rows.vKeys[0].llInode, 1, path_out);
    RAIIful_Char_Pointer path(path_out);
    if (rc != 0)
        return rc;
    int permission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, path, &permission) != 0 || !(permission & HOST_PERMISSION_READ))
        return LM_E_ACCESS;
    ptjoFolderBuf = Json_Obj_Dup(item);
    return ptjoFolderBuf ? 0 : LM_E_NO_MEMORY;
}

int Get_Folder_Cover(const char* pszFolderID, const char* pszUser, json_object*& ptjCoverBuf)
{
    if (!pszFolderID || !pszUser || !ptjCoverBuf)
        return LM_E_INVALID;
    Lm_Row_Read folder;
    int rc = folder.Open(pszFolderID);
    if (rc != 0)
        return rc;
    RAIIful_Json cover;
    rc = Lm_Folder_Cover_Chooser(folder.db, pszUser).Choose(folder.key, cover);
    if (rc < 0)
        return rc;
    if (rc == 1)
        Json_List_Add_Dict(ptjCoverBuf, cover.Release());
    return 0;
}
