// The apply phase of the full synchronisation: moves, deletions, additions, then folder times, each
// in short batches so that web programs wait only briefly for the write lock.
#include "catalogue/indexing/sync_apply.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/checksum_ahead.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/indexing/kept_statements.h"
#include "catalogue/indexing/move_events.h"
#include "catalogue/indexing/probe_ahead.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/sync_batch.h"
#include "catalogue/indexing/unreadable_files.h"
#include "host/host_util.h"
#include "host/media_format.h"
#include "host/shares.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// Column i of a row of the sqlite3_exec form, "" for NULL or a missing column.
std::string value_of(int nColumns, char** ppszValues, int i)
{
    return (i < nColumns && ppszValues && ppszValues[i]) ? ppszValues[i] : "";
}

// Column i as a whole decimal number; false when NULL, missing or not a number.
bool number_of(int nColumns, char** ppszValues, int i, long long& llValue)
{
    if (i >= nColumns || !ppszValues || !ppszValues[i] || !*ppszValues[i])
        return false;
    char* end = nullptr;
    llValue = strtoll(ppszValues[i], &end, 10);
    return *end == '\0';
}

// What the pairing knows of a new place ('A' row) of a file or folder.
struct New_Place {
    std::string strStorage;
    long long llInode = 0;
    long long llParent = 0;
    std::string strName;
    std::string strUser;
};

struct New_File : New_Place {
    std::string strType;
    long long llMtime = 0;
    long long llSize = 0;
    std::string strShare;
};

struct New_Folder : New_Place {
    int nLevel = 0;
};

// An 'A' file row (storage, inFile, inPar, name, type, mtime, size, share_folder, user); false when
// a key or a number is missing.
bool read_new_file(int nColumns, char** ppszValues, New_File& f)
{
    f.strStorage = value_of(nColumns, ppszValues, 0);
    if (f.strStorage.empty() || !number_of(nColumns, ppszValues, 1, f.llInode) ||
        !number_of(nColumns, ppszValues, 2, f.llParent) || !number_of(nColumns, ppszValues, 5, f.llMtime) ||
        !number_of(nColumns, ppszValues, 6, f.llSize))
        return false;
    f.strName = value_of(nColumns, ppszValues, 3);
    f.strType = value_of(nColumns, ppszValues, 4);
    f.strShare = value_of(nColumns, ppszValues, 7);
    f.strUser = value_of(nColumns, ppszValues, 8);
    return true;
}

// An 'A' folder row (storage, inFile, inPar, name, level, user); a missing level reads as 0.
bool read_new_folder(int nColumns, char** ppszValues, New_Folder& f)
{
    f.strStorage = value_of(nColumns, ppszValues, 0);
    if (f.strStorage.empty() || !number_of(nColumns, ppszValues, 1, f.llInode) ||
        !number_of(nColumns, ppszValues, 2, f.llParent))
        return false;
    f.strName = value_of(nColumns, ppszValues, 3);
    long long level = 0;
    number_of(nColumns, ppszValues, 4, level);
    f.nLevel = (int)level;
    f.strUser = value_of(nColumns, ppszValues, 5);
    return true;
}

// The two marks of a pair: the new place's 'A' row becomes 'MT', the old place's 'D' row 'MF'. A
// file's rows are told apart by parent and name as well; a folder has one row of each kind.
struct Pair_Marks {
    const char* pszNew;
    const char* pszOld;
};

const Pair_Marks file_marks = {
    "UPDATE File_Check SET `preserved` = 'MT' WHERE `storage` = :storage AND `inFile` = :inode AND "
    "`inPar` = :parent AND `name` = :name AND `preserved` = 'A';",
    "UPDATE File_Check SET `preserved` = 'MF' WHERE `storage` = :storage AND `inFile` = :inode AND "
    "`inPar` = :parent AND `name` = :name AND `preserved` = 'D';",
};

const Pair_Marks folder_marks = {
    "UPDATE Folder_Check SET `preserved` = 'MT' WHERE `storage` = :storage AND `inFile` = :inode AND "
    "`inPar` = :parent AND `preserved` = 'A';",
    "UPDATE Folder_Check SET `preserved` = 'MF' WHERE `storage` = :storage AND `inFile` = :inode AND "
    "`preserved` = 'D';",
};

