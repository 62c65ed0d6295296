// The read model at a million media: a synthetic catalogue written straight with SQL, then p50/p95 of
// connection opens, spans (against their integer GROUP BY floor), pages, the sample and folder pages, before and after the read indexes.
#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/dataretrieving.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "host/host_util.h"
#include "host/fixture/root_tree.h"
#include "host/shares.h"
#include "tests/support/test_root.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// The synthetic catalogue

struct gen_folder {
    std::string storage;
    long long inode;
    int depth;       // below the source root
    std::string share;
    std::string user;
};

struct generated {
    std::string big_folders_id;  // 500 subfolders
    std::string big_files_id;    // 5,000 media
    std::vector<std::string> sample_ids;  // media of the sampled day in "Photos"
};

long long next_inode[3] = {0, 1000, 1000};  // per storage; both storages start alike, so inodes collide

long long take_inode(const std::string& storage)
{
    return next_inode[storage == "volume1" ? 1 : 2]++;
}

std::string media_id(const std::string& storage, long long inode)
{
    return std::string(storage == "volume1" ? "v1:" : "v2:") + std::to_string(inode);
}

std::string bench_root;  // removed on every way out

void must(int rc, const char* what)
{
    if (rc != 0) {
        fprintf(stderr, "%s failed: %d\n", what, rc);
        if (!bench_root.empty())
            Remove_Tree(bench_root);
        exit(1);
    }
}

// Writes 1,000,000 media over ~50,000 folders up to 8 deep, in one transaction.
generated generate(sqlite3* db, int total_media)
{
    std::mt19937_64 rng(20261212);
    generated out;
    must(Sqlite_Exec_Statement(db, "BEGIN;"), "begin");
    Lm_Statement folder_stmt, media_stmt;
    must(folder_stmt.Prepare(db, "INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, user) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?);"), "prepare folder");
    must(media_stmt.Prepare(db, "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, "
                                "width, height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user) "
                                "VALUES (?, ?, ?, ?, ?, ?, 1000, ?, 4000, 3000, ?, '', '', '', ?, ?);"),
         "prepare media");
    auto folder_row = [&](const std::string& storage, long long inode, long long parent, int level,
                          const std::string& name, const std::string& user) {
        folder_stmt.Text(1, storage).Int(2, inode).Int(3, parent).Int(4, level).Text(5, name).Int(6, 1600000000);
        if (user.empty() && level == 0)
            folder_stmt.Null(7);
        else
            folder_stmt.Text(7, user);
        must(folder_stmt.Run(), "folder insert");
        folder_stmt.Reset();
    };
    const long long t_lo = 1104537600, t_hi = 1767225599;  // 2005-01-01 .. 2025-12-31
    long long media_count = 0;
    auto media_row = [&](const gen_folder& f, long long t_fixed = -1) {
        long long inode = take_inode(f.storage);
        std::string name = "IMG_" + std::to_string(media_count) + ".jpg";
        bool video = rng() % 100 < 5, undated = rng() % 100 < 1;
        long long t = t_fixed >= 0 ? t_fixed : t_lo + (long long)(rng() % (unsigned long long)(t_hi - t_lo));
        std::string time = undated && t_fixed < 0 ? std::string("") : std::to_string(t);
        long long mtime = t_lo + (long long)(rng() % 100000000);
        media_stmt.Text(1, f.storage).Int(2, inode).Int(3, f.inode).Text(4, name).Text(5, video ? "video" : "image");
        media_stmt.Int(6, mtime).Text(7, "1765000000").Text(8, time).Text(9, f.share).Text(10, f.user);
        must(media_stmt.Run(), "media insert");
        media_stmt.Reset();
        ++media_count;
        return media_id(f.storage, inode);
    };

    // Roots: three shares and three homes on volume1, two shares on volume2.
    std::vector<gen_folder> folders;
    long long home_root = take_inode("volume1");
    folder_row("volume1", home_root, 2, -2, "home", "");
    for (const char* share : {"Photos", "Family", "Work"}) {
        gen_folder f{"volume1", take_inode("volume1"), 0, share, ""};
        folder_row(f.storage, f.inode, 2, 0, share, "");
        folders.push_back(f);
    }
    for (const char* user : {"alice", "bob", "carol"}) {
        long long home = take_inode("volume1");
        folder_row("volume1", home, home_root, -1, user, user);
        gen_folder f{"volume1", take_inode("volume1"), 0, "Home", user};
        folder_row(f.storage, f.inode, home, 0, "ZeDuzov", user);
        folders.push_back(f);
    }
    for (const char* share : {"Archive", "Media2"}) {
        gen_folder f{"volume2", take_inode("volume2"), 0, share, ""};
        folder_row(f.storage, f.inode, 2, 0, share, "");
        folders.push_back(f);
    }
    // The two measured folders, under "Photos".
    gen_folder big500{"volume1", take_inode("volume1"), 1, "Photos", ""};
    folder_row(big500.storage, big500.inode, folders[0].inode, 1, "big500", "");
    gen_folder big5000{"volume1", take_inode("volume1"), 1, "Photos", ""};
    folder_row(big5000.storage, big5000.inode, folders[0].inode, 1, "big5000", "");
    out.big_folders_id = media_id("volume1", big500.inode);
    out.big_files_id = media_id("volume1", big5000.inode);
    gen_folder day{"volume1", take_inode("volume1"), 1, "Photos", ""};
    folder_row(day.storage, day.inode, folders[0].inode, 1, "day", "");
    std::vector<gen_folder> subs;
    for (int i = 1; i <= 500; ++i) {
        gen_folder s{"volume1", take_inode("volume1"), 2, "Photos", ""};
        folder_row(s.storage, s.inode, big500.inode, 2, "sub" + std::to_string(i), "");
        subs.push_back(s);
    }
    // The rest of ~50,000 folders: each under a random folder less than 8 deep.
    while (folders.size() + subs.size() + 3 < 50000) {
        const gen_folder& parent = folders[rng() % folders.size()];
        if (parent.depth >= 8)
            continue;
        gen_folder f{parent.storage, take_inode(parent.storage), parent.depth + 1, parent.share, parent.user};
        folder_row(f.storage, f.inode, parent.inode, f.depth, "d" + std::to_string(f.inode), f.user);
        folders.push_back(f);
    }
    for (auto& s : subs)
        for (int k = 0; k < 2; ++k)
            media_row(s);
    for (int i = 0; i < 5000; ++i)
        media_row(big5000);
    // The sampled day (2015-06-15 UTC) gets 200 media in "Photos".
    for (int i = 0; i < 200; ++i)
        out.sample_ids.push_back(media_row(day, 1434326400 + (long long)(rng() % 86400)));
    while (media_count < total_media)
        media_row(folders[rng() % folders.size()]);

    const char* sources =
        "INSERT INTO LM_Media_Source VALUES ('alice','Home'),('alice','Photos'),('alice','Family'),"
        "('alice','Archive'),('bob','Home'),('bob','Photos'),('bob','Work'),('carol','Home'),('carol','Media2');";
    must(Sqlite_Exec_Statement(db, sources), "sources");
    must(Sqlite_Exec_Statement(db, "COMMIT;"), "commit");
    return out;
}

