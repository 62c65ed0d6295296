// Share-link sessions: random IDs, the cookie lookup, revival, album binding and purging.
#include "catalogue/core/lmsharelib.h"
#include "host/cgi.h"

#include "tests/catalogue/core/settings_world.h"

#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

const char kAlbum[] = "GE:1700000000";
const char kOther[] = "GE:1700000001";

class Share_Sessions : public Settings_World {
protected:
    void SetUp() override
    {
        Settings_World::SetUp();
        ASSERT_EQ(Add_Link(kAlbum), 0);
        ASSERT_EQ(Add_Link(kOther), 0);
        unsetenv("HTTP_COOKIE");
    }
    void TearDown() override { unsetenv("HTTP_COOKIE"); }

    // A public link whose sessions go under its album ID alone (a record without a session epoch),
    // so that the lines of the session file read as the album's.
    static int Add_Link(const char* album, const char* end = nullptr)
    {
        LM_Share_Setting s;
        s.pszAlbumID = strdup(album);
        s.pszUser = strdup("alice");
        s.pszType = strdup("public");
        s.pszEndDate = end ? strdup(end) : nullptr;
        s.nSharelinkType = 4;
        int rc = Add_Share_To_Conf(s);
        return rc < 0 ? rc : Set_Conf_File_String_Value(LM_SHARE_ALBUM_CONF_PATH, album, LM_SHARE_EPOCH_KEY, "");
    }

    static std::string Create(const char* album)
    {
        char* id = nullptr;
        if (Create_Share_Link_Session(album, &id) != 0)
            return "";
        std::string text(id);
        free(id);
        return text;
    }

    // The album's values in this cookie text, read as the CGI gate reads them.
    static std::vector<std::string> Cookies_Of(const char* album, const char* cookies)
    {
        if (cookies)
            setenv("HTTP_COOKIE", cookies, 1);
        else
            unsetenv("HTTP_COOKIE");
        Hostapi_Cgi_Reset();
        std::vector<std::string> values = Hostapi_Cgi_Get_Cookies(album);
        Hostapi_Cgi_Reset();
        return values;
    }

    // The cookie lookup for an album with this cookie text; the ID found, or the error code.
    static std::string Lookup(const char* album, const char* cookies)
    {
        char* id = nullptr;
        int rc = Get_AlbumID_SessionID_From_HTTP_Header(album, Cookies_Of(album, cookies), &id);
        std::string text = id ? std::string(id) : "";
        free(id);
        return rc == 0 ? text : std::to_string(rc) + (text.empty() ? "" : ":" + text);
    }

    static std::string Session(const char* id) { return Value(LM_SHARE_LOGIN_LOG_PATH, "LM_Share", id); }

    // The cookie revival for an album with this cookie text; the ID revived, or the error code.
    static std::string Revive_From(const char* album, const std::string& cookies)
    {
        char* id = nullptr;
        int rc = Revive_Share_Link_Session_From_Cookie(album, Cookies_Of(album, cookies.c_str()), &id);
        std::string text = id ? std::string(id) : "";
        free(id);
        return rc == 0 ? text : std::to_string(rc);
    }

    static ino_t Inode(const char* path)
    {
        struct stat st {};
        return stat(Lm_Path(path).c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Writes a session whose last use lies ago seconds back.
    static void Plant(const char* id, const char* album, unsigned ago)
    {
        char value[128];
        snprintf(value, sizeof value, "%08X\t%s", Get_Rough_Tick() - ago, album);
        ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_LOGIN_LOG_PATH, "LM_Share", id, value, 0600), 0);
    }

    // Keys of the session file that belong to an album, in file order.
    static std::vector<std::string> Sessions_Of(const char* album)
    {
        std::vector<std::string> ids;
        for (const std::string& id : Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share"))
            if (Session(id.c_str()).substr(8) == std::string("\t") + album)
                ids.push_back(id);
        return ids;
    }
};

TEST_F(Share_Sessions, IdsAreSixteenCharacterTokensStoredWithTheirAlbum)
{
    regex_t shape;
    ASSERT_EQ(regcomp(&shape, "^[A-Za-z0-9.-]{16}$", REG_EXTENDED | REG_NOSUB), 0);
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string id = Create(i % 2 ? kAlbum : kOther);
        EXPECT_EQ(regexec(&shape, id.c_str(), 0, nullptr, 0), 0) << "'" << id << "'";
        seen.insert(id);
    }
    regfree(&shape);
    EXPECT_EQ(seen.size(), 64u);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share").size(), 64u);
    EXPECT_EQ(Mode(LM_SHARE_LOGIN_LOG_PATH), 0600u);
    const std::string value = Session(Create(kAlbum).c_str());
    ASSERT_EQ(value.size(), 9 + strlen(kAlbum));
    EXPECT_EQ(value.find_first_not_of("0123456789ABCDEF"), 8u);
    EXPECT_EQ(value.substr(8), std::string("\t") + kAlbum);
}

