// The dispatcher's synchronisation wrapper: status file, pause and resume signals and the cache
// clean-up in their order; the forgetting of a deleted share.
#include "host/fixture/action_watch.h"
#include "host/processes.h"
#include "tests/catalogue/indexing/sync_world.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "catalogue/indexing/checksum_queue.h"
#include "catalogue/indexing/recognition_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

// Run as a child by the tests below (a kill point is read once per process).
TEST(Sync_Wrapper_Child, RunsTheWrapper)
{
    if (!getenv("LUMARO_SYNC_CHILD"))
        GTEST_SKIP() << "only as a child of the wrapper tests";
    _exit(Run_Full_Sync_Wrapper() == 0 ? 0 : 3);
}

class Sync_Wrapper : public Sync_World {
protected:
    void SetUp() override
    {
        Sync_World::SetUp();
        Put_Image(SYNC_PHOTOS "/trip/a.jpg");
        // A recognition program that notes its argument and the status it sees.
        std::string program = Lm_Path(LM_VISAGENT_PROGRAM);
        std::filesystem::create_directories(std::filesystem::path(program).parent_path());
        Write_File(program, "#!/bin/sh\necho \"$1 $(cat \"$LUMARO_ROOT" LM_DBSYNC_STATUS_PATH "\")\" >> \"$LUMARO_ROOT" LM_INSTALL_ROOT
                            "/etc/visagent_calls\"\n");
        chmod(program.c_str(), 0755);
        // A face-cover index with an entry: the clean-up has something to look at.
        Write_File(Lm_Path(LM_FACE_COVER_INDEX), "{\"v1:1\":{\"checksum\":\"a\",\"atime\":1}}\n");
        std::filesystem::remove(Lm_Path(HOST_ACTION_LOG));
        // The log shows each status write ("status busy") in order with the signals.
        ASSERT_EQ(Host_Watch_In_Action_Log("status", LM_DBSYNC_STATUS_PATH), 0);
    }

    void TearDown() override
    {
        for (pid_t child : children_) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (daemon_ > 0) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
        }
        Sync_World::TearDown();
    }

    // A daemon named "digester" that notes the status it reads when told to pause and resume; it is
    // found through its pid in the daemon's lock file.
    void Start_Watching_Daemon()
    {
        std::string dir = Lm_Path(LM_INSTALL_ROOT "/etc");
        std::string program = dir + "/digester";
        Write_File(program, "#!/bin/sh\n"
                            "seen=\"$LUMARO_ROOT" LM_INSTALL_ROOT "/etc/digester_saw\"\n"
                            "status=\"$LUMARO_ROOT" LM_DBSYNC_STATUS_PATH "\"\n"
                            "trap 'echo \"pause $(cat \"$status\")\" >> \"$seen\"' USR1\n"
                            "trap 'echo \"resume $(cat \"$status\")\" >> \"$seen\"' USR2\n"
                            "echo $$ > \"$LUMARO_ROOT" LM_INSTALL_ROOT "/" LM_MD5_LEASE_LOCK "\"\n"
                            ": > \"$seen.ready\"\n"
                            "while :; do sleep 0.02; done\n");
        chmod(program.c_str(), 0755);
        daemon_ = fork();
        ASSERT_GE(daemon_, 0);
        if (daemon_ == 0) {
            execl(program.c_str(), program.c_str(), (char*)nullptr);
            _exit(127);
        }
        ASSERT_TRUE(Poll([&] { return std::filesystem::exists(dir + "/digester_saw.ready"); }, 3000));
    }

    // Waits up to nTries times 10 ms for done.
    static bool Poll(const std::function<bool()>& done, int nTries = 500)
    {
        for (int i = 0; i < nTries; ++i) {
            if (done())
                return true;
            usleep(10000);
        }
        return false;
    }

    static std::vector<std::string> Expected_Log()
    {
        std::string usr1 = std::to_string(SIGUSR1), usr2 = std::to_string(SIGUSR2), rt = std::to_string(SIGRTMIN);
        return {"status busy",
                "signal " + usr1 + " visagent",
                "signal " + usr1 + " geocode",
                "signal " + usr1 + " digester",
                "status idle",
                "signal " + rt + " visagent",
                "signal " + usr2 + " visagent",
                "signal " + usr2 + " geocode",
                "signal " + usr2 + " digester"};
    }

    // A synchronisation in a child process of its own; with nKillAfter > 0 the signal (by number)
    // reaches it at that kill point. Its output goes to /dev/null. The child's ID.
    pid_t Start_Child_Run(int nKillAfter = 0, int nSignal = SIGKILL)
    {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return -1;
        self[n] = '\0';
        pid_t pid = fork();
        if (pid > 0)
            children_.push_back(pid);
        if (pid != 0)
            return pid;
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        setenv("LUMARO_SYNC_CHILD", "1", 1);
        if (nKillAfter > 0) {
            setenv("LUMARO_SYNC_KILL_AFTER", std::to_string(nKillAfter).c_str(), 1);
            setenv("LUMARO_SYNC_KILL_SIGNAL", std::to_string(nSignal).c_str(), 1);
        }
        execl(self, self, "--gtest_filter=Sync_Wrapper_Child.RunsTheWrapper", (char*)nullptr);
        _exit(127);
    }

    // The exit code, 128 + the signal that ended it, or -1 when the child only stopped.
    int Wait_Child(pid_t pid)
    {
        int status = 0;
        if (waitpid(pid, &status, WUNTRACED) != pid)
            return -2;
        if (!WIFSTOPPED(status))
            children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
        if (WIFEXITED(status))
            return WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            return 128 + WTERMSIG(status);
        return WIFSTOPPED(status) ? -1 : -2;
    }

    // True once the process waits for an flock (a "->" line of /proc/locks names it).
    static bool Waits_For_A_Lock(pid_t pid)
    {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            if (line.find("->") == std::string::npos)
                continue;
            std::istringstream words(line);
            std::string word;
            while (words >> word)
                if (word == std::to_string(pid))
                    return true;
        }
        return false;
    }

    // How often the log holds an action.
    static long Times(const std::vector<std::string>& log, const std::string& action)
    {
        return (long)std::count(log.begin(), log.end(), action);
    }

    // The process that wrote "idle" (from the raw log, whose lines name their sender: the status
    // change is logged by the writer at its next signal).
    static std::string Idle_Writer()
    {
        std::istringstream raw(Read_File(Lm_Path(HOST_ACTION_LOG)));
        std::string line, writer;
        while (std::getline(raw, line)) {
            std::istringstream words(line);
            std::string time, pid, rest;
            words >> time >> pid;
            std::getline(words, rest);
            if (rest == " status idle")
                writer = pid;
        }
        return writer;
    }

    // After a run killed with the daemons paused: "busy" on disk, three pauses, no resume.
    void Expect_Left_Busy()
    {
        EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "busy\n");
        std::vector<std::string> paused = Expected_Log();
        paused.resize(4);
        EXPECT_EQ(Log(), paused);
    }

    pid_t daemon_ = -1;
    std::vector<pid_t> children_;  // started and not yet reaped

    // The host log without the reloads that settings changes cause.
    static std::vector<std::string> Log()
    {
        std::vector<std::string> lines;
        for (const std::string& line : Host_Action_Log_Lines())
            if (line.rfind("reload ", 0) != 0)
                lines.push_back(line);
        return lines;
    }
};

