// Per-user media views of the smart albums: who sees which rows in both forms, the file-info texts,
// media IDs, recognition counts and natural-language search hits.
#include "tests/smart/smart_world.h"

#include "host/shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Hits = std::vector<std::tuple<std::string, long, float>>;

// Each test starts from the SmartWorld base after first_manager(); the helpers build every view on
// a fresh DBManager, so a view built in one check never carries into the next.
class UserMediaViews : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        first_manager();
    }

    // The sorted media IDs a user's view holds, in the short form or the file-info form.
    static std::vector<std::string> view_of(const std::string& user, bool file_info)
    {
        SmartDB::DBManager manager;
        // Both builders return 101 when they build the view; the file-info builder answers -1 on a
        // manager that already holds one.
        int rc = file_info ? manager.Create_User_Temp_Media_Table_With_File_Info(user)
                           : manager.Create_User_Temp_Media_Table(user);
        EXPECT_EQ(101, rc) << user;
        std::vector<std::string> ids;
        EXPECT_EQ(0, manager.Get_User_Media_list(ids));
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Both forms must list the same rows; each is built on its own manager, since a manager that
    // already holds the short form refuses the file-info build.
    static void expect_view(const std::string& user, const std::vector<std::string>& expected)
    {
        EXPECT_EQ(expected, view_of(user, false)) << user << " short form";
        EXPECT_EQ(expected, view_of(user, true)) << user << " file-info form";
    }

    // The file-info rows of the user's view for hits on the given inodes of volume1, any capture time.
    static std::vector<SmartDB::MediaInfo> file_info(const std::string& user, const std::vector<long>& inodes)
    {
        SmartDB::DBManager manager;
        EXPECT_EQ(101, manager.Create_User_Temp_Media_Table_With_File_Info(user));
        Hits hits;
        // Every hit carries the same distance, 0.5, so the helper checks which rows come back and
        // their fields, not their ranking.
        for (long inode : inodes)
            hits.emplace_back("volume1", inode, 0.5f);
        std::vector<SmartDB::MediaInfo> out;
        // The full INT64 window keeps every capture time, including 0 and negative ones; hits on
        // rows the user cannot see return nothing, so out may be shorter than inodes.
        EXPECT_EQ(0, manager.List_NLI_Searched_Media(INT64_MIN, INT64_MAX, hits, out));
        return out;
    }
};

TEST_F(UserMediaViews, AHomeOnlyUserSeesExactlyHisOwnRows)
{
    add_user("carol", 2003);
    init_user("carol");
    add_user("dave", 2004);
    init_user("dave");
    Smart_Row mine;
    mine.share = "Home";
    mine.user = "carol";
    mine.inode = 1;
    row(mine);
    Smart_Row theirs = mine;
    theirs.user = "dave";
    theirs.inode = 2;
    row(theirs);
    row("volume1", 3);  // "Photos": no source of carol's
    expect_view("carol", {"v1:1"});
    EXPECT_EQ(std::vector<std::string>{"v1:2"}, view_of("dave", false));
}

TEST_F(UserMediaViews, ASourceSpelledHomeInLowerCaseCountsAsAShare)
{
    add_user("carol", 2003);
    init_user("carol");
    // Registers a lower-case 'home' source for carol directly in LM_Media_Source; the row below
    // names no user, so carol can only reach it through that source.
    exec("INSERT OR IGNORE INTO LM_Media_Source VALUES ('carol', 'home');");
    Smart_Row lower;
    lower.share = "home";
    lower.inode = 4;
    row(lower);
    expect_view("carol", {"v1:4"});
}

TEST_F(UserMediaViews, FramelessRowsVideosAndGifsAreInBothForms)
{
    alice_writes_bob_reads_photos();
    Smart_Row frameless;
    frameless.inode = 1;
    frameless.width = 0;
    row(frameless);
    Smart_Row video;
    video.inode = 2;
    video.type = "video";
    video.name = "v.mp4";
    row(video);
    Smart_Row gif;
    gif.inode = 3;
    gif.name = "g.gif";
    row(gif);
    expect_view("bob", {"v1:1", "v1:2", "v1:3"});
}

TEST_F(UserMediaViews, ASourceTheUserCannotReadNowShowsNothing)
{
    alice_writes_bob_reads_photos();
    row("volume1", 1);
    expect_view("bob", {"v1:1"});
    // The view follows the privileges at build time: revoking bob's read empties the next build,
    // and restoring it brings the row back.
    ASSERT_EQ(0, Host_Set_Privilege("Photos", "bob", HOST_PRIVILEGE_NONE));
    expect_view("bob", {});
    ASSERT_EQ(0, Host_Set_Privilege("Photos", "bob", HOST_PRIVILEGE_READ_ONLY));
    expect_view("bob", {"v1:1"});
}

