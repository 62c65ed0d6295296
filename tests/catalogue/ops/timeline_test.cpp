// Timeline against a real catalogue and host fixture: period ranges by the calendar in several zones,
// pages and spans that agree on every period (undated media included), views per user, the sample.
#include "catalogue/core/read_indexes.h"
#include "tests/support/read_model_fixture.h"
#include "catalogue/ops/timeline.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

struct RangeCase {
    const char* zone;
    int mode;
    const char* text;
    int start;
    long expected;  // -22: the call fails
};

TEST(TimelineRange, PeriodsBeginAndEndByTheCalendar)
{
    const RangeCase cases[] = {
        {"UTC", 2, "2024:02", 0, 1709251199},            // 2024-02-29 23:59:59
        {"UTC", 2, "2024:12", 0, 1735689599},            // 2024-12-31 23:59:59
        {"UTC", 3, "2024:06:15", 1, 1704067200},         // 2024-01-01 00:00:00
        {"UTC", 3, "2024:06:15", 0, 1735689599},
        {"UTC", 1, "2024:05:01:10", 1, 1714557600},      // the given hour is kept
        {"UTC", 1, "2024:05", 1, -22},
        {"UTC", 1, "2024:05", 0, -22},
        {"UTC", 3, "", 1, -22},
        {"UTC", 0, "2024", 1, -22},
        {"UTC", 2, "2024", 1, -22},
        // October 2020 ends in daylight time (UTC-4), though November begins in it too: the last
        // second is 23:59:59 EDT, not an hour later.
        {"America/New_York", 2, "2020:10", 0, 1604203199},
        {"America/New_York", 2, "2020:11", 1, 1604203200},
        // March 2021 ends in daylight time while March 1 was standard time.
        {"America/New_York", 2, "2021:03", 0, 1617249599},
        {"Asia/Taipei", 1, "1970:01:01", 1, -28800},
        // Fields at their bounds, leading zeros as the keys of years below 1000 have them.
        {"UTC", 2, "9999:12", 0, 253402300799},          // 9999-12-31 23:59:59
        {"UTC", 3, "0999", 1, -30641760000},             // 0999-01-01 00:00:00
        {"UTC", 1, "2024:02:31", 1, 1709337600},         // day 31 of any month is a day: March 2
        {"UTC", 1, "2024:05:01:23:59:59", 0, 1714607999},
        // Fields outside their bounds, or beyond an int.
        {"UTC", 2, "2147483647:2147483647", 0, -22},
        {"UTC", 2, "2147483647:2147483647", 1, -22},
        {"UTC", 3, "99999999999999999999", 1, -22},
        {"UTC", 3, "10000", 1, -22},
        {"UTC", 3, "0", 1, -22},
        {"UTC", 2, "2024:13", 0, -22},
        {"UTC", 2, "2024:00", 1, -22},
        {"UTC", 1, "2024:05:32", 1, -22},
        {"UTC", 1, "2024:05:01:24", 1, -22},
        {"UTC", 1, "2024:05:01:10:60", 1, -22},
        // Anything but digits joined by colons.
        {"UTC", 1, "-2147483648:-5:-7", 1, -22},
        {"UTC", 1, "-2147483648:-5:-7", 0, -22},
        {"UTC", 3, "+2024", 1, -22},
        {"UTC", 3, " 2024", 1, -22},
        {"UTC", 3, "2024 ", 1, -22},
        {"UTC", 3, "2024:", 1, -22},
        {"UTC", 2, "2024::05", 1, -22},
        {"UTC", 2, "2024:05<b>x</b>", 0, -22},
        {"UTC", 2, "2024:05\xff", 0, -22},
        {"UTC", 1, "2024:05:01:10:00:00:00", 1, -22},
    };
    for (const RangeCase& c : cases) {
        ScopedZone zone(c.zone);
        long t = 12345;
        int rc = String_to_Start_End_Time(c.mode, c.text, c.start, t);
        if (c.expected == -22) {
            EXPECT_EQ(-22, rc) << c.zone << " " << c.mode << " " << c.text;
        } else {
            EXPECT_EQ(0, rc) << c.zone << " " << c.mode << " " << c.text;
            EXPECT_EQ(c.expected, t) << c.zone << " " << c.mode << " " << c.text << " start " << c.start;
        }
    }
    long t = 0;
    EXPECT_EQ(-22, String_to_Start_End_Time(1, nullptr, 1, t));
}

