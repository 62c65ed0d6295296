// Indexing of folders: LM_Folder rows with their levels, and walks of whole folder trees that index
// every file below them. Walks work on directory descriptors; a row's time stays 0 until its walk ends.
#include "catalogue/indexing/indexing.h"

#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"

#include "host/accounts.h"
#include "host/host_util.h"
#include "base/root_path.h"
#include "host/shares.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#define LM_PATH_MAX 4096

namespace {

struct Fd_Holder {
    int fd = -1;
    explicit Fd_Holder(int f) : fd(f) {}
    ~Fd_Holder()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd_Holder(const Fd_Holder&) = delete;
    Fd_Holder& operator=(const Fd_Holder&) = delete;
};

struct Dir_Closer {
    void operator()(DIR* d) const { closedir(d); }
};
using Dir_Holder = std::unique_ptr<DIR, Dir_Closer>;

struct Sqlite_Text_Free {
    void operator()(char* p) const { sqlite3_free(p); }
};
using Sql_Text = std::unique_ptr<char, Sqlite_Text_Free>;

} // namespace

static const char* const folder_insert_sql =
    "INSERT OR IGNORE INTO LM_Folder (`storage`, `inFile`, `inPar`, `level`, `name`, `time`, `user`) "
    "VALUES (@storage, @inFile, @inPar, @level, @name, @time, @user);";

