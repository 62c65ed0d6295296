// The settings, guide and view acts of lumaro over its CGI interface: defaults of a new user, the
// accepted values and the store order, the music choice check, and the recognition switches, which
// start, reload and stop the recognition daemon's stand-in of the test root.
#include "tests/web/web_world.h"

#include "catalogue/core/lmsetting.h"
#include "catalogue/core/real_path.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class SettingsActs : public ::testing::Test {
protected:
    // The stand-in in the place of the program: these tests check what is asked of it.
    void SetUp() override
    {
        Install_Visagent_Standin();
        world.Serve();
        // Each cookie is "NAS_SID=" followed by the session that Login returns; every world call
        // below takes one of these as its cookie argument.
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    // No daemon of this root outlives its test.
    void TearDown() override { EXPECT_TRUE(Stop_Visagent_Daemons()); }

    // The "setting" dictionary of getSetting (kept alive by the test).
    json_object* Setting(const std::string& cookie, const char* section = "setting")
    {
        // The parsed answer is kept in answers_ because the returned section points into it.
        // EXPECT is used instead of ASSERT because this helper returns a value. When the section
        // is missing, part stays nullptr and the failure message prints the whole answer.
        answers_.emplace_back(world.Json("act=getSetting", cookie));
        json_object* part = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answers_.back().Get(), section, &part), 0)
            << Json_To_String(answers_.back().Get());
        return part;
    }

    static std::string Text(json_object* dict, const char* key)
    {
        const char* value = nullptr;
        return Json_Dict_Find_Str(dict, key, &value) == 0 ? value : "<none>";
    }
    static int Int(json_object* dict, const char* key)
    {
        // The result of Json_Dict_Find_Int is ignored, so an absent or non-integer key leaves
        // -999. That value matches neither 4, 5 nor -1, so such a key cannot pass.
        int value = -999;
        Json_Dict_Find_Int(dict, key, &value);
        return value;
    }
    static int Bool(json_object* dict, const char* key)
    {
        bool value = false;
        // The result has three states: 1 for true, 0 for false, and -1 when the key is absent or
        // not a boolean. An expectation of 0 therefore fails on a missing key and does not pass
        // for it.
        return Json_Dict_Find_Bool(dict, key, &value) == 0 ? value : -1;
    }

    static int Count(const std::vector<std::string>& lines, const std::string& line)
    {
        // Counts exact whole-line matches, so "reload visagent" and "signal 15 visagent" are
        // counted apart from any longer line.
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    WebWorld world;
    std::string alice, bob;
    // Owns every answer Setting has read, so the sections it returned stay valid until the fixture
    // is destroyed.
    std::vector<RAIIful_Json> answers_;
};

TEST_F(SettingsActs, NewUserReadsTheDefaultsAndEveryGuideDue)
{
    json_object* setting = Setting(bob);
    EXPECT_EQ(Text(setting, "quality"), "normal");
    EXPECT_EQ(Text(setting, "upload"), "skip");
    EXPECT_EQ(Int(setting, "view_mode"), 4);
    EXPECT_EQ(Text(setting, "zoom"), "1");
    EXPECT_EQ(Int(setting, "slideshow_duration"), 5);
    EXPECT_EQ(Int(setting, "music_file"), -1);
    // All five of these flags start false. Because Bool gives -1 for an absent key, a key missing
    // from the answer fails here too.
    for (const char* key : {"music_immediate", "slideshow_loop", "slideshow_description", "face_recognition",
                            "scene_recognition"})
        EXPECT_EQ(Bool(setting, key), 0) << key;
    json_object* guide = Setting(bob, "guide");
    // A new user has exactly five guide flags, and the loop checks that each one is still due
    // (true).
    EXPECT_EQ(json_object_object_length(guide), 5) << Json_To_String(guide);
    json_object_object_foreach(guide, key, value)
    {
        (void)value;
        EXPECT_EQ(Bool(guide, key), 1) << key;
    }
}

