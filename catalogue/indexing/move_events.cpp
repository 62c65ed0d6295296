// Move events: a moved file's row and a moved folder's subtree follow the object to its new place,
// keeping every user-made value; replaced targets and uncarriable sources are removed.
#include "catalogue/indexing/move_events.h"

#include "catalogue/core/dbcontrol.h"
#include "host/host_util.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/magick_compat.h"
#include "catalogue/core/media_id.h"
#include "catalogue/indexing/removal.h"
#include "base/root_path.h"
#include "host/shares.h"
#include "catalogue/core/sql_statement.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The path of a record, never read past its field.
std::string event_path(const libcontent::_file_event_* ptEvent)
{
    return std::string(ptEvent->szFilePath, strnlen(ptEvent->szFilePath, LM_EVENT_PATH_SIZE));
}

// Folder part and last component of a path ("/a/b" gives "/a" and "b"; "/b" gives "/" and "b").
void split_path(const std::string& strPath, std::string& strFolder, std::string& strName)
{
    std::string path = strPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        strFolder = ".";
        strName = path;
        return;
    }
    strFolder = slash == 0 ? "/" : path.substr(0, slash);
    strName = path.substr(slash + 1);
}

std::string without_trailing_slashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Storage name of a logical path, or "" when it lies on no storage.
std::string storage_of(const std::string& path)
{
    RAIIful_Char_Pointer storage;
    if (Get_Storage_From_Path(path.c_str(), *storage.Out()) < 0 || !storage.Get())
        return "";
    return storage.Get();
}

// What the rows of a place hold in `share_folder` and `user`: "Home" and the owner inside a home,
// the share's name and '' elsewhere.
struct Place {
    std::string strShare;
    std::string strUser;
    bool blPureUserHome = false;
};

int place_of(const std::string& path, Place& place)
{
    RAIIful_Char_Pointer share;
    RAIIful_Char_Pointer user;
    int blPure = 0;
    int rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, path.c_str(), *share.Out(), user.Out(), blPure);
    if (rc < 0 || !share.Get())
        return -192;
    if (Is_Home_Shared_Folder(share.Get()) == 1) {
        if (!user.Get())
            return -192;
        place.strShare = "Home";
        place.strUser = user.Get();
        place.blPureUserHome = blPure != 0;
    } else {
        place.strShare = share.Get();
        place.strUser.clear();
    }
    return 0;
}

using Statement = Lm_Statement;

// BEGIN IMMEDIATE on a plain connection, whose foreign keys were switched on before the
// transaction began (a pragma inside a transaction is ignored). Rolled back unless committed.
class Write_Transaction {
public:
    explicit Write_Transaction(sqlite3* pSqlite) : db_(pSqlite) {}
    ~Write_Transaction()
    {
        if (open_)
            Sqlite_End_Transaction(db_, 0);
    }
    Write_Transaction(const Write_Transaction&) = delete;
    Write_Transaction& operator=(const Write_Transaction&) = delete;

    int Begin(const char* pszCaller)
    {
        int rc = Sqlite_Begin_Immediate(db_, pszCaller);
        open_ = rc == 0;
        return rc;
    }
    int Commit()
    {
        open_ = false;
        return Sqlite_End_Transaction(db_, 1);
    }

private:
    sqlite3* db_;
    bool open_ = false;
};

// EXIF orientation of an image by ImageMagick's ping: 1 to 8, or 0 when unknown.
int ping_orientation(const std::string& path)
{
    Image_Metadata_Process_Setup();
    MagickWand* wand = NewMagickWand();
    if (!wand)
        return 0;
    int orientation = 0;
    if (MagickPingImage(wand, Lm_Path(path).c_str()) == MagickTrue) {
        int value = (int)MagickGetImageOrientation(wand);
        if (value >= 1 && value <= 8)
            orientation = value;
    }
    DestroyMagickWand(wand);
    return orientation;
}

