// The album edit acts of lumaro over its CGI interface: their answers and exact refusals, the result
// tables, and delAlbum's share-link records (alice owns, bob reads "Photos", carol reads nothing).
#include "tests/web/album_acts_world.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/share_links.h"
#include "catalogue/core/sql_statement.h"
#include "host/host_util.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/next_second.h"
#include "tests/support/share_link_visitor.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Adds two helpers to the shared world: Sql for plain text checks of the catalogue, and Create,
// which makes alice's or another user's albums through the CGI act itself rather than by writing
// rows.
class AlbumEditActs : public AlbumActsWorld {
protected:
    // Gives the tests an unqualified Sql; its text puts blanks between rows and '|' between
    // columns, as in "beach.jpg|[0] dunes.jpg|[0]".
    std::string Sql(const std::string& sql) { return WebWorld::Sql(sql); }

    // addGeneral's album ID, made in a second of its own; "" when refused.
    std::string Create(const std::string& name, const std::vector<std::string>& medias, const std::string& who)
    {
        // Album IDs are taken per second, so a refusal for a taken ID is retried in a later
        // second; thirty tries give up after about thirty seconds with "".
        for (int i = 0; i < 30; ++i) {
            // The parsed answer lives only for this attempt; id points into it, and the return
            // copies that text into a std::string before the answer is destroyed.
            RAIIful_Json answer(
                world.Json("act=addGeneral&albumName=" + Url(name) + "&albumMediaList=" + Url_List(medias), who));
            const char* id = nullptr;
            // A reply counts as a success only when album_id is found as a string and the pointer
            // was actually set.
            if (Json_Dict_Find_Str(answer, "album_id", &id) == 0 && id)
                return id;
            // Any other refusal, such as a duplicate name or a bad media list, ends the loop at
            // once, because waiting would not change its outcome.
            if (Error_Msg(answer) != "album ID already exists. maybe other user create at the same time.")
                return "";
            Wait_For_Next_Second();
        }
        // Reached only when every attempt met an ID that was already taken.
        return "";
    }

};

// Sends requests that are malformed or lack a parameter, each one refused with code 5302 and its
// own message, and checks that the catalogue is left as it was.
TEST_F(AlbumEditActs, ParametersAreRefusedWithTheirOwnMessages)
{
    std::string trip = Create("Trip", {beach}, alice);
    ASSERT_FALSE(trip.empty());
    // Pairs every album with every media, so the snapshot catches a renamed, added or removed
    // album and any change to a media's general_album list.
    std::string state =
        Sql("SELECT a.albumID, a.name, m.general_album FROM LM_Album AS a, LM_Media AS m ORDER BY 1, 3;");
    // Holds a request and the exact message expected for it; every reply is built with
    // Error_Answer and code 5302.
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=setCover&mediaId=" + beach, "get album id error."},
        {"act=setCover&albumId=" + trip, "get image ID error."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[1,2,3]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[1,2,3,\"4\"]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[1,2,3,4,5]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=box", "bbox in bad format."},
        // A box is finite numbers within the 64 by 48 picture.
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[NaN,0,1,1]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[0,0,1,Infinity]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[0,0,1e308,1]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[-1e308,0,1,1]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[60,0,5,10]"), "bbox in bad format."},
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[0,40,10,9]"), "bbox in bad format."},
        {"act=albumSetName&albumName=x", "get album id error."},
        {"act=albumSetName&albumId=" + trip, "get album name error."},
        {"act=albumSetMediaOrder", "get album id error."},
        {"act=checkName", "album name  "},
        {"act=addGeneral&albumMediaList=" + Url_List({beach}), "get general album name error."},
        {"act=addGeneral&albumName=x", "get general album media list error."},
        {"act=addGeneral&albumName=x&albumMediaList=" + Url("[]"), "parameter error."},
        {"act=inviteMedia&albumMediaList=" + Url_List({dunes}), "get album id error."},
        {"act=inviteMedia&albumId=" + trip, "get media list error."},
        {"act=inviteMedia&albumId=" + trip + "&albumMediaList=" + Url_List({dunes, "v1"}), "parameter error."},
        {"act=kickMedia&albumId=" + trip, "get media list error."},
        {"act=kickMedia&albumMediaList=" + Url_List({beach}), "get album id error."},
        {"act=delAlbum", "get album id error."},
        {"act=delAlbum&albumId=" + Url("[]"), "album id format."},
        {"act=delAlbum&albumId=" + Url("\"" + trip + "\""), "album id format."},
        {"act=delAlbum&albumId=" + trip, "album id format."},
        {"act=delAlbum&albumId=" + Url_List({trip, "DE:video"}), "parameter error."},
    };
    // Refusals change nothing, so the requests run side by side and are checked in order.
    const std::vector<std::string> bodies =
        Side_By_Side(std::size(cases), [&](size_t i) { return world.Body(cases[i].query, alice); });
    // Each body is checked against the refusal of its own case, and the query is printed when the
    // two differ.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(bodies[i], Error_Answer(5302, cases[i].msg)) << cases[i].query;
    // The same query as the snapshot; an equal result shows that none of the refusals wrote
    // anything.
    EXPECT_EQ(Sql("SELECT a.albumID, a.name, m.general_album FROM LM_Album AS a, LM_Media AS m ORDER BY 1, 3;"), state);
    // Login users only.
    EXPECT_EQ(world.Body("act=checkName&albumName=Trip"), "{ \"success\": false, \"error_code\": 5000 }\n");
}

