// The moved-share procedure of the full synchronisation: save, remove, re-catalogue, restore, with
// a marker that survives a kill until the restore has committed.
#include "catalogue/indexing/moved_share.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/indexing/full_sync.h"
#include "host/host_util.h"
#include "catalogue/core/media_id.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/sync_batch.h"
#include "catalogue/indexing/sync_stmt.h"

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const create_old_tree_sql =
    "DROP TABLE IF EXISTS old_tree_tag;"
    "DROP TABLE IF EXISTS old_tree;"
    "CREATE TABLE old_tree (path TEXT PRIMARY KEY, type TEXT, name TEXT, inode INTEGER, parent INTEGER, "
    "level INTEGER, mtime INTEGER, size INTEGER, country TEXT, city TEXT, general_album TEXT, favorite TEXT, "
    "tag TEXT);"
    "CREATE TABLE old_tree_tag (path TEXT NOT NULL, tag_id INTEGER NOT NULL, tag TEXT NOT NULL, "
    "user TEXT NOT NULL, PRIMARY KEY(path, tag, user), FOREIGN KEY(path) REFERENCES old_tree(path));";

// The marker of a move whose restore has not committed yet.
const char* const create_marker_sql =
    "CREATE TABLE IF NOT EXISTS old_tree_restore (share TEXT PRIMARY KEY, old_storage TEXT NOT NULL, "
    "old_inode INTEGER NOT NULL);";

// The rows of one share's copy: its root path ?1 ("/Share") and everything below it.
#define LM_OLD_TREE_OF_SHARE "(path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || '/')"

// Two shares may move in one run: the copy of another share whose restore is still due is kept.
const char* const keep_old_tree_sql =
    "CREATE TABLE IF NOT EXISTS old_tree (path TEXT PRIMARY KEY, type TEXT, name TEXT, inode INTEGER, "
    "parent INTEGER, level INTEGER, mtime INTEGER, size INTEGER, country TEXT, city TEXT, general_album TEXT, "
    "favorite TEXT, tag TEXT);"
    "CREATE TABLE IF NOT EXISTS old_tree_tag (path TEXT NOT NULL, tag_id INTEGER NOT NULL, tag TEXT NOT NULL, "
    "user TEXT NOT NULL, PRIMARY KEY(path, tag, user), FOREIGN KEY(path) REFERENCES old_tree(path));";

struct Queued_Folder {
    int nLevel;
    long long llInode;
    std::string strPath;
};

std::string child_path(const std::string& strParent, const std::string& strName)
{
    return strParent.empty() ? strName : strParent + "/" + strName;
}

