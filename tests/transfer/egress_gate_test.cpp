// egress's gate run as the web server runs it: the act, a user's "sid" session or a visitor's
// album cookie, the upgrade gate before every act, exact dispatch, and the libraries it loads.
#include "tests/transfer/egress_world.h"

#include <gtest/gtest.h>

namespace {

const char kNoSession[] = "{\"error_code\":5000}";
const char kUnknownAct[] = "{\"error_code\":5301}";
const char kAlbum[] = "GE:1700000001";

const char* const kActs[] = {"thumbnail_from_inode",    "slide_from_inode", "thumbnail_immediate",
                             "download_single_file",    "download_multiple_files", "download_BGM",
                             "get_transcode_status",    "preview_video"};

class EgressGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/in.jpg", "2021:06:01 12:00:00");
        world.Serve();
        world.Link_Album(kAlbum, {"in.jpg"});
        visitor = std::string(kAlbum) + "=" + Visitor_Session(kAlbum);
        sid = world.Sid("bob");
    }

    std::string Body(const std::string& query, const std::string& cookie = "")
    {
        std::string out = world.Get(query, cookie);
        EXPECT_EQ(out.compare(0, strlen(kEgressJsonHeader), kEgressJsonHeader), 0) << out;
        return out.size() >= strlen(kEgressJsonHeader) ? out.substr(strlen(kEgressJsonHeader)) : out;
    }

    EgressWorld world;
    std::string visitor, sid;
};

TEST_F(EgressGate, SessionAndActDecideTheFixedAnswers)
{
    std::string token = sid.substr(4, sid.size() - 5);
    std::string share = Visitor_Query(kAlbum);
    struct Case {
        std::string query, cookie;
        const char* body;
    } cases[] = {
        {"", "", kNoSession},  // no act: the session answer, before any session check
        {sid, "", kNoSession},
        {"act=thumbnail_from_inode", "", kNoSession},
        {sid + "act=nosuchact", "", kUnknownAct},
        {sid + "act=Download_BGM", "", kUnknownAct},  // names are case-sensitive
        // A login session counts only when the request names it in "sid".
        {"act=nosuchact", "NAS_SID=" + token, kNoSession},
        {"sid=not-a-token&act=nosuchact", "", kNoSession},
        // A visitor needs its album's live cookie; the music act is never a visitor's.
        {"act=nosuchact" + share, visitor, kUnknownAct},
        {"act=nosuchact" + share, "", kNoSession},
        {"act=nosuchact" + Visitor_Query("GE:1700000009"), visitor, kNoSession},
        {"act=download_BGM&id=1" + share, visitor, kNoSession},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Body(c.query, c.cookie), c.body) << c.query << " / " << c.cookie;
}

TEST_F(EgressGate, UpgradeGateAnswersEveryActOfUsersAndVisitors)
{
    world.Set_Upgrade_Status("upgrading", 9);
    const char kRunning[] = "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n";
    for (const char* act : kActs) {
        EXPECT_EQ(Body(sid + "act=" + act), kRunning) << act;
        if (strcmp(act, "download_BGM") != 0) {
            EXPECT_EQ(Body(std::string("act=") + act + Visitor_Query(kAlbum), visitor), kRunning) << act;
        }
    }
    EXPECT_EQ(Body(sid + "act=nosuchact"), kRunning);
    EXPECT_EQ(Body("act=thumbnail_from_inode"), kNoSession);
    world.Set_Upgrade_Status("failed", 4);
    EXPECT_EQ(Body(sid + "act=preview_video"),
              "{ \"success\": false, \"error_code\": 5035, \"error_msg\": \"target_version (4)\" }\n");
}

TEST(EgressLinking, LoadsNeitherCurlExiv2NorMagick)
{
    std::string out;
    ASSERT_EQ(Run_Program({"/usr/bin/readelf", "-d", Program("egress")}, &out), 0);
    // Every position-independent program has a dynamic section; one linked whole (-static-pie)
    // names no shared library in it, one built with the sanitizers names its own.
    EXPECT_NE(out.find("Dynamic section"), std::string::npos) << out;
    for (const char* library : {"libcurl", "libexiv2", "libMagick"})
        EXPECT_EQ(out.find(std::string("[") + library), std::string::npos) << "egress needs " << library;
}

}  // namespace
