// The file-event dispatcher over a real catalogue and real files: creation, deletion, modification,
// moves, folder events, ignored kinds and the thumbnail-finish path.
#include "tests/catalogue/indexing/event_world.h"

#include "catalogue/core/lmsetting.h"

#include <fstream>
#include <unistd.h>

namespace {

using namespace libcontent;

// Fixture for the dispatcher tests. The base SetUp runs first, so whatever it prepares is in
// place. Then the share's root folder is made and indexed, so every event below /volume1/Photos
// finds a catalogued folder above it.
class Dispatcher : public EventWorld {
protected:
    void SetUp() override
    {
        EventWorld::SetUp();
        Make_Folder("/volume1/Photos");
        Index_Folder("/volume1/Photos");
    }
    static std::string Row(const std::string& column, const std::string& path)
    {
        return Query("SELECT " + column + " FROM LM_Media" + Media_Where("volume1", Inode(path)));
    }
};

TEST_F(Dispatcher, NullEventAndIgnoredKindsChangeNothing)
{
    // A null event answers -22 before any kind is looked at.
    EXPECT_EQ(Sync_LM_Database_Event(nullptr, nullptr), -22);
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    // Each number is sent against the same real JPEG. A row appearing after any one of them makes
    // the count below fail. The list includes 0 and the out-of-range 1000.
    for (unsigned int kind : {0u, 3u, 7u, 8u, 10u, 16u, 23u, 25u, 32u, 37u, 1000u})
        EXPECT_EQ(Send(kind, path), 0) << kind;
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
}

TEST_F(Dispatcher, CreateEventGivesOneImageRowWithPeriodAndSize)
{
    // The date tag is written into the picture, then the folder is indexed and only LM_Media is
    // cleared. That leaves the trip folder row in place, so the image row that follows can come
    // only from the create event.
    std::string path = Jpeg("/volume1/Photos/trip/a.jpg", {"-DateTimeOriginal=2021:03:04 05:06:07"});
    Index_Folder("/volume1/Photos/trip");
    Exec("DELETE FROM LM_Media");

    ASSERT_EQ(Send(idCreate, path), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
    EXPECT_EQ(Row("type", path), "image");
    // The date part of 2021:03:04 05:06:07, kept in its colon form.
    EXPECT_EQ(Row("timeYearMonDate", path), "2021:03:04");
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(path).c_str(), &st), 0);
    // Size must match the real file as stat reports it, not a value the maker chose.
    EXPECT_EQ(Row("size", path), std::to_string(st.st_size));
}

