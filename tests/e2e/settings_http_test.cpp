// The settings, guide and view acts behind lighttpd over real HTTP: a new user's settings, the
// accepted values, the guide flags, and the recognition switches with the daemon they start and stop
// (alice is an administrator, bob is not).
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/indexing/sync_wrapper.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class SettingsHttp : public ::testing::Test {
protected:
    // Alice and bob each get a cookie jar holding the session id from a real login. A test passes
    // a jar to send its requests as that user. A request with no jar goes unauthenticated.
    void SetUp() override
    {
        server.Prepare_Demo_Root();
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    // EXPECT rather than ASSERT, so that a false return from Stop_Visagent_Daemons marks the
    // finished test as failed without skipping the rest of the teardown.
    void TearDown() override { EXPECT_TRUE(Stop_Visagent_Daemons()); }

    // A value of getSetting's "setting" (or "guide") as JSON text.
    std::string Setting(const std::string& jar, const char* key, const char* section = "setting")
    {
        RAIIful_Json answer(server.Get_Json("act=getSetting", jar));
        json_object* part = nullptr;
        json_object* value = nullptr;
        // The key is looked up only when the section was found; `||` stops at the first failure.
        if (Json_Dict_Find_Obj(answer, section, &part) != 0 || Json_Dict_Find_Obj(part, key, &value) != 0)
            return "<none>";
        return Json_To_Plain_String(value);
    }

    E2eServer server;
    std::string alice, bob;
};

TEST_F(SettingsHttp, NewUserSettingsAndTheirChanges)
{
    // The texts are compared exactly, so each value's JSON type is part of the default: zoom is
    // the string "1", while view_mode is the number 4.
    struct Expected {
        const char* key;
        const char* json;
    } defaults[] = {
        {"quality", "\"normal\""}, {"upload", "\"skip\""}, {"view_mode", "4"},
        {"zoom", "\"1\""}, {"slideshow_duration", "5"}, {"slideshow_loop", "false"},
        {"music_file", "-1"}, {"face_recognition", "false"}, {"scene_recognition", "false"},
    };
    for (const Expected& e : defaults)
        EXPECT_EQ(Setting(bob, e.key), e.json) << e.key;
    RAIIful_Json answer(server.Get_Json("act=getSetting", bob));
    json_object* guide = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "guide", &guide), 0);
    // A new user has exactly five guide flags, and every one starts true.
    EXPECT_EQ(json_object_object_length(guide), 5);
    json_object_object_foreach(guide, key, value)
    {
        EXPECT_STREQ(Json_To_Plain_String(value), "true") << key;
    }

    EXPECT_EQ(server.Get("act=setSetting&slideshow_duration=7", bob), kSuccess);
    EXPECT_EQ(Setting(bob, "slideshow_duration"), "7");
    // quality=high alone would be accepted, but the bad upload value refuses the whole request.
    EXPECT_EQ(server.Get("act=setSetting&quality=high&upload=bad", bob), Error_Answer(5302, "upload"));
    EXPECT_EQ(Setting(bob, "quality"), "\"normal\"");  // a refused request stores nothing
    // A setSetting that carries neither option is refused too.
    EXPECT_EQ(server.Get("act=setSetting", bob), Error_Answer(5302, "both options not given"));

    // The zoom is stored as string text, keeping its three decimals.
    EXPECT_EQ(server.Get("act=setViewMode&zoom=1.125&view_mode=4", bob), kSuccess);
    EXPECT_EQ(Setting(bob, "zoom"), "\"1.125\"");
    // A view mode of 5 and the zoom values 1.10 and 2.0 are each refused with code 5302.
    EXPECT_EQ(server.Get("act=setViewMode&zoom=1.125&view_mode=5", bob), Error_Answer(5302, "view mode"));
    EXPECT_EQ(server.Get("act=setViewMode&zoom=1.10&view_mode=4", bob), Error_Answer(5302, "bad zoom value"));
    EXPECT_EQ(server.Get("act=setViewMode&zoom=2.0&view_mode=4", bob), Error_Answer(5302, "bad zoom value"));

    // Marking one guide type clears only that flag.
    EXPECT_EQ(server.Get("act=setGuideStatus&type=first_time_folder", bob), kSuccess);
    RAIIful_Json flags(server.Get_Json("act=getGuideStatus", bob));
    // getGuideStatus returns the flags next to "success" in one object. So the loop counts six
    // entries: one false and five true (four flags plus "success").
    int falses = 0, trues = 0;
    json_object_object_foreach(flags.Get(), name, flag)
    {
        std::string text = Json_To_Plain_String(flag);
        (text == "false" ? falses : trues) += 1;
        EXPECT_TRUE(text == "true" || std::string(name) == "first_time_folder") << name;
    }
    EXPECT_EQ(falses, 1);
    EXPECT_EQ(trues, 5);  // the four other flags and "success"
    // first_time_album is not among the accepted guide types.
    EXPECT_EQ(server.Get("act=setGuideStatus&type=first_time_album", bob), Error_Answer(5302, "type"));
    // No jar, so no session: code 5000.
    EXPECT_EQ(server.Get("act=getSetting"), "{ \"success\": false, \"error_code\": 5000 }\n");
}

