// Search at a million media: searches against the read-only count of their hits (the floor), the
// write lock each holds against a bare marking of the same rows by primary key (its floor), the
// listings of a search and its clear, measured run by run in one process. Each round takes a floor
// and its search one after the other, so that a noisy moment of the shared machine hits both alike;
// the ratio printed is the median of the rounds' own ratios, beside the best round's times.
// LUMARO_BENCH_CATALOGUE=<folder>: the root is made there once and kept; a later run with the same
// media count finds it ready and skips the generation (minutes at a million media).
// LUMARO_BENCH_CASES=keywords: only the keyword searches (the ones with a goal).
#include "bench/synthetic_catalogue.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/ops/search.h"
#include "host/json_layer.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

double lock_ms = 0;
std::map<std::string, double> step_ms;  // of the last search

void note_lock(double ms)
{
    lock_ms = ms;
}

void note_step(const char* step, double ms)
{
    step_ms[step] = ms;
}

double time_ms(const std::function<void()>& body)
{
    auto t0 = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The hits a condition has for the user, counted by stepping through the search's own statements
// (the same rows and columns read) without marking them.
long long count_hits(const char* user, json_object* condition)
{
    RAIIful_Sqlite db;
    must(Lm_Open_Read_Connection(db), "open");
    Lm_Search_Terms terms;
    must(Lm_Search_Read_Terms(condition, terms), "terms");
    Lm_View_Sql view;
    must(Lm_Sql_Visible(db, user, "m", view), "view");
    if (!terms.vecKeywords.empty()) {
        Lm_Statement tags;
        must(tags.Prepare(db, Lm_Search_Tag_Text_Sql(terms.vecKeywords.size())), "tags");
        must(Lm_Bind_Search_Terms(tags, terms).Each_Row([&](const Lm_Statement& row) {
            terms.vecTagIds.push_back(row.Col_Int(0));
        }), "tag texts");
    }
    Lm_Statement stmt;
    must(stmt.Prepare(db, Lm_Search_Media_Sql(view, terms)), "hits");
    Lm_Bind_Search_Terms(Lm_Bind_View(stmt, view, user), terms);
    long long n = 0;
    must(stmt.Each_Row([&n](const Lm_Statement&) { ++n; }), "hits");
    return n;
}

// The floor of the write lock: the same rows, found by their marks, each given one more entry by
// its primary key in one transaction on a connection of its own, its rows read first (as the search
// does before it takes the lock), so that only the changes and the commit are timed. The entry is
// taken out again afterwards, untimed. (An update that leaves a row's bytes as they were writes no
// page, so it would be no floor.)
double bare_marking_ms()
{
    RAIIful_Sqlite db;
    must(Sqlite_Open_Lumaro(db.Out()), "open");
    must(Sqlite_Exec_Statement(db, "PRAGMA wal_autocheckpoint = 0; PRAGMA cache_size = -262144;"), "pragmas");
    std::vector<long long> rows;
    Lm_Statement marked, warm, write;
    must(marked.Prepare(db, "SELECT rowid FROM LM_Media WHERE preserved != '[0]';"), "marked");
    must(marked.Each_Row([&rows](const Lm_Statement& row) { rows.push_back(row.Col_Int(0)); }), "marked rows");
    must(warm.Prepare(db, "SELECT length(preserved) FROM LM_Media WHERE rowid = :row;"), "warm");
    must(write.Prepare(db, "UPDATE LM_Media SET preserved = substr(preserved, 1, length(preserved) - 1) || ',x]' "
                           "WHERE rowid = :row;"),
         "write");
    for (long long row : rows) {
        warm.Reset();
        must(warm.Int(":row", row).First() < 0 ? -1 : 0, "warm row");
    }
    double ms = time_ms([&] {
        must(Sqlite_Exec_Statement(db, "BEGIN IMMEDIATE;"), "begin");
        for (long long row : rows) {
            write.Reset();
            must(write.Int(":row", row).Run(), "write row");
        }
        must(Sqlite_Exec_Statement(db, "COMMIT;"), "commit");
    });
    must(Sqlite_Exec_Statement(db, "UPDATE LM_Media SET preserved = REPLACE(preserved, ',x]', ']') "
                                   "WHERE preserved != '[0]';"),
         "entry out");
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return ms;
}

std::string search(const char* user, json_object* condition, int kinds)
{
    char* id = nullptr;
    must(Advanced_Search(user, condition, kinds, id), "search");
    std::string out = id;
    free(id);
    return out;
}

// A search measured against its floor: total and lock time, round by round (floor, search, bare
// marking, clear); the first round warms the page cache and is not counted.
void measure_search(const char* label, const char* condition_text, int runs)
{
    RAIIful_Json condition(Json_From_String(condition_text));
    std::vector<double> floor, total, ratio, lock, bare;
    std::map<std::string, std::vector<double>> steps;
    long long hits = count_hits("alice", condition);
    for (int i = -1; i < runs; ++i) {
        double f = time_ms([&] { benchmark::DoNotOptimize(count_hits("alice", condition)); });
        std::string id;
        step_ms.clear();
        double t = time_ms([&] { id = search("alice", condition, LM_SEARCH_MEDIA); });
        double l = lock_ms;
        std::map<std::string, double> these = step_ms;
        double b = bare_marking_ms();
        must(Clear_Search_Result(id.c_str()), "clear");
        if (i < 0)
            continue;
        floor.push_back(f);
        total.push_back(t);
        ratio.push_back(t / f);
        lock.push_back(l);
        bare.push_back(b);
        double rest = t;
        for (const auto& s : these) {
            steps[s.first].push_back(s.second);
            rest -= s.second;
        }
        steps["rest"].push_back(rest);
    }
    double best_floor = *std::min_element(floor.begin(), floor.end());
    double best_total = *std::min_element(total.begin(), total.end());
    printf("%-28s %7lld hits  floor %8.1f ms  search %8.1f ms  ratio %.2f (goal 1.5; rounds %.2f-%.2f; best "
           "%.1f/%.1f ms = %.2f)  lock %6.1f ms  (%.1f ms per 10,000 hits; bare marking %.1f ms, lock ratio %.2f)\n",
           label, hits, median(floor), median(total), median(ratio), *std::min_element(ratio.begin(), ratio.end()),
           *std::max_element(ratio.begin(), ratio.end()), best_total, best_floor, best_total / best_floor,
           median(lock), hits ? median(lock) * 10000 / (double)hits : 0.0, median(bare),
           median(bare) > 0 ? median(lock) / median(bare) : 0.0);
    printf("%-28s steps (median ms):", "");
    for (const char* step : {"collect", "open", "warm", "lock", "checkpoint", "close", "rest"})
        if (steps.count(step))
            printf("  %s %.1f", step, median(steps[step]));
    printf("\n");
    fflush(stdout);
}

void measure_listings(int runs)
{
    RAIIful_Json condition(Json_From_String("{\"type\": \"all\", \"searchKey\": [\"pelican\"]}"));
    std::string id = search("alice", condition, 7);
    struct {
        const char* name;
        std::function<void()> body;
    } cases[] = {
        {"Search_Result_Overview 100", [&] {
             RAIIful_Json result(Json_Dict_Init());
             must(Search_Result_Overview("alice", id.c_str(), 7, 100, result), "overview");
         }},
        {"Search_Timeline_Span day", [&] {
             RAIIful_Json span(Json_Dict_Init());
             must(Search_Timeline_Span("alice", id.c_str(), 1, span), "span");
         }},
        {"List_Search_Media 100", [&] {
             RAIIful_Json page(Json_List_Init());
             must(List_Search_Media("alice", id.c_str(), 0, 1767225599, 0, 100, 0, page), "page");
             if (Json_List_Size(page) != 100)
                 must(-1, "a page of fewer than 100");
         }},
    };
    for (auto& c : cases) {
        std::vector<double> ms;
        c.body();
        for (int i = 0; i < runs; ++i)
            ms.push_back(time_ms(c.body));
        printf("%-28s %8.1f ms (goal 300)\n", c.name, median(ms));
    }
    must(Clear_Search_Result(id.c_str()), "clear");
    std::vector<double> clear, lock;
    for (int i = 0; i < runs; ++i) {
        id = search("alice", condition, 7);
        clear.push_back(time_ms([&] { must(Clear_Search_Result(id.c_str()), "clear"); }));
        lock.push_back(lock_ms);
    }
    printf("%-28s %8.1f ms (goal 500), write lock %.1f ms\n", "Clear_Search_Result", median(clear), median(lock));
    fflush(stdout);
}

// The kept root of LUMARO_BENCH_CATALOGUE, when a run with the same media count made it: used as
// it is (marks an interrupted run left are taken out). Else the root is made (there when the
// variable names a folder not yet there) and false returned.
bool use_kept_root(int total)
{
    const char* kept = getenv("LUMARO_BENCH_CATALOGUE");
    if (!kept) {
        Bench_Make_Root();
        return false;
    }
    std::string ready = std::string(kept) + "/search-bench-" + std::to_string(total);
    setenv("LUMARO_ROOT", kept, 1);
    if (access(ready.c_str(), F_OK) == 0) {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        must(Sqlite_Exec_Statement(db, "UPDATE LM_Media SET preserved = '[0]' WHERE preserved != '[0]';"
                                       "UPDATE LM_Folder SET search = '[0]' WHERE search != '[0]';"
                                       "UPDATE LM_Album SET search = '[0]' WHERE search != '[0]';"),
             "stale marks");
        printf("kept catalogue of %d media in %s\n", total, kept);
        return true;
    }
    Bench_Make_Kept_Root(kept);
    return false;
}

void generate_root(int total)
{
    RAIIful_Sqlite db;
    must(Sqlite_Open_Lumaro(db.Out()), "open");
    auto t0 = std::chrono::steady_clock::now();
    generate(db, total);
    add_tags(db, 20000, 3);
    add_albums(db);
    // A keyword hit in 1% of the media by name, another in 0.5% by camera make, a third
    // nowhere but in a user tag's text.
    must(Sqlite_Exec_Statement(db, "UPDATE LM_Media SET name = 'pelican_' || name WHERE (rowid * 53) % 100 = 0;"
                                   "UPDATE LM_Media SET EXIFmake = 'Heron Optics' WHERE (rowid * 59) % 200 = 1;"
                                   "UPDATE LM_Tag_List SET tag = 'Stork' WHERE id = 7;"),
         "keyword hits");
    must(Create_Read_Indexes(db), "indexes");
    must(Analyze_Read_Indexes(db), "analyze");
    printf("generated %d media in %.1f s\n", total,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
}

} // namespace

int main(int argc, char** argv)
{
    int total = argc > 1 ? atoi(argv[1]) : 1000000;
    int runs = argc > 2 ? atoi(argv[2]) : 5;
    const char* kept = getenv("LUMARO_BENCH_CATALOGUE");
    if (!use_kept_root(total)) {
        generate_root(total);
        if (kept) {
            FILE* ready = fopen((std::string(kept) + "/search-bench-" + std::to_string(total)).c_str(), "w");
            must(ready ? 0 : -errno, "ready mark");
            fclose(ready);
            bench_root.clear();  // kept from now on, whatever happens
        }
    }
    g_pfnLmSearchLockHeld = note_lock;
    g_pfnLmSearchStep = note_step;
    measure_search("one keyword", "{\"type\": \"all\", \"searchKey\": [\"pelican\"]}", runs);
    measure_search("three keywords", "{\"type\": \"all\", \"searchKey\": [\"pelican\", \"heron\", \"stork\"]}", runs);
    measure_search("place keyword", "{\"type\": \"all\", \"searchKey\": [\"Stadt 77\"]}", runs);
    const char* cases = getenv("LUMARO_BENCH_CASES");
    if (!cases || strcmp(cases, "keywords") != 0) {
        measure_search("time only (one year)",
                       "{\"type\": \"all\", \"startTime\": \"2015:01:01\", \"endTime\": \"2015:12:31\"}", runs);
        measure_search("time only (a month)",
                       "{\"type\": \"all\", \"startTime\": \"2015:06:01\", \"endTime\": \"2015:06:30\"}", runs);
        measure_listings(runs);
    }
    if (!kept)
        Bench_Remove_Root();
    return 0;
}
