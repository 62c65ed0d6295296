// Full synchronisation speed where a user meets it, each figure against a floor of the same run.
// Through the real entry, `hostctl event 34 /` as a child process, on a root served as the install
// leaves it (accounts, share, first use, the upgrade gate opened by event 35):
//   first synchronisation of N distinct small JPEGs (3,000, or LUMARO_BENCH_DISTINCT=N such as
//                    20000; made once and kept under the build folder, or LUMARO_BENCH_CACHE) vs
//                    `find | xargs md5sum` of the same tree, each round a fresh root, the two in turn
//                    (every other round the floor first);
//   an event with nothing to do, on a served root with no media: its time in ms (goal <= 20 ms);
//   unchanged resynchronisation of the N files vs a standalone `find -printf` of the same tree,
//                    taken in turn;
//   first synchronisation of camera-size files, 240 distinct JPEGs of about 3 MB
//                    (LUMARO_BENCH_CAMERA_DISTINCT=N, 0 leaves the row out; made once and kept like
//                    the small ones) vs `find | xargs md5sum` (a walk, a read and an MD5 of each file).
// Each prints its rounds and the ratio of the p50s (LUMARO_BENCH_ROUNDS rounds of the first
// synchronisation, default 5; 7 of the resynchronisation, 20 of the empty event). LUMARO_BENCH_BIN=DIR
// runs the event cases with another build's hostctl and lumaro_setup (a before/after pair, in turn).
// Camera-size files, in this process (LUMARO_BENCH_CASE=camera runs it alone; LUMARO_BENCH_CASE=event
// the event cases alone): 10,000 files in a few hundred folders (noisy JPEGs of camera-like sizes,
// some HEICs and videos):
//   first run        vs walking the tree and reading and MD5-hashing every file (and the two's CPU
//                    seconds, child programs included);
//   unchanged run    vs the directory walk alone;
//   run after 1 %    added, renamed and deleted files, vs the directory walk alone;
//   unchanged run with five videos that can never be read, vs the unchanged run without them
//                    (medians of five runs each).
// A writer thread meanwhile takes the catalogue's write lock every 20 ms, as a web program would,
// and reports its longest wait. LUMARO_BENCH_PAUSE=camera stops the camera case (SIGSTOP) right
// before its first synchronisation and ends it right after (for `perf record -p`; the root is left
// behind). LUMARO_BENCH_ROOT=<root> synchronises such a root once.
#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/core/lmsetting.h"
#include "host/md5.h"
#include "catalogue/core/read_indexes.h"
#include "base/root_path.h"
#include "bench/bench_steps.h"
#include "tests/support/test_root.h"
#include "catalogue/core/user_init.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

static const int kFolders = 300;
static int kFiles = 10000;  // LUMARO_BENCH_FILES overrides it (for profiling)
static const char kShare[] = "/volume1/Photos";
static const int kDefaultDistinct = 3000;
static double g_dEmptyEventMs = -1;

// Folder i of the tree: a few hundred folders, some of them two levels deep.
static std::string folder_of(int i)
{
    int folder = i % kFolders;
    char name[64];
    if (folder % 3 == 0)
        snprintf(name, sizeof name, "/%04d/event%03d", 2000 + folder % 25, folder);
    else
        snprintf(name, sizeof name, "/trip%03d", folder);
    return std::string(kShare) + name;
}

