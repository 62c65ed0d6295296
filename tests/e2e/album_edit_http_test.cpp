// The album edit acts behind lighttpd over real HTTP, checked in the catalogue: creation
// under the creation second, names, covers, order, members by whole element, deletion all or nothing.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/share_links.h"
#include "host/host_util.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/next_second.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Fixture shared by the three album edit tests: each test gets a fresh served root with alice, bob
// and carol logged in and the IDs of three demo photos looked up once.
class AlbumEditHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // carol is added with uid 2003 before the server starts and before any login, so the
        // logins below can open a session for her too.
        server.Hostctl({"user", "add", "carol", "--uid", "2003", "--gid", "100"});
        // The wrapper stops SetUp at once when a fatal assertion fails inside Prepare_Demo_Root,
        // instead of starting a server on a half-built root.
        ASSERT_NO_FATAL_FAILURE(server.Prepare_Demo_Root());
        server.Start();
        // Each jar carries the NAS_SID cookie of a fresh login; the returned string is what every
        // later Get takes as its jar argument.
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        carol = server.Jar("carol", {{"NAS_SID", server.Login("carol")}});
        beach = server.Media_Id("beach.jpg");
        spring = server.Media_Id("spring.jpg");
        garden = server.Media_Id("garden.jpg");
        // Every later query pastes these IDs into URLs and SQL, so an empty lookup would turn each
        // test into confusing failures.
        ASSERT_FALSE(beach.empty() || spring.empty() || garden.empty());
    }

    // addGeneral's whole answer.
    std::string Add(const std::string& name, const std::vector<std::string>& medias, const std::string& jar)
    {
        // An empty media vector still sends albumMediaList, as an empty encoded list, which is how
        // carol's empty creation below reaches the parameter check.
        return server.Get("act=addGeneral&albumName=" + Url(name) + "&albumMediaList=" + Url_List(medias), jar);
    }

    // An album made in a second of its own (another creation may hold the current one): its ID.
    std::string Create(const std::string& name, const std::vector<std::string>& medias, const std::string& jar)
    {
        // Up to 30 attempts. On success the value after the 13-character `"album_id": "` prefix is
        // cut out up to its closing quote. Any other error is returned whole, so the caller's
        // "GE:" prefix assertion fails and shows it. Only the "maybe other user" clash waits for
        // the next second and retries. After 30 clashes the result is empty.
        for (int i = 0; i < 30; ++i) {
            std::string answer = Add(name, medias, jar);
            size_t at = answer.find("\"album_id\": \"");
            if (at != std::string::npos)
                return answer.substr(at + 13, answer.find('"', at + 13) - at - 13);
            if (answer.find("maybe other user") == std::string::npos)
                return answer;
            Wait_For_Next_Second();
        }
        return "";
    }

    // One row per medium, with its general and custom album lists, sorted by name: a snapshot
    // compared before and after a refused call.
    std::string Lists()
    {
        return server.Sql("SELECT name || ' ' || general_album || ' ' || custom_album FROM LM_Media ORDER BY name;");
    }
    // flag 4 is what general albums get here and 3 what the custom rows get; ordering by ID lists
    // general albums by creation second, because their IDs are "GE:" plus that second.
    std::string Albums()
    {
        return server.Sql("SELECT albumID || ' ' || user || ' ' || name FROM LM_Album WHERE flag >= 3 ORDER BY 1;");
    }

    E2eServer server;
    std::string alice, bob, carol, beach, spring, garden;
};

