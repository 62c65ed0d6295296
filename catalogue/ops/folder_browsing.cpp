// Folder browsing of the catalogue: children of a folder by (storage, inPar), media pages, covers, paths.
// Names sort with "natcompare", so every query here runs on a plain connection.
#include "catalogue/ops/folder_browsing.h"

#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/folder_rows.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "catalogue/core/media_id.h"
#include "catalogue/ops/row_readers.h"
#include "host/shares.h"
#include "catalogue/ops/sql_fragments.h"

#include <string.h>

#include <string>

// The folder of an ID. false for a malformed ID.
static bool folder_key(const char* id, Lm_Row_Key& key)
{
    char* storage = nullptr;
    int rc = Check_Valid_Image_ID_And_Get_Storage_Inode(id, &storage, &key.llInode);
    RAIIful_Char_Pointer held(storage);
    if (rc != 1 || !storage)
        return false;
    key.strStorage = storage;
    return true;
}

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

static std::string child_folders_sql(const char* order, int asc)
{
    std::string sql = "SELECT c.storage, c.inFile, c.name";
    if (is_one_of(order, {"recently", "photo_time"}))
        sql += ", (SELECT IFNULL(MAX(" + Lm_Sql_Capture_Time("lm") + "), 0) FROM LM_Media AS lm WHERE lm.storage = "
               "c.storage AND lm.inPar = c.inFile AND " + Lm_Sql_Listable("lm") + ") AS latest_file_time";
    return sql + " FROM LM_Folder AS c WHERE c.storage = :storage AND c.inPar = :inode" + folder_order(order, asc);
}

std::string Lm_Folder_Media_Sql(const char* order, int asc)
{
    std::string t = Lm_Sql_Capture_Time("m");
    return "SELECT m.storage, m.inFile, m.name, m.description, m.type, m.mtime, m.size, " +
           Lm_Sql_Favorite_Flag("m") + " AS favorite, m.width, m.height, m.orientation, m.duration, m.thumbnail, "
           "lm_local_time(" + t + ", NULL) AS time, " + t + " AS timestamp FROM LM_Media AS m WHERE m.storage = "
           ":storage AND m.inPar = :inode AND " + Lm_Sql_Listable("m") + media_order(order, asc);
}

static int bind_folder(sqlite3_stmt* stmt, const Lm_Row_Key& key)
{
    int rc = Lm_Bind_Text(stmt, ":storage", key.strStorage.c_str());
    return rc != 0 ? rc : Lm_Bind_Int64(stmt, ":inode", key.llInode);
}

static int bind_page(sqlite3_stmt* stmt, int offset, int limit)
{
    int rc = Lm_Bind_Int64(stmt, ":limit", limit);
    return rc != 0 ? rc : Lm_Bind_Int64(stmt, ":offset", offset < 0 ? 0 : offset);
}

// Runs SQL for one folder through a reader.
static int read_folder_query(sqlite3* db, const std::string& sql, const Lm_Row_Key& key, Sqlite_Row_Callback reader,
                             void* context, int offset = 0, int limit = -1)
{
    RAIIful_Sqlite_Stmt stmt;
    int rc = Lm_Prepare(db, sql, stmt);
    if (rc != 0 || (rc = bind_folder(stmt, key)) != 0 || (rc = bind_page(stmt, offset, limit)) != 0)
        return rc;
    return Lm_Read_Rows(stmt, reader, context);
}

static int count_folder_query(sqlite3* db, const std::string& sql, const Lm_Row_Key& key, int& count)
{
    count = 0;
    return read_folder_query(db, sql, key, Callback_Int, &count);
}

// Gives each listed child its cover: a list with the chosen media, an empty list when the child has
// no listable media, no key when the query fails or no media is readable.
static void add_covers(sqlite3* db, const char* user, const Lm_Folder_Rows& rows)
{
    Lm_Folder_Cover_Chooser chooser(db, user);
    for (size_t i = 0; i < rows.vKeys.size(); ++i) {
        RAIIful_Json cover;
        int rc = chooser.Choose(rows.vKeys[i], cover);
        json_object* item = rows.Item(i);
        if (rc == 0) {
            Json_Dict_Add_List(item, "cover", Json_List_Init());
        } else if (rc == 1) {
            RAIIful_Json list(Json_List_Init());
            Json_List_Add_Dict(list, cover.Release());
            Json_Dict_Add_List(item, "cover", list.Release());
        }
    }
}