static bool make_tree(std::vector<std::string>& files)
{
    std::string tmp = Lm_Path("/bench-src");
    std::filesystem::create_directories(tmp);
    // Camera-like JPEG sizes from noise (noise does not compress): about 0.5 to 2.5 MB.
    const char* sizes[] = {"1600x1200", "2048x1536", "2592x1944", "1920x1080"};
    std::vector<std::string> jpegs;
    for (int i = 0; i < 4; ++i) {
        std::string path = tmp + "/src" + std::to_string(i) + ".jpg";
        if (!run({"/usr/bin/convert", "-size", sizes[i], "xc:gray", "-attenuate", "0.35", "+noise", "Gaussian",
                  "-quality", "88", path}))
            return false;
        jpegs.push_back(path);
    }
    std::string heic = tmp + "/src.heic";
    std::string video = tmp + "/src.mp4";
    if (!run({"/usr/bin/heif-enc", "-q", "60", "-o", heic, jpegs[0]}) ||
        !run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=640x360:rate=25:duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
              "yuv420p", video}))
        return false;
    // LUMARO_BENCH_JPEG_ONLY=1 leaves the videos and HEICs out (to tell their share of the cost).
    bool blJpegOnly = getenv("LUMARO_BENCH_JPEG_ONLY") != nullptr;
    for (int i = 0; i < kFiles; ++i) {
        std::string source, ext;
        if (blJpegOnly) {
            source = jpegs[(size_t)(i % 4)];
            ext = ".jpg";
        } else if (i % 100 == 7) {
            source = video;
            ext = ".mp4";
        } else if (i % 50 == 3) {
            source = heic;
            ext = ".heic";
        } else {
            source = jpegs[(size_t)(i % 4)];
            ext = ".jpg";
        }
        std::string logical = folder_of(i) + "/img" + std::to_string(i) + ext;
        std::filesystem::create_directories(std::filesystem::path(Lm_Path(logical)).parent_path());
        std::filesystem::copy_file(source, Lm_Path(logical), std::filesystem::copy_options::overwrite_existing);
        files.push_back(logical);
    }
    return true;
}

// CPU seconds of this process (all its threads) and of the child programs it has waited for: on a
// shared machine they tell more than the wall clock.
static double cpu_seconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage;
        if (getrusage(who, &usage) == 0)
            total += (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
                     usage.ru_stime.tv_usec / 1e6;
    }
    return total;
}

// CPU seconds of the child programs waited for so far (theirs and those of the children they waited for).
static double children_cpu_seconds()
{
    struct rusage usage;
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0)
        return 0;
    return (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// The walk floor: every directory read and every entry lstat'ed, as the comparison must.
static long walk(const std::string& real, bool blHash)
{
    long count = 0;
    DIR* dir = opendir(real.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> sub;
    while (struct dirent* ent = readdir(dir)) {
        if (ent->d_name[0] == '.' && (!ent->d_name[1] || (ent->d_name[1] == '.' && !ent->d_name[2])))
            continue;
        std::string path = real + "/" + ent->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            sub.push_back(path);
        } else if (S_ISREG(st.st_mode)) {
            ++count;
            if (blHash) {
                char md5[33];
                Get_File_Md5sum(Lm_Unroot(path).c_str(), md5, sizeof md5);
            }
        }
    }
    closedir(dir);
    for (const std::string& path : sub)
        count += walk(path, blHash);
    return count;
}

// Five videos cut after their first kilobyte, in five folders: no probe finds a stream in them.
static void add_unreadable_videos()
{
    std::string head = Read_File(Lm_Path("/bench-src/src.mp4")).substr(0, 1024);
    for (int i = 0; i < 5; ++i)
        Write_File(Lm_Path(folder_of(i * 11) + "/broken" + std::to_string(i) + ".mp4"), head);
}

// The median of five unchanged synchronisations.
static double unchanged_median()
{
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
        auto t = std::chrono::steady_clock::now();
        Start_Media_Source_Sync();
        times.push_back(seconds_since(t));
    }
    std::sort(times.begin(), times.end());
    return times[2];
}

// A writer like a web program, with its busy handler: BEGIN IMMEDIATE, one insert, COMMIT, every 20 ms; the
// longest wait.
struct Probe {
    std::atomic<bool> stop{false};
    std::atomic<long long> max_wait_us{0};
    std::atomic<long> failures{0};
    std::thread thread;

    void Start()
    {
        stop = false;
        max_wait_us = 0;
        thread = std::thread([this]() {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
                ++failures;
                sqlite3_close(db);
                return;
            }
            Sqlite_Set_Busy_Handler(db);  // as every open of a web program
            sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS bench_probe (t INTEGER);", nullptr, nullptr, nullptr);
            while (!stop) {
                auto start = std::chrono::steady_clock::now();
                bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO bench_probe VALUES (1); COMMIT;", nullptr,
                                       nullptr, nullptr) == SQLITE_OK;
                if (!ok) {
                    ++failures;
                    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
                }
                long long us = (long long)(seconds_since(start) * 1e6);
                if (us > max_wait_us)
                    max_wait_us = us;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            sqlite3_close(db);
        });
    }
    void Stop()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

