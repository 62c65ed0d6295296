// The share-link entry program over real HTTP through lighttpd with curl's cookie jar: a public
// link's cookie admits a visitor to lumaro for its album alone, a password link with the wrong-password
// window, the refusals and the upgrade gate.
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/kept_probe_reports.h"
#include "tests/support/share_fail_stamps.h"
#include "tests/support/share_link_visitor.h"

#include "catalogue/core/lmsharelib.h"
#include "catalogue/core/share_link_checks.h"
#include "catalogue/core/share_links.h"
#include "catalogue/indexing/db_upgrade.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// The album and token parameters of a link's entry, as its URL gives them.
std::string Link(const char* album)
{
    return "albumId=" + Url(album) + "&token=" + Share_Token(album);
}

const char kPublic[] = "GE:1700000001";
const char kPassword[] = "GE:1700000002";
const char kOther[] = "GE:1700000003";
const char kUsersOnly[] = "GE:1700000004";
const char kExpired[] = "GE:1700000005";

const char kAttributes[] = "; Path=/apps/lumaro/cgi; HttpOnly; SameSite=Lax";

// The album's stored password hash replaced by a yescrypt hash of the same password at the
// method's lowest cost: linkgate checks a password by the method and cost its stored hash names,
// and at the appliance's cost each check (a right or a wrong one alike) fills 16 MB, page by page,
// which a case of eight checks need not pay for.
void Lowest_Cost_Password(const char* album, const char* password)
{
    Lm_Link_Record link;
    ASSERT_EQ(Read_Share_Link_Record(album, link), 0);
    ASSERT_EQ(link.strPassword.compare(0, 3, "$y$"), 0) << link.strPassword;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_NE(crypt_gensalt_rn("$y$", 1, nullptr, 0, setting, sizeof setting), nullptr);
    std::unique_ptr<crypt_data> area(new crypt_data());
    const char* hash = crypt_rn(password, setting, area.get(), sizeof *area);
    ASSERT_TRUE(hash && hash[0] == '$');
    const std::string conf_path = Lm_Path(LM_SHARE_ALBUM_CONF_PATH);
    std::string conf = Read_File(conf_path);
    size_t at = conf.find(link.strPassword);
    ASSERT_NE(at, std::string::npos);
    conf.replace(at, link.strPassword.size(), hash);
    Write_File(conf_path, conf);
    ASSERT_EQ(Read_Share_Link_Record(album, link), 0);
    ASSERT_EQ(link.strPassword, hash);
}

std::string Error(int code)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + " }\n";
}

class LinkgateHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Prepare_Demo_Root();
        server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
                   "('GE:1700000001', 4, 'general', 'Open', 1700000001, 'alice', 2), "
                   "('GE:1700000002', 4, 'general', 'Closed', 1700000002, 'alice', 2), "
                   "('GE:1700000003', 4, 'general', 'Other', 1700000003, 'alice', 2), "
                   "('GE:1700000004', 4, 'general', 'Bob', 1700000004, 'alice', 1), "
                   "('GE:1700000005', 4, 'general', 'Old', 1700000005, 'alice', 2);");
        server.Sql("UPDATE LM_Media SET general_album = '[0,1700000001,1700000002]' WHERE name IN "
                   "('christmas.jpg', 'new-year.jpg');");
        server.Sql("UPDATE LM_Media SET general_album = '[0,1700000003]' WHERE name = 'spring.jpg';");
        Add_Share_Link(kPublic, "public");
        Add_Share_Link(kPassword, "password", "secret");
        Lowest_Cost_Password(kPassword, "secret");
        Add_Share_Link(kOther, "public");
        Add_Share_Link(kUsersOnly, "login", nullptr, nullptr, "bob");
        Add_Share_Link(kExpired, "public", nullptr, "2020-01-01");
        server.Start();
    }

    // The one Set-Cookie of a linkgate answer, checked to carry the session cookie's attributes;
    // the session ID it sets ("" when none).
    static std::string Session_Cookie(const E2eAnswer& answer, const char* album, bool secure = false)
    {
        std::vector<std::string> cookies = answer.Header("Set-Cookie");
        EXPECT_EQ(cookies.size(), 1u) << answer.body;
        std::smatch m;
        std::string form = std::string(album) + "=([A-Za-z0-9.-]{16})" + kAttributes + (secure ? "; Secure" : "");
        if (cookies.empty() || !std::regex_match(cookies[0], m, std::regex(form))) {
            ADD_FAILURE() << (cookies.empty() ? "no cookie" : cookies[0]);
            return "";
        }
        return m[1].str();
    }

    // lumaro's listing of the album's 2019 media for a visitor of shareAlbum (with the jar).
    std::string List_2019(const char* album, const char* shareAlbum, const std::string& jar)
    {
        return server.Get("act=listAlbumMedia&albumId=" + Url(album) + Visitor_Query(shareAlbum) +
                              "&showNumber=" + Url("[-1]") + "&order=1&showlist=" + Url("[\"2019\"]") + "&timeMode=3",
                          jar);
    }

    static std::vector<std::string> Names_2019(const std::string& body)
    {
        RAIIful_Json answer(Json_From_String(body.c_str()));
        json_object* period = nullptr;
        Json_Dict_Find_Obj(answer, "2019", &period);
        return Item_Names(period, "items");
    }

    std::string Jar(const char* name) { return server.Jar(name, {}); }

    // The demo root's video is probed by its first synchronisation: ffmpeg's report of it is kept
    // (none of these cases is about the probe).
    Kept_Probe_Reports probes;
    E2eServer server;
};

TEST_F(LinkgateHttp, PublicLinkCookieAdmitsTheVisitorToItsAlbumOnly)
{
    std::string jar = Jar("visitor");
    E2eAnswer answer = server.Call("linkgate", Link(kPublic), "", jar);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{ \"success\": true, \"type\": \"public\" }\n");
    EXPECT_FALSE(Session_Cookie(answer, kPublic).empty());

    std::string listed = List_2019(kPublic, kPublic, jar);
    EXPECT_EQ(Names_2019(listed), (std::vector<std::string>{"christmas.jpg", "new-year.jpg"})) << listed;
    // The cookie of this album opens no other, named directly or as the session's album.
    EXPECT_EQ(List_2019(kOther, kOther, jar), Error(5000));
    EXPECT_EQ(List_2019(kOther, kPublic, jar), Error(5000));

    // On the HTTPS port the cookie is Secure.
    Session_Cookie(server.Call("linkgate", "act=get_type&" + Link(kPublic), "", "", true), kPublic, true);
}

TEST_F(LinkgateHttp, OneCookieJarKeepsOneSessionOverAThousandCalls)
{
    std::string jar = Jar("repeat");
    const std::string session = Session_Cookie(server.Call("linkgate", "act=get_type&" + Link(kPublic), "", jar), kPublic);
    ASSERT_FALSE(session.empty());
    // curl's URL ranges: a thousand requests in one run of the curl program, each sending the cookies
    // its jar holds in memory, and the jar written once at the end; one process, so each call costs
    // linkgate's run alone. Eight at a time: every call finds the jar's session and revives it under
    // the store's lock, so the calls need not wait for each other. Each answer is written as one line
    // of its status, body size and cookie: every call must answer the public type and hand back the
    // jar's own session.
    std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) +
                      "/apps/lumaro/cgi/linkgate?act=get_type&" + Link(kPublic) + "&n=[1-1000]";
    std::string lines, progress;
    ASSERT_EQ(Run_Program({"/usr/bin/curl", "-s", "-S", "-Z", "--parallel-max", "8", "-o", "/dev/null", "-w",
                           "%{http_code} %{size_download} %header{set-cookie}\\n", "-b", jar, "-c", jar, url},
                          &lines, &progress),
              0)
        << progress;
    const std::string each = "200 " + std::to_string(sizeof "{ \"success\": true, \"type\": \"public\" }\n" - 1) + " " +
                             kPublic + "=" + session + kAttributes + "\n";
    int answered = 0, other = 0;
    std::string first_other;
    for (size_t at = 0; at < lines.size(); ++answered) {
        size_t end = lines.find('\n', at);
        end = end == std::string::npos ? lines.size() : end + 1;
        if (lines.compare(at, end - at, each) != 0 && other++ == 0)
            first_other = lines.substr(at, end - at);
        at = end;
    }
    EXPECT_EQ(answered, 1000);
    EXPECT_EQ(other, 0) << "first: " << first_other << "expected: " << each;
    EXPECT_EQ(Share_Session_Count(), 1);
    EXPECT_EQ(Names_2019(List_2019(kPublic, kPublic, jar)).size(), 2u);
}

