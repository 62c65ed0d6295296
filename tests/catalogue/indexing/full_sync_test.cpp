// The full synchronisation run: additions, moves that keep user data, deletions, moved and
// deleted shares and users, and what a failed read or host lookup must not remove.
#include "host/accounts.h"
#include "host/conf_file.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/removed_list.h"
#include "tests/catalogue/indexing/sync_world.h"
#include "tests/support/media_maker.h"

#include "host/json_layer.h"
#include "host/md5.h"

#include <algorithm>
#include <functional>
#include <set>

class Full_Sync : public Sync_World {
protected:
    void SetUp() override
    {
        Sync_World::SetUp();
        ASSERT_NO_FATAL_FAILURE(Sync_Trip_And_Home());
    }

    // Everything a synchronisation may change, except import times and folder times.
    static std::vector<std::string> Catalogue()
    {
        return Catalogue_Rows("storage, inFile, inPar, name, type, mtime, size, width, height, favorite, general_album, "
                              "country, city, share_folder, user, md5sum");
    }

    // Entries of the removed-file list as "storage:inode".
    static std::vector<std::string> Removed_List()
    {
        std::vector<std::string> entries;
        RAIIful_Json list(Json_From_File(LM_REMOVED_FILE_LIST));
        if (!list.Get() || !Json_Is_List(list.Get()))
            return entries;
        for (int i = 0; i < Json_List_Size(list.Get()); ++i) {
            json_object* item = Json_List_Child(list.Get(), i);
            const char* storage = nullptr;
            int64_t inode = 0;
            Json_Dict_Find_Str(item, "storage", &storage);
            Json_Dict_Find_Int64(item, "inode", &inode);
            entries.push_back(std::string(storage ? storage : "") + ":" + std::to_string(inode));
        }
        return entries;
    }

    static std::string General_Path()
    {
        char* value = nullptr;
        if (Get_Conf_File_String_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, "path", &value) != 0)
            return "<absent>";
        std::string text(value);
        free(value);
        return text;
    }
};

TEST_F(Full_Sync, FirstRunCataloguesSharesAndHomesAndASecondRunChangesNothing)
{
    EXPECT_EQ(Rows("SELECT name, share_folder, IFNULL(user, '') FROM LM_Media ORDER BY name;"),
              (std::vector<std::string>{"a.jpg|Photos|", "b.jpg|Photos|", "c.jpg|Photos|", "h.jpg|Home|alice"}));
    EXPECT_EQ(One("SELECT level FROM LM_Folder WHERE name = 'day1';"), "2");
    // Every folder time is the folder's mtime once the run has finished.
    EXPECT_EQ(One("SELECT time FROM LM_Folder WHERE name = 'day1';"), std::to_string(Mtime(SYNC_PHOTOS "/trip/day1")));
    std::vector<std::string> before = Catalogue();
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Catalogue(), before);
}

TEST_F(Full_Sync, MissingMediaSourceListGives193AndTouchesNoWorkTable)
{
    Exec("INSERT INTO File_Check VALUES ('volume1', 1, 1, 'x.jpg', 'image', 1, 1, 'Photos', '', 'A');");
    long long rows = Count("SELECT COUNT(*) FROM File_Check;");
    Put_Image(SYNC_PHOTOS "/trip/new.jpg");
    for (const char* value : {"", "not a list", "{\"a\": 1}"}) {
        if (*value)
            ASSERT_EQ(Set_Conf_File_String_Value(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL, "path", value), 0);
        else
            ASSERT_EQ(Remove_Conf_File_Section(LM_SETTING_CONF_PATH, LM_SETTING_GENERAL), 0);
        EXPECT_EQ(Start_Media_Source_Sync(), -193) << value;
        EXPECT_EQ(Count("SELECT COUNT(*) FROM File_Check;"), rows);
        EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name = 'new.jpg';"), 0);
    }
}

