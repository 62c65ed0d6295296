// Child programs started by posix_spawn (see spawn_child.h).
#include "tests/support/spawn_child.h"

#include "tests/support/test_root.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

// Copies environ, then for each extra entry drops every entry of the same name and appends the
// entry only when it holds '='; a bare "HOME" has no '=', so substr takes the whole text as the
// name and HOME is just removed.
std::vector<std::string> Environment_With(const std::vector<std::string>& extra_env)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.emplace_back(*e);
    for (const std::string& entry : extra_env) {
        const size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        for (auto at = env.begin(); at != env.end();)
            at = at->compare(0, name.size() + 1, name + "=") == 0 ? env.erase(at) : at + 1;
        if (eq != std::string::npos)
            env.push_back(entry);
    }
    return env;
}

namespace {

// The file actions and attributes of one spawn, released whatever happens.
struct Spawn_Setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    Spawn_Setup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~Spawn_Setup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    Spawn_Setup(const Spawn_Setup&) = delete;
    Spawn_Setup& operator=(const Spawn_Setup&) = delete;
};

// The pointers point into texts, so texts must outlive the list and stay unchanged; the closing
// null is the terminator that exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> list;
    for (std::string& t : texts)
        list.push_back(&t[0]);
    list.push_back(nullptr);
    return list;
}

}  // namespace

pid_t Spawn_Child(const std::vector<std::string>& argv, const Spawn_Plan& plan)
{
    // arg_list[0] is read below, so an empty argv must stop here.
    if (argv.empty())
        return -EINVAL;
    Spawn_Setup setup;
    int rc = 0;
    // glibc keeps a descriptor duplicated onto itself open across the exec (it clears FD_CLOEXEC).
    for (const auto& fd : plan.fds)
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(&setup.actions, fd.first, fd.second);
    if (rc == 0 && !plan.folder.empty())
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, plan.folder.c_str());
    short flags = 0;
    // own_session wins when both flags are set.
    if (plan.own_session)
        flags |= POSIX_SPAWN_SETSID;
    else if (plan.own_group)
        flags |= POSIX_SPAWN_SETPGROUP;
    // A process group of 0 makes the child's group ID its own process ID; it takes effect only
    // with POSIX_SPAWN_SETPGROUP.
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&setup.attr, flags);
    if (rc != 0)
        return -rc;
    // Copied because pointers needs writable strings.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = Environment_With(plan.extra_env);
    std::vector<char*> arg_list = pointers(args);
    std::vector<char*> env_list = pointers(env);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so this must be a path.
    const char* program = plan.program.empty() ? arg_list[0] : plan.program.c_str();
    rc = posix_spawn(&pid, program, &setup.actions, &setup.attr, arg_list.data(), env_list.data());
    return rc == 0 ? pid : -rc;
}

// Looks every 10 ms until done answers true; false when ms passed first.
static bool poll_until(int ms, const std::function<bool()>& done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // done is asked before the clock, so ms of 0 still checks once.
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(10000);
    }
}

bool Wait_Until_Catches(pid_t pid, int signo, int ms)
{
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    return poll_until(ms, [&] {
        std::string text = Read_File(status);
        size_t at = text.find("SigCgt:\t");
        // SigCgt is a hex mask of caught signals with signal n at bit n-1: SIGTERM (15) is bit 14.
        return at != std::string::npos && (std::stoull(text.substr(at + 8, 16), nullptr, 16) >> (signo - 1) & 1) != 0;
    });
}

bool Wait_Until_Environment_Readable(pid_t pid, int ms)
{
    const std::string environ_file = "/proc/" + std::to_string(pid) + "/environ";
    // An empty read counts as not ready yet.
    return poll_until(ms, [&] { return !Read_File(environ_file).empty(); });
}
