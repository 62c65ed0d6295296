// The moved-share procedure of the full synchronisation: save, remove, re-catalogue, restore, with
// a marker that survives a kill until the restore has committed.
#include "catalogue/indexing/moved_share.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/sync_batch.h"
#include "host/host_util.h"

#include <algorithm>
#include <cassert>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

// The copy's tables old_tree and old_tree_tag and the marker table old_tree_restore are work tables
// of the schema step (Sqlite_Create_Lumaro_Work_Tables).

// The rows of one share's copy: its root path ?1 ("/Share") and everything below it.
#define LM_OLD_TREE_OF_SHARE "(path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/')"

struct Queued_Folder {
    int nLevel;
    long long llInode;
    std::string strPath;
};

std::string child_path(const std::string& strParent, const std::string& strName)
{
    return strParent.empty() ? strName : strParent + "/" + strName;
}

// The folder's subfolders into the copy, and onto the queue.
int copy_subfolders(sqlite3* db, const std::string& strStorage, const Queued_Folder& folder,
                    std::deque<Queued_Folder>& queue)
{
    Lm_Statement sub(db, "SELECT inFile, name FROM LM_Folder WHERE storage = ?1 AND inPar = ?2;");
    sub.Text(1, strStorage).Int(2, folder.llInode);
    int rc = sub.First();
    for (; rc == 1; rc = sub.Next()) {
        Queued_Folder child{folder.nLevel + 1, sub.Col_Int(0), child_path(folder.strPath, sub.Col_Text(1))};
        int wrc = Lm_Statement(db, "INSERT OR IGNORE INTO old_tree (path, type, name, inode, parent, level) VALUES "
                                   "(?1, 'folder', ?2, ?3, ?4, ?5);")
                      .Text(1, child.strPath)
                      .Text(2, sub.Col_Text(1))
                      .Int(3, child.llInode)
                      .Int(4, folder.llInode)
                      .Int(5, child.nLevel)
                      .Run();
        if (wrc < 0)
            return wrc;
        queue.push_back(std::move(child));
    }
    return rc;
}

// The folder's files with their user data (tag texts joined) into the copy.
int copy_files(sqlite3* db, const std::string& strStorage, const Queued_Folder& folder)
{
    Lm_Statement files(db, "SELECT f.inFile, f.name, f.mtime, f.size, f.country, f.city, f.general_album, "
                           "f.favorite, IFNULL(GROUP_CONCAT(tl.tag, ','), '') FROM LM_Media f LEFT JOIN LM_Tag t ON "
                           "t.storage = f.storage AND t.inode = f.inFile LEFT JOIN LM_Tag_List tl ON tl.id = t.tag "
                           "WHERE f.storage = ?1 AND f.inPar = ?2 GROUP BY f.inFile;");
    files.Text(1, strStorage).Int(2, folder.llInode);
    int rc = files.First();
    for (; rc == 1; rc = files.Next()) {
        Lm_Statement insert(db, "INSERT OR IGNORE INTO old_tree (path, type, name, inode, parent, level, mtime, "
                                "size, country, city, general_album, favorite, tag) VALUES (?1, 'file', ?2, ?3, ?4, "
                                "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12);");
        std::string name = files.Col_Text(1);
        insert.Text(1, child_path(folder.strPath, name))
            .Text(2, name)
            .Int(3, files.Col_Int(0))
            .Int(4, folder.llInode)
            .Int(5, folder.nLevel + 1)
            .Int(6, files.Col_Int(2))
            .Int(7, files.Col_Int(3));
        // country, city, general_album and favorite keep their NULLs.
        for (int col = 4; col <= 7; ++col) {
            if (files.Col_Null(col))
                insert.Null(col + 4);
            else
                insert.Text(col + 4, files.Col_Text(col));
        }
        insert.Text(12, files.Col_Text(8));
        int wrc = insert.Run();
        if (wrc < 0)
            return wrc;
    }
    return rc;
}

