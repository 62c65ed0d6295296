// The smart-album tables' cost to the catalogue and the smart-album manager's cost to build.
// For each catalogue size (LUMARO_BENCH_MEDIA, default "60000,240000" media in "Photos"):
//   deletion: 10,000 random media removed one by one through Remove_File_Inner on a kept connection
//     (as the host's event service does), with 2 faces in 3,000 groups and 4 scene labels per media and
//     per-user rows on 10% of them, against the same deletion on the same catalogue without smart
//     tables. Goal: at most 15x, not growing with the catalogue.
//   batch: 10,000 further media through Remove_Files_Rows in one transaction (the deletion job's batch),
//     with and without smart rows.
//   indexes: the seven smart indexes built on the filled tables (Create_Smart_Indexes), the upgrade's work.
//   With LUMARO_BENCH_UNINDEXED=N (N >= 1) also N deletions on smart tables without those indexes, per
//   file against the indexed deletion (every deleted media scans five tables then: minutes for 10,000).
// Then: building and destroying a manager on an initialised catalogue against Sqlite_Open_Lumaro plus
// Sqlite_Close_Lumaro. Goal: within 2x. One run; every ratio is against a floor measured in it.
#include "bench/bench_steps.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/removal.h"
#include "smart/smartdb.h"
#include "tests/support/test_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

typedef std::chrono::steady_clock Clock;

static const int kDeleted = 10000;
static const int kGroups = 3000;
static const char* const kLabels[] = {"beach", "mountain", "city", "forest", "snow", "food", "dog", "cat",
                                      "car", "flower", "sunset", "lake", "river", "desert", "night", "party"};

static void must(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "%s failed\n", what);
        exit(1);
    }
}

static void exec(sqlite3* db, const char* sql)
{
    must(Sqlite_Exec_Statement(db, sql) == 0, sql);
}

// n media rows of "Photos" (inodes 1..n), in one transaction.
static void fill_media(sqlite3* db, int n)
{
    exec(db, "BEGIN IMMEDIATE;");
    Lm_Statement insert(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, "
                            "width, height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user) VALUES "
                            "('volume1', ?1, ?2, ?3, 'image', 1600000000, 1000, '1600000000', 640, 480, ?4, '', '', "
                            "'', 'Photos', '');");
    for (int i = 1; i <= n; ++i) {
        insert.Reset();
        must(insert.Int(1, i).Int(2, 1 + i % 500).Text(3, "m" + std::to_string(i) + ".jpg")
                     .Text(4, std::to_string(1500000000 + i * 60)).Run() == 0,
             "media row");
    }
    exec(db, "COMMIT;");
}

