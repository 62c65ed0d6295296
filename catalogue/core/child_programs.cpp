// Child programs and small helpers (see child_programs.h).
// Between fork and exec the children make only system calls: the caller may have threads.
// Programs whose child needs nothing but its streams set are spawned (posix_spawn).
#include "catalogue/core/child_programs.h"

#include "base/root_path.h"
#include "host/user_switch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

// In a child: points target at "/dev/null" opened with flags. 0, or errno.
static int null_stream(int target, int flags)
{
    int fd = open("/dev/null", flags);
    if (fd < 0)
        return errno;
    int err = 0;
    if (fd != target && dup2(fd, target) < 0)
        err = errno;
    if (fd != target)
        close(fd);
    return err;
}

// In a child: closes the descriptors first to last.
static void close_range_from(unsigned first, unsigned last)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, first, last, 0U) == 0)
        return;
#endif
    long limit = sysconf(_SC_OPEN_MAX);
    if (limit < 0 || limit > 65536)
        limit = 65536;
    for (long fd = first; fd < limit && fd <= static_cast<long>(last); ++fd)
        close(static_cast<int>(fd));
}

// In a child: closes every descriptor above 2 except keep (-1: none).
static void close_inherited_descriptors(int keep)
{
    if (keep < 3) {
        close_range_from(3U, ~0U);
        return;
    }
    if (keep > 3)
        close_range_from(3U, static_cast<unsigned>(keep) - 1U);
    close_range_from(static_cast<unsigned>(keep) + 1U, ~0U);
}

// Waits for a child: minus its exit code, or minus its raw wait status when a signal ended it
// (nothing else is reported without WUNTRACED); -errno when the wait fails.
static int reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return -errno;
    }
    return WIFEXITED(status) ? -WEXITSTATUS(status) : -status;
}

// Forks for a run of the program at the logical path, whose real path goes to program first
// (the child only makes system calls). The child's pid in the parent, 0 in the child; -22 for
// a null or empty path or argument vector; -errno when fork fails.
template <typename Argv>
static pid_t fork_for(const char* path, Argv argv, std::string& program)
{
    if (!path || !*path || !argv || !argv[0])
        return -22;
    program = Lm_Path(path);
    pid_t pid = fork();
    return pid < 0 ? -errno : pid;
}

int Execute_Argument_List(const char* path, const char* const argv[])
{
    if (!path || !*path || !argv || !argv[0])
        return -22;
    std::string program = Lm_Path(path);
    // Spawned, not forked: nothing of this process is copied. A failed open or exec comes back
    // as its errno, as the exit code of the former forked child did.
    posix_spawn_file_actions_t actions;
    int err = posix_spawn_file_actions_init(&actions);
    if (err)
        return -err;
    err = posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (!err)
        err = posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY | O_APPEND | O_CREAT, 0666);
    pid_t pid = 0;
    if (!err)
        err = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err)
        return -err;
    return reap(pid);
}

// The pipe on which the daemon's process reports a failed exec: both ends close-on-exec, the
// write end above 2 so that pointing the standard streams at "/dev/null" cannot replace it.
struct exec_report {
    int fds[2] = {-1, -1};

    int open_pipe()
    {
        if (pipe2(fds, O_CLOEXEC) != 0)
            return -errno;
        if (fds[1] < 3) {
            int moved = fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
            if (moved < 0)
                return -errno;
            close(fds[1]);
            fds[1] = moved;
        }
        return 0;
    }
    void close_end(int which)
    {
        if (fds[which] >= 0)
            close(fds[which]);
        fds[which] = -1;
    }
    ~exec_report()
    {
        close_end(0);
        close_end(1);
    }
};

