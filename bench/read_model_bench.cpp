// The read model at a million media: a synthetic catalogue written straight with SQL, then p50/p95 of
// connection opens, spans (against their integer GROUP BY floor), pages, the sample and folder pages, before and after the read indexes.
// LUMARO_BENCH_DUMP=<file> writes every answer measured to the file, once per measure, to compare two builds
// (or the first pass, which reads rows, with the second, which reads the span counts).
// LUMARO_BENCH_ONLY=<text> (or the third argument) measures only the names that contain it ("span").
// LUMARO_BENCH_CATALOGUE=<folder> keeps the indexed catalogue there for later runs, which measure the
// second pass only (the first needs the catalogue without its indexes).
#include "base/result_codes.h"
#include "bench/synthetic_catalogue.h"
#include "catalogue/ops/dataretrieving.h"
#include "host/json_layer.h"

#include <benchmark/benchmark.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// Measuring

struct figure {
    std::string name;
    double p50, p95;
};
std::vector<figure> figures;
std::string only;  // measure only names containing this text (third argument)
bool without_indexes = false;
FILE* dump_file = nullptr;  // LUMARO_BENCH_DUMP
std::set<std::string> dumped;

// Writes the answer of a measure the first time it is given (the warm-up run, outside the timing).
void dump(const std::string& name, json_object* answer)
{
    if (!dump_file || !dumped.insert(name).second)
        return;
    fprintf(dump_file, "%s\n%s\n", name.c_str(), Json_To_String(answer));
    fflush(dump_file);
}

