// Scene records: a file's labels stored once and together, and each user's album states, file states
// and covers.
#include "tests/smart/smart_world.h"

#include "catalogue/indexing/removal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test starts from SmartWorld's setup, first_manager() and a catalogue row for inode 1 on
// volume1; scene records store only for files the catalogue knows, as the inode 404 cases show.
class SceneRecords : public SmartWorld {
protected:
    void SetUp() override
    {
        SmartWorld::SetUp();
        first_manager();
        row("volume1", 1);
    }

    // Builds a record for a file on volume1 from parallel label and distance lists, taken as given
    // so a test can also pass lists of unequal length.
    static SmartDB::SceneInfo labels(long long inode, std::vector<std::string> names, std::vector<double> distances)
    {
        SmartDB::SceneInfo in;
        in.strStorage = "volume1";
        in.unInode = (uint64_t)inode;
        in.vSceneLabel = names;
        in.vDistance = distances;
        return in;
    }

    // All scene rows as label=distance, sorted by label and joined by spaces, so one string checks
    // both which rows exist and their values.
    std::string scenes() { return one("SELECT group_concat(scene_id || '=' || scene_distance, ' ') FROM (SELECT * FROM scene ORDER BY scene_id)"); }
};

TEST_F(SceneRecords, AFilesLabelsAreStoredOnceHoweverOftenTheEngineSendsThem)
{
    SmartDB::DBManager manager;
    SmartDB::SceneInfo in = labels(1, {"beach", "dog", "sunset"}, {0.5, 0.25, 0.75});
    EXPECT_EQ(101, manager.Add_Scene_Info(in));
    EXPECT_EQ("beach=0.5 dog=0.25 sunset=0.75", scenes());
    // Sending the same record again still returns 101 and, as the next check shows, adds no row.
    EXPECT_EQ(101, manager.Add_Scene_Info(in));
    // Repeats dog twice and adds cat: only cat is new, and dog keeps its first distance 0.25
    // rather than 0.1 or 0.2, so the first distance stored for a label stays.
    SmartDB::SceneInfo again = labels(1, {"dog", "dog", "cat"}, {0.1, 0.2, 0.3});
    EXPECT_EQ(101, manager.Add_Scene_Info(again));
    EXPECT_EQ("beach=0.5 cat=0.3 dog=0.25 sunset=0.75", scenes());

    // A record with no labels returns 0, not 101, and the four rows already stored stay.
    SmartDB::SceneInfo none = labels(1, {}, {});
    EXPECT_EQ(0, manager.Add_Scene_Info(none));
    EXPECT_EQ(4, count("SELECT count(*) FROM scene"));
}

TEST_F(SceneRecords, RefusedRecordsWriteNothing)
{
    SmartDB::DBManager manager;
    // Two labels with one distance are refused with -1.
    SmartDB::SceneInfo uneven = labels(1, {"beach", "dog"}, {0.5});
    EXPECT_EQ(-1, manager.Add_Scene_Info(uneven));
    // Inode 404 has no catalogue row, so its record is refused with -19 and, by the count below,
    // nothing of either refused record is kept.
    SmartDB::SceneInfo unknown = labels(404, {"beach", "dog"}, {0.5, 0.6});
    EXPECT_EQ(-19, manager.Add_Scene_Info(unknown));
    EXPECT_EQ(0, count("SELECT count(*) FROM scene"));
    // The failed file left no transaction open: the next one stores.
    SmartDB::SceneInfo in = labels(1, {"beach"}, {0.5});
    EXPECT_EQ(101, manager.Add_Scene_Info(in));
    EXPECT_EQ(1, count("SELECT count(*) FROM scene"));
}

TEST_F(SceneRecords, StatesAndCoversKeepOneRowPerUserWithTheLastValue)
{
    // A second file on volume1, so a user's cover can move from inode 1 to inode 2.
    row("volume1", 2);
    SmartDB::DBManager manager;
    // The second call for the same user and label replaces the status, leaving the single row
    // checked below.
    EXPECT_EQ(101, manager.Set_Single_Scene_Album_State("alice", "beach", 0));
    EXPECT_EQ(101, manager.Set_Single_Scene_Album_State("alice", "beach", 1));
    EXPECT_EQ("alice beach 1", one("SELECT group_concat(user || ' ' || scene_id || ' ' || status) FROM scene_ui"));
    EXPECT_EQ(101, manager.Set_Single_File_Scene_State("alice", "beach", "volume1", 1, 0));
    EXPECT_EQ(101, manager.Set_Single_File_Scene_State("alice", "beach", "volume1", 1, 2));
    EXPECT_EQ("alice 1 beach 2",
              one("SELECT group_concat(user || ' ' || inode || ' ' || scene_id || ' ' || status) FROM scene_image_ui"));
    EXPECT_EQ(101, manager.Set_Single_Scene_Album_Cover("alice", "beach", "volume1", 1));
    // Covers are kept per user: the second user's row does not replace the first user's, while the
    // first user's later cover for inode 2 does.
    EXPECT_EQ(101, manager.Set_Single_Scene_Album_Cover("bob", "beach", "volume1", 1));
    EXPECT_EQ(101, manager.Set_Single_Scene_Album_Cover("alice", "beach", "volume1", 2));
    EXPECT_EQ("alice 2,bob 1",
              one("SELECT group_concat(user || ' ' || inode) FROM (SELECT * FROM scene_cover_ui ORDER BY user)"));
    // A cover on a file the catalogue does not know and a null user are both refused with -19.
    EXPECT_EQ(-19, manager.Set_Single_Scene_Album_Cover("alice", "beach", "volume1", 404));
    EXPECT_EQ(-19, manager.Set_Single_Scene_Album_State(nullptr, "beach", 1));
}

TEST_F(SceneRecords, DeletedMediaTakeTheirLabelsFileStatesAndCoversButNotAlbumStates)
{
    {
        // The manager's scope ends before the file is removed.
        SmartDB::DBManager manager;
        SmartDB::SceneInfo in = labels(1, {"beach"}, {0.5});
        ASSERT_EQ(101, manager.Add_Scene_Info(in));
        ASSERT_EQ(101, manager.Set_Single_File_Scene_State("alice", "beach", "volume1", 1, 0));
        ASSERT_EQ(101, manager.Set_Single_Scene_Album_Cover("alice", "beach", "volume1", 1));
        ASSERT_EQ(101, manager.Set_Single_Scene_Album_State("alice", "beach", 0));
    }
    ASSERT_EQ(0, Remove_File_Inner("volume1", 1, false));
    // Counts in the order scene, scene_image_ui, scene_cover_ui, scene_ui: the album state is
    // keyed by user and label, not by file, so it alone survives the removal.
    EXPECT_EQ("0 0 0 1", one("SELECT (SELECT count(*) FROM scene) || ' ' || (SELECT count(*) FROM scene_image_ui) || "
                             "' ' || (SELECT count(*) FROM scene_cover_ui) || ' ' || (SELECT count(*) FROM scene_ui)"));
}

}  // namespace
