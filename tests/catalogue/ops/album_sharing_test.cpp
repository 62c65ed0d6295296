// Album sharing as library calls on a real catalogue and a real share-link store: share bits only
// added or switched one at a time, recipients' rows, names, removal, and the owner's view.
#include "catalogue/core/share_links.h"
#include "catalogue/ops/album_sharing.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Fixture with one trip folder in the shared Photos root: beach.jpg in albums 1, 12 and 11,
// dunes.jpg in 12 only. It adds general albums GE:1 and GE:12 of alice and GE:7 of bob, all
// unshared and listed.
class AlbumSharing : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        Fx_Folder trip = add_folder(share_root("Photos"), "trip");
        Fx_Media in_both;
        // The element order matters: removing album 1 later must leave [0,12,11] in this order.
        in_both.generalAlbum = "[0,1,12,11]";
        beach = add_media(trip, "beach.jpg", in_both);
        Fx_Media in_twelve;
        in_twelve.generalAlbum = "[0,12]";
        dunes = add_media(trip, "dunes.jpg", in_twelve);
        album("GE:1", "alice", "Trip");
        album("GE:12", "alice", "Beach");
        album("GE:7", "bob", "Bike");
    }

    // Inserts a general album row with flag 4 and both times 1; listed goes to is_general_album
    // and share holds the share bits. Text values pass through quote().
    void album(const std::string& id, const std::string& user, const std::string& name, int share = 0,
               int listed = 1)
    {
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user, is_general_album, share) "
             "VALUES (" +
             quote(id) + ", 4, 'general', " + quote(name) + ", 1, 1, " + quote(user) + ", " +
             std::to_string(listed) + ", " + std::to_string(share) + ");");
    }

    // "name/share/is_general_album" of the album, or "<none>".
    std::string state(const char* id)
    {
        return one(std::string("SELECT name || '/' || share || '/' || is_general_album FROM LM_Album WHERE albumID = '") +
                   id + "';");
    }

    // "share_to/all" of the album's recipients' row, or "<none>".
    std::string recipients(const char* id)
    {
        return one(std::string("SELECT share_to || '/' || \"all\" FROM LM_Share WHERE albumID = '") + id + "';");
    }

    // Everything the writers may change, for "nothing changed" checks.
    std::string everything()
    {
        // LM_Share can be empty, and group_concat over no rows yields NULL; one NULL would make
        // the whole concatenation NULL and hide any change, hence the IFNULL there.
        return one("SELECT (SELECT group_concat(albumID || name || share || is_general_album, ' ') FROM LM_Album) || "
                   "(SELECT IFNULL(group_concat(albumID || share_to || \"all\", ' '), '') FROM LM_Share) || "
                   "(SELECT group_concat(general_album, ' ') FROM LM_Media);");
    }

    // The caller takes the list, either in a RAIIful_Json or as a setting's recipient list.
    static json_object* names(const std::vector<std::string>& users)
    {
        json_object* list = Json_List_Init();
        for (const std::string& user : users)
            Json_List_Add_Str(list, user.c_str());
        return list;
    }

    // A link record of the album in the share-link store.
    static void record(const char* album, const char* owner, const char* type, const char* expiry = nullptr)
    {
        // Only a password record gets a password, only a login record names bob, and an expiry is
        // set only when given.
        LM_Share_Setting setting;
        setting.pszAlbumID = strdup(album);
        setting.pszUser = strdup(owner);
        setting.pszType = strdup(type);
        setting.nSharelinkType = 4;
        if (expiry)
            setting.pszEndDate = strdup(expiry);
        if (!strcmp(type, "password"))
            setting.pszPassword = strdup("secret");
        if (!strcmp(type, "login"))
            setting.ptjlSharetoUserList = names({"bob"});
        // An ASSERT in this void helper ends only the helper; the calling test goes on with
        // whatever the store then holds.
        ASSERT_EQ(Add_Share_To_Conf(setting), 0) << album;
    }

    static std::string local_date(int days_from_today)
    {
        // Whole days of 86,400 seconds from now, printed as the local date in the same form as the
        // expiry dates written to the store.
        time_t t = time(nullptr) + days_from_today * 86400;
        struct tm tmv;
        localtime_r(&t, &tmv);
        char text[16];
        strftime(text, sizeof(text), "%Y-%m-%d", &tmv);
        return text;
    }

    static std::string text(json_object* dict, const char* key)
    {
        json_object* value = nullptr;
        if (!json_object_object_get_ex(dict, key, &value))
            return "<absent>";
        // json_object_get_string renders booleans as true or false, which is how the is_share_link
        // checks read them.
        return json_object_get_string(value);
    }

    std::string beach, dunes;
};

