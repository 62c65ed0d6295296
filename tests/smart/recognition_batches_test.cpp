// Recognition batches: which pending images make a batch, what happens to those without thumbnails,
// the request written for the engine, the done markers, and the 1080 thumbnail's short side.
#include "tests/smart/recognition_world.h"

#include "catalogue/core/kept_connection.h"
#include "catalogue/core/user_init.h"
#include "host/thumbnail.h"
#include "host/tools/ai_engine.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

namespace {

class RecognitionBatches : public RecognitionWorld {
protected:
    // The Photos share's folder, set in SetUp and used by every path helper below.
    Fx_Folder photos;

    void SetUp() override
    {
        RecognitionWorld::SetUp();
        add_user("alice", 2001);
        add_share("Photos", {{"alice", 2}});
        ASSERT_EQ(Add_Database_User_Media_Source("alice", "Photos", "/volume1/Photos"), 0);
        photos = share_root("Photos");
        // queued() lists this folder; the tests expect the inodes of images lacking thumbnails to
        // show up there by name.
        ASSERT_EQ(Host_Make_Folders("/volume1/" TN_FOLDER_NAME "/queue", 0777), 0);
    }

    // The real inode of a file of the Photos share.
    long long file_inode(const std::string& name)
    {
        struct stat st;
        EXPECT_EQ(stat(root.path(photos.path + "/" + name).c_str(), &st), 0) << name;
        // The thumbnail folder of a file is named by this inode, and the batches report it as the
        // image's inode.
        return (long long)st.st_ino;
    }

    // Thumbnails made for the file's present content (record "info.json"), or the tools' failure on
    // it (record "failed").
    void thumbnail_record(const std::string& name, const char* record = "info.json")
    {
        struct stat st;
        ASSERT_EQ(stat(root.path(photos.path + "/" + name).c_str(), &st), 0);
        std::string item = "/volume1/" TN_FOLDER_NAME "/" + std::to_string((long long)st.st_ino);
        ASSERT_EQ(Host_Make_Folders(item, 0755), 0);
        // mtime and size are copied from the file's current stat, so the record matches the file
        // as it is now.
        Write_File(Lm_Path(item + "/" + record), "{\"mtime\":" + std::to_string((long long)st.st_mtime) +
                                                     ",\"size\":" + std::to_string((long long)st.st_size) + "}");
    }

    std::set<std::string> queued() const
    {
        std::vector<std::string> names = Folder_Names(Lm_Path("/volume1/" TN_FOLDER_NAME "/queue"));
        return std::set<std::string>(names.begin(), names.end());
    }

    // The "inode" values of the request's images, in order.
    std::vector<long long> requested(const char* request)
    {
        // Reads img_list from the request in LM_AI_RUN_DIR. An entry without an inode key is
        // pushed as 0, because the lookup's result is ignored.
        RAIIful_Json json(Json_From_File((LM_AI_RUN_DIR "/" + std::string(request)).c_str()));
        json_object* list = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(json, "img_list", &list), 0);
        std::vector<long long> inodes;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            int64_t inode = 0;
            Json_Dict_Find_Int64(Json_List_Child(list, i), "inode", &inode);
            inodes.push_back(inode);
        }
        return inodes;
    }
};

