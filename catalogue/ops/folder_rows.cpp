// Folder rows shared by the source list and folder browsing: items with keys, counts, cover choice.
// Everything runs on the caller's open connection; the cover walk stops at the first readable media.
#include "catalogue/ops/folder_rows.h"

#include "base/result_codes.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/row_readers.h"
#include "catalogue/ops/sql_fragments.h"

#include "host/host_util.h"

#include <string.h>

#include <algorithm>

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
    if (!rows->Text())
        return Callback_Media_Source_Info_List(rows->ptjList, iCount, ppszValues, ppszColumnName);
    Json_Row item = rows->textRows.Add();
    Lm_Fill_Folder_Item(item, iCount, ppszValues, ppszColumnName);
    return 0;
}

std::string Lm_Folder_Rows::Id(size_t i) const
{
    std::string id;
    Lm_Item_ID(vKeys[i].strStorage.c_str(), vKeys[i].llInode, id);
    return id;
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

Lm_Folder_Cover_Chooser::Lm_Folder_Cover_Chooser(sqlite3* pSqlite, const char* pszUser, Lm_Listing_Access* pAccess,
                                                 Lm_Path_Memo* pPaths)
    : m_db(pSqlite), m_paths(pSqlite, pPaths), m_ownAccess(pszUser), m_access(pAccess ? *pAccess : m_ownAccess)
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

// The cover's columns, in the order and under the names the media reader takes them.
static const char* const kCoverColumns[] = {"storage", "inFile", "mtime", "orientation", "thumbnail"};
static_assert(sizeof kCoverColumns / sizeof kCoverColumns[0] == LM_COVER_COLUMNS, "one name a column");
#define COVER_COLUMNS LM_COVER_COLUMNS

static bool by_name_descending(const Lm_Cover_Candidate* a, const Lm_Cover_Candidate* b)
{
    return Sqlite_Nat_Compare(nullptr, (int)a->name.size(), a->name.data(), (int)b->name.size(), b->name.data()) > 0;
}

// The folder's listable media in cover order (name by "natcompare", descending), ordered here
// instead of by SQLite's sorter, whose set-up per folder cost more than the few rows it orders.
// The order is the statement's own: "natcompare" ties only texts that are byte for byte the same,
// so with distinct text names there is one order. 1 with the candidates in order; 0 when a name is
// no text or two names are the same, where only the sorted statement may decide; a catalogue error.
static int read_candidates(Lm_Statement& stmt, std::vector<Lm_Cover_Candidate>& rows,
                           std::vector<const Lm_Cover_Candidate*>& order)
{
    rows.clear();
    order.clear();
    int rc;
    for (rc = stmt.First(); rc == 1; rc = stmt.Next()) {
        if (sqlite3_column_type(stmt.Get(), COVER_COLUMNS) != SQLITE_TEXT)
            return 0;
        rows.emplace_back();
        Lm_Cover_Candidate& row = rows.back();
        const char* name = stmt.Col_Chars(COVER_COLUMNS);
        row.name.assign(name ? name : "", (size_t)sqlite3_column_bytes(stmt.Get(), COVER_COLUMNS));
        row.inode = stmt.Col_Int(1);
        for (int i = 0; i < COVER_COLUMNS; ++i) {
            const char* text = stmt.Col_Chars(i);
            row.null[i] = text == nullptr;
            if (text)
                row.text[i] = text;
        }
    }
    if (rc < 0)
        return rc;
    for (const Lm_Cover_Candidate& row : rows)
        order.push_back(&row);
    std::sort(order.begin(), order.end(), by_name_descending);
    for (size_t i = 1; i < order.size(); ++i)
        if (order[i - 1]->name == order[i]->name)
            return 0;
    return 1;
}

// The same for a candidate of the folder, whose row gave its name: the path is its folder's.
static int can_read_row(Lm_Path_Finder& paths, Lm_Listing_Access& access, const Lm_Cover_Candidate& row,
                        long long folder)
{
    std::string path;
    if (row.null[0] || paths.File_Path_Of_Row(row.text[0].c_str(), folder, row.name.c_str(), path) < 0)
        return 0;
    return access.Can_Read(path);
}

// The cover item of a candidate, written by the media rule from the columns the statement gave.
static int cover_item(const Lm_Cover_Candidate& row, Json_Row& cover)
{
    char* values[COVER_COLUMNS];
    char* names[COVER_COLUMNS];
    for (int i = 0; i < COVER_COLUMNS; ++i) {
        values[i] = row.null[i] ? nullptr : const_cast<char*>(row.text[i].c_str());
        names[i] = const_cast<char*>(kCoverColumns[i]);
    }
    Lm_Fill_Media_Item(cover, COVER_COLUMNS, values, names);
    return 1;
}

static int read_cover_row(void* cover, int count, char** values, char** names)
{
    Lm_Fill_Media_Item(*static_cast<Json_Row*>(cover), count, values, names);
    return 0;
}

int Lm_Folder_Cover_Chooser::Choose(const Lm_Row_Key& folder, RAIIful_Json& cover)
{
    RAIIful_Json item(Json_Dict_Init());
    if (!item)
        return LM_E_NO_MEMORY;
    Json_Row row(item.Get());
    int rc = Choose(folder, row);
    if (rc == 1)
        cover.Reset(item.Release());
    return rc;
}

int Lm_Folder_Cover_Chooser::Choose(const Lm_Row_Key& folder, Json_Row& cover)
{
    int rc = 0;
    if (!m_rows.Prepared() &&
        (rc = m_rows.Prepare(m_db,
                             "SELECT storage, inFile, mtime, orientation, thumbnail, name FROM LM_Media WHERE "
                             "storage = :storage AND inPar = :inode AND width != 0 AND height != 0;",
                             "Lm_Folder_Cover_Chooser")) != 0)
        return rc;
    m_rows.Reset();
    m_rows.Text(":storage", folder.strStorage).Int(":inode", folder.llInode);
    rc = read_candidates(m_rows, m_candidates, m_order);
    m_rows.Reset();
    if (rc < 0)
        return rc;
    if (rc == 0)
        return choose_sorted(folder, cover);
    for (const Lm_Cover_Candidate* row : m_order) {
        if (can_read_row(m_paths, m_access, *row, folder.llInode) == 1)
            return cover_item(*row, cover);
    }
    return m_order.empty() ? 0 : 2;
}

// The walk ends with the statement reset on every path, so that between folders it holds no read lock.
int Lm_Folder_Cover_Chooser::choose_sorted(const Lm_Row_Key& folder, Json_Row& cover)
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
        m_stmt.Row(read_cover_row, &cover);
        m_stmt.Reset();
        return 1;
    }
    m_stmt.Reset();
    if (rc < 0)
        return rc;
    return any ? 2 : 0;
}
