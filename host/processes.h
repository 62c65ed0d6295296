// Child programs and processes of the host: argument-vector runs, fixed shell command lines,
// finding, signalling and reloading processes by name, and signalling daemons through the file
// each holds. No outside text ever reaches a shell.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "base/run_argv.h"

// Runs a FIXED command line with "/bin/sh -c" and waits. The text is made from format and its
// arguments with printf rules. Only text written in the program may go here: a name, path or
// value that comes from a request, a file, the catalogue or a user must never be formatted
// into the line (use Run_Argv). Standard output and error are inherited, standard input
// is "/dev/null".
// status: the shell's exit code, or 128 + the signal number. Result: 0 when the shell ran,
// -errno when it could not be started.
int Execute_Command_Line(int& status, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Runs argv like Run_Argv and keeps the child's standard output and standard error together
// in output (the "2>&1" of a probe whose report goes to standard error). Standard input is
// "/dev/null". Result: the exit status (0 to 255, or 128 + signal) when the program ran,
// else the negative code of Run_Argv; output is cleared first.
int Cache_Command_Line_Output(const std::vector<std::string>& argv, std::string& output);

// Processes by name
// A process has a name when its command name (/proc/PID/comm, at most 15 characters) or the
// base name of its argv[0] (/proc/PID/cmdline) equals it. Zombies do not count. With a
// LUMARO_ROOT set, only processes started under the same root (LUMARO_ROOT in their
// environment at exec) count, so separate appliance trees on one machine never signal each
// other's programs; without one, every process counts.

// The process IDs that carry this name, in ascending order; the calling process included.
std::vector<pid_t> Find_Processes_By_Name(const char* name);

// 1 when a process of this name runs whose arguments (argv[1..]) include every argument of
// the list; the list ends with a null pointer (Is_Process_Existed("visagent", "-daemon",
// nullptr)); a null first argument asks for the name alone. 0 when none, -22 for a null name.
int Is_Process_Existed(const char* name, const char* argument, ...);

// 1 while the process with this ID runs (not a zombie), 0 otherwise.
int Is_Process_Existed(pid_t pid);

// 0 while the process with this ID runs (not a zombie), non-zero otherwise.
int Check_Process(pid_t pid);

// Sends signo to every process of this name except the calling process (what
// "/usr/bin/killall -SIGNAL name" does; unlike Debian's killall it takes the real-time
// signals, such as SIGRTMIN). Appends "signal <signo> <name>" to the host action log.
// Result: the number of processes signalled (0 when none runs), -22 for a null or empty name
// or a bad signal number.
int Signal_Process_By_Name(const char* name, int signo);

// Daemons by the one file they hold
// A daemon is found through one file, never by a scan of /proc, so the cost of finding it does not
// grow with the processes of the machine. The file (a logical path, so separate appliance trees
// never meet) is
//  - a lock file on which the daemon holds a POSIX record lock (lockf, fcntl) for its whole life:
//    F_GETLK names the live holder, and a file that a killed daemon left behind names nobody; or,
//    when nobody holds such a lock on it,
//  - a pid file: the decimal pid at its start counts while that process runs (not a zombie) under
//    this command name, read with its state from the one file /proc/PID/stat (the kernel keeps 15
//    characters of a name; a script's name is its file's).
// A daemon's workers are not reached: the daemon passes on what they must know.

// The pid of the daemon the file names; 0 when none runs; -22 for a null or empty argument.
pid_t Find_Daemon(const char* name, const char* file);

// Sends signo to the daemon the file names, unless that is the calling process, after appending
// "signal <signo> <name>" to the host action log as Signal_Process_By_Name does. 1 when signalled,
// 0 when none runs, -22 for a null or empty argument or a bad signal number.
int Signal_Daemon(const char* name, const char* file, int signo);

// Stops the other processes of this name with SIGTERM; the calling process keeps running.
// With arguments (a list ending with a null pointer, as for Is_Process_Existed) only processes
// that carry all of them are stopped; Kill_Process("digester", nullptr, nullptr) stops them
// all. Logged like Signal_Process_By_Name ("signal 15 <name>"). Result: the number stopped,
// -22 for a null or empty name.
int Kill_Process(const char* name, const char* argument, ...);

// Asks the host to reload the processes of this name ("lmsync", "geocode", "visagent",
// "digester"). The stand-in appends "reload <name>" to the host action log and sends SIGHUP
// to the running processes of that name (the daemons take it as "look for work now").
// Result: the number of processes told, -22 for a null or empty name.
int Reload_All_Process(const char* name);

// Host action log: the stand-in's own record, which the platform does not have. Only host/ and
// the tests call the two functions below; the programs reach it through the actions above.
// Every reload and every signal by name is appended, one line each, to the logical file
// HOST_ACTION_LOG under an exclusive lock on that file, so lines of concurrent processes never
// mix. A line reads "<unix seconds>.<microseconds> <pid of the sender> <action>\n", the action
// being "reload <name>" or "signal <signo> <name>" (for example "signal 34 visagent").
//
// Watched files (a fixture switch): each line "<label> <logical path>" of HOST_ACTION_WATCH names
// a file whose first line the log follows. Before an action is appended, a line "<label> <first
// line>" is appended by the same sender when that first line differs from the last one the log
// holds for the label (a missing file reads ""), so a file written before an action shows up
// before it ("status busy" before "signal 10 visagent").

#define HOST_ACTION_LOG "/var/log/host_actions.log"
#define HOST_ACTION_WATCH "/etc/hostfix/action_watch"

// Appends one action line ("<sec>.<usec> <pid> <action>") under the log's own lock, after the
// lines of watched files that changed. Reloads and signals by name log themselves; the stand-in's
// host programs add what the log must show in order with them.
void Host_Action_Log_Append(const std::string& action);
// The actions of the log in the order they were written, without time and sender
// ("reload geocode", "signal 10 visagent"); empty when the log does not exist.
std::vector<std::string> Host_Action_Log_Lines();

// The host's process object

namespace execpp {

// One program run with an argument list (no shell). Set the fields, call Run(); the exit code
// is collected in vExitCode (one entry per run: the exit code, or 128 + signal).
class ExecObejct {
public:
    std::string strExecutablePath;      // logical path (rooted on exec); the child's argv[0]
    std::vector<std::string> vArgument; // argv[1..], passed unchanged
    int fdIn = -1;                      // the child's standard input; -1 inherits
    int fdOut = -1;                     // the child's standard output; -1 inherits
    int fdErr = -1;                     // the child's standard error; -1 inherits
    std::vector<int> vExitCode;

    // Starts the program and waits for it. 0 when it ran (see vExitCode), else the negative
    // code of Run_Argv. The descriptors stay open; the caller closes them.
    int Run();
};

} // namespace execpp
