// The description, favourite and capture-time acts of lumaro over its CGI interface: parameter
// refusals with their messages, the write right (alice writes "Photos", bob only reads it), table T.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/json_items.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/share_link_visitor.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

// Builds the exact refusal body the CGI prints, trailing newline included, so tests compare whole
// answers. For example, Refusal(5025, "acl") gives { "success": false, "error_code": 5025,
// "error_msg": "acl" }. msg is pasted in as is, so it only fits messages with no character that
// JSON would escape.
static std::string Refusal(int code, const std::string& msg)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
}

// The photos are written before Serve and the logins follow it. The media IDs of a and b are then
// read back from the catalogue, so each test can name them as the CGI expects.
class MediaEditActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // a and b sit in the shared "Photos" folder an hour apart; the third file lies in alice's
        // home, which bob cannot read.
        world.Photo("/volume1/Photos/2024/a.jpg", "2024:03:05 10:00:00");
        world.Photo("/volume1/Photos/2024/b.jpg", "2024:03:05 11:00:00");
        world.Photo("/volume1/home/alice/ZeDuzov/private.jpg", "2024:03:05 12:00:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        a = Id("a.jpg");
        b = Id("b.jpg");
        // Only a is checked here; an empty ID would make every query below name no media.
        ASSERT_FALSE(a.empty());
    }

    // The media ID of a catalogued file, and one column of its row ("<null>" for NULL).
    std::string Id(const char* name) { return Query("SELECT storage, inFile FROM LM_Media WHERE name = ?1;", name, true); }
    // col is pasted into the SQL, so callers may pass an expression such as "time || '|' ||
    // timeYearMonDate" and compare two columns in one string.
    std::string Column(const std::string& col, const char* name)
    {
        return Query("SELECT IFNULL(" + col + ", '<null>') FROM LM_Media WHERE name = ?1;", name, false);
    }

    std::string Query(const std::string& sql, const char* name, bool id)
    {
        // Each lookup opens its own connection to the catalogue, so it reads what the CGI
        // processes have just committed.
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement stmt(db, sql);
        // Binds name to ?1. When First() does not yield 1 (no matching row), the result is an
        // empty string, the value SetUp and the tests treat as "not catalogued".
        if (stmt.Text(1, name).First() != 1)
            return "";
        std::string out = stmt.Col_Text(0);
        // For an ID, Lm_Item_ID is given the storage text and the inFile number and writes the
        // media ID into out, replacing the storage text that Col_Text put there.
        if (id)
            Lm_Item_ID(stmt.Col_Chars(0), stmt.Col_Int(1), out);
        return out;
    }

    WebWorld world;
    // alice and bob hold whole cookies ("NAS_SID=" plus a token); a and b hold media IDs.
    std::string alice, bob, a, b;
};

TEST_F(MediaEditActs, DescriptionNeedsTheWriteRight)
{
    // b is read first so the test can show that writing a's description leaves b's row alone.
    const std::string untouched = Column("description", "b.jpg");
    // Url encodes the ampersand and quotes, so the whole text arrives as one mediaDesc value and
    // is stored byte for byte.
    EXPECT_EQ(world.Body("act=setMediaDesc&mediaId=" + a + "&mediaDesc=" + Url("sea & sun 'n' \"more\""), alice),
              kSuccess);
    EXPECT_EQ(Column("description", "a.jpg"), "sea & sun 'n' \"more\"");
    // bob only reads "Photos": he is refused, and a keeps alice's text.
    EXPECT_EQ(world.Body("act=setMediaDesc&mediaId=" + a + "&mediaDesc=bob", bob), Refusal(5025, "has no privilege"));
    EXPECT_EQ(Column("description", "a.jpg"), "sea & sun 'n' \"more\"");
    EXPECT_EQ(Column("description", "b.jpg"), untouched);
    // Absent, the description is cleared.
    EXPECT_EQ(world.Body("act=setMediaDesc&mediaId=" + a, alice), kSuccess);
    // Clearing stores an empty string, not NULL, which Column would show as "<null>".
    EXPECT_EQ(Column("description", "a.jpg"), "");

    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {
        {"act=setMediaDesc&mediaDesc=x", Refusal(5302, "get image ID error.")},
        {"act=setMediaDesc&mediaId=v1:999&mediaDesc=x", Refusal(5302, "image ID error")},
        {"act=setMediaDesc&mediaId=nonsense&mediaDesc=x", Refusal(5302, "image ID error")},
        // An ID is all digits after its prefix: one with text after it names no media.
        {"act=setMediaDesc&mediaId=" + a + "abc&mediaDesc=x", Refusal(5302, "image ID error")},
        {"act=setMediaDesc&mediaId=" + Url(a + "/../x") + "&mediaDesc=x", Refusal(5302, "image ID error")},
    };
    // Every case runs as alice, who may write, so each refusal comes from the ID check alone.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(c.query, alice), c.answer) << c.query;
}