TEST_F(SettingsActs, SetSettingChecksEveryKeyBeforeItStoresAny)
{
    struct Case {
        const char* query;
        std::string answer;
    } cases[] = {
        {"slideshow_duration=7", kSuccess},
        {"quality=high&upload=bad", Error_Answer(5302, "upload")},
        {"quality=best", Error_Answer(5302, "quality")},
        {"", Error_Answer(5302, "both options not given")},
        {"zoom=2", Error_Answer(5302, "both options not given")},
        // A malformed value of a slideshow key is refused before anything is stored.
        {"upload=overwrite&slideshow_loop=maybe", Error_Answer(5302, "slideshow_loop")},
        {"music_immediate=true&slideshow_description=1", kSuccess},
    };
    // The cases run in order against one user. The first stores duration 7, and each later refusal
    // must leave that value and the defaults as they were, which is read back below. The row
    // "quality=high&upload=bad" is refused for upload even though its quality is valid.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(std::string("act=setSetting&") + c.query, bob), c.answer) << c.query;

    // The final state shows two things at once: each accepted request stored all its keys, and
    // each refused request stored none of them.
    json_object* setting = Setting(bob);
    EXPECT_EQ(Int(setting, "slideshow_duration"), 7);
    EXPECT_EQ(Text(setting, "quality"), "normal");  // the request with a bad upload stored nothing
    EXPECT_EQ(Text(setting, "upload"), "skip");
    EXPECT_EQ(Bool(setting, "music_immediate"), 1);
    EXPECT_EQ(Bool(setting, "slideshow_description"), 1);
    EXPECT_EQ(Bool(setting, "slideshow_loop"), 0);
    // Only the caller's own section changed.
    json_object* others = Setting(alice);
    EXPECT_EQ(Text(others, "quality"), "normal");
    EXPECT_EQ(Int(others, "slideshow_duration"), 5);
}

TEST_F(SettingsActs, ViewModeTakesOnlyTheZoomStepsAndFourModes)
{
    struct Case {
        const char* query;
        std::string answer;
    } cases[] = {
        {"zoom=1.125&view_mode=4", kSuccess},
        {"zoom=1.5&view_mode=5", Error_Answer(5302, "view mode")},
        {"zoom=1.5&view_mode=0", Error_Answer(5302, "view mode")},
        {"zoom=1.5&view_mode=2x", Error_Answer(5302, "view mode")},
        {"zoom=1.5", Error_Answer(5302, "view mode")},
        {"zoom=1.10&view_mode=2", Error_Answer(5302, "bad zoom value")},
        {"zoom=2.0&view_mode=2", Error_Answer(5302, "bad zoom value")},
        {"zoom=1.0625&view_mode=2", Error_Answer(5302, "bad zoom value")},
        {"zoom=1.125%20&view_mode=2", Error_Answer(5302, "bad zoom value")},
        {"view_mode=2", Error_Answer(5302, "zoom")},
    };
    // Only the first case is accepted. A missing view_mode is reported before the zoom is checked:
    // "zoom=1.5" alone answers "view mode", while "view_mode=2" alone answers "zoom". Of the zooms
    // tried, 1.125 is accepted; 1.10, 2.0, 1.0625 and 1.125 followed by an encoded space are
    // refused.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(std::string("act=setViewMode&") + c.query, bob), c.answer) << c.query;
    json_object* setting = Setting(bob);
    // The zoom reads back as the exact text that was sent, and view mode 4 is stored.
    EXPECT_EQ(Text(setting, "zoom"), "1.125");
    EXPECT_EQ(Int(setting, "view_mode"), 4);
}