static void report(const char* label, long files, double seconds, double floor_seconds, const char* floor_label,
                   const Probe& probe)
{
    printf("%-34s %7ld files %8.2f s %9.0f files/s | floor (%s) %7.2f s %9.0f files/s | ratio %.2fx | "
           "longest web write wait %.0f ms, failed %ld\n",
           label, files, seconds, files / seconds, floor_label, floor_seconds, files / floor_seconds,
           seconds / floor_seconds, probe.max_wait_us / 1000.0, probe.failures.load());
}

static long long media_count()
{
    RAIIful_Sqlite db;
    Sqlite_Open_Lumaro(db.Out());
    long long catalogued = 0;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM LM_Media;", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW)
        catalogued = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return catalogued;
}

// The camera-size case; its first run's ratio in *pdRatio.
static int camera_case(double* pdRatio)
{
    TestRoot root;
    if (!prepare_host())
        return 1;
    std::vector<std::string> files;
    auto made = std::chrono::steady_clock::now();
    if (!make_tree(files))
        return 1;
    printf("tree: %d files in %d folders made in %.1f s\n", kFiles, kFolders, seconds_since(made));
    std::string real = Lm_Path(kShare);
    Probe probe;

    double cpu = cpu_seconds();
    auto t = std::chrono::steady_clock::now();
    long hashed = walk(real, true);
    double hash_floor = seconds_since(t);
    double hash_floor_cpu = cpu_seconds() - cpu;
    t = std::chrono::steady_clock::now();
    long walked = walk(real, false);
    double walk_floor = seconds_since(t);

    const char* pause = getenv("LUMARO_BENCH_PAUSE");
    bool paused = pause && strcmp(pause, "camera") == 0;
    if (paused) {
        printf("paused before the first synchronisation: pid %d, root %s\n", (int)getpid(), root.dir().c_str());
        raise(SIGSTOP);
    }
    probe.Start();
    cpu = cpu_seconds();
    t = std::chrono::steady_clock::now();
    int rc = Start_Media_Source_Sync();
    double first = seconds_since(t);
    probe.Stop();
    double first_cpu = cpu_seconds() - cpu;
    if (paused) {
        printf("first synchronisation: result %d in %.2f s\n", rc, first);
        _exit(rc == 0 ? 0 : 1);
    }
    printf("first run: result %d, %lld media catalogued\n", rc, media_count());
    report("first synchronisation", hashed, first, hash_floor, "walk+read+md5", probe);
    printf("first synchronisation CPU %.2f s (with the writer thread and the child programs) | floor CPU %.2f s | "
           "ratio %.2fx\n",
           first_cpu, hash_floor_cpu, first_cpu / hash_floor_cpu);
    *pdRatio = first / hash_floor;

    probe.Start();
    t = std::chrono::steady_clock::now();
    rc = Start_Media_Source_Sync();
    double second = seconds_since(t);
    probe.Stop();
    report("unchanged synchronisation", walked, second, walk_floor, "walk", probe);

    // 1 %: 100 new files, 100 renamed, 100 deleted.
    // Disjoint index ranges: copies of the first files, renames from a tenth on, deletions from half on.
    for (int i = 0; i < kFiles / 100; ++i) {
        std::filesystem::copy_file(Lm_Path(files[(size_t)i]),
                                   Lm_Path(folder_of(i * 7) + "/added" + std::to_string(i) + ".jpg"),
                                   std::filesystem::copy_options::overwrite_existing);
        const std::string& renamed = files[(size_t)(kFiles / 10 + i * 3)];
        std::filesystem::rename(Lm_Path(renamed), Lm_Path(renamed + ".renamed.jpg"));
        std::filesystem::remove(Lm_Path(files[(size_t)(kFiles / 2 + i * 3)]));
    }
    probe.Start();
    t = std::chrono::steady_clock::now();
    rc = Start_Media_Source_Sync();
    double third = seconds_since(t);
    probe.Stop();
    t = std::chrono::steady_clock::now();
    long now_files = walk(real, false);
    double walk_floor2 = seconds_since(t);
    report("synchronisation after 1% changes", now_files, third, walk_floor2, "walk", probe);
    printf("third run: result %d\n", rc);

    probe.Start();
    double clean = unchanged_median();
    add_unreadable_videos();
    Start_Media_Source_Sync();  // the first sight of them reads them
    double unreadable = unchanged_median();
    probe.Stop();
    report("unchanged, 5 unreadable videos", now_files + 5, unreadable, clean, "unchanged without them", probe);
    return 0;
}

