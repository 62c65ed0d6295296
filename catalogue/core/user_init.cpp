// User and media-source initialisation in the catalogue: the ZeDuzov folder, the home's folder
// rows (levels -2, -1, 0) and the default sources. Repeating it is harmless (INSERT OR IGNORE).
#include "catalogue/core/user_init.h"

#include "base/result_codes.h"
#include "catalogue/core/sql_statement.h"
#include "host/accounts.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/default_sources.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/real_path.h"
#include "base/root_path.h"
#include "host/user_switch.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Bound by position: the user, then the source name. OR IGNORE makes a repeated insert harmless,
// so initialisation can run again for a user who already has the row.
static const char sql_insert_source[] =
    "INSERT OR IGNORE INTO LM_Media_Source (`user`, `source_name`) VALUES (?, ?);";
static const char sql_insert_home_folder[] =
    "INSERT OR IGNORE INTO LM_Folder (`storage`, `inFile`, `inPar`, `level`, `name`, `time`, `user`) "
    "VALUES (?, ?, ?, ?, ?, ?, ?);";
// Share folders get level 0 and time 0 and carry no user column, unlike the home rows. The binds
// are storage, folder inode, parent inode and name.
static const char sql_insert_share_folder[] =
    "INSERT OR IGNORE INTO LM_Folder (`storage`, `inFile`, `inPar`, `level`, `name`, `time`) "
    "VALUES (?, ?, ?, 0, ?, 0);";

