// Single-media edits against a real catalogue and host fixture: descriptions of every length, favourite
// marks and covers, capture times set and shifted (rights first, all or nothing), and the basic information.
#include "catalogue/ops/media_edits.h"
#include "tests/support/read_model_fixture.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

namespace {

// Alice may write Photos and bob may only read it; every media of these tests lies in its folder
// 2024.
class MediaEdits : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        photos = add_folder(share_root("Photos"), "2024");
    }

    // A media of "Photos" whose file every account may write; the share's privilege decides.
    std::string photo(const std::string& name, long long time = 1700000000)
    {
        Fx_Media m;
        m.time = time;
        std::string id = add_media(photos, name, m);
        // Mode 0666 leaves the share privilege to decide; a test that wants a file alice cannot
        // write sets the mode back, as the 0644 below does.
        chmod(root.path(photos.path + "/" + name).c_str(), 0666);
        return id;
    }

    std::string column(const std::string& id, const char* col)
    {
        // IFNULL turns a NULL column into '<null>', so it compares apart from an empty string.
        return one(std::string("SELECT IFNULL(") + col + ", '<null>') FROM LM_Media WHERE " + where(id));
    }

    std::string zone_of(const std::string& id)
    {
        return one("SELECT timezone FROM LM_Timezone WHERE " + where(id));
    }

    // time, timeYear, timeYearMon, timeYearMonDate joined by "|".
    std::string times(const std::string& id)
    {
        return one("SELECT time || '|' || timeYear || '|' || timeYearMon || '|' || timeYearMonDate FROM LM_Media WHERE " +
                   where(id));
    }

    static std::string where(const std::string& id)
    {
        size_t colon = id.find(':');
        // IDs have the form v<n>:<inode>; for "v1:42" the colon is at 2, so substr(1, 1) gives "1"
        // and the clause reads storage = 'volume1' AND inFile = 42.
        return "storage = 'volume" + id.substr(1, colon - 1) + "' AND inFile = " + id.substr(colon + 1) + ";";
    }

    static json_object* list(const std::vector<std::string>& ids)
    {
        // The list is new and belongs to the caller; the tests hand it to RAIIful_Json.
        json_object* l = Json_List_Init();
        for (const std::string& id : ids)
            Json_List_Add_Str(l, id.c_str());
        return l;
    }

    Fx_Folder photos;
};

TEST_F(MediaEdits, DescriptionOfEveryLengthChangesOnlyItsRow)
{
    std::vector<std::string> media;
    for (int i = 0; i < 4; ++i)
        media.push_back(photo("d" + std::to_string(i) + ".jpg"));
    // All four rows start as 'kept', so any update reaching past media[1] shows as a count below
    // 3.
    exec("UPDATE LM_Media SET description = 'kept';");
    // Quotes and SQL in the text are text: the update stays inside its row whatever the length.
    const std::string pattern = "x' WHERE 1; -- \"quoted\" ";
    // Lengths run one by one from 900 to 1030, so every length around 1024 is tried.
    for (size_t length = 900; length <= 1030; ++length) {
        std::string text;
        while (text.size() < length)
            text += pattern;
        // The pattern is repeated past the length and then cut, so the cut falls at a different
        // point of the quotes and comment marks each time.
        text.resize(length);
        ASSERT_EQ(0, Update_File_Single_Column(media[1].c_str(), "description", text.c_str())) << length;
        ASSERT_EQ(text, column(media[1], "description")) << length;
        ASSERT_EQ("3", one("SELECT count(*) FROM LM_Media WHERE description = 'kept';")) << length;
    }
    // A null value stores an empty description, and only media[1] ends with one.
    EXPECT_EQ(0, Update_File_Single_Column(media[1].c_str(), "description", nullptr));
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Media WHERE description = '';"));

    // An empty ID, an ID with a prefix other than v, and a null column are each refused with -22,
    // and media[0] keeps its text.
    EXPECT_EQ(-22, Update_File_Single_Column("", "description", "x"));
    EXPECT_EQ(-22, Update_File_Single_Column("q1:5", "description", "x"));
    EXPECT_EQ(-22, Update_File_Single_Column(media[0].c_str(), nullptr, "x"));
    EXPECT_EQ("kept", column(media[0], "description"));
}

