// The recognition steps' own cost beside the engine's. A catalogue of 100,000 media of which 300
// JPEGs of camera size wait, each with its thumbnails and two faces of the stand-in engine's fixture
// (people recur, so clustering groups them). One run:
//   floor: the stand-in engine alone on the batch's face, clustering and scene requests (median of three);
//   face step: request, run, store, mark done, clustering request, run, store, as the recognition
//     daemon's worker runs them; scene step: request, run, store, mark done.
// Printed: images per second of each step and the system's share per image (the step's time less the
// engine's floor for the same runs), with the face step's parts outside the engine. Goal: the face step's share at most
// 5 ms per image. Set LUMARO_BENCH_IMAGES to batch fewer images (at most 300).
#include "bench/bench_steps.h"
#include "base/run_argv.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/sql_statement.h"
#include "host/fixture/fixture.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/thumbnail.h"
#include "host/tools/ai_engine.h"
#include "smart/engine_files.h"
#include "smart/recognition.h"
#include "tests/support/test_root.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

typedef std::chrono::steady_clock Clock;

static const int kCatalogue = 100000;
static const int kPeople = 40;

static void must(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "recognition bench: %s failed\n", what);
        exit(1);
    }
}

struct Image {
    long long inode;
    std::string name;
};

// The pending images: copies of one camera-size JPEG in Photos, each with an item folder holding
// copies of one 1080 thumbnail, info.json for its content and the size links.
static std::vector<Image> make_images(int count)
{
    const std::string original = "/volume1/Photos/original.jpg", thumb = "/volume1/Photos/thumb1080.jpg";
    must(run({"/usr/bin/convert", "-size", "4000x3000", "gradient:navy-orange", "-attenuate", "0.4", "+noise",
              "Gaussian", "-quality", "90", Lm_Path(original)}),
         "original image");
    must(run({"/usr/bin/convert", Lm_Path(original), "-resize", "1440x1080", Lm_Path(thumb)}), "1080 thumbnail");
    std::vector<Image> images;
    for (int i = 0; i < count; ++i) {
        Image image;
        image.name = "IMG_" + std::to_string(1000 + i) + ".jpg";
        const std::string path = "/volume1/Photos/" + image.name;
        must(run({"/bin/cp", Lm_Path(original), Lm_Path(path)}), "image copy");
        struct stat st;
        must(stat(Lm_Path(path).c_str(), &st) == 0, "image stat");
        image.inode = (long long)st.st_ino;
        const std::string item = "/volume1/" TN_FOLDER_NAME "/" + std::to_string(image.inode);
        must(Host_Make_Folders(item, 0755) == 0, "item folder");
        must(run({"/bin/cp", Lm_Path(thumb), Lm_Path(item + "/1080.jpg")}), "thumbnail copy");
        Write_File(Lm_Path(item + "/info.json"), "{\"mtime\":" + std::to_string((long long)st.st_mtime) +
                                                     ",\"size\":" + std::to_string((long long)st.st_size) +
                                                     ",\"width\":4000,\"height\":3000,\"orientation\":1}");
        must(symlink("4000", Lm_Path(item + "/width").c_str()) == 0 &&
                 symlink("3000", Lm_Path(item + "/height").c_str()) == 0,
             "size links");
        images.push_back(image);
    }
    return images;
}

// The catalogue: media done long ago, then the pending images, the newest rows, kCatalogue in all.
static void fill_catalogue(const std::vector<Image>& images)
{
    RAIIful_Sqlite db;
    must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
    Lm_Statement root(db, "SELECT inFile FROM LM_Folder WHERE level = 0 AND name = 'Photos';");
    must(root.First() == 1, "Photos folder row");
    long long parent = root.Col_Int(0);
    must(Sqlite_Exec_Statement(db, "BEGIN IMMEDIATE;") == 0, "begin");
    Lm_Statement insert(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, "
                            "height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, image_recog, "
                            "theme) VALUES ('volume1', ?1, ?2, ?3, 'image', 1600000000, 3000000, '1600000000', 4000, "
                            "3000, ?4, '', '', '', 'Photos', '', ?5, ?5);");
    const int done = kCatalogue - (int)images.size();
    for (int i = 0; i < kCatalogue; ++i) {
        bool pending = i >= done;
        insert.Reset();
        insert.Int(1, pending ? images[i - done].inode : 90000000LL + i)
            .Int(2, parent)
            .Text(3, pending ? images[i - done].name : "m" + std::to_string(i) + ".jpg")
            .Text(4, std::to_string(1500000000LL + i * 60));
        if (pending)
            insert.Null(5);
        else
            insert.Int(5, 1);
        must(insert.Run() == 0, "media row");
    }
    must(Sqlite_Exec_Statement(db, "COMMIT;") == 0, "commit");
}

