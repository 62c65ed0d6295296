// Login sessions at lumaro's gate, one CGI process per request: tokens of a removed account and
// unknown tokens are refused, and refusing them leaves no lock file behind.
#include "tests/web/web_world.h"

#include "host/file_lock.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/side_by_side.h"

#include <gtest/gtest.h>

#include <sys/random.h>

#include <string>
#include <vector>

static std::string random_token()
{
    unsigned char raw[32];
    EXPECT_EQ(getrandom(raw, sizeof raw, 0), (ssize_t)sizeof raw);
    std::string token;
    for (unsigned char b : raw) {
        token += "0123456789abcdef"[b >> 4];
        token += "0123456789abcdef"[b & 15];
    }
    return token;
}

class LumaroSessions : public ::testing::Test {
protected:
    void SetUp() override { world.Serve(); }

    WebWorld world;
};

TEST_F(LumaroSessions, TokenOfARemovedAccountStaysRefusedWhenTheNameComesBack)
{
    std::string bob = "NAS_SID=" + world.Login("bob");
    std::string alice = "NAS_SID=" + world.Login("alice");
    ASSERT_EQ(world.Body("act=cgi_version", bob), kVersion);
    world.Hostctl({"user", "remove", "bob"});
    EXPECT_EQ(world.Body("act=cgi_version", bob), kSessionError);

    // Back under the same name and uid, now an administrator.
    world.Hostctl({"user", "add", "bob", "--uid", "2002", "--gid", "100", "--admin"});
    EXPECT_EQ(world.Body("act=cgi_version", bob), kSessionError);
    EXPECT_EQ(world.Body("act=setFRstatus", bob), kSessionError);
    EXPECT_EQ(world.Body("act=cgi_version", "NAS_SID=" + world.Login("bob")), kVersion);
    EXPECT_EQ(world.Body("act=cgi_version", alice), kVersion);
}

TEST_F(LumaroSessions, UnknownTokensLeaveTheLockFolderAsItWas)
{
    std::string alice = "NAS_SID=" + world.Login("alice");
    ASSERT_EQ(world.Body("act=cgi_version", alice), kVersion);
    std::vector<std::string> before = Folder_Names(world.root.path(LM_LOCK_DIR));
    // Every entry of the records sees 200 unknown tokens in the host's own tests; these go through the
    // gate, each a run of its own that must leave nothing behind, side by side as a server runs them.
    std::vector<std::string> tokens;
    for (int i = 0; i < 50; ++i)
        tokens.push_back(random_token());
    const std::vector<std::string> answers = Side_By_Side(tokens.size(), [&](size_t i) {
        return i % 2 ? world.Body("act=cgi_version&sid=" + tokens[i])
                     : world.Body("act=timelineSpan&timeMode=2", "NAS_SID=" + tokens[i]);
    });
    for (size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(answers[i], kSessionError) << tokens[i];
    EXPECT_EQ(Folder_Names(world.root.path(LM_LOCK_DIR)), before);
}
