// The album timeline and its pages: periods and pages that agree in every zone with undated members
// on 1970-01-01, a general album in its owner's eyes for every reader, each caller's result, the
// favourite flag, the recent album by import time, order and paging.
#include "catalogue/ops/album_media.h"
#include "catalogue/ops/timeline.h"
#include "tests/support/read_model_fixture.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

class AlbumMedia : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        add_user("carol", 2003);
        init_user("carol");
        photos = share_root("Photos");
        Fx_Folder home = home_root("alice");
        Fx_Folder carol_home = home_root("carol");
        // Around day, month and year edges of the zones below.
        const long long times[] = {1577836799, 1577836800, 1577854800, 1604203200, 1615708800, 86399, 86400, 17999, 1};
        Fx_Media m;
        m.generalAlbum = "[0,1]";
        for (size_t i = 0; i < sizeof times / sizeof times[0]; ++i) {
            m.time = times[i];
            members.insert(add_media(photos, "t" + std::to_string(i) + ".jpg", m));
        }
        for (const char* raw : {"", "0"}) {
            m.rawTime = raw;
            undated.push_back(add_media(photos, std::string("u") + (*raw ? raw : "empty") + ".jpg", m));
            members.insert(undated.back());
        }
        m = Fx_Media();
        m.generalAlbum = "[0,1]";
        m.favorite = "[0,\"bob\"]";
        // alice's home: bob cannot see it himself, but the album shows what alice sees.
        members.insert(home_member = add_media(home, "home.jpg", m));
        m.width = 0;
        add_media(photos, "flat.jpg", m);               // not listable
        m.width = 100;
        add_media(carol_home, "carols.jpg", m);         // alice cannot see it
        m.generalAlbum = "[0,12]";
        add_media(photos, "twelve.jpg", m);             // album 12 only
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
             "('GE:1', 4, 'general', 'one', 1, 'alice', 1), ('GE:12', 4, 'general', 'twelve', 12, 'alice', 2), "
             "('CU:1', 3, 'custom', 'c1', 1, 'bob', 0), ('DE:people1', 1, 'people', 'p', 1, 'admin', 0);");
        exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:1', 'alice', '[0,\"bob\"]', 0);");
    }

    json_object* span(const char* user, const char* album, int mode)
    {
        span_.Reset(Json_Dict_Init());
        EXPECT_EQ(0, Album_Timeline_Span(user, album, mode, span_)) << album;
        return span_;
    }

    std::vector<std::string> page(const char* user, const char* album, int mode, const std::string& key, int asc = 1)
    {
        long start = 0, end = 0;
        EXPECT_EQ(0, String_to_Start_End_Time(mode, key.c_str(), 1, start));
        EXPECT_EQ(0, String_to_Start_End_Time(mode, key.c_str(), 0, end));
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, List_Media_In_Album_By_Time(user, album, start, end, asc, -1, 0, list)) << album << " " << key;
        return ids(list);
    }

    // Every period of the span with its page: "key:count" in span order, and the IDs listed.
    std::pair<std::string, std::multiset<std::string>> walk(const char* user, const char* album, int mode)
    {
        std::string periods;
        std::multiset<std::string> listed;
        json_object* s = span(user, album, mode);
        json_object_object_foreach(s, key, value)
        {
            std::vector<std::string> items = page(user, album, mode, key);
            EXPECT_EQ((size_t)json_object_get_int(value), items.size()) << album << " " << key;
            periods += std::string(key) + ":" + std::to_string(json_object_get_int(value)) + " ";
            listed.insert(items.begin(), items.end());
        }
        return {periods, listed};
    }

    Fx_Folder photos;
    std::set<std::string> members;
    std::vector<std::string> undated;
    std::string home_member;
    RAIIful_Json span_;
};

TEST_F(AlbumMedia, OwnerAndRecipientSeeTheSamePeriodsAndPagesInEveryZone)
{
    for (const char* zone_name : {"UTC", "EST5", "America/New_York", "Asia/Taipei"}) {
        ScopedZone zone(zone_name);
        for (int mode : {1, 2, 3, 4}) {
            auto mine = walk("alice", "GE:1", mode);
            auto his = walk("bob", "GE:1", mode);
            EXPECT_EQ(mine.first, his.first) << zone_name << " mode " << mode;
            EXPECT_EQ(mine.second, his.second) << zone_name << " mode " << mode;
            // Each member once, nothing else.
            EXPECT_EQ(std::multiset<std::string>(members.begin(), members.end()), mine.second)
                << zone_name << " mode " << mode;
        }
        std::vector<std::string> first_day = page("bob", "GE:1", 1, "1970:01:01");
        for (const std::string& id : undated)
            EXPECT_NE(first_day.end(), std::find(first_day.begin(), first_day.end(), id)) << zone_name;
        int count = 0;
        EXPECT_EQ(0, Json_Dict_Find_Int(span("bob", "GE:1", 1), "1970:01:01", &count)) << zone_name;
    }
    // The bob-only view of his own timeline does not hold alice's home, the album does.
    EXPECT_TRUE(members.count(home_member));
}

