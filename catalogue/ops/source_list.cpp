// The source list of the read model: a user's sources, and their root folders with covers.
// Apart from the source edits (source_folders.cpp), which index a new source's folder.
#include "catalogue/ops/source_folders.h"

#include "catalogue/ops/folder_rows.h"
#include "host/json_layer.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "catalogue/core/user_init.h"

#include <string.h>

#include <string>

// The join of a source row (alias s) to its root folder row (alias f): a home's ZeDuzov row, a
// share's level-0 row.
#define LM_SQL_SOURCE_ROOT                                                                         \
    "f.level = 0 AND ((s.source_name = 'Home' AND f.user = s.user) OR (s.source_name != 'Home' "   \
    "AND f.name = s.source_name AND IFNULL(f.user, '') = ''))"

int List_Source_Name(const char* pszUser, json_object* ptjSourceBuf)
{
    if (!pszUser || !ptjSourceBuf)
        return -22;
    int rc = Ensure_User_Default_Sources(pszUser);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) != 0)
        return rc;
    RAIIful_Sqlite_Stmt stmt;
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
    const char* column = "name";
    if (pszOrder && strcmp(pszOrder, "time") == 0)
        column = "time";
    else if (pszOrder && strcmp(pszOrder, "name") != 0)
        return -22;
    int rc = Ensure_User_Default_Sources(pszUser);
    if (rc != 0)
        return rc;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) != 0)
        return rc;
    std::string sql = "SELECT f.storage, f.inFile, f.name, " + Lm_Sql_Media_Count("f") +
                      " AS media_num, s.source_name = 'Home' AS is_home FROM LM_Media_Source AS s JOIN LM_Folder AS f "
                      "ON " LM_SQL_SOURCE_ROOT " WHERE s.user = :user ORDER BY CASE WHEN s.source_name = 'Home' THEN 1 "
                      "ELSE f." + column + " END COLLATE natcompare ASC;";
    RAIIful_Sqlite_Stmt stmt;
    if ((rc = Lm_Prepare(db, sql, stmt)) != 0 || (rc = Lm_Bind_Text(stmt, ":user", pszUser)) != 0)
        return rc;
    Lm_Folder_Rows rows(ptjSourceBuf);
    rc = Lm_Read_Rows(stmt, Lm_Read_Folder_Row, &rows);
    for (size_t i = 0; i < rows.vKeys.size(); ++i) {
        json_object* item = rows.Item(i);
        add_root_cover(db, item, rows.vKeys[i]);
        int subfolders = 0;
        if (Lm_Count_Subfolders(db, rows.vKeys[i], subfolders) != 0)
            subfolders = 0;
        Json_Dict_Add_Int(item, "subfolder_number", subfolders);
    }
    return rc;
}