// The distinct JPEGs of the event cases: eight noise photos of one size (quality 88), each file one
// of them with a JPEG comment of its own after the start marker, so that every file's bytes and MD5
// differ; nPerFolder to a folder. A set is made once and kept: a run finds it by its name and N,
// complete once its "done" file is there.
struct Distinct_Set {
    const char* pszName;  // "jpegs": the small ones; "camera": camera-size ones
    const char* pszSize;  // of the eight noise photos
    int nPerFolder;
};
// About 18 KB each.
static const Distinct_Set kSmallSet = {"jpegs", "320x240", 60};
// About 3 MB each, as a camera's 12-megapixel photos.
static const Distinct_Set kCameraSet = {"camera", "4000x3000", 40};
static const int kDefaultCameraDistinct = 240;

static std::string distinct_folder(const Distinct_Set& set, int count)
{
    char leaf[96];
    snprintf(leaf, sizeof leaf, "/distinct-%s-%s-%d", set.pszName, set.pszSize, count);
    const char* cache = getenv("LUMARO_BENCH_CACHE");
    std::filesystem::path folder = cache ? std::string(cache) : Program_Dir() + "/../bench-cache";
    return folder.lexically_normal().string() + leaf;
}

// The set's real path, or "" on failure.
static std::string distinct_jpegs(const Distinct_Set& set, int count)
{
    std::string done = distinct_folder(set, count);
    if (std::filesystem::exists(done + "/done"))
        return done;
    auto made = std::chrono::steady_clock::now();
    std::string making = done + ".making-" + std::to_string(getpid());
    std::filesystem::create_directories(making);
    std::vector<std::string> bases;
    for (int i = 0; i < 8; ++i) {
        std::string path = making + "/base" + std::to_string(i) + ".jpg";
        if (!run({"/usr/bin/convert", "-seed", std::to_string(i + 1), "-size", set.pszSize, "xc:gray", "-attenuate",
                  "0.35", "+noise", "Gaussian", "-quality", "88", path}))
            return "";
        bases.push_back(Read_File(path));
        std::filesystem::remove(path);
        if (bases.back().compare(0, 2, "\xFF\xD8") != 0)
            return "";
    }
    for (int i = 0; i < count; ++i) {
        char folder[32], name[32];
        snprintf(folder, sizeof folder, "/f%03d", i / set.nPerFolder);
        snprintf(name, sizeof name, "/img%05d.jpg", i);
        std::string text = "bench photo " + std::to_string(i);
        std::string comment = "\xFF\xFE";
        comment += (char)(((text.size() + 2) >> 8) & 0xFF);
        comment += (char)((text.size() + 2) & 0xFF);
        comment += text;
        std::string bytes = bases[(size_t)i % bases.size()];
        bytes.insert(2, comment);
        if (i % set.nPerFolder == 0)
            std::filesystem::create_directories(making + folder);
        Write_File(making + folder + name, bytes);
    }
    Write_File(making + "/done", "");
    std::filesystem::remove_all(done);
    std::filesystem::rename(making, done);
    printf("distinct %s: %d made in %.1f s into %s\n", set.pszName, count, seconds_since(made), done.c_str());
    return done;
}

// A program of the build under measure: LUMARO_BENCH_BIN names another build's program folder (its
// hostctl loads the libraries beside that folder), so that two builds are timed by the same bench.
static std::string bench_program(const char* pszName)
{
    const char* bin = getenv("LUMARO_BENCH_BIN");
    return bin && *bin ? std::string(bin) + "/" + pszName : Program(pszName);
}