// The processor time of this process, user and system, in milliseconds.
double cpu_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
}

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
    std::vector<double> ma, mb, cpu[2];
    a();
    b();
    for (int i = 0; i < runs; ++i) {
        for (int k = 0; k < 2; ++k) {
            double c0 = cpu_ms();
            auto t0 = std::chrono::steady_clock::now();
            (k == 0 ? a : b)();
            auto t1 = std::chrono::steady_clock::now();
            cpu[k].push_back(cpu_ms() - c0);
            (k == 0 ? ma : mb).push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    for (int k = 0; k < 2; ++k) {
        std::vector<double>& ms = k == 0 ? ma : mb;
        std::sort(ms.begin(), ms.end());
        figure f{k == 0 ? name_a : name_b, ms[(ms.size() - 1) / 2],
                 ms[std::min(ms.size() - 1, (size_t)(ms.size() * 0.95))]};
        printf("%-46s p50 %10.2f ms   p95 %10.2f ms   cpu p50 %8.2f ms\n", f.name.c_str(), f.p50, f.p95, median(cpu[k]));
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

// The span of a view and mode read from its rows and from the span counts, in turn run by run on the
// same catalogue: the counts are set aside (their tables renamed, outside the timing) for the rows.
void measure_rows_against_counts(const std::string& phase, const char* user, int view, int mode, int runs)
{
    std::string name = phase + " span rows|counts mode " + std::to_string(mode) + " view " + std::to_string(view);
    if (!only.empty() && name.find(only) == std::string::npos)
        return;
    auto set_aside = [](bool aside) {
        RAIIful_Sqlite db;
        expect_ok(Sqlite_Open_Lumaro(db.Out()), "open");
        const char* sql = aside ? "ALTER TABLE " LM_TABLE_SPAN_DAY " RENAME TO LM_Span_Day_Aside;"
                                : "ALTER TABLE LM_Span_Day_Aside RENAME TO " LM_TABLE_SPAN_DAY ";";
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            fprintf(stderr, "rename: %s\n", error ? error : "?");
            exit(1);
        }
    };
    std::string answers[2];
    std::vector<double> ms[2], cpu[2];
    for (int i = 0; i <= runs; ++i)
        for (int k = 0; k < 2; ++k) {
            if (k == 0)
                set_aside(true);
            RAIIful_Json out(Json_Text_Dict_Init());
            double c0 = cpu_ms();
            auto t0 = std::chrono::steady_clock::now();
            expect_ok(Timeline_Span(user, mode, view, out), "span");
            auto t1 = std::chrono::steady_clock::now();
            double c1 = cpu_ms();
            if (k == 0)
                set_aside(false);
            if (i == 0) {
                answers[k] = Json_To_String(out);  // the first run warms the cache, untimed
                if (k == 1)
                    dump(name, out);
            }
            else {
                ms[k].push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
                cpu[k].push_back(c1 - c0);
            }
        }
    for (auto& m : ms)
        std::sort(m.begin(), m.end());
    double rows = ms[0][(ms[0].size() - 1) / 2], counts = ms[1][(ms[1].size() - 1) / 2];
    printf("%-46s p50 %8.2f | %8.2f ms  p95 %8.2f | %8.2f ms  cpu p50 %8.2f | %8.2f ms  counts/rows %.2f  answers %s\n",
           name.c_str(), rows, counts, ms[0][std::min(ms[0].size() - 1, (size_t)(ms[0].size() * 0.95))],
           ms[1][std::min(ms[1].size() - 1, (size_t)(ms[1].size() * 0.95))], median(cpu[0]), median(cpu[1]),
           counts / rows, answers[0] == answers[1] ? "equal" : "DIFFER");
    fflush(stdout);
    if (answers[0] != answers[1])
        exit(1);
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
            std::string span_name = std::string(phase) + " span mode " + std::to_string(mode) + v_name;
            // The answer's dictionary as the web act makes it (its keys as text, no json-c value each).
            auto span = [&] {
                RAIIful_Json out(Json_Text_Dict_Init());
                expect_ok(Timeline_Span(user, mode, view, out), "span");
                dump(span_name, out);
            };
            measure_pair(std::string(phase) + " floor" + v_name, floor, span_name, span, runs);
        }
    }
    if (!without_indexes)
        for (int view : {1, 2, 3})
            for (int mode : {1, 2, 3, 4})
                measure_rows_against_counts(phase, user, view, mode, runs);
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
            std::string name =
                std::string(phase) + " page 100 view " + std::to_string(view) + " offset " + std::to_string(offset);
            measure(name, offset == 100000 ? runs : runs * 3, [&] {
                RAIIful_Json list(Json_List_Init());
                expect_ok(Timeline_Get_Time_Part(user, start, end, view, 0, 100, offset, list), "page");
                dump(name, list);
            });
        }
    long month_start = 0, month_end = 0;
    String_to_Start_End_Time(2, "2015:06", 1, month_start);
    String_to_Start_End_Time(2, "2015:06", 0, month_end);
    std::string month_name = std::string(phase) + " page 100 of a month view 1 offset 0";
    measure(month_name, runs * 3, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(Timeline_Get_Time_Part(user, month_start, month_end, 1, 0, 100, 0, list), "page");
        dump(month_name, list);
    });
    std::string sample_name = std::string(phase) + " preview sample 2015:06:15 want 10";
    measure(sample_name, runs * 3, [&] {
        RAIIful_Json list(Json_List_Init());
        expect_ok(Timeline_Overview(user, 1, 3, "2015:06:15", 10, list), "sample");
        dump(sample_name, list);
    });
    // Without the media index every cover scans the whole table: 500 of them take minutes.
    std::string big_name = std::string(phase) + " folder of 500 subfolders, page 500";
    if (!without_indexes)
        measure(big_name, runs, [&] {
            RAIIful_Json list(Json_List_Init());
            int total = 0;
            expect_ok(List_Folder_Subfolder(user, g.big_folders_id.c_str(), "name", 1, 0, 500, list, total),
                      "subfolders");
            dump(big_name, list);
        });
    std::string small_name = std::string(phase) + " folder of 500 subfolders, page 50";
    measure(small_name, runs * 3, [&] {
        RAIIful_Json list(Json_List_Init());
        int total = 0;
        expect_ok(List_Folder_Subfolder(user, g.big_folders_id.c_str(), "name", 1, 0, 50, list, total), "subfolders");
        dump(small_name, list);
    });
    for (int limit : {100, 1000}) {
        std::string name = std::string(phase) + " folder of 5000 files, page " + std::to_string(limit);
        measure(name, runs * 3, [&] {
            RAIIful_Json list(Json_List_Init());
            int total = 0;
            expect_ok(List_Folder_Files(user, g.big_files_id.c_str(), "name", 1, 0, limit, list, total), "files");
            dump(name, list);
        });
    }
}

