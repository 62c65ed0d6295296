// An album's periods and pages over real HTTP, served once in UTC and once west of it: the owner
// and a recipient see the same, undated members on 1970-01-01, every refusal, and a link visitor
// kept to its album while the album is shared by link.
#include "tests/e2e/e2e_fixture.h"

#include "host/json_layer.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// These IDs match the two album rows SetUp inserts.
const char kAlbum[] = "GE:1700000001";
const char kOther[] = "GE:1700000002";

// Builds the exact refusal body, trailing newline included, that a failed act returns.
std::string Refusal(int code, const char* msg)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + ", \"error_msg\": \"" + msg + "\" }\n";
}

// Each test runs twice: with the server's zone left as is for "" and with "EST5", five hours west
// of UTC.
class AlbumMediaHttp : public ::testing::TestWithParam<const char*> {
protected:
    AlbumMediaHttp() : server(GetParam()) {}

    void SetUp() override
    {
        server.Hostctl({"user", "add", "carol", "--uid", "2003", "--gid", "100"});
        server.Prepare_Demo_Root();
        // Trip: three photos of the share, one of alice's home (bob sees it only through the
        // album), and beach.jpg, whose capture time is gone.
        server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
                   "('GE:1700000001', 4, 'general', 'Trip', 1700000001, 'alice', 3), "
                   "('GE:1700000002', 4, 'general', 'Other', 1700000002, 'alice', 2);");
        server.Sql("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:1700000001', 'alice', "
                   "'[0,\"bob\"]', 0);");
        server.Sql("UPDATE LM_Media SET general_album = '[0,1700000001]' WHERE name IN ('christmas.jpg', "
                   "'new-year.jpg', 'first-light.jpg', 'garden.jpg', 'beach.jpg');");
        // An empty capture time puts beach.jpg under 1970:01:01.
        server.Sql("UPDATE LM_Media SET time = '' WHERE name = 'beach.jpg';");
        // Only alice marks christmas.jpg as a favourite.
        server.Sql("UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE name = 'christmas.jpg';");
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        carol = server.Jar("carol", {{"NAS_SID", server.Login("carol")}});
    }

    // Any non-empty parameter is the western zone.
    bool West() const { return std::string(GetParam()) != ""; }

    json_object* Json(const std::string& query, const std::string& jar)
    {
        std::string body = server.Get(query, jar);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return parsed;
    }

    // The album's span (day mode) as text, and its keys and "-1" sizes as the lists of a page request.
    std::string Span(const std::string& jar, const std::string& extra = "")
    {
        RAIIful_Json answer(Json("act=albumTimespan&timeMode=1&albumId=" + Url(kAlbum) + extra, jar));
        json_object* time = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0) << Json_To_String(answer);
        return time ? Json_To_Plain_String(time) : "";
    }

    // Keys {"2019:12:25", "1970:01:01"} give showlist ["2019:12:25","1970:01:01"] and showNumber
    // [-1,-1]; extra is appended last, for the share query of a link visitor.
    std::string Pages_Query(const std::vector<std::string>& keys, const std::string& extra = "")
    {
        std::string showlist = "[", sizes = "[";
        for (size_t i = 0; i < keys.size(); ++i) {
            showlist += (i ? ",\"" : "\"") + keys[i] + "\"";
            sizes += i ? ",-1" : "-1";
        }
        return "act=listAlbumMedia&albumId=" + Url(kAlbum) + "&showNumber=" + Url(sizes + "]") + "&order=1" +
               "&showlist=" + Url(showlist + "]") + "&timeMode=1" + extra;
    }

    // "key: names" of each period of a page answer, in answer order.
    static std::vector<std::string> Periods(json_object* answer)
    {
        std::vector<std::string> out;
        json_object_object_foreach(answer, key, value)
        {
            if (std::string(key) == "success")
                continue;
            std::string line = std::string(key) + ":";
            for (const std::string& name : Item_Names(value, "items"))
                line += " " + name;
            out.push_back(line);
        }
        return out;
    }

    // Reads the favorite flag of the item at index in the given period; a missing flag records a
    // failure and returns false.
    static bool Favorite_Of(json_object* answer, const std::string& key, int index)
    {
        json_object* period = nullptr;
        json_object* items = nullptr;
        bool favorite = false;
        Json_Dict_Find_Obj(answer, key.c_str(), &period);
        Json_Dict_Find_Obj(period, "items", &items);
        EXPECT_EQ(Json_Dict_Find_Bool(Json_List_Child(items, index), "favorite", &favorite), 0) << key;
        return favorite;
    }

    E2eServer server;
    std::string alice, bob, carol;
};

