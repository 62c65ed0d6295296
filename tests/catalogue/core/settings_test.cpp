// The settings file: creation with defaults, user sections, single keys, the recognition
// switches, concurrent writers, and a file other local accounts cannot read.
#include "catalogue/core/lmsetting.h"

#include "tests/catalogue/core/settings_world.h"
#include "host/user_switch.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// The fixture adds nothing: each test creates its own users and shares, and the settings file
// starts out absent.
class Settings : public Settings_World {};

// The keys of every user section, in the order they are written. "@General" holds these plus three
// more at the end.
const std::vector<std::string> kSectionKeys = {
    "path", "quality", "date_format", "time_format", "upload", "view_mode", "zoom", "music_file",
    "music_immediate", "slideshow_loop", "slideshow_description", "slideshow_duration",
    "upload_destination", "is_upload_dest_shared_space",
};

TEST_F(Settings, FirstSettingCreatesGeneralThenTheHostUsersInOrder)
{
    // Users are added out of uid order, and dave has no home. The expected section order below
    // follows the order of addition, not the uid.
    Add_User("carol", 2003);
    Add_User("alice", 2001);
    Add_User("dave", 2004, false);
    Add_User("bob", 2002);
    Add_Share("Photos", {{"alice", 2}, {"bob", 2}, {"carol", 2}});
    ASSERT_FALSE(Exists(LM_SETTING_CONF_PATH));

    // The first write of any setting creates the whole file, not only alice's section.
    ASSERT_EQ(Set_User_Lumaro_String_Setting("alice", "quality", "high"), 0);

    // dave has no home, so no section.
    EXPECT_EQ(Section_Names(LM_SETTING_CONF_PATH), (std::vector<std::string>{"@General", "carol", "alice", "bob"}));
    std::vector<std::string> general = kSectionKeys;
    general.insert(general.end(), {"face_recognition", "scene_recognition", "db_version"});
    // "@General" ends with face_recognition, scene_recognition and db_version, after the user
    // keys.
    EXPECT_EQ(Section_Keys(LM_SETTING_CONF_PATH, "@General"), general);
    EXPECT_EQ(Section_Keys(LM_SETTING_CONF_PATH, "alice"), kSectionKeys);
    // db_version is stored as the text "9".
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "@General", "db_version"), "9");
    // "@General" lists Home and Photos even without a "Lumaro" share on the host.
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "@General", "path"), "[\"Home\",\"Photos\"]");
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "path"), "[\"Home\",\"Photos\"]");
    // bob, who was never written to, carries the default quality "normal", while alice's write set
    // "high".
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "bob", "quality"), "normal");
    // The new file gets mode 0600.
    EXPECT_EQ(Mode(LM_SETTING_CONF_PATH), 0600u);

    RAIIful_Json dict(Json_Dict_Init());
    // The dictionary joins alice's section with the recognition switches from "@General", with
    // typed values: quality as a string, face_recognition as a bool, slideshow_duration as an int.
    ASSERT_EQ(Get_User_Global_Setting_From_Conf("alice", dict), 0);
    const char* text = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(dict, "quality", &text), 0);
    EXPECT_STREQ(text, "high");
    bool flag = true;
    ASSERT_EQ(Json_Dict_Find_Bool(dict, "face_recognition", &flag), 0);
    EXPECT_FALSE(flag);
    int number = 0;
    ASSERT_EQ(Json_Dict_Find_Int(dict, "slideshow_duration", &number), 0);
    EXPECT_EQ(number, 5);
    // music_file "" is no number: left out. The path and upload destination are not reported.
    json_object* absent = nullptr;
    EXPECT_NE(Json_Dict_Find_Obj(dict, "music_file", &absent), 0);
    EXPECT_NE(Json_Dict_Find_Obj(dict, "path", &absent), 0);
    EXPECT_NE(Json_Dict_Find_Obj(dict, "upload_destination", &absent), 0);
}

TEST_F(Settings, GeneralListsLumaroWhenThatShareExists)
{
    Add_User("alice", 2001);
    Add_Share("Lumaro", {{"alice", 1}});
    ASSERT_EQ(Initialize_Configure(), 0);
    // When a "Lumaro" share exists, it is appended to "@General" after Photos.
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "@General", "path"), "[\"Home\",\"Photos\",\"Lumaro\"]");
    // No share "Photos" on this host: alice does not get it.
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "path"), "[\"Home\",\"Lumaro\"]");
}

