// Locks by path between processes, and the pipe holder.
// A path's lock is an flock on a lock file of its own in one folder; the target is never touched.
#include "host/file_lock.h"

#include "base/env_msec.h"
#include "base/root_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nettle/sha2.h>

// Encoded names longer than this are cut and completed with a hash of the full name, so a
// lock file name always fits NAME_MAX.
#define LOCK_NAME_KEEP 160
#define LOCK_NAME_LIMIT 200

// Holds of this process, by lock file path. The table belongs to one process: a child made
// by fork finds its parent's entries (and descriptors) and must not use them, since an
// flock belongs to the open file description the two share.
struct held_lock {
    int fd;
    int count;
};

static std::mutex g_mutex;
static pid_t g_owner = 0;
static std::map<std::string, held_lock> g_held;

static void forget_inherited()
{
    pid_t me = getpid();
    if (g_owner == me)
        return;
    for (auto& entry : g_held)
        close(entry.second.fd); // our copy only; the parent keeps its lock
    g_held.clear();
    g_owner = me;
}

// The logical form the key is made from: absolute, rooted prefix stripped, no empty or "."
// components, no trailing slash. ".." is kept as written (no file system look-ups).
static std::string normal_path(const char* pszPath)
{
    std::string in(pszPath);
    if (in[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd))
            in = Lm_Unroot(cwd) + "/" + in;
        else
            in = "/" + in;
    }
    in = Lm_Unroot(in);
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = in.find('/', i);
        if (j == std::string::npos)
            j = in.size();
        std::string part = in.substr(i, j - i);
        if (!part.empty() && part != ".")
            out += "/" + part;
        i = j + 1;
    }
    return out.empty() ? "/" : out;
}

static std::string encode_name(const std::string& logical)
{
    std::string name;
    for (char c : logical) {
        if (c == '%')
            name += "%25";
        else if (c == '/')
            name += "%2F";
        else
            name += c;
    }
    if (name.size() <= LOCK_NAME_LIMIT)
        return name;
    unsigned char digest[SHA256_DIGEST_SIZE];
    struct sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, logical.size(), reinterpret_cast<const uint8_t*>(logical.data()));
    sha256_digest(&ctx, sizeof digest, digest);
    // "%H" never comes out of the escaping above, so a hashed name cannot equal a plain one.
    std::string out = name.substr(0, LOCK_NAME_KEEP) + "%H";
    char hex[3];
    for (unsigned char b : digest) {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

std::string Lock_File_Path(const char* pszPath)
{
    if (!pszPath || !*pszPath)
        return std::string();
    return Lm_Path(LM_LOCK_DIR) + "/" + encode_name(normal_path(pszPath));
}

static void make_parents(const std::string& dir)
{
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] != '/')
            continue;
        std::string part = dir.substr(0, i);
        mkdir(part.c_str(), 0755);
    }
}

// The folder must be sticky and writable by everybody whatever the umask says.
static int ensure_lock_dir()
{
    std::string dir = Lm_Path(LM_LOCK_DIR);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 01777)
        return 0;
    make_parents(dir);
    if (mkdir(dir.c_str(), 01777) != 0 && errno != EEXIST)
        return -errno;
    if (stat(dir.c_str(), &st) != 0)
        return -errno;
    if (!S_ISDIR(st.st_mode))
        return -ENOTDIR;
    if ((st.st_mode & 07777) != 01777)
        chmod(dir.c_str(), 01777); // only its owner can; others still use it as it is
    return 0;
}

static int open_lock_file(const std::string& file)
{
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EACCES)
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return -errno;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    if (st.st_uid == geteuid() && (st.st_mode & 07777) != 0666)
        fchmod(fd, 0666);
    return fd;
}