TEST_F(SettingsActs, GuideReadMarksOnlyTheNamedFlagOfTheCaller)
{
    // Only a known guide flag name is accepted. An unknown name and a missing type both answer
    // with "type".
    EXPECT_EQ(world.Body("act=setGuideStatus&type=first_time_folder", bob), kSuccess);
    EXPECT_EQ(world.Body("act=setGuideStatus&type=first_time_album", bob), Error_Answer(5302, "type"));
    EXPECT_EQ(world.Body("act=setGuideStatus", bob), Error_Answer(5302, "type"));

    RAIIful_Json flags(world.Json("act=getGuideStatus", bob));
    ASSERT_TRUE(flags.Get());
    EXPECT_EQ(Bool(flags, "success"), 1);
    EXPECT_EQ(Bool(flags, "first_time_folder"), 0);
    // The six entries are "success" plus the five guide flags. The loop expects "success" to be 1
    // as well, and every flag except first_time_folder to still be 1.
    EXPECT_EQ(json_object_object_length(flags), 6) << Json_To_String(flags);
    json_object_object_foreach(flags.Get(), key, value)
    {
        (void)value;
        EXPECT_EQ(Bool(flags, key), std::string(key) == "first_time_folder" ? 0 : 1) << key;
    }
    // alice's copy of the same flag stays due, so setGuideStatus marks the flag only in the
    // caller's section.
    EXPECT_EQ(Bool(Setting(alice, "guide"), "first_time_folder"), 1);
    EXPECT_EQ(Bool(Setting(bob, "guide"), "first_time_folder"), 0);
}

TEST_F(SettingsActs, MusicChoiceWhoseFileIsGoneIsCleared)
{
    RAIIful_Char_Pointer folder;
    ASSERT_EQ(Get_User_Home_BGM_Path("bob", folder.Out()), 0);
    std::string music = Lm_Path(folder.Get());
    std::filesystem::create_directories(music);
    Write_File(music + "/a.mp3", "ID3");
    // The link "12" is relative and stays inside bob's music folder, pointing at a.mp3.
    ASSERT_EQ(symlink("a.mp3", (music + "/12").c_str()), 0);
    // The link "9" points out of bob's folder to a file under alice's path.
    ASSERT_EQ(symlink("../../alice/x.mp3", (music + "/9").c_str()), 0);

    // Reads the raw value stored in the conf for bob. A failed read gives "<rc>", so it can never
    // equal a stored value.
    auto stored = [] {
        RAIIful_Char_Pointer value;
        int rc = Get_User_Setting_From_Conf("bob", "music_file", value.Out());
        return rc == 0 ? std::string(value.Get()) : "<" + std::to_string(rc) + ">";
    };
    ASSERT_EQ(Set_User_Lumaro_String_Setting("bob", "music_file", "12"), 0);
    EXPECT_EQ(Int(Setting(bob), "music_file"), 12);
    EXPECT_EQ(stored(), "12");

    // A link that leaves the folder names no music file of bob's.
    ASSERT_EQ(Set_User_Lumaro_String_Setting("bob", "music_file", "9"), 0);
    // Reading the settings reports -1 for the link that leaves the folder, and the read also
    // empties the stored choice.
    EXPECT_EQ(Int(Setting(bob), "music_file"), -1);
    EXPECT_EQ(stored(), "");

    ASSERT_EQ(Set_User_Lumaro_String_Setting("bob", "music_file", "12"), 0);
    // Removing a.mp3 leaves link 12 dangling, so the next read reports -1 and clears the stored
    // value.
    ASSERT_EQ(unlink((music + "/a.mp3").c_str()), 0);
    EXPECT_EQ(Int(Setting(bob), "music_file"), -1);
    EXPECT_EQ(stored(), "");

    // Zero, a negative number and text all read back as -1.
    for (const char* value : {"0", "-3", "x"}) {
        ASSERT_EQ(Set_User_Lumaro_String_Setting("bob", "music_file", value), 0);
        EXPECT_EQ(Int(Setting(bob), "music_file"), -1) << value;
    }
}