// Two faces per image (boxes in the 1080 thumbnail's pixels) of people who recur, two labels.
static void write_fixture(const std::vector<Image>& images)
{
    std::string text = "{\"images\":{";
    for (size_t i = 0; i < images.size(); ++i)
        text += std::string(i ? "," : "") + "\"volume1:" + std::to_string(images[i].inode) +
                "\":{\"faces\":[{\"box\":[100,200,150,150],\"person\":\"p" + std::to_string(i % kPeople) +
                "\",\"score\":0.9},{\"box\":[700,300,160,160],\"person\":\"p" + std::to_string((i * 7 + 3) % kPeople) +
                "\",\"score\":0.8}],\"labels\":[{\"label\":\"Beach\",\"distance\":0.12},{\"label\":\"Sky\","
                "\"distance\":0.3}]}";
    Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE), text + "}}");
}

static std::string run_path(const std::string& name)
{
    return Lm_Path(LM_AI_RUN_DIR "/" + name);
}

// The engine on a copy of a request, started as the runner starts it but waited for at once.
static double engine_alone(const std::string& request)
{
    auto start = Clock::now();
    int status = -1;
    Run_Options options;
    options.quiet = true;
    must(Run_Argv({LM_AI_ENGINE_PATH, "--input_json", run_path(request)}, &status, nullptr, options) == 0 &&
             status == 0,
         request.c_str());
    return seconds_since(start);
}

static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

static void copy_file(const std::string& from, const std::string& to)
{
    must(run({"/bin/cp", from, to}), "request copy");
}

static double timed(double& total, const std::function<void()>& step)
{
    auto start = Clock::now();
    step();
    double s = seconds_since(start);
    total += s;
    return s;
}

