// The dispatcher's synchronisation wrapper: status file, pause and resume signals and the cache
// clean-up in their order; the forgetting of a deleted share.
#include "processes.h"
#include "sync_world.h"
#include "sync_wrapper.h"

#include <csignal>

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

    static std::vector<std::string> Expected_Log(const std::string& strCommandResult)
    {
        std::string usr1 = std::to_string(SIGUSR1), usr2 = std::to_string(SIGUSR2), rt = std::to_string(SIGRTMIN);
        return {"status busy",
                "signal " + usr1 + " visagent",
                "signal " + usr1 + " geocode",
                "signal " + usr1 + " digester",
                "status idle",
                "command visagent -remove_expired_cache (" + strCommandResult + ")",
                "signal " + rt + " visagent",
                "signal " + usr2 + " visagent",
                "signal " + usr2 + " geocode",
                "signal " + usr2 + " digester"};
    }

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
    EXPECT_EQ(Run_Full_Sync_Wrapper(), 0);
    EXPECT_EQ(Media("a.jpg", "share_folder"), "Photos");
    EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");
    EXPECT_EQ(Log(), Expected_Log("0"));
    // The clean-up ran once, after "idle" was written.
    EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/etc/visagent_calls")), "-remove_expired_cache idle\n");
}

TEST_F(Sync_Wrapper, FailedSynchronisationStillEndsIdleAndResumes)
{
    ASSERT_EQ(Remove_Conf_File_Section(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL), 0);
    std::filesystem::remove(Lm_Path(LM_VISAGENT_PROGRAM));  // a missing program is passed over
    EXPECT_EQ(Run_Full_Sync_Wrapper(), -193);
    EXPECT_EQ(Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)), "idle\n");
    EXPECT_EQ(Log(), Expected_Log("-2"));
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
    EXPECT_EQ(Log(), Expected_Log("0"));
    EXPECT_EQ(Media("a.jpg", "share_folder"), "Photos");
}
