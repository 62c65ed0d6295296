// Login sessions of the host: random tokens, one 0600 record per session named by the
// token's SHA-256, each read and rewritten under the host lock on its own path.
#include "host/host_session.h"

#include "host/accounts.h"
#include "host/cgi.h"
#include "host/conf_file.h"
#include "host/file_lock.h"
#include "host/records.h"
#include "host/host_util.h"
#include "base/root_path.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#define TOKEN_BYTES 32

// The revived session of this request.
static bool g_revived = false;
static std::string g_user;
static bool g_admin = false;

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

static bool valid_token(const char* token)
{
    if (!token || strlen(token) != TOKEN_BYTES * 2)
        return false;
    for (const char* p = token; *p; ++p)
        if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')))
            return false;
    return true;
}

// The record's logical path; the token itself never appears in a file name.
static int record_path(const char* token, std::string& path)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, strlen(token), reinterpret_cast<const uint8_t*>(token));
    sha256_digest(&ctx, sizeof digest, digest);
    path = std::string(HOST_SESSION_DIR "/") + to_hex(digest, sizeof digest);
    return 0;
}

static int write_record(const std::string& path, const std::string& user, uint32_t tick)
{
    char text[512];
    int n = snprintf(text, sizeof text, "%s\n%u\n", user.c_str(), tick);
    if (n < 0 || (size_t)n >= sizeof text)
        return -ENAMETOOLONG;
    return Write_File_Atomically(path.c_str(), text, (size_t)n, 0600);
}

// 0 with user and tick; -2 missing or malformed; -errno.
static int read_record(const std::string& path, std::string& user, uint32_t& tick)
{
    int fd = open(Lm_Path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? -2 : -errno;
    char buf[512];
    ssize_t got = 0, n;
    while ((size_t)got < sizeof buf - 1 && (n = read(fd, buf + got, sizeof buf - 1 - got)) != 0) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            close(fd);
            return -err;
        }
        got += n;
    }
    close(fd);
    buf[got] = '\0';
    char* nl = strchr(buf, '\n');
    if (!nl || nl == buf)
        return -2;
    *nl = '\0';
    char* end = nullptr;
    errno = 0;
    unsigned long v = strtoul(nl + 1, &end, 10);
    if (errno || end == nl + 1 || *end != '\n' || v > UINT32_MAX)
        return -2;
    user = buf;
    tick = (uint32_t)v;
    return 0;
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
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    if (user.blDisabled)
        return -EACCES;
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
    std::string path;
    if ((rc = record_path(token.c_str(), path)) < 0)
        return rc;
    RAIIful::Lock lock;
    if ((rc = lock.Get(path)) < 0)
        return rc;
    if ((rc = write_record(path, user.strName, Get_Rough_Tick())) < 0)
        return rc;
    strToken = token;
    return 0;
}

// The record of a well-formed token, with its lock taken. 0, -2 for a malformed token, or the lock's failure.
static int lock_record(const char* token, std::string& path, RAIIful::Lock& lock)
{
    if (!valid_token(token))
        return -2;
    int rc = record_path(token, path);
    return rc < 0 ? rc : lock.Get(path);
}

int Host_Session_Check(const char* pszToken, std::string& strUser)
{
    std::string path;
    RAIIful::Lock lock;
    int rc = lock_record(pszToken, path, lock);
    if (rc < 0)
        return rc;
    std::string user;
    uint32_t tick = 0;
    if ((rc = read_record(path, user, tick)) < 0)
        return rc;
    if (Diff_Rough_Tick(tick) > (uint32_t)Host_Session_Expire_Seconds()) {
        unlink(Lm_Path(path).c_str());
        return -2;
    }
    // The requests of one page come in bursts: a use within the last few seconds is not written again.
    if (Diff_Rough_Tick(tick) >= HOST_SESSION_TOUCH_SECONDS && (rc = write_record(path, user, Get_Rough_Tick())) < 0)
        return rc;
    strUser = user;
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

int Host_Session_Set_Last_Use(const char* pszToken, uint32_t uiRoughTick)
{
    std::string path;
    RAIIful::Lock lock;
    int rc = lock_record(pszToken, path, lock);
    if (rc < 0)
        return rc;
    std::string user;
    uint32_t tick = 0;
    if ((rc = read_record(path, user, tick)) < 0)
        return rc;
    return write_record(path, user, uiRoughTick);
}

int Hostapi_Cgi_Revive_Session(int blAdmin)
{
    g_revived = false;
    g_user.clear();
    g_admin = false;
    const char* token = Hostapi_Cgi_Get_Param("sid");
    if (!token || !*token)
        token = Hostapi_Cgi_Get_Cookie(HOST_SESSION_COOKIE);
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
