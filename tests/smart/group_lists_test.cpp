// People-group lists of one user (shown, all, searched, same name) and a group's files per period.
#include "tests/smart/face_world.h"

#include "catalogue/ops/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Groups = std::vector<std::string>;

// "gid:count:name", with "!" before a hidden group of the full list.
Groups groups_of(const std::vector<SmartDB::GroupInfo>& groups)
{
    Groups out;
    for (const auto& g : groups)
        out.push_back((g.bShow ? "" : "!") + std::to_string(g.unGid) + ":" + std::to_string(g.unCount) + ":" + g.strName);
    return out;
}

class GroupLists : public FaceWorld {
protected:
    // anna, Bob and carl (alice's names) of two faces each; unnamed 40 of three, 41 of two; 42 alone;
    // 43 hidden; 44 and 45 of one face each, merged; 46 of two with one face taken out, 47 with one
    // moved in.
    void SetUp() override
    {
        FaceWorld::SetUp();
        // Each group's files start ten inodes apart, so no two groups share a file.
        group(11, 2, 100, "alice", "carl");
        group(12, 2, 110, "alice", "Bob");
        group(13, 2, 120, "alice", "anna");
        group(40, 3, 130);
        group(41, 2, 140);
        group(42, 1, 150);
        group(43, 2, 160);
        group(44, 1, 170);
        group(45, 1, 180);
        group(46, 2, 190);
        group(47, 1, 200);
        // These edits are alice's alone: for bob, 43 stays visible, 44 and 45 stay apart, and 46
        // and 47 keep their own faces.
        hide("alice", 43);
        merge("alice", 44, 45);
        relocate("alice", 190, 1, 47);
    }

    static Groups shown(int nLimit = 0)
    {
        SmartDB::DBManager manager;
        // out starts with one element to show that the call replaces it.
        std::vector<SmartDB::GroupInfo> out(1);
        EXPECT_EQ(101, manager.Get_Groups_By_User("alice", nLimit, out));
        return groups_of(out);
    }
};

TEST_F(GroupLists, ShownGroupsOfSeveralFacesNamedFirstThenByCountAndId)
{
    // 42 has a single face, 43 is hidden, 45 is merged into 44 (giving 44 two faces), 46 is down
    // to one face and 47 up to two; named groups come first, in letter order without regard to
    // case.
    Groups all = {"13:2:anna", "12:2:Bob", "11:2:carl", "40:3:", "41:2:", "44:2:", "47:2:"};
    // A limit of 0 or -1 gives every group, while 1 and 3 cut the list.
    EXPECT_EQ(all, shown());
    EXPECT_EQ(all, shown(-1));
    EXPECT_EQ(Groups{"13:2:anna"}, shown(1));
    EXPECT_EQ((Groups{"13:2:anna", "12:2:Bob", "11:2:carl"}), shown(3));
}

TEST_F(GroupLists, TheFullListMarksHiddenGroups)
{
    SmartDB::DBManager manager;
    std::vector<SmartDB::GroupInfo> out;
    ASSERT_EQ(101, manager.Get_All_Groups_By_User("alice", out));
    // The full list also keeps hidden 43, marked by bShow false, in the same order.
    EXPECT_EQ((Groups{"13:2:anna", "12:2:Bob", "11:2:carl", "40:3:", "41:2:", "!43:2:", "44:2:", "47:2:"}),
              groups_of(out));
    // One list per manager: the face table is there already.
    EXPECT_EQ(-1, manager.Get_Groups_By_User("alice", 0, out));
}

TEST_F(GroupLists, AnotherUsersEditsChangeNothing)
{
    SmartDB::DBManager manager;
    std::vector<SmartDB::GroupInfo> out;
    ASSERT_EQ(101, manager.Get_Groups_By_User("bob", 0, out));
    // Without alice's edits, 40 with three faces comes first and then the two-face groups by id,
    // including 43 and 46; the names are alice's, so none show here, and 44, 45 and 47 have one
    // face each and drop out.
    EXPECT_EQ((Groups{"40:3:", "11:2:", "12:2:", "13:2:", "41:2:", "43:2:", "46:2:"}), groups_of(out));
}