// The mark of a kept catalogue, with what the folder cases need of generate()'s answer.
std::string ready_mark(const char* kept, int total)
{
    return std::string(kept) + "/read-model-bench-" + std::to_string(total);
}

// The kept catalogue of LUMARO_BENCH_CATALOGUE that a run with the same media count made: used as it
// is (a span table a stopped run left set aside put back), g read from its mark. Else the root is made
// (there when the variable names a folder not yet there) and false returned.
bool use_kept_root(const char* kept, int total, generated& g)
{
    if (!kept) {
        Bench_Make_Root();
        return false;
    }
    setenv("LUMARO_ROOT", kept, 1);
    if (FILE* mark = fopen(ready_mark(kept, total).c_str(), "r")) {
        char folders[64] = "", files[64] = "";
        int read = fscanf(mark, "%63s %63s", folders, files);
        fclose(mark);
        if (read != 2)
            must(LM_E_FAILED, "kept catalogue mark");
        g.big_folders_id = folders;
        g.big_files_id = files;
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        Lm_Statement aside;
        must(aside.Prepare(db, "SELECT count(*) FROM sqlite_master WHERE name = 'LM_Span_Day_Aside';"), "aside");
        if (aside.Next() == 1 && aside.Col_Int(0) > 0)
            must(Sqlite_Exec_Statement(db, "ALTER TABLE LM_Span_Day_Aside RENAME TO " LM_TABLE_SPAN_DAY ";"), "aside");
        printf("kept catalogue of %d media in %s\n", total, kept);
        return true;
    }
    Bench_Make_Kept_Root(kept);
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    int total = argc > 1 ? atoi(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 10;
    if (argc > 3)
        only = argv[3];
    else if (const char* text = getenv("LUMARO_BENCH_ONLY"))
        only = text;
    if (const char* path = getenv("LUMARO_BENCH_DUMP")) {
        dump_file = fopen(path, "w");
        if (!dump_file) {
            perror(path);
            return 1;
        }
    }
    // LUMARO_BENCH_ZONE: another zone (a half-hour one cuts UTC hours at every local midnight).
    const char* zone = getenv("LUMARO_BENCH_ZONE");
    setenv("TZ", zone && *zone ? zone : "America/New_York", 1);
    tzset();
    const char* kept = getenv("LUMARO_BENCH_CATALOGUE");
    generated g;
    if (use_kept_root(kept, total, g)) {
        run_all("with indexes", g, runs);
        if (dump_file)
            fclose(dump_file);
        return 0;
    }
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
        // The span counts too: the first pass reads rows, the second the counts given by the upgrade.
        must(Sqlite_Exec_Statement(db, LM_SQL_DROP_SPAN_COUNTS), "drop counts");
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
    if (kept) {
        FILE* mark = fopen(ready_mark(kept, total).c_str(), "w");
        must(mark ? 0 : -errno, "kept catalogue mark");
        fprintf(mark, "%s %s\n", g.big_folders_id.c_str(), g.big_files_id.c_str());
        fclose(mark);
        bench_root.clear();  // kept from now on, whatever happens
    }
    run_all("with indexes", g, runs);
    if (dump_file)
        fclose(dump_file);
    if (!kept)
        Bench_Remove_Root();
    return 0;
}