// A run with nothing left in the work tables commits nothing when it empties them: no write, and
// no syncs of a commit and its checkpoint. Another connection sees the catalogue change only when
// a row had to go.
TEST_F(Full_Sync, EmptyWorkTablesAreNotWrittenToEmptyThem)
{
    ASSERT_EQ(Clear_Database_Search_Sync_Data(0), 0);
    sqlite3* watcher = nullptr;
    ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &watcher), SQLITE_OK);
    auto version = [&] {
        Lm_Statement st(watcher, "PRAGMA data_version;");
        return st.First() == 1 ? st.Col_Int(0) : -1LL;
    };
    long long before = version();
    EXPECT_EQ(Clear_Database_Search_Sync_Data(0), 0);
    EXPECT_EQ(version(), before);

    for (const char* row : {"INSERT INTO Folder_Check VALUES ('volume1', 1, 1, 'x', 1, 1, '', 'D');",
                            "INSERT INTO File_Check VALUES ('volume1', 1, 1, 'x.jpg', 'image', 1, 1, 'Photos', '', 'D');"}) {
        SCOPED_TRACE(row);
        Exec(row);
        before = version();
        EXPECT_EQ(Clear_Database_Search_Sync_Data(0), 0);
        EXPECT_NE(version(), before);
        EXPECT_EQ(Count("SELECT (SELECT COUNT(*) FROM Folder_Check) + (SELECT COUNT(*) FROM File_Check);"), 0);
    }
    sqlite3_close(watcher);
}

TEST_F(Full_Sync, AFailedClearOfTheWorkTablesStopsTheRun)
{
    Exec("INSERT INTO Folder_Check VALUES ('volume1', 1, 1, 'x', 1, 1, '', 'D');"
         "INSERT INTO File_Check VALUES ('volume1', 1, 1, 'x.jpg', 'image', 1, 1, 'Photos', '', 'D');"
         "CREATE TRIGGER refuse AFTER DELETE ON File_Check BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    long long folderRows = Count("SELECT COUNT(*) FROM Folder_Check;");
    Put_Image(SYNC_PHOTOS "/trip/new.jpg");
    EXPECT_LT(Start_Media_Source_Sync(), 0);
    // Nothing half done: the first table was not emptied either, and the run went no further.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM Folder_Check;"), folderRows);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name = 'new.jpg';"), 0);
    Exec("DROP TRIGGER refuse;");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name = 'new.jpg';"), 1);
}

TEST_F(Full_Sync, MovedAndRenamedFilesKeepTheirRowsAndUserData)
{
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]', general_album = '[0,7]', md5sum = 'sum' "
         "WHERE name IN ('a.jpg', 'b.jpg', 'c.jpg');");
    long long a = Inode(SYNC_PHOTOS "/trip/a.jpg");
    long long b = Inode(SYNC_PHOTOS "/trip/b.jpg");
    long long c = Inode(SYNC_PHOTOS "/trip/day1/c.jpg");
    Move(SYNC_PHOTOS "/trip/a.jpg", SYNC_PHOTOS "/elsewhere/a.jpg");         // other folder, same name
    Move(SYNC_PHOTOS "/trip/b.jpg", SYNC_PHOTOS "/trip/day1/b-renamed.jpg");  // other folder and name
    Move(SYNC_PHOTOS "/trip/day1/c.jpg", SYNC_PHOTOS "/trip/day1/c2.jpg");    // renamed in place
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    long long elsewhere = Inode(SYNC_PHOTOS "/elsewhere");
    long long day1 = Inode(SYNC_PHOTOS "/trip/day1");
    EXPECT_EQ(One("SELECT inPar, name, favorite, general_album, md5sum FROM LM_Media WHERE inFile = " + Sql_Id(a)),
              Sql_Id(elsewhere) + "|a.jpg|[0,\"alice\"]|[0,7]|sum");
    EXPECT_EQ(One("SELECT inPar, name, favorite FROM LM_Media WHERE inFile = " + Sql_Id(b)),
              Sql_Id(day1) + "|b-renamed.jpg|[0,\"alice\"]");
    EXPECT_EQ(One("SELECT name, favorite FROM LM_Media WHERE inFile = " + Sql_Id(c)), "c2.jpg|[0,\"alice\"]");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media;"), 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM File_Check WHERE preserved IN ('MT', 'MF');"), 6);
    EXPECT_TRUE(Removed_List().empty());
}

