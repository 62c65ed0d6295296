// Removal from the catalogue: files, folders, shares and users with their dependent rows, the
// removed-file list, location albums, the recognition program's signal and share forgetting.
#include "tests/catalogue/indexing/catalogue_world.h"

#include "catalogue/indexing/indexing.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/indexing/recognition_files.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/timezone_log.h"

#include "host/json_layer.h"
#include "host/processes.h"
#include "host/accounts.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace {

// Fixture for the removal tests. Its helpers place images, read back the removed-file list and
// seed or count location-album rows straight in the catalogue.
class Removal : public CatalogueWorld {
protected:
    // Each call makes a fresh made.jpg with the given exiftool-style tag arguments and places it
    // at dest. Place's result is what the tests then index and look up by inode.
    static std::string Jpeg(const std::string& dest, const std::vector<std::string>& tags = {})
    {
        return Place(Make_Image("made.jpg", tags), dest);
    }

    // The removed-file list as (storage, inode) pairs; fails the test when it is no array.
    static std::vector<std::pair<std::string, long long>> Removed_List()
    {
        std::vector<std::pair<std::string, long long>> entries;
        // When Json_From_File yields nothing, no entries are returned. The tests that expect
        // entries then fail on the size, not here.
        RAIIful_Json list(Json_From_File(LM_REMOVED_FILE_LIST));
        if (!list)
            return entries;
        EXPECT_TRUE(Json_Is_List(list));
        for (int i = 0; i < Json_List_Size(list); ++i) {
            json_object* item = Json_List_Child(list, i);
            const char* storage = nullptr;
            int64_t inode = 0;
            EXPECT_EQ(Json_Dict_Find_Str(item, "storage", &storage), 0);
            EXPECT_EQ(Json_Dict_Find_Int64(item, "inode", &inode), 0);
            // A missing storage becomes "", so the entry is still counted and any comparison with
            // a real storage fails on it.
            entries.emplace_back(storage ? storage : "", inode);
        }
        return entries;
    }

    // A location album is three rows keyed by the same id: album, location and cover. City 2 gives
    // 'DE:location:2' in all three.
    static void Location_Album(int city)
    {
        std::string id = "'DE:location:" + std::to_string(city) + "'";
        Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) VALUES (" + id +
             ", 2, 'location', 'place', 1, 1, 'admin')");
        Exec("INSERT INTO LM_Location (albumID, language, city) VALUES (" + id + ", 'default', 'Town')");
        Exec("INSERT INTO LM_Album_Cover (albumID, user, storage, inode, bbox) VALUES (" + id +
             ", 'admin', 'volume1', 1, '')");
    }

    // The result is 3 while the album stands whole, 0 once it is fully removed; a 1 or 2 would
    // show a removal that left some rows behind.
    static long long Albums(int city)
    {
        std::string id = "'DE:location:" + std::to_string(city) + "'";
        return Count("SELECT count(*) FROM LM_Album WHERE albumID = " + id) +
               Count("SELECT count(*) FROM LM_Location WHERE albumID = " + id) +
               Count("SELECT count(*) FROM LM_Album_Cover WHERE albumID = " + id);
    }

    // This matches the media row by storage and inode, so it must run after the file is
    // catalogued; before that the UPDATE touches no row.
    static void Set_City(const std::string& path, int city)
    {
        Exec("UPDATE LM_Media SET city = '" + std::to_string(city) + "'" + Media_Where("volume1", Inode(path)));
    }
};

TEST_F(Removal, RemovingAFileTakesItsDependentRowsAndListsIt)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg", {"-XMP-dc:Subject=sea"});
    // The path is relative to the volume. The assertion below expects the add to turn this log
    // entry into one LM_Timezone row.
    ASSERT_EQ(Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log("/Photos/a.jpg", "GMT+02:00", 1, 1), 0);
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    long long inode = Inode(path);
    std::string where = Media_Where("volume1", inode);
    // This cover points at the file only by storage and inode, in an album that has no LM_Album
    // row. The check after removal shows covers go with the file regardless.
    Exec("INSERT INTO LM_Album_Cover (albumID, user, storage, inode, bbox) VALUES ('GE:5', 'alice', 'volume1', " +
         std::to_string(inode) + ", '')");
    ASSERT_EQ(Count("SELECT count(*) FROM LM_Timezone" + where), 1);
    ASSERT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE inode = " + std::to_string(inode)), 1);

    // The true flag asks for the file to be written to the removed-file list as well.
    EXPECT_EQ(Remove_File_Inner("volume1", inode, true), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media" + where), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Timezone" + where), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE inode = " + std::to_string(inode)), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Album_Cover WHERE inode = " + std::to_string(inode)), 0);

    // A second removal finds no row and is still listed; without the flag nothing is listed.
    EXPECT_EQ(Remove_File_Inner("volume1", inode, true), -61);
    EXPECT_EQ(Remove_File_Inner("volume1", inode, false), -61);
    auto list = Removed_List();
    // There are two entries: the first removal and the second flagged call. The third call,
    // unflagged, added none.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], std::make_pair(std::string("volume1"), inode));
    EXPECT_EQ(list[1], list[0]);
}

