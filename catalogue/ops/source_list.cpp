// The source list of the read model: a user's sources, and their root folders with covers.
// Apart from the source edits (source_folders.cpp), which index a new source's folder.
#include "catalogue/ops/source_folders.h"

#include "base/result_codes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/core/user_init.h"
#include "catalogue/ops/folder_rows.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"
#include "host/json_layer.h"

#include <string.h>

#include <string>

// The join of a source row (alias s) to its root folder row (alias f): a home's ZeDuzov row, a
// share's level-0 row.
#define LM_SQL_SOURCE_ROOT                                                                         \
    "f.level = 0 AND ((s.source_name = 'Home' AND f.user = s.user) OR (s.source_name != 'Home' "   \
    "AND f.name = s.source_name AND IFNULL(f.user, '') = ''))"

// Runs a query of the user's sources (the user bound as :user) through a reader, after the user's
// missing default sources are made, on a connection left open in db for the caller. 0 or the first failure.
static int read_sources(const char* user, const std::string& sql, const char* caller, Sqlite_Row_Callback reader,
                        void* context, RAIIful_Sqlite& db)
{
    int rc = Ensure_User_Default_Sources(user);
    if (rc != 0 || (rc = Sqlite_Open_Lumaro(db.Out())) != 0)
        return rc;
    Lm_Statement stmt;
    if ((rc = stmt.Prepare(db, sql, caller)) != 0)
        return rc;
    return stmt.Text(":user", user).Rows(reader, context);
}

int List_Source_Name(const char* pszUser, json_object* ptjSourceBuf)
{
    if (!pszUser || !ptjSourceBuf)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    return read_sources(pszUser,
                        "SELECT s.source_name AS name, f.storage, f.inFile, s.source_name = 'Home' AS is_home "
                        "FROM LM_Media_Source AS s LEFT JOIN LM_Folder AS f ON " LM_SQL_SOURCE_ROOT
                        " WHERE s.user = :user ORDER BY s.source_name = 'Home' DESC, f.name COLLATE natcompare ASC;",
                        "List_Source_Name", Callback_Media_Source_Info_List, ptjSourceBuf, db);
}

// "cover" of a source root: its first media by name, without the listable and permission tests.
static void add_root_cover(sqlite3* db, json_object* item, const Lm_Row_Key& key)
{
    RAIIful_Json cover_list(Json_List_Init());
    RAIIful_Json cover(Json_Dict_Init());
    Lm_Statement stmt;
    if (stmt.Prepare(db,
                     "SELECT storage, inFile, mtime, orientation, thumbnail FROM LM_Media WHERE storage = :storage "
                     "AND inPar = :inode ORDER BY name COLLATE natcompare DESC LIMIT 1;",
                     "add_root_cover") == 0 &&
        stmt.Text(":storage", key.strStorage).Int(":inode", key.llInode).Rows(Callback_Cover_Info, cover.Get()) == 0 &&
        json_object_object_length(cover) > 0)
        Json_List_Add_Dict(cover_list, cover.Release());
    Json_Dict_Add_List(item, "cover", cover_list.Release());
}

int List_Source_Folder_Info(const char* pszUser, const char* pszOrder, json_object* ptjSourceBuf)
{
    if (!pszUser || !ptjSourceBuf)
        return LM_E_INVALID;
    const char* column = "name";
    if (pszOrder && strcmp(pszOrder, "time") == 0)
        column = "time";
    else if (pszOrder && strcmp(pszOrder, "name") != 0)
        return LM_E_INVALID;
    std::string sql = "SELECT f.storage, f.inFile, f.name, " + Lm_Sql_Media_Count("f") +
                      " AS media_num, s.source_name = 'Home' AS is_home FROM LM_Media_Source AS s JOIN LM_Folder AS f "
                      "ON " LM_SQL_SOURCE_ROOT " WHERE s.user = :user ORDER BY CASE WHEN s.source_name = 'Home' THEN 1 "
                      "ELSE f." + column + " END COLLATE natcompare ASC;";
    RAIIful_Sqlite db;
    Lm_Folder_Rows rows(ptjSourceBuf);
    // The roots read before a failure still get their cover and count.
    int rc = read_sources(pszUser, sql, "List_Source_Folder_Info", Lm_Read_Folder_Row, &rows, db);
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
