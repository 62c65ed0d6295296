// Face records: storing and clustering faces, the unclustered list, and boxes turned with their picture.
#include "tests/smart/smart_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts from SmartWorld's fresh catalogue after first_manager(), then opens its own
// DBManager and reads results back through one() and count().
class FaceRecords : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        first_manager();
    }

    // Reads one face's stored box on "volume1" as "locx,locy,width,height"; fid defaults to 1, the
    // first face each test adds.
    std::string box(long long inode, long long fid = 1)
    {
        return one("SELECT locx || ',' || locy || ',' || width || ',' || height FROM face WHERE storage = 'volume1' "
                   "AND inode = " + std::to_string(inode) + " AND face_id = " + std::to_string(fid));
    }
};

TEST_F(FaceRecords, RotationTurnsEveryBoxOfThePictureInItsFrame)
{
    // Each case gives the picture's orientation after the turn, the turn in degrees, the box
    // before and the box expected after. The frame is the picture's shape before the turn:
    // orientation 6 after 90 means it was upright at 400 x 300, so x becomes 300 - 20 - 40 = 240
    // and y becomes the old x, 10, with width and height swapped.
    struct Case {
        int orientation, degree;
        unsigned x, y, w, h;
        const char* after;
    } cases[] = {
        {6, 90, 10, 20, 30, 40, "240,10,40,30"},    // the picture was upright before: 400 x 300
        {1, 90, 10, 20, 30, 40, "340,10,40,30"},    // it stood at 270 before: 300 x 400
        {3, 180, 10, 20, 30, 40, "360,240,30,40"},
        {3, -180, 10, 20, 30, 40, "360,240,30,40"},
        {3, 180, 390, 20, 20, 40, "-10,240,20,40"},  // past the frame: wraps, nothing clamped
        {8, 270, 10, 20, 30, 40, "20,360,40,30"},
        {1, 45, 10, 20, 30, 40, "10,20,30,40"},
        {1, 0, 10, 20, 30, 40, "10,20,30,40"},
    };
    // Each case uses a new inode so that boxes written by earlier cases do not mix with this
    // one's.
    long long inode = 1;
    for (const Case& c : cases) {
        Smart_Row r;
        r.inode = inode;
        r.orientation = c.orientation;
        row(r);
        SmartDB::DBManager manager;
        // Two faces on the same picture check that the turn moves every face of the inode, not
        // only the first.
        for (long long fid = 1; fid <= 2; ++fid) {
            SmartDB::FaceInfo f = face("volume1", inode, fid);
            f.sBBox.unRecx = c.x;
            f.sBBox.unRecy = c.y;
            f.sBBox.unWidth = c.w;
            f.sBBox.unHeight = c.h;
            ASSERT_GT(manager.Add_Face_Info(f), 0);
        }
        EXPECT_EQ(0, manager.Rotate_BBox("volume1", (uint64_t)inode, c.degree));
        // The manager is closed before the checks, which read through a separate connection.
        manager.Close();
        EXPECT_EQ(c.after, box(inode, 1)) << c.orientation << " " << c.degree;
        EXPECT_EQ(c.after, box(inode, 2)) << c.orientation << " " << c.degree;
        ++inode;
    }
}

TEST_F(FaceRecords, RotationWithoutMediaRowOrFacesWritesNothing)
{
    row("volume1", 1);
    SmartDB::DBManager manager;
    // Inode 404 has no media row and inode 1 has a row but no faces; both return 0.
    EXPECT_EQ(0, manager.Rotate_BBox("volume1", 404, 90));
    EXPECT_EQ(0, manager.Rotate_BBox("volume1", 1, 90));
}

