// Media sources in the settings: per-user lists, "@General" as their union, the reload of
// "lmsync", whole-file walks, user removal and the upload destination.
#include "catalogue/core/lmsetting.h"

#include "host/processes.h"
#include "tests/catalogue/core/settings_world.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Each test starts from two host users, alice and bob, both holding privilege 2 on "Photos" and
// "Travel", and from a settings file written by Initialize_Configure, in which every user's list
// is ["Home","Photos"]. "Travel" appears in no list until a test adds it.
class Media_Sources : public Settings_World {
protected:
    void SetUp() override
    {
        Settings_World::SetUp();
        Add_User("alice", 2001);
        Add_User("bob", 2002);
        Add_Share("Photos", {{"alice", 2}, {"bob", 2}});
        Add_Share("Travel", {{"alice", 2}, {"bob", 2}});
        // The settings file must exist before each test: the whole-file walks and removals return
        // -193 when it is missing (see WalksNeedTheFile).
        ASSERT_EQ(Initialize_Configure(), 0);
    }

    // Returns the raw JSON text of the section's "path" key, or "<absent>" from Value. Comparisons
    // are on exact strings, so the order of entries and the absence of spaces matter.
    static std::string Path(const char* section) { return Value(LM_SETTING_CONF_PATH, section, "path"); }

    // Counts exact "reload lmsync" lines in the host action log. The count builds up over a test,
    // so tests take a snapshot and compare against it.
    static size_t Reloads()
    {
        std::vector<std::string> lines = Host_Action_Log_Lines();
        return (size_t)std::count(lines.begin(), lines.end(), "reload lmsync");
    }
};

TEST_F(Media_Sources, AddingASourceUpdatesUserAndGeneralAndReloadsLmsync)
{
    // The added share goes at the end of alice's list, and "@General" becomes the union of all
    // users' lists.
    ASSERT_EQ(Add_Media_Source_To_Conf("alice", "Travel"), 0);
    EXPECT_EQ(Path("alice"), "[\"Home\",\"Photos\",\"Travel\"]");
    EXPECT_EQ(Path("@General"), "[\"Home\",\"Photos\",\"Travel\"]");
    EXPECT_EQ(Path("bob"), "[\"Home\",\"Photos\"]");
    // The successful add issued exactly one reload.
    EXPECT_EQ(Reloads(), 1u);

    // Again: nothing changes, and lmsync is told once more.
    ASSERT_EQ(Add_Media_Source_To_Conf("alice", "Travel"), 0);
    EXPECT_EQ(Path("alice"), "[\"Home\",\"Photos\",\"Travel\"]");
    // The repeated add left no duplicate entry, yet the reload count still rose: a successful add
    // reloads lmsync even when no list changed.
    EXPECT_EQ(Reloads(), 2u);

    // Both an unknown share and a null user are rejected with -22 before any reload, so the count
    // stays at 2.
    EXPECT_EQ(Add_Media_Source_To_Conf("alice", "Nowhere"), -22);
    EXPECT_EQ(Add_Media_Source_To_Conf(nullptr, "Travel"), -22);
    EXPECT_EQ(Reloads(), 2u);
}

TEST_F(Media_Sources, AddingCreatesAMissingFileAndSection)
{
    // Deleting the settings file makes the next add rebuild it from scratch.
    ASSERT_EQ(unlink(Lm_Path(LM_SETTING_CONF_PATH).c_str()), 0);
    ASSERT_EQ(Add_Media_Source_To_Conf("carol", "Travel"), 0);
    // The rebuilt file holds "@General" first, then the host users, with carol's section appended
    // at the end.
    EXPECT_EQ(Section_Names(LM_SETTING_CONF_PATH),
              (std::vector<std::string>{"@General", "alice", "bob", "carol"}));
    EXPECT_EQ(Path("carol"), "[\"Travel\"]"); // carol is no host user: no home, no access
    // "@General" is the union: Home and Photos from alice and bob, Travel from carol.
    EXPECT_EQ(Path("@General"), "[\"Home\",\"Photos\",\"Travel\"]");
}