int mark_pair(sqlite3* db, const Pair_Marks& marks, const New_Place& now, long long llOldParent,
              const std::string& strOldName)
{
    int rc = Lm_Statement(db, marks.pszNew)
                 .Text(":storage", now.strStorage)
                 .Int(":inode", now.llInode)
                 .Int(":parent", now.llParent)
                 .Text(":name", now.strName)
                 .Run();
    if (rc < 0)
        return rc;
    return Lm_Statement(db, marks.pszOld)
        .Text(":storage", now.strStorage)
        .Int(":inode", now.llInode)
        .Int(":parent", llOldParent)
        .Text(":name", strOldName)
        .Run();
}

// 1 paired, 0 not, negative on failure.
int pair_file(sqlite3* db, const New_File& a)
{
    long long oldParent = 0;
    std::string oldName;
    {
        // Same inode is not enough: a new file can reuse a deleted file's inode. Same type too, and
        // the same name or the same size and mtime; a same-name match wins.
        Lm_Statement find(db, "SELECT `inPar`, `name` FROM File_Check WHERE `storage` = ?1 AND `inFile` = ?2 AND "
                              "`preserved` = 'D' AND IFNULL(`type`, '') = ?3 AND (`name` = ?4 OR (`size` = ?5 AND "
                              "`mtime` = ?6)) ORDER BY (`name` = ?4) DESC LIMIT 1;");
        find.Text(1, a.strStorage).Int(2, a.llInode).Text(3, a.strType).Text(4, a.strName).Int(5, a.llSize).Int(
            6, a.llMtime);
        int rc = find.First();
        if (rc <= 0)
            return rc;
        oldParent = find.Col_Int(0);
        oldName = find.Col_Text(1);
    }
    int rc = mark_pair(db, file_marks, a, oldParent, oldName);
    if (rc < 0)
        return rc;
    // SET expressions read the row's old values: the checksum survives only an unchanged file.
    rc = Lm_Statement(db, "UPDATE LM_Media SET `inPar` = ?1, `name` = ?2, `md5sum` = CASE WHEN `mtime` = ?3 AND "
                          "`size` = ?4 THEN `md5sum` ELSE NULL END, `mtime` = ?3, `size` = ?4, `share_folder` = ?5, "
                          "`user` = ?6 WHERE `storage` = ?7 AND `inFile` = ?8 AND `inPar` = ?9 AND `name` = ?10;")
             .Int(1, a.llParent)
             .Text(2, a.strName)
             .Int(3, a.llMtime)
             .Int(4, a.llSize)
             .Text(5, a.strShare)
             .Text(6, a.strUser)
             .Text(7, a.strStorage)
             .Int(8, a.llInode)
             .Int(9, oldParent)
             .Text(10, oldName)
             .Run();
    return rc < 0 ? rc : 1;
}

// The share a catalogued folder lies in, as media rows name it ("Home" for homes).
int share_of_folder(sqlite3* db, const std::string& strStorage, long long llInode, std::string& strShare)
{
    char* path = nullptr;
    int rc = Get_Folder_Path_Inner(db, strStorage.c_str(), llInode, 1, path);
    RAIIful_Char_Pointer pathHolder(path);
    if (rc < 0 || !path)
        return rc < 0 ? rc : LM_E_FAILED;
    char* share = nullptr;
    int blPure = 0;
    rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, path, share, nullptr, blPure);
    RAIIful_Char_Pointer shareHolder(share);
    if (rc < 0 || !share)
        return rc < 0 ? rc : LM_E_NO_PLACE;
    strShare = Is_Home_Shared_Folder(share) == 1 ? "Home" : share;
    return 0;
}

// Deeper than any folder a path can name: stops the walk should the rows, between two pairings,
// hold a loop.
#define LM_SYNC_MAX_DEPTH 4096