TEST_F(MediaEdits, FavouriteMarksAreOnePerUserAndUnmarkingDropsOnlyThatCover)
{
    std::string a = photo("a.jpg"), b = photo("b.jpg");
    RAIIful_Json ab(list({a, b})), onlyA(list({a}));
    ASSERT_EQ(0, Set_Media_Favorite_State("alice", ab, 1));
    // Marking a for alice a second time leaves a single alice entry in its favorite list.
    ASSERT_EQ(0, Set_Media_Favorite_State("alice", onlyA, 1));
    ASSERT_EQ(0, Set_Media_Favorite_State("bob", onlyA, 1));
    EXPECT_EQ("[0,\"alice\",\"bob\"]", column(a, "favorite"));
    EXPECT_EQ("[0,\"alice\"]", column(b, "favorite"));

    // alice's and bob's favourite covers, and alice's cover of another album, all at a.
    size_t colon = a.find(':');
    // key is a's storage and inode pair, spliced into each cover row.
    std::string key = "'volume1', " + a.substr(colon + 1);
    exec("INSERT INTO LM_Album_Cover (albumID, user, storage, inode, bbox) VALUES ('DE:favorite', 'alice', " + key +
         ", '[]'), ('DE:favorite', 'bob', " + key + ", '[]'), ('GE:1', 'alice', " + key + ", '[]');");
    RAIIful_Json onlyB(list({b}));
    // b has no cover rows, so unmarking it leaves all three covers.
    ASSERT_EQ(0, Set_Media_Favorite_State("alice", onlyB, 0));
    EXPECT_EQ("3", one("SELECT count(*) FROM LM_Album_Cover;"));
    ASSERT_EQ(0, Set_Media_Favorite_State("alice", onlyA, 0));
    EXPECT_EQ("[0,\"bob\"]", column(a, "favorite"));
    // Favourite covers are listed by user and the others by album, so "bob|GE:1" shows that only
    // alice's favourite cover at a went; her cover of GE:1 and bob's favourite cover stay.
    EXPECT_EQ("bob|GE:1", one("SELECT group_concat(CASE albumID WHEN 'DE:favorite' THEN user ELSE albumID END, '|') "
                              "FROM (SELECT * FROM LM_Album_Cover ORDER BY albumID);"));
    // Unmarking what is not marked changes nothing and succeeds.
    ASSERT_EQ(0, Set_Media_Favorite_State("alice", onlyA, 0));
    EXPECT_EQ("[0,\"bob\"]", column(a, "favorite"));

    // A bad ID anywhere in the list changes nothing.
    RAIIful_Json bad(list({b, "v1:x"}));
    // The valid b comes first in the list, so b's unchanged "[0]" shows that the whole list is
    // checked before any mark is written.
    EXPECT_EQ(-22, Set_Media_Favorite_State("carol", bad, 1));
    EXPECT_EQ("[0]", column(b, "favorite"));
    RAIIful_Json empty(Json_List_Init());
    // An empty list and a null user are each refused with -22.
    EXPECT_EQ(-22, Set_Media_Favorite_State("alice", empty, 1));
    EXPECT_EQ(-22, Set_Media_Favorite_State(nullptr, onlyA, 1));
}