TEST_F(AlbumSharing, SharingOnlyAddsBitsAndKeepsTheRecipientsALinkShareDoesNotName)
{
    RAIIful_Json bob(names({"bob"}));
    // After the name come the everyone flag, the recipient list and the link flag. A list sets
    // share to 1 and writes the recipients row with all 0.
    ASSERT_EQ(Share_General_Album("alice", "GE:1", nullptr, 0, bob, 0), 0);
    EXPECT_EQ(state("GE:1"), "Trip/1/1");
    EXPECT_EQ(recipients("GE:1"), "[0,\"bob\"]/0");

    // Adding the link bit alone turns share 1 into 3 and keeps bob's row, as no list is given.
    ASSERT_EQ(Share_General_Album("alice", "GE:1", nullptr, 0, nullptr, 1), 0);
    EXPECT_EQ(state("GE:1"), "Trip/3/1");
    EXPECT_EQ(recipients("GE:1"), "[0,\"bob\"]/0");

    // Sharing with everyone rewrites the row; the bits stay on.
    ASSERT_EQ(Share_General_Album("alice", "GE:1", nullptr, 1, nullptr, 0), 0);
    EXPECT_EQ(state("GE:1"), "Trip/3/1");
    EXPECT_EQ(recipients("GE:1"), "[0]/1");
    // Get_Album_Share_Status reads back the share value, 3 here.
    EXPECT_EQ(Get_Album_Share_Status("GE:1"), 3);
}

TEST_F(AlbumSharing, RecipientsAndNamesAreTakenAsTextNotAsSql)
{
    // Quotes, a backslash and a statement terminator must be stored as written, both as the name
    // and among the recipients.
    const char* odd = "o'h\"a\\r'); DROP TABLE LM_Album; --";
    RAIIful_Json list(names({odd, "bob"}));
    ASSERT_EQ(Share_General_Album("alice", "GE:1", odd, 0, list, 0), 0);
    EXPECT_EQ(state("GE:1"), std::string(odd) + "/1/1");
    RAIIful_Json stored(Json_From_String(one("SELECT share_to FROM LM_Share WHERE albumID = 'GE:1';").c_str()));
    // The stored list is the leading 0 then the two names, so the odd name is element 1.
    ASSERT_EQ(Json_List_Size(stored), 3);
    EXPECT_STREQ(Json_Get_String(Json_List_Child(stored, 1)), odd);
    EXPECT_STREQ(Json_Get_String(Json_List_Child(stored, 2)), "bob");
}

