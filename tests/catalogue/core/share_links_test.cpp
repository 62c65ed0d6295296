// Share-link store: records and their passwords, expiry, URLs, listings, edits and removals.
#include "catalogue/core/lmsharelib.h"

#include "host/network.h"
#include "tests/catalogue/core/settings_world.h"

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

namespace {

// The album most tests use; records for other albums use IDs of the same "GE:" plus number form,
// as the bad-request cases require.
const char kAlbum[] = "GE:1700000000";

// The helpers build LM_Share_Setting requests, send them to Add_Share_To_Conf and read single keys
// back from the share file through the Settings_World readers.
class Share_Links : public Settings_World {
protected:
    // Fills a request; null texts stay null.
    static void Fill(LM_Share_Setting& s, const char* album, const char* user, const char* type,
                     const char* password = nullptr, const char* end = nullptr, int urlType = 4)
    {
        // The edit test refills one setting several times, so the previous texts are released
        // before the new copies are made.
        s.Release_Setting();
        s.pszAlbumID = album ? strdup(album) : nullptr;
        s.pszUser = user ? strdup(user) : nullptr;
        s.pszType = type ? strdup(type) : nullptr;
        s.pszPassword = password ? strdup(password) : nullptr;
        s.pszEndDate = end ? strdup(end) : nullptr;
        // 4 is the type the listing falls back to for an unknown url_type. The bad-request cases
        // show that 0 and 5 are refused for a public link.
        s.nSharelinkType = urlType;
    }

    static int Add(const char* album, const char* user, const char* type, const char* password = nullptr,
                   const char* end = nullptr, int urlType = 4)
    {
        LM_Share_Setting s;
        Fill(s, album, user, type, password, end, urlType);
        // Returns the store's code: 0 on success, or a negative value such as -22 for a refused
        // request.
        return Add_Share_To_Conf(s);
    }

    // A "login" request with no password and url type 0. SharingWithUsersKeepsTheLinkPassword
    // shows it is accepted even though 0 is refused for a public link, and that an earlier
    // url_type of 3 stays in place.
    static int Share_With(const char* album, const char* user, const char* listText)
    {
        LM_Share_Setting s;
        Fill(s, album, user, "login", nullptr, nullptr, 0);
        // Set after Fill, because Fill starts by releasing the whole setting.
        s.ptjlSharetoUserList = Json_From_String(listText);
        return Add_Share_To_Conf(s);
    }

    // A local date some days from today, "%04d-%02d-%02d".
    static std::string Date_From_Today(int days)
    {
        // The cast to time_t keeps the day count times 86400 in time_t arithmetic. A negative
        // count goes back in time, so -1 gives yesterday's local date.
        time_t when = time(nullptr) + (time_t)days * 86400;
        struct tm local;
        localtime_r(&when, &local);
        // "YYYY-MM-DD" is 10 characters plus the terminator, which leaves room in 16.
        char text[16];
        strftime(text, sizeof text, "%Y-%m-%d", &local);
        return text;
    }

    static std::string Field(const char* album, const char* key)
    {
        return Value(LM_SHARE_ALBUM_CONF_PATH, album, key);
    }
};

TEST_F(Share_Links, PasswordLinkOpensOnlyWithItsPassword)
{
    ASSERT_EQ(Add(kAlbum, "alice", "password", "s3cret-Pass"), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, "s3cret-Pass"), 0);
    // Only one letter's case differs, and that already fails with -217, so the comparison is
    // exact.
    EXPECT_EQ(Check_Share_Password(kAlbum, "s3cret-pass"), -217);
    EXPECT_EQ(Check_Share_Password(kAlbum, ""), -217);
    EXPECT_EQ(Check_Share_Password(kAlbum, nullptr), -217);
    EXPECT_EQ(Check_LM_Share_Link_Password(kAlbum, "s3cret-Pass"), 0);
    EXPECT_EQ(Check_LM_Share_Link_Password(kAlbum, "wrong"), -217);
    // An album with no record gives -74, which keeps it apart from a wrong password's -217.
    EXPECT_EQ(Check_Share_Password("GE:1", "s3cret-Pass"), -74);

