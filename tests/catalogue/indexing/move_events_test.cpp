// Move events on a real catalogue: a file's row follows a rename or move with its user-made values
// (and its dependent rows when its key changes); a folder's subtree takes its new level, share and
// home user.
#include "tests/catalogue/indexing/event_world.h"

#include "catalogue/indexing/move_events.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace libcontent;

class Moves : public EventWorld {
protected:
    // Adds a second share, "Archive" on volume 2, so that cross-storage moves have a destination
    // share. It then indexes /volume1/Photos so that files added under it get the share "Photos".
    void SetUp() override
    {
        EventWorld::SetUp();
        HostShare archive;
        archive.strName = "Archive";
        archive.nVolume = 2;
        ASSERT_EQ(Host_Add_Share(archive), 0);
        Index_Folder("/volume1/Photos");
    }

    // Builds the event pair a file rename produces. The source event carries the old path and the
    // inode that keys the row, and the destination event carries only the new path. The updater's
    // result code is returned as is.
    static int Move_File(const std::string& from, long long inode, const std::string& to)
    {
        Event_Ptr fromEvent = Event(idMoveFrom, from, inode);
        Event_Ptr toEvent = Event(idMoveTo, to);
        return Update_File_Move_Event_Info(fromEvent.get(), toEvent.get());
    }

    // The same pairing for folder events, passed to the folder updater, which must also adjust the
    // moved folder's subtree.
    static int Move_Folder(const std::string& from, long long inode, const std::string& to)
    {
        Event_Ptr fromEvent = Event(idFolderMoveFrom, from, inode);
        Event_Ptr toEvent = Event(idFolderMoveTo, to);
        return Update_Folder_Move_Event_Info(fromEvent.get(), toEvent.get());
    }

    // SQL condition on the (storage, inFile) key of a row. For example, Key("volume1", 12) gives
    // storage = 'volume1' AND inFile = 12.
    static std::string Key(const std::string& storage, long long inode)
    {
        return "storage = '" + storage + "' AND inFile = " + std::to_string(inode);
    }
};

TEST_F(Moves, RenameKeepsUserValuesAndTheChecksumOfUnchangedContent)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Add_File_to_Table(a.c_str()), 0);
    long long inode = Inode(a);
    // There is no WHERE clause because the catalogue holds only this one media row, so every
    // user-made column is set on it.
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]', custom_album = '[0,3]', description = 'd'");
    std::string md5 = Media("md5sum", Key("volume1", inode));
    ASSERT_NE(md5, "");

    // The test moves the file on disk first and then reports the event, so the updater finds the
    // destination present.
    Move(a, "/volume1/Photos/b.jpg");
    ASSERT_EQ(Move_File(a, inode, "/volume1/Photos/b.jpg"), 0);
    // Concatenating the columns checks all five in one string. The checksum is expected to survive
    // because the content's mtime has not changed.
    EXPECT_EQ(Media("name || favorite || custom_album || description || md5sum", Key("volume1", inode)),
              "b.jpg[0,\"alice\"][0,3]d" + md5);

    // Moved again after its content changed: new mtime, no checksum.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    // UTIME_OMIT leaves atime alone while mtime becomes 1000000000 seconds. The stored mtime then
    // differs, so after the next move md5sum is expected to be empty, after the second '|'.
    ASSERT_EQ(utimensat(AT_FDCWD, Lm_Path("/volume1/Photos/b.jpg").c_str(), times, 0), 0);
    Move("/volume1/Photos/b.jpg", "/volume1/Photos/c.jpg");
    ASSERT_EQ(Move_File("/volume1/Photos/b.jpg", inode, "/volume1/Photos/c.jpg"), 0);
    EXPECT_EQ(Media("name || '|' || mtime || '|' || md5sum", Key("volume1", inode)), "c.jpg|1000000000|");
}

TEST_F(Moves, ARowWhoseNameIsNotTheSourceNameStays)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Add_File_to_Table(a.c_str()), 0);
    long long inode = Inode(a);
    Move(a, "/volume1/Photos/b.jpg");
    // The source name other.jpg is not the row's name a.jpg, so the update is refused with -61 and
    // the row keeps a.jpg.
    EXPECT_EQ(Move_File("/volume1/Photos/other.jpg", inode, "/volume1/Photos/b.jpg"), -61);
    EXPECT_EQ(Media("name", Key("volume1", inode)), "a.jpg");
    // gone.jpg does not exist on disk because the file sits at b.jpg, and the update returns -2.
    EXPECT_EQ(Move_File("/volume1/Photos/a.jpg", inode, "/volume1/Photos/gone.jpg"), -2);
}

TEST_F(Moves, AFileMovedFromAHomeIntoAShareTakesTheShareAndNoUser)
{
    Make_Folder("/volume1/home/alice/ZeDuzov");
    Index_Folder("/volume1/home/alice/ZeDuzov");
    std::string a = Jpeg("/volume1/home/alice/ZeDuzov/a.jpg");
    ASSERT_EQ(Add_File_to_Table(a.c_str()), 0);
    long long inode = Inode(a);
    // A file under a user's ZeDuzov folder in the home tree is recorded with share Home and that
    // user.
    ASSERT_EQ(Media("share_folder || '|' || user", Key("volume1", inode)), "Home|alice");

    Move(a, "/volume1/Photos/a.jpg");
    ASSERT_EQ(Move_File(a, inode, "/volume1/Photos/a.jpg"), 0);
    // After the move into Photos, user is empty and inPar is the inode of the new parent folder.
    EXPECT_EQ(Media("share_folder || '|' || user || '|' || inPar", Key("volume1", inode)),
              "Photos||" + std::to_string(Inode("/volume1/Photos")));
}