// The tags of the folder's files into the copy, one row per tag and user.
int copy_tags(sqlite3* db, const std::string& strStorage, const Queued_Folder& folder)
{
    Lm_Statement tags(db, "SELECT f.name, t.user, tl.id AS tag_id, tl.tag FROM LM_Media f JOIN LM_Tag t ON "
                          "t.storage = f.storage AND t.inode = f.inFile JOIN LM_Tag_List tl ON tl.id = t.tag WHERE "
                          "f.storage = ?1 AND f.inPar = ?2;");
    tags.Text(1, strStorage).Int(2, folder.llInode);
    int rc = tags.First();
    for (; rc == 1; rc = tags.Next()) {
        int wrc = Lm_Statement(db, "INSERT OR IGNORE INTO old_tree_tag (path, tag_id, tag, user) VALUES (?1, ?2, "
                                   "?3, ?4);")
                      .Text(1, child_path(folder.strPath, tags.Col_Text(0)))
                      .Int(2, tags.Col_Int(2))
                      .Text(3, tags.Col_Text(3))
                      .Text(4, tags.Col_Text(1))
                      .Run();
        if (wrc < 0)
            return wrc;
    }
    return rc;
}

// One folder of the old tree: its subfolders (queued), files and tags into the copy.
int copy_folder(sqlite3* db, const std::string& strStorage, const Queued_Folder& folder,
                std::deque<Queued_Folder>& queue)
{
    int rc = copy_subfolders(db, strStorage, folder, queue);
    if (rc < 0)
        return rc;
    rc = copy_files(db, strStorage, folder);
    if (rc < 0)
        return rc;
    return copy_tags(db, strStorage, folder);
}

// Empties the copy of this share (or both tables when no other share awaits its restore) and
// writes the share's root row. Inside the copy's first transaction.
int start_copy(sqlite3* db, const char* pszRoot, const char* pszName, long long llOldInode)
{
    assert(!sqlite3_get_autocommit(db));
    Lm_Statement others(db, "SELECT COUNT(*) FROM old_tree_restore WHERE share != ?1;");
    int rc = others.Text(1, pszName).First();
    if (rc < 0)
        return rc;
    long long llOthers = others.Col_Int(0);
    others.Reset();
    if (llOthers == 0) {
        rc = Sqlite_Exec_Statement(db, "DELETE FROM old_tree_tag; DELETE FROM old_tree;");
    } else {
        rc = Lm_Statement(db, "DELETE FROM old_tree_tag WHERE " LM_OLD_TREE_OF_SHARE ";").Text(1, pszRoot).Run();
        if (rc >= 0)
            rc = Lm_Statement(db, "DELETE FROM old_tree WHERE " LM_OLD_TREE_OF_SHARE ";").Text(1, pszRoot).Run();
    }
    if (rc < 0)
        return rc;
    return Lm_Statement(db, "INSERT INTO old_tree (path, type, name, inode, parent, level) VALUES (?1, 'folder', "
                            "?2, ?3, -1, ?4);")
        .Text(1, pszRoot)
        .Text(2, pszName)
        .Int(3, llOldInode)
        .Int(4, 0)
        .Run();
}

struct Marker {
    std::string strShare;
    std::string strOldStorage;
    long long llOldInode = 0;
};

// A plain connection and the markers of the moves whose restore is still due.
int open_with_markers(RAIIful_Sqlite& db, std::vector<Marker>& vMarkers)
{
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return Lm_Statement(db, "SELECT share, old_storage, old_inode FROM old_tree_restore;")
        .Each_Row([&vMarkers](const Lm_Statement& row) {
            vMarkers.push_back(Marker{row.Col_Text(0), row.Col_Text(1), row.Col_Int(2)});
        });
}

// Removes what is left of the old tree, deepest folders first so no transaction grows large.
// Location albums stay. The removed media go to the removed-file list after each commit.
int remove_old_tree(sqlite3* db, const Marker& marker)
{
    std::vector<long long> vFolders;
    int rc = Lm_Statement(db, "SELECT inode FROM old_tree WHERE type = 'folder' AND " LM_OLD_TREE_OF_SHARE
                              " ORDER BY level DESC;")
                 .Text(1, "/" + marker.strShare)
                 .Each_Row([&vFolders](const Lm_Statement& row) { vFolders.push_back(row.Col_Int(0)); });
    if (rc < 0)
        return rc;
    vFolders.push_back(marker.llOldInode);  // the root last, with anything the copy did not see
    std::vector<LM_Removed_File> vRemoved;
    Sync_Batch batch(db, "Remove_Folder_Files_Inner");
    batch.fnAfterCommit = [&vRemoved]() {
        if (!vRemoved.empty())
            Add_Removed_FileIDs_To_File(vRemoved);
        vRemoved.clear();
    };
    // A failure leaves the batch open: it is rolled back, and its removals go unlisted.
    for (long long inode : vFolders) {
        rc = batch.Unit([&]() {
            return Remove_Folder_Files_Batch(db, marker.strOldStorage.c_str(), inode, false, vRemoved);
        });
        if (rc < 0)
            return rc;
    }
    return batch.Finish();
}