// In the parent, after the detaching child ended: the daemon's exec error number, 0 when the
// exec closed the pipe without a word (every write end is gone once the exec succeeded).
static int read_exec_report(int fd)
{
    int err = 0;
    size_t got = 0;
    while (got < sizeof err) {
        ssize_t n = read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got == sizeof err ? (err ? err : EIO) : 0;
}

// Whether an environment entry belongs to the web request that runs this process (the CGI
// variables): a daemon outlives the request, and the caller's cookie, query and address are not its.
static bool is_request_variable(const char* entry)
{
    static const char* const names[] = {"AUTH_TYPE", "CONTENT_LENGTH", "CONTENT_TYPE", "DOCUMENT_ROOT",
                                        "GATEWAY_INTERFACE", "HTTPS", "PATH_INFO", "PATH_TRANSLATED",
                                        "QUERY_STRING", "REDIRECT_STATUS", "REDIRECT_URI", "REMOTE_ADDR",
                                        "REMOTE_HOST", "REMOTE_PORT", "REMOTE_USER", "REQUEST_METHOD",
                                        "REQUEST_SCHEME", "REQUEST_URI", "SCRIPT_FILENAME", "SCRIPT_NAME"};
    if (strncmp(entry, "HTTP_", 5) == 0 || strncmp(entry, "SERVER_", 7) == 0)
        return true;
    const char* eq = strchr(entry, '=');
    size_t cb = eq ? (size_t)(eq - entry) : strlen(entry);
    for (const char* name : names) {
        if (strlen(name) == cb && strncmp(entry, name, cb) == 0)
            return true;
    }
    return false;
}

int Launch_Daemon(const char* path, char* const argv[])
{
    // Made before the fork: the child only hands it to execve.
    std::vector<char*> env;
    for (char** entry = environ; *entry; ++entry) {
        if (!is_request_variable(*entry))
            env.push_back(*entry);
    }
    env.push_back(nullptr);
    exec_report report;
    if (path && *path && argv && argv[0]) {
        int rc = report.open_pipe();
        if (rc < 0)
            return rc;
    }
    std::string program;
    pid_t pid = fork_for(path, argv, program);
    if (pid < 0)
        return pid;
    if (pid == 0) {
        if (setsid() < 0)
            _exit(errno);
        pid_t daemon = fork();
        if (daemon < 0)
            _exit(errno);
        if (daemon > 0)
            _exit(0);
        int err = null_stream(STDIN_FILENO, O_RDONLY);
        if (!err)
            err = null_stream(STDOUT_FILENO, O_WRONLY | O_APPEND | O_CREAT);
        if (!err)
            err = null_stream(STDERR_FILENO, O_WRONLY | O_APPEND | O_CREAT);
        if (!err) {
            close_inherited_descriptors(report.fds[1]);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program.c_str(), argv, env.data());
            err = errno;
        }
        ssize_t ignored = write(report.fds[1], &err, sizeof err);
        (void)ignored;
        _exit(err);
    }
    report.close_end(1);
    // The detaching child ends right after its fork; reaping it leaves no zombie behind
    // in a long-lived caller.
    int rc = reap(pid);
    if (rc != 0)
        return rc;
    return -read_exec_report(report.fds[0]);
}

// The parent of a path as dirname(3) gives it: "." for a bare name, "/" at the top.
static std::string parent_of(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

static int settle(const std::string& logical, unsigned mode)
{
    std::string real = Lm_Path(logical);
    for (int round = 0; round < 3; ++round) {
        errno = 0;
        if (mkdir(real.c_str(), static_cast<mode_t>(mode)) == 0)
            return 0;
        int err = errno;
        if (err == EEXIST) {
            struct stat st;
            if (stat(real.c_str(), &st) != 0)
                return -errno;
            return S_ISDIR(st.st_mode) ? 0 : -20;
        }
        if (err != ENOENT)
            return -err;
        std::string parent = parent_of(logical);
        if (parent == logical)
            return -ENOENT;
        int rc = settle(parent, mode);
        if (rc != 0)
            return rc;
        // The parent exists now; the next mkdir either succeeds or reports why not. An
        // ENOENT again means the parent vanished meanwhile: it is made again, a few times.
    }
    return -ENOENT;
}

int Settle_Folder_Recursively(const char* path, unsigned mode)
{
    if (!path || !*path)
        return -22;
    return settle(path, mode);
}

static bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || (year % 400 == 0 && year % 3200 != 0);
}