// The rows of other tables keyed by a media's (storage, inode) follow it to a new key: every table
// with a foreign key on LM_Media (time zones, and the smart-album tables where they exist), and
// the tags and covers, which carry the key without a foreign key. The caller has deferred the
// foreign-key checks to the commit.
int move_media_dependants(sqlite3* pSqlite, const std::string& strOldStorage, long long llOldInode,
                          const std::string& strNewStorage, long long llNewInode)
{
    struct Child {
        std::string strTable, strStorageColumn, strInodeColumn;
    };
    std::vector<Child> vChildren = {{"LM_Tag", "storage", "inode"}, {"LM_Album_Cover", "storage", "inode"}};
    {
        Statement query(pSqlite,
                        "SELECT m.name, f.id, f.seq, f.\"from\", f.\"to\" FROM sqlite_master AS m, "
                        "pragma_foreign_key_list(m.name) AS f WHERE m.type = 'table' AND f.\"table\" = 'LM_Media' "
                        "ORDER BY m.name, f.id, f.seq;");
        std::string lastKey;
        int rc = query.First();
        for (; rc == 1; rc = query.Next()) {
            sqlite3_stmt* st = query.Get();
            const char* table = (const char*)sqlite3_column_text(st, 0);
            const char* from = (const char*)sqlite3_column_text(st, 3);
            const char* to = (const char*)sqlite3_column_text(st, 4);
            if (!table || !from)
                continue;
            std::string key = std::string(table) + "#" + std::to_string(sqlite3_column_int(st, 1));
            if (key != lastKey) {
                vChildren.push_back({table, "", ""});
                lastKey = key;
            }
            // Without named parent columns the key is LM_Media's primary key: storage, inFile.
            std::string parent = to ? to : (sqlite3_column_int(st, 2) == 0 ? "storage" : "inFile");
            if (strcasecmp(parent.c_str(), "storage") == 0)
                vChildren.back().strStorageColumn = from;
            else if (strcasecmp(parent.c_str(), "inFile") == 0)
                vChildren.back().strInodeColumn = from;
        }
        if (rc < 0)
            return rc;
    }
    for (const Child& child : vChildren) {
        if (child.strStorageColumn.empty() || child.strInodeColumn.empty())
            continue;
        std::unique_ptr<char, void (*)(void*)> sql(
            sqlite3_mprintf("UPDATE \"%w\" SET \"%w\" = ?1, \"%w\" = ?2 WHERE \"%w\" = ?3 AND \"%w\" = ?4;",
                            child.strTable.c_str(), child.strStorageColumn.c_str(), child.strInodeColumn.c_str(),
                            child.strStorageColumn.c_str(), child.strInodeColumn.c_str()),
            sqlite3_free);
        if (!sql)
            return -12;
        int rc = Statement(pSqlite, sql.get())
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
    if (!db || !pszStorage || !pszShare)
        return -22;
    std::string storage = pszStorage;
    std::string share = pszShare;
    std::string user = pszUser ? pszUser : "";
    int rc = 0;
    if (nLevelDelta != 0) {
        rc = Statement(db, LM_SUBTREE_CTE "UPDATE LM_Folder SET `level` = `level` + ?3 "
                                          "WHERE `storage` = ?1 AND `inFile` IN (SELECT inFile FROM get_child);")
                 .Text(1, storage)
                 .Int(2, llFolder)
                 .Int(3, nLevelDelta)
                 .Run();
        if (rc < 0)
            return rc;
    }
    rc = Statement(db, LM_SUBTREE_CTE "UPDATE LM_Folder SET `user` = ?3 WHERE `storage` = ?1 "
                                      "AND `inFile` IN (SELECT inFile FROM get_child) AND `user` IS NOT ?3;")
             .Text(1, storage)
             .Int(2, llFolder)
             .Text(3, user)
             .Run();
    if (rc < 0)
        return rc;
    return Statement(db, LM_SUBTREE_CTE "UPDATE LM_Media SET `share_folder` = ?3, `user` = ?4 WHERE `storage` = ?1 "
                                        "AND (`inPar` = ?2 OR `inPar` IN (SELECT inFile FROM get_child)) "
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
        return -22;
    std::string fromPath = event_path(ptFrom);
    std::string toPath = event_path(ptTo);
    std::string fromFolder, fromName, toFolder, toName;
    split_path(fromPath, fromFolder, fromName);
    split_path(toPath, toFolder, toName);

    struct stat stFolder, stTarget;
    if (stat(Lm_Path(toFolder).c_str(), &stFolder) != 0)
        return -errno;
    if (stat(Lm_Path(toPath).c_str(), &stTarget) != 0)
        return -errno;

    std::string source = storage_of(fromPath);
    std::string target = storage_of(toPath);
    if (source.empty() || target.empty())
        return 0;
    Place place;
    if (place_of(toPath, place) < 0)
        return -192;

    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    long long llFrom = (long long)ptFrom->idInode;
    std::string type;
    {
        Statement query(db, "SELECT `type` FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2;");
        rc = query.Text(1, source).Int(2, llFrom).First();
        if (rc < 0)
            return rc;
        if (rc == 0)
            return -61;
        const char* text = (const char*)sqlite3_column_text(query.Get(), 0);
        type = text ? text : "";
    }
    int orientation = type == "image" ? ping_orientation(toPath) : 0;

    long long llNew = (long long)stTarget.st_ino;
    bool blKeyChanges = source != target || llNew != llFrom;
    Write_Transaction transaction(db);
    rc = transaction.Begin("Update_File_Move_Event_Info");
    if (rc < 0)
        return rc;
    if (blKeyChanges) {
        rc = Sqlite_Exec_Statement(db, "PRAGMA defer_foreign_keys = ON;");
        if (rc < 0)
            return rc;
    }
    Statement update(db,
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
    if (orientation > 0)
        update.Int(7, orientation);
    else
        update.Null(7);
    int nChanged = 0;
    rc = update.Run(&nChanged);
    if (rc < 0)
        return rc;
    if (nChanged == 0)
        return -61;
    if (blKeyChanges) {
        rc = move_media_dependants(db, source, llFrom, target, llNew);
        if (rc < 0)
            return rc;
    }
    return transaction.Commit();
}

int Remove_Files_Replaced_By_Move(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo)
{
    if (!ptFrom || !ptTo)
        return -22;
    std::string toPath = event_path(ptTo);
    std::string toFolder, toName;
    split_path(toPath, toFolder, toName);
    std::string source = storage_of(event_path(ptFrom));
    std::string target = storage_of(toPath);
    if (source.empty() || target.empty())
        return 0;
    struct stat stFolder, stTarget;
    if (lstat(Lm_Path(toFolder).c_str(), &stFolder) != 0 || lstat(Lm_Path(toPath).c_str(), &stTarget) != 0)
        return 0;

    std::vector<long long> vReplaced;
    {
        RAIIful_Sqlite db;
        int rc = Sqlite_Open_Lumaro(db.Out());
        if (rc < 0)
            return rc;
        Statement query(db,
                        "SELECT `inFile` FROM LM_Media WHERE `storage` = ?1 AND `inPar` = ?2 AND `name` = ?3 "
                        "AND `inFile` != ?4 AND NOT (`storage` = ?5 AND `inFile` = ?6);");
        query.Text(1, target)
            .Int(2, (long long)stFolder.st_ino)
            .Text(3, toName)
            .Int(4, (long long)stTarget.st_ino)
            .Text(5, source)
            .Int(6, (long long)ptFrom->idInode);
        for (rc = query.First(); rc == 1; rc = query.Next())
            vReplaced.push_back(sqlite3_column_int64(query.Get(), 0));
        if (rc < 0)
            return rc;
    }
    int nRemoved = 0;
    for (long long llInode : vReplaced) {
        int rc = Remove_File_Inner(target.c_str(), llInode, true);
        if (rc < 0 && rc != -61)
            return rc;
        if (rc >= 0)
            ++nRemoved;
    }
    return nRemoved;
}

int Update_Folder_Move_Event_Info(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo)
{
    if (!ptFrom || !ptTo)
        return -22;
    std::string fromPath = event_path(ptFrom);
    std::string toPath = without_trailing_slashes(event_path(ptTo));
    std::string source = storage_of(fromPath);
    std::string target = storage_of(toPath);
    if (source.empty() || target.empty())
        return 0;

    std::string parentPath, folderName;
    split_path(toPath, parentPath, folderName);
    struct stat stTarget, stParent;
    if (lstat(Lm_Path(toPath).c_str(), &stTarget) != 0 || !S_ISDIR(stTarget.st_mode))
        return -22;
    if (lstat(Lm_Path(parentPath).c_str(), &stParent) != 0 || !S_ISDIR(stParent.st_mode))
        return -22;
    Place place;
    if (place_of(toPath, place) < 0)
        return -192;

    long long llFrom = (long long)ptFrom->idInode;
    long long llTarget = (long long)stTarget.st_ino;
    // A move that changes a folder's storage or inode is a copy: its rows cannot follow it.
    if (source != target || llTarget != llFrom)
        return -61;

    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;

    int nParentLevel = -3;  // no row
    {
        Statement query(db, "SELECT `level` FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;");
        rc = query.Text(1, target).Int(2, (long long)stParent.st_ino).First();
        if (rc < 0)
            return rc;
        if (rc == 1)
            nParentLevel = sqlite3_column_int(query.Get(), 0);
    }
    if (nParentLevel == -3) {
        // An uncatalogued parent is fine only for a media-source root.
        if (place.strShare == "Home") {
            RAIIful_Char_Pointer zeduzov;
            if (Get_User_Home_Default_LM_Path(place.strUser.c_str(), zeduzov.Out()) < 0 || !zeduzov.Get())
                return -161;
            if (without_trailing_slashes(zeduzov.Get()) != toPath)
                return -153;
        } else {
            char shareFolder[4096];
            if (Get_Share_Path(place.strShare.c_str(), shareFolder, sizeof shareFolder) < 0)
                return -61;
            RAIIful_Char_Pointer real;
            rc = Content_Real_Path(AT_FDCWD, shareFolder, *real.Out());
            if (rc < 0 || !real.Get())
                return rc == -12 ? -12 : -22;
            if (without_trailing_slashes(real.Get()) != toPath)
                return -61;
        }
        nParentLevel = -1;
    }

    int nOldLevel = 0;
    {
        Statement query(db, "SELECT `level` FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;");
        rc = query.Text(1, source).Int(2, llFrom).First();
        if (rc < 0)
            return rc;
        if (rc == 0)
            return -61;
        nOldLevel = sqlite3_column_int(query.Get(), 0);
    }
    int nNewLevel = nParentLevel + 1;

    Write_Transaction transaction(db);
    rc = transaction.Begin("Update_Folder_Move_Event_Info");
    if (rc < 0)
        return rc;

    // A folder replaced by the move (an empty folder renamed over) leaves a stale row of that name.
    std::vector<long long> vReplaced;
    {
        Statement query(db,
                        "SELECT `inFile` FROM LM_Folder WHERE `storage` = ?1 AND `inPar` = ?2 AND `name` = ?3 "
                        "AND `inFile` != ?4;");
        query.Text(1, target).Int(2, (long long)stParent.st_ino).Text(3, folderName).Int(4, llTarget);
        for (rc = query.First(); rc == 1; rc = query.Next())
            vReplaced.push_back(sqlite3_column_int64(query.Get(), 0));
        if (rc < 0)
            return rc;
    }
    std::vector<LM_Removed_File> vRemoved;
    for (long long llInode : vReplaced) {
        rc = Remove_Folder_Files_Batch(db, target.c_str(), llInode, true, vRemoved);
        if (rc < 0)
            return rc;
    }

    int nChanged = 0;
    rc = Statement(db,
                   "UPDATE LM_Folder SET `storage` = ?1, `inFile` = ?2, `inPar` = ?3, `level` = ?4, `name` = ?5, "
                   "`time` = ?6, `user` = ?7 WHERE `storage` = ?8 AND `inFile` = ?9;")
             .Text(1, target)
             .Int(2, llTarget)
             .Int(3, (long long)stParent.st_ino)
             .Int(4, nNewLevel)
             .Text(5, folderName)
             .Int(6, (long long)stTarget.st_mtime)
             .Text(7, place.strUser)
             .Text(8, source)
             .Int(9, llFrom)
             .Run(&nChanged);
    if (rc < 0)
        return rc;
    if (nChanged == 0)
        return -61;

    rc = Update_Moved_Folder_Subtree(db, target.c_str(), llTarget, nNewLevel - nOldLevel, place.strShare.c_str(),
                                     place.strUser.c_str());
    if (rc < 0)
        return rc;
    rc = Sqlite_Exec_Statement(db, "UPDATE LM_Folder SET `level` = 0 WHERE `level` IS NULL;");
    if (rc < 0)
        return rc;
    rc = transaction.Commit();
    if (rc == 0 && !vRemoved.empty())
        Add_Removed_FileIDs_To_File(vRemoved);
    return rc;
}

int Remove_Folder_Move_Source(const libcontent::_file_event_* ptFrom)
{
    if (!ptFrom)
        return -22;
    std::string source = storage_of(event_path(ptFrom));
    if (source.empty())
        return 0;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    {
        Statement query(db, "SELECT count(*) FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;");
        rc = query.Text(1, source).Int(2, (long long)ptFrom->idInode).First();
        if (rc < 0)
            return rc;
        if (rc == 0 || sqlite3_column_int64(query.Get(), 0) == 0)
            return 0;
    }
    Write_Transaction transaction(db);
    rc = transaction.Begin("Remove_Folder_Move_Source");
    if (rc < 0)
        return rc;
    std::vector<LM_Removed_File> vRemoved;
    rc = Remove_Folder_Files_Batch(db, source.c_str(), (long long)ptFrom->idInode, true, vRemoved);
    if (rc < 0)
        return rc;
    rc = transaction.Commit();
    if (rc == 0)
        Add_Removed_FileIDs_To_File(vRemoved);
    return rc;
}