TEST_F(SettingsHttp, RecognitionSwitchesRunOneDaemonWhileAKindIsOn)
{
    // The action log is deleted first, so the reload count below covers only this test's requests.
    std::filesystem::remove(Lm_Path(HOST_ACTION_LOG));
    EXPECT_EQ(server.Get("act=setFRstatus&mode=true", alice), kSuccess);
    // The daemon's pid is taken from its lock file. Exactly one visagent process must be running.
    pid_t daemon = Visagent_Locked_Daemon();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});

    // Switching on a kind that is already on keeps the same process. Across both requests the log
    // has exactly one "reload visagent".
    EXPECT_EQ(server.Get("act=setFRstatus&mode=true", alice), kSuccess);
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});
    std::vector<std::string> log = Host_Action_Log_Lines();
    EXPECT_EQ(std::count(log.begin(), log.end(), "reload visagent"), 1);

    // Scene recognition going off while face recognition stays on leaves the daemon running.
    EXPECT_EQ(server.Get("act=setSRstatus&mode=false", alice), kSuccess);
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});

    // The installed daemon: its pid and a newline in its lock file.
    EXPECT_EQ(Read_File(Lm_Path(LM_VISAGENT_LOCK)), std::to_string(daemon) + "\n");

    // Either kind switched off alone ends it, the same way.
    for (const char* kind : {"setFRstatus", "setSRstatus"}) {
        // Each pass leaves only `kind` on. In the first pass both requests repeat the current
        // state. In the second, scene goes on and face goes off, face having been switched off at
        // the end of the first pass.
        const char* other = std::string(kind) == "setFRstatus" ? "setSRstatus" : "setFRstatus";
        EXPECT_EQ(server.Get(std::string("act=") + kind + "&mode=true", alice), kSuccess);
        EXPECT_EQ(server.Get(std::string("act=") + other + "&mode=false", alice), kSuccess);
        daemon = Visagent_Locked_Daemon();
        ASSERT_GT(daemon, 0) << kind;
        EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon}) << kind;
        log = Host_Action_Log_Lines();
        // Signal 15 is SIGTERM. The count before the switch-off lets the check ask for exactly one
        // more.
        long stops = std::count(log.begin(), log.end(), "signal 15 visagent");
        EXPECT_EQ(server.Get(std::string("act=") + kind + "&mode=false", alice), kSuccess);
        log = Host_Action_Log_Lines();
        EXPECT_EQ(std::count(log.begin(), log.end(), "signal 15 visagent"), stops + 1) << kind;
        EXPECT_TRUE(Visagent_Daemon_Gone()) << kind;
    }

    // With the daemon program gone, the launch fails with 5401. The stored face_recognition
    // setting stays false.
    std::filesystem::remove(Lm_Path(LM_VISAGENT_PROGRAM));
    EXPECT_EQ(server.Get("act=setFRstatus&mode=true", alice), Error_Answer(5401, "launch"));
    EXPECT_EQ(Setting(alice, "face_recognition"), "false");

    // Bob is not an administrator and gets 5025; an unauthenticated request gets 5000.
    EXPECT_EQ(server.Get("act=setFRstatus&mode=true", bob), "{ \"success\": false, \"error_code\": 5025 }\n");
    EXPECT_EQ(server.Get("act=setSRstatus&mode=true"), "{ \"success\": false, \"error_code\": 5000 }\n");
}
