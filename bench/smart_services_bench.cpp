// The smart-album services on one user's library: alice sees 100,000 media of "Photos". Each case is
// a whole call as the web program makes it, p50 and p95, printed beside its floor measured in the
// same run:
//   the scene album search over 200,000 scene rows (two of the 36 named labels per media, the labels
//   of very different sizes) by keywords that find one, two, every and no album; floor: what every
//   search reads, a manager with the user's short view and the scene album list. The floor and the
//   searches are taken in turn, round by round.
//   a face-cover path with an index of 10,000 images (goal: under 20 ms per call); floor: the same
//   index read and written back whole with Write_File_Atomically, in turn with the calls.
//   the natural-language search by a text that 10,000 of the 100,000 images match in the stand-in
//   engine (whose store knows all of them); floor: the engine's run alone on the same request. Goal:
//   the catalogue's share, the difference, under 1 s.
// One run.
#include "bench/bench_steps.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/sql_statement.h"
#include "host/json_layer.h"
#include "smart/scene_translation_map.h"
#include "smart/smartdb.h"
#include "smart/smartlib.h"
#include "base/atomic_file.h"
#include "host/fixture/memory_record.h"
#include "host/tools/ai_engine.h"
#include "smart/engine_files.h"
#include "smart/facelib.h"
#include "smart/nli_search.h"
#include "smart/recognition.h"
#include "tests/support/test_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

static const int kMedia = 100000, kScenesPerMedia = 2;
static const long long kTimeLow = 1104537600, kTimeSpan = 662688000;  // 2005 .. 2025

static void must(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "%s failed\n", what);
        exit(1);
    }
}

static void ratio(const char* what, const Call_Figures& f, const Call_Figures& floor)
{
    printf("  %-42s p50 %.2f x floor, p95 %.2f x floor\n", what, f.p50 / floor.p50, f.p95 / floor.p95);
}

// alice's media, each with two different labels; label k of the sorted names is drawn with weight
// k + 1, so the album sizes spread over a factor of about 36.
static void fill_media_and_scenes(sqlite3* db)
{
    std::vector<std::string> labels;
    for (const auto& scene : Scene_Translation_Map())
        labels.push_back(scene.first);
    std::sort(labels.begin(), labels.end());
    std::vector<double> weights;
    for (size_t k = 0; k < labels.size(); ++k)
        weights.push_back((double)k + 1);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    std::mt19937 rng(45);
    must(Sqlite_Exec_Statement(db, "BEGIN IMMEDIATE;") == 0, "begin");
    Lm_Statement media(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, "
                           "height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user) VALUES ('volume1', "
                           "?1, ?2, ?3, 'image', 1600000000, 1000, '1600000000', 4000, 3000, ?4, '', '', '', 'Photos', "
                           "'');");
    Lm_Statement scene(db, "INSERT INTO scene VALUES ('volume1', ?1, ?2, ?3);");
    for (int i = 1; i <= kMedia; ++i) {
        media.Reset();
        must(media.Int(1, i).Int(2, 1 + i % 2000).Text(3, "m" + std::to_string(i) + ".jpg")
                     .Text(4, std::to_string(kTimeLow + (long long)(rng() % (unsigned)kTimeSpan))).Run() == 0,
             "media");
        int first = pick(rng), second = first;
        while (second == first)
            second = pick(rng);
        for (int k : {first, second}) {
            scene.Reset();
            must(scene.Int(1, i).Text(2, labels[(size_t)k]).Double(3, (rng() % 1000) / 1000.0).Run() == 0, "scene");
        }
    }
    must(Sqlite_Exec_Statement(db, "COMMIT;") == 0, "commit");
}

static void scene_search_case()
{
    struct Keyword {
        const char* text;
        const char* what;
        size_t found;
    } keywords[] = {
        {"strand", "scene search \"strand\" (1 album)", 1},
        {"sea", "scene search \"sea\" (2 albums)", 2},
        {"a", "scene search \"a\" (every album)", 36},
        {"zzz", "scene search \"zzz\" (none)", 0},
    };
    std::vector<std::function<void()>> calls = {[] {
        SmartDB::DBManager manager;
        must(manager.Create_User_Temp_Media_Table("alice") == 101, "short view");
        std::vector<SmartDB::SceneAlbumInfo> albums;
        must(manager.List_Scene_Album("alice", "count", "DESC", albums) == 0 && albums.size() == 36, "album list");
    }};
    for (const Keyword& keyword : keywords)
        calls.push_back([&keyword] {
            RAIIful_Json found(Json_List_Init());
            must(Search_Scene_Album("alice", keyword.text, found) == 0 &&
                     (size_t)Json_List_Size(found) == keyword.found,
                 keyword.what);
        });
    std::vector<Call_Figures> figures = Measure_In_Turn(40, calls);
    Print_Figures("floor: short view + scene album list", figures[0]);
    for (size_t k = 0; k < sizeof keywords / sizeof keywords[0]; ++k) {
        Print_Figures(keywords[k].what, figures[k + 1]);
        ratio(keywords[k].what, figures[k + 1], figures[0]);
    }
}

