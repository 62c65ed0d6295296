// The smart-album queries on one user's large library: alice sees 200,000 media of "Photos"; 100,000
// faces on 60,000 pictures in 2,000 groups (5% unclustered), with her relocations (some out of every
// group), merges, names and hidden groups; 3 of 36 scene labels per media, with her file states.
// Each figure is a whole call as a service makes it (a manager built, the query, the manager gone),
// p50 and p95 over random groups, pictures and labels:
//   person-album page of 100 (goal: within 50 ms), the faces of one picture (the shown faces and the
//   taken-out faces on one manager; goal: within 100 ms), the group list, a group's timespan, the two
//   view builds, and on built views the scene album list, one album's timespan and one page of 100.
// Floor: the same person-album page read by one direct query over face and LM_Media through
// face(group_id), on an open connection. One run.
#include "bench/bench_steps.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/sql_statement.h"
#include "smart/smartdb.h"
#include "tests/support/test_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Builds a large single-user smart-album catalogue under a test root, then times whole manager
// calls against a direct SQL floor. The order matters: a manager is built once so it reports
// Initialised before fill writes face and scene rows; the catalogue is checkpointed; 40 random
// clustered groups and 40 pictures with faces are drawn and shared by every measured call. Each
// measured lambda builds its own manager, except the three scene-album figures, which reuse two
// managers whose views were built once. Any failed check ends the process through must.
typedef std::chrono::steady_clock Clock;

// The face count fixes the split in fill: 100,000 faces on 60,000 pictures means 40,000 pictures
// with two faces and 20,000 with one.
static const int kMedia = 200000, kPictures = 60000, kFaces = 100000, kGroups = 2000, kLabels = 36;
static const long long kTimeLow = 1104537600, kTimeSpan = 662688000;  // 2005 .. 2025

// Any false check prints "<what> failed" and exits with 1, so a figure is printed only when every
// call before it gave its expected result.
static void must(bool ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "%s failed\n", what);
        exit(1);
    }
}

// The same names are written in fill and asked for in the scene-album calls, so both must use this
// one function: label(0) is "label0", label(35) is "label35".
static std::string label(int i)
{
    return "label" + std::to_string(i);
}

