// Processes of the host: fixed shell command lines, finding, signalling and reloading processes by
// name, and daemons found through the file they hold (see processes.h).
#include "host/processes.h"

#include "base/holders.h"
#include "base/root_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Processes by name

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

// Host action log

// The log's folders below the root; nothing when the root itself is gone (a program that outlives
// its removed root, as a server's keeper stopping the daemons after a test's end, must not make it
// again).
static void make_parent_dirs(const std::string& real_file)
{
    std::string root = Lm_Root();
    struct stat st;
    if (!root.empty() && stat(root.c_str(), &st) != 0)
        return;
    for (size_t i = root.empty() ? 1 : root.size() + 1; i < real_file.size(); ++i) {
        if (real_file[i] != '/')
            continue;
        mkdir(real_file.substr(0, i).c_str(), 0755);
    }
}

// The action of a log line, without its time and sender; "" for a line without them.
static std::string action_of(const std::string& line)
{
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    return second == std::string::npos ? std::string() : line.substr(second + 1);
}

static std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The "<label> <first line>" actions of the watched files whose first line differs from the last
// one the log holds for the label. A missing file, and a label not in the log yet, read "".
static std::vector<std::string> watched_changes(const std::string& log_path)
{
    std::vector<std::string> changes;
    std::string watch;
    if (!read_small_file(Lm_Path(HOST_ACTION_WATCH), watch))
        return changes;
    std::string log;
    read_small_file(log_path, log);
    size_t at = 0;
    while (at < watch.size()) {
        size_t end = watch.find('\n', at);
        if (end == std::string::npos)
            end = watch.size();
        std::string entry = watch.substr(at, end - at);
        at = end + 1;
        size_t space = entry.find(' ');
        if (space == std::string::npos || space == 0)
            continue;
        std::string label = entry.substr(0, space + 1);
        std::string text;
        read_small_file(Lm_Path(entry.substr(space + 1)), text);
        std::string now = first_line(text), last;
        for (size_t from = 0; from < log.size();) {
            size_t stop = log.find('\n', from);
            if (stop == std::string::npos)
                stop = log.size();
            std::string action = action_of(log.substr(from, stop - from));
            from = stop + 1;
            if (action.compare(0, label.size(), label) == 0)
                last = action.substr(label.size());
        }
        if (now != last)
            changes.push_back(label + now);
    }
    return changes;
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
    std::string line;
    for (const std::string& change : watched_changes(path))
        line += head + change + "\n";
    line += head + action + "\n";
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

// Signals by name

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

// Daemons by the one file they hold

// The process holding a POSIX record lock on any part of the open file; 0 when none does.
static pid_t lock_holder(int fd)
{
    struct flock probe;
    memset(&probe, 0, sizeof probe);
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK)
        return 0;
    return probe.l_pid > 0 ? probe.l_pid : 0;
}

// Whether the process runs, not as a zombie, under this command name.
static bool runs_as(pid_t pid, const std::string& name)
{
    std::string stat;
    if (!read_small_file("/proc/" + std::to_string(pid) + "/stat", stat))
        return false;
    // "PID (NAME) STATE ...": the name may hold spaces and parentheses, the state follows the last ")".
    size_t open_paren = stat.find('(');
    size_t close_paren = stat.rfind(')');
    if (open_paren == std::string::npos || close_paren == std::string::npos || close_paren < open_paren ||
        close_paren + 2 >= stat.size())
        return false;
    char state = stat[close_paren + 2];
    std::string comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    return state != 'Z' && state != 'X' && comm == name.substr(0, 15);
}

// The pid at the start of the open file when that process runs under this name; 0 otherwise.
static pid_t named_in_file(int fd, const std::string& name)
{
    char text[32];
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    char* end = nullptr;
    long pid = strtol(text, &end, 10);
    if (end == text || (*end != '\n' && *end != '\0') || pid <= 0 || pid > INT32_MAX)
        return 0;
    return runs_as(static_cast<pid_t>(pid), name) ? static_cast<pid_t>(pid) : 0;
}

pid_t Find_Daemon(const char* name, const char* file)
{
    if (!name || !*name || !file || !*file)
        return -22;
    // F_GETLK needs no write access: a reader that may only read the file still finds the holder.
    Fd fd(open(Lm_Path(file).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return 0;
    pid_t holder = lock_holder(fd.get());
    return holder > 0 ? holder : named_in_file(fd.get(), name);
}

int Signal_Daemon(const char* name, const char* file, int signo)
{
    if (!name || !*name || !file || !*file || signo <= 0 || signo >= NSIG)
        return -22;
    Host_Action_Log_Append("signal " + std::to_string(signo) + " " + name);
    pid_t pid = Find_Daemon(name, file);
    return pid > 0 && pid != getpid() && kill(pid, signo) == 0 ? 1 : 0;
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

// The host's process object

int execpp::ExecObejct::Run()
{
    std::vector<std::string> argv;
    argv.push_back(strExecutablePath);
    argv.insert(argv.end(), vArgument.begin(), vArgument.end());
    int status = 0;
    int rc = Run_Argv_With_Streams(argv, fdIn, fdOut, fdErr, &status);
    if (rc < 0)
        return rc;
    vExitCode.push_back(status);
    return 0;
}
