// The description, favourite and capture-time acts behind lighttpd, checked from outside over HTTP
// and in the catalogue: alice writes "Photos" and only reads "Family", bob only reads; the server runs in Berlin.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/user_init.h"
#include "host/json_layer.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// Builds the whole refusal body the server sends. For example, Refusal(5025, "acl") gives {
// "success": false, "error_code": 5025, "error_msg": "acl" } with a trailing newline. Answers are
// compared as whole strings, so spacing and the newline must match exactly.
static std::string Refusal(int code, const std::string& msg)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
}

class MediaEditsHttp : public ::testing::Test {
protected:
    // The server's zone is Berlin. The capture-time cases depend on this, because 02:30 on
    // 2024-03-31 does not exist there.
    MediaEditsHttp() : server("Europe/Berlin") {}

    void SetUp() override
    {
        // Gives alice privilege 1 on "Family", which she can only read, so ro.jpg is a media she
        // sees but may not edit.
        server.Hostctl({"share", "add", "Family", "--volume", "1"});
        server.Hostctl({"share", "privilege", "Family", "alice", "1"});
        for (const char* name : {"a", "b", "c"})
            server.Photo(std::string("/volume1/Photos/2024/") + name + ".jpg", "2024:03:05 10:00:00");
        server.Photo("/volume1/Family/2024/ro.jpg", "2024:03:05 12:00:00");
        server.Photo("/volume1/Photos/many/seed.jpg", "2020:01:01 00:00:00");
        // Opens the volume to all before serving, so the served programs can read the photos.
        ASSERT_EQ(Open_To_All({server.root.path("/volume1")}), 0);
        server.Serve();
        // "Family" becomes alice's media source in the configuration and in the database before
        // event 34 synchronises. Only then does ro.jpg get a catalogue row.
        ASSERT_EQ(Add_Media_Source_To_Conf("alice", "Family"), 0);
        ASSERT_EQ(Add_Database_User_Media_Source("alice", "Family", "/volume1/Family"), 0);
        server.Hostctl({"event", "34", "/"});
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        // The IDs are looked up after the synchronisation and Start, so the rows exist by then.
        a = server.Media_Id("a.jpg");
        b = server.Media_Id("b.jpg");
        c = server.Media_Id("c.jpg");
        ro = server.Media_Id("ro.jpg");
        // Without a row for ro.jpg, the permission cases would send an empty ID and would not test
        // the read-only share.
        ASSERT_FALSE(ro.empty());
    }
    // Reads one column for the row with the given file name. The column can be any SQL expression,
    // such as quote(description) or a concatenation of several columns.
    std::string Of(const std::string& column, const std::string& name)
    {
        return server.Sql("SELECT " + column + " FROM LM_Media WHERE name = '" + name + "';");
    }

    // Makes a JSON array of quoted IDs, e.g. {"v1:5","v1:6"} gives ["v1:5","v1:6"]. When text is
    // still only "[", the first element gets no comma.
    static std::string List(const std::vector<std::string>& ids)
    {
        std::string text = "[";
        for (const std::string& id : ids)
            text += (text.size() > 1 ? ",\"" : "\"") + id + "\"";
        return text + "]";
    }


    E2eServer server;
    // The jar names returned by server.Jar and the media IDs of a.jpg, b.jpg, c.jpg and ro.jpg.
    std::string alice, bob, a, b, c, ro;
};

TEST_F(MediaEditsHttp, DescriptionOfAliceIsStoredAndBobIsRefused)
{
    EXPECT_EQ(server.Get("act=setMediaDesc&mediaId=" + a + "&mediaDesc=" + Url("by the sea"), alice), kSuccess);
    EXPECT_EQ(Of("description", "a.jpg"), "by the sea");
    // bob may only read, so the call is refused and the next check finds alice's text still
    // stored.
    EXPECT_EQ(server.Get("act=setMediaDesc&mediaId=" + a + "&mediaDesc=bob", bob), Refusal(5025, "has no privilege"));
    EXPECT_EQ(Of("description", "a.jpg"), "by the sea");
    // Leaving out mediaDesc clears the description. quote() then shows '', an empty text rather
    // than NULL.
    EXPECT_EQ(server.Get("act=setMediaDesc&mediaId=" + a, alice), kSuccess);
    EXPECT_EQ(Of("quote(description)", "a.jpg"), "''");
}

