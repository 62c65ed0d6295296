// The recognition engine's stand-in, run as a real child on request files: answers beside the
// request, progress, the store shared by overlapping runs, clustering, search, deletion and knobs.
#include "tests/support/media_maker.h"

#include "base/root_path.h"
#include "host/json_layer.h"
#include "host/tools/ai_engine.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

// Requests are written into this folder, and answers appear beside them. Both macros are logical
// paths that go through Lm_Path.
#define RUN_DIR LM_INSTALL_ROOT "/smart-album/run"
#define ENGINE_LINK LM_INSTALL_ROOT "/smart-album/bin/ai_engine_dir/ai_engine"

class AiEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture folder must exist before a test writes AI_ENGINE_FIXTURE_FILE into it.
        ASSERT_EQ(Host_Make_Folders(HOST_FIXTURE_DIR, 0755), 0);
        // Two 1080 thumbnails of opposite content (their hashes differ in every bit) and a copy of
        // the first.
        Thumbnail("/volume1/.@thumbnail/12", "gradient:white-black");
        // 12 and 13 are opposite gradients. The copy under /volmain serves as the search-by-image
        // query, which must find 12 and not 13.
        Thumbnail("/volume1/.@thumbnail/13", "gradient:black-white");
        Thumbnail("/volmain/.@thumbnail/99", "gradient:white-black");
    }

    // Each thumbnail folder holds a 1080x720 1080.jpg made by convert. The face boxes in hash mode
    // must fit within that size.
    static void Thumbnail(const std::string& folder, const std::string& content)
    {
        ASSERT_EQ(Host_Make_Folders(folder, 0755), 0);
        Media_Tool({"/usr/bin/convert", "-size", "1080x720", content, Lm_Path(folder + "/1080.jpg")});
    }

    // Writes the request and runs the engine the way the library does: its link, "--input_json"
    // and the rooted request path. The exit status, or 128 + signal.
    int Run(const std::string& name, const std::string& request, const std::vector<std::string>& env = {},
            std::string* err = nullptr)
    {
        Write_File(Lm_Path(RUN_DIR "/" + name), request);
        // The engine is given extra environment in env, and its output goes to err when one is
        // passed, for messages on failure.
        return Run_Program({Lm_Path(ENGINE_LINK), "--input_json", Lm_Path(RUN_DIR "/" + name)}, nullptr, err, env);
    }

    // The engine writes its answer for name.json as name-Out.json, so Answer takes the answer's
    // name, for example "face-Out.json".
    static std::string Answer(const std::string& name) { return Read_File(Lm_Path(RUN_DIR "/" + name)); }
    static bool Exists(const std::string& logical) { return access(Lm_Path(logical).c_str(), F_OK) == 0; }

    // Builds a request for cmd with one entry per inode, all on volume1, each naming
    // /volume1/.@thumbnail/<inode>. A comma goes before every entry but the first, so {12, 13}
    // gives two entries.
    static std::string Recognition(const char* cmd, const std::vector<int>& inodes)
    {
        std::string list;
        for (int inode : inodes)
            list += std::string(list.empty() ? "" : ",") + "{\"storage\":\"volume1\",\"inode\":" +
                    std::to_string(inode) + ",\"thumbnail_dir\":\"/volume1/.@thumbnail/" + std::to_string(inode) + "\"}";
        return std::string("{\"CMD\":\"") + cmd + "\",\"img_list\":[" + list + "]}";
    }

    TestRoot root_;
};

