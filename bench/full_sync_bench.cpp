// Full synchronisation speed over generated media trees, each run against its floor.
// Small files: 5,000 noisy 18 KB JPEGs in 50 folders, first run vs `find | xargs md5sum` of the same
// tree (both processes timed, run before and after the synchronisation, the better taken).
// Camera-size files: 10,000 files in a few hundred folders (noisy JPEGs of camera-like sizes, some
// HEICs and videos):
//   first run        vs walking the tree and reading and MD5-hashing every file (and the two's CPU
//                    seconds, child programs included);
//   unchanged run    vs the directory walk alone;
//   run after 1 %    added, renamed and deleted files, vs the directory walk alone;
//   unchanged run with five videos that can never be read, vs the unchanged run without them
//                    (medians of five runs each).
// Unchanged resynchronisation: 20,000 small files in 400 folders, synchronised once, then the
// unchanged run against `find -printf` of every entry's inode, size and mtime (which stats each
// one) and against the in-process walk; the three take turns for seven rounds and the medians are
// compared, its ratio to `find` printed last. It runs only when asked for (LUMARO_BENCH_CASE=resync).
// A writer thread meanwhile takes the catalogue's write lock every 20 ms, as a web program would,
// and reports its longest wait. Prints files per second and the ratio to each floor, and the two
// first-run ratios last. LUMARO_BENCH_CASE=small, camera or resync runs one case alone; each case runs in a
// process of its own. LUMARO_BENCH_PAUSE=1 stops the small case (SIGSTOP) right before its first
// synchronisation and ends it right after, so that `strace -c -f -p` sees that run alone;
// LUMARO_BENCH_PAUSE=resync does the same around one unchanged run of the resynchronisation case, and
// LUMARO_BENCH_PAUSE=camera around the camera case's first synchronisation (for `perf record -p`; the
// root is left behind). LUMARO_BENCH_ROOT=<root> synchronises such a root once.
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
#include <string>
#include <thread>
#include <vector>

static const int kFolders = 300;
static int kFiles = 10000;  // LUMARO_BENCH_FILES overrides it (for profiling)
static const char kShare[] = "/volume1/Photos";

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

static const int kSmallFiles = 5000;
static const int kSmallFolders = 50;

// `find <tree> -type f -print0 | xargs -0 md5sum`, the two programs run one after the other (no
// shell) and timed together. Seconds, or -1 on failure.
static double find_md5sum(const std::string& real)
{
    auto t = std::chrono::steady_clock::now();
    std::string list, sums;
    if (Run_Program({"/usr/bin/find", real, "-type", "f", "-print0"}, &list) != 0 ||
        Run_Program({"/usr/bin/xargs", "-0", "/usr/bin/md5sum"}, &sums, nullptr, {}, &list) != 0)
        return -1;
    return seconds_since(t);
}

