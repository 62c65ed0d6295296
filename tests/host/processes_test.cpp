// Host processes: argument-vector runs without a shell, fixed command lines, and processes
// found, signalled and reloaded by name with every action in the host action log.
#include "host/processes.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Installs a program under the root: a script, or a copy of an existing binary.
void Install_Program(const TestRoot& root, const std::string& logical, const std::string& text)
{
    std::string real = root.path(logical);
    Write_File(real, text);
    ASSERT_EQ(chmod(real.c_str(), 0755), 0);
}

void Copy_Program(const TestRoot& root, const std::string& from, const std::string& logical)
{
    Install_Program(root, logical, Read_File(from));
}

// Polls cond every 10 ms for up to 10 s (a guard against hangs, not a speed check).
template <typename Cond>
bool Wait_Until(Cond cond)
{
    for (int i = 0; i < 1000; ++i) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

// A process name no other test process carries (comm keeps 15 characters).
std::string Unique_Name(const char* stem)
{
    return (stem + std::to_string(getpid())).substr(0, 15);
}

// A copy of /bin/sleep installed as NAME under the root and started with one argument; the
// call returns once the new program runs under that name.
class Named_Sleeper {
public:
    // other_root: the program runs as if it belonged to another appliance tree.
    Named_Sleeper(const TestRoot& root, const std::string& name, const std::string& seconds,
                  const char* other_root = nullptr)
    {
        std::string logical = LM_INSTALL_ROOT "/bin/" + name;
        if (access(root.path(logical).c_str(), X_OK) != 0)
            Copy_Program(root, "/bin/sleep", logical);
        std::string real = root.path(logical);
        pid_ = fork();
        if (pid_ == 0) {
            if (other_root)
                setenv("LUMARO_ROOT", other_root, 1);
            execl(real.c_str(), name.c_str(), seconds.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // Running the new program: its command name is the name (a fork still has ours).
        std::string comm_path = "/proc/" + std::to_string(pid_) + "/comm";
        started_ = Wait_Until([&] { return Read_File(comm_path) == name + "\n"; });
    }
    ~Named_Sleeper()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }
    pid_t pid() const { return pid_; }
    // The signal that ended it, after waiting for it; 0 when it exited.
    int Wait_For_Signal()
    {
        int raw = 0;
        waitpid(pid_, &raw, 0);
        reaped_ = true;
        return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    }

private:
    pid_t pid_ = -1;
    bool started_ = false;
    bool reaped_ = false;
};

bool Log_Has(const std::string& action)
{
    std::vector<std::string> lines = Host_Action_Log_Lines();
    return std::find(lines.begin(), lines.end(), action) != lines.end();
}

} // namespace

TEST(RunArgv, PassesArgumentsWithoutShellInterpretation)
{
    TestRoot root;
    std::string marker = root.path("/volume1/injected");
    std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n", "$(touch " + marker + ")",
                                     "a; touch " + marker, "it's \"quoted\"", "`id`", "two words"};
    std::string out;
    int status = -1;
    ASSERT_EQ(Run_Argv(argv, &status, &out), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "[$(touch " + marker + ")]\n[a; touch " + marker +
                       "]\n[it's \"quoted\"]\n[`id`]\n[two words]\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(RunArgv, ReportsExitStatusSignalAndStartFailures)
{
    TestRoot root;
    int status = -1;
    EXPECT_EQ(Run_Argv({"/bin/sh", "-c", "exit 3"}, &status, nullptr), 0);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(Run_Argv({"/bin/sh", "-c", "kill -9 $$"}, &status, nullptr), 0);
    EXPECT_EQ(status, 128 + 9);

    EXPECT_EQ(Run_Argv({"/usr/builtin/bin/no-such-tool"}, &status, nullptr), -2);
    Write_File(root.path("/usr/builtin/bin/not-executable"), "#!/bin/sh\n");
    EXPECT_EQ(Run_Argv({"/usr/builtin/bin/not-executable"}, &status, nullptr), -13);
    EXPECT_EQ(Run_Argv({}, &status, nullptr), -22);
}

TEST(RunArgv, RootsTheProgramPathAndTakesInputEnvironmentAndSetup)
{
    TestRoot root;
    Install_Program(root, "/usr/builtin/bin/greet",
                    "#!/bin/sh\nread line\necho \"$line $1 $GREETING\"\necho oops >&2\n");
    Run_Options options;
    std::string input = "hello\n";
    options.input = &input;
    options.env = {"GREETING=from-env"};
    std::string out;
    int status = -1;
    ASSERT_EQ(Run_Argv({"/usr/builtin/bin/greet", "world"}, &status, &out, options), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "hello world from-env\n");

    options.merge_stderr = true;
    ASSERT_EQ(Run_Argv({"/usr/builtin/bin/greet", "world"}, &status, &out, options), 0);
    EXPECT_EQ(out, "hello world from-env\noops\n");

    // A failing setup step ends the child before the program runs.
    Run_Options refuse;
    refuse.child_setup = [] { return 7; };
    ASSERT_EQ(Run_Argv({"/usr/builtin/bin/greet"}, &status, &out, refuse), 0);
    EXPECT_EQ(status, 7);
    EXPECT_EQ(out, "");
}

TEST(RunArgv, LargeInputAndOutputDoNotDeadlock)
{
    TestRoot root;
    std::string input(1 << 20, 'x');
    Run_Options options;
    options.input = &input;
    std::string out;
    int status = -1;
    ASSERT_EQ(Run_Argv({"/bin/cat"}, &status, &out, options), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.size(), input.size());
}

TEST(RunArgv, TimeOutKillsTheChild)
{
    TestRoot root;
    Run_Options options;
    options.timeout_ms = 200;
    int status = -1;
    std::string out;
    EXPECT_EQ(Run_Argv({"/bin/sleep", "30"}, &status, &out, options), -110);
}

TEST(ExecuteCommandLine, RunsFixedTextThroughTheShell)
{
    TestRoot root;
    std::string file = root.path("/volume1/made");
    int status = -1;
    ASSERT_EQ(Execute_Command_Line(status, "echo %d > '%s'; exit %d", 42, file.c_str(), 4), 0);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(Read_File(file), "42\n");
}

TEST(CacheCommandLineOutput, KeepsBothStreamsAndAnswersTheExitStatus)
{
    TestRoot root;
    std::string out = "stale";
    EXPECT_EQ(Cache_Command_Line_Output({"/bin/sh", "-c", "echo report >&2; echo line; exit 1"},
                                        out),
              1);
    EXPECT_NE(out.find("report\n"), std::string::npos);
    EXPECT_NE(out.find("line\n"), std::string::npos);
    EXPECT_EQ(Cache_Command_Line_Output({"/usr/builtin/bin/ffmpeg-none", "-i", "x"}, out), -2);
}

TEST(ProcessesByName, ExistenceFollowsNameArgumentsAndLife)
{
    TestRoot root;
    std::string name = Unique_Name("exist");
    EXPECT_EQ(Is_Process_Existed(name.c_str(), nullptr), 0);
    Named_Sleeper sleeper(root, name, "60");
    ASSERT_TRUE(sleeper.started());
    EXPECT_EQ(Is_Process_Existed(name.c_str(), nullptr), 1);
    EXPECT_EQ(Is_Process_Existed(name.c_str(), "60", nullptr), 1);
    EXPECT_EQ(Is_Process_Existed(name.c_str(), "61", nullptr), 0);
    EXPECT_EQ(Is_Process_Existed(name.c_str(), "60", "-daemon", nullptr), 0);
    EXPECT_EQ(Is_Process_Existed(sleeper.pid()), 1);
    EXPECT_EQ(Check_Process(sleeper.pid()), 0);

    // Killed but not yet reaped: a zombie is no running process.
    kill(sleeper.pid(), SIGKILL);
    EXPECT_TRUE(Wait_Until([&] { return Is_Process_Existed(name.c_str(), nullptr) == 0; }));
    // A dying process loses its command line before it turns into a zombie: wait for that too.
    EXPECT_TRUE(Wait_Until([&] { return Is_Process_Existed(sleeper.pid()) == 0; }));
    EXPECT_NE(Check_Process(sleeper.pid()), 0);
    EXPECT_EQ(Is_Process_Existed(nullptr, nullptr), -22);
}

TEST(ProcessesByName, SignalReachesTheNamedProgramAndIsLogged)
{
    TestRoot root;
    std::string name = Unique_Name("sigagent");
    Named_Sleeper paused(root, name, "60");
    ASSERT_TRUE(paused.started());
    EXPECT_EQ(Signal_Process_By_Name(name.c_str(), SIGUSR1), 1);
    EXPECT_EQ(paused.Wait_For_Signal(), SIGUSR1);

    // The real-time signals too, which Debian's killall refuses.
    Named_Sleeper deleting(root, name, "60");
    ASSERT_TRUE(deleting.started());
    EXPECT_EQ(Signal_Process_By_Name(name.c_str(), SIGRTMIN), 1);
    EXPECT_EQ(deleting.Wait_For_Signal(), SIGRTMIN);

    EXPECT_EQ(Signal_Process_By_Name(Unique_Name("nobody").c_str(), SIGUSR2), 0);
    std::vector<std::string> lines = Host_Action_Log_Lines();
    std::vector<std::string> expected = {
        "signal " + std::to_string(SIGUSR1) + " " + name,
        "signal " + std::to_string(SIGRTMIN) + " " + name,
        "signal " + std::to_string(SIGUSR2) + " " + Unique_Name("nobody"),
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(Signal_Process_By_Name(name.c_str(), 0), -22);
    EXPECT_EQ(Signal_Process_By_Name("", SIGUSR1), -22);
}

static volatile sig_atomic_t g_self_signalled = 0;
static void note_signal(int) { g_self_signalled = 1; }

TEST(ProcessesByName, SignalSparesTheCallingProcess)
{
    TestRoot root;
    char old_name[17] = {};
    prctl(PR_GET_NAME, old_name);
    std::string name = Unique_Name("selfsig");
    prctl(PR_SET_NAME, name.c_str());
    struct sigaction act = {}, old_act = {};
    act.sa_handler = note_signal;
    sigaction(SIGUSR1, &act, &old_act);

    std::vector<pid_t> found = Find_Processes_By_Name(name.c_str());
    EXPECT_NE(std::find(found.begin(), found.end(), getpid()), found.end());
    EXPECT_EQ(Signal_Process_By_Name(name.c_str(), SIGUSR1), 0);
    EXPECT_EQ(Kill_Process(name.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(g_self_signalled, 0);

    sigaction(SIGUSR1, &old_act, nullptr);
    prctl(PR_SET_NAME, old_name);
}

TEST(ProcessesByName, ProgramsOfAnotherRootAreLeftAlone)
{
    TestRoot root;
    std::string name = Unique_Name("rooted");
    std::string other = root.dir() + "-elsewhere";
    Named_Sleeper foreign(root, name, "60", other.c_str());
    Named_Sleeper own(root, name, "60");
    ASSERT_TRUE(foreign.started() && own.started());
    EXPECT_EQ(Find_Processes_By_Name(name.c_str()), std::vector<pid_t>{own.pid()});
    EXPECT_EQ(Signal_Process_By_Name(name.c_str(), SIGUSR2), 1);
    EXPECT_EQ(own.Wait_For_Signal(), SIGUSR2);
    EXPECT_EQ(Is_Process_Existed(foreign.pid()), 1);
    EXPECT_EQ(Is_Process_Existed(name.c_str(), nullptr), 0);
}

TEST(ProcessesByName, KillProcessStopsOnlyTheMatchingOthers)
{
    TestRoot root;
    std::string name = Unique_Name("digest");
    Named_Sleeper first(root, name, "60");
    Named_Sleeper second(root, name, "61");
    ASSERT_TRUE(first.started() && second.started());
    EXPECT_EQ(Kill_Process(name.c_str(), "61", nullptr), 1);
    EXPECT_EQ(second.Wait_For_Signal(), SIGTERM);
    EXPECT_EQ(Is_Process_Existed(first.pid()), 1);
    EXPECT_EQ(Kill_Process(name.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(first.Wait_For_Signal(), SIGTERM);
    EXPECT_TRUE(Log_Has("signal " + std::to_string(SIGTERM) + " " + name));
}

TEST(ProcessesByName, ReloadIsLoggedInOrderAndHangsUpTheProcesses)
{
    TestRoot root;
    std::string name = Unique_Name("geocode");
    Named_Sleeper daemon(root, name, "60");
    ASSERT_TRUE(daemon.started());
    EXPECT_EQ(Reload_All_Process("lmsync"), 0);
    EXPECT_EQ(Reload_All_Process(name.c_str()), 1);
    EXPECT_EQ(daemon.Wait_For_Signal(), SIGHUP);
    EXPECT_EQ(Reload_All_Process(nullptr), -22);

    std::vector<std::string> expected = {"reload lmsync", "reload " + name};
    EXPECT_EQ(Host_Action_Log_Lines(), expected);

    // The file itself: time, sender and action on each line.
    std::string text = Read_File(Lm_Path(HOST_ACTION_LOG));
    std::string first_line = text.substr(0, text.find('\n'));
    std::string sender = " " + std::to_string(getpid()) + " reload lmsync";
    ASSERT_GT(first_line.size(), sender.size());
    EXPECT_EQ(first_line.substr(first_line.size() - sender.size()), sender);
    EXPECT_GT(std::stod(first_line), 1.0e9);
}

// A program that outlives its root (a server's keeper stopping the daemons once a test removed the
// root) logs nothing there rather than making the root again; under a root that is there, the
// log's folders are made.
TEST(ProcessesByName, TheActionLogNeverMakesARootThatIsGone)
{
    TestRoot root;
    std::string gone = root.dir() + "/gone";
    setenv("LUMARO_ROOT", gone.c_str(), 1);
    Host_Action_Log_Append("stop visagent");
    struct stat st;
    EXPECT_NE(stat(gone.c_str(), &st), 0);
    setenv("LUMARO_ROOT", root.dir().c_str(), 1);
    Host_Action_Log_Append("stop visagent");
    EXPECT_EQ(Host_Action_Log_Lines(), std::vector<std::string>{"stop visagent"});
}

namespace {

// A child that holds a POSIX record lock (as lockf takes it) on a real file until it is killed; the
// file's text stays what the test wrote.
class Lock_Holder {
public:
    explicit Lock_Holder(const std::string& real)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            int fd = open(real.c_str(), O_RDWR | O_CREAT, 0644);
            char held = fd >= 0 && lockf(fd, F_LOCK, 0) == 0;
            if (write(ready[1], &held, 1) != 1)
                _exit(1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char held = 0;
        held_ = pid_ > 0 && read(ready[0], &held, 1) == 1 && held;
        close(ready[0]);
    }
    ~Lock_Holder() { End(); }
    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    // Kills and reaps the holder: its lock goes with it.
    void End()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A pid that no process has: a child that has ended and been reaped.
pid_t Dead_Pid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

// The file alone decides: a record lock names its holder whatever the file says; without one, the
// pid in the file counts only while that process runs under the daemon's name.
TEST(DaemonsByFile, FoundThroughTheirLockOrTheirPidFileOnly)
{
    TestRoot root;
    const char* file = "/var/run/daemon.pid";
    std::string real = root.path(file);
    std::string name = Unique_Name("daemon");
    Named_Sleeper live(root, name, "60");
    Named_Sleeper stranger(root, Unique_Name("stranger"), "60");
    ASSERT_TRUE(live.started() && stranger.started());
    pid_t dead = Dead_Pid();

    struct Case {
        const char* what;
        const char* text;  // null: no file
        pid_t found;
    };
    std::string live_text = std::to_string(live.pid()) + "\n";
    std::string dead_text = std::to_string(dead) + "\n";
    std::string stranger_text = std::to_string(stranger.pid()) + "\n";
    std::string trailing_text = std::to_string(live.pid()) + "x\n";
    const Case cases[] = {
        {"no file", nullptr, 0},
        {"an empty file", "", 0},
        {"a stale file with a dead pid", dead_text.c_str(), 0},
        {"the pid of a process of another name", stranger_text.c_str(), 0},
        {"a pid followed by more than its line", trailing_text.c_str(), 0},
        {"the pid of a live process of this name", live_text.c_str(), live.pid()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(real.c_str());
        if (c.text)
            Write_File(real, c.text);
        EXPECT_EQ(Find_Daemon(name.c_str(), file), c.found);
    }

    // A live holder of a record lock on the file is the daemon, even with a stale pid written there;
    // once it is gone, the stale pid names nobody.
    Write_File(real, dead_text);
    Lock_Holder holder(real);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(Find_Daemon(name.c_str(), file), holder.pid());
    holder.End();
    EXPECT_EQ(Find_Daemon(name.c_str(), file), 0);

    // A process of the name that has ended but is not yet reaped is no daemon.
    Write_File(real, live_text);
    kill(live.pid(), SIGKILL);
    EXPECT_TRUE(Wait_Until([&] { return Find_Daemon(name.c_str(), file) == 0; }));

    EXPECT_EQ(Find_Daemon(nullptr, file), -22);
    EXPECT_EQ(Find_Daemon(name.c_str(), ""), -22);
}

TEST(DaemonsByFile, SignalReachesOnlyTheDaemonTheFileNamesAndIsLogged)
{
    TestRoot root;
    const char* file = "/var/run/daemon.pid";
    std::string real = root.path(file);
    std::string name = Unique_Name("daemon");
    Named_Sleeper daemon(root, name, "60");
    Named_Sleeper namesake(root, name, "61");  // same name, not in the file: left alone
    ASSERT_TRUE(daemon.started() && namesake.started());

    EXPECT_EQ(Signal_Daemon(name.c_str(), file, SIGUSR1), 0);  // no file yet
    Write_File(real, std::to_string(daemon.pid()) + "\n");
    EXPECT_EQ(Signal_Daemon("another", file, SIGUSR1), 0);      // the file names a process of another name
    EXPECT_EQ(Signal_Daemon(name.c_str(), file, SIGRTMIN), 1);
    EXPECT_EQ(daemon.Wait_For_Signal(), SIGRTMIN);
    EXPECT_EQ(Is_Process_Existed(namesake.pid()), 1);

    // The calling process is never signalled, even when the file names it.
    std::string self = Read_File("/proc/self/comm");
    self.pop_back();
    Write_File(real, std::to_string(getpid()) + "\n");
    EXPECT_EQ(Find_Daemon(self.c_str(), file), getpid());
    EXPECT_EQ(Signal_Daemon(self.c_str(), file, SIGUSR1), 0);

    std::vector<std::string> expected = {
        "signal " + std::to_string(SIGUSR1) + " " + name,
        "signal " + std::to_string(SIGUSR1) + " another",
        "signal " + std::to_string(SIGRTMIN) + " " + name,
        "signal " + std::to_string(SIGUSR1) + " " + self,
    };
    EXPECT_EQ(Host_Action_Log_Lines(), expected);
    EXPECT_EQ(Signal_Daemon(name.c_str(), file, 0), -22);
    EXPECT_EQ(Signal_Daemon(name.c_str(), nullptr, SIGUSR1), -22);
}

TEST(ProcessesByName, ConcurrentWritersLeaveWholeLines)
{
    TestRoot root;
    const int writers = 4, each = 50;
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string name = "writer" + std::to_string(w);
            for (int i = 0; i < each; ++i)
                Reload_All_Process(name.c_str());
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    std::vector<std::string> lines = Host_Action_Log_Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(writers * each));
    for (const std::string& line : lines)
        EXPECT_TRUE(line.size() == 14 && line.compare(0, 13, "reload writer") == 0) << line;
}

TEST(ExecObject, RunsWithAPipeAndCollectsTheExitCode)
{
    TestRoot root;
    Install_Program(root, "/usr/builtin/bin/answer",
                    "#!/bin/sh\necho \"Status: [0], Path: [$1]\"\nexit \"$2\"\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    execpp::ExecObejct run;
    run.strExecutablePath = "/usr/builtin/bin/answer";
    run.vArgument = {"/volume1/a b; c", "0"};
    run.fdOut = fds[1];
    ASSERT_EQ(run.Run(), 0);
    close(fds[1]);
    char buf[1024] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf), "Status: [0], Path: [/volume1/a b; c]\n");
    EXPECT_EQ(run.vExitCode, std::vector<int>{0});

    execpp::ExecObejct failing;
    failing.strExecutablePath = "/usr/builtin/bin/answer";
    failing.vArgument = {"x", "5"};
    failing.fdOut = open("/dev/null", O_WRONLY);
    ASSERT_EQ(failing.Run(), 0);
    close(failing.fdOut);
    EXPECT_EQ(failing.vExitCode, std::vector<int>{5});

    execpp::ExecObejct missing;
    missing.strExecutablePath = "/usr/builtin/bin/not-there";
    EXPECT_EQ(missing.Run(), -2);
    EXPECT_TRUE(missing.vExitCode.empty());
}
