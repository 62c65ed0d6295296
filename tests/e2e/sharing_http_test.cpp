// The sharing acts behind lighttpd over real HTTP, checked in the catalogue and the
// share-link store: link URLs per port, recipients, passwords sent by POST, and the end of a share.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_links.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/next_second.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// Each test has a started server, sessions for alice and bob, and the media ids of two demo
// photos. SetUp stops the test if either photo has no id.
class SharingHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(server.Prepare_Demo_Root());
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        beach = server.Media_Id("beach.jpg");
        spring = server.Media_Id("spring.jpg");
        ASSERT_FALSE(beach.empty() || spring.empty());
    }

    // createShare's answer for an album made in a second of its own.
    std::string Create(const std::string& query, bool secure = false)
    {
        // An answer containing "maybe other user" is a refusal tied to the current second. Up to
        // 30 attempts are made, each after the clock moves to the next second. After 30 refusals
        // the result is "", so Album_Of gives "" and the caller's checks fail.
        for (int i = 0; i < 30; ++i) {
            std::string answer = server.Get("act=createShare&albumMediaList=" + Url_List({beach, spring}) + "&" + query,
                                            alice, secure);
            if (answer.find("maybe other user") == std::string::npos)
                return answer;
            Wait_For_Next_Second();
        }
        return "";
    }

    static std::string Album_Of(const std::string& answer)
    {
        // 13 is the length of `"album_id": "`. The id runs from there to the next double quote.
        size_t at = answer.find("\"album_id\": \"");
        return at == std::string::npos ? "" : answer.substr(at + 13, answer.find('"', at + 13) - at - 13);
    }

    static std::string Lan_Of(const std::string& answer)
    {
        size_t at = answer.find("\"lan\": \"");
        if (at == std::string::npos)
            return "";
        std::string lan = answer.substr(at + 8, answer.find('"', at + 8) - at - 8);
        std::string out;
        for (char c : lan)
            if (c != '\\')
                out += c;
        return out;
    }

    E2eServer server;
    std::string alice, bob, beach, spring;
};

TEST_F(SharingHttp, APublicShareAnswersTheUrlOfThePortItWasAskedOn)
{
    std::string plain = Create("albumName=Trip&type=public");
    std::string album = Album_Of(plain);
    // Album ids of these shares carry the "GE:" prefix.
    ASSERT_EQ(album.compare(0, 3, "GE:"), 0) << plain;
    EXPECT_NE(plain.find("\"farlink\": \"\", \"ddns\": \"\", \"wan\": \"\""), std::string::npos) << plain;
    std::string lan = Lan_Of(plain);
    EXPECT_EQ(lan.compare(0, 7, "http://"), 0) << lan;
    // The host's settings name the port the server was started on (serve.sh records it).
    EXPECT_NE(lan.find(":" + std::to_string(server.Port()) + "/apps/lumaro?albumId=" + album), std::string::npos)
        << lan;
    // The SQL joins both columns with a space: share is 2 and is_general_album is 1 for a public
    // share.
    EXPECT_EQ(server.Sql("SELECT share || ' ' || is_general_album FROM LM_Album WHERE albumID = '" + album + "';"),
              "2 1");

    // Asked over HTTPS, the answer is an https URL on the next port, Port() + 1.
    std::string secure = Create("albumName=Secure&type=public", true);
    std::string secure_lan = Lan_Of(secure);
    EXPECT_EQ(secure_lan.compare(0, 8, "https://"), 0) << secure;
    EXPECT_NE(secure_lan.find(":" + std::to_string(server.Port() + 1) + "/apps/lumaro?albumId=" + Album_Of(secure)),
              std::string::npos)
        << secure_lan;

    // An unwritable store: the new album goes again.
    std::string conf = server.root.path(LM_SHARE_ALBUM_CONF_PATH);
    // The store's file is replaced by a directory of the same name, so writing the share fails.
    ASSERT_EQ(unlink(conf.c_str()), 0);
    ASSERT_EQ(mkdir(conf.c_str(), 0700), 0);
    std::string failed = Create("albumName=Lost&type=public");
    // The failed write answers 5052 and leaves no album row named Lost.
    EXPECT_NE(failed.find("\"error_code\": 5052"), std::string::npos) << failed;
    EXPECT_EQ(server.Sql("SELECT COUNT(*) FROM LM_Album WHERE name = 'Lost';"), "0");
}

TEST_F(SharingHttp, ALoginShareIsSeenByItsRecipientUntilSwitchedOff)
{
    // Bob sees the login share in his album list only while sharing is enabled. Once it is
    // disabled, listShare reports its users as "disable".
    std::string made = Create("albumName=ForBob&type=login&share_to=" + Url_List({"bob"}));
    std::string album = Album_Of(made);
    ASSERT_FALSE(album.empty()) << made;
    EXPECT_NE(server.Get("act=listAlbum", bob).find(album), std::string::npos);
    EXPECT_EQ(server.Get("act=editShareStatus&albumId=" + album + "&type=login&shareEnable=false", alice), kSuccess);
    EXPECT_EQ(server.Get("act=listAlbum", bob).find(album), std::string::npos);
    EXPECT_NE(server.Get("act=listShare", alice).find("\"share_user\": \"disable\""), std::string::npos);
    // bob is no owner.
    EXPECT_NE(server.Get("act=removeShare&albumId=" + album, bob).find("\"error_code\": 5025"), std::string::npos);
}

TEST_F(SharingHttp, PasswordsTravelInThePostBodyAndRemoveShareEndsEverything)
{
    std::string made;
    // The same retry as Create, done inline because the password must go in a POST body rather
    // than the query string.
    for (int i = 0; i < 30; ++i) {
        made = server.Post("createShare",
                           "albumName=Locked&type=password&password=first&albumMediaList=" + Url_List({beach}), alice);
        if (made.find("maybe other user") == std::string::npos)
            break;
        Wait_For_Next_Second();
    }
    std::string album = Album_Of(made);
    ASSERT_FALSE(album.empty()) << made;
    // Check_Share_Password reads the share-link store directly: 0 for the current password, -217
    // for the replaced one.
    EXPECT_EQ(Check_Share_Password(album.c_str(), "first"), 0);
    EXPECT_EQ(server.Post("editShareSetting", "albumId=" + album + "&type=password&password=second", alice), kSuccess);
    EXPECT_EQ(Check_Share_Password(album.c_str(), "first"), -217);
    EXPECT_EQ(Check_Share_Password(album.c_str(), "second"), 0);

    EXPECT_EQ(server.Get("act=removeShare&albumId=" + album, alice), kSuccess);
    EXPECT_EQ(server.Sql("SELECT COUNT(*) FROM LM_Album WHERE albumID = '" + album + "';"), "0");
    // substr(3) strips "GE:". No media row may still name the album in general_album.
    EXPECT_EQ(server.Sql("SELECT COUNT(*) FROM LM_Media WHERE general_album LIKE '%" + album.substr(3) + "%';"), "0");
    // After removal the store no longer knows the album and answers -74.
    EXPECT_EQ(Check_Share_Password(album.c_str(), "second"), -74);
}