// The fixture is keyed "storage:inode". 12 has faces of ann and bob, a Beach label and the word
// "holiday". 13 has bob and a face without a person, plus Sea and Beach labels.
const char* const kTwoFaces =
    "{\"images\":{\"volume1:12\":{\"faces\":[{\"box\":[10,20,30,40],\"person\":\"ann\",\"score\":0.9},"
    "{\"box\":[500,100,60,60],\"person\":\"bob\",\"score\":0.75}],\"labels\":[{\"label\":\"Beach\",\"distance\":0.2}],"
    "\"words\":[\"holiday\"]},"
    "\"volume1:13\":{\"faces\":[{\"box\":[1,2,3,4],\"person\":\"bob\",\"score\":0.5},{\"box\":[7,8,9,9],\"score\":0.4}],"
    "\"labels\":[{\"label\":\"Sea\",\"distance\":0.3},{\"label\":\"Beach\",\"distance\":0.6}]}}}";

TEST_F(AiEngine, FixtureFacesAreAnsweredBesideTheRequestAndARerunIsByteIdentical)
{
    Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE), kTwoFaces);
    std::string request = Recognition("do_face_recognition", {12, 13});
    std::string out;
    ASSERT_EQ(Run("face.json", request, {}, &out), 0) << out;
    std::string first = Answer("face-Out.json");
    // Faces are numbered 1, 2 in fixture order within each image. The person names stay in the
    // store and do not appear in the answer.
    EXPECT_EQ(first,
              "{\"img_list\":[{\"result\":0,\"thumbnail_dir\":\"/volume1/.@thumbnail/12\",\"storage\":\"volume1\","
              "\"inode\":12,\"face_list\":[{\"face_box\":[10,20,30,40],\"face_id\":1,\"face_score\":0.9},"
              "{\"face_box\":[500,100,60,60],\"face_id\":2,\"face_score\":0.75}]},{\"result\":0,\"thumbnail_dir\":"
              "\"/volume1/.@thumbnail/13\",\"storage\":\"volume1\",\"inode\":13,\"face_list\":[{\"face_box\":[1,2,3,4],"
              "\"face_id\":1,\"face_score\":0.5},{\"face_box\":[7,8,9,9],\"face_id\":2,\"face_score\":0.4}]}]}\n");
    // The progress file holds the command and done / total of the latest run.
    EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/smart-album/log/task-progress.json")),
              "{\"CMD\":\"do_face_recognition\",\"img_list\":\"2 / 2\"}\n");

    // The same request gives the same bytes. The request log gains one line per run, listing the
    // keys in order.
    ASSERT_EQ(Run("face.json", request), 0);
    EXPECT_EQ(Answer("face-Out.json"), first);
    EXPECT_EQ(Read_File(Lm_Path(AI_ENGINE_REQUEST_LOG)),
              "do_face_recognition volume1:12 volume1:13\ndo_face_recognition volume1:12 volume1:13\n");

    // Clustering: one ID per person in order of first appearance, kept across runs; a face
    // without a person gets none.
    const std::string clustering = "{\"CMD\":\"do_face_clustering\",\"img_list\":[{\"storage\":\"volume1\","
                                   "\"inode\":13,\"face_list\":[1,2]},{\"storage\":\"volume1\",\"inode\":12,"
                                   "\"face_list\":[1,2]}]}";
    // 13 comes first here: bob gets 1 and the unnamed face gets none. Then 12: ann is new and gets
    // 2, and bob keeps 1.
    ASSERT_EQ(Run("face_clustering.json", clustering), 0);
    const std::string clusters = "{\"img_list\":[{\"result\":0,\"storage\":\"volume1\",\"inode\":13,\"face_list\":"
                                 "[{\"face_id\":1,\"cluster_id\":1},{\"face_id\":2}]},{\"result\":0,\"storage\":"
                                 "\"volume1\",\"inode\":12,\"face_list\":[{\"face_id\":1,\"cluster_id\":2},"
                                 "{\"face_id\":2,\"cluster_id\":1}]}]}\n";
    EXPECT_EQ(Answer("face_clustering-Out.json"), clusters);
    // A rerun keeps the IDs from the first run.
    ASSERT_EQ(Run("face_clustering.json", clustering), 0);
    EXPECT_EQ(Answer("face_clustering-Out.json"), clusters);
    EXPECT_EQ(Read_File(Lm_Path(LM_INSTALL_ROOT "/smart-album/log/task-progress.json")),
              "{\"CMD\":\"do_face_clustering\",\"img_list\":\"2 / 2\"}\n");

    // An empty list gets an empty answer.
    ASSERT_EQ(Run("scene.json", "{\"CMD\":\"do_scene_recognition\",\"img_list\":[]}"), 0);
    // The empty scene request still writes an answer, with an empty img_list.
    EXPECT_EQ(Answer("scene-Out.json"), "{\"img_list\":[]}\n");
}