// Requests that pass the parameter checks but are refused by each act's own lookups: a user
// without rights, an album of the wrong kind, an album that does not exist, or a name already
// used. checkName answers per user.
TEST_F(AlbumEditActs, ResultsAnswerFromEachActsTable)
{
    std::string trip = Create("Trip", {beach}, alice);
    ASSERT_FALSE(trip.empty());
    // alice already has an album named Trip, so this attempt is refused with 5044 because of the
    // name, whatever ID it would get.
    ASSERT_EQ(world.Body("act=addGeneral&albumName=Trip&albumMediaList=" + Url_List({dunes}), alice),
              Error_Answer(5044, "album name already exists."));
    // The colliding second: alice's next album finds its ID taken by the row made for that second.
    long long now = time(nullptr);
    // OR IGNORE keeps the statement from failing when Trip itself holds GE:now; the loop skips
    // that second and leaves Trip's row as it was.
    for (long long t = now; t < now + 30; ++t)
        Sql("INSERT OR IGNORE INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES ('GE:" +
            std::to_string(t) + "', 4, 'general', 'x', 1, 'bob');");
    // Here the only obstacle is the ID, so the reply carries the same collision message that
    // Create retries on.
    EXPECT_EQ(world.Body("act=addGeneral&albumName=Later&albumMediaList=" + Url_List({dunes}), alice),
              Error_Answer(5044, "album ID already exists. maybe other user create at the same time."));
    // Removes only the blocking rows; Trip belongs to alice and stays.
    Sql("DELETE FROM LM_Album WHERE user = 'bob';");
    // The refused creations did not add dunes.jpg to any album.
    EXPECT_EQ(Sql("SELECT general_album FROM LM_Media WHERE name = 'dunes.jpg';"), "[0]");

    struct Case {
        std::string query;
        // A reference to the fixture's cookie strings, which outlive the array.
        const std::string& who;
        std::string answer;
    } cases[] = {
        {"act=setCover&albumId=" + trip + "&mediaId=" + beach, bob, Error_Answer(5025, "has no privilege")},
        {"act=setCover&albumId=" + trip + "&mediaId=" + dunes, alice, Error_Answer(5302, "parameter error.")},
        {"act=setCover&albumId=DE:recent&mediaId=" + beach, alice, Error_Answer(5302, "parameter error.")},
        {"act=setCover&albumId=GE:1&mediaId=" + beach, alice, Error_Answer(5302, "no such album.")},
        {"act=albumSetName&albumId=" + trip + "&albumName=Trip", alice, Error_Answer(5008, "duplicate album name.")},
        {"act=albumSetName&albumId=" + trip + "&albumName=Mine", bob, Error_Answer(5025, "has no privilege")},
        {"act=albumSetName&albumId=DE:video&albumName=Mine", alice, Error_Answer(5302, "parameter error.")},
        {"act=albumSetName&albumId=GE:1&albumName=Mine", alice, Error_Answer(5302, "no such album.")},
        {"act=albumSetMediaOrder&albumId=" + trip + "&order_ascending=true", bob,
         Error_Answer(5025, "has no privilege")},
        {"act=albumSetMediaOrder&albumId=DE:video", alice, Error_Answer(5302, "parameter error.")},
        {"act=inviteMedia&albumId=" + trip + "&albumMediaList=" + Url_List({dunes}), bob,
         Error_Answer(5025, "has no privilege")},
        {"act=inviteMedia&albumId=GE:1&albumMediaList=" + Url_List({dunes}), alice,
         Error_Answer(5302, "no such album.")},
        {"act=kickMedia&albumId=" + trip + "&albumMediaList=" + Url_List({beach}), carol,
         Error_Answer(5025, "has no privilege")},
        {"act=kickMedia&albumId=DE:video&albumMediaList=" + Url_List({beach}), alice,
         Error_Answer(5302, "parameter error.")},
        {"act=delAlbum&albumId=" + Url_List({trip}), bob, Error_Answer(5025, "has no privilege")},
        {"act=delAlbum&albumId=" + Url_List({"GE:1"}), alice, Error_Answer(5302, "no such album.")},
        {"act=checkName&albumName=Trip", alice, "{ \"success\": true, \"usable\": false }"},
        {"act=checkName&albumName=Trip", carol, "{ \"success\": true, \"usable\": true }"},
    };
    // Each request is sent with the cookie of its own user, so one album gets different answers
    // for alice, bob and carol.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(c.query, c.who), c.answer) << c.query;
    // Neither refused rename touched the stored name.
    EXPECT_EQ(Sql("SELECT name FROM LM_Album WHERE albumID = '" + trip + "';"), "Trip");
    // No refused act left behind an order row or a cover row.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album_Order;"), "0");
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album_Cover;"), "0");
}

