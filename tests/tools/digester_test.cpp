// digester as the host runs it: a real daemon process with real children, driven by signals,
// filling checksums of files catalogued in a test root. Its waits are shortened through the
// environment so a file takes a fraction of a second.
#include "tests/tools/tools_world.h"

#include "catalogue/indexing/checksum_queue.h"
#include "host/md5.h"
#include "host/processes.h"
#include "tests/support/spawn_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

class Digester : public Tools_World {
protected:
    void SetUp() override
    {
        Tools_World::SetUp();
        ASSERT_EQ(Tool("caretaker", {"init"}), 0);
    }

    void TearDown() override
    {
        for (pid_t pid : Find_Processes_By_Name("digester"))
            if (pid != getpid())
                kill(pid, SIGKILL);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }

    // Starts digester with the arguments; its child's rest after each file is rest_ms, its wait
    // before hashing start_ms (the daemon's own default when negative). Its pause after a file it
    // could not start on is 10 ms.
    pid_t Start(const std::vector<std::string>& args, int rest_ms = 200, int start_ms = -1,
                std::vector<std::string> env = {})
    {
        std::vector<std::string> argv = {Program("digester")};
        argv.insert(argv.end(), args.begin(), args.end());
        Spawn_Plan plan;
        plan.extra_env = {"LUMARO_DIGESTER_REST_MS=" + std::to_string(rest_ms), "LUMARO_DIGESTER_RETRY_MS=10"};
        if (start_ms >= 0)
            plan.extra_env.push_back("LUMARO_DIGESTER_START_MS=" + std::to_string(start_ms));
        plan.extra_env.insert(plan.extra_env.end(), env.begin(), env.end());
        int fd = open(Trace_Path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            plan.fds = {{fd, 2}};
        pid_t pid = Spawn_Child(argv, plan);
        if (fd >= 0)
            close(fd);
        return pid;
    }

    // Where the daemon's standard error goes: in the foreground, its trace of waits and files.
    std::string Trace_Path() const { return root.dir() + "/digester.trace"; }

    // The trace's lines that begin with what.
    int Traced(const std::string& what) const
    {
        std::string text = Read_File(Trace_Path());
        int n = 0;
        for (size_t at = 0; (at = text.find("digester: " + what, at)) != std::string::npos; ++at)
            n += at == 0 || text[at - 1] == '\n';
        return n;
    }

    // Waits until the daemon's last traced line is the wait named, with count files handed to
    // children so far: it sits in that wait, and nothing starts before the next signal.
    bool Settled(const std::string& wait, int count) const
    {
        return Wait_For(30000, [&] {
            std::string text = Read_File(Trace_Path());
            std::string last = "digester: waits " + wait + "\n";
            return text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0 &&
                   (text.size() == last.size() || text[text.size() - last.size() - 1] == '\n') &&
                   Traced("hashes ") == count;
        });
    }

    // Waits until the daemon catches SIGUSR2 (its handlers are installed first thing): a signal
    // sent before that would end it, however short the wait a loaded machine gives its start.
    bool Started() const
    {
        return Wait_Until_Catches(pid_, SIGUSR2);
    }

    // The daemon's processes: the daemon itself and the child it runs, if any.
    static std::vector<pid_t> Processes() { return Find_Processes_By_Name("digester"); }

    // Waits up to ms for the condition, sampling every 10 ms; sample runs at each step.
    static bool Wait_For(int ms, const std::function<bool()>& done, const std::function<void()>& sample = {})
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (sample)
                sample();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    static std::string Md5_Of_File(const std::string& name)
    {
        char sum[LM_MD5_TEXT_SIZE] = "";
        EXPECT_EQ(Get_File_Md5sum((TOOLS_PHOTOS "/" + name).c_str(), sum, sizeof sum), 0);
        return sum;
    }

    int Stored() { return std::stoi(Sql("SELECT count(*) FROM LM_Media WHERE length(md5sum) > 0;")); }

    int Exit_Status()
    {
        int status = -1;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
};

TEST_F(Digester, StartsPausedThenHashesOneFileAtATimeAfterTheResume)
{
    std::vector<long long> inodes;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        inodes.push_back(Add_Media_File(name, std::string(100000, name[0])));
    pid_ = Start({"-DEBUG"});
    // Only a daemon in the foreground traces, and it waits paused with work pending.
    ASSERT_TRUE(Settled("paused", 0)) << Read_File(Trace_Path());
    ASSERT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "-DEBUG keeps the program in the foreground";
    EXPECT_EQ(Stored(), 0);
    EXPECT_EQ(Processes().size(), 1u);

    kill(pid_, SIGUSR2);
    size_t most = 0;
    EXPECT_TRUE(Wait_For(10000, [&] { return Stored() == 3; }, [&] { most = std::max(most, Processes().size()); }));
    EXPECT_EQ(most, 2u) << "the daemon and at most one child";
    const char* names[] = {"a.jpg", "b.jpg", "c.jpg"};
    for (size_t i = 0; i < inodes.size(); ++i)
        EXPECT_EQ(Md5_Of_Row(inodes[i]), Md5_Of_File(names[i]));

    kill(pid_, SIGTERM);
    EXPECT_EQ(Exit_Status(), 0);
}

// Others find the daemon through its lock file, never its child; a killed daemon's pid left in the
// file names nobody.
TEST_F(Digester, ItsLockFileNamesTheDaemonAndNotItsChild)
{
    const char* file = LM_INSTALL_ROOT "/" LM_MD5_LEASE_LOCK;
    long long inode = Add_Media_File("a.jpg", std::string(100000, 'a'));
    pid_ = Start({"-debug"}, 30000);
    ASSERT_TRUE(Started());
    EXPECT_TRUE(Wait_For(30000, [&] { return Find_Daemon("digester", file) == pid_; }));
    EXPECT_EQ(Signal_Daemon("digester", file, SIGUSR2), 1);
    // Its child rests after storing, so it still runs while the file is asked again.
    ASSERT_TRUE(Wait_For(30000, [&] { return !Md5_Of_Row(inode).empty(); }));
    EXPECT_EQ(Processes().size(), 2u);
    EXPECT_EQ(Find_Daemon("digester", file), pid_);

    pid_t daemon = pid_;
    kill(pid_, SIGKILL);
    EXPECT_EQ(Exit_Status(), 128 + SIGKILL);
    EXPECT_EQ(Read_File(Lm_Path(file)), std::to_string(daemon) + "\n");
    EXPECT_EQ(Find_Daemon("digester", file), 0);
}

TEST_F(Digester, APauseLetsTheRunningChildStoreAndStartsNoOther)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Add_Media_File(name, name);
    pid_ = Start({"-debug"}, 1500);
    ASSERT_TRUE(Started());
    kill(pid_, SIGUSR2);
    ASSERT_TRUE(Wait_For(30000, [&] { return Processes().size() == 2; }));
    kill(pid_, SIGUSR1);
    // The child ends, and the daemon waits paused with no other started.
    ASSERT_TRUE(Settled("paused", 1)) << Read_File(Trace_Path());
    EXPECT_EQ(Processes().size(), 1u);
    EXPECT_EQ(Stored(), 1);

    kill(pid_, SIGUSR2);
    EXPECT_TRUE(Wait_For(10000, [&] { return Stored() == 3; }));
}

// The child hashes and the daemon stores: a daemon that ends while its child has not hashed yet
// leaves the file free for the next daemon, not leased for hours.
TEST_F(Digester, ADaemonEndedBeforeItsChildHashedLeavesTheFileUnleased)
{
    long long inode = Add_Media_File("a.jpg", "a");
    pid_ = Start({"-debug"}, 0, 2000);
    ASSERT_TRUE(Started());
    kill(pid_, SIGUSR2);
    ASSERT_TRUE(Wait_For(30000, [&] { return Processes().size() == 2; }));
    ASSERT_EQ(Sql("SELECT count(*) FROM LM_Md5_Lease;"), "1");
    kill(pid_, SIGTERM);
    EXPECT_EQ(Exit_Status(), 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM LM_Md5_Lease;"), "0");

    pid_ = Start({"-debug"}, 0, 0);
    ASSERT_TRUE(Started());
    kill(pid_, SIGUSR2);
    EXPECT_TRUE(Wait_For(30000, [&] { return !Md5_Of_Row(inode).empty(); }));
    EXPECT_EQ(Md5_Of_Row(inode), Md5_Of_File("a.jpg"));
}

// A daemon killed with a file leased (here right after the lease, before its child starts) leaves
// the lease to the next daemon, which ends it as it starts; a daemon that still runs keeps its own.
TEST_F(Digester, TheNextDaemonEndsTheLeasesOfAKilledOneButNotOfALiveOne)
{
    long long inode = Add_Media_File("a.jpg", "a");
    const std::string killAtLease = "LUMARO_KILL_POINT=digester_leased";
    // Starts a daemon and resumes it; then waits until it is killed or stopped at the lease.
    auto run_to_lease = [&](const std::vector<std::string>& env, char state) {
        pid_ = Start({"-debug"}, 0, 0, env);
        EXPECT_TRUE(Started());
        kill(pid_, SIGUSR2);
        return Wait_For(30000, [&] {
            std::string stat = Read_File("/proc/" + std::to_string(pid_) + "/stat");
            return stat.find(std::string(") ") + state + " ") != std::string::npos;
        });
    };
    ASSERT_TRUE(run_to_lease({killAtLease}, 'Z')) << "killed after its lease";
    waitpid(pid_, nullptr, 0);
    ASSERT_EQ(Sql("SELECT count(*) FROM LM_Md5_Lease;"), "1");

    // The next daemon hands the file out again at once: the dead daemon's lease ended as it started.
    ASSERT_TRUE(run_to_lease({killAtLease, "LUMARO_KILL_SIGNAL=19"}, 'T')) << "stopped after its lease";
    pid_t held = pid_;
    ASSERT_EQ(Sql("SELECT count(*) FROM LM_Md5_Lease;"), "1");

    // A daemon started while the held one lives (stopped, its stop request pending) leaves its lease.
    pid_ = Start({"-debug"}, 0, 0, {"LUMARO_DIGESTER_LOCK_MS=100"});
    ASSERT_TRUE(Started());
    EXPECT_TRUE(Settled("paused", 0)) << Read_File(Trace_Path());
    EXPECT_EQ(Sql("SELECT count(*) FROM LM_Md5_Lease;"), "1");
    kill(held, SIGKILL);
    waitpid(held, nullptr, 0);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);

    pid_ = Start({"-debug"}, 0, 0);
    ASSERT_TRUE(Started());
    kill(pid_, SIGUSR2);
    EXPECT_TRUE(Wait_For(30000, [&] { return !Md5_Of_Row(inode).empty(); }));
    EXPECT_EQ(Md5_Of_Row(inode), Md5_Of_File("a.jpg"));
}

TEST_F(Digester, AHangupWhileIdleHashesANewFileAtOnce)
{
    Add_Media_File("a.jpg", "a");
    pid_ = Start({"-debug"}, 0);
    ASSERT_TRUE(Started());
    kill(pid_, SIGUSR2);
    // Idle: the queue is empty and the daemon waits for a signal (or its ten minutes).
    ASSERT_TRUE(Settled("idle", 1)) << Read_File(Trace_Path());
    ASSERT_EQ(Stored(), 1);

    long long inode = Add_Media_File("b.jpg", "b");
    kill(pid_, SIGHUP);
    // At once: well within the ten minutes an idle daemon otherwise waits.
    EXPECT_TRUE(Wait_For(10000, [&] { return !Md5_Of_Row(inode).empty(); }));
    EXPECT_EQ(Md5_Of_Row(inode), Md5_Of_File("b.jpg"));
}

// A file deleted on disk cannot be hashed; one whose row records another size changed since it
// was catalogued. Neither gets a checksum, and neither keeps the daemon from the others.
TEST_F(Digester, FilesThatCannotBeHashedOrChangedDoNotStopTheOthers)
{
    long long gone = Add_Media_File("gone.jpg", "gone");
    long long changed = Add_Media_File("changed.jpg", "changed");
    long long a = Add_Media_File("a.jpg", "a");
    long long b = Add_Media_File("b.jpg", "b");
    ASSERT_EQ(unlink(Lm_Path(TOOLS_PHOTOS "/gone.jpg").c_str()), 0);
    Exec("UPDATE LM_Media SET size = size + 1 WHERE inFile = " + std::to_string(changed) + ";");
    pid_ = Start({"-debug"}, 0);
    ASSERT_TRUE(Started());
    kill(pid_, SIGUSR2);
    // Idle once every file was handed out and every child's result taken; the deleted one fails
    // its path lookup already, so no child starts for it.
    EXPECT_TRUE(Settled("idle", 3)) << Read_File(Trace_Path());
    EXPECT_EQ(Md5_Of_Row(gone), "");
    EXPECT_EQ(Md5_Of_Row(changed), "");
    EXPECT_EQ(Md5_Of_Row(a), Md5_Of_File("a.jpg"));
    EXPECT_EQ(Md5_Of_Row(b), Md5_Of_File("b.jpg"));
}

TEST_F(Digester, InTheBackgroundTheNewestRunsAloneOnNullStreams)
{
    pid_ = Start({});
    EXPECT_EQ(Exit_Status(), 0);
    std::vector<pid_t> first;
    ASSERT_TRUE(Wait_For(30000, [&] { return (first = Processes()).size() == 1; }));

    pid_ = Start({"-other"});
    EXPECT_EQ(Exit_Status(), 0);
    auto stream = [](pid_t pid, int fd) {
        char target[256] = "";
        std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        return std::string(target, n > 0 ? (size_t)n : 0);
    };
    // The background copy is a fork: it carries the parent's name before it has let go of the
    // streams, so the wait is for it alone and on null streams.
    std::vector<pid_t> now;
    EXPECT_TRUE(Wait_For(30000, [&] {
        if ((now = Processes()).size() != 1 || now[0] == first[0])
            return false;
        for (int fd = 0; fd <= 2; ++fd)
            if (stream(now[0], fd) != "/dev/null")
                return false;
        return true;
    }));
    ASSERT_EQ(now.size(), 1u);
    for (int fd = 0; fd <= 2; ++fd)
        EXPECT_EQ(stream(now[0], fd), "/dev/null") << fd;
    kill(now[0], SIGTERM);
    EXPECT_TRUE(Wait_For(30000, [&] { return Processes().empty(); }));
}