TEST_F(AlbumSharing, ANameTakenByAnotherGeneralAlbumOfTheOwnerKeepsNothing)
{
    // CU:3 is inserted through the general helper then turned custom, so only its type sets it
    // apart from a clashing general album.
    album("CU:3", "alice", "Custom");
    exec("UPDATE LM_Album SET type = 'custom' WHERE albumID = 'CU:3';");
    std::string before = everything();
    RAIIful_Json bob(names({"bob"}));
    // Beach belongs to alice's GE:12, so the call fails with -114 and writes none of name, bits or
    // recipients.
    EXPECT_EQ(Share_General_Album("alice", "GE:1", "Beach", 0, bob, 1), -114);
    EXPECT_EQ(everything(), before);

    // Its own name, another user's album name and a custom album's name are free.
    EXPECT_EQ(Share_General_Album("alice", "GE:1", "Trip", 0, nullptr, 1), 0);
    EXPECT_EQ(Share_General_Album("alice", "GE:1", "Bike", 0, nullptr, 0), 0);
    EXPECT_EQ(Share_General_Album("alice", "GE:1", "Custom", 0, nullptr, 0), 0);
    EXPECT_EQ(state("GE:1"), "Custom/2/1");

    // The share dialog's edit renames without the test.
    EXPECT_EQ(Edit_Album_Share_Setting("alice", "GE:1", "Beach", 0, nullptr), 0);
    EXPECT_EQ(state("GE:1"), "Beach/2/1");
}

TEST_F(AlbumSharing, EditingTheSettingRewritesRecipientsAndLeavesTheBits)
{
    // The share value 2 set here must still read 2 after the edit.
    exec("UPDATE LM_Album SET share = 2 WHERE albumID = 'GE:1';");
    RAIIful_Json bob(names({"bob"}));
    ASSERT_EQ(Edit_Album_Share_Setting("alice", "GE:1", nullptr, 0, bob), 0);
    EXPECT_EQ(state("GE:1"), "Trip/2/1");
    EXPECT_EQ(recipients("GE:1"), "[0,\"bob\"]/0");
    ASSERT_EQ(Edit_Album_Share_Setting("alice", "GE:1", nullptr, 1, nullptr), 0);
    EXPECT_EQ(recipients("GE:1"), "[0]/1");
    // Neither everyone nor a list: the row stays.
    ASSERT_EQ(Edit_Album_Share_Setting("alice", "GE:1", nullptr, 0, nullptr), 0);
    EXPECT_EQ(recipients("GE:1"), "[0]/1");
}

TEST_F(AlbumSharing, TheStatusSwitchesTheBitOfItsTypeOnly)
{
    struct Case {
        int before;
        const char* type;
        int enable;
        int after;
    };
    // The type picks the bit: login switches value 1; share_link, public and password switch value
    // 2; the other bit stays. Names compare exactly, so LOGIN, everyone and the empty type change
    // nothing yet return 0. Example: 3 with login off gives 2.
    const Case cases[] = {
        {3, "login", 0, 2},      {3, "share_link", 0, 1}, {3, "public", 0, 1}, {3, "password", 0, 1},
        {0, "login", 1, 1},      {1, "public", 1, 3},     {2, "share_link", 1, 2}, {3, "LOGIN", 0, 3},
        {1, "everyone", 1, 1},   {2, "", 0, 2},
    };
    for (const Case& c : cases) {
        // Each case starts from its own share value rather than the previous case's result.
        exec("UPDATE LM_Album SET share = " + std::to_string(c.before) + " WHERE albumID = 'GE:1';");
        EXPECT_EQ(Edit_Album_Share_Status("alice", "GE:1", c.type, c.enable), 0) << c.type;
        EXPECT_EQ(Get_Album_Share_Status("GE:1"), c.after) << c.before << " " << c.type << " " << c.enable;
    }
}

TEST_F(AlbumSharing, TheListingFlagIsSetAsGiven)
{
    // A non-zero value is stored as 1, so 5 reads back as 1; the share bits stay 0.
    ASSERT_EQ(Set_Share_To_General_Album_Status("alice", "GE:1", 0), 0);
    EXPECT_EQ(state("GE:1"), "Trip/0/0");
    ASSERT_EQ(Set_Share_To_General_Album_Status("alice", "GE:1", 5), 0);
    EXPECT_EQ(state("GE:1"), "Trip/0/1");
}