TEST_F(Dispatcher, PreCheckDropsVanishedPathsAndRefusesNonMedia)
{
    // Paths that no longer exist answer 0 for both create and modify and write nothing. An
    // existing .txt file answers -153 for both kinds.
    EXPECT_EQ(Send(idCreate, "/volume1/Photos/gone.jpg", 99), 0);
    EXPECT_EQ(Send(idModified, "/volume1/Photos/gone.jpg", 99), 0);
    Write_File(Lm_Path("/volume1/Photos/notes.txt"), "text\n");
    EXPECT_EQ(Send(idCreate, "/volume1/Photos/notes.txt"), -153);
    EXPECT_EQ(Send(idModified, "/volume1/Photos/notes.txt"), -153);
    // A link is not examined as media by the pre-check; indexing decides about it.
    std::string target = Jpeg("/volume1/Photos/real.jpg");
    ASSERT_EQ(symlink(Lm_Path(target).c_str(), Lm_Path("/volume1/Photos/link.txt").c_str()), 0);
    // A plain file with this .txt name would answer -153, so the 0 here shows the link passes the
    // pre-check. The empty table below shows that indexing then adds no row for it.
    EXPECT_EQ(Send(idCreate, "/volume1/Photos/link.txt"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
}

TEST_F(Dispatcher, CreateEventReplacesTheStaleRowOfAReusedInodeWithoutListingIt)
{
    std::string path = Jpeg("/volume1/Photos/new.jpg");
    long long inode = Inode(path);
    // A leftover row under the new file's inode, with another name and alice's favourite, stands
    // for a file removed while its inode was handed to new.jpg.
    Exec("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, importTime, time, timeYear, "
         "timeYearMon, timeYearMonDate, share_folder, favorite) VALUES ('volume1', " +
         std::to_string(inode) + ", 1, 'old.jpg', 'image', 1, 1, 1, '', '', '', 'Photos', '[0,\"alice\"]')");

    ASSERT_EQ(Send(idCreate, path), 0);
    // The create overwrites that row in place: the name becomes new.jpg, the favourite goes back
    // to "[0]", and the inode is not put on the removed list.
    EXPECT_EQ(Row("name", path), "new.jpg");
    EXPECT_EQ(Row("favorite", path), "[0]");
    EXPECT_EQ(Removed_List().find(std::to_string(inode)), std::string::npos);
}

TEST_F(Dispatcher, DeleteRemovesTheRowListsItAndSignalsEvenWithoutARow)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Send(idCreate, path), 0);
    long long inode = Inode(path);
    ASSERT_EQ(unlink(Lm_Path(path).c_str()), 0);

    // The file is unlinked before the event, as a real deletion would be.
    ASSERT_EQ(Send(idDelete, path, inode), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
    // The removed list must hold the inode exactly once, whether it is written with or without a
    // space after the colon: the two counts must add up to 1.
    EXPECT_EQ(Count_Text(Removed_List(), "\"inode\": " + std::to_string(inode)) +
                  Count_Text(Removed_List(), "\"inode\":" + std::to_string(inode)),
              1u);
    EXPECT_EQ(Removal_Signals(), 1);

    // A delete for a path that was never catalogued still raises the signal count, from 1 to 2.
    EXPECT_EQ(Send(idDelete, "/volume1/Photos/never.jpg", 4242), 0);
    EXPECT_EQ(Removal_Signals(), 2);
}

TEST_F(Dispatcher, MoveOutRemovesAndListsWithoutSignal)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    std::string b = Jpeg("/volume1/Photos/b.jpg");
    ASSERT_EQ(Send(idCreate, a), 0);
    ASSERT_EQ(Send(idCreate, b), 0);
    long long inodeA = Inode(a), inodeB = Inode(b);
    ASSERT_EQ(unlink(Lm_Path(a).c_str()), 0);
    ASSERT_EQ(unlink(Lm_Path(b).c_str()), 0);

    EXPECT_EQ(Send(idMoveOut, a, inodeA), 0);
    EXPECT_EQ(Send(idMoveFrom, b, inodeB), 0);  // a move-from half alone moved out too
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
    EXPECT_NE(Removed_List().find(std::to_string(inodeA)), std::string::npos);
    EXPECT_NE(Removed_List().find(std::to_string(inodeB)), std::string::npos);
    // Unlike idDelete, neither kind of move-out raises a removal signal, though both remove the
    // row and list its inode.
    EXPECT_EQ(Removal_Signals(), 0);
}

TEST_F(Dispatcher, ModifyInAnUncataloguedFolderIndexesTheFolderChainFirst)
{
    std::string path = Jpeg("/volume1/Photos/a/b/c.jpg");
    // The image sits two folders below the indexed root, and neither folder is catalogued yet.
    ASSERT_EQ(Send(idModified, path), 0);

    EXPECT_EQ(Row("name", path), "c.jpg");
    // Folder rows are made for the chain: a at level 1 and a/b at level 2, counted below the share
    // root. The file row's inPar is the inode of a/b.
    EXPECT_EQ(Query("SELECT level FROM LM_Folder" + Media_Where("volume1", Inode("/volume1/Photos/a"))), "1");
    EXPECT_EQ(Query("SELECT level FROM LM_Folder" + Media_Where("volume1", Inode("/volume1/Photos/a/b"))), "2");
    EXPECT_EQ(Row("inPar", path), std::to_string(Inode("/volume1/Photos/a/b")));
}

