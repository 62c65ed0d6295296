// Switching the process's effective ids to a host account and back, and children that
// drop to an account for good. Ids come from the account records, resolved before any fork.
#include "host/user_switch.h"

#include "host/accounts.h"
#include "host/records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

// Root's own supplementary groups and gid, saved at the first switch away from root.
static bool g_saved = false;
static std::vector<gid_t> g_root_groups;
static gid_t g_root_egid = 0;

static void save_root_groups()
{
    if (g_saved || geteuid() != 0)
        return;
    int n = getgroups(0, nullptr);
    if (n < 0)
        return;
    g_root_groups.assign((size_t)n, 0);
    if (n > 0 && getgroups(n, g_root_groups.data()) < 0)
        return;
    g_root_egid = getegid();
    g_saved = true;
}

int ChCurProc_To_Root(void)
{
    if (getuid() != 0)
        return 0;
    if (geteuid() != 0 && seteuid(0) < 0)
        return -errno;
    if (!g_saved)
        return 0;
    if (setegid(g_root_egid) < 0)
        return -errno;
    if (setgroups(g_root_groups.size(), g_root_groups.data()) < 0)
        return -errno;
    return 0;
}

int Resolve_User_Ids(const char* pszUser, Host_User_Ids& ids)
{
    if (!pszUser || !*pszUser)
        return HOST_E_BAD_ARG;
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    ids.uid = user.uid;
    ids.gid = user.gid;
    return 0;
}

int ChCurProc_Uid_and_Gid(int idAuthType, const char* pszUser)
{
    (void)idAuthType;
    if (!pszUser)
        return HOST_E_BAD_ARG;
    if (getuid() != 0)
        return 0;
    Host_User_Ids ids;
    int rc = Resolve_User_Ids(pszUser, ids);
    if (rc < 0)
        return rc;
    if ((rc = ChCurProc_To_Root()) < 0)
        return rc;
    save_root_groups();
    // Groups first: once the effective uid is not 0 they can no longer be changed.
    if (setgroups(1, &ids.gid) < 0 || setegid(ids.gid) < 0 || seteuid(ids.uid) < 0) {
        rc = -errno;
        ChCurProc_To_Root();
        return rc;
    }
    return 0;
}

static int wait_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -errno;
    }
    if (WIFSIGNALED(status))
        return -(128 + WTERMSIG(status));
    return -WEXITSTATUS(status);
}

int Run_As_User(const char* pszUser, const std::function<int()>& fnChild)
{
    Host_User_Ids ids;
    int rc = Resolve_User_Ids(pszUser, ids);
    if (rc < 0)
        return rc;
    // Unwritten output would otherwise be written twice, by the child too.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -errno;
    if (pid == 0) {
        if (Drop_Ids_For_Good(ids) < 0)
            _exit(255);
        int result = fnChild ? fnChild() : 0;
        fflush(nullptr);
        _exit(result & 0xff);
    }
    return wait_child(pid);
}

// The calling thread's ids become the account's; the other threads keep theirs. 0 or -errno.
static int take_ids_in_thread(const Host_User_Ids& ids)
{
    if (getuid() != 0)
        return 0;
    // Back to an effective uid of 0 first (the process may be switched to another account), as
    // Drop_Ids_For_Good does; groups go before the uid, which could not change them afterwards.
    if (syscall(SYS_setresuid, -1, 0, -1) != 0 || syscall(SYS_setgroups, 1, &ids.gid) != 0 ||
        syscall(SYS_setresgid, ids.gid, ids.gid, ids.gid) != 0 || syscall(SYS_setresuid, ids.uid, ids.uid, ids.uid) != 0)
        return -errno;
    return 0;
}

int Run_As_User_In_Thread(const char* pszUser, const std::function<int()>& fnUser)
{
    Host_User_Ids ids;
    int rc = Resolve_User_Ids(pszUser, ids);
    if (rc < 0)
        return rc;
    int result = 0;
    try {
        std::thread worker([&]() {
            result = take_ids_in_thread(ids);
            if (result == 0 && fnUser)
                result = fnUser();
        });
        worker.join();
    } catch (const std::system_error& e) {
        return e.code().value() > 0 ? -e.code().value() : -EAGAIN;
    }
    return result;
}

// mkdir -p of a path with the calling thread's ids: 0, or errno of the part that could not be
// made, its path in failed. A part that is there and no folder stops the walk at the next part
// (ENOTDIR), or with EEXIST when it is the last.
static int make_folders(const std::string& path, std::string& failed)
{
    size_t at = 0;
    for (;;) {
        size_t next = path.find('/', at);
        size_t end = next == std::string::npos ? path.size() : next;
        if (end > at) {
            failed = path.substr(0, end);
            struct stat st;
            if (mkdir(failed.c_str(), 0777) != 0) {
                int err = errno;
                if (err != EEXIST)
                    return err;
                if (next == std::string::npos && (stat(failed.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
                    return EEXIST;
            }
        }
        if (next == std::string::npos)
            return path.empty() ? ENOENT : 0;
        at = next + 1;
    }
}

int Make_Folders_As_User(const char* pszUser, const std::string& strRealPath, int* status, bool quiet)
{
    const bool switching = getuid() == 0;
    int err = 0;
    std::string failed;
    int rc = Run_As_User_In_Thread(pszUser, [&]() -> int {
        // Nothing is ever made as root in a home: the ids must have been taken.
        if (switching && (syscall(SYS_getuid) == 0 || syscall(SYS_geteuid) != syscall(SYS_getuid)))
            return -EPERM;
        err = make_folders(strRealPath, failed);
        return 0;
    });
    if (rc < 0)
        return rc;
    if (err != 0 && !quiet)
        fprintf(stderr, "mkdir: cannot create directory '%s': %s\n", failed.c_str(), strerror(err));
    if (status)
        *status = err == 0 ? 0 : 1;
    return 0;
}

int Run_Argv_As_User(const char* pszUser, const std::vector<std::string>& argv, int* status,
                     std::string* output, const Run_Options& options)
{
    Host_User_Ids ids;
    int rc = Resolve_User_Ids(pszUser, ids);
    if (rc < 0)
        return rc;
    Run_Options opts = options;
    std::function<int()> next = options.child_setup;
    opts.child_setup = [ids, next]() -> int {
        int r = Drop_Ids_For_Good(ids);
        if (r < 0)
            return -r;
        return next ? next() : 0;
    };
    return Run_Argv(argv, status, output, opts);
}