TEST_F(FaceRecords, AFailedRotationLeavesNoTransactionOpen)
{
    row("volume1", 1);
    row("volume1", 2);
    SmartDB::DBManager manager;
    for (long long fid = 1; fid <= 2; ++fid) {
        SmartDB::FaceInfo f = face("volume1", 1, fid);
        ASSERT_GT(manager.Add_Face_Info(f), 0);
    }
    // The trigger aborts only the update of face 2, so the rotation fails partway through its
    // faces.
    exec("CREATE TRIGGER refuse_turn BEFORE UPDATE OF locx ON face WHEN NEW.face_id = 2 BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // Face 1 still reads "10,20,30,40" afterwards, so no part of the failed rotation is kept.
    EXPECT_EQ(-19, manager.Rotate_BBox("volume1", 1, 180));
    EXPECT_EQ("10,20,30,40", box(1, 1));
    // The manager's next write commits by itself, as another connection sees.
    SmartDB::FaceInfo f = face("volume1", 2, 1);
    EXPECT_GT(manager.Add_Face_Info(f), 0);
    EXPECT_EQ("10,20,30,40", box(2, 1));
}

TEST_F(FaceRecords, AFaceIsStoredOnceAndClusteredInPlace)
{
    row("volume1", 1);
    SmartDB::DBManager manager;
    SmartDB::FaceInfo f = face("volume1", 1, 1);
    // A quality other than the helper's default shows below that the second add does not overwrite
    // the stored row.
    f.fQuality = 0.75;
    EXPECT_GT(manager.Add_Face_Info(f), 0);
    SmartDB::FaceInfo again = face("volume1", 1, 1, 9);
    // The same storage, inode and face id with another group id is refused with -19, and the
    // stored row keeps group -1, quality 0.75 and its box.
    EXPECT_EQ(-19, manager.Add_Face_Info(again));
    EXPECT_EQ("-1|0.75|10,20,30,40", one("SELECT group_id || '|' || quality || '|' || locx || ',' || locy || ',' || "
                                         "width || ',' || height FROM face"));
    SmartDB::FaceInfo missing = face("volume1", 1, 2, 4);
    // Updating a face that is not stored still returns 101 but inserts nothing, as the count of 1
    // shows.
    EXPECT_EQ(101, manager.Update_Face_Info(missing));
    EXPECT_EQ(1, count("SELECT count(*) FROM face"));
    SmartDB::FaceInfo clustered = face("volume1", 1, 1, 4);
    // On an existing face, Update_Face_Info rewrites the group id of that row in place.
    EXPECT_EQ(101, manager.Update_Face_Info(clustered));
    EXPECT_EQ("4", one("SELECT group_id FROM face"));
}

TEST_F(FaceRecords, UnclusteredFacesAreCountedAndListedByPicture)
{
    row("volume2", 1);
    row("volume1", 9);
    row("volume1", 3);
    SmartDB::DBManager manager;
    for (auto key : std::vector<std::pair<const char*, long long>>{{"volume2", 1}, {"volume1", 9}, {"volume1", 3}}) {
        SmartDB::FaceInfo f = face(key.first, key.second, 1);
        ASSERT_GT(manager.Add_Face_Info(f), 0);
    }
    // A second face on inode 3 with group 5 is clustered, so it is left out of both the count and
    // the list.
    SmartDB::FaceInfo clustered = face("volume1", 3, 2, 5);
    ASSERT_GT(manager.Add_Face_Info(clustered), 0);

    // The starting values, -7 and a two-element list, show that the calls overwrite their outputs
    // rather than adding to them.
    int n = -7;
    EXPECT_EQ(0, manager.Get_Unrecognaized_Face_Number(n));
    EXPECT_EQ(3, n);
    std::vector<SmartDB::FaceInfo> list(2);
    EXPECT_EQ(0, manager.Get_Unrecognaized_Face_List(list));
    ASSERT_EQ(3u, list.size());
    // Records come sorted by storage and then inode, so "volume1:3" precedes "volume1:9" and
    // "volume2" comes last.
    EXPECT_EQ("volume1:3 volume1:9 volume2:1", list[0].strStorage + ":" + std::to_string(list[0].unInode) + " " +
                                                   list[1].strStorage + ":" + std::to_string(list[1].unInode) + " " +
                                                   list[2].strStorage + ":" + std::to_string(list[2].unInode));
    EXPECT_EQ(-1, list[0].nGid);
    // The listed record's width reads UINT32_MAX, not the stored 30, so the list does not fill in
    // boxes.
    EXPECT_EQ(UINT32_MAX, list[0].sBBox.unWidth);

    // Once every face has a group the list comes back empty, clearing the three earlier records.
    exec("UPDATE face SET group_id = 1;");
    EXPECT_EQ(0, manager.Get_Unrecognaized_Face_List(list));
    EXPECT_TRUE(list.empty());
}

}  // namespace
