// linkgate run as the web server starts it, one CGI process per request, on a served root with
// general albums and their link records: types, cookies, sessions, refusals, the password throttle
// and the upgrade gate, and the libraries the program and lumaro load.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsharelib.h"
#include "catalogue/core/share_link_throttle.h"
#include "catalogue/indexing/db_upgrade.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "tests/support/served_root.h"
#include "tests/support/share_fail_stamps.h"
#include "tests/support/share_link_visitor.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

namespace {

const char kPublic[] = "GE:1700000001";
const char kPassword[] = "GE:1700000002";
const char kUsersOnly[] = "GE:1700000003";
const char kExpired[] = "GE:1700000004";
const char kNoAlbumRow[] = "GE:1700000005";
const char kBitClear[] = "GE:1700000006";

const char kAttributes[] = "; Path=/apps/lumaro/cgi; HttpOnly; SameSite=Lax";
const char kJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

// The album and token parameters of a link's entry, as its URL gives them.
std::string Link(const char* album)
{
    return "albumId=" + Url(album) + "&token=" + Share_Token(album);
}

std::string Error(int code)
{
    return std::string(kJsonHeader) + "{ \"success\": false, \"error_code\": " + std::to_string(code) + " }\n";
}

class Linkgate : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Serve();
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        const char* rows =
            "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
            "('GE:1700000001', 4, 'general', 'Open', 1700000001, 'alice', 2), "
            "('GE:1700000002', 4, 'general', 'Closed', 1700000002, 'alice', 2), "
            "('GE:1700000003', 4, 'general', 'Bob', 1700000003, 'alice', 1), "
            "('GE:1700000004', 4, 'general', 'Old', 1700000004, 'alice', 2), "
            "('GE:1700000006', 4, 'general', 'Off', 1700000006, 'alice', 1);";
        ASSERT_EQ(Sqlite_Exec_Statement(db, rows), 0);
        Add_Share_Link(kPublic, "public");
        Add_Share_Link(kPassword, "password", "secret");
        Add_Share_Link(kUsersOnly, "login", nullptr, nullptr, "bob");
        Add_Share_Link(kExpired, "public", nullptr, "2020-01-01");
        Add_Share_Link(kNoAlbumRow, "public");
        Add_Share_Link(kBitClear, "public");
    }

    // One request as the web server starts the program: GET with a query, or POST with a
    // url-encoded body. The whole output.
    std::string Run(const std::string& query, const std::string& body = "", const std::string& cookie = "",
                    const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = {"QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie, "REMOTE_ADDR=192.0.2.7"};
        if (!body.empty()) {
            all.insert(all.end(), {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
                                   "CONTENT_LENGTH=" + std::to_string(body.size())});
        } else {
            all.push_back("REQUEST_METHOD=GET");
        }
        all.insert(all.end(), env.begin(), env.end());
        std::string out;
        EXPECT_EQ(Run_Program({Program("linkgate")}, &out, nullptr, all, body.empty() ? nullptr : &body), 0);
        return out;
    }

    // The session ID a success answer sets for the album, after checking the whole answer's form;
    // "" when it has another form.
    static std::string Session_Set(const std::string& out, const char* album, const char* body,
                                   bool secure = false)
    {
        std::smatch m;
        std::string attributes = std::string(kAttributes) + (secure ? "; Secure" : "");
        std::regex form("HTTP/1\\.1 200 OK\nContent-Type: text/plain; charset=utf-8\nX-Content-Type-Options: nosniff\n"
                        "Set-Cookie: " +
                        std::string(album) + "=([A-Za-z0-9.-]{16})" + attributes + "\n\n" + body + "\n");
        EXPECT_TRUE(std::regex_match(out, m, form)) << out;
        return m.empty() ? "" : m[1].str();
    }

    ServedRoot world;
};

const char kPublicBody[] = "\\{ \"success\": true, \"type\": \"public\" \\}";