    // Stored as a salted hash, in a private file.
    std::string content = Content(LM_SHARE_ALBUM_CONF_PATH);
    // No part of the clear password appears anywhere in the file, not only under the password key.
    EXPECT_EQ(content.find("s3cret"), std::string::npos);
    // The stored value begins with the crypt-style "$y$" prefix.
    EXPECT_EQ(Field(kAlbum, "password").rfind("$y$", 0), 0u);
    EXPECT_EQ(Mode(LM_SHARE_ALBUM_CONF_PATH), 0600u);
    char* type = nullptr;
    ASSERT_EQ(Get_Share_Link_Type(kAlbum, &type), 0);
    EXPECT_STREQ(type, "password");
    free(type);

    // The same password on another album gets its own salt.
    ASSERT_EQ(Add("GE:1700000001", "alice", "password", "s3cret-Pass"), 0);
    // The same password hashes differently for two albums, so each record carries its own salt.
    EXPECT_NE(Field("GE:1700000001", "password"), Field(kAlbum, "password"));
}

TEST_F(Share_Links, SharingWithUsersKeepsTheLinkPassword)
{
    ASSERT_EQ(Add(kAlbum, "alice", "password", "open sesame", Date_From_Today(3).c_str(), 3), 0);
    // The users request carries no password. The checks below show that the earlier hash, type,
    // expiry and url_type survive it.
    ASSERT_EQ(Share_With(kAlbum, "alice", "[\"bob\",\"carol\"]"), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, "open sesame"), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, ""), -217);
    EXPECT_EQ(Check_LM_Share_Link_Password(kAlbum, ""), -217);
    EXPECT_EQ(Field(kAlbum, "type"), "password");
    EXPECT_EQ(Field(kAlbum, "expire_date"), Date_From_Today(3));
    EXPECT_EQ(Field(kAlbum, "url_type"), "3");
    EXPECT_EQ(Field(kAlbum, "share_with_user"), "true");
    EXPECT_EQ(Field(kAlbum, "share_to"), "[\"bob\",\"carol\"]");
    EXPECT_EQ(Mode(LM_SHARE_ALBUM_CONF_PATH), 0600u);

    // Shared with users only: no link type, nothing to open.
    ASSERT_EQ(Share_With("GE:1700000002", "alice", "[\"bob\"]"), 0);
    // A record made only by sharing with users has an empty type. Both the type lookup and the
    // password check then answer -154.
    EXPECT_EQ(Field("GE:1700000002", "type"), "");
    EXPECT_EQ(Field("GE:1700000002", "share_with_user"), "true");
    char* type = nullptr;
    EXPECT_EQ(Get_Share_Link_Type("GE:1700000002", &type), -154);
    EXPECT_EQ(Check_Share_Password("GE:1700000002", "x"), -154);
}

TEST_F(Share_Links, PasswordLinkWithoutStoredPasswordNeverOpens)
{
    // A password link is refused with -22 when its password is empty or null, and nothing is
    // written: the file is never created.
    EXPECT_EQ(Add(kAlbum, "alice", "password", ""), -22);
    EXPECT_EQ(Add(kAlbum, "alice", "password", nullptr), -22);
    EXPECT_FALSE(Exists(LM_SHARE_ALBUM_CONF_PATH));

    // A record with an empty password, as an old or hand-made file may hold.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, kAlbum, "type", "password"), 0);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, kAlbum, "password", ""), 0);
    for (const char* given : {"", "anything"}) {
        EXPECT_EQ(Check_Share_Password(kAlbum, given), -217) << given;
        EXPECT_EQ(Check_LM_Share_Link_Password(kAlbum, given), -217) << given;
    }
    EXPECT_EQ(Check_Share_Password(kAlbum, nullptr), -217);
    // A clear-text password in a record is no hash: it opens nothing.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, kAlbum, "password", "plain"), 0);
    // A stored value without the hash form matches nothing, even the identical text.
    EXPECT_EQ(Check_Share_Password(kAlbum, "plain"), -217);
}

