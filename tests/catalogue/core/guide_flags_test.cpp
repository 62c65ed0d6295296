// First-use guide flags: defaults without a file, setting one flag, unknown keys, and the file
// staying readable by programs that switched to a user.
#include "catalogue/core/lmsetting.h"

#include "tests/catalogue/core/settings_world.h"

#include <sys/stat.h>

#include <string>

namespace {

// Fixture whose helpers turn a user's status object into one five-character string, so each test
// compares all guide flags at once and a mismatch shows every flag together.
class Guide_Flags : public Settings_World {
protected:
    // The five flags of a status object as "10111" (1 true), in the order of the keys.
    static std::string Flags(json_object* status)
    {
        std::string text;
        // The key order fixes each flag's position in the string, so "11011" means only
        // first_time_folder is false.
        for (const char* key : {"first_time_photos", "first_time_upload", "first_time_folder",
                                "first_time_face_recognition", "first_time_scene_recognition"}) {
            bool value = false;
            // A key missing from the status object replaces the whole string with "missing <key>",
            // so the failure names the absent key instead of reading it as false.
            if (Json_Dict_Find_Bool(status, key, &value) != 0)
                return "missing " + std::string(key);
            text += value ? '1' : '0';
        }
        return text;
    }

    static std::string Read_Flags(const char* user)
    {
        json_object* status = nullptr;
        // Any read failure gives "error", which never equals a flag string, so the comparison
        // fails.
        if (Get_User_Guid_Read_Status(user, status) != 0)
            return "error";
        // The holder releases the status object once Flags has read it, on every return path.
        RAIIful_Json holder(status);
        return Flags(status);
    }
};

TEST_F(Guide_Flags, UnknownUserReadsAllTrueWithoutCreatingTheFile)
{
    // A user with no entry reads as all true, and reading alone must not create the settings file.
    EXPECT_EQ(Read_Flags("alice"), "11111");
    EXPECT_FALSE(Exists(LM_GUIDE_READ_PATH));
}

TEST_F(Guide_Flags, SettingOneFlagStoresTheUsersEntry)
{
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_folder", 0), 0);
    EXPECT_EQ(Read_Flags("alice"), "11011");
    // Setting alice's flag leaves bob, who has no entry, reading all true.
    EXPECT_EQ(Read_Flags("bob"), "11111");
    ASSERT_EQ(Set_User_Guide_Status("bob", "first_time_photos", 0), 0);
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_folder", 1), 0);
    EXPECT_EQ(Read_Flags("alice"), "11111");
    EXPECT_EQ(Read_Flags("bob"), "01111");
    // The file created by the first set must come out with mode 0600.
    EXPECT_EQ(Mode(LM_GUIDE_READ_PATH), 0600u);
}

TEST_F(Guide_Flags, UnknownKeyIsRefusedAndTheFileUntouched)
{
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_upload", 0), 0);
    std::string before = Content(LM_GUIDE_READ_PATH);
    // The key match is exact and case-sensitive, and a null user is refused too; none of these
    // refusals may change the file's bytes.
    EXPECT_EQ(Set_User_Guide_Status("alice", "first_time_album", 0), -22);
    EXPECT_EQ(Set_User_Guide_Status("alice", "FIRST_TIME_PHOTOS", 0), -22);
    EXPECT_EQ(Set_User_Guide_Status(nullptr, "first_time_photos", 0), -22);
    EXPECT_EQ(Content(LM_GUIDE_READ_PATH), before);
}

TEST_F(Guide_Flags, PartialOrBrokenEntriesReadAsTrueAndAreNotRewritten)
{
    const std::string text =
        "{\"alice\":{\"first_time_upload\":false},\"bob\":\"garbage\"}\n";
    Write_File(Lm_Path(LM_GUIDE_READ_PATH), text);
    // Alice's entry names only first_time_upload, so the other four default to true ("10111");
    // bob's entry is a string, not an object, so all five read true.
    EXPECT_EQ(Read_Flags("alice"), "10111");
    EXPECT_EQ(Read_Flags("bob"), "11111");
    EXPECT_EQ(Content(LM_GUIDE_READ_PATH), text);

    // An unreadable file counts as empty when a flag is set.
    Write_File(Lm_Path(LM_GUIDE_READ_PATH), "{not json");
    EXPECT_EQ(Read_Flags("alice"), "11111");
    // Setting a flag over the unparsable file starts from an empty document, so only the flag just
    // cleared is false.
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_scene_recognition", 0), 0);
    EXPECT_EQ(Read_Flags("alice"), "11110");
}

TEST_F(Guide_Flags, RewriteKeepsTheFilesMode)
{
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_upload", 0), 0);
    // The mode is changed between two writes, so the second write has to carry 0640 over instead
    // of recreating the file with 0600.
    ASSERT_EQ(chmod(Lm_Path(LM_GUIDE_READ_PATH).c_str(), 0640), 0);
    ASSERT_EQ(Set_User_Guide_Status("alice", "first_time_photos", 0), 0);
    EXPECT_EQ(Mode(LM_GUIDE_READ_PATH), 0640u);
}

TEST_F(Guide_Flags, ConcurrentUsersKeepTheirFlags)
{
    const int kUsers = 20;
    // Each child clears first_time_upload for its own user; a write that dropped another child's
    // entry would make that user read "11111".
    ASSERT_TRUE(Run_In_Children(kUsers, [](int i) {
        return Set_User_Guide_Status(("user" + std::to_string(i)).c_str(), "first_time_upload", 0);
    }));
    for (int i = 0; i < kUsers; ++i)
        EXPECT_EQ(Read_Flags(("user" + std::to_string(i)).c_str()), "10111") << i;
}

} // namespace
