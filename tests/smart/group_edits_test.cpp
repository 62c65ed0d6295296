// People-group edits of one user: merges with their copies and re-pointing, self-merges and ids an int
// cannot hold, names, hiding, covers and relocations, and failed edits that leave no transaction open.
#include "tests/smart/smart_world.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every test starts with media rows for inodes 1 and 2 of "volume1", and most edits are made for
// user "u".
class GroupEdits : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        first_manager();
        row("volume1", 1);
        row("volume1", 2);
    }

    // Lists the user's merges as "main>id", ordered by id only.
    std::string merges(const char* user = "u")
    {
        return one(std::string("SELECT group_concat(main || '>' || id, ' ') FROM (SELECT main, id FROM group_merge "
                               "WHERE user = '") + user + "' ORDER BY id)");
    }

    // Another process writes at once (no busy wait): the catalogue's write lock is free.
    static bool another_process_writes_at_once()
    {
        // in_child runs the lambda in a child process; a result of 0 means the child's write
        // committed.
        return 0 == in_child([] {
                   sqlite3* db = nullptr;
                   // The fresh connection has no busy handler, so BEGIN IMMEDIATE fails at once if
                   // another connection still holds the write lock.
                   if (sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
                       SQLITE_OK)
                       return 1;
                   // The insert is deleted within the same transaction, leaving group_name as it
                   // was.
                   int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO group_name VALUES ('other', 1, 'x'); "
                                             "DELETE FROM group_name WHERE user = 'other'; COMMIT;",
                                         nullptr, nullptr, nullptr);
                   sqlite3_close(db);
                   return rc == SQLITE_OK ? 0 : 1;
               });
    }
};

TEST_F(GroupEdits, AMergeRepointsEarlierMergesOfTheOtherGroup)
{
    SmartDB::DBManager manager;
    // The smaller id becomes main: merging 8 and 7 is stored as 7>8.
    EXPECT_EQ(7, manager.Group_Two_People("u", 8, 7));
    // Merging 7 into 5 re-points 7>8 to 5>8 as well as adding 5>7.
    EXPECT_EQ(5, manager.Group_Two_People("u", 5, 7));
    EXPECT_EQ("5>7 5>8", merges());
    // Merging an id merged before is refused whole, and leaves the write lock free.
    EXPECT_EQ(-19, manager.Group_Two_People("u", 3, 8));
    EXPECT_EQ("5>7 5>8", merges());
    EXPECT_TRUE(another_process_writes_at_once());
    // Merging 5 into 3 moves all three rows to main 3.
    EXPECT_EQ(3, manager.Group_Two_People("u", 3, 5));
    EXPECT_EQ("3>5 3>7 3>8", merges());
}

TEST_F(GroupEdits, MainKeepsItsNameAndCoverAndTakesOthersWhenItHasNone)
{
    struct Case {
        const char* mainName;  // "" : none
        const char* otherName;
        const char* after;
    } cases[] = {{"", "", "<none>"}, {"Main", "Other", "Main"}, {"", "Other", "Other"}, {"Main", "", "Main"}};
    for (const Case& c : cases) {
        // Each case starts from empty group_merge, group_name and group_cover tables.
        exec("DELETE FROM group_merge; DELETE FROM group_name; DELETE FROM group_cover;");
        SmartDB::DBManager manager;
        if (*c.mainName) {
            EXPECT_EQ(101, manager.Name_Group("u", 5, c.mainName));
        }
        if (*c.otherName) {
            EXPECT_EQ(101, manager.Name_Group("u", 9, c.otherName));
            SmartDB::FaceInfo cover = face("volume1", 2, 1, 9);
            EXPECT_EQ(101, manager.Set_Group_Cover("u", cover));
        }
        // 9 merges into 5, which keeps its own name or takes 9's when it has none; main never has
        // a cover here, so it gains 9's whenever 9 had one.
        EXPECT_EQ(5, manager.Group_Two_People("u", 9, 5));
        manager.Close();
        EXPECT_EQ(c.after, one("SELECT name FROM group_name WHERE user = 'u' AND group_id = 5")) << c.mainName;
        EXPECT_EQ(*c.otherName ? "1" : "0", one("SELECT count(*) FROM group_cover WHERE group_id = 5"));
        // other keeps its own rows.
        EXPECT_EQ(*c.otherName ? c.otherName : "<none>", one("SELECT name FROM group_name WHERE group_id = 9"));
    }
}

TEST_F(GroupEdits, AGroupMergedWithItselfStoresNothing)
{
    SmartDB::DBManager manager;
    // Merging an id with itself returns that id and stores no row; the later merge into 3 stores
    // just 3>5.
    EXPECT_EQ(5, manager.Group_Two_People("u", 5, 5));
    EXPECT_EQ(0, count("SELECT count(*) FROM group_merge"));
    EXPECT_EQ(3, manager.Group_Two_People("u", 3, 5));
    EXPECT_EQ("3>5", merges());
}