TEST_F(Share_Links, PublicLinkOpensWithAnything)
{
    ASSERT_EQ(Add(kAlbum, "alice", "public"), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, nullptr), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, "whatever"), 0);
    EXPECT_EQ(Check_LM_Share_Link_Password(kAlbum, nullptr), 0);
    // A public record still has every key, with an empty password, share_with_user set to "false"
    // and an empty share_to.
    EXPECT_EQ(Field(kAlbum, "password"), "");
    EXPECT_EQ(Field(kAlbum, "share_with_user"), "false");
    EXPECT_EQ(Field(kAlbum, "share_to"), "");
    // A null album is refused with -22 before any password question arises.
    EXPECT_EQ(Check_LM_Share_Link_Password(nullptr, "x"), -22);
}

TEST_F(Share_Links, RecordKeysAndCreationDate)
{
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, nullptr, 2), 0);
    // The keys are checked in file order, so adding or reordering a key in the writer breaks this
    // test.
    EXPECT_EQ(Section_Keys(LM_SHARE_ALBUM_CONF_PATH, kAlbum),
              (std::vector<std::string>{"albumID", "user", "type", "create_date", "expire_date", "password",
                                        "share_with_user", "share_to_all_user", "share_to", "url_type", "token",
                                        LM_SHARE_EPOCH_KEY}));
    // create_date comes from the number in the album ID, not from the clock. 1700000000 after
    // "GE:" is formatted in local time with the same "%Y-%m-%d-%H-%M" pattern.
    time_t created = 1700000000;
    struct tm local;
    localtime_r(&created, &local);
    char expected[32];
    strftime(expected, sizeof expected, "%Y-%m-%d-%H-%M", &local);
    EXPECT_EQ(Field(kAlbum, "create_date"), expected);
    EXPECT_EQ(Field(kAlbum, "url_type"), "2");
}

TEST_F(Share_Links, BadRequestsAreRefused)
{
    struct Case {
        const char* album;
        const char* user;
        const char* type;
        const char* end;
        int urlType;
    } cases[] = {
        {"DE:favorite", "alice", "public", nullptr, 4},
        {"GE:", "alice", "public", nullptr, 4},
        {"GE:0", "alice", "public", nullptr, 4},
        {"GE:-5", "alice", "public", nullptr, 4},
        {"GE:12x", "alice", "public", nullptr, 4},
        {"GE: 12", "alice", "public", nullptr, 4},
        {"ge:12", "alice", "public", nullptr, 4},
        {"GE:99999999999999999999", "alice", "public", nullptr, 4},
        {nullptr, "alice", "public", nullptr, 4},
        {kAlbum, nullptr, "public", nullptr, 4},
        {kAlbum, "alice", "secret", nullptr, 4},
        {kAlbum, "alice", nullptr, nullptr, 4},
        {kAlbum, "alice", "public", "2024-02-30", 4},
        {kAlbum, "alice", "public", "soon", 4},
        {kAlbum, "alice", "public", "2024-13-01", 4},
        {kAlbum, "alice", "public", nullptr, 0},
        {kAlbum, "alice", "public", nullptr, 5},
    };
    // Each case changes one thing, for example a zero, negative or overflowing album number, a
    // lower-case prefix, an impossible day such as Feb 30, a month of 13, or url type 0 or 5.
    // Every one must give -22.
    for (const Case& c : cases) {
        LM_Share_Setting s;
        Fill(s, c.album, c.user, c.type, nullptr, c.end, c.urlType);
        EXPECT_EQ(Add_Share_To_Conf(s), -22) << (c.album ? c.album : "null") << " " << (c.end ? c.end : "");
    }
    // Refused requests leave no trace: the share file is never created.
    EXPECT_FALSE(Exists(LM_SHARE_ALBUM_CONF_PATH));
}