TEST_F(UserMediaViews, FileInfoTimesFollowTheProcessZoneInEveryYear)
{
    // Times are rendered in New York local time for this scope: 1700000000 is 22:13:20 UTC, so EST
    // (UTC-5) gives 17:13:20, while 1690000000 falls in July and EDT (UTC-4) gives 00:26:40.
    ScopedZone zone("America/New_York");
    alice_writes_bob_reads_photos();
    // An unparseable or empty time yields timestamp 0 but the text 1970:01:01:00:00:00, unlike
    // "0", whose text is the epoch shifted to 19:00 on the day before.
    struct Case {
        const char* time;
        long long timestamp;
        const char* text;
    } cases[] = {
        {"not a time", 0, "1970:01:01:00:00:00"},
        {"", 0, "1970:01:01:00:00:00"},
        {"0", 0, "1969:12:31:19:00:00"},
        {"-149000000", -149000000, "1965:04:12:06:06:40"},  // before 1971: EST, no daylight saving yet
        {"1700000000", 1700000000, "2023:11:14:17:13:20"},
        {"1690000000", 1690000000, "2023:07:22:00:26:40"},
    };
    long inode = 1;
    std::vector<long> inodes;
    for (const Case& c : cases) {
        Smart_Row r;
        r.inode = inode;
        r.time = c.time;
        row(r);
        inodes.push_back(inode++);
    }
    std::vector<SmartDB::MediaInfo> rows = file_info("bob", inodes);
    ASSERT_EQ(sizeof cases / sizeof cases[0], rows.size());
    // Shorter IDs first, then by text, so an ID such as v1:10 would sort after v1:9; here v1:1 to
    // v1:6 line up with the cases.
    std::sort(rows.begin(), rows.end(), [](const SmartDB::MediaInfo& a, const SmartDB::MediaInfo& b) {
        return a.strID.size() != b.strID.size() ? a.strID.size() < b.strID.size() : a.strID < b.strID;
    });
    for (size_t i = 0; i < rows.size(); ++i) {
        // unTimestamp is unsigned, so the negative case is compared after the same cast to
        // uint64_t.
        EXPECT_EQ((uint64_t)cases[i].timestamp, rows[i].unTimestamp) << cases[i].time;
        EXPECT_EQ(cases[i].text, rows[i].strTime) << cases[i].time;
    }
}

TEST_F(UserMediaViews, FavouriteIsTheUsersExactEntry)
{
    add_user("alice", 2001);
    // ali's name is a prefix of alice's, and alicia shares alice's first four letters, so only an
    // exact match on the user's entry passes all three checks.
    add_user("ali", 2005);
    add_share("Photos", {{"alice", 2}, {"ali", 1}});
    init_user("alice");
    init_user("ali");
    Smart_Row marked;
    marked.inode = 1;
    marked.favorite = "[0,\"alice\"]";
    row(marked);
    Smart_Row other = marked;
    other.inode = 2;
    other.favorite = "[0,\"alicia\"]";
    row(other);
    auto favourite = [](const std::string& user, long inode) {
        std::vector<SmartDB::MediaInfo> rows = file_info(user, {inode});
        return rows.size() == 1 && rows[0].bFavorite;
    };
    EXPECT_TRUE(favourite("alice", 1));
    EXPECT_FALSE(favourite("ali", 1));
    EXPECT_FALSE(favourite("alice", 2));
}

TEST_F(UserMediaViews, TheFileInfoFormComesFirstAndOnce)
{
    alice_writes_bob_reads_photos();
    row("volume1", 1);
    {
        SmartDB::DBManager manager;
        EXPECT_EQ(101, manager.Create_User_Temp_Media_Table("bob"));
        row("volume1", 2);
        // A repeated short-form build on the same manager still returns 101 and brings in row 2,
        // which was added after the first build.
        EXPECT_EQ(101, manager.Create_User_Temp_Media_Table("bob"));  // adds what is missing
        // Once a short form exists on this manager, the file-info build is refused with -1.
        EXPECT_EQ(-1, manager.Create_User_Temp_Media_Table_With_File_Info("bob"));
        std::vector<std::string> ids;
        EXPECT_EQ(0, manager.Get_User_Media_list(ids));
        EXPECT_EQ(2u, ids.size());
    }
    SmartDB::DBManager manager;
    EXPECT_EQ(101, manager.Create_User_Temp_Media_Table_With_File_Info("bob"));
    EXPECT_EQ(-1, manager.Create_User_Temp_Media_Table_With_File_Info("bob"));
}