TEST_F(AlbumMedia, EachCallerAndAlbumKindGetsItsResult)
{
    struct Case {
        const char* album;
        const char* user;
        int expected;
    } cases[] = {
        {"GE:1", "alice", 0},
        {"GE:1", "bob", 0},
        {"GE:1", "carol", -13},
        {"GE:1", "BOB", -13},
        {"CU:1", "bob", 0},
        {"CU:1", "alice", -13},
        {"DE:video", "carol", 0},
        {"DE:favorite", "carol", 0},
        {"DE:location", "alice", -153},
        {"GE:99", "alice", -61},
        {"DE:duplicate:abc:5", "alice", -61},
        {"DE:people1", "alice", -22},
        // A visitor (the gate revived its session and hands on that session's album): a general
        // album shared by link.
        {"GE:12", nullptr, 0},
        {"GE:12", "", 0},
        {"GE:1", nullptr, -13},  // not shared by link
        {"DE:video", nullptr, -22},
    };
    for (const Case& c : cases) {
        std::string label = std::string(c.album) + " for " + (c.user ? c.user : "visitor");
        RAIIful_Json time(Json_Dict_Init());
        EXPECT_EQ(c.expected, Album_Timeline_Span(c.user, c.album, 1, time)) << label;
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(c.expected, List_Media_In_Album_By_Time(c.user, c.album, 0, 2000000000, 1, -1, 0, list)) << label;
    }
    // A visitor of a general album whose link bit was cleared.
    exec("UPDATE LM_Album SET share = 1 WHERE albumID = 'GE:12';");
    RAIIful_Json list(Json_List_Init());
    EXPECT_EQ(-13, List_Media_In_Album_By_Time(nullptr, "GE:12", 0, 2000000000, 1, -1, 0, list));

    RAIIful_Json time(Json_Dict_Init());
    for (int mode : {0, 5})
        EXPECT_EQ(-22, Album_Timeline_Span("alice", "GE:1", mode, time)) << mode;
    EXPECT_EQ(-22, Album_Timeline_Span("alice", nullptr, 1, time));
    EXPECT_EQ(-22, List_Media_In_Album_By_Time("alice", "GE:1", 0, 1, 1, -1, 0, nullptr));
}

TEST_F(AlbumMedia, FavoriteIsTheCallersMarkAndFalseForAVisitor)
{
    ScopedZone zone("UTC");
    // Shared with bob as well as by link.
    exec("UPDATE LM_Album SET share = 3 WHERE albumID = 'GE:12';");
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:12', 'alice', '[0,\"bob\"]', 0);");
    struct Case {
        const char* user;
        bool expected;
    } cases[] = {{"bob", true}, {"alice", false}, {nullptr, false}};
    for (const Case& c : cases) {
        RAIIful_Json list(Json_List_Init());
        ASSERT_EQ(0, List_Media_In_Album_By_Time(c.user, "GE:12", 0, 2000000000, 1, -1, 0, list));
        ASSERT_EQ(1, Json_List_Size(list));
        bool favorite = !c.expected;
        EXPECT_EQ(0, Json_Dict_Find_Bool(Json_List_Child(list, 0), "favorite", &favorite));
        EXPECT_EQ(c.expected, favorite) << (c.user ? c.user : "visitor");
    }
    // "DE:favorite" holds the caller's own marks only.
    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_Media_In_Album_By_Time("bob", "DE:favorite", 0, 2000000000, 1, -1, 0, list));
    // alice's home and carol's are not bob's to see, whatever he marked.
    EXPECT_EQ(std::vector<std::string>({"twelve.jpg"}), [&] {
        std::vector<std::string> n = names(list);
        std::sort(n.begin(), n.end());
        return n;
    }());
    list.Reset(Json_List_Init());
    ASSERT_EQ(0, List_Media_In_Album_By_Time("carol", "DE:favorite", 0, 2000000000, 1, -1, 0, list));
    EXPECT_EQ(0, Json_List_Size(list));
}