TEST_F(Removal, RemoveFileByIdParsesTheId)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    // A null id gives -22, and an id with no ':' and inode gives -192. "v1:<inode>" names the file
    // placed on volume1.
    EXPECT_EQ(Remove_File_By_ID(nullptr), -22);
    EXPECT_EQ(Remove_File_By_ID("v1"), -192);
    EXPECT_EQ(Remove_File_By_ID(("v1:" + std::to_string(Inode(path))).c_str()), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
}

TEST_F(Removal, RecognitionProgramIsSignalledWithSigrtminByNumber)
{
    // A stand-in recognition daemon: sleep under the name visagent, started under this root, its pid
    // in the daemon's lock file.
    std::string program = Lm_Path(LM_INSTALL_ROOT "/bin/visagent");
    // This is the sleep binary copied under the daemon's name. The process is found as visagent,
    // yet it only sleeps 30 seconds.
    Write_File(program, Read_File("/bin/sleep"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This is reached only if execl fails; 127 keeps the child from running on as a second
        // copy of the test.
        execl(program.c_str(), "visagent", "30", (char*)nullptr);
        _exit(127);
    }
    Write_File(Lm_Path(LM_VISAGENT_LOCK_FILE), std::to_string(child) + "\n");
    // This waits up to 200 × 10 ms = 2 s for the exec to take effect. Until then the child still
    // carries the test binary's name and would not be found.
    for (int i = 0; i < 200 && Find_Processes_By_Name("visagent").empty(); ++i)
        usleep(10000);

    EXPECT_EQ(Signal_Recognition_Removed(), 1);
    int status = 0;
    // Reaping here both frees the child and yields the status that shows which signal ended it,
    // before the 30 seconds ran out.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGRTMIN);
    auto actions = Host_Action_Log_Lines();
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "signal " + std::to_string(SIGRTMIN) + " visagent");
}

TEST_F(Removal, FolderRemovalTakesTheSubtreeAndListsEachFileOnce)
{
    std::string keep = Jpeg("/volume1/Photos/keep.jpg");
    std::vector<std::string> gone = {Jpeg("/volume1/Photos/a/1.jpg"), Jpeg("/volume1/Photos/a/2.jpg"),
                                     Jpeg("/volume1/Photos/a/b/3.jpg"), Jpeg("/volume1/Photos/a/b/c/4.jpg")};
    // keep.jpg plus four files under a, at three depths, give the five media rows.
    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
    ASSERT_EQ(Count("SELECT count(*) FROM LM_Media"), 5);

    EXPECT_EQ(Remove_Folder("/volume1/Photos/a"), 0);
    // Only keep.jpg and the Photos folder remain, so a, a/b and a/b/c went together with their
    // files.
    EXPECT_EQ(Query("SELECT group_concat(name) FROM LM_Media"), "keep.jpg");
    EXPECT_EQ(Query("SELECT group_concat(name) FROM LM_Folder"), "Photos");

    auto list = Removed_List();
    std::set<long long> listed;
    for (auto& entry : list) {
        EXPECT_EQ(entry.first, "volume1");
        listed.insert(entry.second);
    }
    // Equal size and an equal inode set mean each removed file is listed exactly once, with no
    // duplicates from the nested folders.
    EXPECT_EQ(list.size(), gone.size());
    std::set<long long> expected;
    for (auto& path : gone)
        expected.insert(Inode(path));
    EXPECT_EQ(listed, expected);

    EXPECT_EQ(Remove_Folder("/volume1/Photos/none"), -2);
    // The cast picks the const char* overload for the null case.
    EXPECT_EQ(Remove_Folder(static_cast<const char*>(nullptr)), -22);
}