TEST_F(AlbumEditHttp, CreatingNamingCoveringAndOrderingAGeneralAlbum)
{
    // before and after bracket the request, so the seconds in the new ID must lie between them,
    // e.g. before 1700000000 and after 1700000001 accept GE:1700000000 or GE:1700000001.
    long long before = time(nullptr);
    std::string answer = Add("Trip", {beach, spring}, alice);
    long long after = time(nullptr);
    // The search includes "GE:", but the value still starts 13 characters in, so trip keeps its
    // "GE:" prefix.
    size_t at = answer.find("\"album_id\": \"GE:");
    // 20 characters cover `{ "success": true, "` exactly, so this checks the answer's opening
    // without fixing its key order.
    ASSERT_EQ(answer.compare(0, 20, "{ \"success\": true, \""), 0) << answer;
    ASSERT_NE(at, std::string::npos) << answer;
    std::string trip = answer.substr(at + 13, answer.find('"', at + 13) - at - 13);
    // t is the bare creation second, the number the media lists store.
    std::string t = trip.substr(3);
    EXPECT_TRUE(atoll(t.c_str()) >= before && atoll(t.c_str()) <= after) << trip;
    EXPECT_EQ(server.Sql("SELECT flag, type, user, share FROM LM_Album WHERE albumID = '" + trip + "';"),
              "4|general|alice|0");
    // Member lists are stored as "[0," followed by album numbers; 0 leads even an empty list,
    // "[0]".
    EXPECT_EQ(server.Sql("SELECT name FROM LM_Media WHERE general_album = '[0," + t + "]' ORDER BY name;"),
              "beach.jpg\nspring.jpg");
    // A name clash is checked per owner, and an empty media list is refused before any name check.
    EXPECT_EQ(Add("Trip", {beach}, alice), Error_Answer(5044, "album name already exists."));
    EXPECT_EQ(Add("Trip", {}, carol), Error_Answer(5302, "parameter error."));
    // checkName answers for the calling user only: the same name is taken for alice and free for
    // carol.
    EXPECT_EQ(server.Get("act=checkName&albumName=Trip", alice), "{ \"success\": true, \"usable\": false }");
    EXPECT_EQ(server.Get("act=checkName&albumName=Trip", carol), "{ \"success\": true, \"usable\": true }");
    // carol may use the name; she reads nothing of "Photos", so her album is empty.
    std::string carols = Create("Trip", {beach}, carol);
    ASSERT_EQ(carols.compare(0, 3, "GE:"), 0) << carols;
    // Every medium is still outside any album or in alice's Trip only, which proves carol's album
    // took no member.
    EXPECT_EQ(
        server.Sql("SELECT COUNT(*) FROM LM_Media WHERE general_album != '[0]' AND general_album != '[0," + t + "]';"),
        "0");

    // A second creation in the same second: the rows made for the coming seconds hold every ID it can take.
    long long now = time(nullptr);
    // Thirty rows owned by bob, one for each second from now, so every ID a creation could take in
    // the next half minute is occupied. INSERT OR IGNORE keeps rows already there, such as carol's
    // album if it falls in that range.
    std::string rows;
    for (long long s = now; s < now + 30; ++s)
        rows += std::string(rows.empty() ? "" : ", ") + "('GE:" + std::to_string(s) + "', 4, 'general', 'x', 1, 'bob')";
    server.Sql("INSERT OR IGNORE INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES " + rows + ";");
    // Snapshot of media lists, album rows and share rows, to prove the refused creation changed
    // nothing.
    std::string state = Lists() + Albums() + server.Sql("SELECT COUNT(*) FROM LM_Share;");
    EXPECT_EQ(Add("Later", {beach, garden}, alice),
              Error_Answer(5044, "album ID already exists. maybe other user create at the same time."));
    EXPECT_EQ(Lists() + Albums() + server.Sql("SELECT COUNT(*) FROM LM_Share;"), state);
    // Freeing the seconds again, so the Create of "Other" below can succeed.
    server.Sql("DELETE FROM LM_Album WHERE user = 'bob';");

    // Covers: a member of the album, by its owner only.
    EXPECT_EQ(server.Get("act=setCover&albumId=" + trip + "&mediaId=" + spring, alice), kSuccess);
    // A non-owner is refused before the media ID is even looked at.
    EXPECT_EQ(server.Get("act=setCover&albumId=" + trip + "&mediaId=" + beach, carol),
              Error_Answer(5025, "has no privilege"));
    // A bbox of three numbers is refused as bad format.
    EXPECT_EQ(server.Get("act=setCover&albumId=" + trip + "&mediaId=" + beach + "&bbox=" + Url("[1,2,3]"), alice),
              Error_Answer(5302, "bbox in bad format."));
    // garden is not a member of Trip, and DE:recent cannot take a cover, so both give the generic
    // parameter error.
    EXPECT_EQ(server.Get("act=setCover&albumId=" + trip + "&mediaId=" + garden, alice),
              Error_Answer(5302, "parameter error."));
    EXPECT_EQ(server.Get("act=setCover&albumId=DE:recent&mediaId=" + beach, alice),
              Error_Answer(5302, "parameter error."));
    // Exactly one cover row, for spring: none of the refused calls wrote one. The part of the
    // media ID after its first colon is compared with the stored inode, and bbox is stored empty.
    EXPECT_EQ(server.Sql("SELECT albumID || ' ' || user || ' ' || storage || ':' || inode || ' [' || bbox || ']' FROM "
                         "LM_Album_Cover;"),
              trip + " alice volume1:" + spring.substr(spring.find(':') + 1) + " []");

    // Names: the owner's, and none of his other general albums' names.
    std::string other = Create("Other", {beach}, alice);
    ASSERT_EQ(other.compare(0, 3, "GE:"), 0) << other;
    EXPECT_EQ(server.Get("act=albumSetName&albumId=" + trip + "&albumName=Trip", alice),
              Error_Answer(5008, "duplicate album name."));
    EXPECT_EQ(server.Get("act=albumSetName&albumId=" + trip + "&albumName=Other", alice),
              Error_Answer(5008, "duplicate album name."));
    EXPECT_EQ(server.Get("act=albumSetName&albumId=" + trip + "&albumName=Mine", bob),
              Error_Answer(5025, "has no privilege"));
    // The quote and SQL text are stored verbatim; the Albums listing below proves both the name
    // and the table survived.
    EXPECT_EQ(
        server.Get("act=albumSetName&albumId=" + trip + "&albumName=" + Url("Trip'; DROP TABLE LM_Album; --"), alice),
        kSuccess);
    // In creation order: the IDs are the creation seconds.
    EXPECT_EQ(Albums(),
              trip + " alice Trip'; DROP TABLE LM_Album; --\n" + carols + " carol Trip\n" + other + " alice Other");

    // Order: the owner's row.
    EXPECT_EQ(server.Get("act=albumSetMediaOrder&albumId=" + trip + "&order_ascending=true", bob),
              Error_Answer(5025, "has no privilege"));
    EXPECT_EQ(server.Get("act=albumSetMediaOrder&albumId=" + trip + "&order_ascending=true", alice), kSuccess);
    // Setting the order stores the owner's row with order "time" and ascending as 1.
    EXPECT_EQ(server.Sql("SELECT albumID || ' ' || user || ' ' || \"order\" || ' ' || ascending FROM LM_Album_Order;"),
              trip + " alice time 1");
}

