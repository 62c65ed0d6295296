// Folder comparison of the full synchronisation: the work rows and the on-the-spot repairs of one
// media source, and the bucket lists.
#include "catalogue/indexing/folder_compare.h"
#include "catalogue/indexing/compare_lists.h"
#include "tests/catalogue/indexing/sync_world.h"

#include <cstdlib>
#include <cstring>

// Fixture whose tests all start from the same catalogued tree; the tests below rely on trip/a.jpg,
// trip/b.jpg and trip/day1/c.jpg being in it, and the four-row check makes clear that no other
// media file was catalogued.
class Folder_Compare : public Sync_World {
protected:
    // A full media-source synchronisation runs before any test, so the catalogue matches the disk
    // and any later difference comes from the test's own changes; if it fails or catalogues a
    // different number of files, the test stops in setup.
    void SetUp() override
    {
        Sync_World::SetUp();
        Put_Trip();
        Put_Image(SYNC_PHOTOS "/top.jpg", 30);
        ASSERT_EQ(Start_Media_Source_Sync(), 0);
        ASSERT_EQ(Count("SELECT COUNT(*) FROM LM_Media;"), 4);
    }
    // Work tables emptied, then one comparison of Photos.
    int Compare()
    {
        // Without this, rows left in File_Check and Folder_Check by the setup's synchronisation or
        // by an earlier Compare would show up in Work().
        EXPECT_EQ(Clear_Database_Search_Sync_Data(0), 0);
        return Check_Single_Media_Source(SYNC_PHOTOS);
    }
    std::vector<std::string> Work()
    {
        // Folder rows marked 'M' hold a changed folder's pending time rather than work, so they
        // are left out; ORDER BY 1, 2 sorts by kind, then name, so every "file|…" row comes before
        // every "folder|…" row, as the expected vectors list them.
        std::vector<std::string> rows = Rows("SELECT 'file', name, preserved FROM File_Check UNION ALL SELECT 'folder', "
                                             "name, preserved FROM Folder_Check WHERE preserved != 'M' ORDER BY 1, 2;");
        return rows;
    }
};

TEST_F(Folder_Compare, UnchangedTreeWritesNothing)
{
    EXPECT_EQ(Compare(), 0);
    EXPECT_TRUE(Work().empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Folder_Check;"), 0);
}

TEST_F(Folder_Compare, RewrittenFileInUnchangedFolderIsRepairedWithoutWorkRow)
{
    Exec("UPDATE LM_Media SET md5sum = 'abc' WHERE name = 'a.jpg';");
    long long folderMtime = Mtime(SYNC_PHOTOS "/trip");
    Put_Image(SYNC_PHOTOS "/trip/a.jpg", 500);  // same inode, new size
    Set_Mtime(SYNC_PHOTOS "/trip/a.jpg", 1500000000);
    // Rewriting an existing file leaves its folder's mtime alone, so this check makes the test
    // cover a file change inside a folder the comparison sees as unchanged.
    ASSERT_EQ(Mtime(SYNC_PHOTOS "/trip"), folderMtime);
    EXPECT_EQ(Compare(), 0);
    EXPECT_TRUE(Work().empty());
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(SYNC_PHOTOS "/trip/a.jpg").c_str(), &st), 0);
    // Time and size come from the disk, and the 'abc' checksum set above is replaced by '~'.
    EXPECT_EQ(Media("a.jpg", "mtime, size, md5sum"), "1500000000|" + std::to_string(st.st_size) + "|~");
}

TEST_F(Folder_Compare, DeletedAndRenamedFilesAndRenamedSubfolder)
{
    Remove(SYNC_PHOTOS "/trip/b.jpg");
    Move(SYNC_PHOTOS "/trip/a.jpg", SYNC_PHOTOS "/trip/a2.jpg");
    long long day1 = Inode(SYNC_PHOTOS "/trip/day1");
    Move(SYNC_PHOTOS "/trip/day1", SYNC_PHOTOS "/trip/first day");
    // The last walk was a while ago (a walk in this very second would leave the time equal).
    Exec("UPDATE LM_Folder SET time = time - 5 WHERE name = 'trip';");
    EXPECT_EQ(Compare(), 0);
    // A file rename shows as a 'D' for the old name and an 'A' for the new one, and the next check
    // shows both rows carry the same inode.
    EXPECT_EQ(Work(), (std::vector<std::string>{"file|a.jpg|D", "file|a2.jpg|A", "file|b.jpg|D"}));
    EXPECT_EQ(One("SELECT COUNT(DISTINCT inFile) FROM File_Check WHERE name IN ('a.jpg', 'a2.jpg');"), "1");
    // The renamed subfolder leaves no folder work row; its LM_Folder row is found by inode and
    // renamed in place.
    EXPECT_EQ(One("SELECT name FROM LM_Folder WHERE inFile = " + Sql_Id(day1) + ";"), "first day");
    // The changed folder's new time waits in an 'M' row; the catalogue keeps the old one for now.
    EXPECT_EQ(One("SELECT time FROM Folder_Check WHERE preserved = 'M' AND name = 'trip';"),
              std::to_string(Mtime(SYNC_PHOTOS "/trip")));
}