class Timeline : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        three_users_photos_and_family();
        // Only alice takes "Family" as a source.
        ASSERT_GE(Add_Media_Source_Catalogue("alice", "Family"), 0);
    }

    // The source rows of a share without going through the settings (the settings side is tested
    // with the settings).
    int Add_Media_Source_Catalogue(const char* user, const char* share)
    {
        return Add_Database_User_Media_Source(user, share, (std::string("/volume1/") + share).c_str());
    }

    json_object* span(const char* user, int mode, int view)
    {
        span_.Reset(Json_Dict_Init());
        EXPECT_EQ(0, Timeline_Span(user, mode, view, span_));
        return span_;
    }

    std::vector<std::string> page(const char* user, int mode, const std::string& key, int view, int asc = 1)
    {
        long start = 0, end = 0;
        EXPECT_EQ(0, String_to_Start_End_Time(mode, key.c_str(), 1, start));
        EXPECT_EQ(0, String_to_Start_End_Time(mode, key.c_str(), 0, end));
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, Timeline_Get_Time_Part(user, start, end, view, asc, -1, 0, list));
        return ids(list);
    }

    std::set<std::string> everything(const char* user, int view)
    {
        std::set<std::string> all;
        json_object* s = span(user, 1, view);
        json_object_object_foreach(s, key, value)
        {
            (void)value;
            for (auto& id : page(user, 1, key, view))
                all.insert(id);
        }
        return all;
    }

    RAIIful_Json span_;
};

TEST_F(Timeline, PagesAndSpansAgreeOnEveryPeriodInEveryZone)
{
    // The same times in the shared space (views 1 and 3) and deep in a source of alice's (views 1 and 2).
    Fx_Folder places[] = {add_folder(share_root("Photos"), "a"),
                          add_folder(add_folder(share_root("Family"), "f"), "g")};
    std::vector<std::string> undated;
    // Around day, month and daylight-saving edges of the three zones, plus undated rows.
    const long long times[] = {1604203199, 1604203200, 1604205000, 1604210400, 1604214000, 1615705200,
                               1615708800, 1709251199, 1709251200, 1700000000, 1700003600, 1704067199,
                               1704067200, 86399, 86400, 17999, 18000, 1, -1, -86400};
    for (size_t p = 0; p < 2; ++p) {
        for (size_t i = 0; i < sizeof(times) / sizeof(times[0]); ++i) {
            Fx_Media m;
            m.time = times[i];
            add_media(places[p], "t" + std::to_string(i) + ".jpg", m);
        }
        for (const char* raw : {"", "0", "not a time"}) {
            Fx_Media m;
            m.rawTime = raw;
            undated.push_back(add_media(places[p], std::string("u") + std::to_string(undated.size()) + ".jpg", m));
        }
    }
    const size_t per_place = sizeof(times) / sizeof(times[0]) + 3;

    for (const char* zone_name : {"UTC", "America/New_York", "Asia/Taipei"}) {
        ScopedZone zone(zone_name);
        for (int view : {1, 2, 3}) {
            const size_t total = view == 1 ? 2 * per_place : per_place;
            for (int mode : {1, 2, 3}) {
                json_object* s = span("alice", mode, view);
                size_t counted = 0;
                std::set<std::string> listed;
                std::string previous;
                json_object_object_foreach(s, key, value)
                {
                    std::vector<std::string> items = page("alice", mode, key, view);
                    EXPECT_EQ((size_t)json_object_get_int(value), items.size())
                        << zone_name << " view " << view << " mode " << mode << " " << key;
                    counted += json_object_get_int(value);
                    for (auto& id : items)
                        EXPECT_TRUE(listed.insert(id).second) << zone_name << ": " << id << " listed twice";
                    EXPECT_TRUE(previous.empty() || previous > key) << zone_name << ": " << key << " after " << previous;
                    previous = key;
                }
                EXPECT_EQ(total, counted) << zone_name << " view " << view << " mode " << mode;
                EXPECT_EQ(total, listed.size()) << zone_name << " view " << view << " mode " << mode;
            }
            std::vector<std::string> first_day = page("alice", 1, "1970:01:01", view);
            size_t found = 0;
            for (auto& id : undated)
                found += std::find(first_day.begin(), first_day.end(), id) != first_day.end();
            EXPECT_EQ(view == 1 ? 6u : 3u, found) << zone_name << " view " << view;
            int count = 0;
            EXPECT_EQ(0, Json_Dict_Find_Int(span("alice", 1, view), "1970:01:01", &count)) << zone_name;
        }
    }
}