// The levels of every folder below llFolder, counted from its new level. Not a shift by the
// folder's change of level: the comparison has already catalogued the new subfolders of a moved
// folder at their final levels (their rows are written before the folder is paired), and a shift
// would move those off by the difference. Their own pairing used to set them back, but a kill
// between the two pairings left them wrong for good, since the next run sees them as known.
// Counting from the tree is right for every row below, however it got there, and idempotent.
int set_levels_below(sqlite3* db, const std::string& strStorage, long long llFolder, int nLevel)
{
    return Lm_Statement(db, "WITH RECURSIVE below(inFile, depth) AS (SELECT `inFile`, 1 FROM LM_Folder WHERE "
                            "`storage` = ?1 AND `inPar` = ?2 AND `inFile` != ?2 UNION SELECT f.`inFile`, "
                            "below.depth + 1 FROM LM_Folder f JOIN below ON f.`inPar` = below.inFile WHERE "
                            "f.`storage` = ?1 AND f.`inFile` != ?2 AND below.depth < ?4), "
                            "shallowest(inFile, depth) AS (SELECT inFile, MIN(depth) FROM below GROUP BY inFile) "
                            "UPDATE LM_Folder SET `level` = ?3 + shallowest.depth FROM shallowest WHERE "
                            "LM_Folder.`storage` = ?1 AND LM_Folder.`inFile` = shallowest.inFile AND "
                            "LM_Folder.`level` IS NOT ?3 + shallowest.depth;")
        .Text(1, strStorage)
        .Int(2, llFolder)
        .Int(3, nLevel)
        .Int(4, LM_SYNC_MAX_DEPTH)
        .Run();
}

// A folder found under a new parent keeps its row. Its old place is usually marked 'D'; but a
// folder moved out of a folder that then vanished has no 'D' row (nobody compared the vanished
// folder), and neither has a new folder that reuses the inode of such a folder's subfolder. Either
// way the row must leave the vanished subtree before that is removed: it follows the folder here,
// and the folder's comparison has already marked the contents that do not match.
int pair_folder(sqlite3* db, const New_Folder& a)
{
    long long oldParent = 0;
    int oldLevel = 0;
    std::string oldName;
    {
        Lm_Statement row(db, "SELECT IFNULL(`inPar`, 0), IFNULL(`level`, 0), IFNULL(`name`, '') FROM LM_Folder "
                             "WHERE `storage` = ?1 AND `inFile` = ?2;");
        row.Text(1, a.strStorage).Int(2, a.llInode);
        int rc = row.First();
        if (rc <= 0)
            return rc;
        oldParent = row.Col_Int(0);
        oldLevel = (int)row.Col_Int(1);
        oldName = row.Col_Text(2);
    }
    if (oldParent == a.llParent && oldName == a.strName && oldLevel == a.nLevel)
        return 0;  // a new folder's own row, written by the comparison
    int rc = mark_pair(db, folder_marks, a, oldParent, oldName);
    if (rc < 0)
        return rc;
    // The folder's time is not taken here: it is stored with the compared times at the end, after
    // the changes inside the folder.
    rc = Lm_Statement(db, "UPDATE LM_Folder SET `inPar` = ?1, `name` = ?2, `level` = ?3, `user` = ?4 WHERE "
                          "`storage` = ?5 AND `inFile` = ?6;")
             .Int(1, a.llParent)
             .Text(2, a.strName)
             .Int(3, a.nLevel)
             .Text(4, a.strUser)
             .Text(5, a.strStorage)
             .Int(6, a.llInode)
             .Run();
    if (rc < 0)
        return rc;
    std::string share;
    rc = share_of_folder(db, a.strStorage, a.llInode, share);
    if (rc < 0)
        return rc;
    // Users and shares follow the folder; levels are set from the tree below (no shift).
    rc = Update_Moved_Folder_Subtree(db, a.strStorage.c_str(), a.llInode, 0, share.c_str(), a.strUser.c_str());
    if (rc < 0)
        return rc;
    rc = set_levels_below(db, a.strStorage, a.llInode, a.nLevel);
    return rc < 0 ? rc : 1;
}

// Every row of a query that read takes, in order; rows it refuses are passed over. 0, -37, -161.
template <typename Item>
int read_items(sqlite3* db, const char* pszSql, bool (*read)(int, char**, Item&), std::vector<Item>& vItems)
{
    struct Reader {
        bool (*read)(int, char**, Item&);
        std::vector<Item>& vItems;
    } reader{read, vItems};
    return Lm_Statement(db, pszSql).Rows(
        [](void* pContext, int nColumns, char** ppszValues, char**) {
            Reader* r = static_cast<Reader*>(pContext);
            Item item;
            if (r->read(nColumns, ppszValues, item))
                r->vItems.push_back(std::move(item));
            return 0;
        },
        &reader);
}