TEST_F(AlbumMedia, RecentAlbumGoesByImportTime)
{
    ScopedZone zone("UTC");
    long now = (long)time(nullptr);
    Fx_Media m;
    m.time = 1262304000;  // captured 2010
    m.importTime = std::to_string(now - 100);
    std::string fresh = add_media(photos, "fresh.jpg", m);
    m.importTime = std::to_string(now - 2592001);
    add_media(photos, "stale.jpg", m);

    char today[16];
    time_t t = now - 100;
    strftime(today, sizeof today, "%Y:%m:%d", gmtime(&t));
    json_object* s = span("bob", "DE:recent", 1);
    EXPECT_EQ(1, json_object_object_length(s)) << Json_To_String(s);
    int count = 0;
    EXPECT_EQ(0, Json_Dict_Find_Int(s, today, &count)) << Json_To_String(s);
    EXPECT_EQ(1, count);

    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_Media_In_Album_By_Time("bob", "DE:recent", now - 200, now, 0, -1, 0, list));
    ASSERT_EQ(std::vector<std::string>{fresh}, ids(list));
    const char* import = nullptr;
    EXPECT_EQ(0, Json_Dict_Find_Str(Json_List_Child(list, 0), "importTime", &import));
    char import_text[32];
    strftime(import_text, sizeof import_text, "%Y:%m:%d:%H:%M:%S", gmtime(&t));
    EXPECT_STREQ(import_text, import);
    const char* captured = nullptr;
    EXPECT_EQ(0, Json_Dict_Find_Str(Json_List_Child(list, 0), "time", &captured));
    EXPECT_STREQ("2010:01:01:00:00:00", captured);
    // The capture time's range holds nothing of the recent album.
    list.Reset(Json_List_Init());
    ASSERT_EQ(0, List_Media_In_Album_By_Time("bob", "DE:recent", 1262304000, 1262304000, 0, -1, 0, list));
    EXPECT_EQ(0, Json_List_Size(list));
}

TEST_F(AlbumMedia, PagesFollowOrderLimitAndOffset)
{
    ScopedZone zone("UTC");
    auto names_of = [&](long start, long end, int asc, int num, int offset) {
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, List_Media_In_Album_By_Time("bob", "GE:1", start, end, asc, num, offset, list));
        return names(list);
    };
    using Names = std::vector<std::string>;
    // t0 1577836799 (2019-12-31 23:59:59), t1 1577836800, t2 1577854800.
    EXPECT_EQ((Names{"t0.jpg", "t1.jpg", "t2.jpg"}), names_of(1577836799, 1577854800, 1, -1, 0));
    EXPECT_EQ((Names{"t2.jpg", "t1.jpg"}), names_of(1577836799, 1577854800, 0, 2, 0));
    EXPECT_EQ((Names{"t0.jpg"}), names_of(1577836799, 1577854800, 0, 2, 2));
    EXPECT_EQ(Names{}, names_of(1577836799, 1577854800, 0, 2, 3));
    EXPECT_EQ(Names{"t1.jpg"}, names_of(1577836800, 1577836800, 1, -1, 0));
    EXPECT_EQ(Names{}, names_of(1577836799, 1577854800, 1, 0, 0));
    // A range around the epoch second in UTC takes the undated members; one after it does not.
    Names epoch_day = names_of(0, 86399, 1, -1, 0);
    std::sort(epoch_day.begin(), epoch_day.end());
    EXPECT_EQ((Names{"t5.jpg", "t7.jpg", "t8.jpg", "u0.jpg", "uempty.jpg"}), epoch_day);
    EXPECT_EQ((Names{"t6.jpg"}), names_of(86400, 86400, 1, -1, 0));
}

// A deep page reads the table and sorts; it must give what the index walk would: the same order,
// the same range, the undated members where the range takes them, nothing past the end.
TEST_F(AlbumMedia, DeepPagesContinueTheOrderOfTheIndexWalk)
{
    ScopedZone zone("UTC");
    // 1,100 more members of album 1, one a minute from 2021-01-01, inserted in shuffled order.
    exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1099) "
         "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height, time, "
         "timeYear, timeYearMon, timeYearMonDate, share_folder, user, general_album) SELECT m.storage, "
         "900000000 + i, m.inPar, 'd' || ((i * 7919) % 1100) || '.jpg', 'image', 1, 1, '1', 100, 80, "
         "1609459200 + 60 * ((i * 7919) % 1100), '', '', '', 'Photos', '', '[0,1]' FROM n, LM_Media AS m "
         "WHERE m.name = 't0.jpg';");
    auto page = [&](long start, long end, int asc, int num, int offset) {
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, List_Media_In_Album_By_Time("bob", "GE:1", start, end, asc, num, offset, list));
        return names(list);
    };
    using Names = std::vector<std::string>;
    const long y2021 = 1609459200, y2021_end = 1640995199;
    EXPECT_EQ((Names{"d1000.jpg", "d1001.jpg"}), page(y2021, y2021_end, 1, 2, LM_ALBUM_DEEP_OFFSET));
    // Newest first: t4 (2021-03-14) leads the year.
    EXPECT_EQ((Names{"d100.jpg", "d99.jpg"}), page(y2021, y2021_end, 0, 2, LM_ALBUM_DEEP_OFFSET));
    EXPECT_EQ((Names{"d1099.jpg", "t4.jpg"}), page(y2021, y2021_end, 1, 5, 1099));
    EXPECT_EQ(Names{}, page(y2021, y2021_end, 1, 5, 1101));
    // Up to 2021 oldest first: the undated and epoch-day members first, the minutes of 2021 last.
    Names all = page(0, y2021_end, 1, -1, 0);
    ASSERT_EQ(1100u + 9u + 2u, all.size());
    EXPECT_EQ(Names(all.end() - 3, all.end()), page(0, y2021_end, 1, -1, (int)all.size() - 3));
}

}  // namespace