TEST_F(Timeline, FirstLocalHourOfAMonthBelongsToThatMonthOnly)
{
    ScopedZone zone("America/New_York");
    Fx_Folder photos = share_root("Photos");
    Fx_Media m;
    m.time = 1604205000;  // 2020-11-01 00:30 EDT
    std::string id = add_media(photos, "night.jpg", m);
    EXPECT_TRUE(page("alice", 2, "2020:10", 3).empty());
    EXPECT_EQ(std::vector<std::string>{id}, page("alice", 2, "2020:11", 3));
    int count = 0;
    EXPECT_EQ(0, Json_Dict_Find_Int(span("alice", 2, 3), "2020:11", &count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(-2, Json_Dict_Find_Int(span("alice", 2, 3), "2020:10", &count));
}

// Days centuries apart are counted partly beyond the span's dense table of days (placed around the
// first day counted): their keys still come newest first, each once, with its own count.
TEST_F(Timeline, SpanOfTimesCenturiesApartStaysNewestFirst)
{
    Fx_Folder photos = share_root("Photos");
    // 1800-01-01, 1900-06-15 twice, 2023-11-14, 2300-01-01 and the day after, noon UTC.
    const long long times[] = {-5364619200, -2194689600, -2194689600, 1699963200, 10413835200, 10413921600};
    for (size_t i = 0; i < sizeof(times) / sizeof(times[0]); ++i) {
        Fx_Media m;
        m.time = times[i];
        add_media(photos, "c" + std::to_string(i) + ".jpg", m);
    }
    ScopedZone zone("America/New_York");
    const struct {
        int mode;
        std::vector<std::pair<std::string, int>> keys;
    } cases[] = {
        {1, {{"2300:01:02", 1}, {"2300:01:01", 1}, {"2023:11:14", 1}, {"1900:06:15", 2}, {"1800:01:01", 1}}},
        {2, {{"2300:01", 2}, {"2023:11", 1}, {"1900:06", 2}, {"1800:01", 1}}},
        {3, {{"2300", 2}, {"2023", 1}, {"1900", 2}, {"1800", 1}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, int>> got;
        json_object_object_foreach(span("alice", c.mode, 3), key, value)
        {
            got.emplace_back(key, json_object_get_int(value));
        }
        EXPECT_EQ(c.keys, got) << "mode " << c.mode;
    }
}

TEST_F(Timeline, EachViewListsExactlyWhatTheUserMaySee)
{
    ScopedZone zone("UTC");
    Fx_Folder photos = share_root("Photos");
    Fx_Folder family = share_root("Family");
    std::string in_photos = add_media(add_folder(add_folder(photos, "p"), "q"), "p.jpg");
    Fx_Folder deep = add_folder(add_folder(add_folder(family, "f"), "g"), "h");
    std::string in_family = add_media(deep, "f.jpg");
    std::string alice_home = add_media(home_root("alice"), "a.jpg");
    std::string bob_home = add_media(home_root("bob"), "b.jpg");
    Fx_Media flat;
    flat.height = 0;
    add_media(photos, "flat.jpg", flat);

    using Set = std::set<std::string>;
    EXPECT_EQ((Set{in_photos, in_family, alice_home}), everything("alice", 1));
    EXPECT_EQ((Set{in_photos, bob_home}), everything("bob", 1));   // no "Family" source: none of it
    EXPECT_EQ((Set{in_family, alice_home}), everything("alice", 2));
    EXPECT_EQ((Set{bob_home}), everything("bob", 2));
    EXPECT_EQ((Set{in_photos}), everything("alice", 3));
    EXPECT_EQ((Set{in_photos}), everything("bob", 3));
    EXPECT_EQ((Set{}), everything("carol", 3));                    // privilege "none" on Photos
    EXPECT_EQ((Set{}), everything("carol", 1));
    // Another user's home, though its rows name a user, never shows.
    EXPECT_EQ(0u, everything("carol", 2).size());
    // A catalogue not yet upgraded walks its folders by the primary key, to the same answer.
    exec("DROP INDEX " LM_INDEX_FOLDER_CHAIN ";");
    EXPECT_EQ((Set{in_family, alice_home}), everything("alice", 2));
}

// View 1 sees a row through one of the user's sources or because it is his own; a row that is both
// is counted once, and a row of his in a share he has not taken is still his.
TEST_F(Timeline, ViewOneCountsARowOnceWhetherItsSourceOrItsUserShowsIt)
{
    ScopedZone zone("America/New_York");
    Fx_Folder family = add_folder(share_root("Family"), "f");
    struct Case {
        const char* share_folder;
        const char* user;
        bool seen;
    } cases[] = {
        {"Family", "", true},     {"Family", "alice", true}, {"Photos", "alice", true}, {"Home", "alice", true},
        {"Work", "alice", true},  {"Work", "", false},       {"Home", "bob", false},    {"Family", "bob", true},
    };
    using Set = std::set<std::string>;
    Set expected;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Fx_Folder folder = family;
        folder.user = cases[i].user;
        Fx_Media m;
        m.shareFolder = cases[i].share_folder;
        m.time = 1604203199 + 3600 * (long long)i;  // across a night of daylight saving's end
        std::string id = add_media(folder, "c" + std::to_string(i) + ".jpg", m);
        if (cases[i].seen)
            expected.insert(id);
    }
    EXPECT_EQ(expected, everything("alice", 1));
    json_object* days = span("alice", 1, 1);
    int total = 0;
    json_object_object_foreach(days, key, value)
    {
        EXPECT_EQ((size_t)json_object_get_int(value), page("alice", 1, key, 1).size()) << key;
        total += json_object_get_int(value);
    }
    EXPECT_EQ(expected.size(), (size_t)total);
}

// View 2's folders, walked up from each row's folder to the first source root: the span (every folder
// read at once) and the pages (each folder looked up) agree, whatever shape the folder rows take.
TEST_F(Timeline, ViewTwoFindsTheFirstSourceRootAboveEachFolder)
{
    ScopedZone zone("Asia/Taipei");
    Fx_Folder family = add_folder(share_root("Family"), "f");
    // A folder row made a root of level 0 (named, with a user or none), below its parent.
    auto root_below = [&](const Fx_Folder& parent, const std::string& name, const std::string& user) {
        Fx_Folder f = add_folder(parent, name, false);
        exec("UPDATE LM_Folder SET level = 0, name = " + quote(name) + ", user = " +
             (user.empty() ? std::string("NULL") : quote(user)) + " WHERE storage = '" + f.storage +
             "' AND inFile = " + std::to_string(f.inode) + ";");
        return f;
    };
    Fx_Folder photos_inside = add_folder(root_below(family, "Photos", ""), "p", false);
    Fx_Folder other_inside = add_folder(root_below(family, "Other", ""), "o", false);
    Fx_Folder bobs_inside = add_folder(root_below(family, "x", "bob"), "b", false);
    Fx_Folder alices_inside = add_folder(root_below(share_root("Photos"), "y", "alice"), "a", false);
    // Two folders that are each other's parent, under no root; a chain deeper than the walk follows.
    Fx_Folder loop = add_folder(family, "loop", false);
    Fx_Folder loop2 = add_folder(loop, "loop2", false);
    exec("UPDATE LM_Folder SET inPar = " + std::to_string(loop2.inode) + " WHERE storage = '" + loop.storage +
         "' AND inFile = " + std::to_string(loop.inode) + ";");
    const long long chain = 900000;  // inodes far above the fixture's
    exec("WITH RECURSIVE c(d) AS (SELECT 1 UNION ALL SELECT d + 1 FROM c WHERE d < 2100) INSERT INTO LM_Folder "
         "(storage, inFile, inPar, level, name, time, user) SELECT '" + family.storage + "', " + std::to_string(chain) +
         " + d, CASE d WHEN 1 THEN " + std::to_string(family.inode) + " ELSE " + std::to_string(chain) +
         " + d - 1 END, " + std::to_string(family.level) + " + d, 'd', 1600000000, '' FROM c;");
    Fx_Folder shallow = family, deep = family;
    shallow.inode = chain + 10;
    deep.inode = chain + 2100;
    struct Case {
        Fx_Folder folder;
        bool seen;
    } cases[] = {
        {family, true},       {photos_inside, false}, {other_inside, true}, {bobs_inside, true},
        {alices_inside, true}, {loop2, false},        {shallow, true},      {deep, false},
    };
    using Set = std::set<std::string>;
    Set expected;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        Fx_Media m;
        m.time = 1700000000 + 40000 * (long long)i;
        m.file = false;
        std::string id = add_media(cases[i].folder, "w" + std::to_string(i) + ".jpg", m);
        if (cases[i].seen)
            expected.insert(id);
    }
    EXPECT_EQ(expected, everything("alice", 2));
    int total = 0;
    json_object* days = span("alice", 1, 2);
    json_object_object_foreach(days, key, value)
    {
        EXPECT_EQ((size_t)json_object_get_int(value), page("alice", 1, key, 2).size()) << key;
        total += json_object_get_int(value);
    }
    EXPECT_EQ(expected.size(), (size_t)total);
    // A catalogue not yet given the folder index reads its span in capture-time order instead, alike.
    std::string by_folder = Json_To_String(days);
    exec("DROP INDEX " LM_INDEX_MEDIA_FOLDER ";");
    EXPECT_EQ(by_folder, Json_To_String(span("alice", 1, 2)));
}

TEST_F(Timeline, ASourceTheUserCannotReadNowGivesNothingInHisViews)
{
    ScopedZone zone("UTC");
    std::string in_photos = add_media(share_root("Photos"), "p.jpg");
    std::string in_family = add_media(add_folder(add_folder(share_root("Family"), "f"), "g"), "f.jpg");
    std::string home = add_media(home_root("alice"), "a.jpg");

    // alice keeps both sources in the catalogue throughout; only the host's privileges change.
    using Set = std::set<std::string>;
    struct Step {
        int family, photos;  // privileges; 0: the share is gone
        Set view1, view2, view3;
    } steps[] = {
        {2, 2, {in_photos, in_family, home}, {in_family, home}, {in_photos}},
        {1, 2, {in_photos, in_family, home}, {in_family, home}, {in_photos}},
        {3, 2, {in_photos, home}, {home}, {in_photos}},
        {2, 2, {in_photos, in_family, home}, {in_family, home}, {in_photos}},
        {2, 3, {in_family, home}, {in_family, home}, {}},
        {2, 1, {in_photos, in_family, home}, {in_family, home}, {in_photos}},
        {0, 1, {in_photos, home}, {home}, {in_photos}},
    };
    for (const Step& step : steps) {
        if (step.family)
            ASSERT_EQ(0, Host_Set_Privilege("Family", "alice", step.family));
        else
            ASSERT_EQ(0, Host_Remove_Share("Family"));
        ASSERT_EQ(0, Host_Set_Privilege("Photos", "alice", step.photos));
        std::string at = "Family " + std::to_string(step.family) + ", Photos " + std::to_string(step.photos);
        EXPECT_EQ(step.view1, everything("alice", 1)) << at;
        EXPECT_EQ(step.view2, everything("alice", 2)) << at;
        EXPECT_EQ(step.view3, everything("alice", 3)) << at;
    }
    EXPECT_EQ("2", one("SELECT count(*) FROM LM_Media_Source WHERE user = 'alice' AND source_name != 'Home';"));
}

TEST_F(Timeline, PagesFollowOrderLimitAndOffset)
{
    ScopedZone zone("UTC");
    Fx_Folder photos = share_root("Photos");
    std::vector<std::string> made;
    for (int i = 0; i < 5; ++i) {
        Fx_Media m;
        m.time = 1700000000 + i * 60;
        made.push_back(add_media(photos, "o" + std::to_string(i) + ".jpg", m));
    }
    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, Timeline_Get_Time_Part("alice", 1700000000, 1700000240, 3, 0, 2, 1, list));
    EXPECT_EQ((std::vector<std::string>{made[3], made[2]}), ids(list));
    RAIIful_Json none(Json_List_Init());
    EXPECT_EQ(0, Timeline_Get_Time_Part("alice", 1700000000, 1700000240, 3, 1, 0, 0, none));
    EXPECT_EQ(0, Json_List_Size(none));
    EXPECT_EQ(-22, Timeline_Get_Time_Part("alice", 0, 1, 4, 1, 1, 0, none));
    EXPECT_EQ(-22, Timeline_Get_Time_Part("alice", 0, 1, 1, 1, 1, 0, nullptr));

    json_object* item = Json_List_Child(list, 0);
    const char* text = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(item, "time", &text));
    EXPECT_STREQ("2023:11:14:22:16:20", text);
    int64_t stamp = 0;
    ASSERT_EQ(0, Json_Dict_Find_Int64(item, "timestamp", &stamp));
    EXPECT_EQ(1700000180, stamp);
}