// Without a fixture: each image's answer comes from its key, with faces inside the thumbnail and
// labels of the known 36, and people recur across images.
TEST_F(AiEngine, HashModeAnswersFromTheKeyWithFacesInsideTheThumbnail)
{
    // Inodes 1000 to 1011 are links to folder 12. Every key has the same 1080x720 image but a
    // different key, so answers differ by key alone.
    std::vector<int> inodes;
    for (int i = 0; i < 12; ++i) {
        inodes.push_back(1000 + i);
        ASSERT_EQ(symlink(Lm_Path("/volume1/.@thumbnail/12").c_str(),
                          Lm_Path("/volume1/.@thumbnail/" + std::to_string(1000 + i)).c_str()),
                  0);
    }
    ASSERT_EQ(Run("face.json", Recognition("do_face_recognition", inodes)), 0);
    ASSERT_EQ(Run("scene.json", Recognition("do_scene_recognition", inodes)), 0);
    RAIIful_Json faces(Json_From_File(RUN_DIR "/face-Out.json"));
    RAIIful_Json scenes(Json_From_File(RUN_DIR "/scene-Out.json"));
    json_object* face_list = nullptr;
    json_object* scene_list = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(faces, "img_list", &face_list), 0);
    ASSERT_EQ(Json_Dict_Find_Obj(scenes, "img_list", &scene_list), 0);
    // One entry per requested inode, in request order.
    ASSERT_EQ(Json_List_Size(face_list), 12);
    int total_faces = 0;
    for (int i = 0; i < 12; ++i) {
        json_object* list = nullptr;
        ASSERT_EQ(Json_Dict_Find_Obj(Json_List_Child(face_list, i), "face_list", &list), 0);
        EXPECT_LE(Json_List_Size(list), 2);
        total_faces += Json_List_Size(list);
        for (int j = 0; j < Json_List_Size(list); ++j) {
            json_object* box = nullptr;
            ASSERT_EQ(Json_Dict_Find_Obj(Json_List_Child(list, j), "face_box", &box), 0);
            int x = json_object_get_int(Json_List_Child(box, 0)), y = json_object_get_int(Json_List_Child(box, 1));
            int w = json_object_get_int(Json_List_Child(box, 2)), h = json_object_get_int(Json_List_Child(box, 3));
            // Each box lies within the 1080x720 thumbnail.
            EXPECT_TRUE(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= 1080 && y + h <= 720) << x << " " << y;
        }
        ASSERT_EQ(Json_Dict_Find_Obj(Json_List_Child(scene_list, i), "scene_list", &list), 0);
        // Each image gets one to three labels, each from the list below.
        EXPECT_GE(Json_List_Size(list), 1);
        EXPECT_LE(Json_List_Size(list), 3);
        for (int j = 0; j < Json_List_Size(list); ++j) {
            const char* label = nullptr;
            ASSERT_EQ(Json_Dict_Find_Str(Json_List_Child(list, j), "scene_label", &label), 0);
            // Spaces on both sides keep a label from matching part of another name.
            EXPECT_NE(std::string(" Beach Beverage Bicycle Bird Boat Car Cat Cloud Desert Dessert Document Dog "
                                  "Electronics Fish Flower Food Forest Fruit Garden Harbor Market Moon Motorcycle "
                                  "Mountain Rain Restaurant Road Sea Skyscraper Snow Station Sun Train Vegetable "
                                  "Waterfall Wedding ")
                          .find(std::string(" ") + label + " "),
                      std::string::npos)
                << label;
        }
    }
    // With 12 keys and 0 to 2 faces each, more than 5 faces overall is expected.
    EXPECT_GT(total_faces, 5);  // 12 keys with 0 to 2 faces each

    // Fewer distinct clusters than faces: people recur.
    std::string clustering = "{\"CMD\":\"do_face_clustering\",\"img_list\":[";
    // Faces 1 and 2 are asked for in every image, even ones with fewer faces.
    for (int i = 0; i < 12; ++i)
        clustering += std::string(i ? "," : "") + "{\"storage\":\"volume1\",\"inode\":" + std::to_string(1000 + i) +
                      ",\"face_list\":[1,2]}";
    ASSERT_EQ(Run("face_clustering.json", clustering + "]}"), 0);
    std::string answer = Answer("face_clustering-Out.json");
    int clustered = 0, highest = 0;
    // 13 is the length of "\"cluster_id\":", so atoi reads the number that follows it.
    for (size_t at = answer.find("\"cluster_id\":"); at != std::string::npos; at = answer.find("\"cluster_id\":", at + 1)) {
        ++clustered;
        highest = std::max(highest, atoi(answer.c_str() + at + 13));
    }
    // Every face found gets a cluster.
    EXPECT_EQ(clustered, total_faces);
    // If the highest ID is below the number of faces, then counting from 1, at least two faces
    // share a cluster.
    EXPECT_LT(highest, total_faces);
}