TEST_F(RecognitionBatches, SetAsideImagesAreMadeUpFromLaterRowsAndTheirThumbnailsQueued)
{
    switches(true, false);
    Fx_Media video;
    video.type = "video";
    // The video and the GIF are left out by the selection below, which keeps only non-GIF images
    // not yet marked by image_recog.
    add_media(photos, "clip.mp4", video);
    add_media(photos, "anim.GIF");
    {
        Lm_Kept_Connection_Scope one_connection;
        for (int i = 0; i < 330; ++i)
            add_media(photos, "p" + std::to_string(i) + ".jpg");
    }
    // The selection's own order, whatever plan the catalogue picks for it.
    std::vector<std::string> order;
    RAIIful_Sqlite db;
    ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    // The same conditions as the pending selection; its row order is taken as the order of the
    // batch.
    Lm_Statement select(db, "SELECT name, inFile FROM LM_Media WHERE `type` = 'image' AND name NOT LIKE '%.gif' AND "
                            "(`image_recog` IS NULL OR `image_recog` != 1);");
    std::vector<long long> inodes;
    ASSERT_EQ(select.Each_Row([&](const Lm_Statement& row) {
        order.push_back(row.Col_Text(0));
        inodes.push_back(row.Col_Int(1));
    }),
              0);
    ASSERT_EQ(order.size(), 330u);

    // 20 of the first 300 rows and 5 of the next 20 lack thumbnails; the last 10 have them but lie
    // past what the batch reads.
    std::vector<long long> expected;
    std::set<std::string> lacking;
    for (size_t i = 0; i < order.size(); ++i) {
        // Rows 7, 22, …, 292 (i % 15 == 7) give 20, and rows 301, 305, 309, 313, 317 give 5, for
        // 25 lacking thumbnails. Rows 320..329 all have them.
        bool lacks = (i < 300 && i % 15 == 7) || (i >= 300 && i < 320 && i % 4 == 1);
        if (lacks) {
            lacking.insert(std::to_string(file_inode(order[i])));
            continue;
        }
        thumbnail_record(order[i]);
        // Expected: the 280 ready rows of the first 300 plus the 15 of rows 300..319, in selection
        // order; rows 320..329 are not listed although ready.
        if (i < 320)
            expected.push_back(inodes[i]);
    }
    ASSERT_EQ(lacking.size(), 25u);

    int pending = 0;
    EXPECT_TRUE(Get_Number_Of_Files_Not_Recognition_Exists("face", &pending));
    EXPECT_EQ(pending, 330);
    std::vector<std::string> storages;
    std::vector<long> batch;
    std::vector<std::string> dirs;
    int keep = 1;
    // keep stays 1 here, so the request is written.
    ASSERT_EQ(Write_Recognition_Files("face", storages, batch, dirs, keep), 0);
    EXPECT_EQ(requested(LM_AI_FACE_REQUEST), expected);
    // 295 = 280 + 15; storages and dirs hold one entry for each requested image, in the same
    // order.
    ASSERT_EQ(batch.size(), 295u);
    ASSERT_EQ(dirs.size(), 295u);
    EXPECT_EQ(storages, std::vector<std::string>(295, "volume1"));
    // Each dir is the thumbnail folder named by the image's real inode.
    EXPECT_EQ(dirs[0], "/volume1/" TN_FOLDER_NAME "/" + std::to_string(file_inode(order[0])));
    // Exactly the 25 images lacking thumbnails are queued, by inode, and none of the ready ones
    // are.
    EXPECT_EQ(queued(), lacking);

    EXPECT_EQ(Update_Detect_Done("face", storages, batch), 101);
    EXPECT_TRUE(Get_Number_Of_Files_Not_Recognition_Exists("face", &pending));
    // 330 - 295 = 35 still pending: the 25 without thumbnails and the 10 rows the batch did not
    // read.
    EXPECT_EQ(pending, 35);
    // Marking face detection done leaves the theme column untouched.
    EXPECT_EQ(count("SELECT count(*) FROM LM_Media WHERE theme = 1;"), 0);
}

TEST_F(RecognitionBatches, AFileTheToolsCannotReadIsMarkedDoneAtOnce)
{
    switches(true, true);
    add_media(photos, "broken.jpg");
    add_media(photos, "fine.jpg");
    thumbnail_record("broken.jpg", "failed");
    thumbnail_record("fine.jpg");
    std::vector<std::string> ids, dirs;
    // Only fine.jpg is returned. broken.jpg, whose thumbnail record says "failed", gets theme 1
    // straight away and is not queued.
    ASSERT_EQ(Get_Files_Not_Detect("scene", ids, dirs), 0);
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(one("SELECT group_concat(name || '=' || IFNULL(theme, 0)) FROM LM_Media;"), "broken.jpg=1,fine.jpg=0");
    EXPECT_TRUE(queued().empty());
    // Nothing ready either: no batch, nothing written.
    exec("UPDATE LM_Media SET theme = 1;");
    std::vector<std::string> storages;
    std::vector<long> inodes;
    int keep = 1;
    // With every image already marked there is no batch: -61 and no request file.
    EXPECT_EQ(Write_Recognition_Files("scene", storages, inodes, dirs, keep), -61);
    EXPECT_FALSE(exists(run_file(LM_AI_SCENE_REQUEST)));
}