// Pairs each new item that a query names, in the batches of the synchronisation: an item whose
// pairing fails is rolled back alone and the run goes on.
template <typename Item>
int apply_pairs(sqlite3* db, const char* pszCaller, const char* pszSql, bool (*read)(int, char**, Item&),
                int (*pair)(sqlite3*, const Item&))
{
    std::vector<Item> vItems;
    int rc = read_items(db, pszSql, read, vItems);
    if (rc < 0)
        return rc;
    Sync_Batch batch(db, pszCaller);
    for (const Item& item : vItems)
        if ((rc = batch.Undoable_Unit([&]() { return pair(db, item); })) < 0)
            return rc;
    return batch.Finish();
}

// Whether a work table holds a row of a mark. The phases' own queries walk the catalogue's tables and
// look each row up in the work table: with no row of their mark they find nothing, so they are left
// out (an unchanged synchronisation has none). A query that fails answers yes: the phase then runs
// and meets the failure itself.
bool has_marked_rows(sqlite3* db, const char* pszSql)
{
    return Lm_Statement(db, pszSql).First() != 0;
}

int apply_file_pairs(sqlite3* db)
{
    if (!has_marked_rows(db, "SELECT 1 FROM File_Check WHERE `preserved` = 'D' LIMIT 1;"))
        return 0;
    return apply_pairs<New_File>(
        db, "Callback_Find_Pair_File",
        "SELECT a.`storage`, a.`inFile`, a.`inPar`, a.`name`, IFNULL(a.`type`, ''), a.`mtime`, a.`size`, "
        "IFNULL(a.`share_folder`, ''), IFNULL(a.`user`, '') FROM File_Check a WHERE a.`preserved` = 'A' AND EXISTS "
        "(SELECT 1 FROM File_Check d WHERE d.`storage` = a.`storage` AND d.`inFile` = a.`inFile` AND "
        "d.`preserved` = 'D');",
        read_new_file, pair_file);
}

int apply_folder_pairs(sqlite3* db)
{
    if (!has_marked_rows(db, "SELECT 1 FROM Folder_Check WHERE `preserved` = 'A' LIMIT 1;"))
        return 0;
    return apply_pairs<New_Folder>(db, "Callback_Find_Pair_Folder",
                                   "SELECT a.`storage`, a.`inFile`, a.`inPar`, a.`name`, IFNULL(a.`level`, 0), "
                                   "IFNULL(a.`user`, '') FROM Folder_Check a WHERE a.`preserved` = 'A' ORDER BY "
                                   "a.`level`;",
                                   read_new_folder, pair_folder);
}

// A catalogued file or folder that vanished.
struct Gone_Key {
    std::string strStorage;
    long long llInode = 0;
};

// A (storage, inFile) row; false when either is missing.
bool read_key(int nColumns, char** ppszValues, Gone_Key& key)
{
    key.strStorage = value_of(nColumns, ppszValues, 0);
    return !key.strStorage.empty() && number_of(nColumns, ppszValues, 1, key.llInode);
}

// The clean-up of Remove_File_Inner on the caller's connection, without its existence test; the
// file is listed in vRemoved once its row is gone.
int remove_file(Kept_Statements& kept, sqlite3* db, const Gone_Key& key, std::vector<LM_Removed_File>& vRemoved)
{
    Lm_Statement* cover = kept.Get("DELETE FROM LM_Album_Cover WHERE `storage` = ?1 AND `inode` = ?2;");
    if (!cover)
        return LM_E_FAILED;
    int rc = cover->Text(1, key.strStorage).Int(2, key.llInode).Run();
    if (rc < 0)
        return rc;
    rc = Remove_Smart_Album_If_File_Last_One(kept, db, key.strStorage.c_str(), key.llInode);
    if (rc < 0)
        return rc;
    Lm_Statement* tags = kept.Get("DELETE FROM LM_Tag WHERE `storage` = ?1 AND `inode` = ?2;");
    if (!tags)
        return LM_E_FAILED;
    rc = tags->Text(1, key.strStorage).Int(2, key.llInode).Run();
    if (rc < 0)
        return rc;
    Lm_Statement* media = kept.Get("DELETE FROM LM_Media WHERE `storage` = ?1 AND `inFile` = ?2;");
    if (!media)
        return LM_E_FAILED;
    rc = media->Text(1, key.strStorage).Int(2, key.llInode).Run();
    if (rc >= 0)
        vRemoved.push_back(LM_Removed_File{key.strStorage, key.llInode});
    return rc;
}