// The small-file case; its ratio in *pdRatio.
static int small_case(double* pdRatio)
{
    TestRoot root;
    if (!prepare_host())
        return 1;
    std::string source = Lm_Path("/bench-src/small.jpg");
    std::filesystem::create_directories(Lm_Path("/bench-src"));
    // 320x240 of noise at quality 88: about 18 KB.
    if (!run({"/usr/bin/convert", "-size", "320x240", "xc:gray", "-attenuate", "0.35", "+noise", "Gaussian",
              "-quality", "88", source}))
        return 1;
    auto made = std::chrono::steady_clock::now();
    for (int i = 0; i < kSmallFiles; ++i) {
        char folder[64];
        snprintf(folder, sizeof folder, "/small/f%02d", i % kSmallFolders);
        std::string real = Lm_Path(std::string(kShare) + folder);
        if (i < kSmallFolders)
            std::filesystem::create_directories(real);
        std::filesystem::copy_file(source, real + "/img" + std::to_string(i) + ".jpg",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    printf("small tree: %d files of %ld bytes in %d folders made in %.1f s\n", kSmallFiles,
           (long)std::filesystem::file_size(source), kSmallFolders, seconds_since(made));
    std::string real = Lm_Path(kShare);
    double floor = find_md5sum(real);
    bool pause = getenv("LUMARO_BENCH_PAUSE") != nullptr;
    if (pause) {
        printf("paused before the first synchronisation: pid %d\n", (int)getpid());
        raise(SIGSTOP);
    }
    Probe probe;
    if (!pause)
        probe.Start();
    auto t = std::chrono::steady_clock::now();
    int rc = Start_Media_Source_Sync();
    double first = seconds_since(t);
    probe.Stop();
    if (pause)
        _exit(rc == 0 ? 0 : 1);
    double again = find_md5sum(real);
    if (again > 0 && (floor < 0 || again < floor))
        floor = again;
    printf("small first run: result %d, %lld media catalogued\n", rc, media_count());
    report("first synchronisation, small files", kSmallFiles, first, floor, "find|xargs md5sum", probe);
    *pdRatio = floor > 0 ? first / floor : -1;
    return rc == 0 && floor > 0 ? 0 : 1;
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

static const int kResyncFiles = 20000;
static const int kResyncFolders = 400;

// Folder i of the resynchronisation tree: a third of them one level deeper, in year folders.
static std::string resync_folder_of(int i)
{
    int folder = i % kResyncFolders;
    char name[64];
    if (folder % 3 == 0)
        snprintf(name, sizeof name, "/resync/%04d/day%03d", 2000 + folder % 20, folder);
    else
        snprintf(name, sizeof name, "/resync/set%03d", folder);
    return std::string(kShare) + name;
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

static double median_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The unchanged-resynchronisation case; its ratio to `find -printf` in *pdRatio.
static int resync_case(double* pdRatio)
{
    TestRoot root;
    if (!prepare_host())
        return 1;
    std::string source = Lm_Path("/bench-src/tiny.jpg");
    std::filesystem::create_directories(Lm_Path("/bench-src"));
    if (!run({"/usr/bin/convert", "-size", "96x64", "xc:gray", "-attenuate", "0.35", "+noise", "Gaussian", "-quality",
              "88", source}))
        return 1;
    for (int i = 0; i < kResyncFiles; ++i) {
        std::string real = Lm_Path(resync_folder_of(i));
        if (i < kResyncFolders)
            std::filesystem::create_directories(real);
        std::filesystem::copy_file(source, real + "/img" + std::to_string(i) + ".jpg",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    auto t = std::chrono::steady_clock::now();
    int rc = Start_Media_Source_Sync();
    printf("resync tree: first run result %d, %lld media catalogued in %.1f s\n", rc, media_count(),
           seconds_since(t));
    if (rc != 0)
        return 1;
    std::string real = Lm_Path(kShare);
    // LUMARO_BENCH_RESYNC_LOOPS=N: only N unchanged runs (for a profiler), then the end.
    const char* loops = getenv("LUMARO_BENCH_RESYNC_LOOPS");
    if (const char* pause = getenv("LUMARO_BENCH_PAUSE"); pause && strcmp(pause, "resync") == 0) {
        printf("paused before the unchanged synchronisation: pid %d\n", (int)getpid());
        raise(SIGSTOP);
        loops = loops ? loops : "1";
    }
    if (loops) {
        t = std::chrono::steady_clock::now();
        for (int i = 0; i < atoi(loops); ++i)
            rc = Start_Media_Source_Sync();
        printf("%d unchanged runs in %.3f s\n", atoi(loops), seconds_since(t));
        _exit(rc == 0 ? 0 : 1);
    }
    std::vector<double> resyncs, finds, walks;
    long walked = 0;
    for (int round = 0; round < 7; ++round) {
        finds.push_back(find_printf(real));
        t = std::chrono::steady_clock::now();
        walked = walk(real, false);
        walks.push_back(seconds_since(t));
        t = std::chrono::steady_clock::now();
        rc = Start_Media_Source_Sync();
        resyncs.push_back(seconds_since(t));
        if (rc != 0 || finds.back() < 0)
            return 1;
    }
    double resync = median_of(resyncs), find = median_of(finds), walk_floor = median_of(walks);
    printf("unchanged resynchronisation %ld files: median %.1f ms (best %.1f) | find -printf %.1f ms (best %.1f) | "
           "walk %.1f ms (best %.1f) | %.2f us a file\n",
           walked, resync * 1e3, *std::min_element(resyncs.begin(), resyncs.end()) * 1e3, find * 1e3,
           *std::min_element(finds.begin(), finds.end()) * 1e3, walk_floor * 1e3,
           *std::min_element(walks.begin(), walks.end()) * 1e3, resync * 1e6 / (double)walked);
    printf("ratio: unchanged resynchronisation vs walk %.2fx, vs find -printf %.2fx (goal <= 1.5)\n",
           resync / walk_floor, resync / find);
    *pdRatio = resync / find;
    return media_count() == kResyncFiles ? 0 : 1;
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
    double small = -1, camera = -1;
    if (which == "resync")
        return run_case(resync_case) > 0 ? 0 : 1;
    if (which.empty() || which == "small")
        small = run_case(small_case);
    if (which.empty() || which == "camera")
        camera = run_case(camera_case);
    printf("ratio: first synchronisation, small files %.2fx (goal <= 2), camera-size files %.2fx (goal <= 1.3)\n",
           small, camera);
    return (which.empty() || which == "small" ? small > 0 : true) && (which.empty() || which == "camera" ? camera > 0 : true)
               ? 0
               : 1;
}
