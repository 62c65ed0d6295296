// Share-link sessions over time and in bulk: the life of an unused session ends after
// "HttpExpire" seconds of the real clock, and two thousand new sessions are all distinct.
#include "catalogue/core/lmsharelib.h"
#include "host/host_util.h"

#include "tests/catalogue/core/settings_world.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

const char kLifeAlbum[] = "GE:1700000000";

class Share_Sessions_Life : public Settings_World {
protected:
    void SetUp() override
    {
        Settings_World::SetUp();
        LM_Share_Setting s;
        s.pszAlbumID = strdup(kLifeAlbum);
        s.pszUser = strdup("alice");
        s.pszType = strdup("public");
        s.nSharelinkType = 4;
        ASSERT_EQ(Add_Share_To_Conf(s), 0);
    }

    static std::string Create(const char* album = kLifeAlbum)
    {
        char* id = nullptr;
        if (Create_Share_Link_Session(album, &id) != 0)
            return "";
        std::string text(id);
        free(id);
        return text;
    }
};

TEST_F(Share_Sessions_Life, UnusedSessionEndsAfterHttpExpire)
{
    // A session lives while it is used within HttpExpire rough ticks (seconds of the boot clock)
    // of its last use; at 1 the test waits through two tick turns, each polled as it comes.
    const unsigned kExpire = 1;
    ASSERT_EQ(Host_Set_Nas_Conf("HttpExpire", std::to_string(kExpire).c_str()), 0);
    const std::string used = Create();
    const std::string unused = Create();
    ASSERT_FALSE(used.empty());
    ASSERT_FALSE(unused.empty());
    // No stamp is later than this tick. Keep one session alive by using it at every turn of the
    // tick; leave the other unused until more than HttpExpire ticks have passed since.
    const uint32_t made = Get_Rough_Tick();
    for (int turns = 0; Diff_Rough_Tick(made) <= kExpire; ++turns) {
        ASSERT_LT(turns, 10) << "the boot clock does not move";
        const uint32_t tick = Get_Rough_Tick();
        for (int i = 0; i < 400 && Get_Rough_Tick() == tick; ++i)
            usleep(5000);
        ASSERT_EQ(Revive_Share_Link_Session(kLifeAlbum, used.c_str()), 0) << turns;
    }
    char* id = nullptr;
    EXPECT_EQ(Get_AlbumID_SessionID_From_HTTP_Header(kLifeAlbum, {unused}, &id), -154);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(Revive_Share_Link_Session(kLifeAlbum, unused.c_str()), -62);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share"), (std::vector<std::string>{used}));
}

TEST_F(Share_Sessions_Life, TwoThousandSessionsAreAllDistinct)
{
    // Four albums, as an album keeps no more than 500 live sessions.
    const char* albums[] = {kLifeAlbum, "GE:1700000001", "GE:1700000002", "GE:1700000003"};
    std::set<std::string> seen;
    const size_t kSessions = 2000;
    for (size_t i = 0; i < kSessions; ++i) {
        std::string id = Create(albums[i % 4]);
        ASSERT_EQ(id.size(), (size_t)LM_SHARE_SESSION_ID_LENGTH);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), kSessions);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share").size(), kSessions);
}

} // namespace
