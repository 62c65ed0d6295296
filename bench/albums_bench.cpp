// Albums at a million media: p50/p95 of the duplicate lists, and the album cases, against floors measured
// in the same run, run by run in turn (one full read of general_album, a bare GROUP BY city, the groups' GROUP BY).
// Usage: albums_bench [MEDIA] [RUNS] [TEXT]; with TEXT only the album cases whose names hold it, no duplicates.
#include "bench/synthetic_catalogue.h"
#include "catalogue/ops/dataretrieving.h"
#include "host/json_layer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

std::string only;  // measure only the album cases whose names contain this text (third argument)

struct series {
    std::string name;
    std::vector<double> ms;
    double pct(double q)
    {
        std::sort(ms.begin(), ms.end());
        return ms[std::min(ms.size() - 1, (size_t)((ms.size() - 1) * q + 0.5))];
    }
    void print() { printf("%-56s p50 %9.2f ms   p95 %9.2f ms\n", name.c_str(), pct(0.5), pct(0.95)); }
};

double time_ms(const std::function<void()>& body)
{
    auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void expect_ok(int rc, const char* what)
{
    if (rc < 0)
        must(rc, what);
}

// The floor and the measured body taken in turn, run by run, so that both see the same load.
void measure_against(series& floor, const std::function<void()>& floor_body, series& measured,
                     const std::function<void()>& body, int runs, double goal)
{
    floor_body();  // warm the page cache
    body();
    for (int i = 0; i < runs; ++i) {
        floor.ms.push_back(time_ms(floor_body));
        measured.ms.push_back(time_ms(body));
    }
    floor.print();
    measured.print();
    char goal_text[32] = "(no goal)";
    if (goal > 0)
        snprintf(goal_text, sizeof goal_text, "(goal %gx)", goal);
    printf("%-56s %.2f %s\n", ("  ratio p50 " + measured.name + " / floor").c_str(),
           measured.pct(0.5) / floor.pct(0.5), goal_text);
    printf("%-56s %.2f\n", ("  ratio p95 " + measured.name + " / floor").c_str(), measured.pct(0.95) / floor.pct(0.95));
    fflush(stdout);
}

// Resident memory in MiB from /proc/self/status: "VmRSS" now, "VmHWM" the peak since the last reset.
double memory_mib(const char* key)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, key, strlen(key)) == 0 && line[strlen(key)] == ':')
            kib = atof(line + strlen(key) + 1);
    fclose(f);
    return kib / 1024;
}

// Sets the peak mark back to the present resident size (Linux 4.0 and later).
void reset_peak()
{
    FILE* f = fopen("/proc/self/clear_refs", "w");
    if (f) {
        fputs("5", f);
        fclose(f);
    }
}

// Steps through every row of a statement on a connection of its own, as the library's reads do.
void read_all(const std::string& sql, const std::function<void(Lm_Statement&, RAIIful_Sqlite&)>& bind = nullptr)
{
    RAIIful_Sqlite db;
    expect_ok(Lm_Open_Read_Connection(db), "open");
    Lm_Statement stmt;
    expect_ok(stmt.Prepare(db, sql), "floor prepare");
    if (bind)
        bind(stmt, db);
    long long n = 0;
    int rc = 0;
    for (rc = stmt.First(); rc == 1; rc = stmt.Next())
        n += stmt.Col_Count();
    expect_ok(rc, "floor read");
    benchmark::DoNotOptimize(n);
}

enum floor_kind { FLOOR_GENERAL_ALBUM, FLOOR_CITY, FLOOR_GROUPS, FLOOR_ALBUM_ROWS };

const char* const floor_names[] = {"floor: full read of general_album", "floor: GROUP BY city",
                                   "floor: GROUP BY md5sum, size HAVING count(*) > 1",
                                   "floor: general_album of the rows in any album"};

// The album rows' floor reads the lists of the rows some general album holds and no other: what a
// general album's span or page must read at least, whatever the index.
void floor_body(floor_kind kind)
{
    static const char* const sql[] = {
        "SELECT general_album FROM LM_Media;",
        "SELECT city, count(*) FROM LM_Media GROUP BY city;",
        LM_SQL_DUPLICATE_GROUPS ";",
        "SELECT general_album FROM LM_Media WHERE general_album != '[0]';",
    };
    read_all(sql[kind]);
}

// Prints the peak resident memory a body adds. The generator's freed heap goes back first, so
// that the body's own growth shows.
void peak_of(const char* name, const std::function<void()>& body)
{
    malloc_trim(0);
    double before = memory_mib("VmRSS");
    reset_peak();
    body();
    double peak = memory_mib("VmHWM");
    printf("%-56s peak resident %.1f MiB, %.1f MiB above the %.1f MiB before\n", name, peak, peak - before, before);
}