TEST_F(LinkgateHttp, PasswordLinkOpensForTheRightPasswordAndWaitsAfterFiveWrongOnes)
{
    std::string jar = Jar("guest");
    E2eAnswer type = server.Call("linkgate", "act=get_type&" + Link(kPassword), "", jar);
    EXPECT_EQ(type.body, "{ \"success\": true, \"type\": \"password\" }\n");
    EXPECT_EQ(type.Header("Set-Cookie"),
              std::vector<std::string>{std::string(kPassword) + "=; expires=Thu, 01 Jan 1970 00:00:00 GMT" + kAttributes});
    EXPECT_EQ(Share_Session_Count(), 0);
    EXPECT_EQ(List_2019(kPassword, kPassword, jar), Error(5000));

    std::string wrong = Link(kPassword) + "&password=guess";
    std::string right = Link(kPassword) + "&password=secret";
    E2eAnswer refused = server.Call("linkgate", "act=check_password", wrong, jar);
    EXPECT_EQ(refused.body, Error(5014));
    EXPECT_TRUE(refused.Header("Set-Cookie").empty());
    Session_Cookie(server.Call("linkgate", "act=check_password", right, jar), kPassword);
    EXPECT_EQ(Names_2019(List_2019(kPassword, kPassword, jar)).size(), 2u);

    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(server.Call("linkgate", "act=check_password", wrong, jar).body, Error(5014)) << i;
    EXPECT_EQ(server.Call("linkgate", "act=check_password", right, jar).body, Error(5022));
    // The program's own wait, passed by moving the failures back in share_fail.json.
    ASSERT_EQ(Share_Fail_Move_Back(kPassword, LM_SHARE_FAIL_FIRST_WAIT_MSEC), 1);
    Session_Cookie(server.Call("linkgate", "act=check_password", right, jar), kPassword);
}

TEST_F(LinkgateHttp, DeadLinksUnknownActsAndARunningUpgradeAreRefused)
{
    const struct {
        std::string query, body;
        std::string answer;
    } cases[] = {
        {"act=get_type&" + Link(kUsersOnly), "", Error(5302)},
        {"act=check_password", Link(kUsersOnly) + "&password=x", Error(5302)},
        {"act=get_type&" + Link(kExpired), "", Error(5000)},
        {"act=check_password", Link(kExpired) + "&password=x", Error(5000)},
        {"act=share&" + Link(kPublic), "", "{ \"success\": false, \"error_code\": 5301 }\n"},
    };
    for (const auto& c : cases) {
        E2eAnswer answer = server.Call("linkgate", c.query, c.body, Jar("refused"));
        EXPECT_EQ(answer.body, c.answer) << c.query << " " << c.body;
        EXPECT_TRUE(answer.Header("Set-Cookie").empty()) << c.query;
    }

    ASSERT_EQ(Update_Database_Upgrade_Status("upgrading", 9), 0);
    EXPECT_EQ(server.Call("linkgate", "act=get_type&" + Link(kPublic)).body,
              "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n");
    EXPECT_EQ(Share_Session_Count(), 0);
}

}  // namespace