TEST_P(AlbumMediaHttp, OwnerAndRecipientSeeTheSamePeriodsAndPages)
{
    // Five hours west the first light of 2020 (02:00 UTC) is still the last day of 2019.
    std::vector<std::string> keys = West()
        ? std::vector<std::string>{"2021:06:01", "2019:12:31", "2019:12:25", "1970:01:01"}
        : std::vector<std::string>{"2021:06:01", "2020:01:01", "2019:12:31", "2019:12:25", "1970:01:01"};
    // EST5 moves first-light.jpg into 2019:12:31, which then counts two and removes 2020:01:01.
    std::string expected = West() ? "{\"2021:06:01\":1,\"2019:12:31\":2,\"2019:12:25\":1,\"1970:01:01\":1}"
                                  : "{\"2021:06:01\":1,\"2020:01:01\":1,\"2019:12:31\":1,\"2019:12:25\":1,"
                                    "\"1970:01:01\":1}";
    EXPECT_EQ(Span(alice), expected);
    EXPECT_EQ(Span(bob), expected);

    std::vector<std::string> pages = West()
        ? std::vector<std::string>{"2021:06:01: garden.jpg", "2019:12:31: new-year.jpg first-light.jpg",
                                   "2019:12:25: christmas.jpg", "1970:01:01: beach.jpg"}
        : std::vector<std::string>{"2021:06:01: garden.jpg", "2020:01:01: first-light.jpg",
                                   "2019:12:31: new-year.jpg", "2019:12:25: christmas.jpg", "1970:01:01: beach.jpg"};
    // The same page request from the owner and from the recipient must give the same periods and
    // members.
    RAIIful_Json mine(Json(Pages_Query(keys), alice));
    RAIIful_Json his(Json(Pages_Query(keys), bob));
    EXPECT_EQ(Periods(mine), pages) << Json_To_String(mine);
    EXPECT_EQ(Periods(his), pages) << Json_To_String(his);
    // The favourite mark is each caller's own.
    EXPECT_TRUE(Favorite_Of(mine, "2019:12:25", 0));
    EXPECT_FALSE(Favorite_Of(his, "2019:12:25", 0));

    // The request's own zone overrides the server's.
    EXPECT_EQ(Span(bob, "&timezone=" + Url("GMT+00:00")),
              "{\"2021:06:01\":1,\"2020:01:01\":1,\"2019:12:31\":1,\"2019:12:25\":1,\"1970:01:01\":1}");
}

TEST_P(AlbumMediaHttp, RefusalsCarryTheirCodesAndMessages)
{
    std::string pages = "&showNumber=" + Url("[5]") + "&showlist=" + Url("[\"2019:12:25\"]") + "&timeMode=1";
    // Each case pairs an album, the jar that asks and the refusal that both acts must return.
    struct Case {
        std::string album;
        const std::string* jar;
        std::string expected;
    } cases[] = {
        {kAlbum, &carol, Refusal(5025, "no privilege")},
        {"DE:location", &alice, Refusal(5302, "the album type is not list media.")},
        {"GE:1", &alice, Refusal(5302, "no such album.")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.Get("act=albumTimespan&timeMode=1&albumId=" + Url(c.album), *c.jar), c.expected) << c.album;
        EXPECT_EQ(server.Get("act=listAlbumMedia&albumId=" + Url(c.album) + pages, *c.jar), c.expected) << c.album;
    }
    // A month-length key under day mode is refused as a wrong show mode.
    EXPECT_EQ(server.Get("act=listAlbumMedia&albumId=" + Url(kAlbum) + "&showNumber=" + Url("[5]") + "&showlist=" +
                             Url("[\"2019:12\"]") + "&timeMode=1",
                         alice),
              Refusal(5302, "get timeline show mode error."));
}

TEST_P(AlbumMediaHttp, LinkVisitorListsOnlyItsAlbumWhileItIsSharedByLink)
{
    // Sessions for both albums, but the visitor's cookie, named by kAlbum, carries only the first.
    std::string sessions[2] = {Visitor_Session(kAlbum), Visitor_Session(kOther)};
    std::string visitor = server.Jar("visitor", {{kAlbum, sessions[0]}});
    std::string share = Visitor_Query(kAlbum);
    std::string query = Pages_Query({"2019:12:25", "1970:01:01"}, share);

    RAIIful_Json answer(Json(query, visitor));
    EXPECT_EQ(Periods(answer), (std::vector<std::string>{"2019:12:25: christmas.jpg", "1970:01:01: beach.jpg"}))
        << Json_To_String(answer);
    // The favourite belongs to alice, so a visitor sees it unmarked.
    EXPECT_FALSE(Favorite_Of(answer, "2019:12:25", 0));
    // The visitor's span matches what bob sees.
    EXPECT_EQ(Span(visitor, share), Span(bob));

    // Another album, named or behind a cookie of its name carrying this album's session.
    EXPECT_EQ(server.Get("act=listAlbumMedia&albumId=" + Url(kOther) + share + "&showNumber=" + Url("[5]") +
                             "&showlist=" + Url("[\"2019:12:25\"]") + "&timeMode=1",
                         visitor),
              kSessionError);
    // A cookie named kOther but carrying kAlbum's session is refused as well.
    std::string forged = server.Jar("forged", {{kOther, sessions[0]}});
    EXPECT_EQ(server.Get("act=albumTimespan&timeMode=1&albumId=" + Url(kOther) + Visitor_Query(kOther),
                         forged),
              kSessionError);

    // Shared with bob only now: the link no longer opens it.
    server.Sql("UPDATE LM_Album SET share = 1 WHERE albumID = 'GE:1700000001';");
    EXPECT_EQ(server.Get(query, visitor), Refusal(5025, "no privilege"));
    EXPECT_EQ(server.Get("act=albumTimespan&timeMode=1&albumId=" + Url(kAlbum) + share, visitor),
              Refusal(5025, "no privilege"));
}

// The test name suffix is "Utc" for the empty zone and "WestOfUtc" for any other.
INSTANTIATE_TEST_SUITE_P(Zones, AlbumMediaHttp, ::testing::Values("", "EST5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "WestOfUtc" : "Utc");
                         });

}  // namespace