int main()
{
    int count = 300;
    if (const char* text = getenv("LUMARO_BENCH_IMAGES"))
        count = std::max(1, std::min(300, atoi(text)));
    TestRoot root;
    must(prepare_host(), "host");
    must(Set_AI_Album_Enabled("face", 1) == 0 && Set_AI_Album_Enabled("scene", 1) == 0, "switches");
    std::vector<Image> images = make_images(count);
    fill_catalogue(images);
    write_fixture(images);

    // The floor: the same requests the steps write, run by the engine alone.
    std::vector<std::string> storages, dirs;
    std::vector<long> inodes;
    int keep = 1;
    must(Write_Recognition_Files("face", storages, inodes, dirs, keep) == 0 && (int)inodes.size() == count,
         "face request");
    copy_file(run_path(LM_AI_FACE_REQUEST), run_path("floor-face.json"));
    storages.clear(), inodes.clear(), dirs.clear();
    must(Write_Recognition_Files("scene", storages, inodes, dirs, keep) == 0, "scene request");
    copy_file(run_path(LM_AI_SCENE_REQUEST), run_path("floor-scene.json"));
    std::string clustering = "{\"CMD\":\"do_face_clustering\",\"img_list\":[";
    for (int i = 0; i < count; ++i)
        clustering += std::string(i ? "," : "") + "{\"storage\":\"volume1\",\"inode\":" +
                      std::to_string(images[i].inode) + ",\"face_list\":[1,2]}";
    Write_File(run_path("floor-clustering.json"), clustering + "]}");
    // Each round starts from an empty store, as the face step does; the median of three rounds, the
    // engine's own time varying by a tenth on a shared machine.
    std::vector<double> faceRuns, clusterRuns, sceneRuns;
    for (int i = 0; i < 3; ++i) {
        unlink(Lm_Path(AI_ENGINE_STORE_FILE).c_str());
        faceRuns.push_back(engine_alone("floor-face.json"));
        clusterRuns.push_back(engine_alone("floor-clustering.json"));
        sceneRuns.push_back(engine_alone("floor-scene.json"));
    }
    double floorFace = median(faceRuns), floorCluster = median(clusterRuns), floorScene = median(sceneRuns);
    unlink(Lm_Path(AI_ENGINE_STORE_FILE).c_str());

    // The face step.
    double face = 0, request = 0, faceRun = 0, store = 0, mark = 0, clusterRequest = 0, clusterRun = 0, clusterStore = 0;
    storages.clear(), inodes.clear(), dirs.clear();
    request = timed(face, [&] { must(Write_Recognition_Files("face", storages, inodes, dirs, keep) == 0, "batch"); });
    faceRun = timed(face, [&] { must(Execute_Recognition_Command("face", keep) == 0, "face run"); });
    store = timed(face, [&] { must(Update_Face_Result() == 0, "faces stored"); });
    mark = timed(face, [&] { must(Update_Detect_Done("face", storages, inodes) >= 0, "faces marked"); });
    clusterRequest = timed(face, [&] { must(Write_Face_Clustering_Request_File() == 0, "clustering request"); });
    clusterRun = timed(face, [&] { must(Execute_Recognition_Command("clustering", keep) == 0, "clustering run"); });
    clusterStore = timed(face, [&] { must(Update_Cluster_Result() == 0, "clusters stored"); });

    // The scene step.
    double scene = 0;
    storages.clear(), inodes.clear(), dirs.clear();
    timed(scene, [&] { must(Write_Recognition_Files("scene", storages, inodes, dirs, keep) == 0, "scene batch"); });
    timed(scene, [&] { must(Execute_Recognition_Command("scene", keep) == 0, "scene run"); });
    timed(scene, [&] { must(Update_Scene_Result() == 0, "labels stored"); });
    timed(scene, [&] { must(Update_Detect_Done("scene", storages, inodes) >= 0, "scenes marked"); });

    RAIIful_Sqlite db;
    must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
    Lm_Statement faces(db, "SELECT count(*), count(DISTINCT group_id), sum(group_id = -1) FROM face;");
    Lm_Statement scenes(db, "SELECT count(*) FROM scene;");
    Lm_Statement pending(db, "SELECT count(*) FROM LM_Media WHERE image_recog IS NOT 1 OR theme IS NOT 1;");
    must(faces.First() == 1 && scenes.First() == 1 && pending.First() == 1, "counts");
    must(faces.Col_Int(0) == 2LL * count && faces.Col_Int(2) == 0 && scenes.Col_Int(0) == 2LL * count &&
             pending.Col_Int(0) == 0,
         "stored rows");

    // The runner adds to the engine's time one fork and exec, as the floor does, and at most one 100 ms
    // look after the engine's end; the rest of the difference is the engine's own variation.
    auto ms = [count](double s) { return s * 1000.0 / count; };
    double outside = request + store + mark + clusterRequest + clusterStore;
    double runs = faceRun + clusterRun - floorFace - floorCluster;
    printf("recognition bench: %d pending images of 4000x3000 in a catalogue of %d media\n", count, kCatalogue);
    printf("floor, engine alone (median of three): face %.3f s, clustering %.3f s, scene %.3f s\n", floorFace, floorCluster,
           floorScene);
    printf("face step: %.3f s, %.1f images/s; system share %.2f ms/image (goal <= 5 ms)\n", face, count / face,
           ms(outside + std::max(0.0, runs)));
    printf("  outside the engine %.2f ms/image: request %.2f, store %.2f, mark %.2f, clustering request %.2f, "
           "clusters stored %.2f; the two runs less the engine alone %.2f ms/image\n",
           ms(outside), ms(request), ms(store), ms(mark), ms(clusterRequest), ms(clusterStore), ms(runs));
    printf("  %lld faces in %lld groups\n", faces.Col_Int(0), faces.Col_Int(1));
    printf("scene step: %.3f s, %.1f images/s; system share %.2f ms/image\n", scene, count / scene,
           ms(std::max(0.0, scene - floorScene)));
    return 0;
}