void host_fixture()
{
    must(Host_Prepare(Program_Dir()), "host");
    uid_t uid = 3001;
    for (const char* name : {"alice", "bob", "carol"}) {
        HostUser u;
        u.strName = name;
        u.uid = u.gid = uid++;
        must(Host_Add_User(u), "user");
    }
    struct { const char* name; int volume; std::map<std::string, int> privileges; } shares[] = {
        {"Photos", 1, {{"alice", 2}, {"bob", 1}, {"carol", 3}}},
        {"Family", 1, {{"alice", 2}}},
        {"Work", 1, {{"bob", 2}}},
        {"Archive", 2, {{"alice", 2}}},
        {"Media2", 2, {{"carol", 2}}},
    };
    for (auto& s : shares) {
        HostShare share;
        share.strName = s.name;
        share.nVolume = s.volume;
        share.mapPrivilege = s.privileges;
        must(Host_Add_Share(share), "share");
    }
}

// A real file behind a catalogued media, so that permission tests find it.
void make_file(const std::string& id)
{
    char* path = nullptr;
    if (Get_File_Path_From_Id(id.c_str(), path, 0) != 0)
        return;
    RAIIful_Char_Pointer held(path);
    char absolute[4096];
    if (Hostapi_Virtual_Path_To_Absolute_Path(0, path, sizeof(absolute), absolute) != 0)
        return;
    std::string a(absolute);
    Host_Make_Folders(a.substr(0, a.rfind('/')), 0755);
    FILE* f = fopen(Lm_Path(a).c_str(), "w");
    if (f)
        fclose(f);
}

// Measuring

struct figure {
    std::string name;
    double p50, p95;
};
std::vector<figure> figures;
std::string only;  // measure only names containing this text (third argument)
bool without_indexes = false;

void measure(const std::string& name, int runs, const std::function<void()>& body)
{
    if (!only.empty() && name.find(only) == std::string::npos)
        return;
    std::vector<double> ms;
    // Without the indexes every cover of a folder page scans the whole media table: one run, no warm-up.
    bool slow = without_indexes && name.find("folder") != std::string::npos;
    if (slow)
        runs = 1;
    else
        body();  // warm the page cache
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    figure f{name, ms[(ms.size() - 1) / 2], ms[std::min(ms.size() - 1, (size_t)(ms.size() * 0.95))]};
    printf("%-46s p50 %10.2f ms   p95 %10.2f ms\n", name.c_str(), f.p50, f.p95);
    fflush(stdout);
    figures.push_back(f);
}