TEST_F(Full_Sync, RewrittenFileGetsNewSizeAndMtimeAndLosesItsChecksum)
{
    Exec("UPDATE LM_Media SET md5sum = 'sum', favorite = '[0,\"alice\"]' WHERE name = 'a.jpg';");
    Put_Image(SYNC_PHOTOS "/trip/a.jpg", 1000);
    Set_Mtime(SYNC_PHOTOS "/trip/a.jpg", 1600000000);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(SYNC_PHOTOS "/trip/a.jpg").c_str(), &st), 0);
    EXPECT_EQ(Media("a.jpg", "mtime, size, md5sum, favorite"),
              "1600000000|" + std::to_string(st.st_size) + "|~|[0,\"alice\"]");
}

// The checksums of new images are taken beside the reads and the inserts: each row still gets the sum
// of its own file, in a run that adds files of many sizes in several folders.
TEST_F(Full_Sync, EveryNewImageGetsTheChecksumOfItsOwnBytes)
{
    std::vector<std::string> names;
    for (int i = 0; i < 60; ++i) {
        names.push_back("s" + std::to_string(i) + ".jpg");
        Put_Image(SYNC_PHOTOS "/sums/f" + std::to_string(i % 3) + "/" + names.back(), 1 + i * 4099 % 70000);
    }
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    for (int i = 0; i < 60; ++i) {
        std::string path = SYNC_PHOTOS "/sums/f" + std::to_string(i % 3) + "/" + names[(size_t)i];
        char md5[LM_MD5_TEXT_SIZE];
        ASSERT_EQ(Get_File_Md5sum(path.c_str(), md5, sizeof md5), 0);
        EXPECT_EQ(Media(names[(size_t)i], "md5sum"), md5) << path;
    }
}

// A file rewritten in place (same inode, new size and time) is measured again as a modify event
// measures it; the capture time a user set stays.
TEST_F(Full_Sync, RewrittenImageIsMeasuredAgainAndKeepsItsCaptureTime)
{
    std::string turned = Read_File(Lm_Path(Make_Image("turned.jpg", {"-Orientation#=8"}, "200x100")));
    for (const char* name : {"a.jpg", "c.jpg"}) {
        SCOPED_TRACE(name);
        Exec(std::string("UPDATE LM_Media SET time = 1234567890 WHERE name = '") + name + "';");
        ASSERT_EQ(Media(name, "width, height"), "96|64");
        std::string path = std::string(SYNC_PHOTOS) + (name[0] == 'a' ? "/trip/" : "/trip/day1/") + name;
        std::string inode = Media(name, "inFile");
        Write_File(Lm_Path(path), turned);
        Set_Mtime(path, 1600000000);
        EXPECT_EQ(Start_Media_Source_Sync(), 0);
        EXPECT_EQ(Media(name, "inFile, width, height, orientation, time"),
                  inode + "|200|100|8|1234567890");
    }
}

// A deleted file's inode can come back for a new file: same inode alone is no move.
TEST_F(Full_Sync, NewFileOnADeletedFilesInodeIsNotTakenForIt)
{
    Put_Image(SYNC_PHOTOS "/other/new.jpg", 77);
    long long reused = Inode(SYNC_PHOTOS "/other/new.jpg");
    long long trip = Inode(SYNC_PHOTOS "/trip");
    // The catalogue still holds a vanished file of that inode, another name, size and mtime.
    Exec("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, time, timeYear, "
         "timeYearMon, timeYearMonDate, share_folder, user, favorite) VALUES ('volume1', " +
         Sql_Id(reused) + ", " + Sql_Id(trip) + ", 'old.jpg', 'image', 1000, 5, '0', '0', '0', '0', '0', 'Photos', '', "
         "'[0,\"alice\"]');");
    Exec("UPDATE LM_Folder SET time = 1 WHERE inFile = " + Sql_Id(trip) + ";");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(One("SELECT name, favorite FROM LM_Media WHERE inFile = " + Sql_Id(reused)), "new.jpg|[0]");
    EXPECT_EQ(Removed_List(), (std::vector<std::string>{"volume1:" + Sql_Id(reused)}));
}