TEST_F(Dispatcher, ModifyRefreshesSizeAndMeasuresClearsTheChecksumAndKeepsUserValues)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Send(idCreate, path), 0);
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]', general_album = '[0,7]'");
    // The create must have filled the checksum, so the empty value after the modify can only come
    // from the modify clearing it.
    ASSERT_NE(Row("md5sum", path), "");
    long long inode = Inode(path);

    // Rewritten in place (same inode) with another picture.
    std::string bigger = Make_Image("bigger.jpg", {}, "80x40");
    std::string bytes = Read_File(Lm_Path(bigger));
    {
        // Truncating and rewriting keeps the same inode, so the event acts on the existing row
        // rather than a new one; the assert on the next line checks this.
        std::ofstream out(Lm_Path(path), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    ASSERT_EQ(Inode(path), inode);
    ASSERT_EQ(Send(idModified, path), 0);

    // After the modify, size is the new byte count and the dimensions are measured again (80x40).
    // md5sum is empty, while favorite and general_album keep the values set by hand.
    EXPECT_EQ(Row("size", path), std::to_string(bytes.size()));
    EXPECT_EQ(Row("width || 'x' || height", path), "80x40");
    EXPECT_EQ(Row("md5sum", path), "");
    EXPECT_EQ(Row("favorite || general_album", path), "[0,\"alice\"][0,7]");
}

TEST_F(Dispatcher, RenamePairKeepsFavouriteTagsAndAlbums)
{
    std::string a = Jpeg("/volume1/Photos/trip/a.jpg");
    Index_Folder("/volume1/Photos/trip");
    long long inode = Inode(a);
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]', general_album = '[0,7]', description = 'sea'");
    Exec("INSERT INTO LM_Tag_List (tag) VALUES ('beach')");
    Exec("INSERT INTO LM_Tag (storage, inode, tag, user) VALUES ('volume1', " + std::to_string(inode) +
         ", (SELECT id FROM LM_Tag_List WHERE tag = 'beach'), 'alice')");

    // The file is really moved before the pair is sent, so the target exists when the dispatcher
    // looks at it.
    Move(a, "/volume1/Photos/trip/b.jpg");
    ASSERT_EQ(Send_Move(idMoveFrom, a, inode, "/volume1/Photos/trip/b.jpg"), 0);

    // The row keyed by the inode survives the rename: only the name changes, and favourite, album,
    // description and the tag keyed by the inode all remain. The removed list stays empty,
    // compared with "" exactly.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
    std::string key = "storage = 'volume1' AND inFile = " + std::to_string(inode);
    EXPECT_EQ(Media("name || '|' || favorite || '|' || general_album || '|' || description", key),
              "b.jpg|[0,\"alice\"]|[0,7]|sea");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE inode = " + std::to_string(inode)), 1);
    EXPECT_EQ(Removed_List(), "");
}

TEST_F(Dispatcher, RenameOverACataloguedFileLeavesOneRowNamedLikeTheTargetWithTheMovedFavourite)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    std::string b = Jpeg("/volume1/Photos/b.jpg", {}, "32x32");
    ASSERT_EQ(Send(idCreate, a), 0);
    ASSERT_EQ(Send(idCreate, b), 0);
    long long inodeA = Inode(a), inodeB = Inode(b);
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE inFile = " + std::to_string(inodeA));
    Exec("UPDATE LM_Media SET favorite = '[0,\"bob\"]' WHERE inFile = " + std::to_string(inodeB));

    // Both files are catalogued, with different favourites, when a is moved over b.
    Move(a, b);  // mv a.jpg b.jpg
    ASSERT_EQ(Send_Move(idMoveFrom, a, inodeA, b), 0);

    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
    // Where "1" matches every row, which is safe because the count is 1. The survivor has the
    // target's name with a's favourite and inode.
    EXPECT_EQ(Media("name || '|' || favorite || '|' || inFile", "1"),
              "b.jpg|[0,\"alice\"]|" + std::to_string(inodeA));
    // b's inode is the one replaced, so it is listed and raises one removal signal.
    EXPECT_NE(Removed_List().find(std::to_string(inodeB)), std::string::npos);
    EXPECT_EQ(Removal_Signals(), 1);
}

TEST_F(Dispatcher, MovePairWithAVanishedOrNonMediaTargetLeavesTheSourceRow)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Send(idCreate, a), 0);
    long long inode = Inode(a);
    Move(a, "/volume1/Photos/a.txt");
    // A target renamed to .txt answers -153, and a target that does not exist answers 0. In both
    // cases the source row keeps the name a.jpg.
    EXPECT_EQ(Send_Move(idMoveFrom, a, inode, "/volume1/Photos/a.txt"), -153);
    EXPECT_EQ(Send_Move(idMoveFrom, a, inode, "/volume1/Photos/gone.jpg"), 0);
    EXPECT_EQ(Media("name", "inFile = " + std::to_string(inode)), "a.jpg");
}