TEST_F(Moves, AMoveToAnotherStorageTakesTheDependentRowsToTheNewKey)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Add_File_to_Table(a.c_str()), 0);
    long long inode = Inode(a);
    std::string old = std::to_string(inode);
    Exec("INSERT INTO LM_Timezone (storage, inFile, timezone) VALUES ('volume1', " + old + ", 'GMT+02:00')");
    Exec("INSERT INTO LM_Tag_List (tag) VALUES ('t')");
    Exec("INSERT INTO LM_Tag (storage, inode, tag, user) VALUES ('volume1', " + old + ", 1, 'alice')");
    // These rows in three dependent tables are keyed by the old (volume1, inode) key, and each
    // must follow the file to its new key.
    Exec("INSERT INTO LM_Album_Cover VALUES ('GE:1', 'alice', 'volume1', " + old + ", '')");

    Make_Folder("/volume2/Archive");
    Move(a, "/volume2/Archive/a.jpg");  // one file system in the test tree: the inode stays
    long long moved = Inode("/volume2/Archive/a.jpg");
    ASSERT_EQ(Move_File(a, inode, "/volume2/Archive/a.jpg"), 0);

    EXPECT_EQ(Media("share_folder", Key("volume2", moved)), "Archive");
    // The old-key media row is removed rather than left beside the new one.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE storage = 'volume1'"), 0);
    EXPECT_EQ(Query("SELECT timezone FROM LM_Timezone WHERE " + Key("volume2", moved)), "GMT+02:00");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE storage = 'volume2' AND inode = " + std::to_string(moved)), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album_Cover WHERE storage = 'volume2'"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Timezone WHERE storage = 'volume1'"), 0);
}

TEST_F(Moves, AFolderMovedUpALevelShiftsItsSubtreeAndKeepsItsMedia)
{
    Jpeg("/volume1/Photos/a/b/c/x.jpg");
    Jpeg("/volume1/Photos/a/b/c/d/y.jpg");
    Index_Folder("/volume1/Photos/a");
    long long c = Inode("/volume1/Photos/a/b/c"), d = Inode("/volume1/Photos/a/b/c/d");
    // Levels count from Photos/a as 1, so b is 2, c is 3 and d is 4.
    ASSERT_EQ(Query("SELECT level FROM LM_Folder WHERE " + Key("volume1", d)), "4");

    Move("/volume1/Photos/a/b/c", "/volume1/Photos/a/c");
    // Moving c from a/b up to a makes c level 2 with parent a, and each descendant drops by one,
    // so d becomes 3.
    ASSERT_EQ(Move_Folder("/volume1/Photos/a/b/c", c, "/volume1/Photos/a/c"), 0);
    EXPECT_EQ(Query("SELECT level || '|' || inPar FROM LM_Folder WHERE " + Key("volume1", c)),
              "2|" + std::to_string(Inode("/volume1/Photos/a")));
    EXPECT_EQ(Query("SELECT level FROM LM_Folder WHERE " + Key("volume1", d)), "3");
    // Both x.jpg and y.jpg keep share Photos and an empty user.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE share_folder = 'Photos' AND user = ''"), 2);
}

TEST_F(Moves, FolderMoveRefusals)
{
    Jpeg("/volume1/Photos/a/x.jpg");
    Index_Folder("/volume1/Photos/a");
    long long a = Inode("/volume1/Photos/a");

    // Into a folder that has no row and is no media-source root.
    Make_Folder("/volume1/Photos/loose/inner");
    // Deletes the rows for the new folders, so the destination parent has no row.
    Exec("DELETE FROM LM_Folder WHERE name IN ('loose', 'inner')");
    Move("/volume1/Photos/a", "/volume1/Photos/loose/inner/a");
    // The move is refused with -61, and a keeps its name and level 1.
    EXPECT_EQ(Move_Folder("/volume1/Photos/a", a, "/volume1/Photos/loose/inner/a"), -61);
    EXPECT_EQ(Query("SELECT name || level FROM LM_Folder WHERE " + Key("volume1", a)), "a1");

    // A target that is no folder.
    Write_File(Lm_Path("/volume1/Photos/file"), "x");
    // The target is a regular file, which gives -22.
    EXPECT_EQ(Move_Folder("/volume1/Photos/a", a, "/volume1/Photos/file"), -22);
    // Into a home, outside the user's ZeDuzov.
    Make_Folder("/volume1/home/alice/other");
    Move("/volume1/Photos/loose/inner/a", "/volume1/home/alice/other/a");
    // The target is in alice's home but outside her ZeDuzov, which gives -153.
    EXPECT_EQ(Move_Folder("/volume1/Photos/a", a, "/volume1/home/alice/other/a"), -153);
}

}  // namespace
