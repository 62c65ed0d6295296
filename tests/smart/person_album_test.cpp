// Person-album pages: the files showing one group as one user sees it, one record per file, by
// capture time, equal times by (storage, inode).
#include "tests/smart/face_world.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Ids = std::vector<std::string>;

class PersonAlbum : public FaceWorld {
protected:
    // Uses a fresh DBManager for each page. 101 is the success code, and every record must carry
    // duration 0. num -1 means no limit, in line with SQLite's LIMIT -1.
    static Ids page(const std::string& user, long long gid, int64_t start = INT64_MIN, int64_t end = INT64_MAX,
                    bool asc = true, int num = -1, int offset = 0)
    {
        SmartDB::DBManager manager;
        std::vector<SmartDB::MediaInfo> out;
        EXPECT_EQ(101, manager.List_Media_In_Face_Album_By_Time(user, (uint64_t)gid, start, end, asc, num, offset, out));
        Ids ids;
        for (const auto& m : out) {
            EXPECT_EQ(0u, m.unDuration);
            ids.push_back(m.strID);
        }
        return ids;
    }
};

TEST_F(PersonAlbum, FilesOfTheGroupAsTheUserSeesIt)
{
    file(1, "1000000001");
    file(2, "1000000002");
    file(3, "1000000003");
    file(4, "1000000004");
    file(5, "1000000005", "Private");
    file(6, "1000000006");
    face_row(1, 1, 7);
    face_row(1, 2, 7);  // two faces of the group: listed once
    face_row(2, 1, 7);  // alice takes it out
    face_row(3, 1, 9);  // alice moves it in
    face_row(4, 1, 8);  // group 8, which alice merges into 7
    face_row(5, 1, 7);  // not visible
    face_row(6, 1, -1);
    relocate("alice", 2, 1, -1);
    relocate("alice", 3, 1, 7);
    merge("alice", 7, 8);
    // Hiding the group does not empty alice's album page; the files are still listed below.
    hide("alice", 7);
    // For alice: 1 appears once despite two faces, 3 was moved in, and 4 comes from merged group
    // 8. File 2 was taken out, 5 is in a share she cannot see, and 6 carries group -1.
    EXPECT_EQ((Ids{"v1:1", "v1:3", "v1:4"}), page("alice", 7));
    EXPECT_EQ((Ids{"v1:4", "v1:3", "v1:1"}), page("alice", 7, INT64_MIN, INT64_MAX, false));
    EXPECT_EQ(Ids{}, page("alice", 8));
    // Bob's view has none of alice's edits: group 7 holds files 1 and 2, while 3 stays in 9 and 4
    // in 8.
    EXPECT_EQ((Ids{"v1:1", "v1:2"}), page("bob", 7));
    EXPECT_EQ(Ids{"v1:4"}, page("bob", 8));  // a group of one face
    EXPECT_EQ(Ids{}, page("carol", 7));
}

TEST_F(PersonAlbum, WindowsAndPagesFollowSqlitesLimitRules)
{
    for (int i = 1; i <= 5; ++i) {
        file(i, std::to_string(1000000000 + i));
        face_row(i, 1, 7);
    }
    // Both window bounds are inclusive: with start equal to end, the one file captured at that
    // second is returned.
    EXPECT_EQ(Ids{"v1:3"}, page("alice", 7, 1000000003, 1000000003));
    EXPECT_EQ((Ids{"v1:2", "v1:3", "v1:4"}), page("alice", 7, 1000000002, 1000000004));
    // An offset without a limit skips the first two of 1..5 and returns 3, 4, 5.
    EXPECT_EQ((Ids{"v1:3", "v1:4", "v1:5"}), page("alice", 7, INT64_MIN, INT64_MAX, true, -1, 2));
    // Descending order gives 5, 4, 3, 2, 1; offset 1 drops 5 and limit 2 keeps 4 and 3.
    EXPECT_EQ((Ids{"v1:4", "v1:3"}), page("alice", 7, INT64_MIN, INT64_MAX, false, 2, 1));
    // An offset at or past the end gives an empty page rather than an error.
    EXPECT_EQ(Ids{}, page("alice", 7, INT64_MIN, INT64_MAX, true, 10, 5));
}

TEST_F(PersonAlbum, PagesOfFilesWithOneCaptureTimeGiveEachFileOnce)
{
    // All 25 files share one capture time, so only the (storage, inode) tie-break keeps the order
    // the same between pages. Pages at offsets 0, 10 and 20 must together list 25 distinct files.
    for (int i = 1; i <= 25; ++i) {
        file(i, "1000000000");
        face_row(i, 1, 7);
    }
    for (bool asc : {true, false}) {
        std::set<std::string> seen;
        size_t listed = 0;
        for (int offset = 0; offset < 30; offset += 10) {
            Ids ids = page("alice", 7, INT64_MIN, INT64_MAX, asc, 10, offset);
            listed += ids.size();
            seen.insert(ids.begin(), ids.end());
        }
        EXPECT_EQ(25u, listed) << asc;
        EXPECT_EQ(25u, seen.size()) << asc;
    }
}

TEST_F(PersonAlbum, RecordsCarryTheFileInfoOfTheView)
{
    // UTC fixes how strTime renders the timestamp as year:month:day:hour:minute:second, so the
    // expected string does not depend on the machine's zone.
    ScopedZone zone("UTC");
    Smart_Row r;
    r.inode = 1;
    r.time = "1700000000";
    // This favorite value makes bFavorite true for alice.
    r.favorite = "[0,\"alice\"]";
    r.orientation = 6;
    row(r);
    face_row(1, 3, 7);
    face_row(1, 4, 7);
    SmartDB::DBManager manager;
    std::vector<SmartDB::MediaInfo> out;
    ASSERT_EQ(101, manager.List_Media_In_Face_Album_By_Time("alice", 7, INT64_MIN, INT64_MAX, true, -1, 0, out));
    ASSERT_EQ(1u, out.size());
    const SmartDB::MediaInfo& m = out[0];
    EXPECT_EQ("a.jpg", m.strName);
    EXPECT_EQ("image", m.strType);
    EXPECT_EQ(1700000000u, m.unTimestamp);
    EXPECT_EQ("2023:11:14:22:13:20", m.strTime);
    EXPECT_EQ(6u, m.unOrientation);
    EXPECT_EQ(400u, m.unWidth);
    EXPECT_EQ(300u, m.unHeight);
    EXPECT_EQ(1600000000u, m.unMtime);
    EXPECT_EQ(10u, m.unSize);
    EXPECT_TRUE(m.bFavorite);
    // The file has faces 3 and 4 in group 7 but yields one record, carrying either face id.
    EXPECT_TRUE(m.unFid == 3 || m.unFid == 4);
    // The face table stays after the page: a second page on the manager cannot make it again.
    out.clear();
    EXPECT_EQ(-1, manager.List_Media_In_Face_Album_By_Time("alice", 7, INT64_MIN, INT64_MAX, true, -1, 0, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(PersonAlbum, APageAfterTheUsersViewOnOneManagerGivesMinusOne)
{
    file(1);
    face_row(1, 1, 7);
    SmartDB::DBManager manager;
    // Once the user's temp media table has been made on this manager, the album page on the same
    // manager fails with -1.
    ASSERT_EQ(101, manager.Create_User_Temp_Media_Table("alice"));
    std::vector<SmartDB::MediaInfo> out;
    EXPECT_EQ(-1, manager.List_Media_In_Face_Album_By_Time("alice", 7, INT64_MIN, INT64_MAX, true, -1, 0, out));
}

}  // namespace