TEST_F(Dispatcher, MoveOfAnUncataloguedSourceIndexesTheTarget)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg");
    long long inode = Inode(a);
    Move(a, "/volume1/Photos/b.jpg");
    // The source was never catalogued, so the pair indexes the target, which keeps the inode of
    // the moved file, under the name b.jpg.
    ASSERT_EQ(Send_Move(idMoveFrom, a, inode, "/volume1/Photos/b.jpg"), 0);
    EXPECT_EQ(Media("name", "inFile = " + std::to_string(inode)), "b.jpg");
}

TEST_F(Dispatcher, FolderMovedFromPhotosIntoAlicesZeDuzovIsNoLongerVisibleThroughPhotos)
{
    Jpeg("/volume1/Photos/trip/x.jpg");
    Jpeg("/volume1/Photos/trip/day2/y.jpg");
    Index_Folder("/volume1/Photos/trip");
    Make_Folder("/volume1/home/alice/ZeDuzov");
    Index_Folder("/volume1/home/alice/ZeDuzov");
    long long trip = Inode("/volume1/Photos/trip");
    long long day2 = Inode("/volume1/Photos/trip/day2");
    ASSERT_EQ(Query("SELECT group_concat(name) FROM LM_Media WHERE share_folder = 'Photos'"), "x.jpg,y.jpg");

    Move("/volume1/Photos/trip", "/volume1/home/alice/ZeDuzov/trip");
    // The move pair carries the folder's inode and its new path in alice's home.
    ASSERT_EQ(Send_Move(idFolderMoveFrom, "/volume1/Photos/trip", trip, "/volume1/home/alice/ZeDuzov/trip"), 0);

    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE share_folder = 'Photos'"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE share_folder = 'Home' AND user = 'alice'"), 2);
    // The moved folder is re-keyed rather than made again. ZeDuzov is at level 0, so trip becomes
    // level 1 with user alice and inPar the ZeDuzov inode; day2 below it becomes level 2, and both
    // images become Home rows of alice.
    EXPECT_EQ(Query("SELECT level || '|' || user || '|' || inPar FROM LM_Folder" + Media_Where("volume1", trip)),
              "1|alice|" + std::to_string(Inode("/volume1/home/alice/ZeDuzov")));
    EXPECT_EQ(Query("SELECT level || '|' || user FROM LM_Folder" + Media_Where("volume1", day2)), "2|alice");
}

TEST_F(Dispatcher, FolderMovedIntoAnUncataloguedFolderIsIndexedAfreshAndLeavesNoStaleRows)
{
    Jpeg("/volume1/Photos/trip/x.jpg");
    Index_Folder("/volume1/Photos/trip");
    long long trip = Inode("/volume1/Photos/trip");
    Make_Folder("/volume1/Photos/new/deeper");

    Move("/volume1/Photos/trip", "/volume1/Photos/new/deeper/trip");
    // Only an answer of at least -61 is required here. The result is checked through the rows that
    // follow.
    ASSERT_GE(Send_Move(idFolderMoveFrom, "/volume1/Photos/trip", trip, "/volume1/Photos/new/deeper/trip"), -61);

    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
    // The same inode now sits at level 3 (new 1, deeper 2, trip 3), and the one image is still
    // catalogued with no stale duplicate.
    EXPECT_EQ(Query("SELECT level || '|' || name FROM LM_Folder" + Media_Where("volume1", trip)), "3|trip");
}

TEST_F(Dispatcher, AFolderMovedToAnotherStorageIsIndexedThereAndLeavesNothingBehind)
{
    HostShare archive;
    archive.strName = "Archive";
    archive.nVolume = 2;
    // A second share on volume 2 is added to the host, so the move crosses storages.
    ASSERT_EQ(Host_Add_Share(archive), 0);
    Make_Folder("/volume2/Archive");
    Index_Folder("/volume2/Archive");
    std::string x = Jpeg("/volume1/Photos/trip/x.jpg");
    Index_Folder("/volume1/Photos/trip");
    long long trip = Inode("/volume1/Photos/trip"), inodeX = Inode(x);

    Move("/volume1/Photos/trip", "/volume2/Archive/trip");
    ASSERT_EQ(Send_Move(idFolderMoveFrom, "/volume1/Photos/trip", trip, "/volume2/Archive/trip"), 0);
    // Nothing of the trip folder is left on volume1. The image is indexed on volume2 under
    // Archive, and its volume1 inode is listed as removed.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE storage = 'volume1'"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Folder WHERE storage = 'volume1' AND name = 'trip'"), 0);
    EXPECT_EQ(Media("share_folder || '|' || name", "storage = 'volume2'"), "Archive|x.jpg");
    EXPECT_NE(Removed_List().find(std::to_string(inodeX)), std::string::npos);
}

