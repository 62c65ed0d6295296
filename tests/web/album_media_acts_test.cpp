// The album media acts of lumaro over its CGI interface: an album's periods and its pages per
// period for the owner, a recipient and a link visitor, the parameters in their order, and the
// answers of each library result.
#include "catalogue/core/dbcontrol.h"
#include "tests/support/share_link_visitor.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

namespace {

// Its number matches the general_album list written in SetUp, so a.jpg, b.jpg and c.jpg are its
// members.
const char kAlbum[] = "GE:1700000001";

class AlbumMediaActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/2019/a.jpg", "2019:12:25 10:00:00");
        world.Photo("/volume1/Photos/2019/b.jpg", "2019:12:31 10:00:00");
        world.Photo("/volume1/Photos/2020/c.jpg", "2020:01:01 02:00:00");
        world.Photo("/volume1/Photos/2023/d.jpg", "2023:04:02 09:15:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        // DE:people1 is a second album, and the album acts refuse it with "bad album ID.".
        Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
             "('GE:1700000001', 4, 'general', 'Trip', 1700000001, 'alice', 1), "
             "('DE:people1', 1, 'people', 'p', 1, 'admin', 0);");
        Exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:1700000001', 'alice', "
             "'[0,\"bob\"]', 0);");
        // d.jpg is left out, so it is neither a member nor one of bob's favorites.
        Exec("UPDATE LM_Media SET general_album = '[0,1700000001]', favorite = '[0,\"bob\"]' WHERE name != 'd.jpg';");
    }

    void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    // Returns the "time" object as plain JSON text, or "" when it is missing; the failing EXPECT
    // then records that.
    std::string Span(const std::string& extra, const std::string& cookie)
    {
        RAIIful_Json answer(world.Json("act=albumTimespan&albumId=" + Url(kAlbum) + extra, cookie));
        json_object* time = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0) << Json_To_String(answer);
        return time ? Json_To_Plain_String(time) : "";
    }

    WebWorld world;
    std::string alice, bob;
};

TEST_F(AlbumMediaActs, OwnerAndRecipientGetTheAlbumsPeriodsAndPages)
{
    for (const std::string* cookie : {&alice, &bob}) {
        // Counts per year, newest first: 2020 holds c.jpg, and 2019 holds a.jpg and b.jpg.
        EXPECT_EQ(Span("&timeMode=3", *cookie), "{\"2020\":1,\"2019\":2}");
        // Five hours west, c.jpg's 02:00 becomes 21:00 on 31 December, so all three photos count
        // under 2019.
        EXPECT_EQ(Span("&timeMode=3&timezone=" + Url("GMT-05:00"), *cookie), "{\"2019\":3}");
        // In mode 2, a.jpg and b.jpg share one period and c.jpg has another, which makes two.
        RAIIful_Json answer(world.Json("act=albumTimespan&albumId=" + Url(kAlbum) + "&timeMode=2", *cookie));
        int periods = 0;
        EXPECT_EQ(Json_Dict_Find_Int(answer, "timespan", &periods), 0);
        EXPECT_EQ(periods, 2);
    }

    std::string base = "act=listAlbumMedia&albumId=" + Url(kAlbum) + "&timeMode=3&showlist=" +
                       Url("[\"2019\",\"2020\",\"2023\"]");
    // Each period has its own count and offset: 2019 shows 1 item after skipping 1, and the other
    // two show up to 5 from the start.
    RAIIful_Json answer(world.Json(base + "&showNumber=" + Url("[1,5,5]") + "&offset=" + Url("[1,0,0]"), bob));
    json_object* y2019 = nullptr;
    json_object* y2020 = nullptr;
    json_object* y2023 = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &y2019), 0) << Json_To_String(answer);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2020", &y2020), 0);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2023", &y2023), 0);
    // Newest first by default; the offset skips b.jpg. d.jpg is no member.
    EXPECT_EQ(Item_Names(y2019, "items"), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(Item_Names(y2020, "items"), std::vector<std::string>{"c.jpg"});
    EXPECT_EQ(Item_Names(y2023, "items"), std::vector<std::string>{});
    // 2023 is still answered, with total 0, even though it holds no members.
    int total = -1;
    EXPECT_EQ(Json_Dict_Find_Int(y2023, "total", &total), 0);
    EXPECT_EQ(total, 0);
    bool success = false;
    EXPECT_EQ(Json_Dict_Find_Bool(answer, "success", &success), 0);
    EXPECT_TRUE(success);
    // bob marked a.jpg as a favorite, and the answer he gets shows that mark.
    bool favorite = false;
    EXPECT_EQ(Json_Dict_Find_Bool(Json_List_Child(json_object_object_get(y2019, "items"), 0), "favorite", &favorite), 0);
    EXPECT_TRUE(favorite);

    // Ascending, in the west zone, where the new year's photo still belongs to 2019.
    answer = world.Json(base + "&showNumber=" + Url("[-1,-1,-1]") + "&order=1&timezone=" + Url("GMT-05:00"), alice);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &y2019), 0) << Json_To_String(answer);
    EXPECT_EQ(Item_Names(y2019, "items"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &y2019), 0);
    EXPECT_EQ(Json_Dict_Find_Bool(Json_List_Child(json_object_object_get(y2019, "items"), 0), "favorite", &favorite), 0);
    EXPECT_FALSE(favorite);  // bob's mark, not alice's
}