TEST_F(Settings, UserDefaultsFollowHomeAndShareAccess)
{
    Add_User("alice", 2001);
    Add_User("bob", 2002);
    Add_User("dave", 2004, false);
    // In these cases privileges 1 and 2 put a share in a user's defaults and 3 does not. For
    // example, bob is left out of Photos but gets Lumaro.
    Add_Share("Photos", {{"alice", 2}, {"bob", 3}, {"dave", 1}});
    Add_Share("Lumaro", {{"alice", 2}, {"bob", 1}, {"dave", 3}});
    ASSERT_EQ(Initialize_Configure(), 0);

    struct Case {
        const char* user;
        const char* path;
    } cases[] = {
        {"alice", "[\"Home\",\"Photos\",\"Lumaro\"]"},
        {"bob", "[\"Home\",\"Lumaro\"]"},   // no access to Photos
        {"dave", "[\"Photos\"]"},           // no home, no access to Lumaro
    };
    for (const Case& c : cases) {
        T_STR_SECT_NODE* sect = nullptr;
        // Returns the section of the user, creating it with defaults if it is missing.
        ASSERT_EQ(Get_User_Section_Create_If_Not_Exists(c.user, &sect), 0) << c.user;
        const char* path = nullptr;
        EXPECT_EQ(Get_Pair_String_Buffer(sect, "path", &path), 0);
        EXPECT_STREQ(path, c.path) << c.user;
        // The returned node is detached from the rest of the file, so the caller owns it and frees
        // it with Release_Sect_List.
        EXPECT_EQ(sect->ptNext, nullptr);
        Release_Sect_List(sect);
    }
    // dave's section was made on demand, at the end of the file.
    EXPECT_EQ(Section_Names(LM_SETTING_CONF_PATH), (std::vector<std::string>{"@General", "alice", "bob", "dave"}));
}

TEST_F(Settings, ShareReportedInAnotherCaseIsNoDefaultSource)
{
    Add_User("alice", 2001);
    Add_Share("photos", {{"alice", 2}});
    ASSERT_EQ(Initialize_Configure(), 0);
    // Share names match case-sensitively: "photos" does not count as the default "Photos".
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "path"), "[\"Home\"]");
}

TEST_F(Settings, SingleKeysAndTheirErrors)
{
    Add_User("alice", 2001);
    ASSERT_EQ(Set_User_Lumaro_Integer_Setting("alice", "view_mode", 2), 0);
    ASSERT_EQ(Set_User_Lumaro_Boolean_Setting("alice", "slideshow_loop", 1), 0);
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "view_mode"), "2");
    // Integers are stored as decimal text and booleans as "true".
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "slideshow_loop"), "true");

    char* value = nullptr;
    // The value is allocated for the caller, who frees it.
    ASSERT_EQ(Get_User_Setting_From_Conf("alice", "zoom", &value), 0);
    EXPECT_STREQ(value, "1");
    free(value);
    // An unknown key gives -42, a null user gives -22, and creating a section for a null user
    // gives -161.
    EXPECT_EQ(Get_User_Setting_From_Conf("alice", "no_such_key", &value), -42);
    EXPECT_EQ(Get_User_Setting_From_Conf(nullptr, "zoom", &value), -22);
    T_STR_SECT_NODE* sect = nullptr;
    EXPECT_EQ(Get_User_Section_Create_If_Not_Exists(nullptr, &sect), -161);

    RAIIful_Json list(Json_List_Init());
    // Only user sections are appended to the list, never "@General"; a dictionary instead of a
    // list is refused with -22.
    ASSERT_EQ(Get_User_List_From_Conf(list), 0);
    ASSERT_EQ(Json_List_Size(list), 1);
    EXPECT_STREQ(Json_Get_String(Json_List_Child(list, 0)), "alice");
    RAIIful_Json notList(Json_Dict_Init());
    EXPECT_EQ(Get_User_List_From_Conf(notList), -22);
}

TEST_F(Settings, OutsideTextCannotAddLinesOrSections)
{
    Add_User("alice", 2001);
    // The value carries a newline, a carriage return and section headers, which try to slip in a
    // section or a switch.
    const std::string sneaky = "x\n[@General]\nface_recognition = true\r\n[mallory]";
    ASSERT_EQ(Set_User_Lumaro_String_Setting("alice", "zoom", sneaky.c_str()), 0);
    // The value went in and reads back unchanged, no section was added, and face recognition stays
    // off.
    EXPECT_EQ(Section_Names(LM_SETTING_CONF_PATH), (std::vector<std::string>{"@General", "alice"}));
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "alice", "zoom"), sneaky);
    int enabled = 7;
    Get_AI_Album_Enabled("face", enabled);
    EXPECT_EQ(enabled, 0);
    // A key holding a newline is refused with a negative code, and the sections stay the same.
    EXPECT_LT(Set_User_Lumaro_String_Setting("alice", "key\n[x]", "1"), 0);
    EXPECT_EQ(Section_Names(LM_SETTING_CONF_PATH), (std::vector<std::string>{"@General", "alice"}));
}