TEST_F(AlbumSharing, EveryWriterRefusesOtherIdsAndOtherOwnersAndChangesNothing)
{
    RAIIful_Json bob(names({"bob"}));
    // Each writer gets arguments that would change rows if accepted, so an unchanged snapshot
    // shows every refusal wrote nothing.
    std::vector<std::pair<const char*, std::function<int(const char*, const char*)>>> writers = {
        {"share", [&](const char* u, const char* a) { return Share_General_Album(u, a, "X", 1, bob, 1); }},
        {"edit", [&](const char* u, const char* a) { return Edit_Album_Share_Setting(u, a, "X", 1, bob); }},
        {"status", [](const char* u, const char* a) { return Edit_Album_Share_Status(u, a, "login", 1); }},
        {"listed", [](const char* u, const char* a) { return Set_Share_To_General_Album_Status(u, a, 0); }},
        {"remove", [](const char* u, const char* a) { return Remove_Album_Share_Setting_And_Add_Into_General(u, a, 0); }},
    };
    struct Case {
        const char* user;
        const char* album;
        int rc;
    };
    // alice is the administrator nowhere here; bob owns GE:7, and the owner test is the same for all.
    const Case cases[] = {
        {nullptr, "GE:1", -22}, {"alice", nullptr, -22}, {"alice", "CU:1", -22}, {"alice", "ge:1", -22},
        {"alice", "1", -22},    {"bob", "GE:1", -13},    {"alice", "GE:7", -13}, {"alice", "GE:99", -13},
        {"ALICE", "GE:1", -13},
    };
    // Ill-formed IDs and null arguments give -22; a non-owner or an album that does not exist
    // gives -13, with user names compared exactly.
    std::string before = everything();
    for (const auto& writer : writers)
        for (const Case& c : cases)
            EXPECT_EQ(writer.second(c.user, c.album), c.rc)
                << writer.first << " " << (c.user ? c.user : "null") << " " << (c.album ? c.album : "null");
    EXPECT_EQ(everything(), before);
    // The status writer also refuses a null type.
    EXPECT_EQ(Edit_Album_Share_Status("alice", "GE:1", nullptr, 1), -22);
}

TEST_F(AlbumSharing, RemovingWithTheFlagKeepsTheAlbumListedAndUnshared)
{
    // GE:20 starts shared both ways (3), unlisted and with a recipients row.
    album("GE:20", "alice", "Hidden", 3, 0);
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:20', 'alice', '[0,\"bob\"]', 0);");
    // With the flag the album stays, becomes listed with share 0, and its recipients row goes.
    ASSERT_EQ(Remove_Album_Share_Setting_And_Add_Into_General("alice", "GE:20", 1), 0);
    EXPECT_EQ(state("GE:20"), "Hidden/0/1");
    EXPECT_EQ(recipients("GE:20"), "<none>");
}

TEST_F(AlbumSharing, RemovingWithoutTheFlagDeletesTheAlbumAndOnlyItsNumber)
{
    exec("UPDATE LM_Album SET share = 3 WHERE albumID = 'GE:1';");
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:1', 'alice', '[0]', 1);");
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:12', 'alice', '[0]', 1);");
    // GE:1 and GE:12 both get covers, order and recipients rows, and GE:1 has a cover for bob as
    // well, so the removal can be seen to touch GE:1's rows only.
    exec("INSERT INTO LM_Album_Cover (albumID, user, storage, inode, bbox) VALUES ('GE:1', 'alice', 'x', 1, ''), "
         "('GE:1', 'bob', 'x', 1, ''), ('GE:12', 'alice', 'x', 1, '');");
    exec("INSERT INTO LM_Album_Order (albumID, user) VALUES ('GE:1', 'alice'), ('GE:12', 'alice');");
    // Without the flag the album row, every cover of it whatever the user, its order and
    // recipients rows go. Each media list loses 1 as a whole element, so 11 and 12 remain.
    ASSERT_EQ(Remove_Album_Share_Setting_And_Add_Into_General("alice", "GE:1", 0), 0);
    EXPECT_EQ(state("GE:1"), "<none>");
    EXPECT_EQ(one("SELECT COUNT(*) FROM LM_Album_Cover WHERE albumID = 'GE:1';"), "0");
    EXPECT_EQ(one("SELECT COUNT(*) FROM LM_Album_Order WHERE albumID = 'GE:1';"), "0");
    EXPECT_EQ(recipients("GE:1"), "<none>");
    // Album 1 leaves by whole element: 11 and 12 stay.
    EXPECT_EQ(one("SELECT group_concat(general_album, ' ') FROM (SELECT general_album FROM LM_Media ORDER BY name);"),
              "[0,12,11] [0,12]");
    EXPECT_EQ(state("GE:12"), "Beach/0/1");
    EXPECT_EQ(recipients("GE:12"), "[0]/1");
    EXPECT_EQ(one("SELECT COUNT(*) FROM LM_Album_Cover WHERE albumID = 'GE:12';"), "1");
}