TEST_F(AiEngine, SearchFindsByWordsAndByImageAndDeletionForgets)
{
    // The query is passed without its closing brace, and the lambda appends the command and the
    // brace.
    auto search = [&](const std::string& query) {
        return Run("nli_search.json", query + ",\"CMD\":\"do_nli_searching\"}");
    };
    // With nothing stored, the engine exits with its empty-store code and writes no answer.
    EXPECT_EQ(search("{\"search_by_text\":\"beach\""), AI_ENGINE_EXIT_EMPTY_STORE);
    EXPECT_FALSE(Exists(RUN_DIR "/nli_search-Out.json"));

    Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE), kTwoFaces);
    // Scene recognition under the fixture fills the store that search reads.
    ASSERT_EQ(Run("scene.json", Recognition("do_scene_recognition", {12, 13})), 0);
    // Both have Beach; 12 also "holiday": it matches both words and comes first.
    ASSERT_EQ(search("{\"search_by_text\":\"Holiday beach\""), 0);
    EXPECT_EQ(Answer("nli_search-Out.json"),
              "{\"search_result_list\":[{\"storage\":\"volume1\",\"inode\":12,\"distance\":0.1},"
              "{\"storage\":\"volume1\",\"inode\":13,\"distance\":0.35}]}\n");
    // Equal matches still differ by 0.001 at least, in the order of their keys.
    ASSERT_EQ(search("{\"search_by_text\":\"beach\""), 0);
    EXPECT_EQ(Answer("nli_search-Out.json"),
              "{\"search_result_list\":[{\"storage\":\"volume1\",\"inode\":12,\"distance\":0.1},"
              "{\"storage\":\"volume1\",\"inode\":13,\"distance\":0.101}]}\n");
    // By image: a query image under /volmain finds the image of the same content, not its opposite.
    ASSERT_EQ(search("{\"search_by_img\":\"/volmain/.@thumbnail/99\""), 0);
    EXPECT_EQ(Answer("nli_search-Out.json"),
              "{\"search_result_list\":[{\"storage\":\"volume1\",\"inode\":12,\"distance\":0.0}]}\n");
    // A query folder with no image ends the run with the no-query code.
    EXPECT_EQ(search("{\"search_by_img\":\"/volmain/.@thumbnail/none\""), AI_ENGINE_EXIT_NO_QUERY);

    // Deletion requests get no answer; dropping the search data of every image empties the store,
    // dropping an image's faces leaves its faces unknown to clustering.
    const std::string both = "\"img_list\":[{\"storage\":\"volume1\",\"inode\":12},{\"storage\":\"volume1\",\"inode\":13}]}";
    // remove_nli_data writes no answer, and it empties the search store for both images.
    ASSERT_EQ(Run("nli-delete.json", "{\"CMD\":\"remove_nli_data\"," + both), 0);
    EXPECT_FALSE(Exists(RUN_DIR "/nli-delete-Out.json"));
    ASSERT_EQ(search("{\"search_by_text\":\"beach\""), AI_ENGINE_EXIT_EMPTY_STORE);

    // Faces for 12 are stored first, so their removal is what makes clustering give face 1 no
    // cluster_id.
    ASSERT_EQ(Run("face.json", Recognition("do_face_recognition", {12})), 0);
    ASSERT_EQ(Run("face-delete.json", "{\"CMD\":\"remove_face_data\"," + both), 0);
    ASSERT_EQ(Run("face_clustering.json", "{\"CMD\":\"do_face_clustering\",\"img_list\":[{\"storage\":\"volume1\","
                                          "\"inode\":12,\"face_list\":[1]}]}"),
              0);
    EXPECT_EQ(Answer("face_clustering-Out.json"), "{\"img_list\":[{\"result\":0,\"storage\":\"volume1\",\"inode\":12,"
                                                  "\"face_list\":[{\"face_id\":1}]}]}\n");
}

