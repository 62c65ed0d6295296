// The host's account, share and network records under the root, read and written.
// A record that cannot be read is a lookup failure, never an empty record.
#include "fixture.h"

#include "accounts.h"
#include "conf_file.h"
#include "file_lock.h"
#include "host_session.h"
#include "host_util.h"
#include "root_path.h"
#include "root_tree.h"
#include "shares.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns a conf-file section list.
class Sect_List {
public:
    Sect_List() = default;
    // The list is released when the holder leaves scope, so each early return below frees what was
    // read or built.
    ~Sect_List() { Release_Sect_List(p_); }
    Sect_List(const Sect_List&) = delete;
    Sect_List& operator=(const Sect_List&) = delete;
    // Frees whatever list the holder already has before handing out the empty slot, so a reader
    // that fills it cannot leak an earlier list; Host_Add_User also uses this slot to give a
    // freshly made section to the holder.
    T_STR_SECT_NODE** Out()
    {
        Release_Sect_List(p_);
        p_ = nullptr;
        return &p_;
    }
    T_STR_SECT_NODE* Get() const { return p_; }

private:
    T_STR_SECT_NODE* p_ = nullptr;
};

}  // namespace

// A share key that starts with this prefix is a per-user privilege, and the rest of the key is the
// user's name: "privilege:alice" = 2 gives mapPrivilege["alice"] = 2.
static const char* kPrivilegePrefix = "privilege:";

// Any negative result of the reader becomes HOST_E_LOOKUP, so a missing file and a malformed one
// look the same to callers.
static int read_records(const char* path, Sect_List& list)
{
    int rc = Read_Conf_File(path, list.Out());
    return rc < 0 ? HOST_E_LOOKUP : 0;
}

// An optional boolean: absent keeps the default, malformed is a lookup failure.
static int read_flag(const T_STR_SECT_NODE* sect, const char* key, bool& value)
{
    bool v = false;
    int rc = Get_Pair_Boolean_Value(sect, key, &v);
    // The one code -42 leaves value untouched, so the field keeps the default it already had
    // (blHome stays true, for example).
    if (rc == -42)
        return 0;
    if (rc < 0)
        return HOST_E_LOOKUP;
    value = v;
    return 0;
}

static int read_id(const T_STR_SECT_NODE* sect, const char* key, unsigned int& value)
{
    long long v = 0;
    // Unlike the flags, no failure of the getter is let through, so uid and gid are required; the
    // accepted range is 0 to UINT_MAX - 1.
    if (Get_Pair_Integer_Value(sect, key, &v) < 0 || v < 0 || v >= (long long)UINT_MAX)
        return HOST_E_LOOKUP;
    value = (unsigned int)v;
    return 0;
}

static int parse_user(const T_STR_SECT_NODE* sect, HostUser& user)
{
    // Resetting first means a field the section lacks falls back to HostUser's defaults and
    // nothing from an earlier record stays.
    user = HostUser();
    user.strName = sect->szName;
    unsigned int uid = 0, gid = 0;
    if (read_id(sect, "uid", uid) < 0 || read_id(sect, "gid", gid) < 0)
        return HOST_E_LOOKUP;
    user.uid = uid;
    user.gid = gid;
    if (read_flag(sect, "admin", user.blAdmin) < 0 || read_flag(sect, "disabled", user.blDisabled) < 0 ||
        read_flag(sect, "home", user.blHome) < 0)
        return HOST_E_LOOKUP;
    return 0;
}

static int parse_share(const T_STR_SECT_NODE* sect, HostShare& share)
{
    share = HostShare();
    share.strName = sect->szName;
    long long volume = 1;
    int rc = Get_Pair_Integer_Value(sect, "volume", &volume);
    // The one code -42 keeps volume at 1; any other failure, or a value outside 1..9999, refuses
    // the whole share.
    if (rc != -42 && (rc < 0 || volume < 1 || volume > 9999))
        return HOST_E_LOOKUP;
    share.nVolume = (int)volume;
    if (read_flag(sect, "cifs", share.blCifs) < 0 || read_flag(sect, "encrypted", share.blEncrypted) < 0 ||
        read_flag(sect, "external", share.blExternal) < 0 || read_flag(sect, "recycle", share.blRecycleBin) < 0)
        return HOST_E_LOOKUP;
    size_t cbPrefix = strlen(kPrivilegePrefix);
    for (const T_STR_PAIR_NODE* pair = sect->ptspNode; pair; pair = pair->ptNext) {
        if (strncmp(pair->szKey, kPrivilegePrefix, cbPrefix) != 0)
            continue;
        const char* value = pair->pszValue ? pair->pszValue : "";
        // Only a single digit from '1' to '3' is accepted: "2" stores 2, while "0", "4", "12" and
        // an empty value all fail the lookup.
        if (strlen(value) != 1 || value[0] < '1' || value[0] > '3')
            return HOST_E_LOOKUP;
        share.mapPrivilege[pair->szKey + cbPrefix] = value[0] - '0';
    }
    return 0;
}