TEST_F(Linkgate, PublicLinkAnswersItsTypeAndSetsASessionCookieWithOrWithoutAct)
{
    std::string first = Session_Set(Run(Link(kPublic)), kPublic, kPublicBody);
    std::string second = Session_Set(Run("act=get_type&" + Link(kPublic)), kPublic, kPublicBody);
    EXPECT_FALSE(first.empty());
    EXPECT_NE(first, second);
    EXPECT_EQ(Share_Session_Count(), 2);
    Session_Set(Run("act=get_type&" + Link(kPublic), "", "", {"HTTPS=on"}), kPublic, kPublicBody, true);
}

TEST_F(Linkgate, GetTypeKeepsTheLiveSessionItsCookieNamesForThatAlbum)
{
    std::string query = "act=get_type&" + Link(kPublic);
    std::string session = Session_Set(Run(query), kPublic, kPublicBody);
    std::string cookie = std::string(kPublic) + "=" + session;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Session_Set(Run(query, "", "other=1; " + cookie), kPublic, kPublicBody), session);
    EXPECT_EQ(Share_Session_Count(), 1);

    // A session of another album, or one the file does not hold, is not taken over.
    RAIIful_Char_Pointer other;
    ASSERT_EQ(Create_Share_Link_Session(kBitClear, other.Out()), 0);
    for (const std::string& named : {std::string(other.Get()), std::string("AAAAAAAAAAAAAAAA")}) {
        std::string fresh = Session_Set(Run(query, "", std::string(kPublic) + "=" + named), kPublic, kPublicBody);
        EXPECT_NE(fresh, named);
        EXPECT_NE(fresh, session);
    }
}

TEST_F(Linkgate, PasswordLinkGetTypeExpiresTheCookieAndMakesNoSession)
{
    std::string expected = std::string("HTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8\n"
                                       "X-Content-Type-Options: nosniff\nSet-Cookie: ") +
                           kPassword + "=; expires=Thu, 01 Jan 1970 00:00:00 GMT" + kAttributes +
                           "\n\n{ \"success\": true, \"type\": \"password\" }\n";
    EXPECT_EQ(Run("act=get_type&" + Link(kPassword)), expected);
    EXPECT_EQ(Run(Link(kPassword), "", "", {"HTTPS=on"}),
              expected.substr(0, expected.find("\n\n")) + "; Secure" + expected.substr(expected.find("\n\n")));
    EXPECT_EQ(Share_Session_Count(), 0);
}

TEST_F(Linkgate, CheckPasswordOpensANewSessionForTheRightPasswordOnly)
{
    std::string act = "act=check_password";
    EXPECT_EQ(Run(act, Link(kPassword) + "&password=wrong"), Error(5014));
    EXPECT_EQ(Run(act, Link(kPassword) + "&password="), Error(5014));
    EXPECT_EQ(Share_Session_Count(), 0);
    std::string session = Session_Set(Run(act, Link(kPassword) + "&password=secret"), kPassword,
                                      "\\{ \"success\": true \\}");
    // Always a new session, also when the request names a live one of the album.
    std::string again = Session_Set(Run(act, Link(kPassword) + "&password=secret",
                                        std::string(kPassword) + "=" + session),
                                    kPassword, "\\{ \"success\": true \\}");
    EXPECT_NE(again, session);
    // A public link passes any password.
    Session_Set(Run(act, Link(kPublic) + "&password=anything"), kPublic, "\\{ \"success\": true \\}");
    EXPECT_EQ(Share_Session_Count(), 3);
}

