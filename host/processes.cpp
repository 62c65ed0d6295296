// Child programs and processes of the host (see processes.h).
// Children are started with fork and exec only; an exec failure comes back through a pipe.
#include "processes.h"

#include "root_path.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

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

// Forks and execs argv (argv[0] logical) with the given streams. 0 with *pid set once the exec
// succeeded; -errno when the fork or the exec failed (the failed child is reaped).
static int start_child(const std::vector<std::string>& argv, const Child_Io& io,
                       const Run_Options* options, pid_t* pid)
{
    if (argv.empty() || argv[0].empty())
        return -22;
    std::string program = Lm_Path(argv[0]);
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
            char** envp = own_env ? env.data() : environ;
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

int Execute_Command_Line(int& status, const char* format, ...)
{
    if (!format)
        return -22;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int size = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size < 0) {
        va_end(args);
        return -22;
    }
    std::string line(static_cast<size_t>(size) + 1, '\0');
    vsnprintf(&line[0], line.size(), format, args);
    va_end(args);
    line.resize(static_cast<size_t>(size));
    return Run_Argv({"/bin/sh", "-c", line}, &status, nullptr);
}

int Cache_Command_Line_Output(const std::vector<std::string>& argv, std::string& output)
{
    Run_Options options;
    options.merge_stderr = true;
    int status = 0;
    int rc = Run_Argv(argv, &status, &output, options);
    return rc < 0 ? rc : status;
}

// ---------------------------------------------------------------------------------------------
// Processes by name
// ---------------------------------------------------------------------------------------------

static bool read_small_file(const std::string& path, std::string& text)
{
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    text.clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fd.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
        if (text.size() > (1u << 20))
            break;
    }
    return true;
}

// A process's state letter from /proc/PID/stat (after the parenthesised command name);
// 0 when the process is gone.
static char process_state(pid_t pid)
{
    std::string stat;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/stat", stat))
        return 0;
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size())
        return 0;
    return stat[close_paren + 2];
}

static bool is_running(pid_t pid)
{
    char state = process_state(pid);
    return state != 0 && state != 'Z' && state != 'X';
}

static std::vector<std::string> process_arguments(pid_t pid)
{
    std::vector<std::string> args;
    std::string cmdline;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/cmdline", cmdline))
        return args;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

static bool has_name(pid_t pid, const std::string& name, std::vector<std::string>* args_out)
{
    std::string comm;
    bool named = false;
    if (read_small_file("/proc/" + std::to_string(pid) + "/comm", comm)) {
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        named = comm == name;
    }
    std::vector<std::string> args = process_arguments(pid);
    if (!named && !args.empty()) {
        const std::string& argv0 = args[0];
        size_t slash = argv0.rfind('/');
        named = (slash == std::string::npos ? argv0 : argv0.substr(slash + 1)) == name;
    }
    if (named && args_out)
        *args_out = std::move(args);
    return named;
}

static std::vector<pid_t> all_pids()
{
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (!dir)
        return pids;
    while (struct dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long value = strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && value > 0)
            pids.push_back(static_cast<pid_t>(value));
    }
    closedir(dir);
    std::sort(pids.begin(), pids.end());
    return pids;
}

static std::vector<std::string> argument_list(const char* first, va_list rest)
{
    std::vector<std::string> list;
    for (const char* a = first; a; a = va_arg(rest, const char*))
        list.emplace_back(a);
    return list;
}

static bool carries_all(const std::vector<std::string>& args,
                        const std::vector<std::string>& wanted)
{
    for (const std::string& w : wanted) {
        bool found = false;
        for (size_t i = 1; i < args.size() && !found; ++i)
            found = args[i] == w;
        if (!found)
            return false;
    }
    return true;
}

// Whether a process belongs to the appliance tree of the caller: with a root set, only
// processes started with the same LUMARO_ROOT (their environment at exec) do.
static bool same_root(pid_t pid, const std::string& root)
{
    if (root.empty() || pid == getpid())
        return true;
    std::string environment;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/environ", environment))
        return false;
    const std::string key = "LUMARO_ROOT=";
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, key.size(), key) == 0) {
            std::string value = environment.substr(start + key.size(), end - start - key.size());
            while (value.size() > 1 && value.back() == '/')
                value.pop_back();
            return value == root;
        }
        start = end + 1;
    }
    return false;
}