TEST_F(Sync_Wrapper, StatusSignalsAndCleanUpRunInOrder)
{
    Start_Watching_Daemon();
    EXPECT_EQ(Run_Full_Sync_Wrapper(), 0);
    EXPECT_EQ(Media("a.jpg", "share_folder"), "Photos");
    EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");
    EXPECT_EQ(Log(), Expected_Log());
    // The daemon got its pause, then its resume once the status read "idle". (The log above shows
    // the pause was sent while the status read "busy"; when the shell's trap reads it depends on
    // how soon a loaded machine runs the shell, so the pause may already see "idle".)
    std::string seen = Lm_Path(LM_INSTALL_ROOT "/etc/digester_saw");
    ASSERT_TRUE(Poll([&] { return Read_File(seen).find("resume") != std::string::npos; }, 3000));
    const std::string saw = Read_File(seen);
    EXPECT_TRUE(saw == "pause busy\nresume idle\n" || saw == "pause idle\nresume idle\n") << saw;
    // The clean-up ran once, after "idle" was written.
    EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/etc/visagent_calls")), "-remove_expired_cache idle\n");
}

// The clean-up prunes crops of index entries only: without an index, or with one left without
// entries, the program is not started.
TEST_F(Sync_Wrapper, CleanUpIsLeftOutWhileNoFaceCoverIndexHoldsAnEntry)
{
    std::string calls = Lm_Path(LM_INSTALL_ROOT "/etc/visagent_calls");
    for (const char* index : {"", "{}\n", "{\"v1:1\":{}}\n"}) {
        SCOPED_TRACE(index);
        std::filesystem::remove(calls);
        std::filesystem::remove(Lm_Path(LM_FACE_COVER_INDEX));
        if (*index)
            Write_File(Lm_Path(LM_FACE_COVER_INDEX), index);
        EXPECT_EQ(Run_Full_Sync_Wrapper(), 0);
        EXPECT_EQ(Read_File(calls), strlen(index) > 3 ? "-remove_expired_cache idle\n" : "");
    }
}

TEST_F(Sync_Wrapper, FailedSynchronisationStillEndsIdleAndResumes)
{
    ASSERT_EQ(Remove_Conf_File_Section(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL), 0);
    std::filesystem::remove(Lm_Path(LM_VISAGENT_PROGRAM));  // a missing program is passed over
    EXPECT_EQ(Run_Full_Sync_Wrapper(), -193);
    EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");
    EXPECT_EQ(Log(), Expected_Log());
}

