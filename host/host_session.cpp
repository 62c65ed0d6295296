// Login sessions of the host: random tokens, one 0600 record per session named by the
// token's SHA-256, each rewritten or removed under the one host lock of the records' folder.
#include "host/host_session.h"

#include "host/accounts.h"
#include "host/cgi.h"
#include "host/conf_file.h"
#include "host/file_lock.h"
#include "host/records.h"
#include "host/host_util.h"
#include "base/holders.h"
#include "base/root_path.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#define TOKEN_BYTES 32
// Longest record and boot-ID file read.
#define RECORD_MAX 512
// A refresh stamps the record's modification time with the rough tick of the use, its nanoseconds
// 0, instead of writing the record again: a rename over a file costs a flush of the file system's
// journal (up to tens of milliseconds), a time stamp costs nothing of the kind. The stamp counts only
// from the record's own tick up to this many seconds after it: the time of a plain write (the
// calendar's, its nanoseconds rarely 0) never falls there, and a session in use that long has its
// record written again, which drops the stamp with the file.
#define STAMP_WINDOW_SECONDS 86400

// The revived session of this request.
static bool g_revived = false;
static std::string g_user;
static bool g_admin = false;

struct session_record {
    std::string user;
    uint32_t tick = 0;  // rough tick of the boot below, when the record was written
    std::string boot;
    uint32_t last = 0;  // last use: the tick, or the later stamp of the file (STAMP_WINDOW_SECONDS)
};