// A folder with everything below it; each removed file is listed in vRemoved.
int remove_folder(Kept_Statements& /*kept*/, sqlite3* db, const Gone_Key& key, std::vector<LM_Removed_File>& vRemoved)
{
    return Remove_Folder_Files_Batch(db, key.strStorage.c_str(), key.llInode, true, vRemoved);
}

typedef int (*Remove_Fn)(Kept_Statements&, sqlite3*, const Gone_Key&, std::vector<LM_Removed_File>&);

// Removes, in batches, what a query of (storage, inFile) names. What the batches removed goes to
// the removed-file list after each commit, so a rolled-back batch lists nothing.
int remove_where(sqlite3* db, const char* pszCaller, const char* pszKeysSql, Remove_Fn remove)
{
    std::vector<Gone_Key> vKeys;
    int rc = read_items(db, pszKeysSql, read_key, vKeys);
    if (rc < 0)
        return rc;
    std::vector<LM_Removed_File> vRemoved;
    Kept_Statements kept(db, nullptr);
    Sync_Batch batch(db, pszCaller);
    batch.fnAfterCommit = [&vRemoved]() {
        if (!vRemoved.empty())
            Add_Removed_FileIDs_To_File(vRemoved);
        vRemoved.clear();
    };
    for (const Gone_Key& key : vKeys) {
        rc = batch.Undoable_Unit([&]() {
            size_t before = vRemoved.size();
            int result = remove(kept, db, key, vRemoved);
            if (result < 0)
                vRemoved.resize(before);
            return result;
        });
        if (rc < 0)
            return rc;
    }
    return batch.Finish();
}

int apply_folder_deletions(sqlite3* db)
{
    if (!has_marked_rows(db, "SELECT 1 FROM Folder_Check WHERE `preserved` = 'D' LIMIT 1;"))
        return 0;
    return remove_where(db, "Callback_Sync_Delete_Folder",
                        "SELECT `storage`, `inFile` FROM LM_Folder WHERE EXISTS (SELECT * FROM Folder_Check WHERE "
                        "`preserved` = 'D' AND Folder_Check.storage = LM_Folder.storage AND Folder_Check.inFile = "
                        "LM_Folder.inFile);",
                        remove_folder);
}

int apply_file_deletions(sqlite3* db)
{
    if (!has_marked_rows(db, "SELECT 1 FROM File_Check WHERE `preserved` = 'D' LIMIT 1;"))
        return 0;
    return remove_where(db, "Callback_Sync_Delete_File",
                        "SELECT `storage`, `inFile` FROM LM_Media WHERE EXISTS (SELECT * FROM File_Check WHERE "
                        "`preserved` = 'D' AND File_Check.storage = LM_Media.storage AND File_Check.inFile = "
                        "LM_Media.inFile AND File_Check.inPar = LM_Media.inPar AND File_Check.name = LM_Media.name);",
                        remove_file);
}

#define LM_SYNC_ADD_PAGE 1000

bool slow_to_read(const std::string& strName)
{
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    return TN_File_Format_Type(strName.c_str(), nullptr, &kind, format) >= 0 && kind != TN_KIND_IMAGE &&
           kind != TN_KIND_NONE;
}

// One 'A' row of a page, with the size and mtime the comparison saw.
struct New_Row {
    long long llRowid;
    T_SYNC_FILE_INFO info;
    long long llSize;
    long long llMtime;
};

// One page of 'A' rows after rowid llAfter. 0 or the query's failure.
int read_page(sqlite3* db, long long llAfter, std::vector<New_Row>& vPage)
{
    return Lm_Statement(db, "SELECT rowid, `storage`, `inFile`, `inPar`, `name`, `size`, `mtime` FROM File_Check "
                            "WHERE `preserved` = 'A' AND rowid > ?1 ORDER BY rowid LIMIT 1000;")
        .Int(1, llAfter)
        .Each_Row([&vPage](const Lm_Statement& page) {
            New_Row row;
            row.llRowid = page.Col_Int(0);
            row.info.strStorage = page.Col_Text(1);
            row.info.inFile = page.Col_Int(2);
            row.info.inPar = page.Col_Int(3);
            row.info.strName = page.Col_Text(4);
            row.llSize = page.Col_Int(5);
            row.llMtime = page.Col_Int(6);
            vPage.push_back(std::move(row));
        });
}

