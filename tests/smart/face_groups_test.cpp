// Effective face groups: a face's group for one user, the faces of a picture, the faces taken out
// of their groups, and group covers.
#include "tests/smart/face_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Faces = std::vector<std::string>;

class FaceGroups : public FaceWorld {
protected:
    // The face's effective group for the user, or the result when it has none.
    static long long gid_of(const std::string& user, long long inode, long long fid)
    {
        // Each call uses a fresh manager, so no table left by an earlier lookup affects the
        // result.
        SmartDB::DBManager manager;
        // The face starts with gid -99, so a failed lookup can be checked to leave nGid untouched.
        // A result of 101 means found and gives the gid; any other result is returned as it is,
        // for example -16.
        SmartDB::FaceInfo f = face("volume1", inode, fid, -99);
        int rc = manager.Get_File_Face_Gid(user, f);
        if (rc != 101) {
            EXPECT_EQ(-99, f.nGid);
            return rc;
        }
        return f.nGid;
    }

    static Faces picture(const std::string& user, long long inode, bool removed = false)
    {
        SmartDB::DBManager manager;
        std::vector<SmartDB::FaceInfo> out;
        // removed picks the list of faces taken out of their groups; otherwise the shown faces are
        // listed. Both must answer 101. The entries read as "fid:gid", as the expectations below
        // use them.
        int rc = removed ? manager.Get_Removed_Face_By_Picture(user, "volume1", (uint64_t)inode, out)
                         : manager.Get_Face_By_Picture(user, "volume1", (uint64_t)inode, out);
        EXPECT_EQ(101, rc);
        return faces_of(out);
    }
};

TEST_F(FaceGroups, AFaceShowsUnderItsRelocationThenTheMergeOfTheUserAlone)
{
    file(1);
    face_row(1, 1, 5);
    group(4, 2, 100);
    // alice moves face 1 from engine group 5 to 9, then merges 9 into 4, so she sees 4 while bob
    // still sees 5.
    relocate("alice", 1, 1, 9);
    merge("alice", 4, 9);
    EXPECT_EQ(4, gid_of("alice", 1, 1));
    EXPECT_EQ(5, gid_of("bob", 1, 1));
    // bob's own edits leave alice's view as it was.
    relocate("bob", 1, 1, 6);
    merge("bob", 4, 6);
    EXPECT_EQ(4, gid_of("alice", 1, 1));
    EXPECT_EQ(4, gid_of("bob", 1, 1));
    std::vector<SmartDB::FaceInfo> out;
    SmartDB::DBManager manager;
    ASSERT_EQ(101, manager.Get_Face_By_Picture("alice", "volume1", 1, out));
    EXPECT_EQ(Faces{"1:4"}, faces_of(out));
}

TEST_F(FaceGroups, FacesWithoutAnEffectiveGroupGiveNotFoundHiddenAndLoneGroupsTheirIds)
{
    file(1);
    file(2, "1700000000", "Private");  // nobody's source
    face_row(1, 1, -1);                // unclustered
    face_row(1, 2, 7);                 // alice takes it out
    face_row(1, 3, 8);                 // alone in its group, which alice hides
    face_row(2, 1, 7);
    {
        SmartDB::DBManager manager;
        SmartDB::FaceInfo out = face("volume1", 1, 2);
        ASSERT_EQ(0, manager.Remove_Face_From_Group("alice", out));
    }
    hide("alice", 8);
    struct Case {
        long long inode, fid, expected;
    } cases[] = {{1, 1, -16}, {1, 2, -16}, {1, 3, 8}, {1, 99, -16}, {2, 1, -16}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, gid_of("alice", c.inode, c.fid)) << c.inode << "/" << c.fid;
    // The taking out was alice's alone, so bob still sees the engine's group 7.
    EXPECT_EQ(7, gid_of("bob", 1, 2));
}

class PictureFaces : public FaceGroups {
protected:
    // Picture 1: face 1 of Bob's group, 2 of alice's, 3 of an unnamed group of three faces, 4 and 9 of
    // an unnamed group of two (both here), 5 alone in its group, 6 of a hidden group, 7 unclustered,
    // 8 taken out of group 26.
    void SetUp() override
    {
        FaceGroups::SetUp();
        file(1);
        const long long faces[][2] = {{1, 20}, {2, 21}, {3, 22}, {4, 23}, {5, 24}, {6, 25}, {7, -1}, {8, 26}, {9, 23}};
        for (const auto& f : faces)
            face_row(1, f[0], f[1]);
        group(20, 1, 100, "alice", "Bob");
        group(21, 1, 110, "alice", "alice");
        group(22, 2, 120);
        group(25, 1, 130);
        group(26, 2, 140);
        hide("alice", 25);
        relocate("alice", 1, 8, -1);
    }
};

TEST_F(PictureFaces, ListsShownGroupsOfSeveralFacesNamedFirstThenByCountThenFaceId)
{
    // For alice, face 5 is alone, 6 is in a hidden group, 7 is unclustered and 8 is taken out, so
    // all drop out. bob keeps 6 and 8 because the hiding and the taking out were alice's. With no
    // names he has nothing lifted to the front.
    EXPECT_EQ((Faces{"2:21", "1:20", "3:22", "4:23", "9:23"}), picture("alice", 1));
    // bob names nothing and took nothing out.
    EXPECT_EQ((Faces{"3:22", "8:26", "1:20", "2:21", "4:23", "6:25", "9:23"}), picture("bob", 1));
}