TEST_F(Share_Sessions, CookieLookupFindsTheFirstLiveSessionOfTheAlbum)
{
    const std::string live = Create(kAlbum);
    const std::string other = Create(kOther);
    Plant("DeadDeadDeadDead", kAlbum, 5000);
    const std::string cookies = std::string("theme=dark; ") + kAlbum + "=NoSuchSession123; " + kAlbum +
                                "=DeadDeadDeadDead; " + kAlbum + "=" + live + "; " + kOther + "=" + other;
    EXPECT_EQ(Lookup(kAlbum, cookies.c_str()), live);
    EXPECT_EQ(Lookup(kOther, cookies.c_str()), other);

    // A cookie named after this album that carries another album's session is skipped.
    const std::string swapped = std::string(kAlbum) + "=" + other;
    EXPECT_EQ(Lookup(kAlbum, swapped.c_str()), "-154");
    for (const char* text : {"", "; ;", ";", "noequals", "GE:17000000=abc"})
        EXPECT_EQ(Lookup(kAlbum, text), "-154") << "'" << text << "'";
    EXPECT_EQ(Lookup(kAlbum, nullptr), "-154");
}

TEST_F(Share_Sessions, ExpiredLinkIsReportedWithItsSession)
{
    ASSERT_EQ(Add_Link(kAlbum, "2000-01-01"), 0);
    const std::string live = Create(kAlbum);
    const std::string cookie = std::string(kAlbum) + "=" + live;
    EXPECT_EQ(Lookup(kAlbum, cookie.c_str()), "-62:" + live);
}

TEST_F(Share_Sessions, RevivalIsBoundToTheSessionsAlbum)
{
    const std::string id = Create(kAlbum);
    Plant(id.c_str(), kAlbum, 100);
    const std::string aged = Session(id.c_str());
    const std::string before = Content(LM_SHARE_LOGIN_LOG_PATH);

    EXPECT_EQ(Revive_Share_Link_Session(kOther, id.c_str()), -42);
    EXPECT_EQ(Content(LM_SHARE_LOGIN_LOG_PATH), before);
    EXPECT_EQ(Revive_Share_Link_Session(kAlbum, "NoSuchSession123"), -62);
    EXPECT_EQ(Revive_Share_Link_Session(kAlbum, ""), -62);
    EXPECT_EQ(Revive_Share_Link_Session(nullptr, id.c_str()), -22);

    ASSERT_EQ(Revive_Share_Link_Session(kAlbum, id.c_str()), 0);
    EXPECT_NE(Session(id.c_str()), aged); // its last use is now
    EXPECT_EQ(Mode(LM_SHARE_LOGIN_LOG_PATH), 0600u);
}