TEST_F(RecognitionBatches, ASwitchedOffKindCountsNothingAndRequestsAnEmptyBatch)
{
    switches(false, true);
    add_media(photos, "a.jpg");
    thumbnail_record("a.jpg");
    int pending = 7;
    // With face switched off the count returns false and overwrites pending with 0.
    EXPECT_FALSE(Get_Number_Of_Files_Not_Recognition_Exists("face", &pending));
    EXPECT_EQ(pending, 0);
    std::vector<std::string> storages, dirs = {"kept"};
    std::vector<long> inodes;
    int keep = 1;
    // The call still succeeds and writes a request with an empty img_list, and leaves dirs as it
    // was.
    EXPECT_EQ(Write_Recognition_Files("face", storages, inodes, dirs, keep), 0);
    EXPECT_EQ(Read_File(run_file(LM_AI_FACE_REQUEST)), "{\"CMD\":\"do_face_recognition\",\"img_list\":[]}\n");
    EXPECT_EQ(dirs, std::vector<std::string>{"kept"});

    // Withdrawn permission writes no request, even for an empty batch.
    unlink(run_file(LM_AI_FACE_REQUEST).c_str());
    keep = 0;
    // keep 0 refuses both kinds with -103, even for an empty batch.
    EXPECT_EQ(Write_Recognition_Files("face", storages, inodes, dirs, keep), -103);
    EXPECT_EQ(Write_Recognition_Files("scene", storages, inodes, dirs, keep), -103);
    EXPECT_FALSE(exists(run_file(LM_AI_FACE_REQUEST)));
    EXPECT_FALSE(exists(run_file(LM_AI_SCENE_REQUEST)));
}

TEST_F(RecognitionBatches, DoneListsOfUnequalLengthChangeNothing)
{
    images(3);
    // Three inodes against two storages gives -161, and no row is marked.
    EXPECT_EQ(Update_Detect_Done("face", {"volume1", "volume1"}, {1, 2, 3}), -161);
    EXPECT_EQ(count("SELECT count(*) FROM LM_Media WHERE image_recog = 1;"), 0);
    EXPECT_EQ(Update_Detect_Done("scene", {"volume1", "volume1"}, {1, 3}), 101);
    // Scene marking sets theme on inodes 1 and 3 only and leaves image_recog at 0.
    EXPECT_EQ(one("SELECT group_concat(inFile || '=' || IFNULL(theme, 0) || IFNULL(image_recog, 0)) FROM LM_Media;"),
              "1=10,2=00,3=10");
}

TEST_F(RecognitionBatches, TheShortSideIsReadFromTheOneFileNamed1080WithOneExtension)
{
    const std::string upper = thumbnail_folder("upper", "");
    Media_Tool({"/usr/bin/convert", "-size", "1300x1079", "xc:gray", Lm_Path(upper + "/made.jpg")});
    // The short side, 1079, is read from the image itself, so an upper-case extension still counts
    // as 1080.<ext>.
    ASSERT_EQ(rename(Lm_Path(upper + "/made.jpg").c_str(), Lm_Path(upper + "/1080.JPG").c_str()), 0);
    const std::string odd = thumbnail_folder("odd", "");
    // None of an empty extension, two extensions or no extension counts, so this folder gives
    // -161.
    Write_File(Lm_Path(odd + "/1080."), "x");
    Write_File(Lm_Path(odd + "/1080.a.b"), "x");
    Write_File(Lm_Path(odd + "/1080"), "x");
    const std::string unreadable = thumbnail_folder("unreadable", "");
    // The name fits but the content is not an image, so -161 as for a missing folder.
    Write_File(Lm_Path(unreadable + "/1080.jpg"), "not an image");
    struct {
        std::string dir;
        int side;
    } cases[] = {
        {thumbnail_folder("plain", "1620x1080"), 1080}, {upper, 1079}, {odd, -161}, {unreadable, -161},
        {"/volume1/thumbs/missing", -161},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Get_1080_File_Short_Side(c.dir.c_str()), c.side) << c.dir;
}