struct Restore_Item {
    std::string strPath;
    std::string strStorage;
    long long llInode = 0;
    long long llSize = 0;
    long long llMtime = 0;
    bool blCountry = false, blCity = false, blAlbum = false, blFavorite = false;
    std::string strCountry, strAlbum, strFavorite;
    long long llCity = 0;
};

// The saved files of the share that carry user data, with their new keys; files no longer found
// at their path are left out. The keys are looked up before any transaction opens.
int read_restore_items(sqlite3* db, const Marker& marker, std::vector<Restore_Item>& vFound)
{
    std::vector<Restore_Item> vItems;
    int rc = Lm_Statement(db, "SELECT path, size, mtime, country, city, general_album, favorite FROM old_tree WHERE "
                              "type = 'file' AND (length(country) > 0 OR length(general_album) > 3 OR "
                              "length(favorite) > 3 OR length(tag) > 0) AND " LM_OLD_TREE_OF_SHARE ";")
                 .Text(1, "/" + marker.strShare)
                 .Each_Row([&vItems](const Lm_Statement& row) {
                     Restore_Item item;
                     item.strPath = row.Col_Text(0);
                     item.llSize = row.Col_Int(1);
                     item.llMtime = row.Col_Int(2);
                     item.blCountry = !row.Col_Null(3);
                     item.strCountry = row.Col_Text(3);
                     item.blCity = !row.Col_Null(4);
                     item.llCity = row.Col_Int(4);
                     item.blAlbum = !row.Col_Null(5);
                     item.strAlbum = row.Col_Text(5);
                     item.blFavorite = !row.Col_Null(6);
                     item.strFavorite = row.Col_Text(6);
                     vItems.push_back(std::move(item));
                 });
    if (rc < 0)
        return rc;
    for (Restore_Item& item : vItems) {
        RAIIful_Char_Pointer id, storage;
        if (Get_Exits_File_ID(item.strPath.c_str(), id.Out()) < 0 || !id.Get())
            continue;
        long long inode = 0;
        if (Check_Valid_Image_ID_And_Get_Storage_Inode(id.Get(), storage.Out(), &inode) != 1 || !storage.Get())
            continue;
        item.strStorage = storage.Get();
        item.llInode = inode;
        vFound.push_back(std::move(item));
    }
    return 0;
}

// One file's user data back: places, albums and favourites when size and mtime are unchanged,
// tags whatever they are; a repeated restore adds no tag twice.
int restore_item(sqlite3* db, const Restore_Item& item)
{
    Lm_Statement update(db, "UPDATE LM_Media SET country = ?1, city = ?2, general_album = ?3, favorite = ?4 WHERE "
                            "storage = ?5 AND inFile = ?6 AND size = ?7 AND mtime = ?8;");
    update.Text_Or_Null(1, item.blCountry ? item.strCountry.c_str() : nullptr);
    if (item.blCity)
        update.Int(2, item.llCity);
    else
        update.Null(2);
    update.Text_Or_Null(3, item.blAlbum ? item.strAlbum.c_str() : nullptr)
        .Text_Or_Null(4, item.blFavorite ? item.strFavorite.c_str() : nullptr)
        .Text(5, item.strStorage)
        .Int(6, item.llInode)
        .Int(7, item.llSize)
        .Int(8, item.llMtime);
    int rc = update.Run();
    if (rc < 0)
        return rc;
    return Lm_Statement(db, "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT ?1, ?2, ot.tag_id, ot.user FROM "
                            "old_tree_tag ot WHERE ot.path = ?3 AND EXISTS (SELECT 1 FROM LM_Tag_List tl WHERE tl.id "
                            "= ot.tag_id) AND EXISTS (SELECT 1 FROM LM_Media m WHERE m.storage = ?1 AND m.inFile = "
                            "?2) AND NOT EXISTS (SELECT 1 FROM LM_Tag t WHERE t.storage = ?1 AND t.inode = ?2 AND "
                            "t.tag = ot.tag_id AND t.user = ot.user);")
        .Text(1, item.strStorage)
        .Int(2, item.llInode)
        .Text(3, item.strPath)
        .Run();
}