// The running processes of this name that carry all wanted arguments.
static std::vector<pid_t> find_named(const std::string& name, const std::vector<std::string>& wanted)
{
    std::vector<pid_t> found;
    std::string root = Lm_Root();
    for (pid_t pid : all_pids()) {
        std::vector<std::string> args;
        if (!has_name(pid, name, &args) || !is_running(pid) || !same_root(pid, root))
            continue;
        if (carries_all(args, wanted))
            found.push_back(pid);
    }
    return found;
}

std::vector<pid_t> Find_Processes_By_Name(const char* name)
{
    if (!name || !*name)
        return {};
    return find_named(name, {});
}

int Is_Process_Existed(const char* name, const char* argument, ...)
{
    if (!name || !*name)
        return -22;
    va_list rest;
    va_start(rest, argument);
    std::vector<std::string> wanted = argument_list(argument, rest);
    va_end(rest);
    return find_named(name, wanted).empty() ? 0 : 1;
}

int Is_Process_Existed(pid_t pid)
{
    return pid > 0 && is_running(pid) ? 1 : 0;
}

int Check_Process(pid_t pid)
{
    return Is_Process_Existed(pid) == 1 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// Host action log
// ---------------------------------------------------------------------------------------------

static void make_parent_dirs(const std::string& real_file)
{
    for (size_t i = 1; i < real_file.size(); ++i) {
        if (real_file[i] != '/')
            continue;
        mkdir(real_file.substr(0, i).c_str(), 0755);
    }
}

// One line appended under an exclusive lock on the log itself: a reader or another writer
// never sees half a line. Failures are ignored; the action itself still happens.
void Host_Action_Log_Append(const std::string& action)
{
    std::string path = Lm_Path(HOST_ACTION_LOG);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        make_parent_dirs(path);
        fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0)
        return;
    Fd holder(fd);
    fchmod(fd, 0666); // programs that switched to a user append too; fails harmlessly if not ours
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return;
    }
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char head[64];
    snprintf(head, sizeof head, "%lld.%06ld %d ", static_cast<long long>(tv.tv_sec),
             static_cast<long>(tv.tv_usec), static_cast<int>(getpid()));
    std::string line = head + action + "\n";
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    flock(fd, LOCK_UN);
}

std::vector<std::string> Host_Action_Log_Lines()
{
    std::vector<std::string> actions;
    std::string text;
    if (!read_small_file(Lm_Path(HOST_ACTION_LOG), text))
        return actions;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second != std::string::npos)
            actions.push_back(line.substr(second + 1));
    }
    return actions;
}

// ---------------------------------------------------------------------------------------------
// Signals by name
// ---------------------------------------------------------------------------------------------

static int signal_others(const std::vector<pid_t>& pids, int signo)
{
    int told = 0;
    pid_t self = getpid();
    for (pid_t pid : pids) {
        if (pid != self && kill(pid, signo) == 0)
            ++told;
    }
    return told;
}

int Signal_Process_By_Name(const char* name, int signo)
{
    if (!name || !*name || signo <= 0 || signo >= NSIG)
        return -22;
    Host_Action_Log_Append("signal " + std::to_string(signo) + " " + name);
    return signal_others(find_named(name, {}), signo);
}

int Kill_Process(const char* name, const char* argument, ...)
{
    if (!name || !*name)
        return -22;
    va_list rest;
    va_start(rest, argument);
    std::vector<std::string> wanted = argument_list(argument, rest);
    va_end(rest);
    Host_Action_Log_Append("signal " + std::to_string(SIGTERM) + " " + name);
    return signal_others(find_named(name, wanted), SIGTERM);
}

int Reload_All_Process(const char* name)
{
    if (!name || !*name)
        return -22;
    Host_Action_Log_Append(std::string("reload ") + name);
    return signal_others(find_named(name, {}), SIGHUP);
}

// ---------------------------------------------------------------------------------------------
// The host's process object
// ---------------------------------------------------------------------------------------------

int execpp::ExecObejct::Run()
{
    std::vector<std::string> argv;
    argv.push_back(strExecutablePath);
    argv.insert(argv.end(), vArgument.begin(), vArgument.end());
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
    vExitCode.push_back(status_code(raw));
    return 0;
}
