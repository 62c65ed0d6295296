// Move events: a moved file's row and a moved folder's subtree follow the object to its new place,
// keeping every user-made value; replaced targets and uncarriable sources are removed.
#include "catalogue/indexing/move_events.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/real_path.h"
#include "catalogue/indexing/event_place.h"
#include "catalogue/indexing/path_parts.h"
#include "host/host_util.h"
#include "catalogue/indexing/magick_library.h"
#include "catalogue/indexing/removal.h"
#include "base/root_path.h"
#include "host/shares.h"
#include "catalogue/core/sql_statement.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// EXIF orientation of an image by ImageMagick's ping: 1 to 8, or 0 when unknown.
int ping_orientation(const std::string& path)
{
    // Magick_Library() is nullptr when MagickWand cannot be loaded or lacks a call, and
    // NewMagickWand may fail too; either way the orientation is 0 (unknown) and no wand is
    // created.
    const Magick_Calls* magick = Magick_Library();
    MagickWand* wand = magick ? magick->NewMagickWand() : nullptr;
    if (!wand)
        return 0;
    int orientation = 0;
    // A ping reads the image's header through the real path behind the logical one, not its
    // pixels; a failed ping leaves the orientation at 0.
    if (magick->MagickPingImage(wand, Lm_Path(path).c_str()) == MagickTrue) {
        int value = (int)magick->MagickGetImageOrientation(wand);
        // A value outside EXIF's 1 to 8 counts as unknown; the caller then binds NULL, so the row
        // keeps its old orientation.
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    // The wand is destroyed whether or not the ping succeeded.
    magick->DestroyMagickWand(wand);
    return orientation;
}

// The rows of other tables keyed by a media's (storage, inode) follow it to a new key: every table
// with a foreign key on LM_Media (time zones, and the smart-album tables where they exist), and
// the tags and covers, which carry the key without a foreign key. The caller has deferred the
// foreign-key checks to the commit.
int move_media_dependants(sqlite3* pSqlite, const std::string& strOldStorage, long long llOldInode,
                          const std::string& strNewStorage, long long llNewInode)
{
    // The key updates below break foreign keys until every dependant has moved, so they must run
    // inside the caller's open transaction.
    assert(!sqlite3_get_autocommit(pSqlite));
    struct Child {
        std::string strTable, strStorageColumn, strInodeColumn;
    };
    // These two tables carry the (storage, inode) key without declaring a foreign key, so the
    // schema query cannot find them and they are listed by hand.
    std::vector<Child> vChildren = {{"LM_Tag", "storage", "inode"}, {"LM_Album_Cover", "storage", "inode"}};
    {
        // Lists each column of every foreign key on LM_Media; the ordering keeps the columns of
        // one foreign key together, in their declared order.
        Lm_Statement query(pSqlite,
                           "SELECT m.name, f.id, f.seq, f.\"from\", f.\"to\" FROM sqlite_master AS m, "
                           "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' AND f.\"table\" = "
                           "'LM_Media' ORDER BY m.name, f.id, f.seq;");
        std::string lastKey;
        int rc = query.Each_Row([&](const Lm_Statement& row) {
            const char* table = row.Col_Chars(0);
            const char* from = row.Col_Chars(3);
            const char* to = row.Col_Chars(4);
            if (!table || !from)
                return;
            // A table with two foreign keys on LM_Media gives two keys ("T#0", "T#1") and so two
            // entries, each updated on its own.
            std::string key = std::string(table) + "#" + std::to_string((int)row.Col_Int(1));
            if (key != lastKey) {
                vChildren.push_back({table, "", ""});
                lastKey = key;
            }
            // Without named parent columns the key is LM_Media's primary key: storage, inFile.
            std::string parent = to ? to : (row.Col_Int(2) == 0 ? "storage" : "inFile");
            // A column mapped to any other parent column is ignored; the entry then lacks a column
            // and is skipped below.
            if (strcasecmp(parent.c_str(), "storage") == 0)
                vChildren.back().strStorageColumn = from;
            else if (strcasecmp(parent.c_str(), "inFile") == 0)
                vChildren.back().strInodeColumn = from;
        });
        if (rc < 0)
            return rc;
    }
    for (const Child& child : vChildren) {
        // Only an entry with both a storage and an inode column can be rekeyed; a foreign key on
        // other LM_Media columns is passed over.
        if (child.strStorageColumn.empty() || child.strInodeColumn.empty())
            continue;
        // The table and its key columns are named by the schema, so this statement is composed.
        Sql_Text sql(
            sqlite3_mprintf("UPDATE \"%w\" SET \"%w\" = ?1, \"%w\" = ?2 WHERE \"%w\" = ?3 AND \"%w\" = ?4;",
                            child.strTable.c_str(), child.strStorageColumn.c_str(), child.strInodeColumn.c_str(),
                            child.strStorageColumn.c_str(), child.strInodeColumn.c_str()));
        // sqlite3_mprintf returns null only when it cannot allocate the text.
        if (!sql)
            return LM_E_NO_MEMORY;
        // The new key is bound to ?1 and ?2 and the old key to ?3 and ?4; the first failure ends
        // the loop and leaves the transaction to the caller.
        int rc = Lm_Statement(pSqlite, sql.get())
                     .Text(1, strNewStorage)
                     .Int(2, llNewInode)
                     .Text(3, strOldStorage)
                     .Int(4, llOldInode)
                     .Run();
        if (rc < 0)
            return rc;
    }
    return 0;
}

// The catalogued descendants of a folder, the folder itself not included. UNION, not UNION ALL:
// a loop in damaged parent links must end.
#define LM_SUBTREE_CTE                                                                                \
    "WITH RECURSIVE get_child(inFile) AS (SELECT inFile FROM LM_Folder WHERE storage = ?1 AND inPar = ?2 " \
    "UNION SELECT info.inFile FROM LM_Folder AS info INNER JOIN get_child ON info.inPar = get_child.inFile " \
    "AND info.storage = ?1) "

}  // namespace