// The share's saved user data back, then its marker dropped in the last transaction.
int restore_share(sqlite3* db, const Marker& marker)
{
    std::vector<Restore_Item> vItems;
    int rc = read_restore_items(db, marker, vItems);
    if (rc < 0)
        return rc;
    Sync_Batch batch(db, "Build_Old_Path_Temp_Table");
    for (const Restore_Item& item : vItems)
        if ((rc = batch.Unit([&]() { return restore_item(db, item); })) < 0)
            return rc;
    rc = batch.Unit([&]() {
        return Lm_Statement(db, "DELETE FROM old_tree_restore WHERE share = ?1;").Text(1, marker.strShare).Run();
    });
    if (rc < 0)
        return rc;
    return batch.Finish();
}

}  // namespace

int Build_Old_Path_Temp_Table(const char* pszRoot, const char* pszName, const char* pszOldStorage,
                              long long llOldInode)
{
    if (!pszRoot || !pszName || !pszOldStorage)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    Sync_Batch batch(db, "Build_Old_Path_Temp_Table");
    rc = batch.Begin();
    if (rc < 0)
        return rc;
    rc = start_copy(db, pszRoot, pszName, llOldInode);
    if (rc < 0)
        return rc;
    std::deque<Queued_Folder> queue;
    queue.push_back(Queued_Folder{0, llOldInode, pszRoot});
    std::string storage = pszOldStorage;
    while (!queue.empty()) {
        Queued_Folder folder = std::move(queue.front());
        queue.pop_front();
        rc = batch.Unit([&]() { return copy_folder(db, storage, folder, queue); });
        if (rc < 0)
            return rc;
    }
    return batch.Finish();
}

int Prepare_Moved_Share(const char* pszShare, const char* pszNewStorage, const char* pszMapStorage,
                        long long llMapInode)
{
    if (!pszShare || !pszNewStorage)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    std::vector<Marker> vMarkers;
    int rc = open_with_markers(db, vMarkers);
    if (rc < 0)
        return rc;
    for (const Marker& marker : vMarkers) {
        if (marker.strShare != pszShare)
            continue;
        // An earlier run saved this share and was stopped: finish removing its old tree (unless the
        // share is back on that storage) and let the restore after the apply phase finish the rest.
        if (marker.strOldStorage == pszNewStorage)
            return 0;
        return remove_old_tree(db, marker);
    }
    if (!pszMapStorage || !*pszMapStorage || std::string(pszMapStorage) == pszNewStorage)
        return 0;

    // The share moved. Save its user data; nothing is removed unless the copy committed whole.
    rc = Build_Old_Path_Temp_Table((std::string("/") + pszShare).c_str(), pszShare, pszMapStorage, llMapInode);
    if (rc < 0)
        return rc;
    Marker marker{pszShare, pszMapStorage, llMapInode};
    rc = Lm_Statement(db, "INSERT OR REPLACE INTO old_tree_restore (share, old_storage, old_inode) VALUES (?1, ?2, "
                          "?3);")
             .Text(1, marker.strShare)
             .Text(2, marker.strOldStorage)
             .Int(3, marker.llOldInode)
             .Run();
    if (rc < 0)
        return rc;
    Lm_Sync_Kill_Point();
    return remove_old_tree(db, marker);
}

int Restore_Moved_Shares(const std::vector<std::string>& vCompared)
{
    RAIIful_Sqlite db;
    std::vector<Marker> vMarkers;
    int rc = open_with_markers(db, vMarkers);
    if (rc < 0)
        return rc;
    int result = 0;
    for (const Marker& marker : vMarkers) {
        // A share not yet catalogued at its new place keeps its saved copy for a later run.
        if (std::find(vCompared.begin(), vCompared.end(), marker.strShare) == vCompared.end())
            continue;
        rc = restore_share(db, marker);
        if (rc < 0 && result == 0)
            result = rc;
        Lm_Sync_Kill_Point();
    }
    return result;
}
