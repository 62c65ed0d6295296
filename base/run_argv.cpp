// Programs run with an argument vector (see run_argv.h).
// A child that needs no set-up of its own is started with posix_spawn (no copy of this process's
// page tables); one with a set-up is forked, and its exec failure comes back through a pipe.
#include "base/run_argv.h"

#include "base/holders.h"
#include "base/root_path.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The child's three standard streams: -1 leaves the inherited one.
struct Child_Io {
    int in = -1;
    int out = -1;
    int err = -1;
};

} // namespace

static int make_pipe(Fd& read_end, Fd& write_end)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -errno;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return 0;
}

static int open_null(Fd& fd, int flags)
{
    int n = open("/dev/null", flags | O_CLOEXEC);
    if (n < 0)
        return -errno;
    fd.reset(n);
    return 0;
}

// In the child: put fd on target; an fd already in place only loses its close-on-exec flag.
static int child_place(int fd, int target)
{
    if (fd < 0)
        return 0;
    if (fd == target) {
        int flags = fcntl(fd, F_GETFD);
        return flags < 0 ? -1 : fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    return dup2(fd, target) < 0 ? -1 : 0;
}

// The environment of the child: ours with the "NAME=value" entries replaced or added.
static std::vector<std::string> child_environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    for (const std::string& entry : extra) {
        size_t eq = entry.find('=');
        std::string prefix = entry.substr(0, eq == std::string::npos ? entry.size() : eq + 1);
        bool replaced = false;
        for (std::string& have : env) {
            if (have.compare(0, prefix.size(), prefix) == 0) {
                have = entry;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            env.push_back(entry);
    }
    return env;
}

// posix_spawn of the program with the given streams (a descriptor placed on its own number loses
// close-on-exec, as child_place does). 0 with *pid set once the exec succeeded, -errno when the
// spawn or the exec failed (the C library reaps the failed child).
static int spawn_child(const std::string& program, bool search_path, std::vector<char*>& args, char** envp,
                       const Child_Io& io, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0)
        return -rc;
    const int fds[3] = {io.in, io.out, io.err};
    for (int target = 0; target < 3 && rc == 0; ++target) {
        if (fds[target] >= 0)
            rc = posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    }
    pid_t child = 0;
    if (rc == 0) {
        rc = search_path ? posix_spawnp(&child, program.c_str(), &actions, nullptr, args.data(), envp)
                         : posix_spawn(&child, program.c_str(), &actions, nullptr, args.data(), envp);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -rc;
    *pid = child;
    return 0;
}

// Forks and execs argv (argv[0] logical) with the given streams. 0 with *pid set once the exec
// succeeded; -errno when the fork or the exec failed (the failed child is reaped).
static int start_child(const std::vector<std::string>& argv, const Child_Io& io,
                       const Run_Options* options, pid_t* pid)
{
    if (argv.empty() || argv[0].empty())
        return -22;
    std::string program = options && options->real_program ? argv[0] : Lm_Path(argv[0]);
    bool search_path = program.find('/') == std::string::npos;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    std::vector<char*> env;
    bool own_env = options && !options->env.empty();
    if (own_env) {
        env_text = child_environment(options->env);
        for (std::string& e : env_text)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }

    char** envp = own_env ? env.data() : environ;
    if (!options || !options->child_setup)
        return spawn_child(program, search_path, args, envp, io, pid);

    Fd report_read, report_write;
    int rc = make_pipe(report_read, report_write);
    if (rc < 0)
        return rc;
    pid_t child = fork();
    if (child < 0)
        return -errno;
    if (child == 0) {
        int err = 0;
        if (child_place(io.in, 0) != 0 || child_place(io.out, 1) != 0 ||
            child_place(io.err, 2) != 0)
            err = errno;
        if (!err && options && options->child_setup) {
            int setup = options->child_setup();
            if (setup != 0)
                _exit((setup & 0xff) ? (setup & 0xff) : 1);
        }
        if (!err) {
            if (search_path)
                execvpe(program.c_str(), args.data(), envp);
            else
                execve(program.c_str(), args.data(), envp);
            err = errno;
        }
        ssize_t ignored = write(report_write.get(), &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    report_write.reset();
    int exec_errno = 0;
    ssize_t n;
    while ((n = read(report_read.get(), &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof exec_errno)) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return exec_errno > 0 ? -exec_errno : -1;
    }
    *pid = child;
    return 0;
}

static int status_code(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return 255;
}

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Milliseconds left before the deadline (-1 for none, 0 when passed).
static int left_ms(long long deadline)
{
    if (deadline < 0)
        return -1;
    long long left = deadline - now_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Feeds input and drains output until both are done or the deadline passes. The input pipe
// is closed as soon as everything is written, so a child that reads to the end sees it.
// 0, -110 at the deadline, or -errno of poll.
static int pump(Fd& in_fd, const std::string* input, int out_fd, std::string* output,
                long long deadline)
{
    size_t written = 0;
    if (in_fd.get() >= 0) {
        fcntl(in_fd.get(), F_SETFL, fcntl(in_fd.get(), F_GETFL) | O_NONBLOCK);
        if (input->empty())
            in_fd.reset();
    }
    bool reading = out_fd >= 0;
    while (in_fd.get() >= 0 || reading) {
        struct pollfd fds[2];
        nfds_t count = 0;
        int in_slot = -1, out_slot = -1;
        if (in_fd.get() >= 0) {
            in_slot = static_cast<int>(count);
            fds[count++] = {in_fd.get(), POLLOUT, 0};
        }
        if (reading) {
            out_slot = static_cast<int>(count);
            fds[count++] = {out_fd, POLLIN, 0};
        }
        int wait = left_ms(deadline);
        if (wait == 0)
            return -110;
        int ready = poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -errno;
        }
        if (ready == 0)
            return -110;
        if (in_slot >= 0 && fds[in_slot].revents) {
            // A reader that went away shows as EPIPE: SIGPIPE is blocked meanwhile (Run_Argv).
            ssize_t n = write(in_fd.get(), input->data() + written, input->size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size())
                in_fd.reset();
        }
        if (out_slot >= 0 && fds[out_slot].revents) {
            char buf[65536];
            ssize_t n = read(out_fd, buf, sizeof buf);
            if (n > 0)
                output->append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                reading = false;
        }
    }
    return 0;
}

// Waits for the child until the deadline; at the deadline it is killed. 0 or -110.
static int reap(pid_t pid, int* raw, long long deadline)
{
    if (deadline < 0) {
        while (waitpid(pid, raw, 0) < 0) {
            if (errno != EINTR)
                return -errno;
        }
        return 0;
    }
    for (;;) {
        pid_t got = waitpid(pid, raw, WNOHANG);
        if (got == pid)
            return 0;
        if (got < 0 && errno != EINTR)
            return -errno;
        if (left_ms(deadline) == 0)
            return -110;
        usleep(5000);
    }
}

static void kill_and_reap(pid_t pid)
{
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Blocks SIGPIPE in the calling thread while it lives; a SIGPIPE raised meanwhile is
// consumed before the mask is restored, so the process never sees it.
namespace {
class Sigpipe_Guard {
public:
    Sigpipe_Guard()
    {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
    }
    ~Sigpipe_Guard()
    {
        if (!was_pending_) {
            sigset_t pipe_set;
            sigemptyset(&pipe_set);
            sigaddset(&pipe_set, SIGPIPE);
            struct timespec zero = {0, 0};
            while (sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Sigpipe_Guard(const Sigpipe_Guard&) = delete;
    Sigpipe_Guard& operator=(const Sigpipe_Guard&) = delete;

private:
    sigset_t old_;
    bool was_pending_ = false;
};
} // namespace

int Run_Argv(const std::vector<std::string>& argv, int* status, std::string* output,
             const Run_Options& options)
{
    if (argv.empty() || argv[0].empty())
        return -22;
    Fd in_read, in_write, out_read, out_write, null_in, null_out;
    Child_Io io;
    int rc = 0;
    if (options.input) {
        rc = make_pipe(in_read, in_write);
        io.in = in_read.get();
    } else {
        rc = open_null(null_in, O_RDONLY);
        io.in = null_in.get();
    }
    if (rc < 0)
        return rc;
    if (output) {
        output->clear();
        rc = make_pipe(out_read, out_write);
        if (rc < 0)
            return rc;
        io.out = out_write.get();
        if (options.merge_stderr)
            io.err = out_write.get();
    }
    if (options.quiet && (io.out < 0 || io.err < 0)) {
        rc = open_null(null_out, O_WRONLY | O_APPEND);
        if (rc < 0)
            return rc;
        if (io.out < 0)
            io.out = null_out.get();
        if (io.err < 0)
            io.err = null_out.get();
    }

    long long deadline = options.timeout_ms > 0 ? now_ms() + options.timeout_ms : -1;
    pid_t pid = 0;
    rc = start_child(argv, io, &options, &pid);
    if (rc < 0)
        return rc;
    in_read.reset();
    out_write.reset();
    null_in.reset();
    null_out.reset();
    if (options.input || output) {
        Sigpipe_Guard guard;
        rc = pump(in_write, options.input, out_read.get(), output, deadline);
        in_write.reset();
    }
    int raw = 0;
    if (rc == 0)
        rc = reap(pid, &raw, deadline);
    if (rc < 0) {
        kill_and_reap(pid);
        return rc;
    }
    if (status)
        *status = status_code(raw);
    return 0;
}

int Run_Argv_With_Streams(const std::vector<std::string>& argv, int fdIn, int fdOut, int fdErr,
                          int* status)
{
    Child_Io io;
    io.in = fdIn;
    io.out = fdOut;
    io.err = fdErr;
    pid_t pid = 0;
    int rc = start_child(argv, io, nullptr, &pid);
    if (rc < 0)
        return rc;
    int raw = 0;
    rc = reap(pid, &raw, -1);
    if (rc < 0)
        return rc;
    if (status)
        *status = status_code(raw);
    return 0;
}

int Drop_Ids_For_Good(const Host_User_Ids& ids)
{
    if (getuid() != 0)
        return 0;
    if (geteuid() != 0 && seteuid(0) < 0)
        return -errno;
    if (setgroups(1, &ids.gid) < 0 || setresgid(ids.gid, ids.gid, ids.gid) < 0 ||
        setresuid(ids.uid, ids.uid, ids.uid) < 0)
        return -errno;
    if (ids.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0))
        return -EPERM;
    return 0;
}

std::string Lm_Own_Folder()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    std::string path(self);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}