TEST_F(AlbumEditHttp, MembersComeAndGoByWholeElement)
{
    // alice, the served root's administrator, reads every file; bob reads "Photos" and not alice's home.
    std::string bobs = Create("Bob's", {beach}, bob);
    ASSERT_EQ(bobs.compare(0, 3, "GE:"), 0) << bobs;
    std::string b = bobs.substr(3);
    // garden lies in alice's home, which bob cannot read: the call succeeds, yet only spring joins
    // beach.
    EXPECT_EQ(server.Get("act=inviteMedia&albumId=" + bobs + "&albumMediaList=" + Url_List({garden, spring}), bob),
              kSuccess);
    EXPECT_EQ(server.Sql("SELECT name FROM LM_Media WHERE general_album = '[0," + b + "]' ORDER BY name;"),
              "beach.jpg\nspring.jpg");
    // Inviting an existing member again leaves a single entry in the list, not a duplicate.
    EXPECT_EQ(server.Get("act=inviteMedia&albumId=" + bobs + "&albumMediaList=" + Url_List({spring}), bob), kSuccess);
    EXPECT_EQ(server.Sql("SELECT general_album FROM LM_Media WHERE name = 'spring.jpg';"), "[0," + b + "]");
    // Only the owner may invite, even alice, who reads every file.
    EXPECT_EQ(server.Get("act=inviteMedia&albumId=" + bobs + "&albumMediaList=" + Url_List({beach}), alice),
              Error_Answer(5025, "has no privilege"));

    // Kicking takes the member and every user's cover of it in this album.
    EXPECT_EQ(server.Get("act=setCover&albumId=" + bobs + "&mediaId=" + beach, bob), kSuccess);
    // A second cover of beach in bob's album, stored as alice's, and one in DE:video: the kick
    // must take the first and leave the second.
    server.Sql("INSERT INTO LM_Album_Cover SELECT '" + bobs +
               "', 'alice', storage, inFile, '' FROM LM_Media WHERE "
               "name = 'beach.jpg';");
    server.Sql("INSERT INTO LM_Album_Cover SELECT 'DE:video', 'alice', storage, inFile, '' FROM LM_Media WHERE "
               "name = 'beach.jpg';");
    EXPECT_EQ(server.Get("act=kickMedia&albumId=" + bobs + "&albumMediaList=" + Url_List({beach}), bob), kSuccess);
    // beach drops back to "[0]" while spring keeps bob's album.
    EXPECT_EQ(server.Sql("SELECT name || ' ' || general_album FROM LM_Media WHERE name IN ('beach.jpg', 'spring.jpg') "
                         "ORDER BY name;"),
              "beach.jpg [0]\nspring.jpg [0," + b + "]");
    // Both covers of beach in bob's album are gone; the cover of the same medium in another album
    // stays.
    EXPECT_EQ(server.Sql("SELECT albumID || ' ' || user FROM LM_Album_Cover;"), "DE:video alice");

    // Custom albums 1 and 12: deleting album 1 leaves album 12 whole.
    server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
               "('CU:1', 3, 'custom', 'c1', 1, 'alice'), ('CU:12', 3, 'custom', 'c12', 1, 'alice');");
    // beach holds 12 only and spring holds both 1 and 12, so removing album 1 by text instead of
    // by element would damage the 12.
    server.Sql("UPDATE LM_Media SET custom_album = '[0,12]' WHERE name = 'beach.jpg';");
    server.Sql("UPDATE LM_Media SET custom_album = '[0,1,12]' WHERE name = 'spring.jpg';");
    // delAlbum takes a list of album IDs, here one.
    EXPECT_EQ(server.Get("act=delAlbum&albumId=" + Url_List({"CU:1"}), alice), kSuccess);
    EXPECT_EQ(server.Sql("SELECT name || ' ' || custom_album FROM LM_Media WHERE custom_album != '[0]' ORDER BY name;"),
              "beach.jpg [0,12]\nspring.jpg [0,12]");
    // Only the deleted custom album's row goes; CU:12 stays.
    EXPECT_EQ(server.Sql("SELECT albumID FROM LM_Album WHERE flag = 3;"), "CU:12");
}