// The smart rows of n media: 2 faces each in kGroups groups, 4 scene labels each, and alice's edits
// on every tenth media; group covers, names, merges and hidden groups, scene covers.
static void fill_smart(sqlite3* db, int n)
{
    std::mt19937 rng(7);
    exec(db, "BEGIN IMMEDIATE;");
    Lm_Statement face(db, "INSERT INTO face VALUES ('volume1', ?1, ?2, ?3, 0.9, 10, 20, 30, 40);");
    Lm_Statement scene(db, "INSERT INTO scene VALUES ('volume1', ?1, ?2, 0.3);");
    Lm_Statement relocate(db, "INSERT INTO face_relocate VALUES ('alice', 'volume1', ?1, 1, ?2);");
    Lm_Statement image_ui(db, "INSERT INTO scene_image_ui VALUES ('alice', 'volume1', ?1, ?2, 0);");
    for (int i = 1; i <= n; ++i) {
        for (int f = 1; f <= 2; ++f) {
            face.Reset();
            must(face.Int(1, i).Int(2, f).Int(3, (long long)(rng() % kGroups)).Run() == 0, "face");
        }
        for (int s = 0; s < 4; ++s) {
            scene.Reset();
            must(scene.Int(1, i).Text(2, kLabels[(i + s * 3) % 16]).Run() == 0, "scene");
        }
        if (i % 10 == 0) {
            relocate.Reset();
            must(relocate.Int(1, i).Int(2, (long long)(rng() % kGroups)).Run() == 0, "relocation");
            image_ui.Reset();
            must(image_ui.Int(1, i).Text(2, kLabels[i % 16]).Run() == 0, "scene state");
        }
    }
    Lm_Statement cover(db, "INSERT INTO group_cover VALUES ('alice', ?1, 'volume1', ?2, 1);");
    Lm_Statement name(db, "INSERT INTO group_name VALUES ('alice', ?1, 'name');");
    Lm_Statement merge(db, "INSERT INTO group_merge VALUES ('alice', ?1, ?2);");
    Lm_Statement hide(db, "INSERT INTO group_ui VALUES ('alice', ?1, 'hide');");
    for (int g = 0; g < kGroups; ++g) {
        cover.Reset();
        must(cover.Int(1, g).Int(2, 1 + (long long)(rng() % (unsigned)n)).Run() == 0, "group cover");
        if (g % 10 == 0) {
            name.Reset();
            must(name.Int(1, g).Run() == 0, "group name");
        }
        if (g % 10 == 1) {
            merge.Reset();
            must(merge.Int(1, g - 1).Int(2, g).Run() == 0, "group merge");
        }
        if (g % 30 == 2) {
            hide.Reset();
            must(hide.Int(1, g).Run() == 0, "hidden group");
        }
    }
    Lm_Statement scene_cover(db, "INSERT INTO scene_cover_ui VALUES ('alice', 'volume1', ?1, ?2);");
    for (int s = 0; s < 16; ++s) {
        scene_cover.Reset();
        must(scene_cover.Int(1, 1 + (long long)(rng() % (unsigned)n)).Text(2, kLabels[s]).Run() == 0, "scene cover");
    }
    exec(db, "COMMIT;");
}

struct Run_Figures {
    double deletion = 0, batch = 0, indexes = 0;
};

// One catalogue of n media, with or without smart rows (indexed unless nUnindexed > 0, when only that
// many files are deleted and no batch runs); the deletion and the batch timed. The same random media
// in every catalogue.
static Run_Figures run_catalogue(int n, bool smart, int nUnindexed = 0)
{
    Run_Figures figures;
    TestRoot root;
    must(prepare_host(), "host");
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
        fill_media(db, n);
    }
    if (smart) {
        {
            SmartDB::DBManager manager;
            must(manager.Initialised(), "manager");
        }
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
        fill_smart(db, n);
        // The indexes as the upgrade makes them on filled tables.
        for (const char* index : {LM_INDEX_SMART_FACE_GROUP, LM_INDEX_SMART_SCENE_MEDIA, LM_INDEX_SMART_SCENE_IMAGE_MEDIA,
                                  LM_INDEX_SMART_SCENE_COVER_MEDIA, LM_INDEX_SMART_GROUP_COVER_MEDIA,
                                  LM_INDEX_SMART_FACE_RELOCATE_MEDIA, LM_INDEX_SMART_SCENE_LABEL})
            exec(db, ("DROP INDEX " + std::string(index) + ";").c_str());
        if (nUnindexed == 0) {
            auto start = Clock::now();
            must(Create_Smart_Indexes(db) == 0, "smart indexes");
            figures.indexes = seconds_since(start);
        }
    }
    must(Sqlite_Checkpoint_Lumaro() == 0, "checkpoint");

    std::vector<long long> inodes;
    for (int i = 1; i <= n; ++i)
        inodes.push_back(i);
    std::shuffle(inodes.begin(), inodes.end(), std::mt19937(11));
    {
        Lm_Kept_Connection_Scope keep;
        auto start = Clock::now();
        int deleted = nUnindexed > 0 ? nUnindexed : kDeleted;
        for (int i = 0; i < deleted; ++i)
            must(Remove_File_Inner("volume1", inodes[(size_t)i], false) == 0, "deletion");
        figures.deletion = seconds_since(start);
    }
    if (nUnindexed > 0)
        return figures;
    std::vector<LM_Removed_File> batch;
    for (int i = kDeleted; i < 2 * kDeleted && i < n; ++i)
        batch.push_back({"volume1", inodes[(size_t)i]});
    {
        RAIIful_Sqlite_Transaction txn;
        must(Sqlite_Open_Transaction_FK_Lumaro(txn.Out()) == 0, "batch transaction");
        auto start = Clock::now();
        must(Remove_Files_Rows(txn, batch) == 0 && txn.Commit() == 0, "batch");
        figures.batch = seconds_since(start);
    }
    if (smart) {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
        Lm_Statement left(db, "SELECT count(*) FROM face");
        must(left.First() == 1 && left.Col_Int(0) == 2LL * (n - (long long)kDeleted - (long long)batch.size()),
             "faces left");
    }
    return figures;
}

