// Whole-file writes through a temporary file in the same folder (see atomic_file.h).
#include "base/atomic_file.h"

#include "base/holders.h"
#include "base/kill_point.h"
#include "base/root_path.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdint.h>
#include <stdlib.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#define ATOMIC_TEMP_PREFIX ".lmtmp."

bool Is_Atomic_Temp_Name(const char* pszBaseName)
{
    if (!pszBaseName || strncmp(pszBaseName, ATOMIC_TEMP_PREFIX, strlen(ATOMIC_TEMP_PREFIX)) != 0)
        return false;
    // ".lmtmp." <name> "." <pid digits> "." <16 hex digits>
    const char* end = pszBaseName + strlen(pszBaseName);
    const char* dot2 = strrchr(pszBaseName, '.');
    if (!dot2 || end - dot2 - 1 != 16)
        return false;
    for (const char* p = dot2 + 1; p < end; ++p)
        if (!isxdigit((unsigned char)*p))
            return false;
    const char* dot1 = dot2 - 1;
    while (dot1 > pszBaseName && *dot1 != '.')
        --dot1;
    if (dot1 + 1 == dot2 || dot1 < pszBaseName + strlen(ATOMIC_TEMP_PREFIX) + 1)
        return false;
    for (const char* p = dot1 + 1; p < dot2; ++p)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}

// The part of a temporary file's name before its "<pid>.<random>": the target's name kept within
// NAME_MAX whatever its length.
static std::string temp_stem(const std::string& base)
{
    return ATOMIC_TEMP_PREFIX + base.substr(0, 200) + ".";
}

// Removes the temporary files of this target left by writers that no longer run (killed between
// creating theirs and the rename). A writer that still runs keeps its own; so does one whose process
// ID a live process has taken since, until that one ends.
static void remove_dead_temporaries(const std::string& dir, const std::string& base)
{
    std::string stem = temp_stem(base);
    Dir_Holder folder(opendir(dir.c_str()));
    if (!folder)
        return;
    while (struct dirent* entry = readdir(folder.get())) {
        const char* name = entry->d_name;
        if (strncmp(name, stem.c_str(), stem.size()) != 0 || !Is_Atomic_Temp_Name(name))
            continue;
        // What follows the stem must be the writer's "<pid>.<random>" alone, not a longer target name.
        char* end = nullptr;
        long pid = strtol(name + stem.size(), &end, 10);
        if (end == name + stem.size() || *end != '.' || strchr(end + 1, '.') || pid <= 0)
            continue;
        if (kill((pid_t)pid, 0) != 0 && errno == ESRCH)
            unlinkat(dirfd(folder.get()), name, 0);
    }
}

static std::string temp_name_for(const std::string& dir, const std::string& base)
{
    unsigned char rnd[8];
    if (getrandom(rnd, sizeof rnd, GRND_NONBLOCK) != (ssize_t)sizeof rnd) {
        struct timespec ts;
        clock_gettime(CLOCK_BOOTTIME, &ts);
        uint64_t v = (uint64_t)ts.tv_nsec ^ ((uint64_t)getpid() << 32) ^ (uint64_t)random();
        memcpy(rnd, &v, sizeof rnd);
    }
    char hex[17];
    for (int k = 0; k < 8; ++k)
        snprintf(hex + 2 * k, 3, "%02x", rnd[k]);
    return dir + "/" + temp_stem(base) + std::to_string(getpid()) + "." + hex;
}

// Writes the pieces in order, a batch of them per call, resuming after a short write.
static int write_pieces(int fd, const struct iovec* pieces, size_t count)
{
    struct iovec batch[64];
    size_t next = 0; // the first piece not yet written whole
    size_t done = 0; // bytes of that piece written
    while (next < count) {
        int n = 0;
        size_t want = 0;
        for (size_t i = next; i < count && n < (int)(sizeof batch / sizeof batch[0]); ++i, ++n) {
            const size_t skip = i == next ? done : 0;
            batch[n].iov_base = static_cast<char*>(pieces[i].iov_base) + skip;
            batch[n].iov_len = pieces[i].iov_len - skip;
            want += batch[n].iov_len;
        }
        ssize_t wrote = want ? writev(fd, batch, n) : 0;
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (wrote == 0 && want)
            return -EIO;
        size_t left = (size_t)wrote;
        while (next < count && left >= pieces[next].iov_len - done) {
            left -= pieces[next].iov_len - done;
            ++next;
            done = 0;
        }
        done += left;
    }
    return 0;
}

// Puts the written temporary file in the target's place. LM_DISPOSABLE exchanges the two names and
// removes the old file under the temporary one; a target that is not there yet, or a file system
// without the exchange, takes the rename.
static int replace(const std::string& tmp, const std::string& real, Lm_Durability eDurability)
{
    if (eDurability == LM_DISPOSABLE &&
        renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, real.c_str(), RENAME_EXCHANGE) == 0) {
        unlink(tmp.c_str());
        return 0;
    }
    return rename(tmp.c_str(), real.c_str()) == 0 ? 0 : -errno;
}

static void fsync_dir(const std::string& dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

int Write_File_Atomically(const char* pszPath, const void* pData, size_t cbData, mode_t mode,
                          Lm_Durability eDurability)
{
    if (!pData && cbData)
        return -EINVAL;
    struct iovec whole;
    whole.iov_base = const_cast<void*>(pData);
    whole.iov_len = cbData;
    return Write_File_Pieces_Atomically(pszPath, &whole, 1, mode, eDurability);
}

int Write_File_Pieces_Atomically(const char* pszPath, const struct iovec* ptPieces, size_t nPieces, mode_t mode,
                                 Lm_Durability eDurability)
{
    if (!pszPath || !*pszPath || (!ptPieces && nPieces))
        return -EINVAL;
    for (size_t i = 0; i < nPieces; ++i)
        if (!ptPieces[i].iov_base && ptPieces[i].iov_len)
            return -EINVAL;
    std::string real = Lm_Path(pszPath);
    size_t slash = real.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : real.substr(0, slash));
    std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
    if (base.empty())
        return -EINVAL;

    bool keep = mode == LM_MODE_KEEP || mode == LM_MODE_KEEP_PRIVATE;
    mode_t new_mode = mode == LM_MODE_KEEP ? 0644 : mode == LM_MODE_KEEP_PRIVATE ? 0600 : (mode & 07777);
    struct stat old;
    bool have_old = stat(real.c_str(), &old) == 0;
    if (have_old && !S_ISREG(old.st_mode))
        return -EISDIR;
    if (have_old && keep)
        new_mode = old.st_mode & 07777;

    remove_dead_temporaries(dir, base);
    std::string tmp = temp_name_for(dir, base);
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -errno;
    int rc = write_pieces(fd, ptPieces, nPieces);
    // The owner is carried over only when we may (as root); the mode is set explicitly
    // so the umask does not decide it.
    if (rc == 0 && have_old && (old.st_uid != geteuid() || old.st_gid != getegid()) && geteuid() == 0)
        (void)fchown(fd, old.st_uid, old.st_gid);
    if (rc == 0 && fchmod(fd, new_mode) != 0)
        rc = -errno;
    if (rc == 0 && eDurability == LM_DURABLE && fsync(fd) != 0)
        rc = -errno;
    if (close(fd) != 0 && rc == 0)
        rc = -errno;
    Lm_Kill_Point("atomic_temp_written");
    if (rc == 0)
        rc = replace(tmp, real, eDurability);
    if (rc != 0) {
        unlink(tmp.c_str());
        return rc;
    }
    if (eDurability == LM_DURABLE)
        fsync_dir(dir);
    return 0;
}
