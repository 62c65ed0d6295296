// Cost of opening and closing a seeded catalogue, against a bare sqlite3_open_v2 with the same
// pragmas; prints the ratio of the two. Every catalogue operation pays this open once.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/kept_connection.h"
#include "tests/support/test_root.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// The catalogue opened and closed once per iteration.
static void open_close_loop(benchmark::State& state)
{
    for (auto _ : state) {
        sqlite3* db = nullptr;
        int rc = Sqlite_Open_Lumaro(&db);
        if (rc < 0) {
            state.SkipWithError("Sqlite_Open_Lumaro failed");
            Sqlite_Close_Lumaro(db);
            break;
        }
        Sqlite_Close_Lumaro(db);
    }
}

static void BM_Catalogue_Open_Close(benchmark::State& state)
{
    open_close_loop(state);
}
BENCHMARK(BM_Catalogue_Open_Close);

// An open while the process keeps its connection (a synchronisation, the event service): the kept
// connection lent and given back, what every operation of a run pays.
static void BM_Kept_Connection_Open_Close(benchmark::State& state)
{
    Lm_Kept_Connection_Scope keep;
    open_close_loop(state);
}
BENCHMARK(BM_Kept_Connection_Open_Close);

static void BM_Bare_Open_Close(benchmark::State& state)
{
    std::string file = Lm_Path(LM_DATABASE_PATH);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_busy_timeout(db, LM_DB_BUSY_TIMEOUT_MSEC);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        if (rc != SQLITE_OK) {
            state.SkipWithError("bare open failed");
            break;
        }
    }
}
BENCHMARK(BM_Bare_Open_Close);

// The console report, keeping each benchmark's real time per iteration for the ratio.
class Ratio_Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TestRoot root;
    {
        // Seed the catalogue once; every measured open finds it complete.
        sqlite3* db = nullptr;
        if (Sqlite_Open_Lumaro(&db) < 0) {
            fprintf(stderr, "cannot create the catalogue\n");
            return 1;
        }
        Sqlite_Close_Lumaro(db);
    }
    Ratio_Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto catalogue = reporter.times.find("BM_Catalogue_Open_Close");
    auto bare = reporter.times.find("BM_Bare_Open_Close");
    if (catalogue != reporter.times.end() && bare != reporter.times.end() && bare->second > 0)
        printf("catalogue open / bare open: %.2f\n", catalogue->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