int List_Source_Tree_Panel(const char* pszFolderID, const char* pszOrder, json_object* ptjlSubfolder,
                           json_object* ptjoPath)
{
    Lm_Row_Key folder;
    if (!ptjlSubfolder || !ptjoPath || !pszFolderID || (pszOrder && !is_one_of(pszOrder, {"time", "name"})) ||
        !folder_key(pszFolderID, folder))
        return -22;
    const char* order = pszOrder ? pszOrder : "name";
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    Lm_Read_Snapshot snapshot(db);
    int exists = 0;
    if ((rc = count_folder_query(db, "SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inFile = :inode;",
                                 folder, exists)) != 0)
        return rc;
    if (exists != 1)
        return -61;

    std::string sql = "SELECT c.storage, c.inFile, c.name, " + Lm_Sql_Media_Count("c") +
                      " AS media_num FROM LM_Folder AS c WHERE c.storage = :storage AND c.inPar = :inode ORDER BY c." +
                      order + " COLLATE natcompare ASC;";
    Lm_Folder_Rows rows(ptjlSubfolder);
    if ((rc = read_folder_query(db, sql, folder, Lm_Read_Folder_Row, &rows)) != 0)
        return rc;
    for (size_t i = 0; i < rows.vKeys.size(); ++i) {
        int count = 0;
        if ((rc = Lm_Count_Subfolders(db, rows.vKeys[i], count)) != 0)
            return rc;
        Json_Dict_Add_Int(rows.Item(i), "folder_num", count);
    }

    Json_Dict_Add_List(ptjoPath, "name", Json_List_Init());
    Json_Dict_Add_List(ptjoPath, "id", Json_List_Init());
    // Bounded depth: a looping parent chain ends instead of running forever.
    return read_folder_query(db,
                             "WITH RECURSIVE up(storage, inFile, inPar, name, depth) AS (SELECT storage, inFile, inPar, "
                             "name, 0 FROM LM_Folder WHERE storage = :storage AND inFile = :inode UNION ALL SELECT "
                             "f.storage, f.inFile, f.inPar, f.name, up.depth + 1 FROM LM_Folder AS f JOIN up ON "
                             "f.storage = up.storage AND f.inFile = up.inPar WHERE up.depth < 2048) SELECT storage, "
                             "inFile, name FROM up ORDER BY depth;",
                             folder, Callback_Folder_Hierarchical_Path, ptjoPath);
}

static bool valid_browse_args(const char* user, const char* id, const char* order, Lm_Row_Key& folder)
{
    return user && id && is_one_of(order, {"time", "name", "recently", "photo_time"}) && folder_key(id, folder);
}

int List_Folder_Items(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                      json_object* ptjlFolders, json_object* ptjlFiles)
{
    Lm_Row_Key folder;
    if (!ptjlFolders || !ptjlFiles || !valid_browse_args(pszUser, pszFolderID, pszOrder, folder))
        return -22;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    Lm_Read_Snapshot snapshot(db);
    Lm_Folder_Rows rows(ptjlFolders);
    if ((rc = read_folder_query(db, child_folders_sql(pszOrder, blAsc) + ";", folder, Lm_Read_Folder_Row, &rows)) != 0)
        return rc;
    RAIIful_Sqlite_Stmt files;
    if ((rc = Lm_Prepare(db, Lm_Folder_Media_Sql(pszOrder, blAsc) + ";", files)) != 0 ||
        (rc = bind_folder(files, folder)) != 0 || (rc = Lm_Bind_Text(files, ":user", pszUser)) != 0 ||
        (rc = Lm_Read_Rows(files, Callback_Timerange_Image_List, ptjlFiles)) != 0)
        return rc;
    // Covers never change the result: both lists are complete whatever a cover lookup met.
    if (rows.vKeys.size() <= LM_FOLDER_PAGE_MAX)
        add_covers(db, pszUser, rows);
    return 0;
}

int List_Folder_Subfolder(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                          int nOffset, int nLimit, json_object* ptjlFolders, int& nTotalSubfolder)
{
    Lm_Row_Key folder;
    if (!ptjlFolders || !valid_browse_args(pszUser, pszFolderID, pszOrder, folder))
        return -22;
    int limit = nLimit > LM_FOLDER_PAGE_MAX ? LM_FOLDER_PAGE_MAX : nLimit;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    Lm_Read_Snapshot snapshot(db);
    Lm_Folder_Rows rows(ptjlFolders);
    rc = read_folder_query(db, child_folders_sql(pszOrder, blAsc) + " LIMIT :limit OFFSET :offset;", folder,
                           Lm_Read_Folder_Row, &rows, nOffset, limit);
    if (rc != 0)
        return rc;
    rc = count_folder_query(db, "SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inPar = :inode;", folder,
                            nTotalSubfolder);
    if (rc == 0)
        add_covers(db, pszUser, rows);
    return rc;
}

