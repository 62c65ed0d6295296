// Running a program with an argument vector: no shell, so no argument is ever interpreted.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct Run_Options {
    // Text fed on the child's standard input; null gives it "/dev/null".
    const std::string* input = nullptr;
    // Standard error joins the captured output (like "2>&1"). Only with an output buffer.
    bool merge_stderr = false;
    // Streams that are not captured go to "/dev/null" instead of being inherited.
    bool quiet = false;
    // Extra "NAME=value" entries added to the child's environment.
    std::vector<std::string> env;
    // Runs in the child after the streams are set up and before exec (for example a switch to
    // a user). A non-zero answer ends the child with that value as its exit status. It runs
    // after fork: keep it to plain system calls.
    std::function<int()> child_setup;
    // Kills the child with SIGKILL after this many milliseconds; 0 waits without limit.
    int timeout_ms = 0;
    // argv[0] is already a real path (a program beside the running one, outside the appliance's
    // tree): it is executed as given, never rooted.
    bool real_program = false;
};

// Runs argv[0] with the arguments argv[1..] and waits for it; no shell is involved, so no
// argument is ever interpreted ("$(...)", ";", quotes and blanks arrive as written).
// argv[0] is the program's logical path: it is executed at Lm_Path(argv[0]) ("/bin/..." and
// "/usr/bin/..." are never rooted; a name without "/" is looked up in PATH) and the child sees
// argv[0] as given. Arguments are passed unchanged: a caller that passes paths roots them
// itself with Lm_Path.
// status (may be null): the exit code, or 128 + the signal number when a signal ended it.
// output (may be null): everything the child wrote on its standard output (and standard error
// with merge_stderr); without it standard output is inherited (or "/dev/null" when quiet).
// Result: 0 when the program ran and was waited for, whatever its exit status; -22 for an
// empty argv; -errno when it could not be started (-2 for a missing program, -13 when not
// executable) or a pipe or fork failed; -110 when the time-out killed it.
int Run_Argv(const std::vector<std::string>& argv, int* status, std::string* output,
             const Run_Options& options = Run_Options());

// Runs argv (rules of Run_Argv) with the given descriptors as its standard input, output and
// error (-1 inherits one) and waits. The descriptors stay open. Same status and result.
int Run_Argv_With_Streams(const std::vector<std::string>& argv, int fdIn, int fdOut, int fdErr,
                          int* status);

// The folder of the running program's real file (links resolved, no trailing slash), where a program
// finds the tools installed beside it (run them with real_program); "" when it cannot be read.
std::string Lm_Own_Folder();

// Ids resolved in the parent, for use after fork.
struct Host_User_Ids {
    uid_t uid = 0;
    gid_t gid = 0;
};
// For a child after fork: drops every id for good (setgroups to the one gid, setgid,
// setuid; real, effective and saved) and checks that root cannot be regained. Only plain
// system calls. 0, or -errno (the child must then end at once). When the real uid is not 0
// (not running as root) it does nothing and answers 0.
int Drop_Ids_For_Good(const Host_User_Ids& ids);