TEST_F(AlbumMediaActs, ParametersAreReadInTheirOrder)
{
    const std::string album = "albumId=" + Url(kAlbum);
    const std::string numbers = "&showNumber=" + Url("[5]");
    const std::string region = "&showlist=" + Url("[\"2019\"]");
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=listAlbumMedia" + numbers + region + "&timeMode=3", "album ID."},
        {"act=listAlbumMedia&" + album + region + "&timeMode=3", "get number of medias shown error."},
        {"act=listAlbumMedia&" + album + "&showNumber=" + Url("[5") + region, "get number of medias shown error."},
        {"act=listAlbumMedia&" + album + "&showNumber=" + Url("{}") + region, "shown number is NOT json list."},
        {"act=listAlbumMedia&" + album + numbers + "&timeMode=3", "get timeline show region error."},
        {"act=listAlbumMedia&" + album + numbers + "&showlist=" + Url("\"2019\"") + "&timeMode=3",
         "timeline show region is NOT json list."},
        {"act=listAlbumMedia&" + album + numbers + region, "get timeline show mode error."},
        {"act=listAlbumMedia&" + album + "&showNumber=" + Url("[5,5]") + region + "&timeMode=3",
         "the number of showlist and show number not equal."},
        // A period whose start cannot be had: a key of another mode, out of bounds, no text.
        {"act=listAlbumMedia&" + album + numbers + "&showlist=" + Url("[\"2019:05\"]") + "&timeMode=1",
         "get timeline show mode error."},
        {"act=listAlbumMedia&" + album + numbers + "&showlist=" + Url("[\"2019:13\"]") + "&timeMode=2",
         "get timeline show mode error."},
        {"act=listAlbumMedia&" + album + numbers + "&showlist=" + Url("[null]") + "&timeMode=3",
         "get timeline show mode error."},
        {"act=listAlbumMedia&" + album + "&showNumber=" + Url("[1.5]") + region + "&timeMode=3", "parameter error."},
        {"act=albumTimespan&timeMode=3", "get album id error."},
        {"act=albumTimespan&" + album, "get timeline show mode error."},
    };
    // Each case lacks or breaks only the first parameter that is read, so the message for code
    // 5302 shows the order of the checks: album, shown numbers, show list, mode, equal lengths,
    // period keys, and numbers that are whole.
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json(c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }
}

TEST_F(AlbumMediaActs, LibraryResultsGetTheirAnswers)
{
    // Builds the exact refusal body with its trailing newline.
    auto body = [](int code, const char* msg) {
        return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
    };
    // With no share rows left, bob loses his access to alice's album, which the first case relies
    // on.
    Exec("DELETE FROM LM_Share;");
    struct Case {
        const char* album;
        const std::string* cookie;
        std::string expected;
    } cases[] = {
        {kAlbum, &bob, body(5025, "no privilege")},
        {"DE:location", &alice, body(5302, "the album type is not list media.")},
        {"GE:1", &alice, body(5302, "no such album.")},
        {"DE:people1", &alice, body(5302, "bad album ID.")},
    };
    // Both acts give the same answer for each library result.
    for (const Case& c : cases) {
        std::string album = Url(c.album);
        EXPECT_EQ(world.Body("act=albumTimespan&timeMode=1&albumId=" + album, *c.cookie), c.expected) << c.album;
        EXPECT_EQ(world.Body("act=listAlbumMedia&timeMode=1&albumId=" + album + "&showNumber=" + Url("[5]") +
                                 "&showlist=" + Url("[\"2019:12:25\"]"),
                             *c.cookie),
                  c.expected)
            << c.album;
    }
    // A catalogue that cannot be read.
    Write_File(world.root.path(LM_DATABASE_PATH), "not a catalogue");
    // Overwrites the catalogue file, so opening it fails and the act answers 5052.
    EXPECT_EQ(world.Body("act=albumTimespan&timeMode=1&albumId=" + Url(kAlbum), alice), body(5052, "unexpected error."));
}

TEST_F(AlbumMediaActs, LinkVisitorListsItsAlbumWhileItIsSharedByLink)
{
    // share is set to 2, which lets the link visitor in, as this test relies on.
    Exec("UPDATE LM_Album SET share = 2 WHERE albumID = 'GE:1700000001';");
    // The visitor's session cookie is named after the album ID.
    std::string cookie = std::string(kAlbum) + "=" + Visitor_Session(kAlbum);
    std::string visitor = Visitor_Query(kAlbum);
    std::string list = "act=listAlbumMedia&albumId=" + Url(kAlbum) + visitor + "&timeMode=3&showlist=" +
                       Url("[\"2019\"]") + "&showNumber=" + Url("[5]");
    RAIIful_Json answer(world.Json(list, cookie));
    json_object* y2019 = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &y2019), 0) << Json_To_String(answer);
    // Newest first, and the visitor carries no favorite marks: b.jpg comes back unmarked even
    // though bob marked it.
    EXPECT_EQ(Item_Names(y2019, "items"), (std::vector<std::string>{"b.jpg", "a.jpg"}));
    bool favorite = true;
    EXPECT_EQ(Json_Dict_Find_Bool(Json_List_Child(json_object_object_get(y2019, "items"), 0), "favorite", &favorite), 0);
    EXPECT_FALSE(favorite);
    // The visitor sees the same period counts as the owner.
    EXPECT_EQ(Span(visitor + "&timeMode=3", cookie), "{\"2020\":1,\"2019\":2}");

    // Back at share 1, the same visitor session is refused by both acts with the same body.
    Exec("UPDATE LM_Album SET share = 1 WHERE albumID = 'GE:1700000001';");
    const std::string refused = "{ \"success\": false, \"error_code\": 5025, \"error_msg\": \"no privilege\" }\n";
    EXPECT_EQ(world.Body(list, cookie), refused);
    EXPECT_EQ(world.Body("act=albumTimespan&timeMode=3&albumId=" + Url(kAlbum) + visitor, cookie), refused);
}

}  // namespace