// ---- the parsed records, kept per process ----
//
// Every lookup stats the record file (real path, device, inode, size, mtime in ns) and parses it
// again only when one of them changed, so a change written between two calls is seen by the
// second. Writers replace the file whole (rename), so a new file means a new stamp. The stamp is
// taken before the read: a file replaced in between is read newer than its stamp says and read
// again at the next call, never kept stale. Only a successful parse is kept; a missing or
// malformed file is read (and refused with HOST_E_LOOKUP) on every call, as without the cache.
// Lookups run in several threads (the dispatcher's), so the cache is guarded by one mutex.

namespace {

struct file_stamp {
    std::string real;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;

    // A change in any of the five parts, such as a rename that gives a new inode with the same
    // size and time, makes the stamps differ.
    bool operator==(const file_stamp& o) const
    {
        return real == o.real && dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
    }
};

template <typename Record>
struct record_cache {
    // True only after a successful parse under the stamp that was kept; false forces the next
    // refresh to parse again.
    bool valid = false;
    file_stamp stamp;
    std::vector<Record> records;
};

std::mutex g_records_mutex;
record_cache<HostUser> g_users;
record_cache<HostShare> g_shares;

// Runs in the parent before fork, so no other thread holds the mutex at the moment the child is
// copied.
void fork_prepare()
{
    g_records_mutex.lock();
}

void fork_release()
{
    g_records_mutex.unlock();
}

// A child forked while another thread held the cache (Run_As_User runs lookups in the child) would
// find it locked for good: fork takes the lock first, and both sides let go of it.
std::unique_lock<std::mutex> lock_records()
{
    // A function-local static is initialised once per process, so the handlers are registered only
    // once however many lookups run.
    static const int registered = pthread_atfork(fork_prepare, fork_release, fork_release);
    (void)registered;
    return std::unique_lock<std::mutex>(g_records_mutex);
}

}  // namespace

