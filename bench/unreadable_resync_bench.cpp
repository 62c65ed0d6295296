// Unchanged full synchronisation with files that can never be read: a tree of JPEGs synchronised
// again and again, first alone, then with five broken videos beside them. Prints each median
// against the directory walk, and the ratio of the two (the broken files should cost next to nothing).
#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/full_sync.h"
#include "host/fixture/fixture.h"
#include "tests/support/test_root.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

static const int kFiles = 2000;
static const int kFolders = 40;
static const int kBroken = 5;
// kRuns is odd so the median is one measured value and not an average: the eleven sorted times
// give index 11 / 2 = 5, the sixth.
static const int kRuns = 11;
static const char kShare[] = "/volume1/Photos";

static double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns true only when Run_Program reports status 0; on any other status it prints the program
// name, the status and the captured stderr.
static bool run(const std::vector<std::string>& argv)
{
    std::string out, err;
    int status = Run_Program(argv, &out, &err);
    if (status != 0)
        fprintf(stderr, "%s failed (%d): %s\n", argv[0].c_str(), status, err.c_str());
    return status == 0;
}

static std::string folder_of(int i)
{
    // Files are spread round-robin over kFolders folders: i = 45 gives "/volume1/Photos/event5",
    // and each of the 40 folders gets 2000 / 40 = 50 images.
    return std::string(kShare) + "/event" + std::to_string(i % kFolders);
}

// Copies of one JPEG in kFolders folders, and a short real video to break later.
static bool make_tree(std::string& video)
{
    std::string jpeg = Lm_Path("/bench-src.jpg");
    video = Lm_Path("/bench-src.mp4");
    // Both tools must succeed, or no tree is made; the second call produces a 2-second 320x240
    // H.264 video that add_broken_videos later cuts short.
    if (!run({"/usr/bin/convert", "-size", "640x480", "plasma:", "-quality", "85", jpeg}) ||
        !run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=size=320x240:rate=25:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
              "yuv420p", video}))
        return false;
    for (int i = 0; i < kFiles; ++i) {
        std::string logical = folder_of(i) + "/img" + std::to_string(i) + ".jpg";
        // create_directories does nothing for a folder that already exists, so calling it for
        // every file is harmless.
        std::filesystem::create_directories(Lm_Path(folder_of(i)));
        // overwrite_existing keeps the copy from failing when a file of that name is already
        // there.
        std::filesystem::copy_file(jpeg, Lm_Path(logical), std::filesystem::copy_options::overwrite_existing);
    }
    return true;
}

// Videos cut after their first kilobyte: the probe finds no stream in them, now or ever.
static void add_broken_videos(const std::string& video)
{
    std::string bytes;
    {
        FILE* f = fopen(video.c_str(), "rb");
        char buf[1024];
        // When the source cannot be opened, n is 0 and the broken videos are written empty; at
        // most the first 1024 bytes are kept.
        size_t n = f ? fread(buf, 1, sizeof buf, f) : 0;
        bytes.assign(buf, n);
        if (f)
            fclose(f);
    }
    for (int i = 0; i < kBroken; ++i) {
        // Folders i * 7 are 0, 7, 14, 21 and 28, all below kFolders, so the five broken videos
        // land in five different existing folders.
        FILE* f = fopen(Lm_Path(folder_of(i * 7) + "/broken" + std::to_string(i) + ".mp4").c_str(), "wb");
        if (f) {
            fwrite(bytes.data(), 1, bytes.size(), f);
            fclose(f);
        }
    }
}

// Counts regular files below real, depth-first; this is the floor the synchronisation times are
// compared with.
static long walk(const std::string& real)
{
    long count = 0;
    DIR* dir = opendir(real.c_str());
    if (!dir)
        return 0;
    std::vector<std::string> sub;
    while (struct dirent* ent = readdir(dir)) {
        // Skipping names that start with '.' also skips "." and "..", which would otherwise
        // recurse forever.
        if (ent->d_name[0] == '.')
            continue;
        std::string path = real + "/" + ent->d_name;
        struct stat st;
        // lstat does not follow symbolic links, so links are neither counted nor descended into;
        // entries that cannot be stat'ed are skipped.
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            sub.push_back(path);
        else if (S_ISREG(st.st_mode))
            ++count;
    }
    // The directory is closed before recursing, so only one directory handle is open at a time.
    closedir(dir);
    for (const std::string& path : sub)
        count += walk(path);
    return count;
}

static double median_seconds(const std::function<void()>& fn)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        auto t = std::chrono::steady_clock::now();
        fn();
        times.push_back(seconds_since(t));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main()
{
    // Line buffering makes each result line appear as soon as it is printed, even when stdout is a
    // pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    TestRoot root;
    if (Host_Prepare(Program_Dir()) != 0)
        return 1;
    HostUser alice;
    alice.strName = "alice";
    alice.uid = alice.gid = 1501;
    HostShare photos;
    photos.strName = "Photos";
    photos.mapPrivilege["alice"] = 2;
    if (Host_Add_User(alice) != 0 || Host_Add_Share(photos) != 0 || Initialize_Configure() != 0 ||
        Initial_Create_User_LM_Folder_Database("alice") != 0)
        return 1;
    {
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) != 0 || Create_Read_Indexes(db) != 0)
            return 1;
    }
    std::string video;
    if (!make_tree(video))
        return 1;
    std::string real = Lm_Path(kShare);
    // This first synchronisation catalogues the new tree, so every timed run after it is an
    // unchanged synchronisation; its return value is the only one checked.
    if (Start_Media_Source_Sync() != 0)
        return 1;

    long files = 0;
    double walk_floor = median_seconds([&]() { files = walk(real); });
    // Return values of the timed runs are ignored; only their time counts.
    double clean = median_seconds([]() { Start_Media_Source_Sync(); });

    add_broken_videos(video);
    Start_Media_Source_Sync();  // the first sight of the broken files reads them
    // The walk is measured again because the five broken files are now part of the tree.
    double walk_floor2 = median_seconds([&]() { files = walk(real); });
    double broken = median_seconds([]() { Start_Media_Source_Sync(); });

    // For example, a clean median of 0.500 s against a walk of 0.0100 s prints a ratio of 50.0x.
    printf("unchanged synchronisation, %d files:            %7.3f s | walk %.4f s | ratio to walk %6.1fx\n",
           kFiles, clean, walk_floor, clean / walk_floor);
    printf("unchanged synchronisation, %d broken videos too:  %7.3f s | walk %.4f s | ratio to walk %6.1fx\n",
           kBroken, broken, walk_floor2, broken / walk_floor2);
    // A value near 1.00x means the broken videos add almost nothing to an unchanged
    // synchronisation.
    printf("with broken videos / without: %.2fx (medians of %d runs)\n", broken / clean, kRuns);
    return 0;
}