// The logical path of a folder of the catalogue, remembered by key once found; "" when it cannot be
// had (asked again next time).
std::string folder_path(sqlite3* db, std::map<std::pair<std::string, long long>, std::string>& mapPaths,
                        const std::string& strStorage, long long llFolder)
{
    auto key = std::make_pair(strStorage, llFolder);
    auto found = mapPaths.find(key);
    if (found != mapPaths.end())
        return found->second;
    char* path = nullptr;
    int rc = Get_Folder_Path_Inner(db, strStorage.c_str(), llFolder, 1, path);
    RAIIful_Char_Pointer holder(path);
    if (rc < 0 || !path || !*path)
        return "";
    return mapPaths.emplace(key, std::string(path)).first->second;
}

// The videos among the 'A' rows by logical path, in the order they are added in, known unreadable
// ones left out. 0 or the query's failure.
int new_videos(sqlite3* db, Sync_Unreadable_Files& unreadable,
               std::map<std::pair<std::string, long long>, std::string>& mapPaths, std::vector<std::string>& vVideos)
{
    return Lm_Statement(db, "SELECT `storage`, `inFile`, `inPar`, `name`, `size`, `mtime` FROM File_Check WHERE "
                            "`preserved` = 'A' ORDER BY rowid;")
        .Each_Row([&](const Lm_Statement& row) {
            int kind = TN_KIND_NONE;
            std::string name = row.Col_Text(3);
            if (TN_File_Format_Type(name.c_str(), nullptr, &kind, nullptr) != 0 || kind != TN_KIND_VIDEO)
                return;
            std::string storage = row.Col_Text(0);
            if (unreadable.Known(storage, row.Col_Int(1), name, row.Col_Int(4), row.Col_Int(5)))
                return;
            std::string folder = folder_path(db, mapPaths, storage, row.Col_Int(2));
            if (!folder.empty())
                vVideos.push_back(folder + "/" + name);
        });
}

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Files read ahead of their rows at most, and milliseconds of reading: their rows are then written
// in one short transaction. Fewer files a transaction would add commits, and each commit logs again
// every page its rows touched in the indexes of random keys (the checksum's most): for 3,000 small
// photos 1,024 a transaction wrote 3.9 MB of log where 256 wrote 6.6 MB, all synced and copied at the
// checkpoint. The write lock is held for the inserts alone, and a batch still ends by its time budget.
#define LM_SYNC_PREPARED_FILES 1024

