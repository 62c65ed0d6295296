// Folder rows shared by the source list and folder browsing: items with keys, counts, cover choice.
// Everything runs on the caller's open connection; the cover walk stops at the first readable media.
#include "catalogue/ops/folder_rows.h"

#include "base/result_codes.h"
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
    Lm_Statement stmt;
    int rc = stmt.Prepare(pSqlite, "SELECT count(*) FROM LM_Folder WHERE storage = :storage AND inPar = :inode;",
                          "Lm_Count_Subfolders");
    if (rc != 0)
        return rc;
    nCount = 0;
    return stmt.Text(":storage", folder.strStorage).Int(":inode", folder.llInode).Rows(Callback_Int, &nCount);
}

Lm_Folder_Cover_Chooser::Lm_Folder_Cover_Chooser(sqlite3* pSqlite, const char* pszUser, Lm_Listing_Access* pAccess)
    : m_db(pSqlite), m_paths(pSqlite), m_ownAccess(pszUser), m_access(pAccess ? *pAccess : m_ownAccess)
{
}

// 1 when the user may read the media: its catalogue path found and the listing's judge agreeing.
static int can_read(Lm_Path_Finder& paths, Lm_Listing_Access& access, const char* storage, long long inode)
{
    std::string path;
    if (!storage || paths.File_Path(storage, inode, path) < 0)
        return 0;
    return access.Can_Read(path);
}

// The walk ends with the statement reset on every path, so that between folders it holds no read lock.
int Lm_Folder_Cover_Chooser::Choose(const Lm_Row_Key& folder, RAIIful_Json& cover)
{
    int rc = 0;
    if (!m_stmt.Prepared() &&
        (rc = m_stmt.Prepare(m_db,
                             "SELECT storage, inFile, mtime, orientation, thumbnail FROM LM_Media WHERE storage = "
                             ":storage AND inPar = :inode AND width != 0 AND height != 0 ORDER BY name COLLATE "
                             "natcompare DESC;",
                             "Lm_Folder_Cover_Chooser")) != 0)
        return rc;
    m_stmt.Reset();
    m_stmt.Text(":storage", folder.strStorage).Int(":inode", folder.llInode);
    bool any = false;
    for (rc = m_stmt.First(); rc == 1; rc = m_stmt.Next()) {
        any = true;
        if (can_read(m_paths, m_access, m_stmt.Col_Chars(0), m_stmt.Col_Int(1)) != 1)
            continue;
        RAIIful_Json one(Json_List_Init());
        m_stmt.Row(Callback_Timerange_Image_List, one.Get());
        m_stmt.Reset();
        cover.Reset(Json_Obj_Dup(Json_List_Child(one, 0)));
        return cover ? 1 : LM_E_NO_MEMORY;
    }
    m_stmt.Reset();
    if (rc < 0)
        return rc;
    return any ? 2 : 0;
}
