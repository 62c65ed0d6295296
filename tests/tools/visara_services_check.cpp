// The services that the smart albums and the maintenance tools call, taken from libvisara alone
// (this program links no static part of the catalogue, so a missing export fails its link), each
// held as the function type its callers are written against and called on a fixture catalogue.
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/checksum_queue.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/removed_list.h"
#include "catalogue/indexing/timezone_log.h"
#include "catalogue/ops/media_edits.h"
#include "catalogue/ops/timeline.h"
#include "base/root_path.h"
#include "smart/scene_translation_map.h"
#include "smart/smartlib.h"
#include "host/fixture/fixture.h"
#include "smart/recognition.h"
#include "smart/facelib.h"
#include "smart/nli_search.h"
#include "host/fixture/memory_record.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

// Catalogue core.
static int (*const open_catalogue)(sqlite3**) = &Sqlite_Open_Lumaro;
// The pointer types must match each function exactly, since taking a function's address allows no
// conversion of its parameters or return type: a change of const, reference or width in a
// declaration stops this file compiling.
static void (*const close_catalogue)(sqlite3*&) = &Sqlite_Close_Lumaro;
static int (*const open_transaction)(sqlite3**) = &Sqlite_Open_Transaction_Lumaro;
static int (*const close_transaction)(sqlite3*&, int) = &Sqlite_Close_Transaction_Lumaro;
static int (*const initialize_configure)() = &Initialize_Configure;
static int (*const add_source_to_conf)(const char*, const char*) = &Add_Media_Source_To_Conf;
static void (*const ai_album_enabled)(const char*, int&) = &Get_AI_Album_Enabled;
static int (*const user_folder)(const char*, const char*) = &Initialize_Database_User_Folder;
static int (*const user_source)(const char*, const char*, const char*) = &Add_Database_User_Media_Source;
static int (*const home_path)(const char*, char**) = &Get_User_Home_Default_LM_Path;
static int (*const combine_id)(const char*, long long, char**) = &Combine_Storage_Inode_to_Image_ID;
static int (*const settle_folder)(const char*, unsigned) = &Settle_Folder_Recursively;
static int (*const check_id)(const char*, char**, long long*) = &Check_Valid_Image_ID_And_Get_Storage_Inode;
// The path comes back through the char reference and is released with free once checked.
static int (*const path_from_id)(const char*, char*&, int) = &Get_File_Path_From_Id;
// Indexing and synchronisation engine.
static int (*const upgrade_complete)(int&) = &Is_Database_Upgrading_Complete;
static int (*const valid_timezone)(const char*) = &Is_Valid_Timezone_Format;
static void (*const timezone_to_tz)(const char*, char*&) = &Convert_Timezone_to_TZ_Environment_Variable;
static int (*const prepare_tables)() = &Prepare_Lumaro_Tables;
static int (*const upgrade_status)(const char*, int) = &Update_Database_Upgrade_Status;
static int (*const clear_search_sync)(int) = &Clear_Database_Search_Sync_Data;
static int (*const database_version)(const char*, int) = &Update_Database_Version;
// The first pair is a buffer for the file path with its size, the second a buffer for the image id
// with its size; both may be null with size zero.
static int (*const next_md5)(char*, int, char*, int) = &Get_File_Has_Not_Done_Md5;
static int (*const store_md5)(const char*, const char*) = &Update_File_Md5;
static void (*const removed_file)(const char*, long long) = &Add_Removed_FileID_To_File;
// Catalogue operations.
static int (*const start_end_time)(int, const char*, int, time_t&) = &String_to_Start_End_Time;
static int (*const file_basic_info)(const char*, const char*, const char*, json_object*) = &Get_File_Basic_Info;
// Smart albums.
static int (*const list_ai_album)(json_object*) = &List_AI_Album;
static int (*const list_sub_ai_album)(const char*, const char*, const char*, int, json_object*) = &List_Sub_AI_Album;
// The item count and the album kind come back through the references; the kind is allocated and
// released with free.
static int (*const ai_album_cover)(const char*, const char*, json_object*, int&, char*&) = &Get_AI_Album_Cover;
static int (*const ai_album_timespan)(const char*, const char*, int, json_object*) = &Get_AI_Album_Timespan;
static int (*const ai_album_media)(const char*, const char*, long, long, int, int, int, json_object*) =
    &List_Media_In_AI_Album_By_Time;