// hostctl with arguments, its output dropped; its exit status, told on standard error when not 0.
static int hostctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {bench_program("hostctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out, err;
    int rc = Run_Program(argv, &out, &err);
    if (rc != 0)
        fprintf(stderr, "hostctl %s failed (%d): %s\n", args[0].c_str(), rc, err.c_str());
    return rc;
}

// The root (under the TestRoot the caller made) served as the install leaves it, as the served roots
// of the tests are: hostctl's host tree, the administrator alice, the share Photos she may write,
// her first use, and the maintenance event that opens the upgrade gate.
static bool serve_root()
{
    return hostctl({"prepare"}) == 0 &&
           hostctl({"user", "add", "alice", "--uid", "2001", "--gid", "100", "--admin"}) == 0 &&
           hostctl({"share", "add", "Photos", "--volume", "1"}) == 0 &&
           hostctl({"share", "privilege", "Photos", "alice", "2"}) == 0 && run({bench_program("lumaro_setup"), "alice"}) &&
           hostctl({"event", "35", "/"}) == 0;
}

// One full synchronisation through the host's content-event entry, as the appliance asks for it:
// seconds, or -1 on failure.
static double sync_event()
{
    auto t = std::chrono::steady_clock::now();
    return hostctl({"event", "34", "/"}) == 0 ? seconds_since(t) : -1;
}

// `find <tree> -type f -print0 | xargs -0 md5sum`, the pipe as a user types it (the tree's path
// reaches the shell as an argument, never as text of the script). Seconds, or -1 on failure.
static double find_md5sum(const std::string& real)
{
    auto t = std::chrono::steady_clock::now();
    std::string sums;
    if (Run_Program({"/bin/sh", "-c", "find \"$1\" -type f -print0 | xargs -0 md5sum", "sh", real}, &sums) != 0)
        return -1;
    return seconds_since(t);
}

// `find <tree> -printf` of inode, size, mtime and path: every entry stat'ed, as the comparison must.
// Seconds, or -1 on failure.
static double find_printf(const std::string& real)
{
    auto t = std::chrono::steady_clock::now();
    std::string list;
    if (Run_Program({"/usr/bin/find", real, "-printf", "%i %s %T@ %p\\n"}, &list) != 0)
        return -1;
    return seconds_since(t);
}

static double p50_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds of a case and its floor taken in turn, every other round the floor first, so that a
// loaded moment of the machine falls on both alike. fnCase and fnFloor give seconds or -1. Prints
// each round when blRounds; false when a call failed.
struct In_Turn {
    std::vector<double> cases, floors, ratios;
    // CPU seconds of each call's child programs: on a loaded machine they tell more than the wall
    // clock, which waits for a core.
    std::vector<double> caseCpu, floorCpu;

    bool Run(int rounds, const std::function<double()>& fnCase, const std::function<double()>& fnFloor,
             const std::function<bool()>& fnBefore, bool blRounds)
    {
        for (int round = 0; round < rounds; ++round) {
            if (fnBefore && !fnBefore())
                return false;
            double c, f, cCpu, fCpu;
            auto timed = [](const std::function<double()>& fn, double& cpu) {
                double before = children_cpu_seconds();
                double seconds = fn();
                cpu = children_cpu_seconds() - before;
                return seconds;
            };
            if (round % 2) {
                f = timed(fnFloor, fCpu);
                c = timed(fnCase, cCpu);
            } else {
                c = timed(fnCase, cCpu);
                f = timed(fnFloor, fCpu);
            }
            if (c < 0 || f < 0)
                return false;
            cases.push_back(c);
            floors.push_back(f);
            ratios.push_back(c / f);
            caseCpu.push_back(cCpu);
            floorCpu.push_back(fCpu);
            if (blRounds)
                printf("  round %2d: %9.1f ms | floor %9.1f ms | %.2fx | CPU %7.1f ms | floor CPU %7.1f ms | %.2fx\n",
                       round + 1, c * 1e3, f * 1e3, c / f, cCpu * 1e3, fCpu * 1e3, cCpu / fCpu);
        }
        return true;
    }
    double Ratio() const { return p50_of(cases) / p50_of(floors); }
    double Cpu_Ratio() const { return p50_of(caseCpu) / p50_of(floorCpu); }
};

// Fresh served roots, each holding a copy of a set of files in its share.
struct Fresh_Roots {
    std::string strCache;  // the set's real path
    std::unique_ptr<TestRoot> root;
    std::string strTree;   // the share's real path in the latest root

    bool Next()
    {
        root.reset();
        root = std::make_unique<TestRoot>();
        strTree = Lm_Path(kShare);
        if (!serve_root() || !run({"/bin/cp", "-a", strCache + "/.", strTree + "/bench"}))
            return false;
        std::filesystem::remove(strTree + "/bench/done");
        sync();  // the copy's writes reach the disk before either is timed
        return true;
    }
};

// First synchronisations of count files of a set through the event against find|xargs md5sum, each
// of a fresh root; the last root is left in roots. false on failure.
static bool first_sync_rows(const Distinct_Set& set, int count, int rounds, double dGoal, Fresh_Roots& roots,
                            In_Turn& first)
{
    roots.strCache = distinct_jpegs(set, count);
    if (roots.strCache.empty())
        return false;
    printf("first synchronisation through hostctl event 34 / of %d distinct %s JPEGs, %d rounds, a fresh root "
           "each (event | find|xargs md5sum):\n",
           count, set.pszSize, rounds);
    if (!first.Run(rounds, sync_event, [&] { return find_md5sum(roots.strTree); }, [&] { return roots.Next(); },
                   true))
        return false;
    long long catalogued = media_count();
    printf("first synchronisation p50 %.2f s (%.0f files/s, %lld media catalogued) | find|xargs md5sum p50 %.2f s "
           "| ratio of p50s %.2fx, p50 of the rounds' ratios %.2fx (goal <= %.1f)\n",
           p50_of(first.cases), count / p50_of(first.cases), catalogued, p50_of(first.floors), first.Ratio(),
           p50_of(first.ratios), dGoal);
    printf("  CPU: first synchronisation p50 %.2f s | find|xargs md5sum p50 %.2f s | ratio of p50s %.2fx\n",
           p50_of(first.caseCpu), p50_of(first.floorCpu), first.Cpu_Ratio());
    return catalogued == count;
}

static int env_count(const char* pszName, int nDefault, int nLeast)
{
    const char* text = getenv(pszName);
    return text && atoi(text) >= nLeast ? atoi(text) : nDefault;
}

// The event cases; the first synchronisation's ratio in *pdRatio. LUMARO_BENCH_CAMERA_DISTINCT=0
// leaves out the camera-size row.
static int event_case(double* pdRatio)
{
    int count = env_count("LUMARO_BENCH_DISTINCT", kDefaultDistinct, 100);
    int cameras = getenv("LUMARO_BENCH_CAMERA_DISTINCT") && atoi(getenv("LUMARO_BENCH_CAMERA_DISTINCT")) == 0
                      ? 0
                      : env_count("LUMARO_BENCH_CAMERA_DISTINCT", kDefaultCameraDistinct, 8);
    int rounds = getenv("LUMARO_BENCH_ROUNDS") ? std::max(1, atoi(getenv("LUMARO_BENCH_ROUNDS"))) : 5;

    // The event with nothing to do: a served root without media, its first full synchronisation done.
    {
        TestRoot root;
        if (!serve_root() || sync_event() < 0)
            return 1;
        std::vector<double> ms, cpuMs;
        for (int i = 0; i < 20; ++i) {
            double cpu = children_cpu_seconds();
            double seconds = sync_event();
            if (seconds < 0)
                return 1;
            ms.push_back(seconds * 1e3);
            cpuMs.push_back((children_cpu_seconds() - cpu) * 1e3);
        }
        Call_Figures f = Figures_Of(ms);
        printf("event with nothing to do (hostctl event 34 /, no media, 20 rounds): p50 %.1f ms, p95 %.1f ms, "
               "best %.1f ms (goal <= 20 ms); CPU p50 %.1f ms\n",
               f.p50, f.p95, *std::min_element(ms.begin(), ms.end()), Figures_Of(cpuMs).p50);
        g_dEmptyEventMs = f.p50;
    }

    Fresh_Roots roots;
    In_Turn first;
    if (!first_sync_rows(kSmallSet, count, rounds, 1.6, roots, first))
        return 1;
    *pdRatio = first.Ratio();

    // The unchanged resynchronisation of the last round's root, against a find of its own.
    In_Turn again;
    printf("unchanged resynchronisation through hostctl event 34 / of %d files, 7 rounds (event | find -printf):\n",
           count);
    if (!again.Run(7, sync_event, [&] { return find_printf(roots.strTree); }, nullptr, true))
        return 1;
    printf("unchanged resynchronisation p50 %.1f ms | find -printf p50 %.1f ms | ratio of p50s %.2fx, p50 of the "
           "rounds' ratios %.2fx (goal <= 1.3)\n",
           p50_of(again.cases) * 1e3, p50_of(again.floors) * 1e3, again.Ratio(), p50_of(again.ratios));
    printf("  CPU: unchanged resynchronisation p50 %.1f ms | find -printf p50 %.1f ms | ratio of p50s %.2fx\n",
           p50_of(again.caseCpu) * 1e3, p50_of(again.floorCpu) * 1e3, again.Cpu_Ratio());

    In_Turn camera;
    if (cameras > 0) {
        Fresh_Roots cameraRoots;
        if (!first_sync_rows(kCameraSet, cameras, rounds, 1.2, cameraRoots, camera))
            return 1;
    }
    printf("ratio: first synchronisation %.2fx (goal <= 1.6), event with nothing to do %.1f ms (goal <= 20), "
           "unchanged resynchronisation %.2fx (goal <= 1.3)",
           first.Ratio(), g_dEmptyEventMs, again.Ratio());
    if (cameras > 0)
        printf(", first synchronisation of camera-size files %.2fx (goal <= 1.2)", camera.Ratio());
    printf("\n");
    return 0;
}

// Runs a case in a child process (each case has a root of its own); its ratio, or -1.
static double run_case(int (*fnCase)(double*))
{
    double* shared = static_cast<double*>(
        mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED)
        return -1;
    *shared = -1;
    pid_t child = fork();
    if (child == 0)
        _exit(fnCase(shared));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        *shared = -1;
    double ratio = *shared;
    munmap(shared, sizeof(double));
    return ratio;
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // LUMARO_BENCH_ROOT=<root>: one synchronisation of a root a paused run left (to compare what two
    // builds store for the very same files), then the end.
    if (const char* kept = getenv("LUMARO_BENCH_ROOT")) {
        setenv("LUMARO_ROOT", kept, 1);
        auto t = std::chrono::steady_clock::now();
        int rc = Start_Media_Source_Sync();
        printf("synchronisation of %s: result %d, %lld media catalogued in %.2f s\n", kept, rc, media_count(),
               seconds_since(t));
        return rc == 0 ? 0 : 1;
    }
    if (const char* files = getenv("LUMARO_BENCH_FILES"))
        kFiles = atoi(files) >= 100 ? atoi(files) : kFiles;
    std::string which = getenv("LUMARO_BENCH_CASE") ? getenv("LUMARO_BENCH_CASE") : "";
    double event = -1, camera = -1;
    if (which.empty() || which == "event")
        event = run_case(event_case);
    if (which.empty() || which == "camera")
        camera = run_case(camera_case);
    if (which.empty())
        printf("ratio: first synchronisation through the event %.2fx (goal <= 1.6), camera-size files in process "
               "%.2fx (goal <= 1.2)\n",
               event, camera);
    else if (which == "camera")
        printf("ratio: first synchronisation of camera-size files in process %.2fx (goal <= 1.2)\n", camera);
    return (which.empty() || which == "event" ? event > 0 : true) && (which.empty() || which == "camera" ? camera > 0 : true)
               ? 0
               : 1;
}