TEST_F(MediaEditActs, FavouriteIsTheCallersOwnMark)
{
    // setFavorite takes a URL-encoded JSON list of IDs, here a list with a alone.
    std::string list = Url("[\"" + a + "\"]");
    EXPECT_EQ(world.Body("act=setFavorite&set=true&mediaId=" + list, alice), kSuccess);
    // Marking again with set=1 still leaves a single "alice" entry: a repeated mark adds nothing,
    // and "1" counts as true.
    EXPECT_EQ(world.Body("act=setFavorite&set=1&mediaId=" + list, alice), kSuccess);
    EXPECT_EQ(Column("favorite", "a.jpg"), "[0,\"alice\"]");
    // A read-only user marks too: the mark is his, not the file's.
    EXPECT_EQ(world.Body("act=setFavorite&set=true&mediaId=" + list, bob), kSuccess);
    EXPECT_EQ(world.Body("act=setFavorite&set=false&mediaId=" + list, alice), kSuccess);
    // The favourite column is a list led by 0 and followed by user names. alice's unmark removes
    // only her name and leaves bob's.
    EXPECT_EQ(Column("favorite", "a.jpg"), "[0,\"bob\"]");

    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {
        {"act=setFavorite&set=true", Refusal(5302, "get image ID error.")},
        {"act=setFavorite&set=true&mediaId=" + a, Refusal(5302, "image ID not JSON list.")},
        {"act=setFavorite&set=true&mediaId=" + Url("\"" + a + "\""), Refusal(5302, "image ID not JSON list.")},
        {"act=setFavorite&mediaId=" + list, Refusal(5302, "get state error.")},
        {"act=setFavorite&set=maybe&mediaId=" + list, Refusal(5302, "get state error.")},
        {"act=setFavorite&set=true&mediaId=" + Url("[\"v1\"]"), Refusal(5052, "unexpected error.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(c.query, alice), c.answer) << c.query;
    // None of the refused cases changed the column.
    EXPECT_EQ(Column("favorite", "a.jpg"), "[0,\"bob\"]");
}

TEST_F(MediaEditActs, FavouriteMarkNeedsTheReadRight)
{
    const std::string mine = Id("private.jpg");
    ASSERT_FALSE(mine.empty());
    // bob cannot read alice's home: his name never reaches its row, alone or beside a media he reads.
    EXPECT_EQ(world.Body("act=setFavorite&set=true&mediaId=" + Url("[\"" + mine + "\"]"), bob),
              Refusal(5025, "no privilege"));
    // A list that mixes a readable media with an unreadable one is refused as a whole: a gains no
    // "bob" either, as the next lines show.
    EXPECT_EQ(world.Body("act=setFavorite&set=true&mediaId=" + Url("[\"" + a + "\",\"" + mine + "\"]"), bob),
              Refusal(5025, "no privilege"));
    EXPECT_EQ(Column("favorite", "private.jpg"), "[0]");
    EXPECT_EQ(Column("favorite", "a.jpg"), "[0]");
    EXPECT_EQ(world.Body("act=setFavorite&set=true&mediaId=" + Url("[\"" + mine + "\"]"), alice), kSuccess);
    EXPECT_EQ(Column("favorite", "private.jpg"), "[0,\"alice\"]");
    // Taking one's own mark away needs no right; a media gone from the catalogue is passed over.
    EXPECT_EQ(world.Body("act=setFavorite&set=false&mediaId=" + Url("[\"" + mine + "\"]"), bob), kSuccess);
    // The unknown ID is skipped, and a still gains bob's mark.
    EXPECT_EQ(world.Body("act=setFavorite&set=true&mediaId=" + Url("[\"" + a + "\",\"v1:999999\"]"), bob), kSuccess);
    EXPECT_EQ(Column("favorite", "a.jpg"), "[0,\"bob\"]");
}

TEST_F(MediaEditActs, CaptureTimeActsAnswerByTableT)
{
    const std::string before = Column("time", "a.jpg");
    // The prefix ends in "&time=", so each use only appends the time value.
    const std::string one = "act=setFileTime&mediaId=" + a + "&timezone=" + Url("GMT+08:00") + "&time=";
    struct Case {
        std::string query;
        const std::string* cookie;
        std::string answer;
    } cases[] = {
        {"act=setFileTime&mediaId=" + a + "&time=2024:05:03:09:00:00", &alice, Refusal(5302, "image ID")},
        {"act=setFileTime&mediaId=" + a + "&timezone=" + Url("GMT+08:00"), &alice, Refusal(5302, "image ID")},
        {"act=setFileTime&mediaId=" + a + "&timezone=" + Url("GMT+8:00") + "&time=2024:05:03:09:00:00", &alice,
         Refusal(5302, "parameter")},
        {one + "2021:02:29:12:00:00", &alice, Refusal(5302, "parameter")},
        {one + "2024:05:03:09:00:00", &bob, Refusal(5025, "acl")},
        {"act=setMultiFileTime&time=2024:05:03:09:00:00&timezone=" + Url("GMT+08:00") + "&mode=2", &alice,
         Refusal(5302, "get image ID error.")},
        {"act=setMultiFileTime&mediaId=" + Url("[]") + "&time=2024:05:03:09:00:00&timezone=" + Url("GMT+08:00") +
             "&mode=2",
         &alice, Refusal(5302, "get image ID error.")},
        {"act=setMultiFileTime&mediaId=" + a + "&time=2024:05:03:09:00:00&timezone=" + Url("GMT+08:00") + "&mode=2",
         &alice, Refusal(5302, "get image ID error.")},
        {"act=setMultiFileTime&mediaId=" + Url("[\"" + a + "\"]") + "&timezone=" + Url("GMT+08:00") + "&mode=2",
         &alice, Refusal(5302, "image ID")},
        {"act=setMultiFileTime&mediaId=" + Url("[\"" + a + "\"]") + "&time=2024:05:03:09:00:00&timezone=" +
             Url("GMT+08:00"),
         &alice, Refusal(5302, "change mode")},
        // A failure outside the table answers its own code: a media with no row.
        {"act=setMultiFileTime&mediaId=" + Url("[\"" + a + "\",\"v1:999\"]") + "&time=2024:05:03:09:00:00&timezone=" +
             Url("GMT+08:00") + "&mode=2",
         &alice, Refusal(5052, "-61")},
        {"act=setMultiFileTime&mediaId=" + Url("[\"" + a + "\",\"" + b + "\"]") +
             "&time=2024:05:03:09:00:00&timezone=" + Url("GMT+08:00") + "&mode=2",
         &bob, Refusal(5025, "acl")},
    };
    // Each case is sent with its own cookie, and after all the refusals a's time must be the same
    // as before.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(c.query, *c.cookie), c.answer) << c.query;
    EXPECT_EQ(Column("time", "a.jpg"), before);

    // Fields of one digit are accepted. Nine o'clock on 3 May 2024 at GMT+08:00 is 01:00 UTC,
    // which is 1714698000: 1714694400 for midnight UTC on 3 May, plus 3600.
    EXPECT_EQ(world.Body(one + "2024:5:3:9:0:0", alice), kSuccess);
    EXPECT_EQ(Column("time || '|' || timeYearMonDate", "a.jpg"), "1714698000|2024:05:03");
    // b is now the earlier: it moves to the given time and a keeps its distance; the period keys are
    // those of the given offset, not of the process's zone.
    EXPECT_EQ(world.Body("act=setMultiFileTime&mediaId=" + Url("[\"" + a + "\",\"" + b + "\"]") +
                             "&time=2024:01:01:07:00:00&timezone=" + Url("GMT+08:00") + "&mode=2",
                         alice),
              kSuccess);
    // 07:00 on 1 January at +08:00 is 23:00 UTC on 31 December 2023, which is 1704063600. The date
    // key still reads 2024:01:01 because it follows the given offset.
    EXPECT_EQ(Column("time || '|' || timeYearMonDate", "b.jpg"), "1704063600|2024:01:01");
    // a was 5061600 s (58 days 14 h) after b's stored 1709636400. Adding that gap to 1704063600
    // gives 1709125200, which is 21:00 on 28 February at +08:00.
    EXPECT_EQ(Column("time || '|' || timeYearMonDate", "a.jpg"), "1709125200|2024:02:28");
}

TEST_F(MediaEditActs, VisitorsAndStrangersAreTurnedAway)
{
    // A visitor session bound to the share link of album GE:1700000001.
    std::string visitor = "GE:1700000001=" + Visitor_Session("GE:1700000001");
    const std::string session = "{ \"success\": false, \"error_code\": 5000 }\n";
    for (const char* act : {"setMediaDesc", "setFavorite", "setFileTime", "setMultiFileTime"}) {
        std::string query = std::string("act=") + act + "&mediaId=" + a + Visitor_Query("GE:1700000001");
        // These acts answer the bare session refusal both to a visitor of the link and to a
        // request with no cookie.
        EXPECT_EQ(world.Body(query, visitor), session) << act;
        EXPECT_EQ(world.Body(query), session) << act;
    }
}