static uint64_t now_msec()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static int take_flock(int fd, int nTimeoutMs)
{
    if (nTimeoutMs < 0) {
        while (flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                return -errno;
        }
        return 0;
    }
    uint64_t deadline = now_msec() + (uint64_t)nTimeoutMs;
    // Most holders keep a lock for a millisecond or two (a session's revival, a row's update): the
    // first looks come soon after, and only a lock held long is looked at every 10 ms.
    uint64_t step = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -errno;
        uint64_t now = now_msec();
        if (now >= deadline)
            return -37;
        uint64_t wait = deadline - now < step ? deadline - now : step;
        step = step < 5 ? step * 2 : 10;
        struct timespec ts = {0, (long)wait * 1000000L};
        nanosleep(&ts, nullptr);
    }
}

int Get_File_Lock(const char* pszPath, int nTimeoutMs, int& fd)
{
    fd = -1;
    if (!pszPath || !*pszPath)
        return -EINVAL;
    std::string file = Lock_File_Path(pszPath);
    {
        std::lock_guard<std::mutex> guard(g_mutex);
        forget_inherited();
        auto it = g_held.find(file);
        if (it != g_held.end()) {
            ++it->second.count;
            fd = it->second.fd;
            return 0;
        }
    }
    int rc = ensure_lock_dir();
    if (rc < 0)
        return rc;
    int lfd = open_lock_file(file);
    if (lfd < 0)
        return lfd;
    // Waiting happens outside the table's mutex so that other paths stay usable.
    rc = take_flock(lfd, nTimeoutMs);
    if (rc < 0) {
        close(lfd);
        return rc;
    }
    std::lock_guard<std::mutex> guard(g_mutex);
    forget_inherited();
    auto it = g_held.find(file);
    if (it != g_held.end()) {
        // Two descriptions cannot both hold the flock, so this is not expected; joining
        // keeps the table consistent if it ever happens.
        ++it->second.count;
        close(lfd);
        fd = it->second.fd;
        return 0;
    }
    g_held[file] = held_lock{lfd, 1};
    fd = lfd;
    return 0;
}

int Get_File_Lock(const char* pszPath, int nTimeoutMs, int* pfd)
{
    int fd = -1;
    int rc = Get_File_Lock(pszPath, nTimeoutMs, fd);
    if (pfd)
        *pfd = fd;
    return rc;
}

int Release_File_Lock(int fd)
{
    if (fd < 0)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(g_mutex);
    forget_inherited();
    for (auto it = g_held.begin(); it != g_held.end(); ++it) {
        if (it->second.fd != fd)
            continue;
        if (--it->second.count > 0)
            return 0;
        flock(fd, LOCK_UN);
        close(fd);
        g_held.erase(it);
        return 0;
    }
    return -EINVAL;
}

int Lm_Lock_Default_Timeout_MSec()
{
    static const int n = Lm_Env_MSec("LUMARO_LOCK_WAIT_MS", LM_LOCK_DEFAULT_TIMEOUT_MS);
    return n;
}

namespace RAIIful {

Lock::~Lock()
{
    Release();
}

int Lock::Get(const char* pszPath, int nTimeoutMs)
{
    Release();
    int fd = -1;
    int rc = Get_File_Lock(pszPath, nTimeoutMs, fd);
    if (rc != 0)
        return rc;
    fd_ = fd;
    pid_ = getpid();
    return 0;
}

void Lock::Release()
{
    // A copy of this object in a forked child holds nothing (see forget_inherited).
    if (fd_ >= 0 && pid_ == getpid())
        Release_File_Lock(fd_);
    fd_ = -1;
}

Pipe::~Pipe()
{
    Close();
}

int Pipe::Open()
{
    Close();
    if (pipe2(fds_, O_CLOEXEC) != 0) {
        int rc = -errno;
        fds_[0] = fds_[1] = -1;
        return rc;
    }
    return 0;
}

void Pipe::Close_Read()
{
    if (fds_[0] >= 0)
        close(fds_[0]);
    fds_[0] = -1;
}

void Pipe::Close_Write()
{
    if (fds_[1] >= 0)
        close(fds_[1]);
    fds_[1] = -1;
}

void Pipe::Close()
{
    Close_Read();
    Close_Write();
}

}  // namespace RAIIful