// The parent folder of a logical path, taken from the whole path.
static std::string parent_of(const std::string& path)
{
    std::string trimmed = path;
    // Trailing slashes go, but a lone "/" stays. For example, "/a/b/" gives "/a", "/a" gives "/",
    // "/" gives "/", and "a" (no slash) gives ".".
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// The last component after trailing slashes are trimmed. For example, "/a/b/" gives "b", "a" gives
// "a", and "/" gives "".
static std::string base_of(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// The number a counting query answers: 0, -37 or -161.
static int count_of(Lm_Statement& query, long long& count)
{
    int rc = query.First();
    // A count(*) query always answers one row, so a step with no row counts as a failure (-161),
    // not as a zero count.
    if (rc <= 0)
        return rc < 0 ? rc : LM_E_FAILED;
    count = query.Col_Int(0);
    return 0;
}

// The folder row of a home's level (-2 the homes' root, -1 the user's home, 0 ZeDuzov).
static int insert_home_folder(sqlite3* db, const char* storage, const struct stat& folder, const struct stat& parent,
                              int level, const std::string& name, long long time, const char* user)
{
    // A temporary statement. The folder's inode goes in as inFile and the inode of the folder
    // above it as inPar. If the text fails to prepare, Run answers -161.
    return Lm_Statement(db, sql_insert_home_folder)
        .Text(1, storage)
        .Int(2, (long long)folder.st_ino)
        .Int(3, (long long)parent.st_ino)
        .Int(4, level)
        .Text(5, name)
        .Int(6, time)
        .Text(7, user)
        .Run();
}

static int lstat_logical(const std::string& path, struct stat& st)
{
    // The logical path is mapped by Lm_Path before the lstat. lstat does not follow a final
    // symlink, so a linked folder is described by the link itself.
    return lstat(Lm_Path(path).c_str(), &st) == 0 ? 0 : -errno;
}

static int storage_of(const char* path, RAIIful_Char_Pointer& storage)
{
    // The name is handed to storage whatever Get_Storage_From_Path answers, so anything it set is
    // released with storage.
    char* name = nullptr;
    int rc = Get_Storage_From_Path(path, name);
    storage.Reset(name);
    return rc;
}

int Lm_User_Start::Home()
{
    // The host is asked at most once per Lm_User_Start. 0 means the home is available, and
    // Home_Folder relies on that.
    if (m_home == unasked)
        m_home = Hostapi_Is_Home_Share_Available_For_User(HOST_AUTH_LOCAL, 0, m_user);
    return m_home;
}

void Lm_User_Start::Set_Home(const std::string& strFolder)
{
    // Marks the home as available with a known folder, so neither Home() nor Home_Folder() looks
    // it up again.
    m_home = 0;
    m_homeFolder = strFolder;
}

int Lm_User_Start::Home_Folder(std::string& strFolder)
{
    // When no home is available the answer is -LM_E_NOT_FOUND. Otherwise the folder is looked up
    // once and kept.
    if (Home() != 0)
        return LM_E_NOT_FOUND;
    if (m_homeFolder.empty()) {
        int rc = Get_Known_User_Home_Default_LM_Path(m_user, m_homeFolder);
        if (rc < 0)
            return rc;
    }
    strFolder = m_homeFolder;
    return 0;
}

int Lm_User_Start::Default_Source(const char* pszShare, std::string* pstrFolder)
{
    // Slot 0 is for "Photos" and slot 1 for any other name, so "Lumaro" and every other share
    // share one cached answer. The folder is handed out only when the answer is 1.
    int i = strcmp(pszShare, "Photos") == 0 ? 0 : 1;
    if (m_usable[i] == unasked)
        m_usable[i] = Is_Default_Source_Usable_By_User(m_user, pszShare, &m_shareFolder[i]);
    if (m_usable[i] == 1 && pstrFolder)
        *pstrFolder = m_shareFolder[i];
    return m_usable[i];
}

static int check_default_sources(sqlite3* db, Lm_User_Start& start)
{
    const char* pszUser = start.User();
    if (!pszUser)
        return LM_E_INVALID;
    int rc = 0;
    Lm_Statement source(db, "SELECT count(*) FROM LM_Media_Source WHERE `user` = ?1 AND `source_name` = ?2;");
    // photos starts at 1 so that a user without access to Photos is not judged incomplete. The
    // user is complete with a Home source, Photos where accessible, and at least 2 rows from the
    // root-folders query.
    long long homes = 0, photos = 1, folders = 0;
    if ((rc = count_of(source.Text(1, pszUser).Text(2, "Home"), homes)) < 0)
        return rc;
    // "Photos" is asked for only where the user may access it.
    if (start.Default_Source("Photos")) {
        // Reset keeps the bindings, so ?1 (the user) stays and only ?2 is rebound.
        source.Reset();
        if ((rc = count_of(source.Text(2, "Photos"), photos)) < 0)
            return rc;
    }
    Lm_Statement homeFolders(db, LM_SQL_USER_ROOT_FOLDERS);
    if ((rc = count_of(homeFolders.Text(1, pszUser), folders)) < 0)
        return rc;
    return homes > 0 && photos > 0 && folders >= 2 ? 0 : LM_E_NO_ROW;
}

static int check_default_sources(Lm_User_Start& start)
{
    if (!start.User())
        return LM_E_INVALID;
    // A connection of its own, closed when db leaves scope. A null user is refused before anything
    // is opened.
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return check_default_sources(db, start);
}

int Check_User_Database_Default_Source_Exists(const char* pszUser)
{
    Lm_User_Start start(pszUser);
    return check_default_sources(start);
}

// Creates the folder (and missing parents) as the user, in a thread that holds the user's ids
// and checks that they took before anything is made, so nothing is ever made as root in a home.
// 0; -1 when a folder could not be made; -errno when the ids could not be taken; the host's
// lookup error.
static int make_folder_as_user(const char* user, const std::string& path)
{
    int status = 0;
    // A negative rc is a lookup or id error. Otherwise the positive status from the folder maker
    // is negated.
    int rc = Make_Folders_As_User(user, Lm_Path(path), &status, true);
    if (rc < 0)
        return rc;
    return -status;
}

int Initialize_Database_User_Folder(const char* pszUser, const char* pszPath)
{
    if (!pszUser || !pszPath)
        return LM_E_INVALID;
    // Three rows are chained upwards: the ZeDuzov folder at level 0, its parent (the user's home)
    // at -1, and the host's homes root at -2. Each row's inPar is the inode of the level above.
    const std::string zedPath(pszPath);
    const std::string homePath = parent_of(zedPath);
    struct stat zed, home, root, rootParent;
    if (lstat_logical(zedPath, zed) < 0)
        return LM_E_INVALID;
    int rc = lstat_logical(homePath, home);
    if (rc < 0)
        return rc;
    RAIIful_Char_Pointer storage;
    // A path on no known storage writes nothing and still answers 0.
    if (storage_of(pszPath, storage) < 0)
        return 0;
    char rootPath[512];
    // The host fills the buffer up to its given size, 512 bytes here.
    if ((rc = Hostapi_Get_Home_Root_Dir_Path(sizeof rootPath, rootPath)) < 0)
        return rc;
    if ((rc = lstat_logical(rootPath, root)) < 0)
        return rc;
    if ((rc = lstat_logical(parent_of(rootPath), rootParent)) < 0)
        return rc;

    RAIIful::Lock lock;
    // The lock is held until return. Failing to take it answers LM_E_RETRIES_OUT, which
    // create_default_sources retries once after 100 ms.
    if (lock.Get(LM_DATABASE_PATH) != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) < 0)
        return rc;
    // The inserts run without a transaction, so a failure part way leaves the earlier rows. A
    // later run is harmless because every insert is OR IGNORE.
    rc = Lm_Statement(db, sql_insert_source).Text(1, pszUser).Text(2, "Home").Run();
    if (rc == 0)
        rc = insert_home_folder(db, storage, zed, home, 0, base_of(zedPath), (long long)zed.st_mtime, pszUser);
    if (rc == 0)
        rc = insert_home_folder(db, storage, home, root, -1, pszUser, (long long)home.st_mtime, pszUser);
    // The homes root belongs to no user and is named "home".
    if (rc == 0)
        rc = insert_home_folder(db, storage, root, rootParent, -2, "home", (long long)root.st_mtime, "");
    return rc;
}

int Add_Database_User_Media_Source(const char* pszUser, const char* pszShare, const char* pszPath)
{
    if (!pszUser || !pszShare || !pszPath)
        return LM_E_INVALID;
    RAIIful_Char_Pointer storage;
    // An unknown storage writes nothing and answers 0. A missing folder answers LM_E_INVALID.
    if (storage_of(pszPath, storage) < 0)
        return 0;
    struct stat folder, parent;
    if (lstat_logical(pszPath, folder) < 0)
        return LM_E_INVALID;
    int rc = lstat_logical(parent_of(pszPath), parent);
    if (rc < 0)
        return rc;
    RAIIful_Sqlite_Transaction db;
    if ((rc = Sqlite_Open_Transaction_Lumaro(db.Out())) < 0)
        return rc;
    rc = Lm_Statement(db, sql_insert_source).Text(1, pszUser).Text(2, pszShare).Run();
    // "Home", compared without case, gets a home-style level-0 row with the user and time 0. Any
    // other share gets a row without a user.
    if (rc == 0 && strcasecmp(pszShare, "Home") != 0)
        rc = Lm_Statement(db, sql_insert_share_folder)
                 .Text(1, storage.Get())
                 .Int(2, (long long)folder.st_ino)
                 .Int(3, (long long)parent.st_ino)
                 .Text(4, pszShare)
                 .Run();
    else if (rc == 0)
        rc = insert_home_folder(db, storage, folder, parent, 0, pszShare, 0, pszUser);
    // A COMMIT that fails is a failure of the whole operation.
    int end = db.Close(rc == 0);
    // A step's error takes precedence. Otherwise the answer of closing the transaction is
    // returned.
    return rc < 0 ? rc : end;
}

int Remove_Databse_User_Media_Source(const char* pszUser, const char* pszShare)
{
    if (!pszUser || !pszShare)
        return LM_E_INVALID;
    // Covers are deleted before the source, with no transaction. If the cover delete fails, the
    // source row stays.
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // (storage, inode) is compared as a row value: joined texts would let "volume1"+"23" match
    // "volume12"+"3".
    rc = Lm_Statement(db, "DELETE FROM LM_Album_Cover WHERE `user` = ?1 AND (`storage`, `inode`) IN "
                          "(SELECT `storage`, `inFile` FROM LM_Media WHERE `share_folder` = ?2);")
             .Text(1, pszUser)
             .Text(2, pszShare)
             .Run();
    if (rc < 0)
        return rc;
    return Lm_Statement(db, "DELETE FROM LM_Media_Source WHERE `user` = ?1 AND `source_name` = ?2;")
        .Text(1, pszUser)
        .Text(2, pszShare)
        .Run();
}

int Remove_Share_Folder_From_Source_Table(const char* pszShare)
{
    if (!pszShare)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // Removes the share from every user's sources. Album covers are left untouched.
    return Lm_Statement(db, "DELETE FROM LM_Media_Source WHERE `source_name` = ?1;").Text(1, pszShare).Run();
}

// Initialises one default share as the user's source, in the catalogue and in the settings.
static int add_default_source(const char* user, const char* share, const std::string& folder)
{
    int rc = Add_Database_User_Media_Source(user, share, folder.c_str());
    // One more try after 100 ms. The settings entry is written only once the catalogue rows are
    // in.
    if (rc == LM_E_RETRIES_OUT) {
        Sleep_MSec(100);
        rc = Add_Database_User_Media_Source(user, share, folder.c_str());
    }
    if (rc < 0)
        return rc;
    return Add_Media_Source_To_Conf(user, share);
}

static int create_default_sources(Lm_User_Start& start)
{
    const char* pszUser = start.User();
    if (!pszUser)
        return LM_E_INVALID;
    int result = 0;
    // The home part runs only when the home share is available. The folder is created as the user
    // before it is catalogued.
    if (start.Home() == 0) {
        std::string path;
        if (start.Home_Folder(path) == 0) {
            int rc = make_folder_as_user(pszUser, path);
            if (rc < 0)
                return rc;
            rc = Initialize_Database_User_Folder(pszUser, path.c_str());
            // After the retry, its error passes on as is. A first failure of any other kind
            // becomes LM_E_FAILED.
            if (rc == LM_E_RETRIES_OUT) {
                Sleep_MSec(100);
                rc = Initialize_Database_User_Folder(pszUser, path.c_str());
                if (rc < 0)
                    return rc;
            } else if (rc < 0) {
                return LM_E_FAILED;
            }
        }
        if ((result = Add_Media_Source_To_Conf(pszUser, "Home")) < 0)
            return result;
    }
    // A share the user may not access never becomes the user's source.
    for (const char* share : {"Photos", "Lumaro"}) {
        std::string folder;
        if (!start.Default_Source(share, &folder))
            continue;
        if ((result = add_default_source(pszUser, share, folder)) < 0)
            return result;
    }
    // Returns the last non-negative answer from the settings writes, or 0 when none ran.
    return result;
}

int Initial_Create_User_LM_Folder_Database(const char* pszUser)
{
    Lm_User_Start start(pszUser);
    return create_default_sources(start);
}

int Ensure_User_Default_Sources(Lm_User_Start& start)
{
    // Any non-zero check, an error included, leads to creation, which is safe to repeat.
    if (check_default_sources(start) == 0)
        return 0;
    return create_default_sources(start);
}

int Ensure_User_Default_Sources(sqlite3* pSqlite, const char* pszUser)
{
    Lm_User_Start start(pszUser);
    // Only the check uses the caller's connection. Creation opens connections of its own.
    if (check_default_sources(pSqlite, start) == 0)
        return 0;
    return create_default_sources(start);
}

int Ensure_User_Default_Sources(const char* pszUser)
{
    Lm_User_Start start(pszUser);
    return Ensure_User_Default_Sources(start);
}

// A row reader in sqlite3_exec form. It appends the user and source_name values to the JSON list
// in column order, with NULL as "". It always answers 0, so reading goes on.
int Callback_User_Source_List_Database(void* pContext, int nColumns, char** ppszValues, char** ppszNames)
{
    json_object* list = static_cast<json_object*>(pContext);
    for (int i = 0; i < nColumns; ++i) {
        if (!ppszNames || !ppszNames[i])
            continue;
        if (strcmp(ppszNames[i], "user") != 0 && strcmp(ppszNames[i], "source_name") != 0)
            continue;
        Json_List_Add_Str(list, ppszValues && ppszValues[i] ? ppszValues[i] : "");
    }
    return 0;
}

static void reachable_home(Lm_User_Start& start, const std::string& folder,
                           const std::function<void(Lm_User_Start& user, const char* pszFolder)>& fnHome)
{
    if (User_Can_Reach_Path(start.User(), folder.c_str()))
        fnHome(start, folder.c_str());
}

void Each_Reachable_Home_Media_Folder(const std::function<void(Lm_User_Start& user, const char* pszFolder)>& fnHome)
{
    int cbNeeded = 0;
    // A first call asks only for the size. The buffer is then one byte larger, and the
    // comma-separated names are walked with strtok_r.
    if (Hostapi_Get_User_Name_List(nullptr, 0, &cbNeeded) == 0 && cbNeeded > 0) {
        std::vector<char> names((size_t)cbNeeded + 1);
        char* save = nullptr;
        if (Hostapi_Get_User_Name_List(names.data(), (int)names.size(), &cbNeeded) == 0)
            for (char* user = strtok_r(names.data(), ",", &save); user; user = strtok_r(nullptr, ",", &save)) {
                // The answer just given shows the account: its home folder needs no lookup of its own.
                std::string folder;
                if (Hostapi_Is_Home_Share_Available_For_User(0, -1, user) != 0 ||
                    Get_Known_User_Home_Default_LM_Path(user, folder) < 0)
                    continue;
                Lm_User_Start start(user);
                // The folder already found is handed in, so the callback's Lm_User_Start does not
                // look the home up again.
                start.Set_Home(folder);
                reachable_home(start, folder, fnHome);
            }
    }
    int count = 0;
    _SIMP_USER_NODE_* list = nullptr;
    if (Get_Domain_Simp_User_List(&count, &list) < 0)
        return;
    // count is not decremented, so it only guards against an empty list. The walk follows ptNext.
    for (_SIMP_USER_NODE_* node = list; count > 0 && node; node = node->ptNext) {
        RAIIful_Char_Pointer folder;
        if (!node->pszName || !*node->pszName || Get_User_Home_Default_LM_Path(node->pszName, folder.Out()) < 0 ||
            !folder.Get())
            continue;
        Lm_User_Start start(node->pszName);
        reachable_home(start, folder.Get(), fnHome);
    }
    // The list is released only after every domain user has been handed on.
    Release_Simp_User_List(list);
}