int Update_Moved_Folder_Subtree(sqlite3* db, const char* pszStorage, long long llFolder, int nLevelDelta,
                                const char* pszShare, const char* pszUser)
{
    // The user may be null and is stored as ''; the storage and share may not.
    if (!db || !pszStorage || !pszShare)
        return LM_E_INVALID;
    // The subtree follows its folder inside the caller's transaction, never in steps of its own.
    assert(!sqlite3_get_autocommit(db));
    std::string storage = pszStorage;
    std::string share = pszShare;
    std::string user = pszUser ? pszUser : "";
    int rc = 0;
    // The level shift is skipped when the folder keeps its depth. For example, a folder moved from
    // level 2 to level 5 gives a delta of 3, and a descendant at level 3 becomes 6.
    if (nLevelDelta != 0) {
        rc = Lm_Statement(db, LM_SUBTREE_CTE "UPDATE LM_Folder SET `level` = `level` + ?3 WHERE `storage` = ?1 "
                              "AND `inFile` IN (SELECT inFile FROM get_child);")
                 .Text(1, storage)
                 .Int(2, llFolder)
                 .Int(3, nLevelDelta)
                 .Run();
        if (rc < 0)
            return rc;
    }
    // IS NOT also matches NULL values, and it limits the write to rows whose user actually
    // differs.
    rc = Lm_Statement(db, LM_SUBTREE_CTE "UPDATE LM_Folder SET `user` = ?3 WHERE `storage` = ?1 "
                          "AND `inFile` IN (SELECT inFile FROM get_child) AND `user` IS NOT ?3;")
             .Text(1, storage)
             .Int(2, llFolder)
             .Text(3, user)
             .Run();
    if (rc < 0)
        return rc;
    // Media directly in the moved folder (inPar = ?2) and media in any descendant take the new
    // share and user; the folder's own LM_Folder row is left to the caller.
    return Lm_Statement(db, LM_SUBTREE_CTE "UPDATE LM_Media SET `share_folder` = ?3, `user` = ?4 WHERE "
                            "`storage` = ?1 AND (`inPar` = ?2 OR `inPar` IN (SELECT inFile FROM get_child)) "
                            "AND (`share_folder` IS NOT ?3 OR `user` IS NOT ?4);")
        .Text(1, storage)
        .Int(2, llFolder)
        .Text(3, share)
        .Text(4, user)
        .Run();
}