// Steps through the rows of a statement over the user's visible rows (Lm_Sql_Visible, alias m) on a
// connection of its own.
void read_visible(const char* user, const std::function<std::string(const Lm_View_Sql&)>& sql)
{
    RAIIful_Sqlite db;
    expect_ok(Lm_Open_Read_Connection(db), "open");
    Lm_View_Sql view;
    expect_ok(Lm_Sql_Visible(db, user, "m", view), "view");
    Lm_Statement stmt;
    expect_ok(stmt.Prepare(db, sql(view)), "floor prepare");
    Lm_Bind_View(stmt, view, user);
    long long n = 0;
    int rc = 0;
    for (rc = stmt.First(); rc == 1; rc = stmt.Next())
        n += stmt.Col_Int(1);
    expect_ok(rc, "floor read");
    benchmark::DoNotOptimize(n);
}

// The redundant list's window query as written without paths: the visible rows numbered by the
// keep rank's SQL keys in each (md5sum, size) partition, every row after the first.
std::string row_number_sql(const Lm_View_Sql& view)
{
    return view.strWith + "SELECT storage, inFile FROM (SELECT m.storage, m.inFile, ROW_NUMBER() OVER (PARTITION BY "
                          "m.md5sum, m.size ORDER BY length(m.general_album) DESC, m.importTime) AS r FROM LM_Media "
                          "AS m WHERE m.md5sum != '' AND " + view.strCondition + ") WHERE r > 1;";
}

void duplicates(const generated_albums& a, int runs)
{
    printf("\n== duplicates ==\n");
    const char* user = "alice";
    int copies = 0;
    peak_of("List_User_All_Duplicate_Files", [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(List_User_All_Duplicate_Files(user, list), "redundant list");
        copies = Json_List_Size(list);
    });
    printf("  (%d redundant copies of %s)\n", copies, user);
    peak_of("floor: ROW_NUMBER query without paths", [&] { read_visible(user, row_number_sql); });
    series floor{"floor: ROW_NUMBER query without paths", {}};
    series redundant{"List_User_All_Duplicate_Files", {}};
    measure_against(floor, [&] { read_visible(user, row_number_sql); }, redundant, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(List_User_All_Duplicate_Files(user, list), "redundant list");
    }, runs, 3);

    // The same list against its own statement read without paths or ranking: what the paths cost.
    series own{"floor: its own statement, no paths, no ranking", {}};
    series again{"List_User_All_Duplicate_Files (again)", {}};
    measure_against(own, [&] { read_visible(user, Lm_Sql_Duplicate_Copies); }, again, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(List_User_All_Duplicate_Files(user, list), "redundant list");
    }, runs, 0);

    series groups{floor_names[FLOOR_GROUPS], {}};
    series one{"listDuplicate of a group (List_Duplicate_Album_Medias)", {}};
    measure_against(groups, [] { floor_body(FLOOR_GROUPS); }, one, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(List_Duplicate_Album_Medias(user, a.group.c_str(), list), "group");
        if (Json_List_Size(list) < 2)
            must(-1, "the measured group lists fewer than two copies");
    }, runs * 3, 0);
}

// One album measure: its floor, the goal of its ratio, and its call, which lands with another
// branch; null until then (the case is printed as pending).
struct album_case {
    std::string name;
    floor_kind floor;
    double goal;
    std::function<void()> call;
};

// The calls of the album measures: one listing, span, page or cover as the acts make it.
std::function<void()> list_albums(const char* user, const char* order)
{
    return [=] {
        RAIIful_Json o(Json_Dict_Init());
        expect_ok(List_All_Album(user, order, 0, o), "listAlbum");
    };
}

std::function<void()> list_subalbums(const char* user, const char* type, const char* order)
{
    return [=] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(List_Subalbum(user, "en-US", order, 0, type, -1, list), "listSubalbum");
    };
}

std::function<void()> cover(const char* user, const char* album)
{
    return [=] {
        json_object* cover = nullptr;
        expect_ok(Get_Album_Cover(user, album, &cover), "getCover");
        json_object_put(cover);
    };
}

std::function<void()> span(const char* user, const std::string& album)
{
    return [=] {
        RAIIful_Json o(Json_Dict_Init());
        expect_ok(Album_Timeline_Span(user, album.c_str(), 1, o), "albumTimespan");
    };
}

std::function<void()> page(const char* user, const std::string& album, long start, long end, int offset)
{
    return [=] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(List_Media_In_Album_By_Time(user, album.c_str(), start, end, 0, 100, offset, list), "listAlbumMedia");
    };
}

// The album listing, cover, timespan and page cases named for albums at a million media (alice:
// 10 own general albums, 200 received; her first own album holds 10,000 members).
// The goal of an album's span and pages at 10,000 members against the full read of general_album.
const double kAlbumGoal = 1.5;