TEST_F(Share_Sessions, CookieRevivalRefreshesTheAlbumsLiveSessionOnce)
{
    const std::string id = Create(kAlbum);
    const std::string later = Create(kOther);
    Plant(id.c_str(), kAlbum, 100);
    Plant("DeadDeadDeadDead", kAlbum, 5000);
    const std::string aged = Session(id.c_str());
    const std::string before = Content(LM_SHARE_LOGIN_LOG_PATH);

    // Nothing found, nothing written.
    const std::string none[] = {"theme=dark", std::string(kAlbum) + "=" + later, std::string(kAlbum) + "=DeadDeadDeadDead",
                                std::string(kAlbum) + "=NoSuchSession123", std::string(kOther) + "=" + id};
    for (const std::string& cookies : none)
        EXPECT_EQ(Revive_From(kAlbum, cookies), "-154") << cookies;
    EXPECT_EQ(Content(LM_SHARE_LOGIN_LOG_PATH), before);

    const std::string cookie = std::string(kAlbum) + "=NoSuchSession123; " + kAlbum + "=" + id;
    ASSERT_EQ(Revive_From(kAlbum, cookie), id);
    EXPECT_NE(Session(id.c_str()), aged);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share"), (std::vector<std::string>{later, id}));
    EXPECT_EQ(Mode(LM_SHARE_LOGIN_LOG_PATH), 0600u);

    // Revived again within its second, behind a session made since, the file already says what a
    // rewrite would but for the order, which within one second is no recency: it stays. (A slow
    // machine may cross into the next second: then the one rewrite is right too.)
    const std::string stamped = Session(id.c_str());
    const std::string newer = Create(kAlbum);
    const ino_t inode = Inode(LM_SHARE_LOGIN_LOG_PATH);
    ASSERT_EQ(Revive_From(kAlbum, cookie), id);
    if (Session(id.c_str()) == stamped) {
        EXPECT_EQ(Inode(LM_SHARE_LOGIN_LOG_PATH), inode);
        EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share"), (std::vector<std::string>{later, id, newer}));
    }

    // An expired link revives nothing.
    Plant(id.c_str(), kAlbum, 100);
    const std::string planted = Content(LM_SHARE_LOGIN_LOG_PATH);
    ASSERT_EQ(Add_Link(kAlbum, "2000-01-01"), 0);
    EXPECT_EQ(Revive_From(kAlbum, cookie), "-62");
    EXPECT_EQ(Content(LM_SHARE_LOGIN_LOG_PATH), planted);
}

// The act looks for the session right after the gate revived it, in the same process: whatever
// changed in between (the session dropped, the link expired, another cookie) is seen.
TEST_F(Share_Sessions, LookupAfterARevivalSeesWhatChangedSince)
{
    const std::string id = Create(kAlbum);
    const std::string cookie = std::string(kAlbum) + "=" + id;
    ASSERT_EQ(Revive_From(kAlbum, cookie), id);
    EXPECT_EQ(Lookup(kAlbum, cookie.c_str()), id);
    EXPECT_EQ(Lookup(kOther, cookie.c_str()), "-154");
    EXPECT_EQ(Lookup(kAlbum, (cookie + "; " + kAlbum + "=NoSuchSession123").c_str()), id);
    EXPECT_EQ(Lookup(kAlbum, (std::string(kAlbum) + "=NoSuchSession123").c_str()), "-154");

    ASSERT_EQ(Revive_From(kAlbum, cookie), id);
    Plant(id.c_str(), kAlbum, 5000);
    EXPECT_EQ(Lookup(kAlbum, cookie.c_str()), "-154");

    Plant(id.c_str(), kAlbum, 0);
    ASSERT_EQ(Revive_From(kAlbum, cookie), id);
    ASSERT_EQ(Add_Link(kAlbum, "2000-01-01"), 0);
    EXPECT_EQ(Lookup(kAlbum, cookie.c_str()), "-62:" + id);
}

TEST_F(Share_Sessions, LookupReadsAFileOfAnotherFormByItsSections)
{
    // A file the lookup cannot read line by line (a second section, an escaped value) is parsed.
    const std::string id = Create(kAlbum);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_LOGIN_LOG_PATH, "Other", id.c_str(), "x"), 0);
    const std::string cookie = std::string(kAlbum) + "=" + id;
    EXPECT_EQ(Lookup(kAlbum, cookie.c_str()), id);
    char value[64];
    snprintf(value, sizeof value, "%08X\t%s\\", Get_Rough_Tick(), kAlbum);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_LOGIN_LOG_PATH, "LM_Share", "EscapedEscaped12", value), 0);
    const std::string escaped = std::string(kAlbum) + "=EscapedEscaped12";
    EXPECT_EQ(Lookup(kAlbum, escaped.c_str()), "-154"); // its album reads "GE:...\\", another
    Remove_Conf_File_Section(LM_SHARE_LOGIN_LOG_PATH, "Other");
    EXPECT_EQ(Lookup(kAlbum, escaped.c_str()), "-154");
    EXPECT_EQ(Lookup(kAlbum, cookie.c_str()), id);
}