TEST_F(MediaEdits, SingleCaptureTimeIsTheWallClockAtTheGivenOffset)
{
    std::string id = photo("t.jpg");
    const std::string before = times(id);
    struct Case {
        const char* user;
        const char* time;
        const char* zone;
        int rc;
        const char* times;  // after the call; null: unchanged
    } cases[] = {
        {"alice", "2024:05:03:09:00:00", "GMT+08:00", 0, "1714698000|2024|2024:05|2024:05:03"},
        {"alice", "2024:5:3:9:0:0", "GMT+08:00", 0, "1714698000|2024|2024:05|2024:05:03"},
        // Before 08:00 at +08:00 the day is still the given one, though UTC is on the day before.
        {"alice", "2024:01:01:07:00:00", "GMT+08:00", 0, "1704063600|2024|2024:01|2024:01:01"},
        {"alice", "2024:05:03:09:00:00", "GMT+8:00", -22, nullptr},
        {"alice", "2021:02:29:12:00:00", "GMT+08:00", -22, nullptr},
        {"alice", "2024:05:03", "GMT+08:00", -22, nullptr},
        {"bob", "2024:05:03:09:00:00", "GMT+08:00", -13, nullptr},
        {"nobody", "2024:05:03:09:00:00", "GMT+08:00", -13, nullptr},
    };
    for (const Case& c : cases) {
        // Each case starts from the same time and empty period columns.
        exec("UPDATE LM_Media SET time = '1700000000', timeYear = '', timeYearMon = '', timeYearMonDate = '';");
        EXPECT_EQ(c.rc, Set_Single_File_Time(c.user, id.c_str(), c.time, c.zone)) << c.user << " " << c.time;
        EXPECT_EQ(c.times ? c.times : before, times(id)) << c.user << " " << c.time << " " << c.zone;
    }
    // Only the accepted cases wrote a zone, and the last of them was GMT+08:00.
    EXPECT_EQ("GMT+08:00", zone_of(id));
    ASSERT_EQ(0, Set_Single_File_Time("alice", id.c_str(), "2024:05:03:09:00:00", "GMT-05:30"));
    EXPECT_EQ("GMT-05:30", zone_of(id));
    // Setting a new zone replaces the media's row in LM_Timezone instead of adding a second one.
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Timezone;"));

    // A time in the server zone's daylight-saving gap is a real time at the given offset.
    {
        // In Berlin, 2024-03-31 02:30 does not exist because clocks jump from 02:00 to 03:00;
        // 1711823400 is 18:30 UTC on 03-30, which is 02:30 at +08:00.
        ScopedZone berlin("Europe/Berlin");
        ASSERT_EQ(0, Set_Single_File_Time("alice", id.c_str(), "2024:03:31:02:30:00", "GMT+08:00"));
        EXPECT_EQ("1711823400|2024|2024:03|2024:03:31", times(id));
    }
    // A media that is not catalogued, or whose file is gone, has no real path.
    EXPECT_EQ(-22, Set_Single_File_Time("alice", "v1:999", "2024:05:03:09:00:00", "GMT+08:00"));
    // With the file removed the ID still has its row, yet the call answers -22.
    ASSERT_EQ(0, unlink(root.path(photos.path + "/t.jpg").c_str()));
    EXPECT_EQ(-22, Set_Single_File_Time("alice", id.c_str(), "2024:05:03:09:00:00", "GMT+08:00"));
    // A null user is refused with -22.
    EXPECT_EQ(-22, Set_Single_File_Time(nullptr, id.c_str(), "2024:05:03:09:00:00", "GMT+08:00"));
}

