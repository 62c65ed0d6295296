// The request gate of lumaro, run as the web server runs it: act, session classes, share-link
// visitors bound to their album, the upgrade gate and the fixed answer texts.
#include "tests/web/web_world.h"

#include "tests/support/cgi_replies.h"
#include "tests/support/share_link_visitor.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

static const char kNoAlbumId[] = "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"get album id error.\" }\n";

class LumaroGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    WebWorld world;
    std::string alice, bob;
};

TEST_F(LumaroGate, SessionAndActDecideTheFixedAnswers)
{
    struct Case {
        const char* query;
        const std::string* cookie;
        const char* body;
    } cases[] = {
        {"", nullptr, kActError},                   // no act: before any session check
        {"", &alice, kActError},
        {"act=noSuchAct", nullptr, kSessionError},  // the session gate comes first
        {"act=noSuchAct", &alice, kActError},
        {"act=CGI_version", &alice, kActError},     // names are case-sensitive
        {"act=cgi_version", nullptr, kSessionError},
        {"act=cgi_version", &alice, kVersion},
        {"act=cgi_version&sid=not-a-token", nullptr, kSessionError},
        {"act=timelineSpan&timeMode=2", nullptr, kSessionError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(c.query, c.cookie ? *c.cookie : ""), c.body) << c.query;
}

TEST_F(LumaroGate, AdministratorActsRefuseOtherUsers)
{
    EXPECT_EQ(world.Body("act=setFRstatus", bob), "{ \"success\": false, \"error_code\": 5025 }\n");
    EXPECT_EQ(world.Body("act=setSRstatus", bob), "{ \"success\": false, \"error_code\": 5025 }\n");
    EXPECT_EQ(world.Body("act=setFRstatus"), kSessionError);
    // An administrator passes the gate and reaches the act, which wants its mode.
    EXPECT_EQ(world.Body("act=setFRstatus", alice), Error_Answer(5302, "mode"));
}

TEST_F(LumaroGate, UpgradeGateAnswersBeforeAnyAct)
{
    world.Set_Upgrade_Status("upgrading", 9);
    const char kRunning[] = "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n";
    EXPECT_EQ(world.Body("act=cgi_version", alice), kRunning);
    EXPECT_EQ(world.Body("act=timelineSpan&timeMode=2", alice), kRunning);
    EXPECT_EQ(world.Body("act=noSuchAct", alice), kRunning);
    EXPECT_EQ(world.Body("act=cgi_version"), kSessionError);

    world.Set_Upgrade_Status("failed", 4);
    EXPECT_EQ(world.Body("act=cgi_version", alice),
              "{ \"success\": false, \"error_code\": 5035, \"error_msg\": \"target_version (4)\" }\n");

    ASSERT_EQ(unlink(world.root.path(LM_DB_UPGRADE_STATUS_PATH).c_str()), 0);
    EXPECT_EQ(world.Body("act=cgi_version", alice), "{ \"success\": false, \"error_code\": 5052 }\n");

    world.Set_Upgrade_Status("complete", 9);
    EXPECT_EQ(world.Body("act=cgi_version", alice), kVersion);
}

TEST_F(LumaroGate, VisitorReachesOnlyTheShareLinkActsOfItsAlbum)
{
    std::string sessionA = Visitor_Session("GE:1700000001");
    Visitor_Session("GE:1700000002");
    const std::string cookieA = "GE:1700000001=" + sessionA;
    const std::string queryA = Visitor_Query("GE:1700000001");
    const std::string tokenA = "&shareToken=" + Share_Token("GE:1700000001");
    const struct {
        std::string query, cookie, body;
    } cases[] = {
        // The visitor class passes the gate and reaches the acts' own parameter checks.
        {"act=albumTimespan" + queryA, cookieA, kNoAlbumId},
        {"act=listAlbumMedia" + queryA, cookieA,
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"album ID.\" }\n"},
        // Every other act wants a login session.
        {"act=timelineSpan&timeMode=2" + queryA, cookieA, kSessionError},
        {"act=cgi_version" + queryA, cookieA, kSessionError},
        // Without shareAlbumId, or without the cookie, there is no visitor.
        {"act=albumTimespan", cookieA, kSessionError},
        {"act=albumTimespan" + queryA, "", kSessionError},
        // The album ID is no secret: without the link's token, or with another link's, there is no visitor.
        {"act=albumTimespan&shareAlbumId=GE:1700000001", cookieA, kSessionError},
        {"act=albumTimespan&shareAlbumId=GE:1700000001&shareToken=", cookieA, kSessionError},
        {"act=albumTimespan&shareAlbumId=GE:1700000001&shareToken=" + Share_Token("GE:1700000002"), cookieA,
         kSessionError},
        {"act=albumTimespan&shareAlbumId=GE:1700000001" + tokenA + "0", cookieA, kSessionError},
        // A cookie named after album B carrying the session of album A does not revive.
        {"act=albumTimespan" + Visitor_Query("GE:1700000002"), "GE:1700000002=" + sessionA, kSessionError},
        // A visitor of A cannot name album B, nor a media outside A.
        {"act=albumTimespan" + queryA + "&albumId=GE:1700000002", cookieA, kSessionError},
        // Its own album reaches the catalogue, which holds no such album here.
        {"act=albumTimespan" + queryA + "&albumId=GE:1700000001&timeMode=3", cookieA,
         "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"no such album.\" }\n"},
        {"act=getMediaInfo" + queryA + "&mediaId=v1:12345", cookieA,
         "{ \"success\": false, \"error_code\": 5025, \"error_msg\": \"no permission\" }\n"},
    };
    // Each request is a run of its own that changes nothing another reads, so they run side by side
    // and are checked in order.
    const std::vector<std::string> bodies =
        Side_By_Side(std::size(cases), [&](size_t i) { return world.Body(cases[i].query, cases[i].cookie); });
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(bodies[i], cases[i].body) << cases[i].query << " with cookie " << cases[i].cookie;
}

TEST_F(LumaroGate, LoggedInUserUsesShareLinkActsWithoutCookie)
{
    EXPECT_EQ(world.Body("act=albumTimespan", alice), kNoAlbumId);
    EXPECT_EQ(world.Body("act=getMediaInfo&mediaId=v1:12345", bob),
              "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"image ID error.\" }\n");
}