TEST_F(Full_Sync, FolderMovedIntoAHomeKeepsItsRowsAndItsSubtreeFollows)
{
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE name = 'c.jpg';");
    long long trip = Inode(SYNC_PHOTOS "/trip");
    long long day1 = Inode(SYNC_PHOTOS "/trip/day1");
    Move(SYNC_PHOTOS "/trip", SYNC_HOME "/albums/trip");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    long long albums = Inode(SYNC_HOME "/albums");
    EXPECT_EQ(One("SELECT inPar, level, user FROM LM_Folder WHERE inFile = " + Sql_Id(trip)),
              Sql_Id(albums) + "|2|alice");
    EXPECT_EQ(One("SELECT level, user FROM LM_Folder WHERE inFile = " + Sql_Id(day1)), "3|alice");
    EXPECT_EQ(Rows("SELECT name, share_folder, user FROM LM_Media WHERE name IN ('a.jpg', 'b.jpg', 'c.jpg') ORDER BY "
                   "name;"),
              (std::vector<std::string>{"a.jpg|Home|alice", "b.jpg|Home|alice", "c.jpg|Home|alice"}));
    EXPECT_EQ(Media("c.jpg", "favorite"), "[0,\"alice\"]");
    EXPECT_TRUE(Removed_List().empty());
}

// The synchronisation's batches count the rows they insert themselves, the triggers every other
// change: after a first run, and after moves between shares and homes, removals, additions and a
// rewrite, the timeline's counts are those made afresh from the rows.
TEST_F(Full_Sync, TimelineCountsFollowEveryRunAsTheRows)
{
    std::vector<std::string> first = Span_Counts(false);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, Span_Counts(true));
    Move(SYNC_PHOTOS "/trip/day1", SYNC_HOME "/day1");
    Remove(SYNC_PHOTOS "/trip/b.jpg");
    Put_Image(SYNC_PHOTOS "/new/n.jpg", 40);
    Put_Image(SYNC_HOME "/h.jpg", 50);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Span_Counts(false), Span_Counts(true));
    EXPECT_NE(Span_Counts(false), first);
}

// Only a batch that inserts media rows marks itself for the timeline counts: the comparison's, the
// moves' and the removals' batches write no mark (a tally trigger of the marks counts none), and the
// counts still follow the rows.
TEST_F(Full_Sync, OnlyBatchesThatAddMediaMarkThemselves)
{
    Exec("CREATE TABLE mark_tally (n INTEGER); CREATE TRIGGER mark_tally AFTER INSERT ON " LM_TABLE_SPAN_BATCH
         " BEGIN INSERT INTO mark_tally VALUES (1); END;");
    Move(SYNC_PHOTOS "/trip/a.jpg", SYNC_PHOTOS "/trip/moved.jpg");
    Move(SYNC_PHOTOS "/trip/day1", SYNC_PHOTOS "/day1");
    Remove(SYNC_PHOTOS "/trip/b.jpg");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Rows("SELECT name FROM LM_Media ORDER BY name;"),
              (std::vector<std::string>{"c.jpg", "h.jpg", "moved.jpg"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM mark_tally;"), 0);
    EXPECT_EQ(Span_Counts(false), Span_Counts(true));
    // The additions mark their batches on a connection whose triggers are off: their rows are counted.
    Put_Image(SYNC_PHOTOS "/trip/n.jpg", 40);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name = 'n.jpg';"), 1);
    EXPECT_EQ(Span_Counts(false), Span_Counts(true));
}

// The planner's statistics follow the catalogue: a run after which the media are ten times those
// they were gathered on gathers them again; an unchanged run leaves them as they are.
TEST_F(Full_Sync, StatisticsAreGatheredAgainAfterARunThatGrewTheMediaTenfold)
{
    for (int i = 0; i < 6; ++i)
        Put_Image(SYNC_PHOTOS "/first/p" + std::to_string(i) + ".jpg", i);
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM LM_Media;"), 10);
    Exec("ANALYZE LM_Media;");
    const std::string statistics = "SELECT tbl, idx, stat FROM sqlite_stat1 ORDER BY tbl, idx;";
    const std::string media = "SELECT max(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = 'LM_Media';";
    std::vector<std::string> gathered = Rows(statistics);
    ASSERT_EQ(One(media), "10");
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Rows(statistics), gathered);

    for (int i = 0; i < 95; ++i)
        Put_Image(SYNC_PHOTOS "/grown/g" + std::to_string(i) + ".jpg");
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM LM_Media;"), 105);
    EXPECT_EQ(One(media), "105");
    gathered = Rows(statistics);
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Rows(statistics), gathered);
}