TEST_F(GroupEdits, AMergeWhoseMainAnIntCannotHoldIsRefusedBeforeAnythingIsStored)
{
    SmartDB::DBManager manager;
    // Both ids are above 2147483647, so the main cannot fit an int: the call returns -1 and stores
    // no row.
    EXPECT_EQ(-1, manager.Group_Two_People("u", 2147483648ULL, 2147483649ULL));
    EXPECT_EQ(0, count("SELECT count(*) FROM group_merge"));
    // The smaller id, 2147483647, becomes main and fits, so the merge is stored even though the
    // other id does not fit an int.
    EXPECT_EQ(2147483647, manager.Group_Two_People("u", 2147483648ULL, 2147483647ULL));
    EXPECT_EQ("2147483647>2147483648", merges());
}

TEST_F(GroupEdits, NamesAreReplacedAndCleared)
{
    SmartDB::DBManager manager;
    // Clearing a name that is not stored still returns 101.
    EXPECT_EQ(101, manager.Clear_Name("u", 5));
    EXPECT_EQ(101, manager.Name_Group("u", 5, "Ann"));
    // An empty name replaces "Ann" as a row holding an empty name rather than deleting it; only
    // Clear_Name deletes the row.
    EXPECT_EQ(101, manager.Name_Group("u", 5, ""));
    EXPECT_EQ("1|", one("SELECT count(*) || '|' || name FROM group_name"));
    EXPECT_EQ(101, manager.Clear_Name("u", 5));
    EXPECT_EQ(0, count("SELECT count(*) FROM group_name"));
}

TEST_F(GroupEdits, HidingAndShowingAreIdempotent)
{
    SmartDB::DBManager manager;
    EXPECT_EQ(0, manager.Set_Hide_Group_Status("u", 5, true));
    // Hiding twice keeps a single group_ui row with status "hide"; showing deletes that row, and a
    // second show finds nothing to delete.
    EXPECT_EQ(0, manager.Set_Hide_Group_Status("u", 5, true));
    EXPECT_EQ("1|hide", one("SELECT count(*) || '|' || status FROM group_ui"));
    EXPECT_EQ(0, manager.Set_Hide_Group_Status("u", 5, false));
    EXPECT_EQ(0, manager.Set_Hide_Group_Status("u", 5, false));
    EXPECT_EQ(0, count("SELECT count(*) FROM group_ui"));
}

TEST_F(GroupEdits, RemovingACoverFaceDropsItFromEveryGroupOfThatUser)
{
    SmartDB::DBManager manager;
    // Users u and w both set face 1 of inode 1 as the cover of groups 5 and 6; u also sets face 1
    // of inode 2 for group 7.
    for (int gid : {5, 6}) {
        SmartDB::FaceInfo cover = face("volume1", 1, 1, gid);
        EXPECT_EQ(101, manager.Set_Group_Cover("u", cover));
        EXPECT_EQ(101, manager.Set_Group_Cover("w", cover));
    }
    SmartDB::FaceInfo other = face("volume1", 2, 1, 7);
    EXPECT_EQ(101, manager.Set_Group_Cover("u", other));
    SmartDB::FaceInfo cover = face("volume1", 1, 1);
    // Removal matches the face by storage, inode and face id for user u alone, whatever the group,
    // so u5 and u6 go while u7, w5 and w6 stay.
    EXPECT_EQ(101, manager.Remove_Group_Cover("u", cover));
    EXPECT_EQ("u7 w5 w6", one("SELECT group_concat(k, ' ') FROM (SELECT user || group_id AS k FROM group_cover ORDER BY k)"));
    // A second removal that finds nothing still returns 101.
    EXPECT_EQ(101, manager.Remove_Group_Cover("u", cover));
}

TEST_F(GroupEdits, RelocationsMoveOneUsersFaceAndAFailedOneLeavesTheCoverRemovalStanding)
{
    SmartDB::DBManager manager;
    SmartDB::FaceInfo f = face("volume1", 1, 1, 8);
    // The first relocation stores the face under group 8 for u; removing it from its group then
    // rewrites that same row's group to -1.
    EXPECT_EQ(0, manager.Relocate_Face("u", f));
    EXPECT_EQ(0, manager.Remove_Face_From_Group("u", f));
    EXPECT_EQ("-1", one("SELECT group_id FROM face_relocate"));
    // Relocating again restores group 8 in the same single row.
    EXPECT_EQ(0, manager.Relocate_Face("u", f));
    EXPECT_EQ("1|8", one("SELECT count(*) || '|' || group_id FROM face_relocate"));

    // A picture the catalogue lacks: refused, and the people service's cover removal that follows on
    // the same manager is committed, with the write lock free for others.
    SmartDB::FaceInfo cover = face("volume1", 2, 1, 4);
    EXPECT_EQ(101, manager.Set_Group_Cover("u", cover));
    SmartDB::FaceInfo gone = face("volume1", 404, 1, 4);
    // Inode 404 has no media row in the catalogue.
    EXPECT_EQ(-19, manager.Remove_Face_From_Group("u", gone));
    EXPECT_EQ(101, manager.Remove_Group_Cover("u", cover));
    EXPECT_EQ(0, count("SELECT count(*) FROM group_cover"));
    EXPECT_TRUE(another_process_writes_at_once());
}

}  // namespace