TEST_F(Dispatcher, AHomeFolderCreatedInitialisesItsUserAndDeletedRemovesThem)
{
    // Creating alice's home adds her Home source and a ZeDuzov folder row at level 0, ready for
    // her files.
    ASSERT_EQ(Send(idFolderCreate, "/volume1/home/alice"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE user = 'alice' AND source_name = 'Home'"), 1);
    EXPECT_EQ(Query("SELECT level FROM LM_Folder WHERE name = 'ZeDuzov' AND user = 'alice'"), "0");
    std::string a = Jpeg("/volume1/home/alice/ZeDuzov/a.jpg");
    ASSERT_EQ(Send(idCreate, a), 0);
    ASSERT_EQ(Count("SELECT count(*) FROM LM_Media WHERE user = 'alice'"), 1);

    // A home of somebody who is no account of the host: nothing happens.
    Make_Folder("/volume1/home/ghost");
    // ghost is no account of the host, so the answer is still 0 but no source row is made.
    EXPECT_EQ(Send(idFolderCreate, "/volume1/home/ghost"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE user = 'ghost'"), 0);

    long long home = Inode("/volume1/home/alice");
    Remove_Tree(Lm_Path("/volume1/home/alice"));
    // Deleting the home answers at least 0. It removes her media and source rows and raises one
    // signal.
    EXPECT_GE(Send(idFolderDelete, "/volume1/home/alice", home), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media WHERE user = 'alice'"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE user = 'alice'"), 0);
    EXPECT_EQ(Removal_Signals(), 1);
}

TEST_F(Dispatcher, FolderDeleteListsEachFileOnceAndAnswers1WhileTheShareExists)
{
    std::string x = Jpeg("/volume1/Photos/trip/x.jpg");
    std::string y = Jpeg("/volume1/Photos/trip/day2/y.jpg");
    Index_Folder("/volume1/Photos/trip");
    // Photos is made a source of alice, so the delete below has to decide whether that source row
    // goes.
    Exec("INSERT INTO LM_Media_Source VALUES ('alice', 'Photos')");
    long long trip = Inode("/volume1/Photos/trip"), inodeX = Inode(x), inodeY = Inode(y);
    Remove_Tree(Lm_Path("/volume1/Photos/trip"));

    // While the share exists the answer is 1. Both folder rows and both media rows go, and each
    // inode is listed exactly once.
    ASSERT_EQ(Send(idFolderDelete, "/volume1/Photos/trip", trip), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Folder WHERE name IN ('trip', 'day2')"), 0);
    std::string list = Removed_List();
    EXPECT_EQ(Count_Text(list, std::to_string(inodeX)), 1u) << list;
    EXPECT_EQ(Count_Text(list, std::to_string(inodeY)), 1u) << list;
    // The share still exists, so alice keeps Photos as a source.
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE source_name = 'Photos'"), 1);
    EXPECT_EQ(Removal_Signals(), 1);

    // An uncatalogued folder: nothing to remove, no signal.
    EXPECT_EQ(Send(idFolderDelete, "/volume1/Photos/other", 777), -61);
    EXPECT_EQ(Removal_Signals(), 1);
}

TEST_F(Dispatcher, FolderDeleteWithUnreadableHostRecordsForgetsNothing)
{
    Jpeg("/volume1/Photos/trip/x.jpg");
    Index_Folder("/volume1/Photos/trip");
    Exec("INSERT INTO LM_Media_Source VALUES ('alice', 'Photos')");
    long long trip = Inode("/volume1/Photos/trip");
    // The host cannot tell which shares exist.
    ASSERT_EQ(rename(Lm_Path(HOST_SHARES_CONF).c_str(), Lm_Path(HOST_SHARES_CONF ".away").c_str()), 0);

    // The answer need only be at least 0. Neither the source row nor the media row may be dropped
    // when share existence is unknown.
    EXPECT_GE(Send(idFolderDelete, "/volume1/Photos/trip", trip), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media_Source WHERE source_name = 'Photos'"), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);
}

TEST_F(Dispatcher, FolderEventsIndexAndStoreTimes)
{
    Jpeg("/volume1/Photos/new/x.jpg");
    // Creating a folder indexes the files in it.
    ASSERT_EQ(Send(idFolderCreate, "/volume1/Photos/new"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 1);

    Jpeg("/volume1/Photos/changed/y.jpg");
    ASSERT_EQ(Send(idFolderModified, "/volume1/Photos/changed"), 0);  // uncatalogued: indexed
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 2);
    long long changed = Inode("/volume1/Photos/changed");
    // The stored time is set to 5 so that the second modify must write something else to pass.
    Exec("UPDATE LM_Folder SET time = 5" + Media_Where("volume1", changed));
    ASSERT_EQ(Send(idFolderModified, "/volume1/Photos/changed"), 0);
    struct stat st;
    ASSERT_EQ(stat(Lm_Path("/volume1/Photos/changed").c_str(), &st), 0);
    // A modify of a catalogued folder stores the folder's st_mtime.
    EXPECT_EQ(Query("SELECT time FROM LM_Folder" + Media_Where("volume1", changed)), std::to_string(st.st_mtime));

    Jpeg("/volume1/Photos/single/z.jpg");
    // SimpleAdd makes the folder row only, so the media count stays at 2.
    ASSERT_EQ(Send(idFolderSimpleAdd, "/volume1/Photos/single"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Folder" + Media_Where("volume1", Inode("/volume1/Photos/single"))), 1);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 2);  // the folder's row only
}

// A folder of the share that is a link to alice's home: every event named through it is dropped, so
// the home's rows stay keyed to the home (a re-key would show them to the share's users and take
// them from alice). The watcher never names a path through a link; another source might.
TEST_F(Dispatcher, EventsNamedThroughALinkToAHomeLeaveTheHomeRowsAlone)
{
    std::string x = Jpeg("/volume1/home/alice/ZeDuzov/trip/x.jpg");
    Index_Folder("/volume1/home/alice/ZeDuzov");
    long long inodeX = Inode(x), trip = Inode("/volume1/home/alice/ZeDuzov/trip");
    // The link lives inside Photos but points at alice's ZeDuzov, which is indexed as her home.
    ASSERT_EQ(symlink(Lm_Path("/volume1/home/alice/ZeDuzov").c_str(), Lm_Path("/volume1/Photos/linked").c_str()), 0);
    // Every column that a re-key, removal or refresh would change is joined into one string per
    // table. Each case below compares the whole string against this snapshot taken before.
    const std::string media = "SELECT group_concat(storage || '|' || inFile || '|' || inPar || '|' || name || '|' || "
                              "share_folder || '|' || user || '|' || mtime || '|' || size, ' ') FROM LM_Media";
    const std::string folders = "SELECT group_concat(storage || '|' || inFile || '|' || inPar || '|' || name || '|' || "
                                "level || '|' || IFNULL(user, ''), ' ') FROM LM_Folder";
    const std::string before = Query(media), foldersBefore = Query(folders);
    ASSERT_EQ(Query("SELECT share_folder || '|' || user FROM LM_Media"), "Home|alice");

    const struct {
        unsigned int kind;
        const char* path;
        long long inode;
    } cases[] = {
        {idCreate, "/volume1/Photos/linked/trip/x.jpg", inodeX},
        {idMoveTo, "/volume1/Photos/linked/trip/x.jpg", inodeX},
        {idModified, "/volume1/Photos/linked/trip/x.jpg", inodeX},
        {idDelete, "/volume1/Photos/linked/trip/x.jpg", inodeX},
        {idMoveOut, "/volume1/Photos/linked/trip/x.jpg", inodeX},
        {idMoveFrom, "/volume1/Photos/linked/trip/x.jpg", inodeX},
        {idFolderCreate, "/volume1/Photos/linked/trip", trip},
        {idFolderModified, "/volume1/Photos/linked/trip", trip},
        {idFolderDelete, "/volume1/Photos/linked/trip", trip},
        {idFolderMoveOut, "/volume1/Photos/linked/trip", trip},
        {idFolderSimpleAdd, "/volume1/Photos/linked/trip", trip},
        // A vanished folder below the link is judged by the link above it.
        {idDelete, "/volume1/Photos/linked/gone/x.jpg", inodeX},
    };
    for (const auto& c : cases) {
        // Every kind, files and folders alike, must answer 0 and leave both snapshots exactly as
        // they were.
        EXPECT_EQ(Send(c.kind, c.path, c.inode), 0) << c.kind << " " << c.path;
        EXPECT_EQ(Query(media), before) << c.kind << " " << c.path;
        EXPECT_EQ(Query(folders), foldersBefore) << c.kind << " " << c.path;
    }

    // A rename seen through the link: neither half is acted on.
    Move(x, "/volume1/home/alice/ZeDuzov/trip/x2.jpg");
    EXPECT_EQ(Send_Move(idMoveFrom, "/volume1/Photos/linked/trip/x.jpg", inodeX, "/volume1/Photos/linked/trip/x2.jpg"),
              0);
    EXPECT_EQ(Send_Move(idFolderMoveFrom, "/volume1/Photos/linked/trip", trip, "/volume1/Photos/linked/trip"), 0);
    EXPECT_EQ(Query(media), before);
    EXPECT_EQ(Query(folders), foldersBefore);
    EXPECT_EQ(Removal_Signals(), 0);

    // Named where it is, the same rename is followed.
    EXPECT_EQ(Send_Move(idMoveFrom, x, inodeX, "/volume1/home/alice/ZeDuzov/trip/x2.jpg"), 0);
    // Named by its real path, the pair renames the row and keeps it Home and alice.
    EXPECT_EQ(Query("SELECT name || '|' || share_folder || '|' || user FROM LM_Media"), "x2.jpg|Home|alice");
}

// A file whose folders went before its delete event was handled is still removed: the folder that
// is gone is judged by the one above it that exists.
TEST_F(Dispatcher, DeleteInAVanishedFolderStillRemovesTheRow)
{
    std::string path = Jpeg("/volume1/Photos/gone/sub/v.jpg");
    Index_Folder("/volume1/Photos/gone");
    long long inode = Inode(path);
    // Both sub and gone are removed, so the nearest existing folder is Photos itself.
    Remove_Tree(Lm_Path("/volume1/Photos/gone"));
    EXPECT_EQ(Send(idDelete, path, inode), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
}

TEST_F(Dispatcher, ThumbnailFinishMarksTheRowAndParsesItsPathWithChecks)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Send(idCreate, path), 0);
    ASSERT_EQ(Row("thumbnail", path), "0");
    // The finish path is the volume, then .@thumbnail/finish, then the file's inode in decimal.
    std::string finish = "/volume1/.@thumbnail/finish/" + std::to_string(Inode(path));

    // In nobody's media source: nothing is written.
    EXPECT_EQ(Send(idModified, finish, Inode(path)), 0);
    EXPECT_EQ(Row("thumbnail", path), "0");

    Exec("INSERT INTO LM_Media_Source VALUES ('alice', 'Photos')");
    // With Photos now a source, each malformed tail answers -22: empty, with a trailing letter,
    // negative, zero, or beyond the range of long long.
    for (const char* bad : {"/volume1/.@thumbnail/finish/", "/volume1/.@thumbnail/finish/12x",
                            "/volume1/.@thumbnail/finish/-5", "/volume1/.@thumbnail/finish/0",
                            "/volume1/.@thumbnail/finish/99999999999999999999999"})
        EXPECT_EQ(Send(idModified, bad, 1), -22) << bad;
    // A finish path outside a volume folder answers 0.
    EXPECT_EQ(Send(idCreate, "/elsewhere/.@thumbnail/finish/5", 5), 0);

    // Any kind but the host commands takes the finish path.
    EXPECT_EQ(Send(idUnknown, finish, Inode(path)), 0);
    // Only here, with the source in place and a good inode, is the row marked 1.
    EXPECT_EQ(Row("thumbnail", path), "1");
}

}  // namespace
