// Folder rows of the read model shared by the source list and folder browsing: reading folder items
// together with their keys, counts of a folder, and the cover choice among a folder's media.
#pragma once

#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/sql_fragments.h"  // Lm_Row_Key
#include "host/json_layer.h"

#include <string>
#include <vector>

// Reader context: folder items (Lm_Fill_Folder_Item) and the key of each row in the same order in
// vKeys. Given a list, the items are dictionaries appended to it, the item of vKeys[i] being element
// nBase + i; made without one, they are text rows in textRows, for an answer (Json_List_Take_Rows).
struct Lm_Folder_Rows {
    explicit Lm_Folder_Rows(json_object* list) : ptjList(list), nBase(Json_List_Size(list) < 0 ? 0 : Json_List_Size(list)) {}
    Lm_Folder_Rows() : ptjList(nullptr), nBase(0) {}
    bool Text() const { return !ptjList; }
    // The dictionary of row i (rows given a list).
    json_object* Item(size_t i) const { return Json_List_Child(ptjList, nBase + (int)i); }
    // The writer of row i, of either kind.
    Json_Row Row(size_t i) { return Text() ? textRows.At(i) : Json_Row(Item(i)); }
    // The ID of row i ("" when its storage has none, as its item then has no "id").
    std::string Id(size_t i) const;

    json_object* ptjList;
    int nBase;
    std::vector<Lm_Row_Key> vKeys;
    Json_Text_Rows textRows;
};
int Lm_Read_Folder_Row(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);

// SQL of the number of listable media directly in the folder row of alias pszAlias, and of its child
// folders (both served by the (storage, inPar) indexes).
std::string Lm_Sql_Media_Count(const char* pszAlias);
std::string Lm_Sql_Subfolder_Count(const char* pszAlias);

// The number of child folders of a folder, on an open connection. 0 and nCount, or a catalogue error.
int Lm_Count_Subfolders(sqlite3* pSqlite, const Lm_Row_Key& folder, int& nCount);

// One listable media of a folder as the cover walk needs it: its name for the order, its inode for
// the read right, and the cover's columns as the statement gave them (text, or null).
#define LM_COVER_COLUMNS 5
struct Lm_Cover_Candidate {
    std::string name;
    long long inode = 0;
    std::string text[LM_COVER_COLUMNS];
    bool null[LM_COVER_COLUMNS] = {};
};

// The cover choice: the folder's listable media by name ("natcompare", descending), the first one whose
// catalogue path is found and that the user may read. One chooser serves the folders of one listing
// on the caller's open connection: its query is prepared once, and the folder paths and the read
// rights learnt on the way are shared (with the caller's judge of the listing, and the folder paths
// of the listing, when given them).
class Lm_Folder_Cover_Chooser {
public:
    Lm_Folder_Cover_Chooser(sqlite3* pSqlite, const char* pszUser, Lm_Listing_Access* pAccess = nullptr,
                            Lm_Path_Memo* pPaths = nullptr);
    // 1 and a new media item (id, mtime, orientation, thumbnail) in cover; 0 when the folder has no
    // listable media; 2 when none is readable; a catalogue error of the media query.
    int Choose(const Lm_Row_Key& folder, RAIIful_Json& cover);
    // The same, the item's members written into the empty row given (only when 1).
    int Choose(const Lm_Row_Key& folder, Json_Row& cover);

private:
    int choose_sorted(const Lm_Row_Key& folder, Json_Row& cover);

    sqlite3* m_db;
    Lm_Statement m_rows;  // the folder's media unsorted, prepared at the first Choose, reset after each
    Lm_Statement m_stmt;  // the same sorted by the statement, for the names the walk cannot order
    std::vector<Lm_Cover_Candidate> m_candidates;
    std::vector<const Lm_Cover_Candidate*> m_order;
    Lm_Path_Finder m_paths;
    Lm_Listing_Access m_ownAccess;
    Lm_Listing_Access& m_access;
};