int Update_File_Move_Event_Info(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo)
{
    if (!ptFrom || !ptTo)
        return LM_E_INVALID;
    std::string fromPath = Event_Path(ptFrom);
    std::string toPath = Event_Path(ptTo);
    std::string fromFolder = Lm_Path_Folder(fromPath), fromName = Lm_Path_Name(fromPath);
    std::string toFolder = Lm_Path_Folder(toPath), toName = Lm_Path_Name(toPath);

    struct stat stFolder, stTarget;
    // stat follows links; a vanished target folder or file ends the call with its negated errno
    // before the catalogue is opened.
    if (stat(Lm_Path(toFolder).c_str(), &stFolder) != 0)
        return -errno;
    if (stat(Lm_Path(toPath).c_str(), &stTarget) != 0)
        return -errno;

    std::string source = Event_Storage(fromPath);
    std::string target = Event_Storage(toPath);
    // A path on no storage has no row to move, so the call ends with 0.
    if (source.empty() || target.empty())
        return 0;
    Event_Place place;
    if (Event_Row_Place_Of(toPath, place) < 0)
        return LM_E_NO_PLACE;

    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // The catalogue row is found by the source's old inode; no row gives LM_E_NO_ROW.
    long long llFrom = (long long)ptFrom->idInode;
    std::string type;
    if ((rc = Event_Media_Type(db, source, llFrom, type)) <= 0)
        return rc < 0 ? rc : LM_E_NO_ROW;
    // The image is pinged before the transaction begins; a video keeps its orientation (NULL is
    // bound below).
    int orientation = type == "image" ? ping_orientation(toPath) : 0;

    long long llNew = (long long)stTarget.st_ino;
    // For example, a move across file systems gives the file a new inode, and a move between
    // storages changes the storage; either one changes the key.
    bool blKeyChanges = source != target || llNew != llFrom;
    RAIIful_Sqlite_Transaction transaction;
    if ((rc = transaction.Begin(db, "Update_File_Move_Event_Info")) < 0)
        return rc;
    if (blKeyChanges) {
        // With checks deferred to the commit, the media row may take its new key before its
        // dependants follow it.
        rc = Sqlite_Exec_Statement(db, "PRAGMA defer_foreign_keys = ON;");
        if (rc < 0)
            return rc;
    }
    // The checksum is kept only when size and mtime are unchanged, and cleared to '' otherwise.
    // The old name in the WHERE clause keeps a row of another name under the same key from being
    // moved.
    Lm_Statement update(db,
                        "UPDATE LM_Media SET `storage` = ?1, `inFile` = ?2, `inPar` = ?3, `name` = ?4, "
                        "`md5sum` = CASE WHEN `size` IS ?5 AND `mtime` IS ?6 THEN `md5sum` ELSE '' END, "
                        "`size` = ?5, `mtime` = ?6, `orientation` = COALESCE(?7, `orientation`), "
                        "`share_folder` = ?8, `user` = ?9 "
                        "WHERE `storage` = ?10 AND `inFile` = ?11 AND `name` = ?12;");
    update.Text(1, target)
        .Int(2, llNew)
        .Int(3, (long long)stFolder.st_ino)
        .Text(4, toName)
        .Int(5, (long long)stTarget.st_size)
        .Int(6, (long long)stTarget.st_mtime)
        .Text(8, place.strShare)
        .Text(9, place.strUser)
        .Text(10, source)
        .Int(11, llFrom)
        .Text(12, fromName);
    // An unknown orientation binds NULL, so COALESCE keeps the stored value.
    if (orientation > 0)
        update.Int(7, orientation);
    else
        update.Null(7);
    if ((rc = Event_Update_Row(update)) < 0)
        return rc;
    // The dependants follow only after the media row holds the new key, so every foreign key
    // points at an existing row by the commit.
    if (blKeyChanges) {
        rc = move_media_dependants(db, source, llFrom, target, llNew);
        if (rc < 0)
            return rc;
    }
    // Any earlier return leaves the transaction uncommitted.
    return transaction.Commit();
}