TEST_F(Linkgate, DeadOrForeignLinksAndBadRequestsOpenNoSession)
{
    const struct {
        std::string query, body;
        int code;
    } cases[] = {
        {"act=get_type", "", 5302},
        {"", "", 5302},
        {"act=get_type&" + Link(kExpired), "", 5000},
        {"act=check_password", Link(kExpired) + "&password=x", 5000},
        {"act=get_type&" + Link(kUsersOnly), "", 5302},
        {"act=check_password", Link(kUsersOnly) + "&password=x", 5302},
        {"act=get_type&" + Link(kBitClear), "", 5302},
        {"act=check_password", Link(kBitClear) + "&password=x", 5302},
        {"act=get_type&" + Link(kNoAlbumRow), "", 5302},
        {"act=get_type&albumId=GE:424242", "", 5302},
        {"act=get_type&albumId=" + Url("GE:1700000001\r\nX-Evil: 1"), "", 5302},
        {"act=get_type&albumId=DE:favorite", "", 5302},
        {"act=check_password", Link(kPassword), 5302},
        {"act=check_password", "password=secret", 5302},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.query, c.body), Error(c.code)) << c.query << " " << c.body;
    EXPECT_EQ(Run("act=list&" + Link(kPublic)), std::string(kJsonHeader) +
                                                         "{ \"success\": false, \"error_code\": 5301 }\n");
    EXPECT_EQ(Share_Session_Count(), 0);
}

TEST_F(Linkgate, FiveWrongPasswordsMakeTheRightOneWaitForThatClient)
{
    // The program's own wait. Time passing is shown by moving the failures back in share_fail.json:
    // half the wait later the right password is still held back, the whole wait later it opens.
    std::string right = Link(kPassword) + "&password=secret";
    std::string wrong = Link(kPassword) + "&password=guess";
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Run("act=check_password", wrong), Error(5014)) << i;
    EXPECT_EQ(Run("act=check_password", right), Error(5022));
    EXPECT_EQ(Share_Session_Count(), 0);
    // Another client is not held back.
    Session_Set(Run("act=check_password", right, "", {"REMOTE_ADDR=198.51.100.1"}), kPassword,
                "\\{ \"success\": true \\}");

    ASSERT_EQ(Share_Fail_Move_Back(kPassword, LM_SHARE_FAIL_FIRST_WAIT_MSEC / 2), 1);
    EXPECT_EQ(Run("act=check_password", right), Error(5022));
    ASSERT_EQ(Share_Fail_Move_Back(kPassword, LM_SHARE_FAIL_FIRST_WAIT_MSEC / 2), 1);
    Session_Set(Run("act=check_password", right), kPassword, "\\{ \"success\": true \\}");
    // The right password cleared the count: five more wrong ones are compared again.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Run("act=check_password", wrong), Error(5014)) << i;
}

TEST_F(Linkgate, LinkNeedsItsTokenAndGuessesAreCountedPerClient)
{
    // The album ID alone, an old URL without token, and a wrong token all answer as an unknown album.
    const std::string wrongToken = "&token=" + std::string(LM_SHARE_TOKEN_LENGTH, 'a');
    EXPECT_EQ(Share_Token(kPublic).size(), (size_t)LM_SHARE_TOKEN_LENGTH);
    EXPECT_NE(Share_Token(kPublic), Share_Token(kPassword));
    EXPECT_EQ(Run("act=get_type&albumId=" + Url(kPublic)), Error(5302));
    EXPECT_EQ(Run("act=check_password", "albumId=" + Url(kPublic) + "&password=x"), Error(5302));
    EXPECT_EQ(Run("act=get_type&albumId=" + Url(kPublic) + "&token=" + Share_Token(kPassword)), Error(5302));
    EXPECT_EQ(Run("act=get_type&albumId=" + Url(kPublic) + "&token=" + Share_Token(kPublic) + "0"), Error(5302));
    // Guesses over many album IDs count together for the client: after five, even the right link
    // waits, while another client enters at once.
    EXPECT_EQ(Run("act=get_type&albumId=GE:1700000100" + wrongToken), Error(5302));
    EXPECT_EQ(Run("act=get_type&albumId=GE:1700000101" + wrongToken), Error(5302));
    EXPECT_EQ(Run("act=check_password", "albumId=GE:1700000102" + wrongToken + "&password=x"), Error(5302));
    EXPECT_EQ(Run("act=get_type&" + Link(kPublic)), Error(5022));
    EXPECT_EQ(Share_Session_Count(), 0);
    Session_Set(Run("act=get_type&" + Link(kPublic), "", "", {"REMOTE_ADDR=198.51.100.1"}), kPublic, kPublicBody);

    // The whole wait later the right link opens; it clears nothing: the next wrong guess waits longer.
    ASSERT_EQ(Share_Fail_Move_Back(LM_SHARE_LINK_GUESSES, LM_SHARE_FAIL_FIRST_WAIT_MSEC), 1);
    Session_Set(Run("act=get_type&" + Link(kPublic)), kPublic, kPublicBody);
    EXPECT_EQ(Run("act=get_type&albumId=GE:1700000103" + wrongToken), Error(5302));
    EXPECT_EQ(Run("act=get_type&" + Link(kPublic)), Error(5022));
}

