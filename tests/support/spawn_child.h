// Starting a child program by posix_spawn rather than fork and exec: the child shares the test's
// address space until its exec, so nothing of the test's page tables is copied (on this machine the
// copy, serialized across all cores, is most of what starting a program from a large, sanitized
// test process costs).
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct Spawn_Plan {
    // Descriptors the child gets: {test's descriptor, child's number}. A descriptor whose two
    // numbers are equal is only kept open across the exec.
    std::vector<std::pair<int, int>> fds;
    // "NAME=value" entries over the test's environment; a bare "NAME" removes NAME.
    std::vector<std::string> extra_env;
    // The child in a process group of its own (setpgid(0, 0)), or a session of its own (setsid).
    bool own_group = false;
    bool own_session = false;
    // The child's working folder; the test's when empty.
    std::string folder;
    // The file to run when argv[0] is a name other than its path; argv[0] when empty.
    std::string program;
};

// Starts argv (argv[0] a path unless plan.program is given); the child's process ID, or -errno when it could not be started.
pid_t Spawn_Child(const std::vector<std::string>& argv, const Spawn_Plan& plan = {});

// The test's environment with extra entries, as Spawn_Plan::extra_env applies them.
std::vector<std::string> Environment_With(const std::vector<std::string>& extra_env);

// Waits up to ms, looking every 10 ms, until the process catches signo (its handler installed, as
// /proc/PID/status tells): a signal sent before that ends a daemon however soon a loaded machine
// lets it start. False when the time ran out or the process is gone.
bool Wait_Until_Catches(pid_t pid, int signo, int ms = 30000);

// Waits up to ms until the process's environment reads whole: a spawn returns once the child's
// exec has taken its new memory, a moment before the kernel has placed the environment in it.
bool Wait_Until_Environment_Readable(pid_t pid, int ms = 30000);
