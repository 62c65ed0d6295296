// Storing the engine's answers (faces with their boxes scaled to the image, scene labels, clusters)
// and writing the clustering and deletion requests, from answer files written here as the engine
// writes them.
#include "tests/smart/recognition_world.h"

#include "catalogue/indexing/removed_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixture helpers that write the engine's face answer as JSON text and read the stored faces back
// as a single string, so each image's case checks one value.
class RecognitionResults : public RecognitionWorld {
protected:
    // "face_id|locx|locy|width|height" of the image's faces, by face_id, one per line.
    std::string faces(long long inode)
    {
        return one("SELECT group_concat(f, ' ') FROM (SELECT face_id || '|' || locx || '|' || locy || '|' || width || "
                   "'|' || height AS f FROM face WHERE inode = " +
                   std::to_string(inode) + " ORDER BY face_id);");
    }

    // The default adds a face_score of 0.5, which is why every stored face is checked against
    // quality 0.5; passing an empty string leaves the score out, as inode 9's first face does.
    static std::string face(long long id, const std::string& box, const std::string& more = ", \"face_score\": 0.5")
    {
        return "{\"face_box\": [" + box + "], \"face_id\": " + std::to_string(id) + more + "}";
    }

    // An empty dir leaves thumbnail_dir out of the entry, as inode 4 needs; the result text can be
    // swapped out, as inode 6 does with "result": 1.
    static std::string entry(long long inode, const std::string& dir, const std::string& faces,
                             const std::string& result = "\"result\": 0, ")
    {
        std::string thumbnail = dir.empty() ? "" : "\"thumbnail_dir\": \"" + dir + "\", ";
        return "{" + result + thumbnail + "\"storage\": \"volume1\", \"inode\": " + std::to_string(inode) +
               ", \"face_list\": [" + faces + "]}";
    }

    // Keeps counting across calls within one test, so a second waiting_faces call goes on from the
    // last id; in the clustering test that second call gives face 104.
    long long next_face_ = 100;

    // Waiting faces (group -1) on the images given, face ids 100, 101 ... in the order given.
    void waiting_faces(const std::vector<std::pair<std::string, long long>>& images)
    {
        SmartDB::DBManager manager;
        for (const auto& image : images) {
            SmartDB::FaceInfo f = face_info(image.first, image.second, next_face_++);
            ASSERT_GT(manager.Add_Face_Info(f), 0);
        }
    }
    // The static face() above hides SmartWorld::face inside this class, so this wrapper names the
    // base to reach it.
    static SmartDB::FaceInfo face_info(const std::string& storage, long long inode, long long id)
    {
        return SmartWorld::face(storage, inode, id);
    }
};