TEST_F(Share_Sessions, RevivalAndCreationPurgeDeadSessions)
{
    const std::string id = Create(kAlbum);
    Plant("OldOldOldOldOld1", kAlbum, 5000);
    Plant("Broken", "", 0);
    ASSERT_EQ(Set_Conf_File_String_Value(LM_SHARE_LOGIN_LOG_PATH, "LM_Share", "NotASession", "garbage"), 0);

    // A failed revival stores nothing.
    EXPECT_EQ(Revive_Share_Link_Session(kAlbum, "NoSuchSession123"), -62);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share").size(), 4u);

    ASSERT_EQ(Revive_Share_Link_Session(kAlbum, id.c_str()), 0);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share"), (std::vector<std::string>{id}));

    Plant("OldOldOldOldOld2", kOther, 5000);
    const std::string second = Create(kOther);
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share"), (std::vector<std::string>{id, second}));
}

// A line of the session file for a session whose last use lies ago seconds back.
std::string Session_Line(const char* id, unsigned ago, const char* album, const char* stamp = "%08X")
{
    char value[64];
    snprintf(value, sizeof value, stamp, Get_Rough_Tick() - ago);
    return std::string(id) + " = " + value + "\t" + album;
}

TEST_F(Share_Sessions, ChangesRewriteTheFileAsItsParserReadsIt)
{
    // The visitor's session and what the parser keeps of each file after its purge, in order: a
    // revival moves the visitor's line to the end, a new session is appended, every other line
    // stays as it was written.
    const char visitor[] = "Visitor000000001";
    const std::string mine = Session_Line(visitor, 10, kAlbum);
    const std::string other = Session_Line("Other00000000001", 20, kOther);
    const std::string lower = Session_Line("Lower00000000001", 30, kAlbum, "%08x");
    const std::string dead = Session_Line("Dead000000000001", 5000, kAlbum);
    const std::string escaped = Session_Line("Escaped000000001", 40, "GE:x\\\\");
    const std::string again = Session_Line(visitor, 15, kAlbum);
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        std::vector<std::string> kept;
        std::string after; // the rest of the file, kept
    } cases[] = {
        {"sessions only", {mine, dead, other, lower}, {mine, other, lower}, ""},
        {"an ID twice: its later value in its first place", {mine, other, again}, {again, other}, ""},
        {"a line that is no pair", {mine, "no session here", other}, {mine, other}, ""},
        {"an escaped value", {mine, escaped, dead, other}, {mine, escaped, other}, ""},
        {"another section", {mine, other, "[Other]", "key = value"}, {mine, other}, "\n[Other]\nkey = value\n"},
    };
    auto text = [](const std::vector<std::string>& lines) {
        std::string all = "[LM_Share]\n";
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    };
    const std::string cookie = std::string(kAlbum) + "=" + visitor;
    for (const Case& c : cases) {
        const std::string before = text(c.lines);
        // A revival.
        ASSERT_EQ(Write_File_Atomically(LM_SHARE_LOGIN_LOG_PATH, before.data(), before.size(), 0600), 0);
        ASSERT_EQ(Revive_From(kAlbum, cookie), visitor) << c.what;
        const std::string stamped = Session(visitor);
        std::vector<std::string> revived;
        for (const std::string& line : c.kept)
            if (line.compare(0, strlen(visitor), visitor) != 0)
                revived.push_back(line);
        revived.push_back(std::string(visitor) + " = " + stamped);
        EXPECT_EQ(Content(LM_SHARE_LOGIN_LOG_PATH), text(revived) + c.after) << c.what;
        EXPECT_LE(Get_Rough_Tick() - strtoul(stamped.c_str(), nullptr, 16), 2u) << c.what;

        // A new session.
        ASSERT_EQ(Write_File_Atomically(LM_SHARE_LOGIN_LOG_PATH, before.data(), before.size(), 0600), 0);
        const std::string fresh = Create(kOther);
        ASSERT_FALSE(fresh.empty()) << c.what;
        std::vector<std::string> created = c.kept;
        created.push_back(fresh + " = " + Session(fresh.c_str()));
        EXPECT_EQ(Content(LM_SHARE_LOGIN_LOG_PATH), text(created) + c.after) << c.what;
        EXPECT_EQ(Mode(LM_SHARE_LOGIN_LOG_PATH), 0600u) << c.what;
    }
}