int Remove_Files_Replaced_By_Move(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo)
{
    if (!ptFrom || !ptTo)
        return LM_E_INVALID;
    std::string toPath = Event_Path(ptTo);
    std::string toFolder = Lm_Path_Folder(toPath), toName = Lm_Path_Name(toPath);
    std::string source = Event_Storage(Event_Path(ptFrom));
    std::string target = Event_Storage(toPath);
    if (source.empty() || target.empty())
        return 0;
    struct stat stFolder, stTarget;
    // lstat does not follow a link; a target or folder that is gone means there is nothing to
    // replace, and the call returns 0 rather than an error.
    if (lstat(Lm_Path(toFolder).c_str(), &stFolder) != 0 || lstat(Lm_Path(toPath).c_str(), &stTarget) != 0)
        return 0;

    std::vector<long long> vReplaced;
    {
        RAIIful_Sqlite db;
        int rc = Sqlite_Open_Lumaro(db.Out());
        if (rc < 0)
            return rc;
        // The rows selected have the target's folder and name but another inode, excluding the
        // move's own source row in case it has not been rekeyed yet.
        Lm_Statement query(db,
                           "SELECT `inFile` FROM LM_Media WHERE `storage` = ?1 AND `inPar` = ?2 AND `name` = ?3 "
                           "AND `inFile` != ?4 AND NOT (`storage` = ?5 AND `inFile` = ?6);");
        query.Text(1, target)
            .Int(2, (long long)stFolder.st_ino)
            .Text(3, toName)
            .Int(4, (long long)stTarget.st_ino)
            .Text(5, source)
            .Int(6, (long long)ptFrom->idInode);
        // The inodes are gathered first, and this connection closes at the block's end before any
        // removal starts.
        rc = query.Each_Row([&](const Lm_Statement& row) { vReplaced.push_back(row.Col_Int(0)); });
        if (rc < 0)
            return rc;
    }
    int nRemoved = 0;
    for (long long llInode : vReplaced) {
        int rc = Remove_File_Inner(target.c_str(), llInode, true);
        // A row that is already gone (LM_E_NO_ROW) is tolerated but not counted; the result is the
        // number of rows removed.
        if (rc < 0 && rc != LM_E_NO_ROW)
            return rc;
        if (rc >= 0)
            ++nRemoved;
    }
    return nRemoved;
}

// A parent folder without a row is fine only for a media-source root: the home's ZeDuzov folder,
// or the root of the share. 0 when the target is that root; -153 a home folder elsewhere; -161
// ZeDuzov unknown; -61 another folder of a share, or a share without a path; -12 / -22 the share's
// path unresolvable.
static int check_source_root(const Event_Place& place, const std::string& toPath)
{
    // A home folder's only root is the user's ZeDuzov folder, compared as a trimmed logical path.
    if (place.strShare == "Home") {
        RAIIful_Char_Pointer zeduzov;
        if (Get_User_Home_Default_LM_Path(place.strUser.c_str(), zeduzov.Out()) < 0 || !zeduzov.Get())
            return LM_E_FAILED;
        return Lm_Path_Trimmed(zeduzov.Get()) == toPath ? 0 : LM_E_REFUSED;
    }
    char shareFolder[4096];
    if (Get_Share_Path(place.strShare.c_str(), shareFolder, sizeof shareFolder) < 0)
        return LM_E_NO_ROW;
    RAIIful_Char_Pointer real;
    // The share's folder is resolved to its real path before the comparison, so a link to the
    // share's root is not mistaken for that root.
    int rc = Content_Real_Path(AT_FDCWD, shareFolder, *real.Out());
    if (rc < 0 || !real.Get())
        return rc == LM_E_NO_MEMORY ? LM_E_NO_MEMORY : LM_E_INVALID;
    return Lm_Path_Trimmed(real.Get()) == toPath ? 0 : LM_E_NO_ROW;
}