TEST_F(Linkgate, OneClientCannotCrowdOutTheAlbumsOtherVisitors)
{
    std::string query = "act=get_type&" + Link(kPublic);
    std::string other = Session_Set(Run(query, "", "", {"REMOTE_ADDR=198.51.100.1"}), kPublic, kPublicBody);
    // One address asking again and again without a cookie holds no more than its own share of the
    // album's sessions: its newest push out its oldest, never another visitor's.
    std::string first = Session_Set(Run(query), kPublic, kPublicBody);
    // Every session is made under the store's lock, so the forty requests may as well come at once:
    // all are newer than the first.
    const std::vector<std::string> outs = Side_By_Side(40, [&](size_t) { return Run(query); });
    for (size_t i = 0; i < outs.size(); ++i)
        ASSERT_EQ(outs[i].compare(0, 15, "HTTP/1.1 200 OK"), 0) << i;
    EXPECT_EQ(Share_Session_Count(), 32 + 1);
    EXPECT_NE(Session_Set(Run(query, "", std::string(kPublic) + "=" + first), kPublic, kPublicBody), first);
    // The other visitor's session lives on: its cookie is kept, not replaced.
    EXPECT_EQ(Session_Set(Run(query, "", std::string(kPublic) + "=" + other, {"REMOTE_ADDR=198.51.100.1"}), kPublic,
                          kPublicBody),
              other);
}

TEST_F(Linkgate, UpgradeGateAnswersFirst)
{
    const struct {
        const char* status;
        int target;
        std::string answer;
    } cases[] = {
        {"upgrading", 9, std::string(kJsonHeader) +
                             "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n"},
        {"failed", 4, std::string(kJsonHeader) +
                          "{ \"success\": false, \"error_code\": 5035, \"error_msg\": \"target_version (4)\" }\n"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Update_Database_Upgrade_Status(c.status, c.target), 0);
        EXPECT_EQ(Run("act=get_type&" + Link(kPublic)), c.answer) << c.status;
        EXPECT_EQ(Run("act=check_password", Link(kPassword) + "&password=secret"), c.answer) << c.status;
        EXPECT_EQ(Run("act=nothing"), c.answer) << c.status;
    }
    ASSERT_EQ(unlink(world.root.path(LM_DB_UPGRADE_STATUS_PATH).c_str()), 0);
    EXPECT_EQ(Run("act=get_type&" + Link(kPublic)), Error(5052));
    EXPECT_EQ(Share_Session_Count(), 0);
}

TEST(LinkgateLinking, NeitherEntryProgramNorLumaroLoadsCurlExiv2OrMagick)
{
    for (const char* name : {"linkgate", "lumaro"}) {
        std::string out;
        ASSERT_EQ(Run_Program({"/usr/bin/readelf", "-d", Program(name)}, &out), 0) << name;
        // Every position-independent program has a dynamic section; one linked whole (-static-pie)
        // names no shared library in it, one built with the sanitizers names its own.
        EXPECT_NE(out.find("Dynamic section"), std::string::npos) << out;
        for (const char* library : {"libcurl", "libexiv2", "libMagick"})
            EXPECT_EQ(out.find(std::string("[") + library), std::string::npos) << name << " needs " << library;
    }
}

}  // namespace