std::vector<album_case> album_cases(const generated_albums& a, long start, long end)
{
    const char* u = "alice";
    const std::string big = a.own_albums[0];
    // The recent album's pages go by import time: the last 30 days.
    long recent_end = (long)time(nullptr), recent_start = recent_end - LM_RECENT_SECONDS;
    std::vector<album_case> cases = {
        {"listAlbum mtime (10 own, 200 received)", FLOOR_GENERAL_ALBUM, 2, list_albums(u, "mtime")},
        {"listAlbum name (10 own, 200 received)", FLOOR_GENERAL_ALBUM, 2, list_albums(u, "name")},
        {"listAlbum recently (10 own, 200 received)", FLOOR_GENERAL_ALBUM, 2, list_albums(u, "recently")},
        {"albumTimespan mode 1 " + big + " (10,000 members)", FLOOR_GENERAL_ALBUM, kAlbumGoal, span(u, big)},
        {"albumTimespan mode 1 " + big + ", album rows' floor", FLOOR_ALBUM_ROWS, 0, span(u, big)},
        {"albumTimespan mode 1 DE:favorite", FLOOR_GENERAL_ALBUM, kAlbumGoal, span(u, "DE:favorite")},
        {"albumTimespan mode 1 DE:video", FLOOR_GENERAL_ALBUM, kAlbumGoal, span(u, "DE:video")},
        {"albumTimespan mode 1 DE:recent", FLOOR_GENERAL_ALBUM, kAlbumGoal, span(u, "DE:recent")},
        {"albumTimespan mode 1 " + a.place, FLOOR_GENERAL_ALBUM, kAlbumGoal, span(u, a.place)},
        {"listAlbumMedia 100 offset 0 " + big, FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, big, start, end, 0)},
        {"listAlbumMedia 100 offset 10000 " + big, FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, big, start, end, 10000)},
        {"listAlbumMedia 100 offset 10000 " + big + ", album rows' floor", FLOOR_ALBUM_ROWS, 0,
         page(u, big, start, end, 10000)},
        {"listAlbumMedia 100 offset 0 DE:favorite", FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, "DE:favorite", start, end, 0)},
        {"listAlbumMedia 100 offset 10000 DE:favorite", FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, "DE:favorite", start, end, 10000)},
        {"listAlbumMedia 100 offset 0 DE:video", FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, "DE:video", start, end, 0)},
        {"listAlbumMedia 100 offset 10000 DE:video", FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, "DE:video", start, end, 10000)},
        {"listAlbumMedia 100 offset 0 DE:recent", FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, "DE:recent", recent_start, recent_end, 0)},
        {"listAlbumMedia 100 offset 10000 DE:recent", FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, "DE:recent", recent_start, recent_end, 10000)},
        {"listAlbumMedia 100 offset 0 " + a.place, FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, a.place, start, end, 0)},
        {"listAlbumMedia 100 offset 10000 " + a.place, FLOOR_GENERAL_ALBUM, kAlbumGoal, page(u, a.place, start, end, 10000)},
        {"listSubalbum location (name)", FLOOR_CITY, 2, list_subalbums(u, "location", "name")},
        {"listSubalbum duplicate", FLOOR_GROUPS, 2, list_subalbums(u, "duplicate", "name")},
        {"getCover DE:location", FLOOR_CITY, 3, cover(u, "DE:location")},
        {"getCover DE:duplicate", FLOOR_GROUPS, 3, cover(u, "DE:duplicate")},
    };
    return cases;
}

void albums(const generated_albums& a, int runs)
{
    printf("\n== albums ==\n");
    long start = 0, end = 0;
    String_to_Start_End_Time(3, "2005", 1, start);
    String_to_Start_End_Time(3, "2025", 0, end);
    for (floor_kind kind : {FLOOR_GENERAL_ALBUM, FLOOR_CITY}) {
        series floor{floor_names[kind], {}};
        floor_body(kind);
        for (int i = 0; i < runs; ++i)
            floor.ms.push_back(time_ms([&] { floor_body(kind); }));
        floor.print();
    }
    for (album_case& c : album_cases(a, start, end)) {
        if (!only.empty() && c.name.find(only) == std::string::npos)
            continue;
        if (!c.call) {
            printf("%-56s pending (floor: %s, goal %.0fx)\n", c.name.c_str(), floor_names[c.floor] + 7, c.goal);
            continue;
        }
        series floor{floor_names[c.floor], {}};
        series measured{c.name, {}};
        floor_kind kind = c.floor;
        measure_against(floor, [kind] { floor_body(kind); }, measured, c.call, runs, c.goal);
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
    Bench_Make_Root();
    generated_albums a;
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        auto t0 = std::chrono::steady_clock::now();
        generate(db, total);
        a = add_albums(db);
        auto t1 = std::chrono::steady_clock::now();
        // The schema step made every read index; the statistics are those of the upgrade path.
        must(Create_Read_Indexes(db), "indexes");
        must(Analyze_Read_Indexes(db), "analyze");
        auto t2 = std::chrono::steady_clock::now();
        printf("generated %d media with %zu general albums, places, groups and favourites in %.1f s; "
               "indexes and ANALYZE %.1f s\n",
               total, a.own_albums.size() + a.received_albums.size(), std::chrono::duration<double>(t1 - t0).count(),
               std::chrono::duration<double>(t2 - t1).count());
    }
    if (a.group.empty() || a.place.empty())
        must(-1, "no group or place for alice");
    if (only.empty())
        duplicates(a, runs);
    albums(a, runs);
    Bench_Remove_Root();
    return 0;
}