TEST_F(AlbumSharing, RemovingAnAlbumWhoseNumberDoesNotReadKeepsEverything)
{
    // The row exists and alice owns it, so the -22 comes from the number failing to read, and
    // nothing changes.
    album("GE:x1", "alice", "Odd", 2);
    std::string before = everything();
    EXPECT_EQ(Remove_Album_Share_Setting_And_Add_Into_General("alice", "GE:x1", 0), -22);
    EXPECT_EQ(everything(), before);
}

TEST_F(AlbumSharing, TheOwnersListJoinsTheStoreWithTheCatalogue)
{
    // Four albums cover an expired link, a switched-off password link, a link ending today and
    // switched-off users; GE:40 has a record but no row, GE:7 is bob's.
    album("GE:30", "alice", "Expired", 2);
    album("GE:31", "alice", "Switched off", 0);
    album("GE:32", "alice", "Today", 2);
    album("GE:33", "alice", "Users off", 0);
    record("GE:30", "alice", "public", local_date(-1).c_str());
    record("GE:31", "alice", "password");
    record("GE:32", "alice", "public", local_date(0).c_str());
    record("GE:33", "alice", "login");
    record("GE:40", "alice", "public");  // no album row
    record("GE:7", "bob", "public");

    RAIIful_Json list(Json_List_Init());
    // The list holds alice's five records and none of bob's.
    ASSERT_EQ(List_Share_Album("alice", list), 0);
    ASSERT_EQ(Json_List_Size(list), 5);
    std::map<std::string, json_object*> by_id;
    for (int i = 0; i < Json_List_Size(list); ++i)
        by_id[text(Json_List_Child(list, i), "albumID")] = Json_List_Child(list, i);
    ASSERT_EQ(by_id.count("GE:7"), 0u);

    json_object* expired = by_id["GE:30"];
    EXPECT_EQ(text(expired, "name"), "Expired");
    EXPECT_EQ(text(expired, "share_link"), "enable");
    // Yesterday's end date makes the link dead though its bit is on; an end date of today still
    // counts as live.
    EXPECT_EQ(text(expired, "is_share_link"), "false");
    EXPECT_EQ(text(expired, "is_general_album"), "true");
    EXPECT_EQ(text(by_id["GE:32"], "is_share_link"), "true");
    // With share 0, the kind the record holds reads disable and the other kind none.
    EXPECT_EQ(text(by_id["GE:31"], "share_link"), "disable");
    EXPECT_EQ(text(by_id["GE:31"], "share_user"), "none");
    EXPECT_EQ(text(by_id["GE:33"], "share_user"), "disable");
    EXPECT_EQ(text(by_id["GE:33"], "share_link"), "none");
    // A record without a row keeps only the store's fields, with no name or share states.
    EXPECT_EQ(text(by_id["GE:40"], "type"), "public");
    EXPECT_EQ(text(by_id["GE:40"], "name"), "<absent>");
    EXPECT_EQ(text(by_id["GE:40"], "share_link"), "<absent>");

    RAIIful_Json none(Json_List_Init());
    // A user without records gets an empty list and 0; a null user gets -22.
    EXPECT_EQ(List_Share_Album("carol", none), 0);
    EXPECT_EQ(Json_List_Size(none), 0);
    EXPECT_EQ(List_Share_Album(nullptr, none), -22);
}

