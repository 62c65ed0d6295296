// The thumbnail job acts behind lighttpd: the demo root with a link and bob's media added, the sources
// "Photos" and "Home" chosen for everybody, and the helpers that poll a job from outside.
#pragma once

#include "catalogue/core/settings.h"
#include "catalogue/ops/lmthumbnail.h"
#include "host/conf_file.h"
#include "host/json_layer.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/kept_probe_reports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

class ThumbnailJobWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("LUMARO_JOB_HOLD_MS", "0", 1);
        server.Photo("/volume1/home/bob/ZeDuzov/bob.jpg", "2022:02:02 10:00:00");
        server.Prepare_Demo_Root();
        ASSERT_EQ(0, symlink("2019/christmas.jpg", server.root.path("/volume1/Photos/link.jpg").c_str()));
        ASSERT_EQ(0, symlink("2023", server.root.path("/volume1/Photos/linked-folder").c_str()));
        ASSERT_EQ(0, Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, "path",
                                                "[\"Photos\", \"Home\"]"));
        server.Hostctl({"thumbnail", "hold", "on"});
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
    }

    // The hold is this world's alone: a later case of the same test program waits the product's own.
    void TearDown() override { unsetenv("LUMARO_JOB_HOLD_MS"); }

    // The answer of an act of alice's, parsed.
    RAIIful_Json Ask(const std::string& query) { return RAIIful_Json(server.Get_Json(query, alice)); }

    int Started()
    {
        RAIIful_Json answer = Ask("act=thumbnailSchedule");
        int pid = 0;
        EXPECT_EQ(0, Json_Dict_Find_Int(answer, "pid", &pid)) << Json_To_String(answer);
        return pid;
    }

    RAIIful_Json Progress(int pid) { return Ask("act=thumbnailProgress&pid=" + std::to_string(pid)); }

    // The finished answer names the pid; a running one does not.
    static bool Is_Finished(json_object* answer)
    {
        int pid = 0;
        return Json_Dict_Find_Int(answer, "pid", &pid) == 0;
    }

    // Polls until the job reads finished (at most 60 s).
    void Wait_Finished(int pid)
    {
        for (int i = 0; i < 600; ++i) {
            if (Is_Finished(Progress(pid)))
                return;
            usleep(100000);
        }
        FAIL() << "job " << pid << " did not finish";
    }

    // The synchronisation's probe of the demo's video is kept.
    Kept_Probe_Reports probes;
    E2eServer server;
    std::string alice;
};
