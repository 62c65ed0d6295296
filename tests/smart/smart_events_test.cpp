// File events of the host on a catalogue with smart-album rows: a deleted file takes its faces, scenes and
// per-user rows with it; a file moved to another storage keeps them under its new key.
#include "tests/catalogue/indexing/event_world.h"

#include "smart/smartdb.h"
#include "tests/smart/smart_tables.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using namespace libcontent;


// Adds an Archive share on volume 2 so a move can cross storages, indexes /volume1/Photos, and
// checks that a manager leaves the smart database initialised, since the tests insert straight
// into its tables.
class SmartEvents : public EventWorld {
protected:
    void SetUp() override
    {
        EventWorld::SetUp();
        HostShare archive;
        archive.strName = "Archive";
        archive.nVolume = 2;
        ASSERT_EQ(Host_Add_Share(archive), 0);
        Index_Folder("/volume1/Photos");
        SmartDB::DBManager manager;
        ASSERT_TRUE(manager.Initialised());
    }

    // One row for the file in each of six smart tables, all keyed by storage volume1 and the given
    // inode, so Rows_Of gives 6 right after.
    static void Smart_Rows(long long inode)
    {
        std::string key = "'volume1', " + std::to_string(inode);
        Exec("INSERT INTO face VALUES (" + key + ", 1, 3, 0.9, 1, 2, 3, 4)");
        Exec("INSERT INTO group_cover VALUES ('alice', 3, " + key + ", 1)");
        Exec("INSERT INTO face_relocate VALUES ('alice', " + key + ", 1, 5)");
        Exec("INSERT INTO scene VALUES (" + key + ", 'beach', 0.5)");
        Exec("INSERT INTO scene_image_ui VALUES ('alice', " + key + ", 'beach', 0)");
        Exec("INSERT INTO scene_cover_ui VALUES ('alice', " + key + ", 'beach')");
    }

    // Sums, over kSmartCascadingTables, the rows for one storage and inode; the storage is put
    // into the SQL text, so callers pass plain storage names.
    static long long Rows_Of(const std::string& storage, long long inode)
    {
        long long n = 0;
        for (const char* table : kSmartCascadingTables)
            n += Count(std::string("SELECT count(*) FROM ") + table + " WHERE storage = '" + storage +
                       "' AND inode = " + std::to_string(inode));
        return n;
    }
};

TEST_F(SmartEvents, ADeletedFileLosesItsSmartRows)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Send(idCreate, path), 0);
    long long inode = Inode(path);
    Smart_Rows(inode);
    ASSERT_EQ(6, Rows_Of("volume1", inode));
    // The file leaves the disk before the delete event is sent, as it would when the host reports
    // a deletion.
    ASSERT_EQ(unlink(Lm_Path(path).c_str()), 0);
    ASSERT_EQ(Send(idDelete, path, inode), 0);
    EXPECT_EQ(0, Rows_Of("volume1", inode));
}

TEST_F(SmartEvents, AFileMovedToAnotherStorageKeepsItsSmartRowsUnderItsNewKey)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Send(idCreate, path), 0);
    long long inode = Inode(path);
    Smart_Rows(inode);
    Make_Folder("/volume2/Archive");
    // The file moves on disk first, and its inode is read at the new path because it may differ
    // from the old one; the rows must end under volume2 and that inode.
    Move(path, "/volume2/Archive/a.jpg");
    long long moved = Inode("/volume2/Archive/a.jpg");
    ASSERT_EQ(Send_Move(idMoveFrom, path, inode, "/volume2/Archive/a.jpg"), 0);
    EXPECT_EQ(0, Rows_Of("volume1", inode));
    EXPECT_EQ(6, Rows_Of("volume2", moved));
}

}  // namespace