TEST_F(SettingsActs, SwitchesStartReloadAndStopOneDaemon)
{
    // The action log is removed so that the counts below include only this test's lines.
    std::filesystem::remove(Lm_Path(HOST_ACTION_LOG));
    EXPECT_EQ(world.Body("act=setFRstatus&mode=true", alice), kSuccess);
    // The daemon found through the lock is the only one running, so the first switch-on started
    // exactly one process.
    pid_t daemon = Visagent_Locked_Daemon();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(LM_VISAGENT_LOCK).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // On again, and the other kind on: the running daemon is told, none is added.
    EXPECT_EQ(world.Body("act=setFRstatus&mode=1", alice), kSuccess);
    EXPECT_EQ(world.Body("act=setSRstatus&mode=true", alice), kSuccess);
    // Three switch-on requests give two reload lines: the repeated face switch-on and the scene
    // switch-on. The first request started the daemon and did not reload it.
    EXPECT_EQ(Count(Host_Action_Log_Lines(), "reload visagent"), 2);
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});
    // bob reads the switches alice set, so recognition is one shared setting and not a per-user
    // one.
    json_object* setting = Setting(bob);
    EXPECT_EQ(Bool(setting, "face_recognition"), 1);
    EXPECT_EQ(Bool(setting, "scene_recognition"), 1);

    // Scene off while face is on: the daemon stays.
    EXPECT_EQ(world.Body("act=setSRstatus&mode=false", alice), kSuccess);
    // No SIGTERM is sent while face recognition is still on.
    EXPECT_EQ(Count(Host_Action_Log_Lines(), "signal 15 visagent"), 0);
    EXPECT_EQ(Visagent_Daemons(), std::vector<pid_t>{daemon});

    EXPECT_EQ(world.Body("act=setFRstatus&mode=false", alice), kSuccess);
    // With both switches off, exactly one SIGTERM is logged and the daemon is gone.
    EXPECT_EQ(Count(Host_Action_Log_Lines(), "signal 15 visagent"), 1);
    EXPECT_TRUE(Visagent_Daemon_Gone());
    setting = Setting(alice);
    EXPECT_EQ(Bool(setting, "face_recognition"), 0);
    EXPECT_EQ(Bool(setting, "scene_recognition"), 0);
}

TEST_F(SettingsActs, DaemonThatCannotStartLeavesTheSwitchOff)
{
    std::string program = Lm_Path(LM_VISAGENT_PROGRAM);
    // The program loses its execute bits, so launching it fails.
    ASSERT_EQ(chmod(program.c_str(), 0644), 0);
    // The failed launch answers 5401 "launch", and the switch is left off and not stored as on.
    EXPECT_EQ(world.Body("act=setFRstatus&mode=true", alice), Error_Answer(5401, "launch"));
    EXPECT_EQ(Bool(Setting(alice), "face_recognition"), 0);

    std::filesystem::remove(program);
    // With the program removed, the scene switch also fails to launch it and leaves both switches
    // off, with no daemon running.
    EXPECT_EQ(world.Body("act=setSRstatus&mode=true", alice), Error_Answer(5401, "launch"));
    json_object* setting = Setting(alice);
    EXPECT_EQ(Bool(setting, "scene_recognition"), 0);
    EXPECT_EQ(Bool(setting, "face_recognition"), 0);
    EXPECT_TRUE(Visagent_Daemons().empty());
}

TEST_F(SettingsActs, SwitchesWantAnAdministratorAndAMode)
{
    // A logged-in non-administrator is refused with 5025. A request with no cookie is refused with
    // 5000, and both bodies are matched exactly.
    EXPECT_EQ(world.Body("act=setFRstatus&mode=true", bob), "{ \"success\": false, \"error_code\": 5025 }\n");
    EXPECT_EQ(world.Body("act=setSRstatus&mode=true"), "{ \"success\": false, \"error_code\": 5000 }\n");
    EXPECT_EQ(world.Body("act=setFRstatus", alice), Error_Answer(5302, "mode"));
    // The mode must be given and must be one of true, 1 or false, as used above; "yes" is refused.
    EXPECT_EQ(world.Body("act=setSRstatus&mode=yes", alice), Error_Answer(5302, "mode"));
    EXPECT_EQ(Bool(Setting(alice), "face_recognition"), 0);
    EXPECT_TRUE(Visagent_Daemons().empty());
}