TEST_F(GroupLists, SearchMatchesKeywordsLiterallyWithoutRegardToAsciiCase)
{
    // Names holding %, _ and a backslash check that keywords are matched as literal text, not as
    // LIKE patterns.
    group(50, 2, 300, "alice", "50% off");
    group(51, 2, 310, "alice", "500 off");
    group(52, 2, 320, "alice", "a_b");
    group(53, 2, 330, "alice", "axb");
    group(54, 2, 340, "alice", "a\\b");
    group(55, 3, 350, "alice", "Annabel");
    // 56 is hidden, so "anna" must not find it.
    group(56, 2, 360, "alice", "hidden anna");
    hide("alice", 56);
    struct Case {
        std::vector<std::string> keywords;
        Groups expected;
    } cases[] = {
        {{"50%"}, {"50:2:50% off"}},
        {{"a_b"}, {"52:2:a_b"}},
        {{"a\\b"}, {"54:2:a\\b"}},
        {{"ANN"}, {"55:3:Annabel", "13:2:anna"}},
        {{"ann", "bob", "anna"}, {"55:3:Annabel", "12:2:Bob", "13:2:anna"}},
        {{""}, {"55:3:Annabel", "11:2:carl", "12:2:Bob", "13:2:anna", "50:2:50% off", "51:2:500 off", "52:2:a_b",
                "53:2:axb", "54:2:a\\b"}},
    };
    for (const Case& c : cases) {
        SmartDB::DBManager manager;
        std::vector<SmartDB::GroupInfo> out;
        ASSERT_EQ(101, manager.Search_Face_Group_Name("alice", c.keywords, out)) << c.keywords[0];
        EXPECT_EQ(c.expected, groups_of(out)) << c.keywords[0];
    }
    SmartDB::DBManager manager;
    std::vector<SmartDB::GroupInfo> out;
    // An empty keyword list returns -1.
    EXPECT_EQ(-1, manager.Search_Face_Group_Name("alice", {}, out));
}

TEST_F(GroupLists, SameNameLookupFoldsAsciiCaseOnly)
{
    group(60, 2, 300, "alice", "\xc3\xa9mile");  // émile
    group(61, 2, 310, "alice", "secret");
    hide("alice", 61);
    struct Case {
        const char* name;
        Groups expected;
    } cases[] = {{"Anna", {"13:2:anna"}}, {"\xc3\x89mile", {}}, {"\xc3\xa9mile", {"60:2:\xc3\xa9mile"}}, {"secret", {}}};
    for (const Case& c : cases) {
        SmartDB::DBManager manager;
        std::vector<SmartDB::GroupInfo> out;
        ASSERT_EQ(101, manager.Get_Groups_With_Name_By_User("alice", c.name, out)) << c.name;
        EXPECT_EQ(c.expected, groups_of(out)) << c.name;
    }
}

TEST_F(GroupLists, EscapingPutsTheEscapeBeforeItselfPercentAndUnderscore)
{
    // Each backslash is doubled and each % and _ gets a backslash before it; the non-ASCII bytes
    // pass through unchanged.
    EXPECT_EQ("50\\% a\\_b a\\\\b \xc3\xa9", SmartDB::Escape_Sqlite_Like_Pattern("50% a_b a\\b \xc3\xa9", '\\'));
    EXPECT_EQ("", SmartDB::Escape_Sqlite_Like_Pattern("", '\\'));
    // With '!' as the escape, "a!%" becomes "a" followed by "!!" for the escape itself and "!%"
    // for the percent sign.
    EXPECT_EQ("a!!!%", SmartDB::Escape_Sqlite_Like_Pattern("a!%", '!'));
}