TEST_F(Removal, LocationAlbumGoesWithItsLastMemberFirstPlaceIncluded)
{
    std::string a = Jpeg("/volume1/Photos/a.jpg"), b = Jpeg("/volume1/Photos/b.jpg"),
                c = Jpeg("/volume1/Photos/c.jpg");
    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
    // City 1 has a single member, city 2 has two, so only the last of city 2's removals may take
    // its album.
    Set_City(a, 1);
    Set_City(b, 2);
    Set_City(c, 2);
    Location_Album(1);
    Location_Album(2);

    ASSERT_EQ(Remove_File_Inner("volume1", Inode(a), true), 0);
    EXPECT_EQ(Albums(1), 0);  // place number 1, the first handed out, is a place like any other
    ASSERT_EQ(Remove_File_Inner("volume1", Inode(b), true), 0);
    EXPECT_EQ(Albums(2), 3);  // c is still there
    ASSERT_EQ(Remove_File_Inner("volume1", Inode(c), true), 0);
    EXPECT_EQ(Albums(2), 0);
}

TEST_F(Removal, LocationAlbumWhoseMembersAllLayInARemovedFolderGoes)
{
    std::string a = Jpeg("/volume1/Photos/trip/a.jpg"), b = Jpeg("/volume1/Photos/trip/deeper/b.jpg"),
                other = Jpeg("/volume1/Photos/other.jpg");
    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
    Set_City(a, 3);
    Set_City(b, 3);
    Set_City(other, 4);
    Location_Album(3);
    Location_Album(4);
    // Both city-3 members go in the one folder removal, while city 4 keeps its member outside the
    // trip.
    ASSERT_EQ(Remove_Folder("/volume1/Photos/trip"), 0);
    EXPECT_EQ(Albums(3), 0);
    EXPECT_EQ(Albums(4), 3);
}

TEST_F(Removal, ForeignKeyTransactionCascadesWhereAPlainTransactionDoesNot)
{
    std::string path = Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Add_File_to_Table(path.c_str()), 0);
    std::string where = Media_Where("volume1", Inode(path));
    Exec("INSERT INTO LM_Timezone (storage, inFile, timezone) VALUES ('volume1', " + std::to_string(Inode(path)) +
         ", 'GMT+01:00')");

    sqlite3* db = nullptr;
    // The media row is deleted through the foreign-key transaction. The LM_Timezone row it owns
    // has to vanish with it, although nothing deletes it by name.
    ASSERT_EQ(Sqlite_Open_Transaction_FK_Lumaro(&db), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(db, ("DELETE FROM LM_Media" + where).c_str()), 0);
    ASSERT_EQ(Sqlite_Close_Transaction_Lumaro(db, 1), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Timezone" + where), 0);
}

TEST_F(Removal, RemovedListAppendsBatchesAndLeavesAForeignFileAlone)
{
    // Of four pairs only two are listed: the empty storage and the zero inode are dropped. list[1]
    // being volume2:7 shows the rest keep their order.
    EXPECT_EQ(Add_Removed_FileIDs_To_File({{"volume1", 5}, {"", 6}, {"volume2", 0}, {"volume2", 7}}), 0);
    auto list = Removed_List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], std::make_pair(std::string("volume2"), 7LL));
    Add_Removed_FileID_To_File("volume1", 8);
    EXPECT_EQ(Removed_List().size(), 3u);

    // An empty file is started over as a fresh list, so the next add leaves exactly one entry.
    Write_File(Lm_Path(LM_REMOVED_FILE_LIST), "");
    Add_Removed_FileID_To_File("volume1", 9);
    EXPECT_EQ(Removed_List().size(), 1u);

    Write_File(Lm_Path(LM_REMOVED_FILE_LIST), "{\"storage\":\"volume1\"}");
    // This file holds an object, not a list: the add fails with -74 and leaves the content byte
    // for byte as it was.
    EXPECT_EQ(Add_Removed_FileIDs_To_File({{"volume1", 10}}), -74);
    EXPECT_EQ(Read_File(Lm_Path(LM_REMOVED_FILE_LIST)), "{\"storage\":\"volume1\"}");
}