// One folder of the old tree: its subfolders (queued), files and tags into the copy.
int copy_folder(sqlite3* db, const std::string& strStorage, const Queued_Folder& folder,
                std::deque<Queued_Folder>& queue)
{
    {
        Sync_Stmt sub(db, "SELECT inFile, name FROM LM_Folder WHERE storage = ?1 AND inPar = ?2;");
        sub.Text(1, strStorage).Int(2, folder.llInode);
        int rc = sub.First();
        for (; rc == 1; rc = sub.Next()) {
            Queued_Folder child{folder.nLevel + 1, sub.Col_Int(0), child_path(folder.strPath, sub.Col_Text(1))};
            int wrc = Sync_Stmt(db, "INSERT OR IGNORE INTO old_tree (path, type, name, inode, parent, level) VALUES "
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
        if (rc < 0)
            return rc;
    }
    {
        Sync_Stmt files(db, "SELECT f.inFile, f.name, f.mtime, f.size, f.country, f.city, f.general_album, "
                            "f.favorite, IFNULL(GROUP_CONCAT(tl.tag, ','), '') FROM LM_Media f LEFT JOIN LM_Tag t ON "
                            "t.storage = f.storage AND t.inode = f.inFile LEFT JOIN LM_Tag_List tl ON tl.id = t.tag "
                            "WHERE f.storage = ?1 AND f.inPar = ?2 GROUP BY f.inFile;");
        files.Text(1, strStorage).Int(2, folder.llInode);
        int rc = files.First();
        for (; rc == 1; rc = files.Next()) {
            Sync_Stmt insert(db, "INSERT OR IGNORE INTO old_tree (path, type, name, inode, parent, level, mtime, size, "
                                 "country, city, general_album, favorite, tag) VALUES (?1, 'file', ?2, ?3, ?4, ?5, ?6, "
                                 "?7, ?8, ?9, ?10, ?11, ?12);");
            std::string name = files.Col_Text(1);
            insert.Text(1, child_path(folder.strPath, name))
                .Text(2, name)
                .Int(3, files.Col_Int(0))
                .Int(4, folder.llInode)
                .Int(5, folder.nLevel + 1)
                .Int(6, files.Col_Int(2))
                .Int(7, files.Col_Int(3));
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
        if (rc < 0)
            return rc;
    }
    Sync_Stmt tags(db, "SELECT f.name, t.user, tl.id AS tag_id, tl.tag FROM LM_Media f JOIN LM_Tag t ON t.storage = "
                       "f.storage AND t.inode = f.inFile JOIN LM_Tag_List tl ON tl.id = t.tag WHERE f.storage = ?1 AND "
                       "f.inPar = ?2;");
    tags.Text(1, strStorage).Int(2, folder.llInode);
    int rc = tags.First();
    for (; rc == 1; rc = tags.Next()) {
        int wrc = Sync_Stmt(db, "INSERT OR IGNORE INTO old_tree_tag (path, tag_id, tag, user) VALUES (?1, ?2, ?3, ?4);")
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

struct Marker {
    std::string strShare;
    std::string strOldStorage;
    long long llOldInode = 0;
};

int read_markers(sqlite3* db, std::vector<Marker>& vMarkers)
{
    int rc = Sqlite_Exec_Statement(db, create_marker_sql);
    if (rc < 0)
        return rc;
    Sync_Stmt query(db, "SELECT share, old_storage, old_inode FROM old_tree_restore;");
    rc = query.First();
    for (; rc == 1; rc = query.Next())
        vMarkers.push_back(Marker{query.Col_Text(0), query.Col_Text(1), query.Col_Int(2)});
    return rc < 0 ? rc : 0;
}

// Removes what is left of the old tree, deepest folders first so no transaction grows large.
// Location albums stay. The removed media go to the removed-file list after each commit.
int remove_old_tree(sqlite3* db, const Marker& marker)
{
    std::vector<long long> vFolders;
    {
        Sync_Stmt query(db, "SELECT inode FROM old_tree WHERE type = 'folder' AND " LM_OLD_TREE_OF_SHARE
                            " ORDER BY level DESC;");
        query.Text(1, "/" + marker.strShare);
        int rc = query.First();
        for (; rc == 1; rc = query.Next())
            vFolders.push_back(query.Col_Int(0));
        if (rc < 0)
            return rc;
    }
    vFolders.push_back(marker.llOldInode);  // the root last, with anything the copy did not see
    std::vector<LM_Removed_File> vRemoved;
    Sync_Batch batch(db, "Remove_Folder_Files_Inner");
    batch.fnAfterCommit = [&vRemoved]() {
        if (!vRemoved.empty())
            Add_Removed_FileIDs_To_File(vRemoved);
        vRemoved.clear();
    };
    for (long long inode : vFolders) {
        int rc = batch.Begin();
        if (rc < 0)
            return rc;
        size_t before = vRemoved.size();
        rc = Remove_Folder_Files_Batch(db, marker.strOldStorage.c_str(), inode, false, vRemoved);
        if (rc < 0) {
            vRemoved.resize(before);
            batch.Abandon();
            return rc;
        }
        rc = batch.Done();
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

int restore_share(sqlite3* db, const Marker& marker)
{
    std::vector<Restore_Item> vItems;
    {
        Sync_Stmt query(db, "SELECT path, size, mtime, country, city, general_album, favorite FROM old_tree WHERE "
                            "type = 'file' AND (length(country) > 0 OR length(general_album) > 3 OR length(favorite) > "
                            "3 OR length(tag) > 0) AND " LM_OLD_TREE_OF_SHARE ";");
        query.Text(1, "/" + marker.strShare);
        int rc = query.First();
        for (; rc == 1; rc = query.Next()) {
            Restore_Item item;
            item.strPath = query.Col_Text(0);
            item.llSize = query.Col_Int(1);
            item.llMtime = query.Col_Int(2);
            item.blCountry = !query.Col_Null(3);
            item.strCountry = query.Col_Text(3);
            item.blCity = !query.Col_Null(4);
            item.llCity = query.Col_Int(4);
            item.blAlbum = !query.Col_Null(5);
            item.strAlbum = query.Col_Text(5);
            item.blFavorite = !query.Col_Null(6);
            item.strFavorite = query.Col_Text(6);
            vItems.push_back(std::move(item));
        }
        if (rc < 0)
            return rc;
    }
    // The files' new keys are looked up before any transaction opens.
    std::vector<Restore_Item> vFound;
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
    Sync_Batch batch(db, "Build_Old_Path_Temp_Table");
    for (const Restore_Item& item : vFound) {
        int rc = batch.Begin();
        if (rc < 0)
            return rc;
        Sync_Stmt update(db, "UPDATE LM_Media SET country = ?1, city = ?2, general_album = ?3, favorite = ?4 WHERE "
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
        rc = update.Run();
        if (rc < 0)
            return rc;
        // Tags come back whatever the size and mtime; a repeated restore adds none twice.
        rc = Sync_Stmt(db, "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT ?1, ?2, ot.tag_id, ot.user FROM "
                           "old_tree_tag ot WHERE ot.path = ?3 AND EXISTS (SELECT 1 FROM LM_Tag_List tl WHERE tl.id = "
                           "ot.tag_id) AND EXISTS (SELECT 1 FROM LM_Media m WHERE m.storage = ?1 AND m.inFile = ?2) AND "
                           "NOT EXISTS (SELECT 1 FROM LM_Tag t WHERE t.storage = ?1 AND t.inode = ?2 AND t.tag = "
                           "ot.tag_id AND t.user = ot.user);")
                 .Text(1, item.strStorage)
                 .Int(2, item.llInode)
                 .Text(3, item.strPath)
                 .Run();
        if (rc < 0)
            return rc;
        rc = batch.Done();
        if (rc < 0)
            return rc;
    }
    int rc = batch.Begin();
    if (rc < 0)
        return rc;
    rc = Sync_Stmt(db, "DELETE FROM old_tree_restore WHERE share = ?1;").Text(1, marker.strShare).Run();
    if (rc < 0)
        return rc;
    return batch.Finish();
}

}  // namespace

int Build_Old_Path_Temp_Table(const char* pszRoot, const char* pszName, const char* pszOldStorage,
                              long long llOldInode)
{
    if (!pszRoot || !pszName || !pszOldStorage)
        return -22;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    Sync_Batch batch(db, "Build_Old_Path_Temp_Table");
    rc = batch.Begin();
    if (rc < 0)
        return rc;
    long long llOthers = 0;
    rc = Sqlite_Exec_Statement(db, create_marker_sql);
    if (rc < 0)
        return rc;
    {
        Sync_Stmt others(db, "SELECT COUNT(*) FROM old_tree_restore WHERE share != ?1;");
        others.Text(1, pszName);
        rc = others.First();
        if (rc < 0)
            return rc;
        llOthers = others.Col_Int(0);
    }
    if (llOthers == 0) {
        rc = Sqlite_Exec_Statement(db, create_old_tree_sql);
    } else {
        rc = Sqlite_Exec_Statement(db, keep_old_tree_sql);
        if (rc >= 0)
            rc = Sync_Stmt(db, "DELETE FROM old_tree_tag WHERE " LM_OLD_TREE_OF_SHARE ";").Text(1, pszRoot).Run();
        if (rc >= 0)
            rc = Sync_Stmt(db, "DELETE FROM old_tree WHERE " LM_OLD_TREE_OF_SHARE ";").Text(1, pszRoot).Run();
    }
    if (rc < 0)
        return rc;
    rc = Sync_Stmt(db, "INSERT INTO old_tree (path, type, name, inode, parent, level) VALUES (?1, 'folder', ?2, ?3, "
                       "-1, ?4);")
             .Text(1, pszRoot)
             .Text(2, pszName)
             .Int(3, llOldInode)
             .Int(4, 0)
             .Run();
    if (rc < 0)
        return rc;
    std::deque<Queued_Folder> queue;
    queue.push_back(Queued_Folder{0, llOldInode, pszRoot});
    std::string storage = pszOldStorage;
    while (!queue.empty()) {
        Queued_Folder folder = std::move(queue.front());
        queue.pop_front();
        rc = batch.Begin();
        if (rc < 0)
            return rc;
        rc = copy_folder(db, storage, folder, queue);
        if (rc < 0)
            return rc;
        rc = batch.Done();
        if (rc < 0)
            return rc;
    }
    return batch.Finish();
}

int Prepare_Moved_Share(const char* pszShare, const char* pszNewStorage, const char* pszMapStorage,
                        long long llMapInode)
{
    if (!pszShare || !pszNewStorage)
        return -22;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    std::vector<Marker> vMarkers;
    rc = read_markers(db, vMarkers);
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
    rc = Sync_Stmt(db, "INSERT OR REPLACE INTO old_tree_restore (share, old_storage, old_inode) VALUES (?1, ?2, ?3);")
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
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    std::vector<Marker> vMarkers;
    rc = read_markers(db, vMarkers);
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