// A folder that appears with no row is walked like any new entry, so catalogued items moved into it
// are paired (an insert-or-ignore index of it would skip them, and their old place would delete them).
TEST_F(Full_Sync, ItemsMovedIntoANewFolderKeepTheirRows)
{
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE name IN ('a.jpg', 'c.jpg');");
    long long day1 = Inode(SYNC_PHOTOS "/trip/day1");
    Move(SYNC_PHOTOS "/trip/a.jpg", SYNC_PHOTOS "/fresh/a.jpg");
    Move(SYNC_PHOTOS "/trip/day1", SYNC_PHOTOS "/fresh/day1");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Media("a.jpg", "inPar, favorite"), Sql_Id(Inode(SYNC_PHOTOS "/fresh")) + "|[0,\"alice\"]");
    EXPECT_EQ(One("SELECT inPar, level FROM LM_Folder WHERE inFile = " + Sql_Id(day1)),
              Sql_Id(Inode(SYNC_PHOTOS "/fresh")) + "|2");
    EXPECT_EQ(Media("c.jpg", "favorite"), "[0,\"alice\"]");
    EXPECT_TRUE(Removed_List().empty());
}

TEST_F(Full_Sync, VanishedFolderAndFileLeaveAndEachIsListedOnce)
{
    Put_Image(SYNC_PHOTOS "/trip/day1/deep/d.jpg", 5);
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    long long c = Inode(SYNC_PHOTOS "/trip/day1/c.jpg");
    long long d = Inode(SYNC_PHOTOS "/trip/day1/deep/d.jpg");
    long long b = Inode(SYNC_PHOTOS "/trip/b.jpg");
    Remove(SYNC_PHOTOS "/trip/day1");
    Remove(SYNC_PHOTOS "/trip/b.jpg");
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Rows("SELECT name FROM LM_Media ORDER BY name;"), (std::vector<std::string>{"a.jpg", "h.jpg"}));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Folder WHERE name IN ('day1', 'deep');"), 0);
    std::vector<std::string> removed = Removed_List();
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected = {"volume1:" + Sql_Id(b), "volume1:" + Sql_Id(c), "volume1:" + Sql_Id(d)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
}

// A folder replaced by a copy of itself, or a share's root renamed away with a new folder made in
// its place: every inode of the replaced tree is new, the root's too when it is the share's. A run
// leaves what a first run over the same tree in a fresh catalogue leaves, and a later run changes
// nothing. Rows are paired by inode, so only a folder that kept its inode keeps its files' user data.
TEST_F(Full_Sync, ReplacedFolderLeavesWhatAFreshCatalogueHolds)
{
    const std::string columns = "storage, inFile, inPar, name, type, mtime, size, width, height, share_folder, "
                                "user, md5sum";
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> favourites;  // name|favorite of every media row after the run
    };
    const std::vector<Case> cases = {
        {"share copied over itself", [&] { Copy_Over(SYNC_PHOTOS); },
         {"a.jpg|[0]", "b.jpg|[0]", "c.jpg|[0]", "h.jpg|[0,\"alice\"]"}},
        {"home folder copied over itself", [&] { Copy_Over(SYNC_HOME); },
         {"a.jpg|[0,\"alice\"]", "b.jpg|[0,\"alice\"]", "c.jpg|[0,\"alice\"]", "h.jpg|[0]"}},
        {"subfolder copied over itself", [&] { Copy_Over(SYNC_PHOTOS "/trip/day1"); },
         {"a.jpg|[0,\"alice\"]", "b.jpg|[0,\"alice\"]", "c.jpg|[0]", "h.jpg|[0,\"alice\"]"}},
        {"share root renamed away, a new folder in its place",
         [&] {
             Move(SYNC_PHOTOS, "/volume1/Photos.away");
             Put_Image(SYNC_PHOTOS "/n.jpg", 40);
         },
         {"h.jpg|[0,\"alice\"]", "n.jpg|[0]"}},
        {"share root renamed away, its folder moved into the new one",
         [&] {
             Move(SYNC_PHOTOS, "/volume1/Photos.away");
             Move("/volume1/Photos.away/trip", SYNC_PHOTOS "/trip");
         },
         {"a.jpg|[0,\"alice\"]", "b.jpg|[0,\"alice\"]", "c.jpg|[0,\"alice\"]", "h.jpg|[0,\"alice\"]"}},
    };
    // A first run over the tree as it is, in a fresh catalogue. A file deleted before can hand its
    // inode to a new one, which a catalogue that knew the old file takes for a rewrite of it (its
    // checksum is then taken later): a case starts from a fresh catalogue so that only the change
    // it makes is compared.
    auto fresh_run = [] {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(Lm_Path(std::string(LM_DATABASE_PATH) + suffix));
        ASSERT_EQ(Initial_Create_User_LM_Folder_Database("alice"), 0);
        ASSERT_EQ(Start_Media_Source_Sync(), 0);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The trip again in the share's folder (of the case before), user data on every file.
        for (const auto& entry : std::filesystem::directory_iterator(Lm_Path(SYNC_PHOTOS)))
            std::filesystem::remove_all(entry.path());
        Remove("/volume1/Photos.away");
        Put_Trip();
        ASSERT_NO_FATAL_FAILURE(fresh_run());
        Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]';");

        ASSERT_NO_FATAL_FAILURE(c.change());
        EXPECT_EQ(Start_Media_Source_Sync(), 0);
        std::vector<std::string> synced = Catalogue_Rows(columns);
        EXPECT_EQ(Rows("SELECT name, favorite FROM LM_Media ORDER BY name;"), c.favourites);
        EXPECT_EQ(Start_Media_Source_Sync(), 0);
        EXPECT_EQ(Catalogue_Rows(columns), synced);
        ASSERT_NO_FATAL_FAILURE(fresh_run());
        EXPECT_EQ(synced, Catalogue_Rows(columns));
    }
}