// Runs that overlap each store their images: the store is replaced whole under its lock.
TEST_F(AiEngine, OverlappingRunsKeepEveryImage)
{
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        std::string name = "face" + std::to_string(i) + ".json";
        // i % 2 alternates inode 12 and 13. The second inode, 2000 + i, has no thumbnail.
        Write_File(Lm_Path(RUN_DIR "/" + name), Recognition("do_face_recognition", {12 + i % 2 * 1, 2000 + i}));
        // All four children run at once, each storing into the same store file.
        pid_t pid = fork();
        if (pid == 0) {
            // The child's output goes to /dev/null so it does not mix into the test's own output.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string engine = Lm_Path(ENGINE_LINK), path = Lm_Path(RUN_DIR "/" + name);
            execl(engine.c_str(), engine.c_str(), "--input_json", path.c_str(), (char*)nullptr);
            // If exec fails, _exit ends the forked copy without running the test's exit handlers,
            // and 127 shows as a failed status.
            _exit(127);
        }
        children.push_back(pid);
    }
    // Each child must exit 0.
    for (pid_t pid : children) {
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Both 12 and 13 must be in the store after the overlapping runs.
    std::string store = Read_File(Lm_Path(AI_ENGINE_STORE_FILE));
    for (const char* key : {"volume1:12", "volume1:13"})
        EXPECT_NE(store.find(key), std::string::npos) << key;
    // The images without a thumbnail are answered as not processed and not stored.
    EXPECT_EQ(store.find("volume1:200"), std::string::npos);
    // An image without a thumbnail is answered with result -1.
    EXPECT_NE(Answer("face0-Out.json").find("{\"result\":-1,"), std::string::npos);
}