// Every length around the size of a fixed statement buffer changes its own row and no other: each
// length a request of its own, checked before the next. The lengths come in three runs, each on a
// server of its own, so that the runs go side by side.
class MediaEditsHttpLengths : public MediaEditsHttp, public ::testing::WithParamInterface<std::pair<size_t, size_t>> {
};

TEST_P(MediaEditsHttpLengths, DescriptionOfEveryLengthChangesItsRowAlone)
{
    // Every row is set to 'kept', so a write that reaches any other row lowers the count checked
    // below.
    server.Sql("UPDATE LM_Media SET description = 'kept';");
    const std::string rows = server.Sql("SELECT count(*) FROM LM_Media;");
    for (size_t length = GetParam().first; length <= GetParam().second; ++length) {
        std::string text;
        // The pattern has an apostrophe and double quotes, which must survive SQL and JSON
        // escaping. resize then cuts the text to exactly the wanted length.
        while (text.size() < length)
            text += "it's a \"b\" ";
        text.resize(length);
        ASSERT_EQ(server.Get("act=setMediaDesc&mediaId=" + b + "&mediaDesc=" + Url(text), alice), kSuccess) << length;
        // Expects "length|rows-1". For example, with 20 rows and length 950 the answer is
        // "950|19": only b.jpg lost 'kept'.
        ASSERT_EQ(server.Sql("SELECT length(description) || '|' || (SELECT count(*) FROM LM_Media WHERE description = 'kept') "
                      "FROM LM_Media WHERE name = 'b.jpg';"),
                  std::to_string(length) + "|" + std::to_string(std::stoi(rows) - 1))
            << length;
    }
}

// The three runs cover 900 to 1030 without gaps.
INSTANTIATE_TEST_SUITE_P(AroundAStatementBuffer, MediaEditsHttpLengths,
                         ::testing::Values(std::make_pair(900, 943), std::make_pair(944, 987),
                                           std::make_pair(988, 1030)));

TEST_F(MediaEditsHttp, FavouriteMarksAndTheCoverOfThatMediaOnly)
{
    std::string list = Url(List({a}));
    // Setting the favourite twice must still leave alice listed once.
    EXPECT_EQ(server.Get("act=setFavorite&set=true&mediaId=" + list, alice), kSuccess);
    EXPECT_EQ(server.Get("act=setFavorite&set=true&mediaId=" + list, alice), kSuccess);
    EXPECT_EQ(Of("favorite", "a.jpg"), "[0,\"alice\"]");

    // A cover names its media by storage and inFile, so these subqueries stand for a.jpg and
    // b.jpg.
    std::string keyA = "(SELECT storage FROM LM_Media WHERE name = 'a.jpg'), (SELECT inFile FROM LM_Media WHERE name = 'a.jpg')";
    std::string keyB = "(SELECT storage FROM LM_Media WHERE name = 'b.jpg'), (SELECT inFile FROM LM_Media WHERE name = 'b.jpg')";
    server.Sql("INSERT INTO LM_Album_Cover (albumID, user, storage, inode, bbox) VALUES ('DE:favorite', 'alice', " + keyA +
        ", '[]'), ('DE:favorite', 'bob', " + keyA + ", '[]'), ('GE:1', 'alice', " + keyA + ", '[]'), "
        "('GE:2', 'alice', " + keyB + ", '[]');");
    // Unsetting removes alice from the list and removes only her favourite-album cover. bob's
    // favourite cover and her general-album covers stay, including GE:1, which shows a.jpg.
    EXPECT_EQ(server.Get("act=setFavorite&set=false&mediaId=" + list, alice), kSuccess);
    EXPECT_EQ(Of("favorite", "a.jpg"), "[0]");
    EXPECT_EQ(server.Sql("SELECT group_concat(albumID || ' ' || user, ', ') FROM (SELECT * FROM LM_Album_Cover "
                  "WHERE albumID IN ('DE:favorite', 'GE:1', 'GE:2') ORDER BY albumID, user);"),
              "DE:favorite bob, GE:1 alice, GE:2 alice");
}