TEST_F(Share_Links, ExpiryDateIsStoredReformattedAndEndsWithItsDay)
{
    const std::string yesterday = Date_From_Today(-1);
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, yesterday.c_str()), 0);
    EXPECT_EQ(Is_LM_Share_Link_Expired(kAlbum), 1);
    char* type = nullptr;
    // A link that has expired gives -62 from the type lookup, not its type.
    EXPECT_EQ(Get_Share_Link_Type(kAlbum, &type), -62);

    // Adding for an album that already has a record replaces it, so each step here tests one
    // expiry.
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, Date_From_Today(0).c_str()), 0);
    EXPECT_EQ(Is_LM_Share_Link_Expired(kAlbum), 0); // live until the end of today
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, ""), 0);
    EXPECT_EQ(Is_LM_Share_Link_Expired(kAlbum), 0); // never expires

    // Only the three numbers are kept: trailing text cannot reach the file.
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, "2999-1-5\n[GE:1]\ntype = public"), 0);
    EXPECT_EQ(Field(kAlbum, "expire_date"), "2999-01-05");
    EXPECT_EQ(Section_Names(LM_SHARE_ALBUM_CONF_PATH), (std::vector<std::string>{kAlbum}));

    // Records that cannot be read as a date count as expired.
    EXPECT_EQ(Is_LM_Share_Link_Expired("GE:42"), 1);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, kAlbum, "expire_date", "2999-02-30"), 0);
    EXPECT_EQ(Is_LM_Share_Link_Expired(kAlbum), 1);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, kAlbum, "expire_date", "tomorrow"), 0);
    EXPECT_EQ(Is_LM_Share_Link_Expired(kAlbum), 1);
}

TEST_F(Share_Links, UrlsFollowTheHostsNetwork)
{
    // Without a record there is no token to put in a URL, so the call fails with -74.
    EXPECT_EQ(Get_Album_Share_Links(kAlbum, 0, RAIIful_Json(Json_Dict_Init())), -74);  // no record, no token
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, nullptr, 4), 0);
    Lm_Link_Record link;
    ASSERT_EQ(Read_Share_Link_Record(kAlbum, link), 0);
    // Every URL ends with the record's own token, so a link that does not carry it is rejected.
    const std::string token = "&token=" + link.strToken;
    ASSERT_EQ(Host_Set_Network("lan_ip", "192.168.7.9"), 0);
    RAIIful_Json plain(Json_Dict_Init());
    ASSERT_EQ(Get_Album_Share_Links(kAlbum, 0, plain), 0);
    const char* text = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(plain, "lan", &text), 0);
    // With the secure flag 0 the LAN URL uses http and port 8080.
    EXPECT_EQ(text, "http://192.168.7.9:8080/apps/lumaro?albumId=GE:1700000000" + token);
    // Every address kind is always present in the result, and an address that is not configured is
    // empty rather than missing.
    for (const char* key : {"farlink", "ddns", "wan"}) {
        ASSERT_EQ(Json_Dict_Find_Str(plain, key, &text), 0) << key;
        EXPECT_STREQ(text, "") << key;
    }
    int type = 0;
    // With only a LAN address the default URL type is 4. Once a WAN address and DDNS host are set
    // it becomes 2, and with the relay switched on it becomes 1.
    Get_Default_Sharelink_URL_Type(type);
    EXPECT_EQ(type, 4);

    ASSERT_EQ(Host_Set_Network("wan_ip", "203.0.113.5"), 0);
    ASSERT_EQ(Host_Set_Network("ddns_host", "lib.example.net"), 0);
    ASSERT_EQ(Host_Set_Nas_Conf("HttpsPort", "9443"), 0);
    RAIIful_Json secured(Json_Dict_Init());
    // The secure flag 1 switches to https on the host's HttpsPort, here 9443.
    ASSERT_EQ(Get_Album_Share_Links(kAlbum, 1, secured), 0);
    ASSERT_EQ(Json_Dict_Find_Str(secured, "wan", &text), 0);
    EXPECT_EQ(text, "https://203.0.113.5:9443/apps/lumaro?albumId=GE:1700000000" + token);
    ASSERT_EQ(Json_Dict_Find_Str(secured, "ddns", &text), 0);
    EXPECT_EQ(text, "https://lib.example.net:9443/apps/lumaro?albumId=GE:1700000000" + token);
    Get_Default_Sharelink_URL_Type(type);
    EXPECT_EQ(type, 2);

    ASSERT_EQ(Host_Set_Network("relay_id", "box42"), 0);
    Get_Default_Sharelink_URL_Type(type);
    EXPECT_EQ(type, 2); // a known ID without the relay service on is no relay link
    ASSERT_EQ(Host_Set_Network("relay_enabled", "yes"), 0);
    Get_Default_Sharelink_URL_Type(type);
    EXPECT_EQ(type, 1);
    RAIIful_Json relayed(Json_Dict_Init());
    ASSERT_EQ(Get_Album_Share_Links(kAlbum, 0, relayed), 0);
    ASSERT_EQ(Json_Dict_Find_Str(relayed, "farlink", &text), 0);
    // The relay URL is built from the relay ID and HOST_DEFAULT_RELAY_SUFFIX, with no port.
    EXPECT_EQ(std::string(text), std::string("https://box42") + HOST_DEFAULT_RELAY_SUFFIX +
                                     "/apps/lumaro?albumId=GE:1700000000" + token);
    EXPECT_EQ(Get_Album_Share_Links(nullptr, 0, relayed), -22);
}