TEST_F(AiEngine, KnobsFromTheEnvironmentAndTheFixture)
{
    const std::string request = Recognition("do_face_recognition", {12});
    // answer null means no answer file is expected. An empty answer means a normal one starting
    // with the img_list's first result. stored tells whether the store file must exist.
    struct Case {
        std::vector<std::string> env;
        const char* fixture;
        int status;
        const char* answer;  // null: none written
        bool stored;
    } cases[] = {
        {{AI_ENGINE_ENV_EXIT "=3"}, nullptr, 3, nullptr, false},
        {{AI_ENGINE_ENV_NO_ANSWER "=1"}, nullptr, 0, nullptr, false},
        {{AI_ENGINE_ENV_BAD_ANSWER "=1"}, nullptr, 0, "this is no JSON {\n", false},
        {{}, "{\"knobs\":{\"exit\":7}}", 7, nullptr, false},
        // Knobs for another command leave this one alone.
        {{}, "{\"knobs\":{\"exit\":7,\"only\":\"do_scene_recognition\"}}", 0, "", true},
        {{AI_ENGINE_ENV_EXIT "=4", AI_ENGINE_ENV_ONLY "=do_nli_searching"}, nullptr, 0, "", true},
        // The environment wins over the fixture.
        {{AI_ENGINE_ENV_EXIT "=5"}, "{\"knobs\":{\"exit\":7}}", 5, nullptr, false},
    };
    for (const Case& c : cases) {
        // The answer and store are removed first, so each case is judged only by its own run.
        unlink(Lm_Path(RUN_DIR "/face-Out.json").c_str());
        unlink(Lm_Path(AI_ENGINE_STORE_FILE).c_str());
        // Cases without a fixture get "{}", so no knobs linger from the previous case.
        Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE), c.fixture ? c.fixture : "{}");
        // The exit status is compared directly, with env given as extra environment.
        EXPECT_EQ(Run("face.json", request, c.env), c.status) << c.fixture;
        if (!c.answer)
            EXPECT_FALSE(Exists(RUN_DIR "/face-Out.json")) << c.fixture;
        else if (*c.answer)
            EXPECT_EQ(Answer("face-Out.json"), c.answer);
        else
            EXPECT_EQ(Answer("face-Out.json").compare(0, 22, "{\"img_list\":[{\"result\""), 0);
        // Only runs that answer normally leave a store behind.
        EXPECT_EQ(Exists(AI_ENGINE_STORE_FILE), c.stored) << c.fixture;
    }
}

// A slow run holds while the test looks at it; the first SIGTERM is survived and reported, the
// second ends the engine.
TEST_F(AiEngine, DelayHoldsTheRunAndTheFirstSigtermsAreIgnored)
{
    // The delay keeps the run alive for 60000 ms, long enough to send signals. ignore_sigterm
    // makes the first SIGTERM survivable.
    Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE), "{\"knobs\":{\"delay_ms\":60000,\"ignore_sigterm\":1}}");
    Write_File(Lm_Path(RUN_DIR "/scene.json"), Recognition("do_scene_recognition", {12, 13}));
    std::string err_path = root_.path("/engine.err");
    pid_t pid = fork();
    if (pid == 0) {
        // stderr goes to a file the test reads to see the "SIGTERM ignored" report.
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err, 2);
        std::string engine = Lm_Path(ENGINE_LINK), path = Lm_Path(RUN_DIR "/scene.json");
        execl(engine.c_str(), engine.c_str(), "--input_json", path.c_str(), (char*)nullptr);
        _exit(127);
    }
    // Polls every 5 ms up to 2000 times, about 10 s, then checks the event once more for the
    // result.
    auto wait_for = [](const std::function<bool()>& event) {
        for (int i = 0; i < 2000 && !event(); ++i)
            usleep(5000);
        return event();
    };
    // The progress file's "0 / 2" is written after the handler is in place.
    ASSERT_TRUE(wait_for([] {
        // Sending SIGTERM before this "0 / 2" appears could reach the engine before its handler is
        // set.
        return Read_File(Lm_Path(LM_INSTALL_ROOT "/smart-album/log/task-progress.json")).find("0 / 2") !=
               std::string::npos;
    }));
    // The first SIGTERM must be reported on stderr and survived.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(wait_for([&] { return Read_File(err_path).find("SIGTERM ignored") != std::string::npos; }));
    int status = 0;
    // WNOHANG returning 0 shows the child is still running after the first signal.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
    // The second SIGTERM ends the engine, seen as death by that signal.
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // A run ended by the signal writes no answer.
    EXPECT_FALSE(Exists(RUN_DIR "/scene-Out.json"));
}

}  // namespace