TEST_F(MediaEditsHttp, CaptureTimeOfOneMediaAtTheGivenOffset)
{
    const std::string zone = "&timezone=" + Url("GMT+08:00");
    struct Case {
        std::string time;
        std::string zone;
        std::string* jar;
        std::string answer;
        std::string row;  // time, the period columns and the recorded zone after the call
    } cases[] = {
        {"2024:05:03:09:00:00", zone, &alice, kSuccess, "1714698000|2024|2024:05|2024:05:03|GMT+08:00"},
        {"2024:5:3:9:0:0", zone, &alice, kSuccess, "1714698000|2024|2024:05|2024:05:03|GMT+08:00"},
        // In the server's zone this is the hour skipped by daylight saving; at +08:00 it is a real time.
        {"2024:03:31:02:30:00", zone, &alice, kSuccess, "1711823400|2024|2024:03|2024:03:31|GMT+08:00"},
        {"2024:05:03:09:00:00", "&timezone=" + Url("GMT+8:00"), &alice, Refusal(5302, "parameter"), ""},
        {"2021:02:29:12:00:00", zone, &alice, Refusal(5302, "parameter"), ""},
        {"2024:05:03:09:00:00", zone, &bob, Refusal(5025, "acl"), ""},
    };
    // The LEFT JOIN turns a missing zone row into '', so refused calls can be compared with the
    // state before.
    const std::string row = "SELECT m.time || '|' || m.timeYear || '|' || m.timeYearMon || '|' || m.timeYearMonDate || "
                            "'|' || IFNULL(z.timezone, '') FROM LM_Media AS m LEFT JOIN LM_Timezone AS z USING (storage, "
                            "inFile) WHERE m.name = 'a.jpg';";
    for (const Case& k : cases) {
        // Every case starts from the same reset row with no zone rows. That makes "before" the
        // expected value when the call is refused.
        server.Sql("UPDATE LM_Media SET time = '1', timeYear = '', timeYearMon = '', timeYearMonDate = '' WHERE name = 'a.jpg'; "
            "DELETE FROM LM_Timezone;");
        const std::string before = server.Sql(row);
        EXPECT_EQ(server.Get("act=setFileTime&mediaId=" + a + "&time=" + k.time + k.zone, *k.jar), k.answer) << k.time;
        EXPECT_EQ(server.Sql(row), k.row.empty() ? before : k.row) << k.time;
    }
}

TEST_F(MediaEditsHttp, ShiftOfSeveralMediaAllOrNothing)
{
    // 10:00, 11:00 and 12:00 UTC on 2024-03-05.
    server.Sql("UPDATE LM_Media SET time = CASE name WHEN 'a.jpg' THEN '1709632800' WHEN 'b.jpg' THEN '1709636400' "
        "ELSE '1709640000' END WHERE name IN ('a.jpg', 'b.jpg', 'c.jpg', 'ro.jpg');");
    // Times are ordered by name: a, b, c, ro.
    const std::string times = "SELECT group_concat(time, ',') FROM (SELECT time FROM LM_Media WHERE name IN "
                              "('a.jpg', 'b.jpg', 'c.jpg', 'ro.jpg') ORDER BY name);";
    // The expected times show what mode 2 does here. The earliest selected media, a.jpg at 10:00
    // UTC, moves to 09:00, and every other media keeps its distance to it, so all move back 3600
    // s.
    const std::string shift = "&time=2024:03:05:09:00:00&timezone=" + Url("GMT+00:00") + "&mode=2";
    const std::string before = server.Sql(times);

    // ro.jpg lies in "Family", which alice only reads: nothing changes.
    EXPECT_EQ(server.Get("act=setMultiFileTime&mediaId=" + Url(List({a, b, ro})) + shift, alice), Refusal(5025, "acl"));
    // bob is refused before any change, like alice with ro.jpg. The times and the zone table are
    // then checked to be untouched.
    EXPECT_EQ(server.Get("act=setMultiFileTime&mediaId=" + Url(List({a, b})) + shift, bob), Refusal(5025, "acl"));
    EXPECT_EQ(server.Sql(times), before);
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Timezone;"), "0");

    // The IDs are given out of order (c, a, b), but the result is the same. ro.jpg is not included
    // and keeps 1709640000.
    EXPECT_EQ(server.Get("act=setMultiFileTime&mediaId=" + Url(List({c, a, b})) + shift, alice), kSuccess);
    EXPECT_EQ(server.Sql(times), "1709629200,1709632800,1709636400,1709640000");
    // The date columns are filled in again for the new times.
    EXPECT_EQ(Of("timeYearMonDate", "c.jpg"), "2024:03:05");
}