TEST_F(Timeline, PageRowsAsTextReadEveryColumnAsTheItemReaderDoes)
{
    ScopedZone zone("UTC");
    Fx_Folder photos = share_root("Photos");
    Fx_Media fav;
    fav.favorite = "[0,\"alice\"]";
    std::vector<std::string> made = {add_media(photos, "plain.jpg"), add_media(photos, "q\"uo\\te.jpg", fav),
                                     add_media(photos, "odd.jpg"), add_media(photos, "other.jpg")};
    // Values of every stored type where the item reader takes numbers from their text, a width
    // left out for being empty, numbers past an int, and storages without an ID form.
    exec("UPDATE LM_Media SET width = '', height = 'x12', mtime = '12abc', size = 3.7, orientation = 5000000000, "
         "duration = -7, thumbnail = NULL, description = NULL, time = '1700000000.9' WHERE name = 'odd.jpg';");
    exec("UPDATE LM_Media SET storage = 'other1', orientation = -5000000000, description = 'a\tb', "
         "mtime = X'3132' WHERE name = 'other.jpg';");
    exec("UPDATE LM_Media SET storage = 'archive7', inFile = '42z' WHERE name = 'plain.jpg';");

    RAIIful_Json items(Json_List_Init());
    ASSERT_EQ(0, Timeline_Get_Time_Part("alice", 0, 2000000000, 3, 1, -1, 0, items));
    Json_Text_Rows rows;
    ASSERT_EQ(0, Timeline_Get_Time_Part("alice", 0, 2000000000, 3, 1, -1, 0, rows));
    ASSERT_EQ(made.size(), rows.Size());
    RAIIful_Json text(Json_List_Init());
    ASSERT_EQ(0, Json_List_Take_Rows(text, std::move(rows)));
    EXPECT_EQ(std::string(Json_To_String(items)), std::string(Json_To_String(text)));
    EXPECT_NE(std::string(Json_To_String(text)).find("\"orientation\": 2147483647"), std::string::npos);
}