TEST_F(Removal, ShareIsForgottenOnlyWhenTheHostSaysItDoesNotExist)
{
    Jpeg("/volume1/Photos/a.jpg");
    ASSERT_EQ(Initialize_Configure(), 0);
    ASSERT_EQ(Add_Media_Source_Inner("alice", "Photos"), 0);
    auto sources = [] { return Count("SELECT count(*) FROM LM_Media_Source WHERE source_name = 'Photos'"); };
    auto in_settings = [] { return Is_Share_Media_Source_of_Any_User("Photos"); };

    // The host's share records cannot be read: the catalogued tree goes (the caller asked for it),
    // the share itself is kept.
    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
    Exec("INSERT INTO LM_Media_Source (user, source_name) VALUES ('alice', 'Photos')");
    std::string records = Read_File(Lm_Path(HOST_SHARES_CONF));
    // An unparseable volume makes the host lookup fail rather than report the share missing.
    Write_File(Lm_Path(HOST_SHARES_CONF), "[Photos]\nvolume = not-a-number\n");
    ASSERT_EQ(Is_Share_Exist("Photos"), HOST_E_LOOKUP);
    EXPECT_EQ(Remove_Folder("/volume1/Photos"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
    EXPECT_EQ(sources(), 1);
    EXPECT_EQ(in_settings(), 1);

    // The share is gone for good: now it is forgotten.
    Write_File(Lm_Path(HOST_SHARES_CONF), records);
    // This recatalogues the tree, which the first removal emptied, so the second Remove_Folder has
    // rows to take.
    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
    ASSERT_EQ(Host_Remove_Share("Photos"), 0);
    EXPECT_EQ(Remove_Folder("/volume1/Photos"), 0);
    EXPECT_EQ(sources(), 0);
    EXPECT_EQ(in_settings(), 0);
}

TEST_F(Removal, ShareRemovalTakesItsTreeAndSources)
{
    Jpeg("/volume1/Photos/a/b.jpg");
    ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
    // Only the Photos source goes; alice's Home source has to survive.
    Exec("INSERT INTO LM_Media_Source (user, source_name) VALUES ('alice', 'Photos'), ('alice', 'Home')");
    Remove_Share_Folder_From_Database("Photos");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Media"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Folder"), 0);
    EXPECT_EQ(Query("SELECT group_concat(source_name) FROM LM_Media_Source"), "Home");
    EXPECT_EQ(Removed_List().size(), 1u);
}

TEST_F(Removal, UserRemovalTakesTheUsersDataAndKeepsTagsOnOtherMedia)
{
    std::string mine = Jpeg("/volume1/home/alice/ZeDuzov/me.jpg", {"-XMP-dc:Subject=selfie"});
    std::string shared = Jpeg("/volume1/Photos/s.jpg");
    ASSERT_EQ(Batch_Folder("/volume1/home/alice/ZeDuzov"), 0);
    ASSERT_EQ(Add_File_to_Table(shared.c_str()), 0);
    // This tag by alice sits on media outside her home and must survive her removal.
    Exec("INSERT INTO LM_Tag (storage, inode, tag, user) VALUES ('volume1', " + std::to_string(Inode(shared)) +
         ", 1, 'alice')");
    Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, mtime, user) VALUES "
         "('GE:1', 4, 'general', 'mine', 1, 1, 'alice'), ('GE:2', 4, 'general', 'bobs', 1, 1, 'bob')");
    // Bob's album shares with "a", "alice" and "b". Only the exact "alice" entry may go, which
    // leaves "a" in place.
    Exec("INSERT INTO LM_Share (albumID, user, share_to) VALUES ('GE:1', 'alice', '[0,\"bob\"]'), "
         "('GE:2', 'bob', '[0,\"a\",\"alice\",\"b\"]')");
    Exec("INSERT INTO LM_Media_Source (user, source_name) VALUES ('alice', 'Home'), ('bob', 'Home')");

    Remove_User_From_Database("alice");

    EXPECT_EQ(Query("SELECT group_concat(name) FROM LM_Media"), "s.jpg");
    EXPECT_EQ(Query("SELECT group_concat(albumID) FROM LM_Album WHERE albumID LIKE 'GE:%'"), "GE:2");
    EXPECT_EQ(Query("SELECT share_to FROM LM_Share WHERE albumID = 'GE:2'"), "[0,\"a\",\"b\"]");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Share WHERE albumID = 'GE:1'"), 0);
    EXPECT_EQ(Query("SELECT group_concat(user) FROM LM_Media_Source"), "bob");
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Folder WHERE user = 'alice'"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE inode = " + std::to_string(Inode(mine))), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM LM_Tag WHERE inode = " + std::to_string(Inode(shared))), 1);
    auto list = Removed_List();
    ASSERT_EQ(list.size(), 1u);
    // Only the file in alice's home is listed; the shared photo and its tag stay catalogued.
    EXPECT_EQ(list[0].second, Inode(mine));
}

} // namespace
