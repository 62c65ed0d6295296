// The host's account, share and network records under the root, read as the platform's lookups
// need them. A record that cannot be read is a lookup failure, never an empty record.
#include "host/records.h"

#include "host/accounts.h"
#include "host/conf_file.h"
#include "host/file_lock.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "base/root_path.h"
#include "host/fixture/root_tree.h"
#include "host/shares.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int read_records(const char* path, RAIIful_Sect_List& list)
{
    int rc = Read_Conf_File(path, list.Out());
    return rc < 0 ? HOST_E_LOOKUP : 0;
}

// An optional boolean: absent keeps the default, malformed is a lookup failure.
static int read_flag(const T_STR_SECT_NODE* sect, const char* key, bool& value)
{
    bool v = false;
    int rc = Get_Pair_Boolean_Value(sect, key, &v);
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
    if (Get_Pair_Integer_Value(sect, key, &v) < 0 || v < 0 || v >= (long long)UINT_MAX)
        return HOST_E_LOOKUP;
    value = (unsigned int)v;
    return 0;
}

static int parse_user(const T_STR_SECT_NODE* sect, HostUser& user)
{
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
    if (rc != -42 && (rc < 0 || volume < 1 || volume > 9999))
        return HOST_E_LOOKUP;
    share.nVolume = (int)volume;
    if (read_flag(sect, "cifs", share.blCifs) < 0 || read_flag(sect, "encrypted", share.blEncrypted) < 0 ||
        read_flag(sect, "external", share.blExternal) < 0 || read_flag(sect, "recycle", share.blRecycleBin) < 0 ||
        read_flag(sect, "readonly", share.blReadonly) < 0)
        return HOST_E_LOOKUP;
    long long result = 0, delay = 0;
    if (((rc = Get_Pair_Integer_Value(sect, "recycle_result", &result)) != -42 && (rc < 0 || result > 0 || result < INT_MIN)) ||
        ((rc = Get_Pair_Integer_Value(sect, "recycle_delay_ms", &delay)) != -42 && (rc < 0 || delay < 0 || delay > 60000)))
        return HOST_E_LOOKUP;
    share.nRecycleResult = (int)result;
    share.nRecycleDelayMs = (int)delay;
    const char* hold = nullptr;
    if (Get_Pair_String_Buffer(sect, "recycle_hold", &hold) == 0)
        share.strRecycleHold = hold;
    size_t cbPrefix = strlen(HOST_PRIVILEGE_PREFIX);
    for (const T_STR_PAIR_NODE* pair = sect->ptspNode; pair; pair = pair->ptNext) {
        if (strncmp(pair->szKey, HOST_PRIVILEGE_PREFIX, cbPrefix) != 0)
            continue;
        const char* value = pair->pszValue ? pair->pszValue : "";
        if (strlen(value) != 1 || value[0] < '1' || value[0] > '3')
            return HOST_E_LOOKUP;
        share.mapPrivilege[pair->szKey + cbPrefix] = value[0] - '0';
    }
    return 0;
}

// The parsed records, kept per process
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

    bool operator==(const file_stamp& o) const
    {
        return real == o.real && dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
    }
};

template <typename Record>
struct record_cache {
    bool valid = false;
    file_stamp stamp;
    std::vector<Record> records;
};

std::mutex g_records_mutex;
record_cache<HostUser> g_users;
record_cache<HostShare> g_shares;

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
    static const int registered = pthread_atfork(fork_prepare, fork_release, fork_release);
    (void)registered;
    return std::unique_lock<std::mutex>(g_records_mutex);
}

}  // namespace

// false when the file cannot be stat'ed (the read that follows reports it).
static bool stamp_of(const char* logical, file_stamp& stamp)
{
    stamp.real = Lm_Path(logical);
    struct stat st;
    if (stamp.real.empty() || stat(stamp.real.c_str(), &st) < 0)
        return false;
    stamp.dev = st.st_dev;
    stamp.ino = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

template <typename Record>
static int parse_all(const char* path, int (*parse)(const T_STR_SECT_NODE*, Record&), std::vector<Record>& out)
{
    out.clear();
    RAIIful_Sect_List list;
    if (read_records(path, list) < 0)
        return HOST_E_LOOKUP;
    for (const T_STR_SECT_NODE* sect = list.Get(); sect; sect = sect->ptNext) {
        Record record;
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
    if (!stamp_of(path, stamp)) {
        cache.valid = false;
        return parse_all(path, parse, cache.records);
    }
    if (cache.valid && cache.stamp == stamp)
        return 0;
    cache.valid = false;
    int rc = parse_all(path, parse, cache.records);
    if (rc < 0)
        return rc;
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
    RAIIful_Sect_List list;
    if (read_records(HOST_NETWORK_CONF, list) < 0)
        return HOST_E_LOOKUP;
    const char* value = nullptr;
    T_STR_SECT_NODE* sect = Search_Sect_Node(list.Get(), "Network");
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
    for (size_t pos = 1; pos <= real.size(); ++pos) {
        if (pos != real.size() && real[pos] != '/')
            continue;
        std::string part = real.substr(0, pos);
        if (mkdir(part.c_str(), pos == real.size() ? mode : parentMode) < 0 && errno != EEXIST)
            return -errno;
    }
    struct stat st;
    if (stat(real.c_str(), &st) < 0)
        return -errno;
    return S_ISDIR(st.st_mode) ? 0 : -ENOTDIR;
}

// Makes a folder with exactly this mode (umask aside), keeping an existing one.