TEST_F(RecognitionResults, FaceBoxesAreScaledToTheImageAndIncompleteEntriesStoreNothing)
{
    images(10);
    // For doubled the original's short side is 2160 over the thumbnail's 1080, a ratio of 2, so
    // the box 10, 20, 30, 40 is stored as 20, 40, 60, 80.
    const std::string doubled = thumbnail_folder("doubled", "1620x1080", 3240, 2160);
    const std::string small = thumbnail_folder("small", "1300x1079", 1300, 1079);
    const std::string unsized = thumbnail_folder("unsized", "1620x1080");
    const std::string empty = thumbnail_folder("empty", "");
    const std::string box = "10, 20, 30, 40";
    // Each image is a separate case. In inode 7, -5 doubled is below 0 and is stored as 0, and
    // 1500000000 doubled is 3000000000, past 2147483647, so only that face is dropped. In inode 8
    // a repeated face_id 1 stops the image, so its face 2 is lost too.
    Write_File(run_file(LM_AI_FACE_ANSWER),
               "{\"img_list\": [" + entry(1, doubled, face(1, box)) + ", " + entry(2, small, face(1, box)) + ", " +
                   entry(3, unsized, face(1, box)) + ", " + entry(4, "", face(1, box)) + ", " +
                   entry(5, empty, face(1, box)) + ", " + entry(6, doubled, face(1, box), "\"result\": 1, ") + ", " +
                   entry(7, doubled,
                         face(1, "-5, 20, 30, 40") + ", " + face(2, "10, 20, 30, 1500000000") + ", " +
                             face(3, box)) +
                   ", " + entry(8, small, face(1, box) + ", " + face(1, "1, 1, 1, 1") + ", " + face(2, box)) + ", " +
                   entry(9, small, face(1, box, "") + ", " + face(2, "1, 2, 3") + ", " + face(3, box)) + "]}");

    // Entries that store nothing still leave the call returning 0.
    EXPECT_EQ(Update_Face_Result(), 0);
    struct {
        long long inode;
        const char* stored;
    } expected[] = {
        {1, "1|20|40|60|80"},           // short side 2160 over a 1080 thumbnail
        {2, "1|10|20|30|40"},           // short side 1079: kept as the engine gave it
        {3, "1|10|20|30|40"},           // no size links: ratio 1
        {4, "<none>"},                  // no thumbnail folder named
        {5, "<none>"},                  // no 1080 thumbnail in it
        {6, "<none>"},                  // not processed
        {7, "1|0|40|60|80 3|20|40|60|80"},  // below 0 becomes 0; past 2^31 - 1 skips that face alone
        {8, "1|10|20|30|40"},           // the repeated face ends the image
        {9, "3|10|20|30|40"},           // no score, a short box: those faces skipped
    };
    for (const auto& e : expected)
        EXPECT_EQ(faces(e.inode), e.stored) << "inode " << e.inode;
    // Every stored face is waiting (group -1) and carries its score as quality.
    EXPECT_EQ(count("SELECT count(*) FROM face WHERE group_id != -1 OR quality != 0.5;"), 0);

    // A top-level array and a missing file both fail with -161, while an empty object stores
    // nothing and succeeds.
    Write_File(run_file(LM_AI_FACE_ANSWER), "[1, 2]");
    EXPECT_EQ(Update_Face_Result(), -161);
    unlink(run_file(LM_AI_FACE_ANSWER).c_str());
    EXPECT_EQ(Update_Face_Result(), -161);
    Write_File(run_file(LM_AI_FACE_ANSWER), "{}");
    EXPECT_EQ(Update_Face_Result(), 0);
}

TEST_F(RecognitionResults, ABatchStoredTwiceKeepsOneSceneRowPerLabel)
{
    images(3);
    // Only inode 1 is stored and only its labels that have a distance: Sky has none, inode 2 has
    // result 2 and inode 3 has no result key.
    Write_File(run_file(LM_AI_SCENE_ANSWER),
               R"({"img_list": [
                   {"result": 0, "storage": "volume1", "inode": 1,
                    "scene_list": [{"scene_label": "Beach", "distance": 0.5}, {"scene_label": "Dog", "distance": 0.25},
                                   {"scene_label": "Sky"}]},
                   {"result": 2, "storage": "volume1", "inode": 2, "scene_list": [{"scene_label": "Cat", "distance": 1}]},
                   {"storage": "volume1", "inode": 3, "scene_list": [{"scene_label": "Cat", "distance": 1}]}]})");
    EXPECT_EQ(Update_Scene_Result(), 0);
    // The batch is stored a second time to show that repeating it adds no duplicate rows.
    EXPECT_EQ(Update_Scene_Result(), 0);
    EXPECT_EQ(one("SELECT group_concat(inode || ':' || scene_id || '=' || scene_distance, ' ') FROM "
                  "(SELECT * FROM scene ORDER BY inode, scene_id);"),
              "1:Beach=0.5 1:Dog=0.25");
    // Text that does not parse as JSON fails with -161.
    Write_File(run_file(LM_AI_SCENE_ANSWER), "nothing");
    EXPECT_EQ(Update_Scene_Result(), -161);
}