// Folder times are whole seconds: a change in the same second as the stored time must still count.
TEST_F(Folder_Compare, SubfolderChangesInTheSameSecondAreNoticed)
{
    Make_Folder(SYNC_PHOTOS "/trip/gone");
    Put_Image(SYNC_PHOTOS "/trip/gone/g.jpg");
    Make_Folder(SYNC_PHOTOS "/other/sub");
    Put_Image(SYNC_PHOTOS "/other/sub/s.jpg");
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    long long day1 = Inode(SYNC_PHOTOS "/trip/day1");
    long long sub = Inode(SYNC_PHOTOS "/other/sub");
    Remove(SYNC_PHOTOS "/trip/gone");
    Move(SYNC_PHOTOS "/trip/day1", SYNC_PHOTOS "/trip/renamed");
    Move(SYNC_PHOTOS "/other/sub", SYNC_PHOTOS "/trip/sub");
    // As if the last walk had stored times in the very second of these changes.
    for (const char* folder : {"/trip", "/other"})
        Exec("UPDATE LM_Folder SET time = " + std::to_string(Mtime(std::string(SYNC_PHOTOS) + folder)) +
             " WHERE inFile = " + Sql_Id(Inode(std::string(SYNC_PHOTOS) + folder)) + ";");
    EXPECT_EQ(Compare(), 0);
    // A folder moved from other/ to trip/ appears as 'D' and 'A' rows that share one inode, while
    // the in-place rename of day1 again only updates LM_Folder.
    EXPECT_EQ(Work(), (std::vector<std::string>{"folder|gone|D", "folder|sub|A", "folder|sub|D"}));
    EXPECT_EQ(One("SELECT name FROM LM_Folder WHERE inFile = " + Sql_Id(day1) + ";"), "renamed");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Folder_Check WHERE inFile = " + Sql_Id(sub) + ";"), 2);
}

TEST_F(Folder_Compare, UnreadableFolderMarksNothingAndClearsTimesUpward)
{
    Remove(SYNC_PHOTOS "/trip/day1/c.jpg");  // would be a 'D' if the folder could be read
    Remove(SYNC_PHOTOS "/top.jpg");          // the root itself changes: compared entry by entry
    setenv("LUMARO_TEST_READDIR_FAIL", "day1", 1);
    int rc = Compare();
    unsetenv("LUMARO_TEST_READDIR_FAIL");
    // When a folder cannot be read, the comparison reports -EIO but still finishes its other
    // checks.
    EXPECT_EQ(rc, -EIO);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM File_Check WHERE name = 'c.jpg';"), 0);
    // The empty suffix selects the Photos root itself; a time of 0 on day1, on trip and on the
    // root makes the next comparison walk each of them again.
    for (const char* folder : {"/trip/day1", "/trip", ""})
        EXPECT_EQ(One("SELECT time FROM LM_Folder WHERE inFile = " + Sql_Id(Inode(std::string(SYNC_PHOTOS) + folder)) +
                      ";"),
                  "0")
            << folder;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Folder_Check WHERE preserved = 'M';"), 0);
}

TEST_F(Folder_Compare, LinksSkipNamesLostFoundAndRecycleBinAreNotExamined)
{
    Put_Image(SYNC_PHOTOS "/trip/._x.jpg");
    Put_Image(SYNC_PHOTOS "/trip/:2eabc.jpg");
    Put_Image(SYNC_PHOTOS "/lost+found/l.jpg");
    Put_Image(SYNC_PHOTOS "/@Recycle/r.jpg");
    ASSERT_EQ(symlink(Lm_Path(SYNC_PHOTOS "/top.jpg").c_str(), Lm_Path(SYNC_PHOTOS "/trip/link.jpg").c_str()), 0);
    ASSERT_EQ(symlink(Lm_Path(SYNC_PHOTOS "/trip").c_str(), Lm_Path(SYNC_PHOTOS "/linkdir").c_str()), 0);
    Write_File(Lm_Path(SYNC_PHOTOS "/trip/notes.txt"), "x");
    EXPECT_EQ(Compare(), 0);
    EXPECT_TRUE(Work().empty());
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media;"), 4);
}