TEST_F(MediaEdits, ShiftMovesTheEarliestToTheTimeAndKeepsTheSpacing)
{
    // 10:00, 11:00 and 12:00 UTC on 2024-03-05, listed out of order and one of them twice.
    std::string a = photo("a.jpg", 1709632800), b = photo("b.jpg", 1709636400), c = photo("c.jpg", 1709640000);
    RAIIful_Json ids(list({b, c, a, b}));
    // Mode 2 moves the earliest, a at 10:00, to 09:00 and every other media by the same hour; the
    // duplicate b is shifted only once.
    ASSERT_EQ(0, Set_Files_Time("alice", ids, "2024:03:05:09:00:00", "GMT+00:00", 2));
    EXPECT_EQ("1709629200|2024|2024:03|2024:03:05", times(a));
    EXPECT_EQ("1709632800|2024|2024:03|2024:03:05", times(b));
    EXPECT_EQ("1709636400|2024|2024:03|2024:03:05", times(c));
    EXPECT_EQ("GMT+00:00", zone_of(b));

    // The period columns follow each shifted time at the given offset: 23:00, 00:00 and 01:00 there.
    ASSERT_EQ(0, Set_Files_Time("alice", ids, "2024:03:05:23:00:00", "GMT-02:00", 2));
    // 23:00 on 03-05 at -02:00 is 1709686800, 01:00 UTC on 03-06; b and c fall at 00:00 and 01:00
    // local on 03-06, so their date column changes while a's does not.
    EXPECT_EQ("1709686800|2024|2024:03|2024:03:05", times(a));
    EXPECT_EQ("1709690400|2024|2024:03|2024:03:06", times(b));
    EXPECT_EQ("1709694000|2024|2024:03|2024:03:06", times(c));
    EXPECT_EQ("GMT-02:00", zone_of(a));

    // Other modes give every media the one time.
    ASSERT_EQ(0, Set_Files_Time("alice", ids, "2024:5:3:9:0:0", "GMT+08:00", 1));
    for (const std::string& id : {a, b, c})
        EXPECT_EQ("1714698000|2024|2024:05|2024:05:03", times(id));
}

TEST_F(MediaEdits, ShiftFindsTheEarliestByNumberNotByText)
{
    // 2001-09-08 and 2001-09-09: the earlier has one digit less, so it sorts last as text.
    std::string older = photo("older.jpg", 999990000), newer = photo("newer.jpg", 1000003600);
    RAIIful_Json ids(list({newer, older}));
    // As text, "999990000" sorts after "1000003600"; taken by number, older moves to 1577836800
    // and newer keeps its 13600 s lead, giving 1577850400.
    ASSERT_EQ(0, Set_Files_Time("alice", ids, "2020:01:01:00:00:00", "GMT+00:00", 2));
    EXPECT_EQ("1577836800|2020|2020:01|2020:01:01", times(older));
    EXPECT_EQ("1577850400|2020|2020:01|2020:01:01", times(newer));
}

TEST_F(MediaEdits, OneMediaWithoutTheWriteRightChangesNone)
{
    std::string a = photo("a.jpg", 1709632800), b = photo("b.jpg", 1709636400), c = photo("c.jpg", 1709640000);
    // alice may not write c: the file is root's and only readable by others.
    chmod(root.path(photos.path + "/c.jpg").c_str(), 0644);
    const std::string before = times(a) + times(b) + times(c);
    RAIIful_Json ids(list({a, b, c}));
    // In both modes, alice with one unwritable file and bob, who may only read, are each refused
    // with -13.
    for (int mode : {1, 2}) {
        EXPECT_EQ(-13, Set_Files_Time("alice", ids, "2024:03:05:09:00:00", "GMT+00:00", mode));
        EXPECT_EQ(-13, Set_Files_Time("bob", ids, "2024:03:05:09:00:00", "GMT+00:00", mode));
    }
    EXPECT_EQ(before, times(a) + times(b) + times(c));
    // A refused edit writes no zone rows.
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Timezone;"));

    // A media with no row answers the lookup's own code; a malformed one -22; all before any change.
    RAIIful_Json missing(list({a, "v1:999"})), malformed(list({a, "v1"}));
    EXPECT_EQ(-61, Set_Files_Time("alice", missing, "2024:03:05:09:00:00", "GMT+00:00", 2));
    EXPECT_EQ(-22, Set_Files_Time("alice", malformed, "2024:03:05:09:00:00", "GMT+00:00", 2));
    // A zone not of the GMT+hh:mm form, or a JSON string instead of a list, is refused with -22.
    EXPECT_EQ(-22, Set_Files_Time("alice", ids, "2024:03:05:09:00:00", "UTC", 2));
    RAIIful_Json notList(Json_From_String("\"v1:5\""));
    EXPECT_EQ(-22, Set_Files_Time("alice", notList, "2024:03:05:09:00:00", "GMT+00:00", 2));
    EXPECT_EQ(before, times(a) + times(b) + times(c));
    RAIIful_Json empty(Json_List_Init());
    // An empty list succeeds with 0 here, while Set_Media_Favorite_State refuses one.
    EXPECT_EQ(0, Set_Files_Time("alice", empty, "2024:03:05:09:00:00", "GMT+00:00", 2));
}