TEST_F(AlbumEditActs, EditsSucceedAndDeletionTakesTheShareLinkRecords)
{
    // Trip holds both photos and Other holds only dunes.jpg, so the membership edits below can be
    // seen on each media.
    std::string trip = Create("Trip", {beach, dunes}, alice);
    std::string other = Create("Other", {dunes}, alice);
    ASSERT_FALSE(trip.empty() || other.empty());
    // Drops the "GE:" prefix, because general_album lists the bare album numbers; for example
    // "GE:123" becomes "123".
    std::string t = trip.substr(3), o = other.substr(3);
    EXPECT_EQ(Sql("SELECT name, general_album FROM LM_Media ORDER BY name;"),
              "beach.jpg|[0," + t + "] dunes.jpg|[0," + t + "," + o + "]");

    // No bbox is sent, so the cover row is stored with an empty bbox, as the check at 191 shows.
    EXPECT_EQ(world.Body("act=setCover&albumId=" + trip + "&mediaId=" + dunes, alice), kSuccess);
    // Cover rows are kept per user, so bob can set one on the smart album DE:video; this box fits
    // the 64 by 48 picture.
    EXPECT_EQ(world.Body("act=setCover&albumId=DE:video&mediaId=" + beach + "&bbox=" + Url("[0.5,1,2,3]"), bob),
              kSuccess);
    // Url encodes the '&' and the quotes, so the name arrives whole and is stored exactly as sent.
    EXPECT_EQ(world.Body("act=albumSetName&albumId=" + trip + "&albumName=" + Url("Trip & \"co\""), alice), kSuccess);
    EXPECT_EQ(world.Body("act=albumSetMediaOrder&albumId=" + trip + "&order_ascending=true", alice), kSuccess);
    EXPECT_EQ(world.Body("act=kickMedia&albumId=" + other + "&albumMediaList=" + Url_List({dunes}), alice), kSuccess);
    EXPECT_EQ(world.Body("act=inviteMedia&albumId=" + other + "&albumMediaList=" + Url_List({beach}), alice), kSuccess);
    // Ordered by ID, bob's DE:video row comes before Trip's "GE:" row; alice's row ends with an
    // empty bbox.
    EXPECT_EQ(Sql("SELECT albumID, user, bbox FROM LM_Album_Cover ORDER BY 1;"),
              "DE:video|bob|[0.5,1,2,3] " + trip + "|alice|");
    EXPECT_EQ(Sql("SELECT name FROM LM_Album WHERE albumID = '" + trip + "';"), "Trip & \"co\"");
    EXPECT_EQ(Sql("SELECT albumID, user, ascending FROM LM_Album_Order;"), trip + "|alice|1");
    EXPECT_EQ(Sql("SELECT name, general_album FROM LM_Media ORDER BY name;"),
              "beach.jpg|[0," + t + "," + o + "] dunes.jpg|[0," + t + "]");

    // trip has a share-link record, other none (-74 is no failure).
    Add_Public_Share_Link(trip.c_str());
    const std::string conf = world.root.path(LM_SHARE_ALBUM_CONF_PATH);
    ASSERT_NE(Read_File(conf).find(trip), std::string::npos);
    // Both albums are deleted in one request, passed as a JSON list.
    EXPECT_EQ(world.Body("act=delAlbum&albumId=" + Url_List({trip, other}), alice), kSuccess);
    EXPECT_EQ(Read_File(conf).find(trip), std::string::npos);
    // Neither album row remains, nor any row with flag 4.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM LM_Album WHERE flag = 4;"), "0");
    // Deletion also removed both album numbers from each media's list, leaving the leading 0.
    EXPECT_EQ(Sql("SELECT name, general_album FROM LM_Media ORDER BY name;"), "beach.jpg|[0] dunes.jpg|[0]");
    // Trip's cover and order rows went with it; bob's DE:video cover is the only row left in
    // either table.
    EXPECT_EQ(Sql("SELECT albumID FROM LM_Album_Cover UNION ALL SELECT albumID FROM LM_Album_Order;"), "DE:video");
}