TEST_F(AlbumEditHttp, DeletionTakesEveryRowOfTheOwnersAlbumsOrNothing)
{
    // carol's album is a second owner's album inside the same delete requests below.
    std::string trip = Create("Trip", {beach, spring}, alice);
    std::string carols = Create("Hers", {beach}, carol);
    ASSERT_EQ(trip.compare(0, 3, "GE:"), 0) << trip;
    ASSERT_EQ(carols.compare(0, 3, "GE:"), 0) << carols;
    EXPECT_EQ(server.Get("act=setCover&albumId=" + trip + "&mediaId=" + beach, alice), kSuccess);
    EXPECT_EQ(server.Get("act=albumSetMediaOrder&albumId=" + trip + "&order_ascending=true", alice), kSuccess);
    // A cover stored under bob's name, so deletion must take the covers of every user, not only
    // the owner's.
    server.Sql("INSERT INTO LM_Album_Cover SELECT '" + trip +
               "', 'bob', storage, inFile, '' FROM LM_Media WHERE "
               "name = 'spring.jpg';");
    // share set to 3 together with an LM_Share row for bob and a public link, so that every place
    // that can refer to the album holds Trip.
    server.Sql("UPDATE LM_Album SET share = 3 WHERE albumID = '" + trip + "';");
    server.Sql("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('" + trip +
               "', 'alice', '[0,\"bob\"]', 0);");
    Add_Public_Share_Link(trip.c_str());
    const std::string conf = server.root.path(LM_SHARE_ALBUM_CONF_PATH);
    ASSERT_NE(Read_File(conf).find("[" + trip + "]"), std::string::npos) << Read_File(conf);

    // One line of four counts: albums, orders, covers and shares.
    const std::string rows =
        "SELECT (SELECT COUNT(*) FROM LM_Album) || ' ' || (SELECT COUNT(*) FROM LM_Album_Order) || ' ' || "
        "(SELECT COUNT(*) FROM LM_Album_Cover) || ' ' || (SELECT COUNT(*) FROM LM_Share);";
    std::string state = Lists() + server.Sql(rows);
    // One ID that cannot be deleted, DE:video, makes the whole request fail, Trip included.
    EXPECT_EQ(server.Get("act=delAlbum&albumId=" + Url_List({trip, "DE:video"}), alice),
              Error_Answer(5302, "parameter error."));
    // An album of another owner in the list makes the whole request fail too.
    EXPECT_EQ(server.Get("act=delAlbum&albumId=" + Url_List({trip, carols}), alice),
              Error_Answer(5025, "has no privilege"));
    // Both refusals left every table and the link configuration untouched.
    EXPECT_EQ(Lists() + server.Sql(rows), state);
    EXPECT_NE(Read_File(conf).find("[" + trip + "]"), std::string::npos);

    EXPECT_EQ(server.Get("act=delAlbum&albumId=" + Url_List({trip}), alice), kSuccess);
    EXPECT_EQ(server.Sql("SELECT COUNT(*) FROM LM_Album WHERE albumID = '" + trip + "';"), "0");
    // Trip held the only order, cover and share rows, so whole-table counts of zero show that all
    // of its rows went.
    for (const char* table : {"LM_Album_Order", "LM_Album_Cover", "LM_Share"})
        EXPECT_EQ(server.Sql(std::string("SELECT COUNT(*) FROM ") + table + ";"), "0") << table;
    // No media list still names Trip's number.
    EXPECT_EQ(server.Sql("SELECT COUNT(*) FROM LM_Media WHERE general_album LIKE '%" + trip.substr(3) + "%';"), "0");
    // The link section goes from the configuration file together with the catalogue rows.
    EXPECT_EQ(Read_File(conf).find(trip), std::string::npos) << Read_File(conf);
    // carol's album survives the deletion of alice's.
    EXPECT_EQ(Albums(), carols + " carol Hers");
}