TEST_F(MediaEdits, ThousandsOfMediaShiftInOneEdit)
{
    std::vector<std::pair<std::string, Fx_Media>> made(1200);
    for (int i = 0; i < 1200; ++i) {
        made[i].first = "m" + std::to_string(i) + ".jpg";
        // The media are 10 s apart, so after the shift the last one is 11990 s after the first.
        made[i].second.time = 1600000000 + 10LL * i;
    }
    std::vector<std::string> media = add_media_many(photos, made);
    for (const auto& m : made)
        chmod(root.path(photos.path + "/" + m.first).c_str(), 0666);
    RAIIful_Json ids(list(media));
    ASSERT_EQ(0, Set_Files_Time("alice", ids, "2024:03:05:09:00:00", "GMT+00:00", 2));
    EXPECT_EQ("1709629200", column(media[0], "time"));
    EXPECT_EQ(std::to_string(1709629200LL + 10 * 1199), column(media[1199], "time"));
    // Every shifted media gets its own zone row.
    EXPECT_EQ("1200", one("SELECT count(*) FROM LM_Timezone WHERE timezone = 'GMT+00:00';"));
    // All 1200 times fall within 11990 s after 09:00, so they share one date.
    EXPECT_EQ("2024:03:05", one("SELECT group_concat(DISTINCT timeYearMonDate) FROM LM_Media;"));
}