// false when the file cannot be stat'ed (the read that follows reports it).
static bool stamp_of(const char* logical, file_stamp& stamp)
{
    // An empty rooted path counts as a failed stat, so the caller goes on to read without caching.
    stamp.real = Lm_Path(logical);
    struct stat st;
    if (stamp.real.empty() || stat(stamp.real.c_str(), &st) < 0)
        return false;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    // Seconds and nanoseconds are folded into one number, for example 10 s and 5 ns give
    // 10000000005, so two writes in the same second still differ.
    stamp.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

template <typename Record>
static int parse_all(const char* path, int (*parse)(const T_STR_SECT_NODE*, Record&), std::vector<Record>& out)
{
    // The output is emptied first, so a failed read leaves no records behind.
    out.clear();
    Sect_List list;
    if (read_records(path, list) < 0)
        return HOST_E_LOOKUP;
    for (const T_STR_SECT_NODE* sect = list.Get(); sect; sect = sect->ptNext) {
        Record record;
        // A single bad section throws away every section parsed before it, so callers never see a
        // partial list.
        if (parse(sect, record) < 0) {
            out.clear();
            return HOST_E_LOOKUP;
        }
        out.push_back(record);
    }
    return 0;
}

// Brings the cache up to the file's present state; call with g_records_mutex held.
// 0 or HOST_E_LOOKUP (the records are then empty). A file that cannot be stat'ed is read
// without being kept.
template <typename Record>
static int refresh(const char* path, int (*parse)(const T_STR_SECT_NODE*, Record&), record_cache<Record>& cache)
{
    file_stamp stamp;
    // Without a stat there is no stamp to trust; the file is parsed anyway so the caller gets its
    // result or its failure, but valid stays false and the next call parses again.
    if (!stamp_of(path, stamp)) {
        cache.valid = false;
        return parse_all(path, parse, cache.records);
    }
    // An unchanged stamp skips the parse completely; this is the cached path.
    if (cache.valid && cache.stamp == stamp)
        return 0;
    // Marked invalid before parsing, because parse_all empties or overwrites the records whatever
    // the outcome.
    cache.valid = false;
    int rc = parse_all(path, parse, cache.records);
    if (rc < 0)
        return rc;
    // The stamp taken before the read is stored; a file replaced during the read differs from it
    // and is read again next time.
    cache.stamp = stamp;
    cache.valid = true;
    return 0;
}

int Host_Read_Users(std::vector<HostUser>& vUsers)
{
    vUsers.clear();
    std::unique_lock<std::mutex> hold = lock_records();
    int rc = refresh(HOST_USERS_CONF, parse_user, g_users);
    if (rc < 0)
        return rc;
    // The copy is made while the lock is held, so a refresh in another thread cannot change it
    // afterwards.
    vUsers = g_users.records;
    return 0;
}

int Host_Find_User(const char* pszUser, HostUser& user)
{
    if (!pszUser || !*pszUser)
        return HOST_E_BAD_ARG;
    std::unique_lock<std::mutex> hold = lock_records();
    int rc = refresh(HOST_USERS_CONF, parse_user, g_users);
    if (rc < 0)
        return rc;
    // Names are compared exactly, letter case included, and the first match in record order wins.
    for (const HostUser& u : g_users.records) {
        if (u.strName == pszUser) {
            user = u;
            return 0;
        }
    }
    return HOST_E_NO_USER;
}

int Host_Read_Shares(std::vector<HostShare>& vShares)
{
    vShares.clear();
    std::unique_lock<std::mutex> hold = lock_records();
    int rc = refresh(HOST_SHARES_CONF, parse_share, g_shares);
    if (rc < 0)
        return rc;
    vShares = g_shares.records;
    return 0;
}

int Host_Find_Share(const char* pszShare, HostShare& share)
{
    if (!pszShare || !*pszShare)
        return HOST_E_BAD_ARG;
    std::unique_lock<std::mutex> hold = lock_records();
    int rc = refresh(HOST_SHARES_CONF, parse_share, g_shares);
    if (rc < 0)
        return rc;
    for (const HostShare& s : g_shares.records) {
        // Shares are matched ignoring letter case: "public" finds a section named "Public".
        if (strcasecmp(s.strName.c_str(), pszShare) == 0) {
            share = s;
            return 0;
        }
    }
    return HOST_E_NO_SHARE;
}

int Host_Get_Network(const char* pszKey, std::string& strValue)
{
    if (!pszKey || !*pszKey)
        return HOST_E_BAD_ARG;
    // Network settings are not cached; the file is read and parsed on every call.
    Sect_List list;
    if (read_records(HOST_NETWORK_CONF, list) < 0)
        return HOST_E_LOOKUP;
    const char* value = nullptr;
    T_STR_SECT_NODE* sect = Search_Sect_Node(list.Get(), "Network");
    // A missing "Network" section, a missing key and a null value all give HOST_E_NOT_FOUND.
    if (!sect || Get_Pair_String_Buffer(sect, pszKey, &value) < 0 || !value)
        return HOST_E_NOT_FOUND;
    strValue = value;
    return 0;
}

int Host_Make_Folders(const std::string& strLogical, mode_t mode, mode_t parentMode)
{
    std::string real = Lm_Path(strLogical);
    if (real.empty())
        return -EINVAL;
    // Starting at 1 skips the leading '/'; for "/r/a/b" the loop makes "/r" and "/r/a" with
    // parentMode, then "/r/a/b" with mode.
    for (size_t pos = 1; pos <= real.size(); ++pos) {
        if (pos != real.size() && real[pos] != '/')
            continue;
        std::string part = real.substr(0, pos);
        // EEXIST is let through for every prefix, so folders that already exist keep their modes.
        if (mkdir(part.c_str(), pos == real.size() ? mode : parentMode) < 0 && errno != EEXIST)
            return -errno;
    }
    struct stat st;
    if (stat(real.c_str(), &st) < 0)
        return -errno;
    // An existing entry that is not a folder is only caught here, after the loop.
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

// Makes a folder with exactly this mode (umask aside), keeping an existing one.
static int make_folder(const std::string& logical, mode_t mode)
{
    // The 0755 passed here is cut by the umask; the chmod that follows sets the exact mode, on a
    // folder that already existed too.
    int rc = Host_Make_Folders(logical, 0755);
    if (rc < 0)
        return rc;
    return chmod(Lm_Path(logical).c_str(), mode) < 0 ? -errno : 0;
}

static bool valid_name(const char* name, bool allowBlank)
{
    if (!name)
        return false;
    size_t n = strlen(name);
    // Names are 1 to 64 bytes, may not start with '.' or '-' and may not end with a blank: with
    // allowBlank, "my share" passes but "my share " does not.
    if (n == 0 || n > 64 || name[0] == '.' || name[0] == '-' || name[n - 1] == ' ')
        return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)name[i];
        if (isalnum(c) || c == '.' || c == '_' || c == '-' || (allowBlank && c == ' '))
            continue;
        return false;
    }
    return true;
}

