// Indexing of folders: LM_Folder rows with their levels, and walks of whole folder trees that index
// every file below them. Walks work on directory descriptors; a row's time stays 0 until its walk ends.
#include "catalogue/indexing/indexing.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/path_parts.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/shares.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#define LM_PATH_MAX 4096

static const char* const folder_insert_sql =
    "INSERT OR IGNORE INTO LM_Folder (`storage`, `inFile`, `inPar`, `level`, `name`, `time`, `user`) "
    "VALUES (@storage, @inFile, @inPar, @level, @name, @time, @user);";

// Steps the folder insert with the busy budget. The last SQLite answer; *pnSteps the steps used.
static int insert_folder_row(sqlite3* pSqlite, const char* pszStorage, long long llInode, long long llParent,
                             int nLevel, const char* pszName, long tTime, const char* pszUser, int* pnSteps)
{
    Lm_Statement insert;
    *pnSteps = 0;
    if (insert.Prepare(pSqlite, folder_insert_sql) < 0)
        return sqlite3_errcode(pSqlite) == SQLITE_OK ? SQLITE_ERROR : sqlite3_errcode(pSqlite);
    insert.Text(1, pszStorage)
        .Int(2, llInode)
        .Int(3, llParent)
        .Int(4, nLevel)
        .Text(5, pszName ? pszName : "")
        .Int(6, (long long)tTime)
        .Text(7, pszUser ? pszUser : "");
    int left = LM_DB_STATEMENT_TRIES;
    int rc = Index_Step_With_Budget(insert.Get(), &left);
    *pnSteps = LM_DB_STATEMENT_TRIES - left;
    return rc;
}

static void log_retry(const char* pszWhere, int nSteps, int rc)
{
    std::string line = std::string("LM_Batch_Folder_Inner: ") + pszWhere + "\t\tTry " + std::to_string(nSteps + 1) +
                       " times. SQL Return: " + std::to_string(rc);
    Sync_Retry_Log(line.c_str());
}

static bool walk_skips(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0;
}

// A file or subfolder that vanished or cannot be read is passed over; anything else (the
// catalogue busy or failing, memory) ends the walk.
static bool walk_goes_on(int rc)
{
    return rc >= 0 || rc == LM_E_INVALID || rc == LM_E_NOT_FOUND || rc == LM_E_ACCESS || rc == LM_E_NOT_FOLDER ||
           rc == LM_E_LOOP;
}