TEST_F(Full_Sync, ShareMovedToAnotherVolumeKeepsFavouritesAlbumsPlacesAndTags)
{
    Put_Image(SYNC_PHOTOS "/trip/t.jpg", 40);
    ASSERT_EQ(Start_Media_Source_Sync(), 0);
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]' WHERE name = 'a.jpg';"
         "UPDATE LM_Media SET general_album = '[0,12]' WHERE name = 'b.jpg';"
         "UPDATE LM_Media SET country = 'Norway', city = '3' WHERE name = 'c.jpg';"
         "INSERT INTO LM_Tag_List (id, tag) VALUES (41, 'sea');"
         "INSERT INTO LM_Tag (storage, inode, tag, user) SELECT storage, inFile, 41, 'alice' FROM LM_Media "
         "WHERE name = 't.jpg';");
    long long a = Inode(SYNC_PHOTOS "/trip/a.jpg");
    ASSERT_NO_FATAL_FAILURE(Move_Photos_To_Volume2());

    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE storage = 'volume1' AND share_folder = 'Photos';"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Folder WHERE storage = 'volume1' AND name IN ('Photos', 'trip');"), 0);
    EXPECT_EQ(Rows("SELECT name, storage, favorite, general_album, IFNULL(country, ''), IFNULL(city, '') FROM LM_Media "
                   "WHERE share_folder = 'Photos' ORDER BY name;"),
              (std::vector<std::string>{"a.jpg|volume2|[0,\"alice\"]|[0]||", "b.jpg|volume2|[0]|[0,12]||",
                                        "c.jpg|volume2|[0]|[0]|Norway|3", "t.jpg|volume2|[0]|[0]||"}));
    EXPECT_EQ(One("SELECT m.name FROM LM_Tag t JOIN LM_Media m ON m.storage = t.storage AND m.inFile = t.inode "
                  "WHERE t.tag = 41 AND t.user = 'alice';"),
              "t.jpg");
    EXPECT_EQ(Media("a.jpg", "inFile"), Sql_Id(a));
    // The saved copy is no longer needed once restored; a later run changes nothing.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM old_tree_restore;"), 0);
    std::vector<std::string> after = Catalogue();
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Catalogue(), after);
}

TEST_F(Full_Sync, DeletedShareAndUserLeaveCatalogueAndSettings)
{
    ASSERT_NE(General_Path().find("Photos"), std::string::npos);
    ASSERT_EQ(Host_Remove_Share("Photos"), 0);
    ASSERT_EQ(Host_Remove_User("alice"), 0);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media;"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Folder WHERE name = 'Photos' OR user = 'alice';"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media_Source;"), 0);
    EXPECT_EQ(General_Path().find("Photos"), std::string::npos);
    char* section = nullptr;
    EXPECT_NE(Get_Conf_File_String_Value(LM_SETTING_CONF_PATH, "alice", "path", &section), 0);
    free(section);
}