// Two measurements taken in turn, run by run, so that both see the same machine load.
void measure_pair(const std::string& name_a, const std::function<void()>& a, const std::string& name_b,
                  const std::function<void()>& b, int runs)
{
    if (!only.empty() && name_a.find(only) == std::string::npos && name_b.find(only) == std::string::npos)
        return;
    std::vector<double> ma, mb;
    a();
    b();
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            auto t0 = std::chrono::steady_clock::now();
            (k == 0 ? a : b)();
            auto t1 = std::chrono::steady_clock::now();
            (k == 0 ? ma : mb).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    for (int k = 0; k < 2; ++k) {
        std::vector<double>& ms = k == 0 ? ma : mb;
        std::sort(ms.begin(), ms.end());
        figure f{k == 0 ? name_a : name_b, ms[(ms.size() - 1) / 2],
                 ms[std::min(ms.size() - 1, (size_t)(ms.size() * 0.95))]};
        printf("%-46s p50 %10.2f ms   p95 %10.2f ms\n", f.name.c_str(), f.p50, f.p95);
        figures.push_back(f);
    }
    printf("%-46s %.2f\n", ("  ratio " + name_b + " / floor").c_str(), mb[(mb.size() - 1) / 2] / ma[(ma.size() - 1) / 2]);
    fflush(stdout);
}

void expect_ok(int rc, const char* what)
{
    if (rc < 0)
        must(rc, what);
}

void run_all(const char* phase, const generated& g, int runs)
{
    printf("\n== %s ==\n", phase);
    const char* user = "alice";
    measure(std::string(phase) + " open connection", runs * 5, [] {
        RAIIful_Sqlite db;
        expect_ok(Sqlite_Open_Lumaro(db.Out()), "open");
    });
    for (int view : {1, 2, 3}) {
        // The floor: a plain integer GROUP BY over the same visible rows, on an open connection.
        RAIIful_Sqlite db;
        expect_ok(Lm_Open_Read_Connection(db), "open");
        Lm_View_Sql v;
        expect_ok(Lm_Sql_View(db, view, user, "m", v), "view");
        std::string floor_sql = v.strWith + "SELECT " + Lm_Sql_Capture_Time("m") +
                                " / 86400 AS d, count(*) FROM LM_Media AS m WHERE " + v.strCondition + " GROUP BY d;";
        auto floor = [&] {
            Lm_Statement stmt;
            expect_ok(stmt.Prepare(db, floor_sql), "floor prepare");
            Lm_Bind_View(stmt, v, user);
            long long sum = 0;
            for (int rc = stmt.First(); rc == 1; rc = stmt.Next())
                sum += stmt.Col_Int(1);
            benchmark::DoNotOptimize(sum);
        };
        for (int mode : {1, 2, 3}) {
            std::string v_name = " view " + std::to_string(view);
            auto span = [&] {
                RAIIful_Json out(Json_Dict_Init());
                expect_ok(Timeline_Span(user, mode, view, out), "span");
            };
            measure_pair(std::string(phase) + " floor" + v_name, floor,
                         std::string(phase) + " span mode " + std::to_string(mode) + v_name, span, runs);
        }
    }
    long start = 0, end = 0;
    String_to_Start_End_Time(3, "2005", 1, start);
    String_to_Start_End_Time(3, "2025", 0, end);
    if (getenv("LUMARO_BENCH_PLANS")) {
        RAIIful_Sqlite db;
        expect_ok(Lm_Open_Read_Connection(db), "open");
        for (int view : {1, 2, 3}) {
            Lm_View_Sql v;
            expect_ok(Lm_Sql_View(db, view, user, "m", v), "view");
            Lm_Statement stmt;
            expect_ok(stmt.Prepare(db, "EXPLAIN QUERY PLAN " + Lm_Timeline_Page_Sql(v, start, end, 0)), "plan");
            printf("plan of a page, view %d:\n", view);
            for (int rc = stmt.First(); rc == 1; rc = stmt.Next())
                printf("  %s\n", stmt.Col_Chars(3));
        }
    }
    for (int view : {1, 2, 3})
        for (int offset : {0, 10000, 100000}) {
            measure(std::string(phase) + " page 100 view " + std::to_string(view) + " offset " + std::to_string(offset),
                    offset == 100000 ? runs : runs * 3, [&] {
                        RAIIful_Json list(Json_List_Init());
                        expect_ok(Timeline_Get_Time_Part(user, start, end, view, 0, 100, offset, list), "page");
                    });
        }
    long month_start = 0, month_end = 0;
    String_to_Start_End_Time(2, "2015:06", 1, month_start);
    String_to_Start_End_Time(2, "2015:06", 0, month_end);
    measure(std::string(phase) + " page 100 of a month view 1 offset 0", runs * 3, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(Timeline_Get_Time_Part(user, month_start, month_end, 1, 0, 100, 0, list), "page");
    });
    measure(std::string(phase) + " preview sample 2015:06:15 want 10", runs * 3, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(Timeline_Overview(user, 1, 3, "2015:06:15", 10, list), "sample");
    });
    // Without the media index every cover scans the whole table: 500 of them take minutes.
    if (!without_indexes)
        measure(std::string(phase) + " folder of 500 subfolders, page 500", runs, [&] {
            RAIIful_Json list(Json_List_Init());
            int total = 0;
            expect_ok(List_Folder_Subfolder(user, g.big_folders_id.c_str(), "name", 1, 0, 500, list, total),
                      "subfolders");
        });
    measure(std::string(phase) + " folder of 500 subfolders, page 50", runs * 3, [&] {
        RAIIful_Json list(Json_List_Init());
        int total = 0;
        expect_ok(List_Folder_Subfolder(user, g.big_folders_id.c_str(), "name", 1, 0, 50, list, total), "subfolders");
    });
    for (int limit : {100, 1000}) {
        measure(std::string(phase) + " folder of 5000 files, page " + std::to_string(limit), runs * 3, [&] {
            RAIIful_Json list(Json_List_Init());
            int total = 0;
            expect_ok(List_Folder_Files(user, g.big_files_id.c_str(), "name", 1, 0, limit, list, total), "files");
        });
    }
}

} // namespace