static std::string to_hex(const unsigned char* data, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Tokens and record names are both 64 lower-case hexadecimal digits.
static bool valid_hex64(const char* text)
{
    if (!text || strlen(text) != TOKEN_BYTES * 2)
        return false;
    for (const char* p = text; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// The record's logical path; the token itself never appears in a file name.
static std::string record_path(const char* token)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, strlen(token), reinterpret_cast<const uint8_t*>(token));
    sha256_digest(&ctx, sizeof digest, digest);
    return std::string(HOST_SESSION_DIR "/") + to_hex(digest, sizeof digest);
}

// Up to RECORD_MAX - 1 bytes of a file, and when asked its modification time. 0; -2 missing; -errno.
static int read_text(const std::string& real, std::string& text, struct timespec* mtime = nullptr)
{
    Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT ? -2 : -errno;
    struct stat st;
    if (mtime) {
        if (fstat(fd.get(), &st) != 0)
            return -errno;
        *mtime = st.st_mtim;
    }
    char buf[RECORD_MAX];
    size_t got = 0;
    while (got < sizeof buf - 1) {
        ssize_t n = read(fd.get(), buf + got, sizeof buf - 1 - got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        got += (size_t)n;
    }
    text.assign(buf, got);
    return 0;
}

// The running boot's ID, read once per process. 0, or -5 when it cannot be read: sessions then
// fail rather than outlive a reboot unnoticed.
static int boot_id(std::string& id)
{
    static const std::string cached = [] {
        std::string text;
        if (read_text(Lm_Path(LM_BOOT_ID_PATH), text) < 0)
            return std::string();
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text.find('\n') == std::string::npos ? text : std::string();
    }();
    if (cached.empty())
        return -EIO;
    id = cached;
    return 0;
}

static int write_record(const std::string& path, const session_record& record)
{
    char text[RECORD_MAX];
    int n = snprintf(text, sizeof text, "%s\n%u\n%s\n", record.user.c_str(), record.tick, record.boot.c_str());
    if (n < 0 || (size_t)n >= sizeof text)
        return -ENAMETOOLONG;
    // A session is bound to the running boot (a restart ends it), so a crash cannot make a lost
    // write matter: no flush to disk.
    return Write_File_Atomically(path.c_str(), text, (size_t)n, 0600, LM_EPHEMERAL);
}

// The next line of text from pos (without its line feed); false when no line feed ends it.
static bool next_line(const std::string& text, size_t& pos, std::string& line)
{
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos)
        return false;
    line = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
}

// The last use that a record file's modification time stamps on a record of this tick; the tick
// itself when the time is no stamp of it.
static uint32_t stamped_use(uint32_t tick, const struct timespec& mtime)
{
    long long after = (long long)mtime.tv_sec - (long long)tick;
    if (mtime.tv_nsec != 0 || after < 0 || after > STAMP_WINDOW_SECONDS)
        return tick;
    return (uint32_t)mtime.tv_sec;
}

// 0 with the record; -2 missing or malformed; -errno.
static int read_record(const std::string& path, session_record& record)
{
    std::string text, tick;
    struct timespec mtime;
    int rc = read_text(Lm_Path(path), text, &mtime);
    if (rc < 0)
        return rc;
    size_t pos = 0;
    if (!next_line(text, pos, record.user) || !next_line(text, pos, tick) || !next_line(text, pos, record.boot) ||
        pos != text.size() || record.user.empty() || record.boot.empty())
        return -2;
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(tick.c_str(), &end, 10);
    if (errno || tick.empty() || *end || tick[0] == '-' || v > UINT32_MAX)
        return -2;
    record.tick = (uint32_t)v;
    record.last = stamped_use(record.tick, mtime);
    return 0;
}

// Refreshes a record's last use to now, under the folder's lock: a stamp where the record's tick is
// recent enough and the file's time can be set, the record written again otherwise.
static int refresh_record(const std::string& path, session_record& record)
{
    uint32_t now = Get_Rough_Tick();
    if (Diff_Rough_Tick(record.tick, now) <= STAMP_WINDOW_SECONDS) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = (time_t)now;
        times[1].tv_nsec = 0;
        if (utimensat(AT_FDCWD, Lm_Path(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0)
            return 0;
    }
    record.tick = now;
    return write_record(path, record);
}

int Host_Session_Expire_Seconds(void)
{
    int expire = 0;
    if (Get_Conf_File_Int32_Value(HOST_NAS_CONF, HOST_NAS_CONF_SECTION, "HttpExpire", &expire) < 0 || expire <= 0)
        return HOST_SESSION_DEFAULT_EXPIRE;
    return expire;
}

int Host_Session_Create(const char* pszUser, std::string& strToken)
{
    session_record record;
    int rc = boot_id(record.boot);
    if (rc < 0)
        return rc;
    unsigned char raw[TOKEN_BYTES];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        got += (size_t)n;
    }
    std::string token = to_hex(raw, sizeof raw);
    if ((rc = Host_Make_Folders(HOST_SESSION_DIR, 0700)) < 0)
        return rc;
    RAIIful::Lock lock;
    if ((rc = lock.Get(HOST_SESSION_DIR)) < 0)
        return rc;
    HostUser user;
    if ((rc = Host_Find_User(pszUser, user)) < 0)
        return rc;
    if (user.blDisabled)
        return -EACCES;
    record.user = user.strName;
    record.tick = Get_Rough_Tick();
    if ((rc = write_record(record_path(token.c_str()), record)) < 0)
        return rc;
    strToken = token;
    return 0;
}

// The record of a well-formed token that has one, with the folder's lock taken. 0; -2 for a
// malformed token or one without a record (then nothing is locked, so nothing is created); the
// lock's failure.
static int lock_record(const char* token, std::string& path, RAIIful::Lock& lock)
{
    if (!valid_hex64(token))
        return -2;
    path = record_path(token);
    int rc = Check_File(path.c_str());
    if (rc < 0)
        return rc;
    if (rc == 0)
        return -2;
    return lock.Get(HOST_SESSION_DIR);
}

// A record used less than HOST_SESSION_TOUCH_SECONDS ago, of this boot and not expired, gives its
// user without the lock: records are only ever replaced whole (a rename), stamped or removed, so a
// read sees one whole record, and a fresh record is neither rewritten, stamped nor removed. 1 with
// the user, 0 when the record needs the locked path, or the read's failure.
static int check_fresh(const std::string& path, std::string& user)
{
    session_record record;
    std::string boot;
    int rc = read_record(path, record);
    if (rc < 0)
        return rc;
    if ((rc = boot_id(boot)) < 0)
        return rc;
    uint32_t age = Diff_Rough_Tick(record.last);
    if (record.boot != boot || age >= HOST_SESSION_TOUCH_SECONDS ||
        (age > 0 && age > (uint32_t)Host_Session_Expire_Seconds()))
        return 0;
    user = record.user;
    return 1;
}

int Host_Session_Check(const char* pszToken, std::string& strUser)
{
    if (!valid_hex64(pszToken))
        return -2;
    int rc = check_fresh(record_path(pszToken), strUser);
    if (rc != 0)
        return rc < 0 ? rc : 0;
    // Removal and refresh happen under the lock, on the record read again there.
    std::string path, boot;
    RAIIful::Lock lock;
    if ((rc = lock_record(pszToken, path, lock)) < 0)
        return rc;
    session_record record;
    if ((rc = read_record(path, record)) < 0 || (rc = boot_id(boot)) < 0)
        return rc;
    if (record.boot != boot || Diff_Rough_Tick(record.last) > (uint32_t)Host_Session_Expire_Seconds()) {
        unlink(Lm_Path(path).c_str());
        return -2;
    }
    // The requests of one page come in bursts: a use within the last few seconds is not stamped again.
    if (Diff_Rough_Tick(record.last) >= HOST_SESSION_TOUCH_SECONDS && (rc = refresh_record(path, record)) < 0)
        return rc;
    strUser = record.user;
    return 0;
}

int Host_Session_Remove(const char* pszToken)
{
    std::string path;
    RAIIful::Lock lock;
    int rc = lock_record(pszToken, path, lock);
    if (rc < 0)
        return rc;
    if (unlink(Lm_Path(path).c_str()) < 0)
        return errno == ENOENT ? -2 : -errno;
    return 0;
}

int Host_Session_Remove_User(const char* pszUser)
{
    if (!pszUser || !*pszUser)
        return -EINVAL;
    int rc = Check_File(HOST_SESSION_DIR);
    if (rc <= 0)
        return rc;
    RAIIful::Lock lock;
    if ((rc = lock.Get(HOST_SESSION_DIR)) < 0)
        return rc;
    Dir_Holder dir(opendir(Lm_Path(HOST_SESSION_DIR).c_str()));
    if (!dir)
        return errno == ENOENT ? 0 : -errno;
    // Every record of the account goes even when another cannot be read; that failure is the result.
    int removed = 0, failure = 0;
    while (struct dirent* entry = readdir(dir.get())) {
        if (!valid_hex64(entry->d_name))
            continue;
        std::string path = std::string(HOST_SESSION_DIR "/") + entry->d_name;
        session_record record;
        rc = read_record(path, record);
        if (rc == -2 || (rc == 0 && record.user != pszUser))
            continue;
        if (rc == 0 && unlink(Lm_Path(path).c_str()) < 0 && errno != ENOENT)
            rc = -errno;
        if (rc < 0) {
            failure = failure ? failure : rc;
            continue;
        }
        ++removed;
    }
    return failure ? failure : removed;
}

int Host_Session_Set_Last_Use(const char* pszToken, uint32_t uiRoughTick)
{
    std::string path;
    RAIIful::Lock lock;
    int rc = lock_record(pszToken, path, lock);
    if (rc < 0)
        return rc;
    session_record record;
    if ((rc = read_record(path, record)) < 0)
        return rc;
    record.tick = uiRoughTick;
    return write_record(path, record);
}

int Hostapi_Cgi_Revive_Session(int blAdmin)
{
    g_revived = false;
    g_user.clear();
    g_admin = false;
    // The cookie first: a "sid" in a query that another page made up must neither put its own
    // account in place of the browser's nor turn the browser's valid session into none.
    const char* token = Hostapi_Cgi_Get_Cookie(HOST_SESSION_COOKIE);
    if (!token || !*token)
        token = Hostapi_Cgi_Get_Param("sid");
    if (!token || !*token)
        return -2;
    std::string name;
    int rc = Host_Session_Check(token, name);
    if (rc < 0)
        return rc;
    HostUser user;
    if ((rc = Host_Find_User(name.c_str(), user)) < 0)
        return rc;
    if (user.blDisabled)
        return HOST_SESSION_DISABLED;
    if (blAdmin && !user.blAdmin)
        return -1;
    g_revived = true;
    g_user = user.strName;
    g_admin = user.blAdmin;
    return 0;
}

const char* Hostapi_Cgi_Get_User(void)
{
    return g_revived ? g_user.c_str() : nullptr;
}

int Hostapi_Cgi_Get_User_Auth_Type(void)
{
    return g_revived ? HOST_AUTH_LOCAL : -1;
}

int Hostapi_Cgi_Is_Admin(void)
{
    return (g_revived && g_admin) ? 1 : 0;
}