TEST_F(PictureFaces, APictureTheUserCannotSeeGivesNothing)
{
    file(2, "1700000000", "Private");
    face_row(2, 1, 22);
    // Both calls still answer 101 through picture; the lists are just empty.
    EXPECT_EQ(Faces{}, picture("alice", 2));
    EXPECT_EQ(Faces{}, picture("carol", 1));
}

TEST_F(PictureFaces, TakenOutFacesReportTheEnginesGroupAfterThePictureOnOneManager)
{
    // Face 7 is taken out as well, so the removed list holds 7 with the engine's -1 and 8 with 26.
    // The shown list keeps faces 1, 2, 3, 4 and 9.
    relocate("alice", 1, 7, -1);
    SmartDB::DBManager manager;
    std::vector<SmartDB::FaceInfo> shown, removed;
    ASSERT_EQ(101, manager.Get_Face_By_Picture("alice", "volume1", 1, shown));
    ASSERT_EQ(101, manager.Get_Removed_Face_By_Picture("alice", "volume1", 1, removed));
    EXPECT_EQ((Faces{"7:-1", "8:26"}), faces_of(removed));
    EXPECT_EQ(5u, shown.size());
    // Each removed entry still reports shown and a box x of ten times its fid.
    for (const auto& f : removed) {
        EXPECT_TRUE(f.bShow);
        EXPECT_EQ(10 * f.unFid, f.sBBox.unRecx);
    }
}

TEST_F(PictureFaces, AFaceTableLeftByTheGroupLookupServesThePictureAndBlocksARemovalList)
{
    Faces expected = picture("alice", 1);
    {
        SmartDB::DBManager manager;
        SmartDB::FaceInfo f = face("volume1", 1, 3);
        // The group lookup on this manager leaves a face table behind. The removal list on the
        // same manager then fails with -1 and adds nothing.
        ASSERT_EQ(101, manager.Get_File_Face_Gid("alice", f));
        std::vector<SmartDB::FaceInfo> out;
        EXPECT_EQ(-1, manager.Get_Removed_Face_By_Picture("alice", "volume1", 1, out));
        EXPECT_TRUE(out.empty());
    }
    SmartDB::DBManager manager;
    SmartDB::FaceInfo f = face("volume1", 1, 3);
    ASSERT_EQ(101, manager.Get_File_Face_Gid("alice", f));
    std::vector<SmartDB::FaceInfo> out;
    // A picture listing after the same lookup gives the same faces as a fresh manager.
    ASSERT_EQ(101, manager.Get_Face_By_Picture("alice", "volume1", 1, out));
    EXPECT_EQ(expected, faces_of(out));
    // The picture listing dropped the table: the removal list can build its own.
    out.clear();
    EXPECT_EQ(101, manager.Get_Removed_Face_By_Picture("alice", "volume1", 1, out));
    EXPECT_EQ(Faces{"8:26"}, faces_of(out));
}

class GroupCovers : public FaceGroups {
protected:
    static int covers(const std::string& user, long long gid, std::vector<SmartDB::FaceInfo>& out)
    {
        SmartDB::DBManager manager;
        return manager.Get_Group_Cover_By_User(user, (uint64_t)gid, out);
    }
};

TEST_F(GroupCovers, AChosenCoverStandsAloneEvenOnAFileTheUserNoLongerSees)
{
    file(1, "1700000000", "Private");
    face_row(1, 1, 3);
    group(3, 2, 100);
    SmartDB::DBManager manager;
    SmartDB::FaceInfo cover = face("volume1", 1, 1, 3);
    ASSERT_EQ(101, manager.Set_Group_Cover("alice", cover));
    std::vector<SmartDB::FaceInfo> out;
    // A chosen cover answers 0 rather than the candidates' 101, with one entry whose quality is
    // -1.0. It is returned even though file 1 is Private.
    EXPECT_EQ(0, covers("alice", 3, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(1u, out[0].unInode);
    EXPECT_EQ(3, out[0].nGid);
    EXPECT_EQ(-1.0, out[0].fQuality);
}

TEST_F(GroupCovers, CandidatesAreTheGroupsOwnVisibleFacesByQuality)
{
    file(1);
    file(2);
    file(3, "1700000000", "Private");
    face_row(1, 1, 3, 0.2);
    face_row(1, 2, 3, 0.9);
    face_row(2, 1, 3, 0.5);
    face_row(3, 1, 3, 0.99);  // not visible
    face_row(2, 2, 4, 0.95);  // merged into 3: not a candidate of 3
    face_row(2, 3, 4, 0.1);
    merge("alice", 3, 4);
    std::vector<SmartDB::FaceInfo> out;
    EXPECT_EQ(101, covers("alice", 3, out));
    std::vector<std::string> keys;
    for (const auto& f : out)
        keys.push_back(std::to_string(f.unInode) + "/" + std::to_string(f.unFid));
    // Sorted by quality from high to low: 0.9, 0.5, 0.2. Face 3/1 at 0.99 is left out because its
    // file is invisible, and 2/2 at 0.95 is left out because it belongs to group 4, which was
    // merged in.
    EXPECT_EQ((std::vector<std::string>{"1/2", "2/1", "1/1"}), keys);

    std::vector<SmartDB::FaceInfo> none;
    // An unknown group gives -16 and leaves an empty list empty.
    EXPECT_EQ(-16, covers("alice", 77, none));
    EXPECT_TRUE(none.empty());
    // Given the earlier non-empty list, the same unknown group answers 101 and the list still has
    // three entries.
    EXPECT_EQ(101, covers("alice", 77, out));
    EXPECT_EQ(3u, out.size());
}

}  // namespace