int List_Folder_Files(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc, int nOffset,
                      int nLimit, json_object* ptjlFiles, int& nTotalFile)
{
    Lm_Row_Key folder;
    if (!ptjlFiles || !valid_browse_args(pszUser, pszFolderID, pszOrder, folder))
        return -22;
    int limit = nLimit > LM_FILE_PAGE_MAX ? LM_FILE_PAGE_MAX : nLimit;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    Lm_Read_Snapshot snapshot(db);
    RAIIful_Sqlite_Stmt page;
    if ((rc = Lm_Prepare(db, Lm_Folder_Media_Sql(pszOrder, blAsc) + " LIMIT :limit OFFSET :offset;", page)) != 0 ||
        (rc = bind_folder(page, folder)) != 0 || (rc = bind_page(page, nOffset, limit)) != 0 ||
        (rc = Lm_Bind_Text(page, ":user", pszUser)) != 0 ||
        (rc = Lm_Read_Rows(page, Callback_Timerange_Image_List, ptjlFiles)) != 0)
        return rc;
    return count_folder_query(db,
                              "SELECT count(*) FROM LM_Media AS m WHERE m.storage = :storage AND m.inPar = :inode AND " +
                                  Lm_Sql_Listable("m") + ";",
                              folder, nTotalFile);
}

int Get_Folder_Info_With_Name(const char* pszUser, const char* pszFolderID, const char* pszName,
                              json_object*& ptjoFolderBuf)
{
    Lm_Row_Key parent;
    if (!pszUser || !pszName || !pszFolderID || !folder_key(pszFolderID, parent))
        return -22;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite_Stmt stmt;
    std::string sql = "SELECT c.storage, c.inFile, c.name, " + Lm_Sql_Media_Count("c") + " AS media_num, " +
                      Lm_Sql_Subfolder_Count("c") + " AS subfolder_number FROM LM_Folder AS c WHERE c.storage = "
                      ":storage AND c.inPar = :inode AND c.name = :name;";
    RAIIful_Json found(Json_List_Init());
    Lm_Folder_Rows rows(found);
    if ((rc = Lm_Prepare(db, sql, stmt)) != 0 || (rc = bind_folder(stmt, parent)) != 0 ||
        (rc = Lm_Bind_Text(stmt, ":name", pszName)) != 0 || (rc = Lm_Read_Rows(stmt, Lm_Read_Folder_Row, &rows)) != 0)
        return rc;
    if (rows.vKeys.size() != 1)
        return -61;
    json_object* item = Json_List_Child(found, 0);
    const char* id = nullptr;
    if (!Json_Is_Dict(item) || Json_Dict_Find_Str(item, "id", &id) != 0)
        return -161;
    char* path_out = nullptr;
    rc = Get_Folder_Path_Inner(db, rows.vKeys[0].strStorage.c_str(), rows.vKeys[0].llInode, 1, path_out);
    RAIIful_Char_Pointer path(path_out);
    if (rc != 0)
        return rc;
    int permission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, path, &permission) != 0 || !(permission & HOST_PERMISSION_READ))
        return -13;
    ptjoFolderBuf = Json_Obj_Dup(item);
    return ptjoFolderBuf ? 0 : -12;
}

int Get_Folder_Cover(const char* pszFolderID, const char* pszUser, json_object*& ptjCoverBuf)
{
    Lm_Row_Key folder;
    if (!pszFolderID || !pszUser || !ptjCoverBuf || !folder_key(pszFolderID, folder))
        return -22;
    RAIIful_Sqlite db;
    int rc = Lm_Open_Read_Connection(db);
    if (rc != 0)
        return rc;
    RAIIful_Json cover;
    rc = Lm_Folder_Cover_Chooser(db, pszUser).Choose(folder, cover);
    if (rc < 0)
        return rc;
    if (rc == 1)
        Json_List_Add_Dict(ptjCoverBuf, cover.Release());
    return 0;
}