// Every entry of an open folder that is not skipped, with its own (not followed) status, handed
// to visit until visit's result ends the walk (walk_goes_on). 0 or that result; -errno when the
// folder cannot be listed.
static int walk_entries(int fdFolder, const std::function<int(const char*, const struct stat&)>& visit)
{
    Fd list(dup(fdFolder));
    if (!list)
        return -errno;
    Dir_Holder dir(fdopendir(list.get()));
    if (!dir)
        return -errno;
    list.release();  // the folder handle owns it now
    rewinddir(dir.get());  // the duplicate shares the folder's read position
    while (struct dirent* ent = readdir(dir.get())) {
        if (walk_skips(ent->d_name))
            continue;
        struct stat st;
        if (fstatat(fdFolder, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        int rc = visit(ent->d_name, st);
        if (!walk_goes_on(rc))
            return rc;
    }
    return 0;
}

// LM_Batch_Folder_Inner, called again while the catalogue stays busy: every row a walk writes is
// INSERT OR IGNORE, so walking a folder again only adds what is missing. -16 when it never got through.
static int batch_folder_with_retries(sqlite3* pSqlite, int fdBase, const char* pszName, const char* pszStorage,
                                     const char* pszUser, int nLevel)
{
    int rc = LM_E_RETRIES_OUT;
    for (int call = 0; call < LM_DB_STATEMENT_TRIES && rc == LM_E_RETRIES_OUT; ++call) {
        if (call > 0)
            Sleep_MSec((unsigned)Lm_Db_Retry_Pause_MSec());
        rc = LM_Batch_Folder_Inner(pSqlite, fdBase, pszName, pszStorage, pszUser, nLevel);
    }
    return rc == LM_E_RETRIES_OUT ? LM_E_BUSY : rc;
}

static int walk_files(sqlite3* pSqlite, int fdFolder, const std::string& realFolder, const char* pszStorage)
{
    return walk_entries(fdFolder, [&](const char* name, const struct stat& st) {
        if (!S_ISREG(st.st_mode) || Is_Skip_Filename(name))
            return 0;
        std::string file = realFolder + "/" + name;
        if (file.size() >= LM_PATH_MAX)
            return 0;
        return LM_Add_File_Inner(pSqlite, file.c_str(), pszStorage);
    });
}

static int walk_subfolders(sqlite3* pSqlite, int fdFolder, const char* pszStorage, const char* pszUser,
                           int nLevel)
{
    return walk_entries(fdFolder, [&](const char* name, const struct stat& st) {
        if (!S_ISDIR(st.st_mode))
            return 0;
        return batch_folder_with_retries(pSqlite, fdFolder, name, pszStorage, pszUser, nLevel + 1);
    });
}

int LM_Batch_Folder_Inner(sqlite3* pSqlite, int fdBase, const char* pszPath, const char* pszStorage,
                          const char* pszUser, int nLevel)
{
    if (!pSqlite || !pszPath || !pszStorage)
        return LM_E_INVALID;
    struct stat stFolder, stBase;
    if (fstatat(fdBase, pszPath, &stFolder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(stFolder.st_mode))
        return LM_E_INVALID;
    if (fstat(fdBase, &stBase) != 0)
        return -errno;
    if (If_File_Under_Recycle_Bin(fdBase, pszPath) == 1)
        return 0;
    const char* user = pszUser ? pszUser : "";
    long long inode = (long long)stFolder.st_ino;

    int steps = 0;
    int rc = insert_folder_row(pSqlite, pszStorage, inode, (long long)stBase.st_ino, nLevel, pszPath, 0, user,
                               &steps);
    if (steps > 1)
        log_retry("head", steps, rc);

    Fd folder(openat(fdBase, pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return -errno;
    char* real = nullptr;
    rc = Content_Real_Path(fdBase, pszPath, real);
    RAIIful_Char_Pointer realHolder(real);
    if (rc < 0 || !real)
        return LM_E_INVALID;
    std::string realFolder = Lm_Path_Trimmed(real);

    rc = walk_files(pSqlite, folder.get(), realFolder, pszStorage);
    if (rc < 0)
        return rc;
    rc = walk_subfolders(pSqlite, folder.get(), pszStorage, user, nLevel);
    if (rc < 0)
        return rc;

    // The tail: the folder's time says its subtree walk has finished.
    long mtime = (long)stFolder.st_mtim.tv_sec;
    int changed = 0;
    rc = Lm_Statement(pSqlite, "UPDATE LM_Folder SET `time` = ?1 WHERE `storage` = ?2 AND `inFile` = ?3;")
             .Int(1, mtime)
             .Text(2, pszStorage)
             .Int(3, inode)
             .Run(&changed);
    if (rc < 0)
        return rc;
    if (changed > 0)
        return 0;
    int sql = insert_folder_row(pSqlite, pszStorage, inode, (long long)stBase.st_ino, nLevel, pszPath, mtime,
                                user, &steps);
    if (steps > 1)
        log_retry("tail", steps, sql);
    return Index_Step_Result(sql);
}

namespace {

// Storage, share and home user of an existing folder, from its real path.
struct Folder_Place {
    std::string strReal;     // real path without trailing "/"
    std::string strStorage;
    std::string strShare;    // the host's share name
    std::string strUser;     // the home's user, or ""
    bool blHome = false;
};

}  // namespace

static int folder_place(const char* pszSource, Folder_Place& place)
{
    char* real = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, pszSource, real);
    RAIIful_Char_Pointer realHolder(real);
    if (rc < 0 || !real)
        return rc == LM_E_NO_MEMORY ? LM_E_NO_MEMORY : LM_E_INVALID;
    place.strReal = Lm_Path_Trimmed(real);
    char* storage = nullptr;
    rc = Get_Storage_From_Path(place.strReal.c_str(), storage);
    RAIIful_Char_Pointer storageHolder(storage);
    if (rc < 0 || !storage)
        return LM_E_INVALID;
    place.strStorage = storage;
    char* share = nullptr;
    char* user = nullptr;
    int pure = 0;
    rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, place.strReal.c_str(), share, &user, pure);
    RAIIful_Char_Pointer shareHolder(share), userHolder(user);
    if (rc < 0 || !share)
        return LM_E_NO_PLACE;
    place.strShare = share;
    place.blHome = Is_Home_Shared_Folder(share) == 1;
    place.strUser = user ? user : "";
    return 0;
}

// For a folder whose parent has no row: 1 when it is a media-source root (a share's root, or a
// user's ZeDuzov), 0 when not; negative when the share's or the home's path cannot be had
// (blShareMissing tells "the host has no path for the share").
static int is_source_root(const Folder_Place& place, bool& blShareMissing)
{
    blShareMissing = false;
    if (place.blHome) {
        char* zeduzov = nullptr;
        int rc = Get_User_Home_Default_LM_Path(place.strUser.c_str(), &zeduzov);
        RAIIful_Char_Pointer holder(zeduzov);
        if (rc < 0 || !zeduzov)
            return LM_E_FAILED;
        return Lm_Path_Trimmed(zeduzov) == place.strReal ? 1 : 0;
    }
    char sharePath[LM_PATH_MAX];
    if (Get_Share_Path(place.strShare.c_str(), sharePath, sizeof sharePath) < 0) {
        blShareMissing = true;
        return LM_E_INVALID;
    }
    char* real = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, sharePath, real);
    RAIIful_Char_Pointer holder(real);
    if (rc < 0 || !real)
        return rc == LM_E_NO_MEMORY ? LM_E_NO_MEMORY : LM_E_INVALID;
    return Lm_Path_Trimmed(real) == place.strReal ? 1 : 0;
}

namespace {

// A folder to catalogue, by logical path: its place, its parent's path, status and level, its own name.
struct Folder_Target {
    Folder_Place place;
    std::string strParent;
    std::string strName;
    struct stat stParent;
    int nParentLevel = -1;        // -1: the parent has no row and the folder is a media-source root
    bool blShareMissing = false;  // the root test found no path for the share
};

}  // namespace

static int folder_target(const char* pszSource, Folder_Target& target)
{
    int rc = folder_place(pszSource, target.place);
    if (rc < 0)
        return rc;
    target.strParent = Lm_Path_Folder(pszSource);
    target.strName = Lm_Path_Name(pszSource);
    if (stat(Lm_Path(target.strParent).c_str(), &target.stParent) != 0)
        return LM_E_INVALID;
    return 0;
}

// The level of the target's catalogued parent, or -1 when the parent has no row and the target
// is a media-source root. -153 a home folder outside ZeDuzov; -61 no root (its parent needs a row
// first); the query's failure; the root test's.
static int parent_level(sqlite3* pSqlite, Folder_Target& target)
{
    Lm_Statement query(pSqlite, "SELECT `level` FROM LM_Folder WHERE `storage` = ?1 AND `inFile` = ?2;");
    int rc = query.Text(1, target.place.strStorage).Int(2, (long long)target.stParent.st_ino).First();
    if (rc < 0)
        return rc;
    if (rc == 1 && !query.Col_Null(0))
        target.nParentLevel = (int)query.Col_Int(0);
    if (target.nParentLevel != -1)
        return 0;
    int root = is_source_root(target.place, target.blShareMissing);
    if (root < 0)
        return root;
    if (root == 0)
        return target.place.blHome ? LM_E_REFUSED : LM_E_NO_ROW;
    return 0;
}

// Where the folder at a logical path goes, on a catalogue connection opened into db: its target
// with its parent's level, or the first failure (parent_level's answers included).
static int locate_folder(const char* pszSource, Folder_Target& target, RAIIful_Sqlite& db)
{
    int rc = folder_target(pszSource, target);
    if (rc < 0)
        return rc;
    rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return parent_level(db, target);
}

int Batch_Folder(const char* pszSource)
{
    if (!pszSource)
        return LM_E_INVALID;
    Folder_Target target;
    RAIIful_Sqlite db;
    int rc = locate_folder(pszSource, target, db);
    if (rc == LM_E_NO_ROW) {
        db.Out();  // closed before climbing: the ancestor's walk opens its own
        Batch_Folder(target.strParent.c_str());
        return LM_E_NO_ROW;
    }
    if (rc < 0)
        return rc;
    Fd parentFd(open(Lm_Path(target.strParent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parentFd)
        return -errno;
    return batch_folder_with_retries(db, parentFd.get(), target.strName.c_str(), target.place.strStorage.c_str(),
                                     target.place.strUser.c_str(), target.nParentLevel + 1);
}

int Insert_Folder(const char* pszSource)
{
    if (!pszSource)
        return LM_E_INVALID;
    struct stat stFolder;
    if (lstat(Lm_Path(pszSource).c_str(), &stFolder) != 0 || !S_ISDIR(stFolder.st_mode))
        return LM_E_INVALID;
    Folder_Target target;
    RAIIful_Sqlite db;
    int rc = locate_folder(pszSource, target, db);
    if (rc < 0)
        return target.blShareMissing ? LM_E_NO_ROW : rc;
    std::string name = target.strName;
    // The root of a share on an external device carries the share's name.
    if (target.nParentLevel == -1 && !target.place.blHome &&
        Is_External_Device_Share(1, target.place.strShare.c_str(), 23, nullptr) == 1)
        name = target.place.strShare;
    int steps = 0;
    int sql = insert_folder_row(db, target.place.strStorage.c_str(), (long long)stFolder.st_ino,
                                (long long)target.stParent.st_ino, target.nParentLevel + 1, name.c_str(),
                                (long)target.stParent.st_mtim.tv_sec, target.place.strUser.c_str(), &steps);
    if (sql == SQLITE_BUSY || sql == SQLITE_LOCKED)
        return LM_E_BUSY;
    return 0;
}