int apply_additions(sqlite3* db)
{
    // A file no reader could read stays without a row and comes back as new at every run; unchanged
    // since it failed, it is passed over rather than read (a child program for a video) again.
    Sync_Unreadable_Files unreadable;
    unreadable.Load();
    // The videos are probed in the background meanwhile, many to a run of the probe tool: its start
    // is most of a probe's cost, and the images before a video need not wait for it. Folder paths
    // are learnt once for the phase: the moves before it have already been applied.
    std::map<std::pair<std::string, long long>, std::string> folderPaths;
    Video_Probe_Ahead ahead;
    std::vector<std::string> videos;
    if (new_videos(db, unreadable, folderPaths, videos) == 0)
        ahead.Start(std::move(videos));
    // The comparison writes a folder's rows together, so the rows come in few runs a folder: the
    // folder indexer learns a folder's facts once a run. Files are read, hashed and probed with no
    // transaction open, and only their rows are written in a batch, so the write lock is held for
    // the inserts alone; a batch still ends early by its own budget.
    // The images' checksums are taken in a thread of their own, beside the reads and the inserts:
    // hashing is the largest share of a new file's work, and a row waits only for its own sum.
    Checksum_Ahead checksums;
    LM_Folder_Indexer indexer;
    indexer.Probe_Ahead(&ahead);
    indexer.Checksums_Ahead(&checksums);
    std::pair<std::string, long long> indexed("", -1);
    // Every write of LM_Media here is an insert, in a batch that counts its rows for the timeline
    // (but the inserts of slow files, which the triggers count).
    Lm_Span_Triggers_Off counted_by_batches(db);
    Sync_Batch batch(db, "Start_Media_Source_Sync");
    std::vector<const New_Row*> prepared;
    long long preparing = 0;  // when the first of them was read
    auto write_prepared = [&]() {
        for (const New_Row* row : prepared) {
            bool failed = false;
            int rc = 0;
            if (indexer.Next_Goes_Alone() && slow_to_read(row->info.strName)) {
                // Raw-class images and the like are read by child programs or full decodes when
                // written: the write lock must not wait for them, so each gets its own short insert.
                rc = batch.Finish();
                if (rc < 0)
                    return rc;
                counted_by_batches.On();
                indexer.Write_Next(&failed);
                counted_by_batches.Off();
            } else {
                rc = batch.Unit([&]() {
                    int marked = batch.Adds_Media();
                    if (marked < 0)
                        return marked;
                    indexer.Write_Next(&failed);
                    return 0;
                });
                if (rc < 0)
                    return rc;
            }
            const T_SYNC_FILE_INFO& info = row->info;
            if (failed)
                unreadable.Add(info.strStorage, info.inFile, info.strName, row->llSize, row->llMtime);
        }
        prepared.clear();
        return batch.Finish();
    };
    // Keyset pages in rowid order: every 'A' row lands in exactly one page.
    long long lastRowid = 0;
    for (;;) {
        std::vector<New_Row> vPage;
        int rc = read_page(db, lastRowid, vPage);
        if (rc < 0)
            return rc;
        if (vPage.empty())
            break;
        lastRowid = vPage.back().llRowid;

        for (const New_Row& row : vPage) {
            const T_SYNC_FILE_INFO& info = row.info;
            if (unreadable.Known(info.strStorage, info.inFile, info.strName, row.llSize, row.llMtime))
                continue;
            std::string folder = folder_path(db, folderPaths, info.strStorage, info.inPar);
            if (folder.empty())
                continue;  // a file whose folder path cannot be had is skipped
            auto key = std::make_pair(info.strStorage, info.inPar);
            if (indexed != key) {
                indexer.Open(db, folder.c_str(), info.strStorage.c_str());
                indexed = key;
            }
            if (prepared.empty())
                preparing = now_ms();
            indexer.Prepare_File(info.strName.c_str());
            prepared.push_back(&row);
            if ((prepared.size() >= LM_SYNC_PREPARED_FILES || now_ms() - preparing >= Lm_Sync_Batch_MSec()) &&
                (rc = write_prepared()) < 0)
                return rc;
        }
        if ((rc = write_prepared()) < 0)
            return rc;
        if (vPage.size() < LM_SYNC_ADD_PAGE)
            break;
    }
    // Only a phase that went through every page knows which files are still unreadable.
    unreadable.Save();
    return 0;
}

int apply_folder_times(sqlite3* db)
{
    if (!has_marked_rows(db, "SELECT 1 FROM Folder_Check WHERE `preserved` = 'M' LIMIT 1;"))
        return 0;
    Sync_Batch batch(db, "Start_Media_Source_Sync");
    int rc = batch.Begin();
    if (rc < 0)
        return rc;
    rc = Sqlite_Exec_Statement(
        db, "UPDATE LM_Folder SET `time` = (SELECT Folder_Check.`time` FROM Folder_Check WHERE Folder_Check.storage = "
            "LM_Folder.storage AND Folder_Check.inFile = LM_Folder.inFile AND Folder_Check.preserved = 'M') WHERE "
            "EXISTS (SELECT * FROM Folder_Check WHERE Folder_Check.storage = LM_Folder.storage AND "
            "Folder_Check.inFile = LM_Folder.inFile AND Folder_Check.preserved = 'M');");
    if (rc < 0)
        return rc;
    return batch.Finish();
}

int apply_unused_roots(sqlite3* db)
{
    return remove_where(db, "Callback_Sync_Delete_Folder",
                        "SELECT LM_Folder.storage, LM_Folder.inFile FROM LM_Folder LEFT JOIN LM_Media_Source ON "
                        "LM_Media_Source.source_name = LM_Folder.name WHERE LM_Folder.level = 0 AND LM_Folder.name "
                        "!= 'ZeDuzov' AND LM_Media_Source.source_name IS NULL;",
                        remove_folder);
}