// Unreadable host records answer "could not look it up", which is no "does not exist".
TEST_F(Full_Sync, FailedHostLookupsRemoveNothing)
{
    std::vector<std::string> before = Catalogue();
    std::string general = General_Path();
    std::string users = Read_File(Lm_Path(HOST_USERS_CONF));
    std::string shares = Read_File(Lm_Path(HOST_SHARES_CONF));
    Write_File(Lm_Path(HOST_USERS_CONF), "[alice]\nuid = nonsense\n");
    Write_File(Lm_Path(HOST_SHARES_CONF), "[Photos]\nvolume = nonsense\n");
    ASSERT_EQ(Get_Nas_User_Ids(-1, "alice", nullptr, nullptr), HOST_E_LOOKUP);
    ASSERT_EQ(Is_Share_Exist("Photos"), HOST_E_LOOKUP);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Catalogue(), before);
    EXPECT_EQ(General_Path(), general);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media_Source;"), 2 + (general.find("Lumaro") != std::string::npos));
    Write_File(Lm_Path(HOST_USERS_CONF), users);
    Write_File(Lm_Path(HOST_SHARES_CONF), shares);
}

TEST_F(Full_Sync, ShareWhoseFolderCannotBeReadKeepsAllItsRows)
{
    std::vector<std::string> before = Catalogue();
    Remove(SYNC_PHOTOS "/trip/a.jpg");
    Remove(SYNC_PHOTOS "/trip/day1");
    setenv("LUMARO_TEST_READDIR_FAIL", "trip", 1);
    int rc = Start_Media_Source_Sync();
    unsetenv("LUMARO_TEST_READDIR_FAIL");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Catalogue(), before);
    EXPECT_TRUE(Removed_List().empty());
    // Readable again: the next run sees the deletions.
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(Rows("SELECT name FROM LM_Media ORDER BY name;"), (std::vector<std::string>{"b.jpg", "h.jpg"}));
}

TEST_F(Full_Sync, UnreadableFilesAreReadAgainOnlyOnceTheyChange)
{
    // The probe tool of the root counts its runs.
    std::string count = root_.path("/probe-runs");
    std::string tool = Lm_Path("/usr/builtin/bin/ffmpeg-mini");
    ASSERT_EQ(unlink(tool.c_str()), 0);
    Write_File(tool, "#!/bin/sh\necho run >> '" + count + "'\nexec '" + Program("ffmpeg-mini") + "' \"$@\"\n");
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    auto probes = [&count]() {
        std::string runs = Read_File(count);
        return (long)std::count(runs.begin(), runs.end(), '\n');
    };

    std::string video = SYNC_PHOTOS "/trip/broken.mp4";
    Write_File(Lm_Path(video), "no stream in here");
    // A raw file no reader knows waits for its thumbnail: it is read at every run until that exists.
    std::string raw = SYNC_PHOTOS "/trip/shot.orf";
    Write_File(Lm_Path(raw), "not a raw any reader knows");

    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM LM_Media WHERE name IN ('broken.mp4', 'shot.orf');"), 0);

    // Touched: read once more, then passed over again.
    Set_Mtime(video, 1500000000);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(probes(), 2);
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(probes(), 2);

    // The thumbnail service finished the raw file: the next run gives it its row.
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(raw).c_str(), &st), 0);
    std::string item = "/volume1/.@thumbnail/" + std::to_string(st.st_ino);
    Make_Folder(item);
    Write_File(Lm_Path(item + "/info.json"), "{\"mtime\":" + std::to_string(st.st_mtime) + ",\"size\":" +
                                                 std::to_string(st.st_size) + ",\"width\":600,\"height\":400}");
    unlink(Lm_Path("/volume1/.@thumbnail/queue/" + std::to_string(st.st_ino)).c_str());
    // Rewritten with a real video: read, and catalogued.
    std::string good = Make_Video("good.mp4", "1");
    Write_File(Lm_Path(video), Read_File(Lm_Path(good)));
    EXPECT_EQ(Start_Media_Source_Sync(), 0);
    EXPECT_EQ(probes(), 3);
    EXPECT_EQ(Media("shot.orf", "width || 'x' || height"), "600x400");
    EXPECT_EQ(Media("broken.mp4", "type || '|' || width || 'x' || height"), "video|64x48");
}