static int write_empty_if_missing(const char* logical)
{
    int rc = Check_File(logical);
    if (rc < 0)
        return rc;
    // A result of 1 keeps the existing file untouched; any other non-negative result writes an
    // empty file with mode 0644.
    if (rc == 1)
        return 0;
    return Write_File_Atomically(logical, "", 0, 0644);
}

int Host_Set_Nas_Conf(const char* pszKey, const char* pszValue)
{
    if (!pszKey || !*pszKey || !pszValue)
        return -EINVAL;
    return Set_Conf_File_String_Value(HOST_NAS_CONF, HOST_NAS_CONF_SECTION, pszKey, pszValue);
}

int Host_Prepare(const std::string& strProgramsDir)
{
    int rc = Lm_Prepare_Root(strProgramsDir);
    if (rc < 0)
        return rc;
    if ((rc = Host_Make_Folders(HOST_FIXTURE_DIR, 0755)) < 0)
        return rc;
    // Empty record files let lookups succeed with no records, rather than fail on a missing file.
    for (const char* file : {HOST_USERS_CONF, HOST_SHARES_CONF, HOST_NETWORK_CONF})
        if ((rc = write_empty_if_missing(file)) < 0)
            return rc;
    static const char* const defaults[][2] = {
        {"HttpPort", "8080"}, {"HttpsPort", "8443"}, {"HttpExpire", "1800"}};
    // The nas.conf lock covers the whole check-then-set over the defaults, so two runs of prepare
    // cannot interleave their reads and writes.
    RAIIful::Lock lock;
    if ((rc = lock.Get(HOST_NAS_CONF)) < 0)
        return rc;
    for (const auto& kv : defaults) {
        char buf[64];
        rc = Get_Conf_File_String_Value(HOST_NAS_CONF, HOST_NAS_CONF_SECTION, kv[0], buf, sizeof buf);
        // A key that reads back with 0 or -75 is kept; any other result writes the default for
        // that key.
        if (rc == 0 || rc == -75)
            continue;
        if ((rc = Host_Set_Nas_Conf(kv[0], kv[1])) < 0)
            return rc;
    }
    // The lock is released early, before the folder work that follows and does not need it.
    lock.Release();
    if ((rc = make_folder("/share", 0755)) < 0 || (rc = make_folder("/volume1", 0755)) < 0 ||
        (rc = make_folder(HOST_HOME_ROOT, 0755)) < 0)
        return rc;
    return Host_Make_Folders(HOST_SESSION_DIR, 0700);
}

static int make_home(const HostUser& user)
{
    int rc = make_folder(HOST_HOME_ROOT, 0755);
    if (rc < 0)
        return rc;
    // For user "bob" this is HOST_HOME_ROOT "/bob", with its recycle bin inside it.
    std::string home = std::string(HOST_HOME_ROOT "/") + user.strName;
    if ((rc = make_folder(home, 0755)) < 0)
        return rc;
    // Ownership is changed only when running as root; otherwise the folders stay owned by the
    // caller.
    if (geteuid() == 0 && chown(Lm_Path(home).c_str(), user.uid, user.gid) < 0)
        return -errno;
    // The home's own recycle bin, as the share's recycle bins are made with their share.
    std::string bin = home + "/" HOST_RECYCLE_BIN_NAME;
    if ((rc = make_folder(bin, 0755)) < 0)
        return rc;
    if (geteuid() == 0 && chown(Lm_Path(bin).c_str(), user.uid, user.gid) < 0)
        return -errno;
    return 0;
}