TEST_F(Share_Links, OwnersSeeTheirRecordsWithoutPasswords)
{
    ASSERT_EQ(Add(kAlbum, "alice", "password", "pw", "2999-12-31", 3), 0);
    ASSERT_EQ(Add("GE:1700000001", "bob", "public"), 0);
    ASSERT_EQ(Add("GE:1700000002", "alice", "public"), 0);
    // The url_type is set by hand to a value the store never writes, so the listing's fallback can
    // be checked.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, "GE:1700000002", "url_type", "7"), 0);

    // Both keys are filled in first, so the test can see which of them the call overwrites:
    // share_link is replaced, share_user keeps what the caller put there.
    RAIIful_Json dict(Json_Dict_Init());
    Json_Dict_Add_Str(dict, "share_link", "none");
    Json_Dict_Add_Str(dict, "share_user", "none");
    ASSERT_EQ(Get_Share_Setting_From_LinkID(kAlbum, "alice", dict), 0);
    const char* text = nullptr;
    json_object* absent = nullptr;
    // The owner's view never includes the password key, not even its hash.
    EXPECT_NE(Json_Dict_Find_Obj(dict, "password", &absent), 0);
    ASSERT_EQ(Json_Dict_Find_Str(dict, "expiration", &text), 0);
    EXPECT_STREQ(text, "date");
    ASSERT_EQ(Json_Dict_Find_Str(dict, "share_link", &text), 0);
    EXPECT_STREQ(text, "disable");
    ASSERT_EQ(Json_Dict_Find_Str(dict, "share_user", &text), 0);
    EXPECT_STREQ(text, "none");
    int type = 0;
    ASSERT_EQ(Json_Dict_Find_Int(dict, "url_type", &type), 0);
    EXPECT_EQ(type, 3);
    json_object* list = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(dict, "share_to", &list), 0);
    EXPECT_EQ(Json_List_Size(list), 0);

    RAIIful_Json other(Json_Dict_Init());
    // Someone who is not the owner gets -13, and an album with no record gets -74.
    EXPECT_EQ(Get_Share_Setting_From_LinkID(kAlbum, "bob", other), -13);
    EXPECT_EQ(Get_Share_Setting_From_LinkID("GE:5", "alice", other), -74);

    RAIIful_Json mine(Json_List_Init());
    ASSERT_EQ(Get_Shares_By_User("alice", mine), 0);
    ASSERT_EQ(Json_List_Size(mine), 2);
    // Only alice's two records are listed; bob's record is left out. The second entry is the
    // record added later.
    json_object* second = Json_List_Child(mine, 1);
    ASSERT_EQ(Json_Dict_Find_Str(second, "albumID", &text), 0);
    EXPECT_STREQ(text, "GE:1700000002");
    ASSERT_EQ(Json_Dict_Find_Int(second, "url_type", &type), 0);
    EXPECT_EQ(type, 4); // 7 is no URL type: the default is listed
    ASSERT_EQ(Json_Dict_Find_Str(second, "expiration", &text), 0);
    EXPECT_STREQ(text, "forever");
    EXPECT_NE(Json_Dict_Find_Obj(second, "password", &absent), 0);
}