static void face_cover_case()
{
    const int kImages = 10000;
    const char* kChecksum = "900150983cd24fb0d6963f7d28e17f72";
    std::string index = "{";
    for (int i = 1; i <= kImages; ++i)
        index += std::string(i > 1 ? "," : "") + "\"v1:" + std::to_string(i) + "\":{\"checksum\":\"" + kChecksum +
                 "\",\"atime\":1765000000}";
    index += "}\n";
    Write_File(Lm_Path(LM_FACE_COVER_INDEX), index);
    std::mt19937 rng(46);
    std::vector<Call_Figures> figures = Measure_In_Turn(200, {
        [] {
            std::string text = Read_File(Lm_Path(LM_FACE_COVER_INDEX));
            must(text.size() > 1 && Write_File_Atomically(LM_FACE_COVER_INDEX, text.data(), text.size()) == 0,
                 "index floor");
        },
        [&] {
            std::string name;
            std::string image = "v1:" + std::to_string(1 + rng() % kImages);
            must(!Face_Cover_Cache_Path(image.c_str(), 0, kChecksum, name).empty(), "cover path");
        },
    });
    printf("face-cover index of %d images, %zu bytes\n", kImages, index.size());
    Print_Figures("floor: index read + Write_File_Atomically", figures[0]);
    Print_Figures("Face_Cover_Cache_Path", figures[1], "  (goal: under 20 ms)");
    ratio("Face_Cover_Cache_Path", figures[1], figures[0]);
}

static void search_case()
{
    // The engine's store: every image, one in ten with the label the text names.
    std::string store = "{\"images\":{";
    for (int i = 1; i <= kMedia; ++i)
        store += std::string(i > 1 ? "," : "") + "\"volume1:" + std::to_string(i) + "\":{\"labels\":[\"" +
                 (i % 10 == 0 ? "Beach" : "Snow") + "\"]}";
    Write_File(Lm_Path(AI_ENGINE_STORE_FILE), store + "}}\n");
    // The figures the rule needs, whatever the machine has free meanwhile.
    must(Host_Set_Memory(16000000, 8000000) == 0, "memory");
    const char* kRequest = "{\"search_by_text\":\"beach\",\"CMD\":\"" LM_AI_CMD_SEARCH "\"}\n";
    auto engine = [&] {
        Write_File(Lm_Path(LM_AI_RUN_DIR "/" LM_AI_SEARCH_REQUEST), kRequest);
        int keep = 1;
        must(Execute_Recognition_Command("nli_search", keep) == 0, "engine run");
    };
    auto search = [] {
        RAIIful_Json found(Json_List_Init());
        must(NLI_Search("alice", "beach", 0, 0, 2000000000, found) == 0 && Json_List_Size(found) == kMedia / 10,
             "search");
    };
    // The engine's run varies by a second from run to run: the share is taken per round, the search
    // less the engine run beside it, after two rounds that warm the engine's store up.
    engine();
    search();
    std::vector<double> alone, whole, share;
    for (int i = 0; i < 20; ++i) {
        alone.push_back(Time_Call_Ms(engine));
        whole.push_back(Time_Call_Ms(search));
        share.push_back(whole.back() - alone.back());
    }
    Print_Figures("floor: the engine's run alone", Figures_Of(alone));
    Print_Figures("NLI_Search \"beach\" (10,000 hits)", Figures_Of(whole));
    Print_Figures("the catalogue's share (per round)", Figures_Of(share), "  (goal: under 1000 ms)");
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TestRoot root;
    must(prepare_host(), "host");
    must(Set_AI_Album_Enabled("scene", 1) == 0, "scene switch");
    {
        SmartDB::DBManager manager;
        must(manager.Initialised(), "manager");
    }
    auto start = std::chrono::steady_clock::now();
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
        fill_media_and_scenes(db);
    }
    printf("catalogue filled in %.1f s\n", seconds_since(start));
    must(Sqlite_Checkpoint_Lumaro() == 0, "checkpoint");

    scene_search_case();
    face_cover_case();
    search_case();
    return 0;
}