int Host_Add_User(const HostUser& user)
{
    // uid or gid 0 is refused, so no account can be given root's ids.
    if (!valid_name(user.strName.c_str(), false) || user.uid == 0 || user.gid == 0)
        return -EINVAL;
    T_STR_SECT_NODE* raw = Create_Sect_Node(nullptr, user.strName.c_str());
    if (!raw)
        return -ENOMEM;
    // The holder now owns raw, so every return after this point frees the section.
    Sect_List holder;
    *holder.Out() = raw;
    int rc = 0;
    if ((rc = Set_Pair_Integer_Value(raw, "uid", user.uid)) < 0 ||
        (rc = Set_Pair_Integer_Value(raw, "gid", user.gid)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "admin", user.blAdmin)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "disabled", user.blDisabled)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "home", user.blHome)) < 0)
        return rc;
    // The section is written under the account's name; an account that already exists is replaced
    // by it.
    if ((rc = Update_Conf_File_Section(HOST_USERS_CONF, raw->szName, raw)) < 0)
        return rc;
    // The home folder is made only after the record has been written; a failure here leaves the
    // record in place.
    return user.blHome ? make_home(user) : 0;
}

int Host_Remove_User(const char* pszUser)
{
    if (!pszUser || !*pszUser)
        return -EINVAL;
    int rc = Remove_Conf_File_Section(HOST_USERS_CONF, pszUser);
    // The one code -74 from the removal becomes HOST_E_NO_USER; every other result is passed
    // through unchanged.
    return rc == -74 ? HOST_E_NO_USER : rc;
}

int Host_Add_Share(const HostShare& share)
{
    // The same name rule as for users, but blanks inside are allowed, and the home share's name is
    // refused.
    if (!valid_name(share.strName.c_str(), true) || Is_Home_Shared_Folder(share.strName.c_str()) ||
        share.nVolume < 1 || share.nVolume > 9999)
        return -EINVAL;
    // Each privilege name must be a valid user name and its value must be 1..3, the same rule
    // parse_share applies when reading.
    for (const auto& kv : share.mapPrivilege)
        if (!valid_name(kv.first.c_str(), false) || kv.second < 1 || kv.second > 3)
            return -EINVAL;
    T_STR_SECT_NODE* raw = Create_Sect_Node(nullptr, share.strName.c_str());
    if (!raw)
        return -ENOMEM;
    Sect_List holder;
    *holder.Out() = raw;
    int rc = 0;
    if ((rc = Set_Pair_Integer_Value(raw, "volume", share.nVolume)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "cifs", share.blCifs)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "encrypted", share.blEncrypted)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "external", share.blExternal)) < 0 ||
        (rc = Set_Pair_Boolean_Value(raw, "recycle", share.blRecycleBin)) < 0)
        return rc;
    for (const auto& kv : share.mapPrivilege) {
        std::string key = std::string(kPrivilegePrefix) + kv.first;
        if ((rc = Set_Pair_Integer_Value(raw, key.c_str(), kv.second)) < 0)
            return rc;
    }
    // The shares lock spans reading, removing case variants and writing, so another writer cannot
    // slip in a variant between these steps.
    RAIIful::Lock lock;
    if ((rc = lock.Get(HOST_SHARES_CONF)) < 0)
        return rc;
    // The same share under another letter case gives way to this name.
    Sect_List list;
    rc = Read_Conf_File(HOST_SHARES_CONF, list.Out());
    // A read failure other than -2 stops the add; with -2 there is nothing to remove and the list
    // stays empty.
    if (rc < 0 && rc != -2)
        return rc;
    // Only a name that differs in case alone is removed: adding "public" drops "Public", while
    // "public" itself is replaced by the update below.
    for (const T_STR_SECT_NODE* sect = list.Get(); sect; sect = sect->ptNext)
        if (strcasecmp(sect->szName, raw->szName) == 0 && strcmp(sect->szName, raw->szName) != 0 &&
            (rc = Remove_Conf_File_Section(HOST_SHARES_CONF, sect->szName)) < 0)
            return rc;
    if ((rc = Update_Conf_File_Section(HOST_SHARES_CONF, raw->szName, raw)) < 0)
        return rc;
    lock.Release();

    // For volume 2 and share "docs" this gives "/volume2" and "/volume2/docs", and the link target
    // "../volume2/docs", relative to "/share".
    std::string volume = "/volume" + std::to_string(share.nVolume);
    std::string folder = volume + "/" + share.strName;
    if ((rc = make_folder(volume, 0755)) < 0 || (rc = make_folder(folder, 0777)) < 0 ||
        (rc = make_folder(folder + "/" HOST_RECYCLE_BIN_NAME, 0777)) < 0 ||
        (rc = make_folder("/share", 0755)) < 0)
        return rc;
    std::string link = Lm_Path("/share/" + share.strName);
    struct stat st;
    // Only an existing link is removed; a file or folder of that name stays, and the EEXIST from
    // symlink below is then accepted.
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(link.c_str()) < 0)
        return -errno;
    std::string target = ".." + folder;
    if (symlink(target.c_str(), link.c_str()) < 0 && errno != EEXIST)
        return -errno;
    return 0;
}