TEST_F(AlbumSharing, AnUnreadableStoreFailsTheList)
{
    // The record comes first so the store file exists to be replaced by a directory, which makes
    // reading it fail with -193.
    record("GE:1", "alice", "public");
    std::string conf = root.path(LM_SHARE_ALBUM_CONF_PATH);
    ASSERT_EQ(unlink(conf.c_str()), 0);
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    RAIIful_Json list(Json_List_Init());
    EXPECT_EQ(List_Share_Album("alice", list), -193);
}

TEST_F(AlbumSharing, OneAlbumsSettingIsTheOwnersAlone)
{
    exec("UPDATE LM_Album SET share = 2 WHERE albumID = 'GE:1';");
    record("GE:1", "alice", "public", local_date(-2).c_str());
    RAIIful_Json setting(Json_Dict_Init());
    // The owner gets the catalogue name joined with the store's type; an end date two days back
    // leaves the link dead, its bit still reported as enable.
    ASSERT_EQ(Get_Album_Share_Setting("alice", "GE:1", setting), 0);
    EXPECT_EQ(text(setting, "name"), "Trip");
    EXPECT_EQ(text(setting, "type"), "public");
    EXPECT_EQ(text(setting, "share_link"), "enable");
    EXPECT_EQ(text(setting, "is_share_link"), "false");

    // Another user's link setting.
    RAIIful_Json theirs(Json_Dict_Init());
    // bob asking for alice's album setting is refused with -13.
    EXPECT_EQ(Get_Album_Share_Setting("bob", "GE:1", theirs), -13);

    // No record: the catalogue's part only, and nothing of an album the user does not own.
    RAIIful_Json plain(Json_Dict_Init());
    // Without a record alice gets the catalogue part only; for bob's GE:7 she gets an empty dict
    // and 0.
    ASSERT_EQ(Get_Album_Share_Setting("alice", "GE:12", plain), 0);
    EXPECT_EQ(text(plain, "name"), "Beach");
    EXPECT_EQ(text(plain, "share_link"), "none");
    EXPECT_EQ(text(plain, "type"), "<absent>");
    RAIIful_Json stranger(Json_Dict_Init());
    ASSERT_EQ(Get_Album_Share_Setting("alice", "GE:7", stranger), 0);
    EXPECT_EQ(json_object_object_length(stranger), 0);
    EXPECT_EQ(Get_Album_Share_Setting("alice", nullptr, stranger), -22);
}

TEST_F(AlbumSharing, ALinkSwitchedOffShowsDisableInItsSetting)
{
    exec("UPDATE LM_Album SET share = 0 WHERE albumID = 'GE:1';");
    record("GE:1", "alice", "password");
    RAIIful_Json setting(Json_Dict_Init());
    // Share 0 with a password record shows the link as disable and not live.
    ASSERT_EQ(Get_Album_Share_Setting("alice", "GE:1", setting), 0);
    EXPECT_EQ(text(setting, "share_link"), "disable");
    EXPECT_EQ(text(setting, "is_share_link"), "false");
}

TEST_F(AlbumSharing, TheStatusOfAnAlbumWithoutARowIsZero)
{
    // An album ID without a row answers 0, while a non-general ID is refused with -22.
    EXPECT_EQ(Get_Album_Share_Status("GE:404"), 0);
    EXPECT_EQ(Get_Album_Share_Status("CU:1"), -22);
}

}  // namespace