// The face and scene steps through the stand-in engine: the requests it reads, the answers it
// writes and the library's storing of them fit together.
TEST_F(RecognitionBatches, AFaceBatchGoesThroughTheEngineIntoScaledAndGroupedFaces)
{
    switches(true, true);
    std::vector<std::string> ids = {add_media(photos, "a.jpg"), add_media(photos, "b.jpg")};
    std::vector<std::string> keys;
    for (const char* name : {"a.jpg", "b.jpg"}) {
        thumbnail_record(name);
        const std::string item = "/volume1/" TN_FOLDER_NAME "/" + std::to_string(file_inode(name));
        Media_Tool({"/usr/bin/convert", "-size", "1620x1080", "xc:gray", Lm_Path(item + "/1080.jpg")});
        // The width and height links, 3240 and 2160, are twice the 1620x1080 thumbnail. The stored
        // face boxes are scaled by that factor.
        ASSERT_EQ(symlink("3240", Lm_Path(item + "/width").c_str()), 0);
        ASSERT_EQ(symlink("2160", Lm_Path(item + "/height").c_str()), 0);
    }
    for (const std::string& id : ids)
        keys.push_back("volume1:" + id.substr(id.find(':') + 1));
    auto person = [](const char* name, const char* box) {
        return std::string("{\"box\":[") + box + "],\"person\":\"" + name + "\",\"score\":0.5}";
    };
    Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE),
               "{\"images\":{\"" + keys[0] + "\":{\"faces\":[" + person("ann", "10,20,30,40") + "," +
                   person("bob", "100,100,50,50") + "," + person("cat", "200,10,20,20") +
                   "],\"labels\":[{\"label\":\"Beach\",\"distance\":0.25}]},\"" + keys[1] + "\":{\"faces\":[" +
                   person("bob", "1,2,3,4") + "," + person("ann", "5,5,10,10") +
                   "],\"labels\":[{\"label\":\"Sky\",\"distance\":0.5},{\"label\":\"Beach\",\"distance\":0.75}]}}}");

    std::vector<std::string> storages, dirs;
    std::vector<long> inodes;
    int keep = 1;
    // The face steps: request, engine run, storing the faces, done marks, then the clustering
    // request, run and storing of groups. Each step reads what the one before it wrote.
    ASSERT_EQ(Write_Recognition_Files("face", storages, inodes, dirs, keep), 0);
    ASSERT_EQ(Execute_Recognition_Command("face", keep), 0);
    EXPECT_EQ(Update_Face_Result(), 0);
    EXPECT_EQ(Update_Detect_Done("face", storages, inodes), 101);
    ASSERT_EQ(Write_Face_Clustering_Request_File(), 0);
    ASSERT_EQ(Execute_Recognition_Command("clustering", keep), 0);
    EXPECT_EQ(Update_Cluster_Result(), 0);
    EXPECT_TRUE(exists(Lm_Path(LM_AI_CLUSTER_MARKER)));
    // People numbered by first appearance in the clustering request, images in (storage, inode) order.
    EXPECT_EQ(one("SELECT group_concat(f, ' ') FROM (SELECT face_id || ':' || locx || ',' || locy || ',' || width || "
                  "',' || height || '=' || group_id AS f FROM face ORDER BY inode, face_id);"),
              "1:20,40,60,80=1 2:200,200,100,100=2 3:400,20,40,40=3 1:2,4,6,8=2 2:10,10,20,20=1");

    storages.clear(), inodes.clear(), dirs.clear();
    ASSERT_EQ(Write_Recognition_Files("scene", storages, inodes, dirs, keep), 0);
    ASSERT_EQ(Execute_Recognition_Command("scene", keep), 0);
    EXPECT_EQ(Update_Scene_Result(), 0);
    EXPECT_EQ(Update_Detect_Done("scene", storages, inodes), 101);
    // Inodes are taken relative to a.jpg's; the expected text assumes b.jpg's inode is exactly one
    // more.
    EXPECT_EQ(one("SELECT group_concat(inode || scene_id || scene_distance, ' ') FROM (SELECT (inode - " +
                  ids[0].substr(ids[0].find(':') + 1) + ") AS inode, scene_id, scene_distance FROM scene ORDER BY "
                  "inode, scene_id);"),
              "0Beach0.25 1Beach0.75 1Sky0.5");
    // After both kinds have run, both images carry both done flags.
    EXPECT_EQ(count("SELECT count(*) FROM LM_Media WHERE image_recog = 1 AND theme = 1;"), 2);
}

}  // namespace