class GroupTimespan : public FaceWorld {
protected:
    // Returns the "period=count" pairs in the order the manager gives them; 101 is the expected
    // return.
    static std::vector<std::string> periods(const std::string& user, long long gid, int mode)
    {
        SmartDB::DBManager manager;
        std::vector<SmartDB::AlbumTimespanInfo> out;
        EXPECT_EQ(101, manager.Get_Face_Group_Timespan(user, (uint64_t)gid, mode, out));
        std::vector<std::string> keys;
        for (const auto& p : out)
            keys.push_back(p.strTimeMode + "=" + std::to_string(p.unCount));
        return keys;
    }
};

TEST_F(GroupTimespan, FilesPerPeriodNewestFirstEachFileOnce)
{
    ScopedZone zone("UTC");
    file(1, "1700000000");  // 2023-11-14
    file(2, "1700050000");  // 2023-11-15
    file(3, "1690000000");  // 2023-07-22
    // A timestamp that cannot be read falls on 1970-01-01.
    file(4, "not a time");
    // A file in "Private", which no user has as a source, is never counted.
    file(5, "1500000000", "Private");
    face_row(1, 1, 7);
    face_row(1, 2, 7);  // the same file twice
    face_row(2, 1, 7);
    face_row(3, 1, 8);
    face_row(4, 1, 7);
    face_row(5, 1, 7);
    // For alice, group 8's file on inode 3 then counts under 7; bob has no merge.
    merge("alice", 7, 8);
    struct Case {
        int mode;
        std::vector<std::string> expected;
    } cases[] = {
        {1, {"2023:11:15=1", "2023:11:14=1", "2023:07:22=1", "1970:01:01=1"}},
        {4, {"2023:11:15=1", "2023:11:14=1", "2023:07:22=1", "1970:01:01=1"}},
        {2, {"2023:11=2", "2023:07=1", "1970:01=1"}},
        {3, {"2023=3", "1970=1"}},
        {0, {"2023=3", "1970=1"}},
        {7, {"2023=3", "1970=1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, periods("alice", 7, c.mode)) << c.mode;
    // Bob has no merge, so his group 7 lacks inode 3's file, leaving two files in 2023.
    EXPECT_EQ((std::vector<std::string>{"2023=2", "1970=1"}), periods("bob", 7, 3));
    // Merged away: no periods; a lone group still has its one.
    EXPECT_EQ(std::vector<std::string>{}, periods("alice", 8, 3));
    EXPECT_EQ(std::vector<std::string>{"2023:07=1"}, periods("bob", 8, 2));
}

TEST_F(GroupTimespan, ADayBefore1971FollowsTheZonesRulesOfThatYear)
{
    ScopedZone zone("America/New_York");
    // 1965-04-11 23:30 EST (no daylight saving then): 1965-04-12 04:30 UTC.
    file(1, "-149023800");
    face_row(1, 1, 7);
    face_row(1, 2, 7);
    // The day is taken under the zone's 1965 rules, giving 04-11 where UTC would give 04-12.
    EXPECT_EQ(std::vector<std::string>{"1965:04:11=1"}, periods("alice", 7, 1));
    long start = 0, end = 0;
    // The day's bounds in the zone, called with 1 for the start and 0 for the end, as their
    // targets show.
    ASSERT_EQ(0, String_to_Start_End_Time(1, "1965:04:11", 1, start));
    ASSERT_EQ(0, String_to_Start_End_Time(1, "1965:04:11", 0, end));
    SmartDB::DBManager manager;
    std::vector<SmartDB::MediaInfo> page;
    // Listing by that range finds the file and reports its local time, 23:30 on 04-11.
    ASSERT_EQ(101, manager.List_Media_In_Face_Album_By_Time("alice", 7, start, end, true, -1, 0, page));
    ASSERT_EQ(1u, page.size());
    EXPECT_EQ("v1:1", page[0].strID);
    EXPECT_EQ("1965:04:11:23:30:00", page[0].strTime);
}

}  // namespace