// Building and destroying a manager against a plain open and close, on an initialised catalogue that
// another connection keeps open (the appliance's daemons do), rounds interleaved.
static void manager_cost()
{
    TestRoot root;
    must(prepare_host(), "host");
    {
        SmartDB::DBManager manager;
        must(manager.Initialised(), "manager");
    }
    RAIIful_Sqlite other;
    must(Sqlite_Open_Lumaro(other.Out()) == 0, "open");
    const int kRounds = 10, kEach = 200;
    double open_close = 0, manager = 0;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        for (int i = 0; i < kEach; ++i) {
            sqlite3* db = nullptr;
            must(Sqlite_Open_Lumaro(&db) == 0, "open");
            Sqlite_Close_Lumaro(db);
        }
        open_close += seconds_since(start);
        start = Clock::now();
        for (int i = 0; i < kEach; ++i) {
            SmartDB::DBManager built;
            must(built.Initialised(), "manager");
        }
        manager += seconds_since(start);
    }
    int n = kRounds * kEach;
    printf("manager: build+destroy %.0f us, open+close %.0f us: %.2fx (goal: within 2x)\n", manager / n * 1e6,
           open_close / n * 1e6, manager / open_close);
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<int> sizes = {60000, 240000};
    if (const char* text = getenv("LUMARO_BENCH_MEDIA")) {
        sizes.clear();
        std::stringstream list(text);
        std::string item;
        while (std::getline(list, item, ','))
            if (atoi(item.c_str()) >= 2 * kDeleted)
                sizes.push_back(atoi(item.c_str()));
    }
    for (int n : sizes) {
        Run_Figures floor = run_catalogue(n, false);
        Run_Figures smart = run_catalogue(n, true);
        printf("%d media: deletion of %d: %.2f s with smart rows, %.2f s without: %.1fx (goal: at most 15x)\n", n,
               kDeleted, smart.deletion, floor.deletion, smart.deletion / floor.deletion);
        printf("%d media: Remove_Files_Rows batch of %d: %.2f s with smart rows, %.2f s without: %.1fx\n", n, kDeleted,
               smart.batch, floor.batch, smart.batch / floor.batch);
        printf("%d media: the seven smart indexes built in %.2f s\n", n, smart.indexes);
        if (const char* text = getenv("LUMARO_BENCH_UNINDEXED")) {
            int count = std::min(atoi(text), kDeleted);
            if (count >= 1) {
                Run_Figures bare = run_catalogue(n, true, count);
                printf("%d media: without the smart indexes %.2f ms a deleted file, with them %.2f ms: %.0fx\n", n,
                       bare.deletion / count * 1e3, smart.deletion / kDeleted * 1e3,
                       (bare.deletion / count) / (smart.deletion / kDeleted));
            }
        }
    }
    manager_cost();
    return 0;
}