TEST_F(Media_Sources, GeneralDropsAShareOnlyWithItsLastUser)
{
    ASSERT_EQ(Add_Media_Source_To_Conf("alice", "Travel"), 0);
    ASSERT_EQ(Add_Media_Source_To_Conf("bob", "Travel"), 0);
    // Both users now list Travel; later counts are compared against this snapshot.
    size_t before = Reloads();

    ASSERT_EQ(Remove_Media_Source_From_Conf("alice", "Travel"), 0);
    EXPECT_EQ(Path("alice"), "[\"Home\",\"Photos\"]");
    EXPECT_EQ(Path("@General"), "[\"Home\",\"Photos\",\"Travel\"]");
    // "@General" still lists Travel because bob has it. With no change to "@General", the removal
    // issues no reload, unlike an add.
    EXPECT_EQ(Reloads(), before);

    ASSERT_EQ(Remove_Media_Source_From_Conf("bob", "Travel"), 0);
    EXPECT_EQ(Path("@General"), "[\"Home\",\"Photos\"]");
    // The last holder's removal drops Travel from "@General" and costs exactly one reload.
    EXPECT_EQ(Reloads(), before + 1);

    EXPECT_EQ(Remove_Media_Source_From_Conf("bob", "Nowhere"), -22);
    // A user without a section gives -161, while an unknown share gives -22.
    EXPECT_EQ(Remove_Media_Source_From_Conf("mallory", "Travel"), -161);
}

TEST_F(Media_Sources, WholeFileWalksAddAndRemoveEverywhere)
{
    // Add_Default_Media_Source appends the share to every section, "@General" included.
    ASSERT_EQ(Add_Default_Media_Source("Lumaro"), 0);
    for (const char* section : {"@General", "alice", "bob"})
        EXPECT_EQ(Path(section), "[\"Home\",\"Photos\",\"Lumaro\"]") << section;
    // Remove_Share_Folder_From_Conf takes the share out of every section.
    ASSERT_EQ(Remove_Share_Folder_From_Conf("Photos"), 0);
    for (const char* section : {"@General", "alice", "bob"})
        EXPECT_EQ(Path(section), "[\"Home\",\"Lumaro\"]") << section;
    // Each walk issued one reload, two in all.
    EXPECT_EQ(Reloads(), 2u);

    // A section without a readable list stops the walk before anything is written.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, "bob", "path", "{broken"), 0);
    // The byte-for-byte comparison proves that "@General" and alice, which sit in the file before
    // bob, were not rewritten either.
    std::string before = Content(LM_SETTING_CONF_PATH);
    EXPECT_EQ(Add_Default_Media_Source("Travel"), -193);
    EXPECT_EQ(Content(LM_SETTING_CONF_PATH), before);
    // A null share is rejected with its own code, -22.
    EXPECT_EQ(Add_Default_Media_Source(nullptr), -22);
}

TEST_F(Media_Sources, WalksNeedTheFile)
{
    ASSERT_EQ(unlink(Lm_Path(LM_SETTING_CONF_PATH).c_str()), 0);
    EXPECT_EQ(Add_Default_Media_Source("Travel"), -193);
    EXPECT_EQ(Remove_Share_Folder_From_Conf("Travel"), -193);
    EXPECT_EQ(Remove_Media_Source_From_Conf("alice", "Travel"), -193);
    EXPECT_EQ(Remove_User_From_Conf("alice"), -193);
    // None of the four calls recreates the file, unlike Add_Media_Source_To_Conf in
    // AddingCreatesAMissingFileAndSection.
    EXPECT_FALSE(Exists(LM_SETTING_CONF_PATH));
}

TEST_F(Media_Sources, RemovingAUserWithdrawsOnlyTheSourcesNobodyElseHas)
{
    // After this add, Travel is listed only by bob.
    ASSERT_EQ(Add_Media_Source_To_Conf("bob", "Travel"), 0);
    size_t before = Reloads();
    ASSERT_EQ(Remove_User_From_Conf("bob"), 0);
    EXPECT_EQ(Section_Names(LM_SETTING_CONF_PATH), (std::vector<std::string>{"@General", "alice"}));
    // alice still has Home and Photos; Travel was bob's alone.
    EXPECT_EQ(Path("@General"), "[\"Home\",\"Photos\"]");
    // Removing the user changed "@General" and therefore cost one reload.
    EXPECT_EQ(Reloads(), before + 1);
    // With bob's section already gone, a second removal returns -193.
    EXPECT_EQ(Remove_User_From_Conf("bob"), -193);
}

