// How long a web write waits for the catalogue's write lock while a first synchronisation runs:
// 5,000 small JPEGs in 100 folders are synchronised while a child process, as a web program would,
// opens the catalogue, writes one row in BEGIN IMMEDIATE ... COMMIT, closes, and does it again
// every 5 ms. A longest wait says little of a few hundred writes: passes, each a first synchronisation
// of its own new root, run until at least 1,000 writes have been made during them. Prints each
// pass's time, the writes' longest and p99 waits over all passes, and last the ratio of the longest
// wait to the 250 ms goal. LUMARO_BENCH_FILES changes the file count; the
// synchronisation's batch budget and gap are LUMARO_SYNC_BATCH_MS and LUMARO_SYNC_GAP_MS.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/full_sync.h"
#include "host/fixture/fixture.h"
#include "base/root_path.h"
#include "bench/bench_steps.h"
#include "tests/support/test_root.h"

#include <sqlite3.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

static int kFiles = 5000;
static const int kFolders = 100;
static const int kWriteEveryMSec = 5;
static const double kGoalMSec = 250;
static const size_t kMinWrites = 1000;
static const int kMaxPasses = 20;
static const char kShare[] = "/volume1/Photos";

// Small noisy JPEGs (about 20 KB), each copy in one of the folders.
static bool make_tree()
{
    std::string tmp = Lm_Path("/bench-src");
    std::filesystem::create_directories(tmp);
    std::vector<std::string> jpegs;
    const char* sizes[] = {"160x120", "200x150", "240x180"};
    for (int i = 0; i < 3; ++i) {
        std::string path = tmp + "/src" + std::to_string(i) + ".jpg";
        if (!run({"/usr/bin/convert", "-size", sizes[i], "xc:gray", "-attenuate", "0.5", "+noise", "Gaussian",
                  "-quality", "95", path}))
            return false;
        jpegs.push_back(path);
    }
    for (int i = 0; i < kFiles; ++i) {
        std::string folder = Lm_Path(std::string(kShare) + "/set" + std::to_string(i % kFolders));
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(jpegs[(size_t)(i % 3)], folder + "/img" + std::to_string(i) + ".jpg",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    return true;
}

// The child: web-style writes until its parent closes the pipe; then every wait, in microseconds,
// written to the result pipe. Each write opens its own connection, as a CGI request does, with the
// catalogue's busy handler (SQLite's own with LUMARO_BENCH_SQLITE_BUSY=1, as before it had one).
static void writer(int fdStop, int fdResult)
{
    bool blSqliteHandler = getenv("LUMARO_BENCH_SQLITE_BUSY") != nullptr;
    std::vector<long long> waits;
    long long failures = 0;
    for (;;) {
        struct timeval none = {0, 0};
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fdStop, &set);
        if (select(fdStop + 1, &set, nullptr, nullptr, &none) > 0)
            break;
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) == 0) {
            if (blSqliteHandler)
                sqlite3_busy_timeout(db, Lm_Db_Busy_Timeout_MSec());
            auto start = std::chrono::steady_clock::now();
            if (sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO bench_probe VALUES (1); COMMIT;", nullptr, nullptr,
                             nullptr) == SQLITE_OK)
                waits.push_back((long long)(seconds_since(start) * 1e6));
            else
                ++failures;
        } else {
            ++failures;
        }
        Sqlite_Close_Lumaro(*db.Out());
        usleep(kWriteEveryMSec * 1000);
    }
    waits.push_back(-failures - 1);  // the last number: failures, told apart by its sign
    const char* p = reinterpret_cast<const char*>(waits.data());
    size_t left = waits.size() * sizeof waits[0];
    while (left > 0) {
        ssize_t n = write(fdResult, p, left);
        if (n <= 0)
            break;
        p += n;
        left -= (size_t)n;
    }
}

// One pass: a new root and tree, a writer child, the first synchronisation. Appends the writes'
// waits; adds their failures and the synchronisation's seconds. 0, or 1 on failure.
static int one_pass(int pass, std::vector<long long>& waits, long long& failures, double& seconds)
{
    TestRoot root;
    if (!prepare_host())
        return 1;
    {
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) != 0 ||
            Sqlite_Exec_Statement(db, "CREATE TABLE bench_probe (t INTEGER);") != 0)
            return 1;
    }
    if (!make_tree())
        return 1;

    int stop[2], result[2];
    if (pipe(stop) != 0 || pipe(result) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(stop[1]);
        close(result[0]);
        writer(stop[0], result[1]);
        _exit(0);
    }
    close(stop[0]);
    close(result[1]);

    auto t = std::chrono::steady_clock::now();
    int rc = Start_Media_Source_Sync();
    double passSeconds = seconds_since(t);
    close(stop[1]);
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, (size_t)n);
    close(result[0]);
    waitpid(child, nullptr, 0);
    std::vector<long long> mine;
    long long value = 0;
    for (size_t at = 0; at + sizeof value <= bytes.size(); at += sizeof value) {
        memcpy(&value, bytes.data() + at, sizeof value);
        mine.push_back(value);
    }
    if (mine.empty())
        return 1;
    failures += -mine.back() - 1;
    mine.pop_back();
    waits.insert(waits.end(), mine.begin(), mine.end());
    seconds += passSeconds;

    RAIIful_Sqlite db;
    long long catalogued = -1;
    if (Sqlite_Open_Lumaro(db.Out()) == 0) {
        RAIIful_Sqlite_Stmt stmt;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM LM_Media;", -1, stmt.Out(), nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            catalogued = sqlite3_column_int64(stmt, 0);
    }
    printf("pass %-2d first synchronisation   %d files in %d folders, %.2f s (%.0f files/s), result %d, "
           "%lld catalogued, %zu writes\n",
           pass, kFiles, kFolders, passSeconds, kFiles / passSeconds, rc, catalogued, mine.size());
    return rc == 0 && catalogued == kFiles ? 0 : 1;
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const char* files = getenv("LUMARO_BENCH_FILES"))
        kFiles = atoi(files) >= 100 ? atoi(files) : kFiles;
    std::vector<long long> waits;
    long long failures = 0;
    double seconds = 0;
    int passes = 0;
    while (waits.size() + (size_t)failures < kMinWrites && passes < kMaxPasses)
        if (one_pass(++passes, waits, failures, seconds) != 0)
            return 1;
    if (waits.empty()) {
        fprintf(stderr, "no web write finished\n");
        return 1;
    }
    std::sort(waits.begin(), waits.end());
    double longest = waits.back() / 1000.0;
    double p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)] / 1000.0;
    double median = waits[waits.size() / 2] / 1000.0;
    printf("first synchronisations  %d passes, %.2f s in all\n", passes, seconds);
    printf("web writes              %zu done, %lld failed, one every %d ms\n", waits.size(), failures,
           kWriteEveryMSec);
    printf("wait                    median %.1f ms, p99 %.1f ms, longest %.1f ms\n", median, p99, longest);
    printf("ratio longest/goal      %.2fx  (goal %.0f ms)\n", longest / kGoalMSec, kGoalMSec);
    return failures == 0 && waits.size() >= kMinWrites ? 0 : 1;
}