TEST_F(Folder_Compare, NewFolderGetsRowWithTimeZeroAndItsFilesBecomeNew)
{
    // Put_Image creates the missing folders, so the comparison meets two folders it has never
    // seen, one inside the other.
    Put_Image(SYNC_PHOTOS "/new/deeper/n.jpg");
    EXPECT_EQ(Compare(), 0);
    EXPECT_EQ(Work(), (std::vector<std::string>{"file|n.jpg|A", "folder|deeper|A", "folder|new|A"}));
    // deeper sits one level below new, which is level 1 under Photos; its stored time stays 0
    // while its real mtime waits in the 'M' row.
    EXPECT_EQ(One("SELECT level, time FROM LM_Folder WHERE name = 'deeper';"), "2|0");
    EXPECT_EQ(One("SELECT time FROM Folder_Check WHERE name = 'deeper' AND preserved = 'M';"),
              std::to_string(Mtime(SYNC_PHOTOS "/new/deeper")));
}

TEST(Folder_Compare_Lists, NodesAreMatchedByInodeAndNameAndMarkedWhenChanged)
{
    // The list is malloc'd raw, so Init_Hash_File_List must run before any callback uses it.
    PT_HASH_FILE_LIST list = static_cast<PT_HASH_FILE_LIST>(malloc(sizeof(T_HASH_FILE_LIST)));
    ASSERT_EQ(Init_Hash_File_List(list), 0);
    // Two rows in one bucket (inodes 5 and 517), one elsewhere.
    const char* names[] = {"inFile", "inPar", "name", "type", "mtime", "size"};
    const char* rows[][6] = {{"5", "1", "a.jpg", "image", "100", "10"},
                             {"517", "1", "b.jpg", "", "100", "10"},
                             {"6", "1", "c.jpg", "video", "100", "10"}};
    for (auto& row : rows)
        ASSERT_EQ(Callback_Hash_Files(list, 6, const_cast<char**>(row), const_cast<char**>(names)), 0);
    EXPECT_EQ(list->nFileNum, 3);
    // Each bucket entry is a head whose ptNext starts the chain; 517, added after 5, comes second,
    // so new nodes go to the end of the chain.
    EXPECT_EQ(list->ptFileCheck[5].ptNext->ptNext->inFile, 517);
    EXPECT_EQ(list->ptFileCheck[5].ptNext->ptNext->pszType, nullptr);  // empty type is not kept

    T_FILE_CHECK_INFO disk;
    Init_File_Check_Info(&disk);
    disk.inFile = 517;
    disk.isMtime = 100;
    disk.cbSize = 10;
    disk.pszName = const_cast<char*>("a.jpg");
    // Only the inode matches here, so no node is removed and the count stays at 3.
    EXPECT_EQ(Delete_or_Update_Hash_File_Node(list, &disk), LM_E_NO_HASH_NODE);  // inode and name must both match
    disk.pszName = const_cast<char*>("b.jpg");
    // Inode, name, mtime and size all match, so the node is removed: 3 becomes 2, and bucket 5
    // keeps only inode 5.
    EXPECT_EQ(Delete_or_Update_Hash_File_Node(list, &disk), 0);
    EXPECT_EQ(list->nFileNum, 2);
    EXPECT_EQ(list->ptFileCheck[5].ptNext->ptNext, nullptr);
    disk.inFile = 6;
    disk.pszName = const_cast<char*>("c.jpg");
    disk.cbSize = 11;  // same second, other size
    // The same mtime with a different size counts as a change: the node stays, is marked "M" and
    // takes the size from the disk.
    EXPECT_EQ(Delete_or_Update_Hash_File_Node(list, &disk), 0);
    EXPECT_EQ(list->nFileNum, 2);
    EXPECT_STREQ(list->ptFileCheck[6].ptNext->pszPreserved, "M");
    EXPECT_EQ(list->ptFileCheck[6].ptNext->cbSize, 11);
    EXPECT_EQ(Delete_or_Update_Hash_File_Node(nullptr, &disk), -22);
    EXPECT_EQ(Release_Hash_File_List(list), 0);
}