// A row callback doing one item of a phase on the context's connection: 0, or 1 when the row is
// malformed or the item failed (the query stops).
template <typename Item>
int pair_row(void* pContext, int nColumns, char** ppszValues, bool (*read)(int, char**, Item&),
             int (*pair)(sqlite3*, const Item&))
{
    sqlite3* db = static_cast<sqlite3*>(pContext);
    Item item;
    if (!db || !read(nColumns, ppszValues, item))
        return 1;
    return pair(db, item) < 0 ? 1 : 0;
}

// The removed media are listed whatever the result: rows deleted before a failure stay deleted on
// the caller's connection.
int remove_row(void* pContext, int nColumns, char** ppszValues, Remove_Fn remove)
{
    sqlite3* db = static_cast<sqlite3*>(pContext);
    Gone_Key key;
    if (!db || !read_key(nColumns, ppszValues, key))
        return 1;
    std::vector<LM_Removed_File> vRemoved;
    Kept_Statements kept(db, nullptr);
    int rc = remove(kept, db, key, vRemoved);
    Add_Removed_FileIDs_To_File(vRemoved);
    return rc < 0 ? 1 : 0;
}

}  // namespace

int Apply_Sync_Work(sqlite3* pSqlite)
{
    if (!pSqlite)
        return LM_E_INVALID;
    // Moves first, so the rows they keep are not removed; removals before additions, so a new
    // file that reuses a removed file's inode gets a row of its own. Folder times come last: a
    // folder's time says every change below it is in the catalogue.
    int result = 0;
    int rc = 0;
    for (int (*phase)(sqlite3*) :
         {apply_file_pairs, apply_folder_pairs, apply_folder_deletions, apply_file_deletions, apply_additions}) {
        if ((rc = phase(pSqlite)) < 0)
            result = rc;
        Lm_Sync_Kill_Point();
    }
    // A phase that failed leaves changes undone: the folder times must not claim them.
    if (result == 0) {
        rc = apply_folder_times(pSqlite);
        if (rc < 0)
            result = rc;
    }
    Lm_Sync_Kill_Point();
    rc = apply_unused_roots(pSqlite);
    if (rc < 0 && result == 0)
        result = rc;
    return result;
}

int Callback_Find_Pair_File(void* pContext, int nColumns, char** ppszValues, char** /*ppszNames*/)
{
    return pair_row<New_File>(pContext, nColumns, ppszValues, read_new_file, pair_file);
}

int Callback_Find_Pair_Folder(void* pContext, int nColumns, char** ppszValues, char** /*ppszNames*/)
{
    return pair_row<New_Folder>(pContext, nColumns, ppszValues, read_new_folder, pair_folder);
}

int Callback_Sync_Delete_Folder(void* pContext, int nColumns, char** ppszValues, char** /*ppszNames*/)
{
    return remove_row(pContext, nColumns, ppszValues, remove_folder);
}

int Callback_Sync_Delete_File(void* pContext, int nColumns, char** ppszValues, char** /*ppszNames*/)
{
    return remove_row(pContext, nColumns, ppszValues, remove_file);
}

int Callback_Sync_Add_File(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    auto* page = static_cast<std::vector<T_SYNC_FILE_INFO>*>(pContext);
    if (!page)
        return 1;
    T_SYNC_FILE_INFO info;
    for (int i = 0; i < nColumns; ++i) {
        if (!ppszValues || !ppszValues[i] || !ppszNames || !ppszNames[i])
            continue;
        if (strcmp(ppszNames[i], "storage") == 0)
            info.strStorage = ppszValues[i];
        else if (strcmp(ppszNames[i], "inFile") == 0)
            info.inFile = strtoll(ppszValues[i], nullptr, 10);
        else if (strcmp(ppszNames[i], "inPar") == 0)
            info.inPar = strtoll(ppszValues[i], nullptr, 10);
        else if (strcmp(ppszNames[i], "name") == 0)
            info.strName = ppszValues[i];
    }
    page->push_back(std::move(info));
    return 0;
}