TEST_F(Sync_Wrapper, DeletedShareIsForgottenButALiveOneIsKept)
{
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE share_folder = 'Photos';"), 1);
    EXPECT_EQ(Forget_Deleted_Share(nullptr), -22);
    EXPECT_EQ(Forget_Deleted_Share(""), -22);
    EXPECT_EQ(Forget_Deleted_Share("Photos"), 1);  // the host still has it: a stale command
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE share_folder = 'Photos';"), 1);

    ASSERT_EQ(Host_Remove_Share("Photos"), 0);
    EXPECT_EQ(Forget_Deleted_Share("Photos"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE share_folder = 'Photos';"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media_Source WHERE source_name = 'Photos';"), 0);
    char* path = nullptr;
    ASSERT_EQ(Get_Conf_File_String_Value(LM_SETTING_CONF_PATH, "alice", "path", &path), 0);
    EXPECT_EQ(std::string(path).find("Photos"), std::string::npos);
    free(path);
}

// The content-event service's command line reaches the wrapper through the exported dispatcher.
TEST_F(Sync_Wrapper, HostEventOfTheSynchronisationKind)
{
    std::string out, err;
    int status = Run_Program({Program("hostctl"), "event", "33", "/"}, &out, &err);
    EXPECT_EQ(status, 0) << out << err;
    EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");
    EXPECT_EQ(Log(), Expected_Log());
    EXPECT_EQ(Media("a.jpg", "share_folder"), "Photos");
}

// A SIGKILL in the middle of a synchronisation leaves "busy" and paused daemons behind; whatever
// comes next, a status read or another start, ends that with "idle" and one resume per daemon.
TEST_F(Sync_Wrapper, KilledRunIsEndedByTheNextStatusReadOrStart)
{
    for (bool blStart : {false, true}) {
        SCOPED_TRACE(blStart ? "next start" : "next status read");
        std::filesystem::remove(Lm_Path(HOST_ACTION_LOG));
        EXPECT_EQ(Wait_Child(Start_Child_Run(2)), 128 + SIGKILL);
        Expect_Left_Busy();
        if (blStart) {
            EXPECT_EQ(Run_Full_Sync_Wrapper(), 0);
        } else {
            EXPECT_EQ(Get_Database_Sync_Status(), "idle");
        }
        EXPECT_EQ(Get_Database_Sync_Status(), "idle");  // ended once, not at every read
        EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");

        std::vector<std::string> log = Log();
        EXPECT_EQ(Times(log, "status idle"), 1);
        for (const char* daemon : {"visagent", "geocode", "digester"}) {
            std::string pause = "signal " + std::to_string(SIGUSR1) + " " + daemon;
            std::string resume = "signal " + std::to_string(SIGUSR2) + " " + daemon;
            EXPECT_EQ(Times(log, resume), 1) << daemon;
            // The resume follows every pause and the "idle".
            auto last_pause = std::find(log.rbegin(), log.rend(), pause).base();
            auto idle = std::find(log.begin(), log.end(), "status idle");
            auto resumed = std::find(log.begin(), log.end(), resume);
            EXPECT_TRUE(resumed >= last_pause && resumed > idle) << daemon;
        }
        if (blStart) {
            EXPECT_EQ(Media("a.jpg", "share_folder"), "Photos");
        }
    }
}

// A second run waits for the one in progress; "idle" and the resume come once, from the run that
// ends last, whether the first one finishes or is killed while the second waits.
TEST_F(Sync_Wrapper, OverlappingRunsEndIdleOnceAfterTheLast)
{
    for (int nFirstEnds : {SIGCONT, SIGKILL}) {
        SCOPED_TRACE(nFirstEnds == SIGCONT ? "first run finishes" : "first run killed");
        std::filesystem::remove(Lm_Path(HOST_ACTION_LOG));
        std::filesystem::remove(Lm_Path(LM_INSTALL_ROOT "/etc/visagent_calls"));
        // The first run held inside its synchronisation.
        pid_t first = Start_Child_Run(1, SIGSTOP);
        ASSERT_EQ(Wait_Child(first), -1);
        pid_t second = Start_Child_Run();
        ASSERT_GT(second, 0);
        ASSERT_TRUE(Poll([&] { return Waits_For_A_Lock(second); }, 6000));
        // Both live: nothing is ended by a read.
        EXPECT_EQ(Get_Database_Sync_Status(), "busy");

        kill(first, nFirstEnds);
        EXPECT_EQ(Wait_Child(first), nFirstEnds == SIGCONT ? 0 : 128 + SIGKILL);
        EXPECT_EQ(Wait_Child(second), 0);

        EXPECT_EQ(Log(), Expected_Log());
        EXPECT_EQ(Idle_Writer(), std::to_string(second));
        EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");
        EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/etc/visagent_calls")), "-remove_expired_cache idle\n");
        EXPECT_EQ(Media("a.jpg", "share_folder"), "Photos");
    }
}