TEST_F(Media_Sources, UploadDestinationMustBeASource)
{
    std::string before = Content(LM_SETTING_CONF_PATH);
    // Travel is not in alice's list, so it is refused with -163 and the file stays untouched.
    EXPECT_EQ(Set_User_Defualt_Upload_Destination("alice", 0, "Travel"), -163);
    EXPECT_EQ(Content(LM_SETTING_CONF_PATH), before);

    ASSERT_EQ(Set_User_Defualt_Upload_Destination("alice", 0, "Photos"), 0);
    // The sentinel 7 shows that the getter overwrites the flag when the keys exist.
    int shared = 7;
    char* share = nullptr;
    ASSERT_EQ(Get_User_Defualt_Upload_Destination("alice", shared, &share), 0);
    EXPECT_STREQ(share, "Photos");
    EXPECT_EQ(shared, 0);
    free(share);
    // With destination Photos and flag 0, both checks answer 0.
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Home("alice"), 0);
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Public_Share_Space("alice"), 0);

    // The shared space is "Photos" whatever the destination says.
    ASSERT_EQ(Add_Media_Source_To_Conf("alice", "Travel"), 0);
    // Travel is in alice's list now, so the setter accepts it with the shared flag set.
    ASSERT_EQ(Set_User_Defualt_Upload_Destination("alice", 1, "Travel"), 0);
    ASSERT_EQ(Get_User_Defualt_Upload_Destination("alice", shared, &share), 0);
    EXPECT_STREQ(share, "Photos");
    EXPECT_EQ(shared, 1);
    free(share);
    // The shared-space check follows the stored flag and answers 1, while the home check answers
    // 0.
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Public_Share_Space("alice"), 1);
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Home("alice"), 0);

    // "Home" is accepted even though it is no host share; the home check then answers 1.
    ASSERT_EQ(Set_User_Defualt_Upload_Destination("alice", 0, "Home"), 0);
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Home("alice"), 1);
    EXPECT_EQ(Set_User_Defualt_Upload_Destination("alice", 0, nullptr), -22);
    // A null share gives -22, but a null user in the check gives -161.
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Home(nullptr), -161);
}

TEST_F(Media_Sources, MissingUploadKeysReadAsHomeAndAreStored)
{
    // Writing "path" alone creates carol's section with no upload keys at all.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, "carol", "path", "[\"Photos\"]"), 0);
    int shared = 7;
    char* share = nullptr;
    ASSERT_EQ(Get_User_Defualt_Upload_Destination("carol", shared, &share), 0);
    EXPECT_STREQ(share, "Home");
    EXPECT_EQ(shared, 7); // not written when the keys were missing
    free(share);
    // Reading the missing keys also stored their defaults: "Home" and "false".
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "carol", "upload_destination"), "Home");
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "carol", "is_upload_dest_shared_space"), "false");

    ASSERT_EQ(Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, "dora", "path", "[]"), 0);
    // The home check fills in the missing destination as "Home" and answers 1.
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Home("dora"), 1);
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "dora", "upload_destination"), "Home");
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, "erin", "path", "[]"), 0);
    // The shared-space check stores "false" and answers 0.
    EXPECT_EQ(Is_Default_Upload_Destinaiton_Public_Share_Space("erin"), 0);
    EXPECT_EQ(Value(LM_SETTING_CONF_PATH, "erin", "is_upload_dest_shared_space"), "false");
}

TEST_F(Media_Sources, InnerListUpdates)
{
    EXPECT_EQ(Remove_Media_Source_Inner("alice", "Travel"), 0); // not listed: stored unchanged
    EXPECT_EQ(Path("alice"), "[\"Home\",\"Photos\"]");
    // Removing from a user without a section returns -193.
    EXPECT_EQ(Remove_Media_Source_Inner("nobody", "Photos"), -193);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, "bob", "path", "oops"), 0);
    EXPECT_EQ(Add_Media_Source_Inner("bob", "Travel"), 0); // unreadable list left as it is
    EXPECT_EQ(Path("bob"), "oops");
    // Removing from an unreadable list fails with -193, whereas adding to it returned 0.
    EXPECT_EQ(Remove_Media_Source_Inner("bob", "Photos"), -193);
    // A null user is rejected with -22.
    EXPECT_EQ(Add_Media_Source_Inner(nullptr, "Photos"), -22);
}

} // namespace