int Update_Folder_Move_Event_Info(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo)
{
    if (!ptFrom || !ptTo)
        return LM_E_INVALID;
    std::string fromPath = Event_Path(ptFrom);
    // The target path is trimmed so that it compares equal to the trimmed root paths in
    // check_source_root.
    std::string toPath = Lm_Path_Trimmed(Event_Path(ptTo));
    std::string source = Event_Storage(fromPath);
    std::string target = Event_Storage(toPath);
    if (source.empty() || target.empty())
        return 0;

    std::string parentPath = Lm_Path_Folder(toPath), folderName = Lm_Path_Name(toPath);
    struct stat stTarget, stParent;
    // The target and its parent must both still be folders, checked without following links.
    if (lstat(Lm_Path(toPath).c_str(), &stTarget) != 0 || !S_ISDIR(stTarget.st_mode))
        return LM_E_INVALID;
    if (lstat(Lm_Path(parentPath).c_str(), &stParent) != 0 || !S_ISDIR(stParent.st_mode))
        return LM_E_INVALID;
    Event_Place place;
    if (Event_Row_Place_Of(toPath, place) < 0)
        return LM_E_NO_PLACE;

    long long llFrom = (long long)ptFrom->idInode;
    long long llTarget = (long long)stTarget.st_ino;
    // A move that changes a folder's storage or inode is a copy: its rows cannot follow it.
    if (source != target || llTarget != llFrom)
        return LM_E_NO_ROW;

    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;

    int nParentLevel = 0;
    // Event_Folder_Level answers 0 when the parent has no row; that is allowed only for a source
    // root, whose level then becomes 0 through nParentLevel = -1.
    if ((rc = Event_Folder_Level(db, target, (long long)stParent.st_ino, &nParentLevel)) < 0)
        return rc;
    if (rc == 0) {
        if ((rc = check_source_root(place, toPath)) < 0)
            return rc;
        nParentLevel = -1;
    }
    int nOldLevel = 0;
    // The moved folder must have its own row; without one the call returns LM_E_NO_ROW.
    if ((rc = Event_Folder_Level(db, source, llFrom, &nOldLevel)) <= 0)
        return rc < 0 ? rc : LM_E_NO_ROW;
    int nNewLevel = nParentLevel + 1;

    RAIIful_Sqlite_Transaction transaction;
    if ((rc = transaction.Begin(db, "Update_Folder_Move_Event_Info")) < 0)
        return rc;

    // A folder replaced by the move (an empty folder renamed over) leaves a stale row of that name.
    std::vector<long long> vReplaced;
    {
        // The rows selected have the parent and name the folder now has but another inode; each
        // one's files are removed inside this transaction.
        Lm_Statement query(db,
                           "SELECT `inFile` FROM LM_Folder WHERE `storage` = ?1 AND `inPar` = ?2 AND `name` = ?3 "
                           "AND `inFile` != ?4;");
        query.Text(1, target).Int(2, (long long)stParent.st_ino).Text(3, folderName).Int(4, llTarget);
        rc = query.Each_Row([&](const Lm_Statement& row) { vReplaced.push_back(row.Col_Int(0)); });
        if (rc < 0)
            return rc;
    }
    std::vector<LM_Removed_File> vRemoved;
    for (long long llInode : vReplaced) {
        // The removed files gathered in vRemoved are reported only after the commit.
        rc = Remove_Folder_Files_Batch(db, target.c_str(), llInode, true, vRemoved);
        if (rc < 0)
            return rc;
    }

    // The row keeps its key and takes its new parent, level, name and user; time becomes the
    // folder's mtime.
    Lm_Statement update(db,
                        "UPDATE LM_Folder SET `storage` = ?1, `inFile` = ?2, `inPar` = ?3, `level` = ?4, "
                        "`name` = ?5, `time` = ?6, `user` = ?7 WHERE `storage` = ?8 AND `inFile` = ?9;");
    update.Text(1, target)
        .Int(2, llTarget)
        .Int(3, (long long)stParent.st_ino)
        .Int(4, nNewLevel)
        .Text(5, folderName)
        .Int(6, (long long)stTarget.st_mtime)
        .Text(7, place.strUser)
        .Text(8, source)
        .Int(9, llFrom);
    if ((rc = Event_Update_Row(update)) < 0)
        return rc;

    // The subtree shifts by the same number of levels as the folder; for example, a move from
    // level 4 under a root parent (new level 0) gives a delta of -4.
    rc = Update_Moved_Folder_Subtree(db, target.c_str(), llTarget, nNewLevel - nOldLevel, place.strShare.c_str(),
                                     place.strUser.c_str());
    if (rc < 0)
        return rc;
    // Any row in the table with a NULL level is set to 0, not only rows of the moved subtree.
    rc = Sqlite_Exec_Statement(db, "UPDATE LM_Folder SET `level` = 0 WHERE `level` IS NULL;");
    if (rc < 0)
        return rc;
    rc = transaction.Commit();
    // Removed files are reported only when the commit succeeded, so a failed move reports none.
    if (rc == 0 && !vRemoved.empty())
        Add_Removed_FileIDs_To_File(vRemoved);
    return rc;
}

int Remove_Folder_Move_Source(const libcontent::_file_event_* ptFrom)
{
    if (!ptFrom)
        return LM_E_INVALID;
    std::string source = Event_Storage(Event_Path(ptFrom));
    if (source.empty())
        return 0;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // No row for the source folder returns 0 with nothing removed; a lookup failure returns its
    // code.
    if ((rc = Event_Folder_Level(db, source, (long long)ptFrom->idInode, nullptr)) <= 0)
        return rc;
    RAIIful_Sqlite_Transaction transaction;
    if ((rc = transaction.Begin(db, "Remove_Folder_Move_Source")) < 0)
        return rc;
    std::vector<LM_Removed_File> vRemoved;
    // The source folder's catalogued files are removed in one batch inside the transaction, and
    // their ids are reported only after a successful commit.
    rc = Remove_Folder_Files_Batch(db, source.c_str(), (long long)ptFrom->idInode, true, vRemoved);
    if (rc < 0)
        return rc;
    rc = transaction.Commit();
    if (rc == 0)
        Add_Removed_FileIDs_To_File(vRemoved);
    return rc;
}