TEST_F(Share_Links, EditsBelongToTheOwner)
{
    ASSERT_EQ(Add(kAlbum, "alice", "public", nullptr, nullptr, 4), 0);
    LM_Share_Setting edit;
    Fill(edit, kAlbum, "bob", "password", "new", nullptr, 4);
    // An edit by someone who is not the owner is refused with -13. An edit of an album with no
    // record gives -22, not the -74 of a lookup.
    EXPECT_EQ(Edit_Share_Setting_From_LinkID(edit), -13);
    Fill(edit, "GE:5", "alice", "public");
    EXPECT_EQ(Edit_Share_Setting_From_LinkID(edit), -22);

    Fill(edit, kAlbum, "alice", "password", "new", "2999-06-01", 3);
    ASSERT_EQ(Edit_Share_Setting_From_LinkID(edit), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, "new"), 0);
    EXPECT_EQ(Field(kAlbum, "expire_date"), "2999-06-01");
    EXPECT_EQ(Field(kAlbum, "url_type"), "3");

    // An edit without a password keeps the stored one.
    Fill(edit, kAlbum, "alice", "password", nullptr, nullptr, 3);
    ASSERT_EQ(Edit_Share_Setting_From_LinkID(edit), 0);
    EXPECT_EQ(Check_Share_Password(kAlbum, "new"), 0);
    EXPECT_EQ(Field(kAlbum, "expire_date"), "");

    EXPECT_EQ(Edit_Sharelink_Default_URL_Type("alice", kAlbum, 5), -22);
    EXPECT_EQ(Edit_Sharelink_Default_URL_Type("bob", kAlbum, 2), -13);
    EXPECT_EQ(Edit_Sharelink_Default_URL_Type("alice", "GE:5", 2), -22);
    ASSERT_EQ(Edit_Sharelink_Default_URL_Type("alice", kAlbum, 2), 0);
    EXPECT_EQ(Field(kAlbum, "url_type"), "2");
    // This hand-made record has only a type key. The url-type edit then fails with -42, which is
    // neither the owner error nor the bad-request error.
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, "GE:6", "type", "public"), 0);
    EXPECT_EQ(Edit_Sharelink_Default_URL_Type("alice", "GE:6", 2), -42);
    EXPECT_EQ(Mode(LM_SHARE_ALBUM_CONF_PATH), 0600u);
}

TEST_F(Share_Links, RemovalsByAlbumAndByUser)
{
    // Removing from a file that does not exist yet gives -74.
    EXPECT_EQ(Remove_Share_From_Conf(kAlbum), -74); // no file
    ASSERT_EQ(Share_With(kAlbum, "alice", "[\"carol\",\"bob\"]"), 0);
    ASSERT_EQ(Add("GE:1700000001", "bob", "public"), 0);
    ASSERT_EQ(Add("GE:1700000002", "carol", "public"), 0);

    // Removing a user deletes that user's own records and also takes the user's name out of other
    // records' share_to lists.
    ASSERT_EQ(Remove_Share_By_User("bob"), 0);
    EXPECT_EQ(Section_Names(LM_SHARE_ALBUM_CONF_PATH), (std::vector<std::string>{kAlbum, "GE:1700000002"}));
    EXPECT_EQ(Field(kAlbum, "share_to"), "[\"carol\"]");
    EXPECT_EQ(Mode(LM_SHARE_ALBUM_CONF_PATH), 0600u);

    // Removing again gives -74, the same code as an album that never had a record.
    EXPECT_EQ(Remove_Share_From_Conf("GE:1700000001"), -74);
    ASSERT_EQ(Remove_Share_From_Conf("GE:1700000002"), 0);
    EXPECT_EQ(Section_Names(LM_SHARE_ALBUM_CONF_PATH), (std::vector<std::string>{kAlbum}));
    EXPECT_EQ(Remove_Share_From_Conf(nullptr), -22);
    EXPECT_EQ(Remove_Share_By_User(nullptr), -22);
}

TEST_F(Share_Links, ConcurrentRemovalsFromOneRecordAllTakeEffect)
{
    const int kUsers = 20;
    std::string list = "[";
    for (int i = 0; i < kUsers; ++i)
        list += (i ? ",\"user" : "\"user") + std::to_string(i) + "\"";
    list += "]";
    ASSERT_EQ(Share_With(kAlbum, "alice", list.c_str()), 0);
    // Each child removes one user from the same record at the same time. If any child's update
    // were lost, a name would remain in share_to.
    ASSERT_TRUE(Run_In_Children(kUsers, [](int i) { return Remove_Share_By_User(("user" + std::to_string(i)).c_str()); }));
    EXPECT_EQ(Field(kAlbum, "share_to"), "[]");
    EXPECT_EQ(Mode(LM_SHARE_ALBUM_CONF_PATH), 0600u);
}

} // namespace
