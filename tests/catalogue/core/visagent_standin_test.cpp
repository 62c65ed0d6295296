// The recognition program's stand-in, as a root without the built program has it: the daemon's
// lock, a second start, reload and stop, started the way the web service starts it; and a face-box
// run that holds SIGTERM until its line is written.
#include "catalogue/core/child_programs.h"
#include "base/root_path.h"
#include "host/processes.h"
#include "tests/support/test_root.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int Launch_Standin()
{
    char* const argv[] = {const_cast<char*>(LM_VISAGENT_PROGRAM), const_cast<char*>("-daemon"), nullptr};
    return Launch_Daemon(LM_VISAGENT_PROGRAM, argv);
}

} // namespace

TEST(VisagentStandin, DaemonRunsOnceUnderItsLockAndEndsOnSigterm)
{
    TestRoot root;
    Install_Visagent_Standin();
    ASSERT_EQ(Launch_Standin(), 0);
    pid_t daemon = Visagent_Locked_Daemon();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(Read_File(Lm_Path(LM_VISAGENT_LOCK)), std::to_string(daemon) + "\n");
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(LM_VISAGENT_LOCK).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A second start ends at once and leaves the first daemon's lock file as it was. The launch
    // returns once the second one runs the program, so the first daemon alone is what remains.
    EXPECT_EQ(Run_Program({Lm_Path(LM_VISAGENT_PROGRAM), "-daemon"}), 0);
    EXPECT_EQ(Launch_Standin(), 0);
    bool alone = false;
    for (int i = 0; i < 500 && !(alone = Visagent_Daemons() == std::vector<pid_t>{daemon}); ++i)
        usleep(10000);
    EXPECT_TRUE(alone) << "the second start did not end";
    EXPECT_EQ(Read_File(Lm_Path(LM_VISAGENT_LOCK)), std::to_string(daemon) + "\n");

    // A reload is harmless: the stop below still finds the daemon and ends it through its own
    // handler, which removes the lock file. The hangup comes first (the lower signal is delivered
    // first), so a daemon it had ended would leave the lock file behind.
    EXPECT_EQ(Reload_All_Process("visagent"), 1);
    EXPECT_EQ(Kill_Process("visagent", nullptr, nullptr), 1);
    EXPECT_TRUE(Visagent_Daemon_Gone());

    // The lock file went with it: the next start runs.
    ASSERT_EQ(Launch_Standin(), 0);
    pid_t next = Visagent_Locked_Daemon();
    EXPECT_GT(next, 0);
    EXPECT_NE(next, daemon);
    EXPECT_TRUE(Stop_Visagent_Daemons());
}

TEST(VisagentStandin, FaceBoxRunHoldsSigtermUntilItsLineIsWritten)
{
    TestRoot root;
    Install_Visagent_Standin();
    // The test holds the action log's lock, so the run waits in the middle of its write.
    std::string log = Lm_Path(HOST_ACTION_LOG);
    ASSERT_EQ(Settle_Folder_Recursively("/var/log", 0755), 0);
    Write_File(log, "");
    int fd = open(log.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);

    std::string program = Lm_Path(LM_VISAGENT_PROGRAM);
    pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(program.c_str(), program.c_str(), "-rotate_bbox", "v1:7", "90", static_cast<char*>(nullptr));
        _exit(127);
    }
    // It waits for the lock once a "flock" of this root runs.
    for (int i = 0; i < 500 && Find_Processes_By_Name("flock").empty(); ++i)
        usleep(10000);
    ASSERT_FALSE(Find_Processes_By_Name("flock").empty());
    // Signalled directly: a stop by name would wait for the same lock to log itself. A run the
    // signal ended would never write its line, checked below.
    ASSERT_EQ(kill(run, SIGTERM), 0);
    EXPECT_EQ(waitpid(run, nullptr, WNOHANG), 0);  // still writing

    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(Visagent_Rotate_Runs(), std::vector<std::string>{"visagent -rotate_bbox v1:7 90"});
}

// Every full synchronisation pauses and resumes the daemon and tells it of removed files: the
// daemon lives through all three and notes each in the host action log.
TEST(VisagentStandin, DaemonNotesPauseResumeAndRemovedFilesAndLives)
{
    TestRoot root;
    Install_Visagent_Standin();
    ASSERT_EQ(Launch_Standin(), 0);
    pid_t daemon = Visagent_Locked_Daemon();
    ASSERT_GT(daemon, 0);
    // Its flock names no holder: the synchronisation's signals find it through the pid it wrote.
    EXPECT_EQ(Find_Daemon("visagent", LM_VISAGENT_LOCK_FILE), daemon);
    const std::vector<std::string> wanted = {"visagent received signal 10", "visagent received signal 12",
                                             "visagent received signal " + std::to_string(SIGRTMIN)};
    for (int signo : {SIGUSR1, SIGUSR2, SIGRTMIN}) {
        // One at a time: a shell runs a trap once however often its signal came while it waited.
        const std::string& line = wanted[signo == SIGUSR1 ? 0 : signo == SIGUSR2 ? 1 : 2];
        ASSERT_EQ(Signal_Process_By_Name("visagent", signo), 1);
        bool noted = false;
        for (int i = 0; i < 500 && !noted; ++i) {
            for (const std::string& action : Host_Action_Log_Lines())
                noted = noted || action == line;
            if (!noted)
                usleep(10000);
        }
        EXPECT_TRUE(noted) << line;
    }
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});
    EXPECT_TRUE(Stop_Visagent_Daemons());
}