TEST_F(Share_Sessions, AFloodCostsOnlyItsAlbumTheLeastRecentlyUsedSessions)
{
    const std::string other = Create(kOther);
    std::vector<std::string> made;
    std::vector<std::string> revived;
    for (int i = 0; i < 1000; ++i) {
        made.push_back(Create(kAlbum));
        ASSERT_FALSE(made.back().empty()) << i;
        // Visitors who keep coming back stay ahead of the flood, whatever their age.
        if (i == 300 || i == 700 || i == 990)
            for (int j = 0; j < 5; ++j) {
                revived.push_back(made[(size_t)j * 40]);
                ASSERT_EQ(Revive_Share_Link_Session(kAlbum, revived.back().c_str()), 0);
            }
    }
    std::set<std::string> expected(made.end() - (500 - 5), made.end());
    for (int j = 0; j < 5; ++j)
        expected.insert(made[(size_t)j * 40]);
    const std::vector<std::string> kept = Sessions_Of(kAlbum);
    EXPECT_EQ(kept.size(), 500u);
    EXPECT_EQ(std::set<std::string>(kept.begin(), kept.end()), expected);
    EXPECT_EQ(Sessions_Of(kOther), (std::vector<std::string>{other}));

    // The dropped sessions no longer let their visitors in.
    const std::string first = std::string(kAlbum) + "=" + made[1];
    EXPECT_EQ(Lookup(kAlbum, first.c_str()), "-154");
    EXPECT_EQ(Revive_Share_Link_Session(kAlbum, made[1].c_str()), -62);
}

TEST_F(Share_Sessions, TheOldestStampGoesFirstAndDeadSessionsTakeNoPlace)
{
    // 498 live sessions of the album written in one go, the oldest one last in the file, and
    // dead ones that must not count.
    T_STR_SECT_NODE* sect = Create_Sect_Node(nullptr, "LM_Share");
    ASSERT_NE(sect, nullptr);
    char id[32];
    char value[64];
    for (int i = 0; i < 600; ++i) {
        const bool dead = i >= 498;
        snprintf(id, sizeof id, "%s%012d", dead ? "Dead" : "Live", i);
        snprintf(value, sizeof value, "%08X\t%s", Get_Rough_Tick() - (dead ? 5000 : i == 497 ? 300 : 10), kAlbum);
        ASSERT_EQ(Set_Pair_String_Value(sect, id, value), 0);
    }
    ASSERT_EQ(Set_Conf_File_Section(LM_SHARE_LOGIN_LOG_PATH, "LM_Share", sect, 0600), 0);
    Release_Sect_List(sect);

    const std::string a = Create(kAlbum);
    const std::string b = Create(kAlbum);
    EXPECT_EQ(Sessions_Of(kAlbum).size(), 500u); // 498 live + 2, nothing dropped yet
    EXPECT_NE(Session("Live000000000497"), "<absent>");
    EXPECT_EQ(Session("Dead000000000498"), "<absent>");

    const std::string c = Create(kAlbum);
    EXPECT_EQ(Sessions_Of(kAlbum).size(), 500u);
    EXPECT_EQ(Session("Live000000000497"), "<absent>"); // the oldest, though last in the file
    EXPECT_NE(Session("Live000000000000"), "<absent>");
    for (const std::string& fresh : {a, b, c})
        EXPECT_NE(Session(fresh.c_str()), "<absent>");
    EXPECT_EQ(Mode(LM_SHARE_LOGIN_LOG_PATH), 0600u);
}

TEST_F(Share_Sessions, ConcurrentVisitorsAllKeepTheirSessions)
{
    const int kVisitors = 20;
    ASSERT_TRUE(Run_In_Children(kVisitors, [](int i) { return Create(i % 2 ? kAlbum : kOther).empty() ? 1 : 0; }));
    EXPECT_EQ(Section_Keys(LM_SHARE_LOGIN_LOG_PATH, "LM_Share").size(), (size_t)kVisitors);
}

TEST_F(Share_Sessions, NoSessionWithoutTheHostsExpiry)
{
    ASSERT_EQ(Host_Set_Nas_Conf("HttpExpire", "soon"), 0);
    char* id = nullptr;
    EXPECT_EQ(Create_Share_Link_Session(kAlbum, &id), -22);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(Create_Share_Link_Session(nullptr, &id), -22);
}

} // namespace
