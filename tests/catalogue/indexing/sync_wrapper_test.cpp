// The dispatcher's synchronisation wrapper: status file, pause and resume signals and the cache
// clean-up in their order; the forgetting of a deleted share.
#include "host/processes.h"
#include "tests/catalogue/indexing/sync_world.h"
#include "catalogue/indexing/sync_wrapper.h"

#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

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
        std::filesystem::remove(Lm_Path(HOST_ACTION_LOG));
    }

    void TearDown() override
    {
        if (daemon_ > 0) {
            kill(daemon_, SIGKILL);
            waitpid(daemon_, nullptr, 0);
        }
        Sync_World::TearDown();
    }

    // A daemon named "digester" that notes the status it reads when told to pause and resume.
    void Start_Watching_Daemon()
    {
        std::string dir = Lm_Path(LM_INSTALL_ROOT "/etc");
        std::string program = dir + "/digester";
        Write_File(program, "#!/bin/sh\n"
                            "seen=\"$LUMARO_ROOT" LM_INSTALL_ROOT "/etc/digester_saw\"\n"
                            "status=\"$LUMARO_ROOT" LM_DBSYNC_STATUS_PATH "\"\n"
                            "trap 'echo \"pause $(cat \"$status\")\" >> \"$seen\"' USR1\n"
                            "trap 'echo \"resume $(cat \"$status\")\" >> \"$seen\"' USR2\n"
                            ": > \"$seen.ready\"\n"
                            "while :; do sleep 0.02; done\n");
        chmod(program.c_str(), 0755);
        daemon_ = fork();
        ASSERT_GE(daemon_, 0);
        if (daemon_ == 0) {
            execl(program.c_str(), program.c_str(), (char*)nullptr);
            _exit(127);
        }
        ASSERT_TRUE(Poll([&] { return std::filesystem::exists(dir + "/digester_saw.ready"); }));
    }

    static bool Poll(const std::function<bool()>& done)
    {
        for (int i = 0; i < 500; ++i) {
            if (done())
                return true;
            usleep(10000);
        }
        return false;
    }

    static std::vector<std::string> Expected_Log()
    {
        std::string usr1 = std::to_string(SIGUSR1), usr2 = std::to_string(SIGUSR2), rt = std::to_string(SIGRTMIN);
        return {"signal " + usr1 + " visagent",
                "signal " + usr1 + " geocode",
                "signal " + usr1 + " digester",
                "signal " + rt + " visagent",
                "signal " + usr2 + " visagent",
                "signal " + usr2 + " geocode",
                "signal " + usr2 + " digester"};
    }

    pid_t daemon_ = -1;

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
    // The daemon was paused while the status read "busy" and resumed once it read "idle".
    std::string seen = Lm_Path(LM_INSTALL_ROOT "/etc/digester_saw");
    ASSERT_TRUE(Poll([&] { return Read_File(seen).find("resume") != std::string::npos; }));
    EXPECT_EQ(Read_File(seen), "pause busy\nresume idle\n");
    // The clean-up ran once, after "idle" was written.
    EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/etc/visagent_calls")), "-remove_expired_cache idle\n");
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