static int (*const scene_album_state)(const char*, json_object*, int) = &Set_Scene_Album_State;
static int (*const scene_album_cover)(const char*, const char*, const char*) = &Set_Scene_Album_Cover;
static int (*const media_scene_state)(const char*, const char*, json_object*, int) = &Set_Media_Scene_State;
// The bool vector receives one answer per scene name, in the order the names are given.
static bool (*const scene_existence)(SmartDB::DBManager&, const char*, const std::vector<std::string>&,
                                     std::vector<bool>&) = &Check_Scene_Existence;
static int (*const search_scene_album)(const char*, const char*, json_object*) = &Search_Scene_Album;
// The table is read with at(), so a missing scene or language throws and fails the test instead of
// reading an empty entry.
static const Scene_Translation_Table& (*const scene_names)() = &Scene_Translation_Map;
static int (*const read_permission)(const char*, const char*) = &Check_File_Read_Permission;
// Recognition services.
static int (*const run_engine)(const char*, int&) = &Execute_Recognition_Command;
static bool (*const pending_images)(const char*, int*) = &Get_Number_Of_Files_Not_Recognition_Exists;
static int (*const files_not_detected)(const char*, std::vector<std::string>&, std::vector<std::string>&) =
    &Get_Files_Not_Detect;
static int (*const write_batch)(const char*, std::vector<std::string>&, std::vector<long>&, std::vector<std::string>&,
                                int&) = &Write_Recognition_Files;
static int (*const detect_done)(const char*, const std::vector<std::string>&, const std::vector<long>&) =
    &Update_Detect_Done;
static int (*const short_side)(const char*) = &Get_1080_File_Short_Side;
static int (*const face_result)() = &Update_Face_Result;
static int (*const scene_result)() = &Update_Scene_Result;
static int (*const cluster_request)() = &Write_Face_Clustering_Request_File;
static int (*const cluster_result)() = &Update_Cluster_Result;
static int (*const delete_requests)() = &Write_Delete_Request_File;
static int (*const recognition_status)(json_object*) = &Get_AI_Recognition_Status;
// People services, face-cover cache, natural-language search.
static int (*const face_album_exists)() = &Check_AI_Face_Album_Enabled_Exist;
static int (*const group_list)(const char*, int, json_object*&) = &Get_User_Group_List;
static int (*const all_group_list)(const char*, json_object*&) = &Get_User_All_Group_List;
static int (*const search_groups)(const char*, std::vector<std::string>, json_object*&) = &Search_Group_By_Name;
static int (*const face_timespan)(const char*, uint64_t, int, json_object*&) = &Get_Face_Timespan;
static int (*const face_timeline)(const char*, uint64_t, int, const char*, int, int, bool, json_object*&) =
    &Get_Face_Timeline_Media;
static int (*const photo_faces)(const char*, const char*, json_object*&, json_object*&) = &Get_Faces_In_Photo;
static int (*const group_cover)(const char*, uint64_t, json_object*&) = &Get_User_Group_Cover;
static int (*const remove_faces)(const char*, const char*, json_object*) = &Remove_Face_From_Photo;
static int (*const relocate_face)(const char*, const char*, int, int) = &Relocate_Face_From_Photo;
static int (*const merge_groups)(const char*, std::vector<uint64_t>) = &User_Merge_Group;
static int (*const name_group)(const char*, int, uint64_t, const char*, std::vector<uint64_t>&) = &User_Name_Group;
static int (*const clear_group_name)(const char*, uint64_t) = &Clear_Group_Name;
static int (*const hide_groups)(const char*, std::vector<uint64_t>, bool) = &User_Set_Hide_Groups;
static int (*const set_group_cover)(const char*, int, const char*, int) = &User_Set_Group_Cover;
static int (*const rotate_boxes)(const char*, int) = &Update_BBox_After_Rotate;
static std::string (*const cover_path)(const char*, int, const char*, std::string&) = &Face_Cover_Cache_Path;
static int (*const expire_covers)() = &Remove_Expired_Cover;
static int (*const nli_search)(const char*, const char*, int, long, long, json_object*) = &NLI_Search;