TEST_F(RecognitionResults, ClusteringIsRequestedForMoreThanFourFacesUntilTheFirstAnswer)
{
    images(10);
    row("volume2", 5);
    const std::string request = run_file(LM_AI_CLUSTER_REQUEST);
    // Four waiting faces get ids 100 to 103 in this order; volume2's image was added just above so
    // that face 101 has a row to point at.
    waiting_faces({{"volume1", 10}, {"volume2", 5}, {"volume1", 9}, {"volume1", 10}});
    // Four waiting faces are not enough before any answer: the call returns 11 and writes no
    // request.
    EXPECT_EQ(Write_Face_Clustering_Request_File(), 11);
    EXPECT_FALSE(exists(request));

    // The fifth face, 104 on inode 9, passes the threshold. The request groups faces by image,
    // ordered by storage and then inode, so volume1 9 comes before volume1 10 and volume2 comes
    // last.
    waiting_faces({{"volume1", 9}});
    EXPECT_EQ(Write_Face_Clustering_Request_File(), 0);
    EXPECT_EQ(Read_File(request),
              R"({"CMD":"do_face_clustering","img_list":[{"storage":"volume1","inode":9,"face_list":[102,104]},)"
              R"({"storage":"volume1","inode":10,"face_list":[100,103]},{"storage":"volume2","inode":5,"face_list":[101]}]})"
              "\n");

    // The answer: one face placed, one sent back unclustered, an unprocessed entry left alone.
    exec("UPDATE face SET group_id = 3 WHERE face_id = 103;");
    // Face 100 takes cluster 7. Face 103 was just put in group 3 but comes back without a
    // cluster_id, so it returns to -1. Inode 9 has result 1, so face 102 keeps -1.
    Write_File(run_file(LM_AI_CLUSTER_ANSWER),
               R"({"img_list": [{"result": 0, "storage": "volume1", "inode": 10,
                                 "face_list": [{"face_id": 100, "cluster_id": 7}, {"face_id": 103}]},
                                {"result": 1, "storage": "volume1", "inode": 9,
                                 "face_list": [{"face_id": 102, "cluster_id": 8}]}]})");
    EXPECT_EQ(Update_Cluster_Result(), 0);
    EXPECT_EQ(one("SELECT group_concat(face_id || '=' || group_id, ' ') FROM (SELECT * FROM face ORDER BY face_id);"),
              "100=7 101=-1 102=-1 103=-1 104=-1");
    // The marker records that a first answer has arrived, which lowers the threshold below.
    EXPECT_TRUE(exists(Lm_Path(LM_AI_CLUSTER_MARKER)));

    // After the first answer a single waiting face is enough.
    exec("UPDATE face SET group_id = 1 WHERE face_id != 104;");
    unlink(request.c_str());
    EXPECT_EQ(Write_Face_Clustering_Request_File(), 0);
    EXPECT_EQ(Read_File(request),
              R"({"CMD":"do_face_clustering","img_list":[{"storage":"volume1","inode":9,"face_list":[104]}]})"
              "\n");
    exec("UPDATE face SET group_id = 1;");
    // With no waiting face the call returns 11 again.
    EXPECT_EQ(Write_Face_Clustering_Request_File(), 11);
}

TEST_F(RecognitionResults, AClusteringAnswerWithoutImagesStillMakesTheMarker)
{
    // A top-level array fails and makes no marker; an empty object counts as an answer and makes
    // one.
    Write_File(run_file(LM_AI_CLUSTER_ANSWER), "[]");
    EXPECT_EQ(Update_Cluster_Result(), -161);
    EXPECT_FALSE(exists(Lm_Path(LM_AI_CLUSTER_MARKER)));
    Write_File(run_file(LM_AI_CLUSTER_ANSWER), "{}");
    EXPECT_EQ(Update_Cluster_Result(), 0);
    EXPECT_TRUE(exists(Lm_Path(LM_AI_CLUSTER_MARKER)));
}

TEST_F(RecognitionResults, DeletionRequestsCopyTheTakenOverListOnlyWhenItIsAList)
{
    const std::string list = Lm_Path(LM_REMOVED_FILE_LIST_TEMP);
    const std::string faces = run_file(LM_AI_FACE_DELETE_REQUEST), nli = run_file(LM_AI_SEARCH_DELETE_REQUEST);
    // With no taken-over list, and then with an object in place of a list, the call fails and
    // writes neither request.
    EXPECT_EQ(Write_Delete_Request_File(), -161);
    Write_File(list, "{}");
    EXPECT_EQ(Write_Delete_Request_File(), -161);
    EXPECT_FALSE(exists(faces));
    EXPECT_FALSE(exists(nli));

    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the expected text shows
    // the inode copied digit for digit.
    Write_File(list, R"([{"storage": "volume1", "inode": 12}, {"storage": "archive2", "inode": 9007199254740993}])");
    EXPECT_EQ(Write_Delete_Request_File(), 0);
    const std::string images = R"("img_list":[{"storage":"volume1","inode":12},{"storage":"archive2","inode":9007199254740993}]})";
    // Both requests carry the same img_list and differ only in CMD.
    EXPECT_EQ(Read_File(faces), "{\"CMD\":\"remove_face_data\"," + images + "\n");
    EXPECT_EQ(Read_File(nli), "{\"CMD\":\"remove_nli_data\"," + images + "\n");
}

}  // namespace