int Host_Remove_Share(const char* pszShare)
{
    HostShare share;
    // Looked up ignoring letter case so that the section's stored name can be removed: a request
    // for "PUBLIC" removes "Public".
    int rc = Host_Find_Share(pszShare, share);
    if (rc < 0)
        return rc;
    if ((rc = Remove_Conf_File_Section(HOST_SHARES_CONF, share.strName.c_str())) < 0)
        return rc;
    std::string link = Lm_Path("/share/" + share.strName);
    struct stat st;
    if (lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && unlink(link.c_str()) < 0)
        return -errno;
    return 0;
}

int Host_Set_Privilege(const char* pszShare, const char* pszUser, int nPrivilege)
{
    if (!pszShare || !valid_name(pszUser, false) || nPrivilege < 1 || nPrivilege > 3)
        return -EINVAL;
    // The shares lock is held across both lookups and the write, so the share cannot be replaced
    // between the check and the update.
    RAIIful::Lock lock;
    int rc = lock.Get(HOST_SHARES_CONF);
    if (rc < 0)
        return rc;
    HostShare share;
    HostUser user;
    if ((rc = Host_Find_Share(pszShare, share)) < 0 || (rc = Host_Find_User(pszUser, user)) < 0)
        return rc;
    std::string key = std::string(kPrivilegePrefix) + pszUser;
    // The stored share name is used, so the value goes into the existing section even when
    // pszShare differs in case.
    return Set_Conf_File_Integer_Value(HOST_SHARES_CONF, share.strName.c_str(), key.c_str(), nPrivilege);
}

int Host_Set_Network(const char* pszKey, const char* pszValue)
{
    if (!pszKey || !*pszKey || !pszValue)
        return -EINVAL;
    return Set_Conf_File_String_Value(HOST_NETWORK_CONF, "Network", pszKey, pszValue);
}

int Host_Login(const char* pszUser, std::string& strToken)
{
    return Host_Session_Create(pszUser, strToken);
}

static void show_file(const char* title, const char* path, std::string& text)
{
    text += std::string("# ") + title + " (" + path + ")\n";
    Sect_List list;
    int rc = Read_Conf_File(path, list.Out());
    if (rc < 0) {
        // An unreadable file is reported inline with its code, so Host_Show still returns 0 and
        // shows the other files.
        text += "  (unreadable: " + std::to_string(rc) + ")\n";
        return;
    }
    for (const T_STR_SECT_NODE* sect = list.Get(); sect; sect = sect->ptNext) {
        text += std::string("[") + sect->szName + "]\n";
        for (const T_STR_PAIR_NODE* pair = sect->ptspNode; pair; pair = pair->ptNext)
            text += std::string("  ") + pair->szKey + " = " + (pair->pszValue ? pair->pszValue : "") + "\n";
    }
}

int Host_Show(std::string& strText)
{
    strText.clear();
    show_file("users", HOST_USERS_CONF, strText);
    show_file("shares", HOST_SHARES_CONF, strText);
    show_file("network", HOST_NETWORK_CONF, strText);
    show_file("host settings", HOST_NAS_CONF, strText);
    return 0;
}