TEST_F(MediaEditsHttp, TwelveHundredMediaShiftInOneRequest)
{
    // Rows and files of 1,200 media in the synchronised folder "many", one minute apart.
    std::string values;
    for (int i = 0; i < 1200; ++i) {
        std::string name = "m" + std::to_string(i) + ".jpg";
        // Each media also gets a real file, a single byte, in the folder.
        Write_File(server.root.path("/volume1/Photos/many/" + name), "x");
        // Times start at 900000000 and are 60 s apart, e.g. m2 is at 900000120.
        values += std::string(i ? ", " : "") + "('" + name + "', " + std::to_string(900000000LL + 60 * i) + ")";
    }
    // Each row copies seed.jpg's storage and parent. inFile is seed's inFile + 1000000 + 60*i,
    // which keeps the keys distinct; m2 gets seed + 1000120.
    server.Sql("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, importTime, width, height, time, timeYear, "
        "timeYearMon, timeYearMonDate, share_folder) SELECT s.storage, s.inFile + 1000000 + v.column2 - 900000000, "
        "s.inPar, v.column1, 'image', 1, '1', 64, 48, v.column2, '', '', '', 'Photos' "
        "FROM (VALUES " + values + ") AS v, (SELECT * FROM LM_Media WHERE name = 'seed.jpg') AS s;");
    // Their media IDs (as Media_Id forms them) by one read, in the order of their times: m0 to m1199.
    std::vector<std::string> ids;
    std::string listed = server.Sql("SELECT 'v' || substr(storage, 7) || ':' || inFile FROM LM_Media "
                                    "WHERE name LIKE 'm%.jpg' ORDER BY time;");
    // A missing final newline makes find return npos. min then ends the last ID at the end of the
    // text.
    for (size_t at = 0, end; at < listed.size(); at = end + 1) {
        end = std::min(listed.find('\n', at), listed.size());
        ids.push_back(listed.substr(at, end - at));
    }
    ASSERT_EQ(ids.size(), 1200u);
    EXPECT_EQ(ids.front(), server.Media_Id("m0.jpg"));
    EXPECT_EQ(ids.back(), server.Media_Id("m1199.jpg"));

    std::string body = "mediaId=" + Url(List(ids)) + "&time=2024:03:05:09:00:00&timezone=" + Url("GMT+00:00") + "&mode=2";
    EXPECT_EQ(server.Post("setMultiFileTime", body, alice), kSuccess);
    // m0 was the earliest, so it lands at 09:00 UTC. m1199 keeps its 1199 minutes after it.
    EXPECT_EQ(Of("time", "m0.jpg"), "1709629200");
    EXPECT_EQ(Of("time", "m1199.jpg"), std::to_string(1709629200LL + 60 * 1199));
    // Each of the 1200 media gets its own zone row.
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Timezone WHERE timezone = 'GMT+00:00';"), "1200");
}

TEST_F(MediaEditsHttp, VisitorsAndCallersWithoutSessionGet5000)
{
    std::string visitor = server.Jar("visitor", {{"GE:1700000001", Visitor_Session("GE:1700000001")}});
    // Snapshot of description, favourite and time together, used to check that none of the four
    // acts wrote anything.
    const std::string before = Of("quote(description) || favorite || time", "a.jpg");
    const std::string media = Url(List({a}));
    const std::vector<std::string> queries = {
        "act=setMediaDesc&mediaId=" + a + "&mediaDesc=x",
        "act=setFavorite&set=true&mediaId=" + media,
        "act=setFileTime&mediaId=" + a + "&time=2024:05:03:09:00:00&timezone=" + Url("GMT+08:00"),
        "act=setMultiFileTime&mediaId=" + media + "&time=2024:05:03:09:00:00&timezone=" + Url("GMT+08:00") + "&mode=2",
    };
    for (const std::string& query : queries) {
        // A link visitor's session, even sent with its album query, does not allow edits. A
        // request with no session at all gets the same 5000.
        EXPECT_EQ(server.Get(query + Visitor_Query("GE:1700000001"), visitor), kSessionError) << query;
        EXPECT_EQ(server.Get(query), kSessionError) << query;
    }
    EXPECT_EQ(Of("quote(description) || favorite || time", "a.jpg"), before);
}