TEST_F(UserMediaViews, MediaIdsOnlyForVolumeAndArchiveStorages)
{
    alice_writes_bob_reads_photos();
    // Only volumeN and archiveN storages with a digits-only suffix get an ID: v or a plus the
    // digits as written (volume01 becomes v01), with the inode kept even when negative. The
    // capitalised, digitless, reversed, other-prefix and trailing-letter names get none and drop
    // out of the view.
    struct Case {
        const char* storage;
        long long inode;
    } cases[] = {{"volume1", 1234}, {"archive2", 7}, {"volume01", 5}, {"volume1", -3}, {"Volume1", 1}, {"volume", 1},
                 {"1volume", 1},    {"vol1", 1},     {"usb1", 1},      {"volume1a", 1}};
    for (const Case& c : cases)
        row(c.storage, c.inode);
    expect_view("bob", {"a2:7", "v01:5", "v1:-3", "v1:1234"});
}

TEST_F(UserMediaViews, RecognitionProgressCountsImagesWithoutGifs)
{
    SmartDB::AIRecognitionProgress progress;
    // Seeded with 9 so that the zero sum proves the call overwrote each counter on the empty
    // catalogue.
    progress.nTotalFiles = progress.nProcessedFR = progress.nProcessedSR = 9;
    {
        SmartDB::DBManager manager;
        EXPECT_EQ(0, manager.Get_All_AI_Progress(progress));
    }
    EXPECT_EQ(0, progress.nTotalFiles + progress.nProcessedFR + progress.nProcessedSR);

    row("volume1", 1);
    Smart_Row gif;
    gif.inode = 2;
    // An upper-case .GIF extension still counts as a GIF and is left out of the totals.
    gif.name = "photo.GIF";
    row(gif);
    Smart_Row video;
    video.inode = 3;
    video.type = "video";
    row(video);
    row("volume1", 4);
    exec("UPDATE LM_Media SET image_recog = 1, theme = 1 WHERE inFile IN (2, 3);");
    exec("UPDATE LM_Media SET image_recog = 1 WHERE inFile = 1;");
    SmartDB::DBManager manager;
    EXPECT_EQ(0, manager.Get_All_AI_Progress(progress));
    // Only images 1 and 4 count. image_recog on row 1 gives nProcessedFR 1, and theme was set only
    // on the excluded GIF and video, so nProcessedSR stays 0.
    EXPECT_EQ(2, progress.nTotalFiles);
    EXPECT_EQ(1, progress.nProcessedFR);
    EXPECT_EQ(0, progress.nProcessedSR);
}

TEST_F(UserMediaViews, SearchHitsComeClosestFirstVisibleAndInsideTheWindow)
{
    alice_writes_bob_reads_photos();
    add_user("carol", 2003);
    add_share("Private", {{"carol", 2}});
    init_user("carol");
    for (long inode : {5, 9})
        row("volume1", inode);
    Smart_Row late;
    late.inode = 11;
    late.time = "1800000000";
    row(late);
    Smart_Row hidden;
    hidden.inode = 12;
    hidden.share = "Private";
    row(hidden);

    SmartDB::DBManager manager;
    Hits none;
    std::vector<SmartDB::MediaInfo> out(1);
    // No hits: nothing runs, not even on a connection without the view.
    EXPECT_EQ(0, manager.List_NLI_Searched_Media(0, 0, none, out));
    EXPECT_EQ(1u, out.size());
    out.clear();
    ASSERT_EQ(101, manager.Create_User_Temp_Media_Table_With_File_Info("bob"));
    Hits hits = {{"volume1", 5, 0.7f}, {"volume1", 9, 0.2f}, {"volume1", 11, 0.1f}, {"volume1", 12, 0.05f}};
    // Of the four hits only 9 and 5 survive: row 11 falls outside the window and row 12 is outside
    // bob's view. They come back by rising distance, 0.2 before 0.7.
    EXPECT_EQ(0, manager.List_NLI_Searched_Media(1600000000, 1700000000, hits, out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ("v1:9", out[0].strID);
    EXPECT_EQ("v1:5", out[1].strID);
    EXPECT_NEAR(0.2, out[0].dDistance, 1e-6);
    EXPECT_EQ(UINT64_MAX, out[0].unFid);
}

}  // namespace