TEST_F(Settings, RecognitionSwitches)
{
    Add_User("alice", 2001);
    ASSERT_EQ(Initialize_Configure(), 0);
    ASSERT_EQ(Set_AI_Album_Enabled("face", 1), 0);
    // The sentinels show that known switches are overwritten with their state, while an unknown
    // name like "people" leaves its variable alone.
    int face = 0, scene = 5, people = 9;
    Get_AI_Album_Enabled("face", face);
    Get_AI_Album_Enabled("scene", scene);
    Get_AI_Album_Enabled("people", people);
    EXPECT_EQ(face, 1);
    EXPECT_EQ(scene, 0);
    EXPECT_EQ(people, 9);
    // Setting the unknown switch "people" still returns 0.
    EXPECT_EQ(Set_AI_Album_Enabled("people", 1), 0);
    RAIIful_Json dict(Json_Dict_Init());
    ASSERT_EQ(Get_User_Global_Setting_From_Conf("alice", dict), 0);
    bool flag = false;
    ASSERT_EQ(Json_Dict_Find_Bool(dict, "face_recognition", &flag), 0);
    // The user dictionary reflects the switch stored in "@General".
    EXPECT_TRUE(flag);

    ASSERT_EQ(Remove_Conf_File_Section(LM_SETTING_CONF_PATH, "@General"), 0);
    // Without "@General", setting a switch fails with -161, and reading one yields 0.
    EXPECT_EQ(Set_AI_Album_Enabled("scene", 1), -161);
    Get_AI_Album_Enabled("face", face);
    EXPECT_EQ(face, 0);
}

TEST_F(Settings, ShareIsSourceOfAnyUser)
{
    Add_Share("Travel");
    // With no settings file yet, the query returns -193.
    EXPECT_EQ(Is_Share_Media_Source_of_Any_User("Travel"), -193); // no file
    ASSERT_EQ(Initialize_Configure(), 0);
    // Only "@General" lists it: no user does.
    EXPECT_EQ(Is_Share_Media_Source_of_Any_User("Home"), 0);
    ASSERT_EQ(Set_User_Lumaro_String_Setting("alice", "path", "[\"Travel\"]"), 0);
    EXPECT_EQ(Is_Share_Media_Source_of_Any_User("Travel"), 1);
    // The match is case-sensitive.
    EXPECT_EQ(Is_Share_Media_Source_of_Any_User("travel"), 0);
    ASSERT_EQ(Set_User_Lumaro_String_Setting("bob", "path", "not json"), 0);
    // bob's unreadable list makes the query fail with -193 when no earlier section matched
    // "Other".
    EXPECT_EQ(Is_Share_Media_Source_of_Any_User("Other"), -193);
    // A null share is rejected with -22.
    EXPECT_EQ(Is_Share_Media_Source_of_Any_User(nullptr), -22);
}

TEST_F(Settings, TwentyProcessesLoseNoChange)
{
    // The file does not exist yet: one writer makes it, and every section and key survives.
    const int kWriters = 20;
    // Each child writes a different user section at the same moment. None of the users are host
    // users, so every section is made on demand.
    ASSERT_TRUE(Run_In_Children(kWriters, [](int i) {
        const std::string user = "user" + std::to_string(i);
        return Set_User_Lumaro_String_Setting(user.c_str(), "music_file", std::to_string(i).c_str());
    }));
    std::vector<std::string> names = Section_Names(LM_SETTING_CONF_PATH);
    // One section per writer plus "@General", so no write was lost to a concurrent one.
    ASSERT_EQ(names.size(), (size_t)kWriters + 1);
    EXPECT_EQ(names[0], "@General");
    for (int i = 0; i < kWriters; ++i) {
        const std::string user = "user" + std::to_string(i);
        EXPECT_EQ(Value(LM_SETTING_CONF_PATH, user.c_str(), "music_file"), std::to_string(i)) << user;
    }
}

TEST_F(Settings, OtherLocalAccountsCannotReadTheSettings)
{
    if (getuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    Add_User("alice", 2001);
    // Umask 0 shows that the 0600 mode is set by the code itself, not inherited from the mask; the
    // old mask is restored right after.
    mode_t old = umask(0);
    ASSERT_EQ(Set_User_Lumaro_String_Setting("alice", "quality", "high"), 0);
    ASSERT_EQ(Set_User_Lumaro_String_Setting("alice", "upload", "overwrite"), 0);
    umask(old);
    EXPECT_EQ(Mode(LM_SETTING_CONF_PATH), 0600u);
    // The folder is open to the account; the file is not. Programs read the settings before they
    // switch to a user.
    int rc = Run_As_User("alice", [] {
        if (access(Lm_Path(LM_INSTALL_ROOT "/etc").c_str(), X_OK) != 0)
            return 1;
        char* value = nullptr;
        if (Get_User_Setting_From_Conf("alice", "upload", &value) == 0) {
            free(value);
            return 2;
        }
        return access(Lm_Path(LM_SETTING_CONF_PATH).c_str(), R_OK) != 0 && errno == EACCES ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);
}

} // namespace