TEST_F(MediaEdits, BasicInformationHasEveryKey)
{
    std::string id = photo("info.jpg", 1709632800);
    // creator holds text that is not JSON and comes back as an empty list; NULL rating and md5sum
    // come back as 0 and an empty string.
    exec("UPDATE LM_Media SET tag = '[0,\"sea\",\"sun\"]', creator = 'not json', description = 'd', EXIFmake = 'M', "
         "EXIFflash = 16, rating = NULL, orientation = NULL, md5sum = NULL WHERE " + where(id));
    RAIIful_Json ids(list({id}));
    ASSERT_EQ(0, Set_Media_Favorite_State("alice", ids, 1));
    ASSERT_EQ(0, Set_Single_File_Time("alice", id.c_str(), "2024:03:05:10:00:00", "GMT+00:00"));
    // With the server zone at UTC, the undated media further down is formatted as the epoch,
    // 1970:01:01:00:00:00.
    ScopedZone utc("UTC");
    RAIIful_Json info(Json_Dict_Init());
    ASSERT_EQ(0, Get_File_Basic_Info(id.c_str(), "alice", nullptr, info));
    EXPECT_EQ("{\"name\":\"info.jpg\",\"type\":\"image\",\"mtime\":1600000000,\"size\":1,\"width\":100,\"height\":80,"
              "\"duration\":0,\"rating\":0,\"description\":\"d\",\"copyright\":\"\",\"EXIFmake\":\"M\","
              "\"EXIFmodel\":\"\",\"EXIFlens\":\"\",\"EXIFflash\":16,\"favorite\":true,\"IPTC_tag\":[\"sea\",\"sun\"],"
              "\"creator\":[],\"time\":\"2024:03:05:10:00:00\",\"timestamp\":1709632800,"
              "\"upload_given_timezone\":\"GMT+00:00\",\"country\":\"\",\"state\":\"\",\"city\":\"\","
              "\"country_en-US\":\"\",\"state_en-US\":\"\",\"city_en-US\":\"\",\"md5sum\":\"\"}",
              std::string(Json_To_Plain_String(info)));

    // Bob's own mark, places in both languages, a checksum, and an undated media.
    exec("UPDATE LM_Media SET city = '7', time = '', md5sum = 'abc' WHERE " + where(id));
    exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
         "('DE:location:7', 2, 'location', 'Munich', 1, 'admin');");
    exec("INSERT INTO LM_Location (albumID, language, country, state, city) VALUES "
         "('DE:location:7', 'default', 'Deutschland', 'Bayern', 'München'), "
         "('DE:location:7', 'en-US', 'Germany', 'Bavaria', 'Munich');");
    info.Reset(Json_Dict_Init());
    ASSERT_EQ(0, Get_File_Basic_Info(id.c_str(), "bob", nullptr, info));
    // favorite starts true, so reading false shows that bob's reply carries false; only alice
    // marked the media.
    bool favorite = true;
    const char* text = nullptr;
    EXPECT_EQ(0, Json_Dict_Find_Bool(info, "favorite", &favorite));
    EXPECT_FALSE(favorite);
    std::map<std::string, std::string> expected = {
        {"time", "1970:01:01:00:00:00"}, {"country", "Deutschland"}, {"state", "Bayern"}, {"city", "München"},
        {"country_en-US", "Germany"},    {"state_en-US", "Bavaria"}, {"city_en-US", "Munich"}, {"md5sum", "abc"}};
    for (const auto& [key, value] : expected) {
        text = nullptr;
        Json_Dict_Find_Str(info, key.c_str(), &text);
        // '<absent>' stands for a key missing from the reply.
        EXPECT_EQ(value, text ? text : "<absent>") << key;
    }
    int64_t timestamp = -1;
    Json_Dict_Find_Int64(info, "timestamp", &timestamp);
    // An empty time gives a timestamp of 0.
    EXPECT_EQ(0, timestamp);

    // An empty ID, an ID without a colon, and a null reply object are each refused with -22.
    EXPECT_EQ(-22, Get_File_Basic_Info("", "alice", nullptr, info));
    EXPECT_EQ(-22, Get_File_Basic_Info("v1", "alice", nullptr, info));
    EXPECT_EQ(-22, Get_File_Basic_Info(id.c_str(), "alice", nullptr, nullptr));
}

TEST_F(MediaEdits, VisitorReadsBasicInformationOnlyInsideItsAlbum)
{
    std::string inside = add_media(photos, "in.jpg"), outside = add_media(photos, "out.jpg");
    exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
         "('GE:1700000001', 4, 'general', 'trip', 1700000001, 'alice', 2);");
    exec("UPDATE LM_Media SET general_album = '[0,1700000001]' WHERE name = 'in.jpg';");

    // The visitor's session is the CGI gate's to revive; the album it hands on is the session's.
    RAIIful_Json info(Json_Dict_Init());
    // With no user and the album of a link share, the media in that album is answered; the reply
    // has no favorite key, and the lookup reports -2.
    EXPECT_EQ(0, Get_File_Basic_Info(inside.c_str(), nullptr, "GE:1700000001", info));
    const char* name = nullptr;
    EXPECT_EQ(0, Json_Dict_Find_Str(info, "name", &name));
    EXPECT_STREQ("in.jpg", name);
    json_object* favorite = nullptr;
    EXPECT_EQ(-2, Json_Dict_Find_Obj(info, "favorite", &favorite));

    info.Reset(Json_Dict_Init());
    // A media outside the album is refused with -13 for a null or an empty user, and the reply
    // stays empty.
    EXPECT_EQ(-13, Get_File_Basic_Info(outside.c_str(), nullptr, "GE:1700000001", info));
    EXPECT_EQ(-13, Get_File_Basic_Info(outside.c_str(), "", "GE:1700000001", info));
    EXPECT_EQ(0, json_object_object_length(info));
    // Neither a user nor an album is refused with -22.
    EXPECT_EQ(-22, Get_File_Basic_Info(inside.c_str(), nullptr, nullptr, info));
}

} // namespace