int Is_Valid_Date(int year, int month, int day)
{
    static const int days_in_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1)
        return 0;
    int days = days_in_month[month - 1];
    if (month == 2 && is_leap_year(year))
        days = 29;
    return day <= days ? 1 : 0;
}

int Remove_Trailing_Newline(const char* text, std::string& out)
{
    if (!text)
        return -1;
    size_t length = strlen(text);
    while (length > 0 && text[length - 1] == '\n')
        --length;
    out.assign(text, length);
    return 0;
}

int Callback_String(void* context, int count, char** values, char** /*names*/)
{
    if (!context || count < 1 || !values || !values[0] || !values[0][0])
        return 0;
    char** target = static_cast<char**>(context);
    char* copy = strdup(values[0]);
    if (!copy)
        return 0;
    free(*target);
    *target = copy;
    return 0;
}

int Callback_Int(void* context, int count, char** values, char** /*names*/)
{
    if (!context || count < 1 || !values || !values[0])
        return 0;
    *static_cast<int*>(context) = static_cast<int>(strtol(values[0], nullptr, 10));
    return 0;
}

int Callback_Long_Long_Int(void* context, int count, char** values, char** /*names*/)
{
    if (!context || count < 1 || !values || !values[0])
        return 0;
    *static_cast<long long*>(context) = strtoll(values[0], nullptr, 10);
    return 0;
}

// Whether the account may search a folder by its mode bits alone: the owner's, the group's (the
// account's one group, as the switched thread has) or the others' bit, as the kernel picks them.
static bool mode_lets_search(const struct stat& st, const Host_User_Ids& ids)
{
    if (st.st_uid == ids.uid)
        return st.st_mode & S_IXUSR;
    if (st.st_gid == ids.gid)
        return st.st_mode & S_IXGRP;
    return st.st_mode & S_IXOTH;
}

// True when the folder is a plain folder (no link), without an access list, that its mode lets the
// account search.
static bool searchable_by_modes(const std::string& folder, const Host_User_Ids& ids)
{
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !mode_lets_search(st, ids))
        return false;
    return getxattr(folder.c_str(), "system.posix_acl_access", nullptr, 0) < 0 &&
           (errno == ENODATA || errno == ENOTSUP);
}

// The answer the account's own look at the path would give, where the folders above it tell it
// without switching ids: every one searchable by its mode alone. 1 reachable, 0 missing, -1 when
// the modes do not tell (a link, an access list, a folder the modes shut, a "." or ".." part,
// anything unexpected): then the look itself must be taken.
static int reach_by_modes(const std::string& real, const Host_User_Ids& ids)
{
    size_t last = real.rfind('/');
    if (real.empty() || real[0] != '/' || last == real.size() - 1)
        return -1;
    for (size_t at = 0; at <= last; at = real.find('/', at + 1)) {
        size_t next = real.find('/', at + 1);
        std::string part = real.substr(at + 1, (next == std::string::npos ? real.size() : next) - at - 1);
        if (part.empty() || part == "." || part == "..")
            return -1;
        if (!searchable_by_modes(at == 0 ? "/" : real.substr(0, at), ids))
            return -1;
        if (at == last)
            break;
    }
    struct stat st;
    if (lstat(real.c_str(), &st) == 0)
        return 1;
    return errno == ENOENT ? 0 : -1;
}

int User_Can_Reach_Path(const char* pszUser, const char* pszPath)
{
    if (!pszUser || !*pszUser || !pszPath || !*pszPath)
        return 0;
    // What "/bin/stat" of the path would answer, without loading a program or copying this one: a
    // thread with the account's ids looks at the path itself (not following a last link, as stat
    // does). Where the folders' modes already give that answer, no thread is started for it.
    std::string real = Lm_Path(pszPath);
    Host_User_Ids ids;
    if (getuid() == 0 && Resolve_User_Ids(pszUser, ids) == 0) {
        int known = reach_by_modes(real, ids);
        if (known >= 0)
            return known;
    }
    int rc = Run_As_User_In_Thread(pszUser, [&real]() {
        struct stat st;
        return fstatat(AT_FDCWD, real.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : 1;
    });
    return rc == 0 ? 1 : 0;
}