// Path without trailing "/" (a lone "/" stays).
static std::string trim_slashes(const char* pszPath)
{
    std::string path = pszPath;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

static std::string dir_part(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string name_part(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Steps the folder insert with the busy budget. The last SQLite answer; *pnSteps the steps used.
static int insert_folder_row(sqlite3* pSqlite, const char* pszStorage, long long llInode, long long llParent,
                             int nLevel, const char* pszName, long tTime, const char* pszUser, int* pnSteps)
{
    RAIIful_Sqlite_Stmt stmt;
    *pnSteps = 0;
    if (sqlite3_prepare_v2(pSqlite, folder_insert_sql, -1, stmt.Out(), nullptr) != SQLITE_OK)
        return sqlite3_errcode(pSqlite) == SQLITE_OK ? SQLITE_ERROR : sqlite3_errcode(pSqlite);
    sqlite3_bind_text(stmt, 1, pszStorage, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, llInode);
    sqlite3_bind_int64(stmt, 3, llParent);
    sqlite3_bind_int(stmt, 4, nLevel);
    sqlite3_bind_text(stmt, 5, pszName ? pszName : "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 6, (long long)tTime);
    sqlite3_bind_text(stmt, 7, pszUser ? pszUser : "", -1, SQLITE_TRANSIENT);
    int left = LM_DB_STATEMENT_TRIES;
    int rc = Index_Step_With_Budget(stmt, &left);
    *pnSteps = LM_DB_STATEMENT_TRIES - left;
    return rc;
}

static void log_retry(const char* pszWhere, int nSteps, int rc)
{
    Sql_Text line(sqlite3_mprintf("LM_Batch_Folder_Inner: %s\t\tTry %d times. SQL Return: %d", pszWhere,
                                  nSteps + 1, rc));
    if (line)
        Sync_Retry_Log(line.get());
}

static bool walk_skips(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "lost+found") == 0;
}

// A file or subfolder that vanished or cannot be read is passed over; anything else (the
// catalogue busy or failing, memory) ends the walk.
static bool walk_goes_on(int rc)
{
    return rc >= 0 || rc == -22 || rc == -2 || rc == -13 || rc == -20 || rc == -40;
}

// Every entry of an open folder that is not skipped, with its own (not followed) status, handed
// to visit until visit's result ends the walk (walk_goes_on). 0 or that result; -errno when the
// folder cannot be listed.
static int walk_entries(int fdFolder, const std::function<int(const char*, const struct stat&)>& visit)
{
    int fdList = dup(fdFolder);
    if (fdList < 0)
        return -errno;
    Dir_Holder dir(fdopendir(fdList));
    if (!dir) {
        close(fdList);
        return -errno;
    }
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
        int rc = -37;
        for (int call = 0; call < LM_DB_STATEMENT_TRIES && rc == -37; ++call) {
            if (call > 0)
                Sleep_MSec((unsigned)Lm_Db_Retry_Pause_MSec());
            rc = LM_Batch_Folder_Inner(pSqlite, fdFolder, name, pszStorage, pszUser, nLevel + 1);
        }
        return rc == -37 ? -16 : rc;
    });
}

int LM_Batch_Folder_Inner(sqlite3* pSqlite, int fdBase, const char* pszPath, const char* pszStorage,
                          const char* pszUser, int nLevel)
{
    if (!pSqlite || !pszPath || !pszStorage)
        return -22;
    struct stat stFolder, stBase;
    if (fstatat(fdBase, pszPath, &stFolder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(stFolder.st_mode))
        return -22;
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

    Fd_Holder folder(openat(fdBase, pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.fd < 0)
        return -errno;
    char* real = nullptr;
    rc = Content_Real_Path(fdBase, pszPath, real);
    RAIIful_Char_Pointer realHolder(real);
    if (rc < 0 || !real)
        return -22;
    std::string realFolder = trim_slashes(real);

    rc = walk_files(pSqlite, folder.fd, realFolder, pszStorage);
    if (rc < 0)
        return rc;
    rc = walk_subfolders(pSqlite, folder.fd, pszStorage, user, nLevel);
    if (rc < 0)
        return rc;

    // The tail: the folder's time says its subtree walk has finished.
    long mtime = (long)stFolder.st_mtim.tv_sec;
    Sql_Text update(sqlite3_mprintf("UPDATE LM_Folder SET `time` = %ld WHERE `storage` ='%q' AND `inFile` = %lld;",
                                    mtime, pszStorage, inode));
    if (!update)
        return -12;
    rc = Sqlite_Exec_Statement(pSqlite, update.get());
    if (rc < 0)
        return rc;
    if (sqlite3_changes(pSqlite) > 0)
        return 0;
    int sql = insert_folder_row(pSqlite, pszStorage, inode, (long long)stBase.st_ino, nLevel, pszPath, mtime,
                                user, &steps);
    if (steps > 1)
        log_retry("tail", steps, sql);
    return Index_Step_Result(sql);
}

// Storage, share and home user of an existing folder, from its real path.
struct Folder_Place {
    std::string strReal;     // real path without trailing "/"
    std::string strStorage;
    std::string strShare;    // the host's share name
    std::string strUser;     // the home's user, or ""
    bool blHome = false;
};

static int folder_place(const char* pszSource, Folder_Place& place)
{
    char* real = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, pszSource, real);
    RAIIful_Char_Pointer realHolder(real);
    if (rc < 0 || !real)
        return rc == -12 ? -12 : -22;
    place.strReal = trim_slashes(real);
    char* storage = nullptr;
    rc = Get_Storage_From_Path(place.strReal.c_str(), storage);
    RAIIful_Char_Pointer storageHolder(storage);
    if (rc < 0 || !storage)
        return -22;
    place.strStorage = storage;
    char* share = nullptr;
    char* user = nullptr;
    int pure = 0;
    rc = Get_Share_Name_And_User_Name_If_Home_From_Path(1, place.strReal.c_str(), share, &user, pure);
    RAIIful_Char_Pointer shareHolder(share), userHolder(user);
    if (rc < 0 || !share)
        return -192;
    place.strShare = share;
    place.blHome = Is_Home_Shared_Folder(share) == 1;
    place.strUser = user ? user : "";
    return 0;
}

// The level of a catalogued folder, -1 when it has no row. 0 or the query's failure.
static int folder_level(sqlite3* pSqlite, const std::string& strStorage, long long llInode, int& nLevel)
{
    nLevel = -1;
    Sql_Text sql(sqlite3_mprintf("SELECT `level` FROM LM_Folder WHERE `storage` = '%q' AND `inFile` = %lld;",
                                 strStorage.c_str(), llInode));
    if (!sql)
        return -12;
    return Sqlite_Query_With_Callback(pSqlite, sql.get(), Callback_Int, &nLevel);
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
            return -161;
        return trim_slashes(zeduzov) == place.strReal ? 1 : 0;
    }
    char sharePath[LM_PATH_MAX];
    if (Get_Share_Path(place.strShare.c_str(), sharePath, sizeof sharePath) < 0) {
        blShareMissing = true;
        return -22;
    }
    char* real = nullptr;
    int rc = Content_Real_Path(AT_FDCWD, sharePath, real);
    RAIIful_Char_Pointer holder(real);
    if (rc < 0 || !real)
        return rc == -12 ? -12 : -22;
    return trim_slashes(real) == place.strReal ? 1 : 0;
}

int Batch_Folder(const char* pszSource)
{
    if (!pszSource)
        return -22;
    Folder_Place place;
    int rc = folder_place(pszSource, place);
    if (rc < 0)
        return rc;
    std::string source = trim_slashes(pszSource);
    std::string parent = dir_part(source), name = name_part(source);
    struct stat stParent;
    if (stat(Lm_Path(parent).c_str(), &stParent) != 0)
        return -22;

    int level = -1;
    {
        RAIIful_Sqlite db;
        rc = Sqlite_Open_Lumaro(db.Out());
        if (rc < 0)
            return rc;
        rc = folder_level(db, place.strStorage, (long long)stParent.st_ino, level);
        if (rc < 0)
            return rc;
        if (level == -1) {
            bool shareMissing = false;
            int root = is_source_root(place, shareMissing);
            if (root < 0)
                return root;
            if (root == 0 && place.blHome)
                return -153;
            if (root == 0) {
                db.Out();  // closed before climbing: the ancestor's walk opens its own
                Batch_Folder(parent.c_str());
                return -61;
            }
        }

        Fd_Holder parentFd(open(Lm_Path(parent).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (parentFd.fd < 0)
            return -errno;
        rc = -37;
        for (int call = 0; call < LM_DB_STATEMENT_TRIES && rc == -37; ++call) {
            if (call > 0)
                Sleep_MSec((unsigned)Lm_Db_Retry_Pause_MSec());
            rc = LM_Batch_Folder_Inner(db, parentFd.fd, name.c_str(), place.strStorage.c_str(),
                                       place.strUser.c_str(), level + 1);
        }
        return rc == -37 ? -16 : rc;
    }
}

int Insert_Folder(const char* pszSource)
{
    if (!pszSource)
        return -22;
    struct stat stFolder;
    if (lstat(Lm_Path(pszSource).c_str(), &stFolder) != 0 || !S_ISDIR(stFolder.st_mode))
        return -22;
    Folder_Place place;
    int rc = folder_place(pszSource, place);
    if (rc < 0)
        return rc;
    std::string source = trim_slashes(pszSource);
    std::string parent = dir_part(source), name = name_part(source);
    struct stat stParent;
    if (stat(Lm_Path(parent).c_str(), &stParent) != 0)
        return -22;

    RAIIful_Sqlite db;
    rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    int level = -1;
    rc = folder_level(db, place.strStorage, (long long)stParent.st_ino, level);
    if (rc < 0)
        return rc;
    if (level == -1) {
        bool shareMissing = false;
        int root = is_source_root(place, shareMissing);
        if (shareMissing)
            return -61;
        if (root < 0)
            return root;
        if (root == 0)
            return place.blHome ? -153 : -61;
        // The root of a share on an external device carries the share's name.
        if (!place.blHome && Is_External_Device_Share(1, place.strShare.c_str(), 23, nullptr) == 1)
            name = place.strShare;
    }
    int steps = 0;
    int sql = insert_folder_row(db, place.strStorage.c_str(), (long long)stFolder.st_ino,
                                (long long)stParent.st_ino, level + 1, name.c_str(),
                                (long)stParent.st_mtim.tv_sec, place.strUser.c_str(), &steps);
    if (sql == SQLITE_BUSY || sql == SQLITE_LOCKED)
        return -16;
    return 0;
}