TEST_F(Timeline, FavouriteFlagMatchesTheUserNameExactly)
{
    ScopedZone zone("UTC");
    Fx_Folder photos = share_root("Photos");
    Fx_Media m;
    m.favorite = "[0,\"bob\",\"b_b\"]";
    add_media(photos, "fav.jpg", m);
    for (auto [user, expected] : std::vector<std::pair<const char*, bool>>{{"bob", true}, {"alice", false}}) {
        RAIIful_Json list(Json_List_Init());
        ASSERT_EQ(0, Timeline_Get_Time_Part(user, 0, 2000000000, 3, 1, -1, 0, list));
        bool favorite = !expected;
        ASSERT_EQ(0, Json_Dict_Find_Bool(Json_List_Child(list, 0), "favorite", &favorite));
        EXPECT_EQ(expected, favorite) << user;
    }
}

TEST_F(Timeline, SampleSpreadsOverBlocksAndPassesUnreadableShares)
{
    ScopedZone zone("UTC");
    Fx_Folder photos = share_root("Photos");
    std::vector<std::string> made;
    for (int i = 0; i < 10; ++i) {
        Fx_Media m;
        m.time = 1714521600 + i * 3600;  // 2024-05-01
        made.push_back(add_media(photos, "s" + std::to_string(i) + ".jpg", m));
    }
    RAIIful_Json out(Json_List_Init());
    ASSERT_EQ(0, Timeline_Overview("alice", 1, 3, "2024:05:01", 4, out));
    EXPECT_EQ((std::vector<std::string>{made[0], made[3], made[6], made[8]}), ids(out));
    RAIIful_Json few(Json_List_Init());
    ASSERT_EQ(0, Timeline_Overview("alice", 2, 3, "2024:05", 50, few));
    EXPECT_EQ(10, Json_List_Size(few));

    // The first block (3 media) unreadable by bob: the second block gives its first two.
    for (int i = 0; i < 3; ++i)
        chmod(root.path("/volume1/Photos/s" + std::to_string(i) + ".jpg").c_str(), 0600);
    RAIIful_Json shifted(Json_List_Init());
    ASSERT_EQ(0, Timeline_Overview("bob", 1, 3, "2024:05:01", 4, shifted));
    EXPECT_EQ((std::vector<std::string>{made[3], made[4], made[6], made[8]}), ids(shifted));

    RAIIful_Json none(Json_List_Init());
    EXPECT_EQ(0, Timeline_Overview("alice", 2, 3, "2024:5", 4, none));  // not a period key
    EXPECT_EQ(0, Timeline_Overview("alice", 2, 3, "2024:05", 0, none));
    EXPECT_EQ(0, Json_List_Size(none));
}

TEST_F(Timeline, NewFilesCompareImportTimesAsNumbers)
{
    Fx_Folder photos = share_root("Photos");
    for (const char* import : {"999", "1700000000", "1700000001"}) {
        Fx_Media m;
        m.importTime = import;
        add_media(photos, std::string("n") + import + ".jpg", m);
    }
    EXPECT_EQ(2, Get_Number_of_New_Files(1000));
    EXPECT_EQ(1, Get_Number_of_New_Files(1700000000));
}

} // namespace