// One seeded generator (43) drives every random choice, so each run fills the same catalogue; all
// rows go in one transaction except the merges at the end.
static void fill(sqlite3* db)
{
    std::mt19937 rng(43);
    must(Sqlite_Exec_Statement(db, "INSERT OR IGNORE INTO LM_Media_Source VALUES ('alice', 'Photos');") == 0, "source");
    must(Sqlite_Exec_Statement(db, "BEGIN IMMEDIATE;") == 0, "begin");
    Lm_Statement media(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, "
                           "height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, favorite) VALUES "
                           "('volume1', ?1, ?2, ?3, 'image', 1600000000, 1000, '1600000000', 4000, 3000, ?4, '', '', "
                           "'', 'Photos', '', ?5);");
    Lm_Statement scene(db, "INSERT INTO scene VALUES ('volume1', ?1, ?2, ?3);");
    for (int i = 1; i <= kMedia; ++i) {
        media.Reset();
        // Parents cycle through 1..2000, times fall in kTimeLow .. kTimeLow + kTimeSpan - 1, and
        // every 20th media gets the alice form of the favorite value.
        must(media.Int(1, i).Int(2, 1 + i % 2000).Text(3, "m" + std::to_string(i) + ".jpg")
                     .Text(4, std::to_string(kTimeLow + (long long)(rng() % (unsigned)kTimeSpan)))
                     .Text(5, i % 20 == 0 ? "[0,\"alice\"]" : "[0]").Run() == 0,
             "media");
        // Three labels seven apart wrap around the 36, so they never repeat within a media: first
        // = 33 gives 33, 4 and 11.
        int first = (int)(rng() % kLabels);
        for (int k = 0; k < 3; ++k) {
            scene.Reset();
            must(scene.Int(1, i).Text(2, label((first + k * 7) % kLabels)).Double(3, (rng() % 1000) / 1000.0).Run() == 0,
                 "scene");
        }
    }
    // 40,000 pictures with two faces and 20,000 with one, among random media.
    std::vector<int> inodes(kMedia);
    for (int i = 0; i < kMedia; ++i)
        inodes[(size_t)i] = i + 1;
    std::shuffle(inodes.begin(), inodes.end(), rng);
    Lm_Statement face(db, "INSERT INTO face VALUES ('volume1', ?1, ?2, ?3, ?4, 100, 100, 50, 50);");
    Lm_Statement relocate(db, "INSERT OR REPLACE INTO face_relocate VALUES ('alice', 'volume1', ?1, ?2, ?3);");
    int faces = 0;
    for (int p = 0; p < kPictures; ++p) {
        // A picture gets two faces while the faces so far plus one for each remaining picture stay
        // under kFaces. Trace: after p two-face pictures that is 2p + 60,000 - p, true while p <
        // 40,000; at p = 40,000 it reaches exactly 100,000, so the rest get one face each.
        int n = faces + (kPictures - p) * 1 < kFaces ? 2 : 1;
        for (int fid = 1; fid <= n; ++fid, ++faces) {
            // One draw in 20 leaves the face unclustered with group -1; otherwise a second draw
            // picks its group.
            long long gid = rng() % 20 == 0 ? -1 : (long long)(rng() % kGroups);
            face.Reset();
            must(face.Int(1, inodes[(size_t)p]).Int(2, fid).Int(3, gid).Double(4, (rng() % 1000) / 1000.0).Run() == 0,
                 "face");
            // About one face in 50 gets a relocation, and one in ten of those moves it out of
            // every group (-1). OR REPLACE keeps a single row per face.
            if (rng() % 50 == 0) {
                relocate.Reset();
                must(relocate.Int(1, inodes[(size_t)p]).Int(2, fid)
                             .Int(3, rng() % 10 == 0 ? -1 : (long long)(rng() % kGroups)).Run() == 0,
                     "relocation");
            }
        }
    }
    Lm_Statement name(db, "INSERT INTO group_name VALUES ('alice', ?1, ?2);");
    Lm_Statement hide(db, "INSERT INTO group_ui VALUES ('alice', ?1, 'hide');");
    // Copies every scene row of one media into her file states with the value 0.
    Lm_Statement state(db, "INSERT OR REPLACE INTO scene_image_ui SELECT 'alice', storage, inode, scene_id, 0 FROM scene "
                           "WHERE storage = 'volume1' AND inode = ?1;");
    for (int g = 0; g < kGroups; ++g) {
        // Every tenth group is named (200 names); g % 33 == 5 hides groups 5, 38, ... 1985, which
        // is 61 groups.
        if (g % 10 == 0) {
            name.Reset();
            must(name.Int(1, g).Text(2, "person " + std::to_string(g)).Run() == 0, "name");
        }
        if (g % 33 == 5) {
            hide.Reset();
            must(hide.Int(1, g).Run() == 0, "hide");
        }
    }
    // Media 1, 98, 195, ... up to 199,918 get file states: 2,062 media.
    for (int i = 1; i <= kMedia; i += 97) {
        state.Reset();
        must(state.Int(1, i).Run() == 0, "scene state");
    }
    must(Sqlite_Exec_Statement(db, "COMMIT;") == 0, "commit");
    // Merges of merges, made as the people service makes them (the triggers re-point the members).
    for (int g = 0; g + 2 < kGroups; g += 40) {
        SmartDB::DBManager manager;
        must(manager.Group_Two_People("alice", (uint64_t)g, (uint64_t)g + 1) == g, "merge");
        SmartDB::DBManager again;
        must(again.Group_Two_People("alice", (uint64_t)g + 2, (uint64_t)g) == g, "merge of a merge");
    }
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TestRoot root;
    must(prepare_host(), "host");
    {
        // Built and destroyed once, before fill writes to face, scene and the group tables.
        SmartDB::DBManager manager;
        must(manager.Initialised(), "manager");
    }
    auto start = Clock::now();
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
        fill(db);
    }
    printf("catalogue filled in %.1f s\n", seconds_since(start));
    must(Sqlite_Checkpoint_Lumaro() == 0, "checkpoint");

    std::mt19937 rng(7);
    std::vector<long long> groups, pictures;
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()) == 0, "open");
        // random() in SQL is not seeded, so the chosen groups and pictures differ run by run;
        // group_id >= 0 keeps unclustered faces out.
        Lm_Statement g(db, "SELECT group_id FROM face WHERE group_id >= 0 GROUP BY group_id ORDER BY random() LIMIT 40;");
        must(g.Each_Row([&groups](const Lm_Statement& r) { groups.push_back(r.Col_Int(0)); }) == 0, "groups");
        Lm_Statement p(db, "SELECT DISTINCT inode FROM face ORDER BY random() LIMIT 40;");
        must(p.Each_Row([&pictures](const Lm_Statement& r) { pictures.push_back(r.Col_Int(0)); }) == 0, "pictures");
    }
    // The widest int64 range, so the time-bounded calls set no real bound.
    const int64_t kAll0 = INT64_MIN, kAll1 = INT64_MAX;

    // The floor: one direct query of the page on an open connection.
    RAIIful_Sqlite floor_db;
    must(Sqlite_Open_Lumaro(floor_db.Out()) == 0, "open");
    // The statement is prepared inside each call, so the floor includes its preparation like the
    // manager calls do; i % groups.size() cycles through the drawn groups.
    Print_Figures("floor: direct page query over face(group_id)", Measure_Calls(40, [&](int i) {
               // The + 0 turns time into an expression, which keeps SQLite from ordering by an
               // index on it and leaves face(group_id) to find the rows.
               Lm_Statement page(floor_db, "SELECT m.storage, m.inFile, m.name, m.time FROM face f JOIN LM_Media m ON "
                                           "m.storage = f.storage AND m.inFile = f.inode WHERE f.group_id = ? AND "
                                           "m.share_folder = 'Photos' GROUP BY m.storage, m.inFile ORDER BY m.time + 0 "
                                           "LIMIT 100;");
               page.Int(1, groups[(size_t)i % groups.size()]);
               int n = 0;
               must(page.Each_Row([&n](const Lm_Statement&) { ++n; }) == 0, "floor page");
           }));
    Print_Figures("person-album page of 100", Measure_Calls(40, [&](int i) {
               SmartDB::DBManager manager;
               std::vector<SmartDB::MediaInfo> out;
               // These manager calls are checked against 101, the scene-album calls below against
               // 0.
               must(manager.List_Media_In_Face_Album_By_Time("alice", (uint64_t)groups[(size_t)i % groups.size()], kAll0,
                                                             kAll1, false, 100, 0, out) == 101, "person page");
           }), "  (goal: within 50 ms)");
    Print_Figures("faces of one picture (shown, then taken out)", Measure_Calls(40, [&](int i) {
               SmartDB::DBManager manager;
               std::vector<SmartDB::FaceInfo> out;
               uint64_t inode = (uint64_t)pictures[(size_t)i % pictures.size()];
               // Both calls append to the same out vector; it is not cleared between them.
               must(manager.Get_Face_By_Picture("alice", "volume1", inode, out) == 101, "picture");
               must(manager.Get_Removed_Face_By_Picture("alice", "volume1", inode, out) == 101, "removed");
           }), "  (goal: within 100 ms)");
    Print_Figures("group list", Measure_Calls(10, [&](int) {
               SmartDB::DBManager manager;
               std::vector<SmartDB::GroupInfo> out;
               must(manager.Get_Groups_By_User("alice", 0, out) == 101, "group list");
           }));
    Print_Figures("group timespan (by month)", Measure_Calls(10, [&](int i) {
               SmartDB::DBManager manager;
               std::vector<SmartDB::AlbumTimespanInfo> out;
               must(manager.Get_Face_Group_Timespan("alice", (uint64_t)groups[(size_t)i % groups.size()], 2, out) == 101,
                    "timespan");
           }));
    Print_Figures("view build, short form", Measure_Calls(10, [&](int) {
               SmartDB::DBManager manager;
               must(manager.Create_User_Temp_Media_Table("alice") == 101, "short view");
           }));
    Print_Figures("view build, file-info form", Measure_Calls(10, [&](int) {
               SmartDB::DBManager manager;
               must(manager.Create_User_Temp_Media_Table_With_File_Info("alice") == 101, "file-info view");
           }));
    {
        // Kept for the three blocks below, so their figures time the queries on views already
        // built, not the builds.
        SmartDB::DBManager brief, full;
        must(brief.Create_User_Temp_Media_Table("alice") == 101, "short view");
        must(full.Create_User_Temp_Media_Table_With_File_Info("alice") == 101, "file-info view");
        Print_Figures("scene album list (short view built)", Measure_Calls(10, [&](int) {
                   std::vector<SmartDB::SceneAlbumInfo> out;
                   // The list must hold all 36 labels, one album each.
                   must(brief.List_Scene_Album("alice", "count", "DESC", out) == 0 && out.size() == kLabels, "albums");
               }));
        Print_Figures("scene album timespan by day (short view)", Measure_Calls(20, [&](int i) {
                   std::vector<SmartDB::AlbumTimespanInfo> out;
                   must(brief.Get_Scene_Album_Timespan("alice", label(i % kLabels).c_str(), SmartDB::DB_SQL_PERIOD_DAY,
                                                       out) == 0, "album timespan");
               }));
        Print_Figures("scene album page of 100 (file-info view)", Measure_Calls(20, [&](int i) {
                   std::vector<SmartDB::MediaInfo> out;
                   // A full page of 100 is required; with three labels per media each label has
                   // far more than 100 media.
                   must(full.List_Media_In_Scene_Album_By_Time("alice", label(i % kLabels).c_str(), kAll0, kAll1, "DESC",
                                                               100, 0, out) == 0 && out.size() == 100, "album page");
               }));
    }
    return 0;
}