// Failures are recorded without ending the test, with the database's message followed by the SQL
// that failed; sqlite3_free accepts the null left by success.
static void exec_sql(sqlite3* db, const std::string& sql)
{
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
    sqlite3_free(error);
}

// The steps build on one another: the tables and version come first, then the user folder and
// source, then the media row that every id-based service below reads, and the smart and face rows
// last.
TEST(VisaraServices, EachServiceAnswersOnAFixtureCatalogue)
{
    TestRoot root;
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    HostUser alice;
    alice.strName = "alice";
    // Both the uid and the gid are 1701.
    alice.uid = alice.gid = 1701;
    ASSERT_EQ(Host_Add_User(alice), 0);
    HostShare photos;
    photos.strName = "Photos";
    photos.mapPrivilege["alice"] = 2;
    ASSERT_EQ(Host_Add_Share(photos), 0);

    // The tables are prepared before the version and upgrade status are written, as both are
    // recorded in them.
    ASSERT_EQ(prepare_tables(), 0);
    ASSERT_EQ(database_version("lumaro", 9), 0);
    ASSERT_EQ(upgrade_status("complete", 9), 0);
    // Version 9 recorded as complete makes the check answer 1 and report 9 as its target.
    int target = 0;
    EXPECT_EQ(upgrade_complete(target), 1);
    EXPECT_EQ(target, 9);

    EXPECT_EQ(initialize_configure(), 0);
    EXPECT_EQ(add_source_to_conf("alice", "Photos"), 0);
    // Starting at 7 shows that the call wrote 0 rather than leaving the value alone.
    int enabled = 7;
    ai_album_enabled("face", enabled);
    EXPECT_EQ(enabled, 0);

    char* home = nullptr;
    ASSERT_EQ(home_path("alice", &home), 0);
    EXPECT_EQ(std::string(home), "/volume1/home/alice/ZeDuzov");
    // The folder is settled on disk with mode 0755 before it is recorded as alice's folder.
    EXPECT_EQ(settle_folder(home, 0755), 0);
    EXPECT_EQ(user_folder("alice", home), 0);
    free(home);
    EXPECT_EQ(user_source("alice", "Photos", "/volume1/Photos"), 0);

    const std::string file = "/volume1/Photos/a.jpg";
    // The file holds the three bytes "abc", which is why the row below records a size of 3.
    FILE* out = fopen(Lm_Path(file).c_str(), "w");
    ASSERT_NE(out, nullptr);
    fputs("abc", out);
    fclose(out);
    // The file's inode becomes the row's inFile and the folder's inode its inPar.
    struct stat st, folder;
    ASSERT_EQ(stat(Lm_Path(file).c_str(), &st), 0);
    ASSERT_EQ(stat(Lm_Path("/volume1/Photos").c_str(), &folder), 0);

    sqlite3* db = nullptr;
    // The row is written inside a transaction; closing it with 1 keeps the row, as the checksum
    // queue finds it further down.
    ASSERT_EQ(open_transaction(&db), 0);
    exec_sql(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, time, timeYear, "
                 "timeYearMon, timeYearMonDate, share_folder) VALUES ('volume1', " +
                     std::to_string((long long)st.st_ino) + ", " + std::to_string((long long)folder.st_ino) +
                     ", 'a.jpg', 'image', " + std::to_string((long long)st.st_mtime) +
                     ", 3, '0', '0', '1970', '1970-01', '1970-01-01', 'Photos');");
    EXPECT_EQ(close_transaction(db, 1), 0);
    // Closing resets the caller's handle to null, which the reference parameter allows.
    EXPECT_EQ(db, nullptr);
    ASSERT_EQ(open_catalogue(&db), 0);
    // A placeholder row that exists only so that clearing the search sync data later can be seen
    // to empty File_Check.
    exec_sql(db, "INSERT INTO File_Check (storage, inFile, inPar, name, mtime, size) VALUES ('volume1', 1, 1, 'x', "
                 "1, 1);");
    close_catalogue(db);
    EXPECT_EQ(db, nullptr);

    char* id = nullptr;
    // The id built from storage and inode is decoded back to the same pair, so the two services
    // round-trip.
    ASSERT_EQ(combine_id("volume1", (long long)st.st_ino, &id), 0);
    char* storage = nullptr;
    long long inode = 0;
    EXPECT_EQ(check_id(id, &storage, &inode), 1);
    EXPECT_EQ(std::string(storage), "volume1");
    EXPECT_EQ(inode, (long long)st.st_ino);
    free(storage);
    char* path = nullptr;
    // The id resolves to the logical path of the file written above.
    EXPECT_GE(path_from_id(id, path, 1), 0);
    EXPECT_EQ(std::string(path ? path : ""), file);
    free(path);
    EXPECT_EQ(read_permission("alice", id), 0);
    // No user named bob was added, so his read is refused with -1.
    EXPECT_EQ(read_permission("bob", id), -1);

    // With null buffers the call only reports whether a file without a checksum remains: 1 means
    // one does.
    EXPECT_EQ(next_md5(nullptr, 0, nullptr, 0), 1);
    char found[4096] = "", found_id[255] = "";
    // With buffers it also fills in the waiting file's path and id, here the single media row.
    EXPECT_EQ(next_md5(found, sizeof found, found_id, sizeof found_id), 1);
    EXPECT_EQ(std::string(found), file);
    EXPECT_EQ(std::string(found_id), id);
    const char* md5 = "900150983cd24fb0d6963f7d28e17f72";
    EXPECT_EQ(store_md5(id, md5), 0);
    // Once the checksum is stored no row is left waiting, so the same query now answers 0.
    EXPECT_EQ(next_md5(nullptr, 0, nullptr, 0), 0);

    json_object* info = json_object_new_object();
    // The basic info shows the stored checksum under "md5sum".
    EXPECT_GE(file_basic_info(id, "alice", nullptr, info), 0);
    json_object* sum = nullptr;
    EXPECT_TRUE(json_object_object_get_ex(info, "md5sum", &sum));
    EXPECT_EQ(std::string(sum ? json_object_get_string(sum) : ""), md5);
    json_object_put(info);

    {
        // The manager is built and destroyed in its own scope before the catalogue is opened
        // again; the scene and face inserts below come after it.
        SmartDB::DBManager tables;
        ASSERT_TRUE(tables.Initialised());
    }
    ASSERT_EQ(open_catalogue(&db), 0);
    // The insert is positional: storage, inode, scene name and a score, in the table's column
    // order.
    exec_sql(db, "INSERT INTO scene VALUES ('volume1', " + std::to_string((long long)st.st_ino) + ", 'Beach', 0.5);");
    close_catalogue(db);
    // Scene albums are switched on before listing; with them the list holds one root album.
    ASSERT_EQ(Set_AI_Album_Enabled("scene", 1), 0);
    json_object* roots = json_object_new_array();
    EXPECT_EQ(list_ai_album(roots), 0);
    EXPECT_EQ(json_object_array_length(roots), 1u);
    json_object_put(roots);
    json_object* albums = json_object_new_array();
    EXPECT_EQ(list_sub_ai_album("alice", "scene", "count", 0, albums), 0);
    EXPECT_EQ(json_object_array_length(albums), 1u);
    json_object_put(albums);
    json_object* covers = json_object_new_array();
    int items = 0;
    char* kind = nullptr;
    // Album ids take the form "DE:scene:<name>"; the one file tagged Beach gives one item and one
    // cover.
    EXPECT_EQ(ai_album_cover("alice", "DE:scene:Beach", covers, items, kind), 0);
    EXPECT_EQ(items, 1);
    EXPECT_EQ(std::string(kind ? kind : ""), "scene");
    free(kind);
    EXPECT_EQ(json_object_array_length(covers), 1u);
    json_object_put(covers);
    json_object* periods = json_object_new_object();
    // The single file falls in one period, so the result object has one key.
    EXPECT_EQ(ai_album_timespan("alice", "DE:scene:Beach", 3, periods), 0);
    EXPECT_EQ(json_object_object_length(periods), 1);
    json_object_put(periods);
    json_object* media = json_object_new_array();
    // The range 0 to 2000000000 covers the row's time, so the one file is listed.
    EXPECT_EQ(ai_album_media("alice", "DE:scene:Beach", 0, 2000000000, 1, 10, 0, media), 0);
    EXPECT_EQ(json_object_array_length(media), 1u);
    json_object_put(media);
    EXPECT_EQ(scene_album_cover("alice", "DE:scene:Beach", id), 0);
    json_object* files = json_object_new_array();
    json_object_array_add(files, json_object_new_string(id));
    EXPECT_EQ(media_scene_state("alice", "DE:scene:Beach", files, 1), 0);
    json_object_put(files);
    json_object* shown = json_object_new_array();
    json_object_array_add(shown, json_object_new_string("DE:scene:Beach"));
    EXPECT_EQ(scene_album_state("alice", shown, 1), 0);
    json_object_put(shown);
    {
        SmartDB::DBManager manager;
        // The user's temporary media table is created before the scene check, which is given the
        // same manager.
        EXPECT_EQ(manager.Create_User_Temp_Media_Table("alice"), 101);
        std::vector<bool> exists;
        // The answers follow the order of the names: Snow was never inserted, Beach was.
        EXPECT_TRUE(scene_existence(manager, "alice", {"Snow", "Beach"}, exists));
        EXPECT_EQ(exists, std::vector<bool>({false, true}));
    }
    json_object* hits = json_object_new_array();
    EXPECT_EQ(search_scene_album("alice", "strand", hits), 0);
    EXPECT_EQ(json_object_array_length(hits), 1u);
    json_object_put(hits);
    // The lookup goes scene name first, then language code.
    EXPECT_EQ(scene_names().at("Moon").at("hu"), "Hold");

    // People: two faces of the photo make group 7.
    ASSERT_EQ(open_catalogue(&db), 0);
    // Both faces belong to the same photo and the same group 7, with the same score and box
    // values.
    for (int fid : {1, 2})
        exec_sql(db, "INSERT INTO face VALUES ('volume1', " + std::to_string((long long)st.st_ino) + ", " +
                         std::to_string(fid) + ", 7, 0.9, 1, 2, 3, 4);");
    close_catalogue(db);
    // With face rows present the face album check now answers 1.
    EXPECT_EQ(face_album_exists(), 1);
    json_object* people = nullptr;
    EXPECT_EQ(group_list("alice", 0, people), 0);
    EXPECT_EQ(json_object_array_length(people), 1u);
    EXPECT_EQ(all_group_list("alice", people), 0);
    EXPECT_EQ(json_object_array_length(people), 1u);
    // No group carries the name searched for, so the list is empty.
    EXPECT_EQ(search_groups("alice", {"nobody"}, people), 0);
    EXPECT_EQ(json_object_array_length(people), 0u);
    {
        // These two calls group the file by time, so the zone is fixed to UTC around them.
        Zone_Guard utc("UTC");
        EXPECT_EQ(face_timespan("alice", 7, 3, people), 0);
        EXPECT_EQ(json_object_object_length(people), 1);
        EXPECT_EQ(face_timeline("alice", 7, 3, "1970", 10, 0, true, people), 0);
        EXPECT_EQ(json_object_array_length(people), 1u);
    }
    json_object *shown_faces = nullptr, *removed_faces = nullptr;
    // Both inserted faces of the photo are listed as shown.
    EXPECT_EQ(photo_faces("alice", id, shown_faces, removed_faces), 0);
    EXPECT_EQ(json_object_array_length(shown_faces), 2u);
    json_object_put(shown_faces);
    json_object_put(removed_faces);
    EXPECT_EQ(group_cover("alice", 7, people), 0);
    json_object_put(people);
    std::vector<uint64_t> clashes;
    EXPECT_EQ(name_group("alice", 1, 7, "Ann", clashes), 0);
    EXPECT_EQ(clear_group_name("alice", 7), 0);
    EXPECT_EQ(hide_groups("alice", {7}, false), 0);
    EXPECT_EQ(set_group_cover("alice", 7, id, 1), 0);
    EXPECT_EQ(relocate_face("alice", id, 2, 9), 0);
    json_object* fids = json_object_new_array();
    json_object_array_add(fids, json_object_new_int(2));
    EXPECT_EQ(remove_faces("alice", id, fids), 0);
    json_object_put(fids);
    // The merge of groups 9 and 7 is expected to answer 7, the last group listed.
    EXPECT_EQ(merge_groups("alice", {9, 7}), 7);
    EXPECT_EQ(rotate_boxes(id, 0), 0);
    std::string crop;
    // The cache path is the cover directory followed by the id, the number and the given key,
    // joined with underscores: "<id>_1_abc".
    EXPECT_EQ(cover_path(id, 1, "abc", crop), std::string(LM_FACE_COVER_DIR "/") + id + "_1_abc");
    EXPECT_EQ(expire_covers(), 0);
    // The engine knows no image yet: its refusal comes back.
    ASSERT_EQ(Host_Set_Memory(4000000, 4000000), 0);
    json_object* searched = json_object_new_array();
    EXPECT_EQ(nli_search("alice", "beach", 0, 0, 2000000000, searched), -61);
    json_object_put(searched);
    // The id is freed here, after its last use by the face and cover services.
    free(id);

    // Recognition, both kinds switched off: nothing waits, the batch is empty, no answer is there to store.
    ASSERT_EQ(Set_AI_Album_Enabled("scene", 0), 0);
    int keep = 1;
    EXPECT_EQ(run_engine("faces", keep), -22);
    // Starting at 5 shows that the call wrote 0.
    int pending = 5;
    EXPECT_FALSE(pending_images("face", &pending));
    EXPECT_EQ(pending, 0);
    std::vector<std::string> ids, storages, dirs;
    std::vector<long> inodes;
    EXPECT_EQ(files_not_detected("face", ids, dirs), 0);
    // With nothing to recognise the batch file is still written, holding the command and an empty
    // image list.
    EXPECT_EQ(write_batch("scene", storages, inodes, dirs, keep), 0);
    EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/smart-album/run/scene.json")),
              "{\"CMD\":\"do_scene_recognition\",\"img_list\":[]}\n");
    EXPECT_EQ(detect_done("face", {"volume1"}, {(long)st.st_ino}), 101);
    EXPECT_EQ(short_side("/volume1/Photos"), -161);
    EXPECT_EQ(face_result(), -161);
    EXPECT_EQ(scene_result(), -161);
    EXPECT_EQ(cluster_request(), 11);
    EXPECT_EQ(cluster_result(), -161);
    EXPECT_EQ(delete_requests(), -161);
    json_object* tasks = json_object_new_array();
    EXPECT_EQ(recognition_status(tasks), 0);
    EXPECT_EQ(json_object_array_length(tasks), 0u);
    json_object_put(tasks);

    // Clearing removes the placeholder File_Check row; the second count shows the media row
    // flagged with image_recog = 1 at this point.
    EXPECT_EQ(clear_search_sync(1), 0);
    ASSERT_EQ(open_catalogue(&db), 0);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM File_Check;", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 0);
    sqlite3_finalize(count);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM LM_Media WHERE image_recog = 1;", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 1);
    sqlite3_finalize(count);
    close_catalogue(db);

    // Inode 42 is recorded in the removed file list, where its digits are then found.
    removed_file("volume1", 42);
    EXPECT_NE(Read_File(Lm_Path(LM_INSTALL_ROOT "/etc/fr/removed_file_list")).find("42"), std::string::npos);

    // An offset of +08:00 is accepted and +24:00 is rejected.
    EXPECT_EQ(valid_timezone("GMT+08:00"), 1);
    EXPECT_EQ(valid_timezone("GMT+24:00"), 0);
    char* tz = nullptr;
    // The sign is inverted because a TZ variable gives the offset to add to local time to reach
    // UTC: GMT+08:00 becomes GMT-08:00.
    timezone_to_tz("GMT+08:00", tz);
    EXPECT_EQ(std::string(tz ? tz : ""), "GMT-08:00");
    free(tz);
    // The zone stays UTC until the end of the test, so the time below is computed in UTC.
    Zone_Guard zone("UTC");
    time_t when = 0;
    EXPECT_EQ(start_end_time(2, "2020:02", 0, when), 0);
    // 1583020800 is 2020-03-01 00:00:00 UTC (1577836800 for 2020-01-01 plus 60 days of 86400
    // seconds), so the expected value is the last second of February 2020.
    EXPECT_EQ((long long)when, 1583020799LL);
}