int main(int argc, char** argv)
{
    int total = argc > 1 ? atoi(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 10;
    if (argc > 3)
        only = argv[3];
    setenv("TZ", "America/New_York", 1);
    tzset();
    // The bench's own root beside the build (not a shared temporary folder), removed at the end.
    std::string root_template = std::string(LUMARO_BUILD_DIR) + "/bench-root-XXXXXX";
    std::vector<char> root_name(root_template.begin(), root_template.end());
    root_name.push_back('\0');
    if (!mkdtemp(root_name.data()))
        must(-errno, "bench root");
    bench_root = root_name.data();
    chmod(bench_root.c_str(), 0755);
    setenv("LUMARO_ROOT", bench_root.c_str(), 1);
    must(Lm_Prepare_Root(Program_Dir()), "prepare root");
    host_fixture();
    generated g;
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        auto t0 = std::chrono::steady_clock::now();
        g = generate(db, total);
        auto t1 = std::chrono::steady_clock::now();
        printf("generated %d media in %.1f s\n", total, std::chrono::duration<double>(t1 - t0).count());
        // Indexes that an earlier schema step may have made are dropped for the first pass.
        for (const char* index : {LM_INDEX_MEDIA_CAPTURE_TIME, LM_INDEX_MEDIA_SHARE_TIME, LM_INDEX_MEDIA_FOLDER,
                                  LM_INDEX_FOLDER_PARENT, LM_INDEX_FOLDER_CHAIN})
            must(Sqlite_Exec_Statement(db, (std::string("DROP INDEX IF EXISTS ") + index + ";").c_str()), "drop");
    }
    for (auto& id : g.sample_ids)
        make_file(id);
    {
        // Files behind the media of the 500 subfolders, for their covers.
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        Lm_Statement stmt;
        std::string sql = "SELECT m.storage, m.inFile FROM LM_Media AS m JOIN LM_Folder AS f ON f.storage = m.storage "
                          "AND f.inFile = m.inPar WHERE f.inPar = " + g.big_folders_id.substr(3) +
                          " AND f.storage = 'volume1';";
        must(stmt.Prepare(db, sql), "covers");
        std::vector<std::string> ids;
        for (int rc = stmt.First(); rc == 1; rc = stmt.Next())
            ids.push_back(media_id(stmt.Col_Text(0), stmt.Col_Int(1)));
        for (auto& id : ids)
            make_file(id);
    }
    without_indexes = true;
    run_all("without indexes", g, runs);
    without_indexes = false;
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        auto t0 = std::chrono::steady_clock::now();
        must(Create_Read_Indexes(db), "indexes");
        auto t1 = std::chrono::steady_clock::now();
        must(Analyze_Read_Indexes(db), "analyze");
        auto t2 = std::chrono::steady_clock::now();
        printf("\nindexes built in %.2f s, ANALYZE %.2f s\n", std::chrono::duration<double>(t1 - t0).count(),
               std::chrono::duration<double>(t2 - t1).count());
    }
    run_all("with indexes", g, runs);
    if (getenv("LUMARO_KEEP_BENCH_ROOT"))
        printf("root kept: %s\n", bench_root.c_str());
    else
        Remove_Tree(bench_root);
    return 0;
}
