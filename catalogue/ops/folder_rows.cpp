// Folder rows shared by the source list and folder browsing: items with keys, counts, cover choice.
// Everything runs on the caller's open connection; the cover walk stops at the first readable media.
#include "catalogue/ops/folder_rows.h"

#include "catalogue/ops/json_items.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"

#include <string.h>

int Lm_Read_Folder_Row(void* pContext, int iCount, char** ppszValues, char** ppszColumnName)
{
    Lm_Folder_Rows* rows = static_cast<Lm_Folder_Rows*>(pContext);
    Lm_Row_Key key;
    for (int i = 0; i < iCount; ++i) {
        if (strcmp(ppszColumnName[i], "storage") == 0)
            key.strStorage = ppszValues[i] ? ppszValues[i] : "";
        else if (strcmp(ppszColumnName[i], "inFile") == 0)
            key.llInode = Lm_Item_Int64(ppszValues[i]);
    }
    rows->vKeys.push_back(key);
    return Callback_Media_Source_Info_List(rows->ptjList, iCount, ppszValues, ppszColumnName);
}

std::string Lm_Sql_Media_Count(const char* pszAlias)
{
    std::string a(pszAlias);
    return "(SELECT count(*) FROM LM_Media AS lm WHERE lm.storage = " + a + ".storage AND lm.inPar = " + a +
           ".inFile AND " + Lm_Sql_Listable("lm") + ")";
}

std::string Lm_Sql_Subfolder_Count(const char* pszAlias)
{
    std::string a(pszAlias);
    return "(SELECT count(*) FROM LM_Folder AS lf WHERE lf.storage = " + a + ".storage AND lf.inPar = " + a +
           ".inFile)";
}

int Lm_Count_Subfolders(sqlite3* pSqlite, const Lm_Row_Key& folder, int& nCount)
{
    RAIIful_Sqlite_Stmt stmt;
    int rc = Lm_Prepare(pSqlite, "SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inPar = :inode;", stmt);
    if (rc != 0 || (rc = Lm_Bind_Text(stmt, ":storage", folder.strStorage.c_str())) != 0 ||
        (rc = Lm_Bind_Int64(stmt, ":inode", folder.llInode)) != 0)
        return rc;
    nCount = 0;
    return Lm_Read_Rows(stmt, Callback_Int, &nCount);
}

Lm_Folder_Cover_Chooser::Lm_Folder_Cover_Chooser(sqlite3* pSqlite, const char* pszUser)
    : m_db(pSqlite), m_user(pszUser), m_paths(pSqlite)
{
}

int Lm_Folder_Cover_Chooser::Choose(const Lm_Row_Key& folder, RAIIful_Json& cover)
{
    int rc = 0;
    if (!m_stmt && (rc = Lm_Prepare(m_db,
                                    "SELECT storage, inFile, mtime, orientation, thumbnail FROM LM_Media WHERE storage = "
                                    ":storage AND inPar = :inode AND width != 0 AND height != 0 ORDER BY name COLLATE "
                                    "natcompare DESC;",
                                    m_stmt)) != 0)
        return rc;
    sqlite3_reset(m_stmt);
    if ((rc = Lm_Bind_Text(m_stmt, ":storage", folder.strStorage.c_str())) != 0 ||
        (rc = Lm_Bind_Int64(m_stmt, ":inode", folder.llInode)) != 0)
        return rc;
    int n = sqlite3_column_count(m_stmt);
    std::vector<char*> names(n), values(n);
    for (int i = 0; i < n; ++i)
        names[i] = const_cast<char*>(sqlite3_column_name(m_stmt, i));
    bool any = false;
    rc = Sqlite_Step_With_Retry(m_stmt);
    while (rc == SQLITE_ROW) {
        any = true;
        const char* storage = (const char*)sqlite3_column_text(m_stmt, 0);
        long long inode = sqlite3_column_int64(m_stmt, 1);
        if (storage && Lm_User_Can_Read_File(m_paths, m_user, storage, inode) == 1) {
            for (int i = 0; i < n; ++i)
                values[i] = (char*)sqlite3_column_text(m_stmt, i);
            RAIIful_Json one(Json_List_Init());
            Callback_Timerange_Image_List(one, n, values.data(), names.data());
            sqlite3_reset(m_stmt);
            cover.Reset(Json_Obj_Dup(Json_List_Child(one, 0)));
            return cover ? 1 : -12;
        }
        rc = sqlite3_step(m_stmt);
    }
    sqlite3_reset(m_stmt);
    if (rc != SQLITE_DONE)
        return rc < 0 ? rc : -161;
    return any ? 2 : 0;
}
