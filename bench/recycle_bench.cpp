// Deletion through the recycle bin against its floor: N catalogued small files of a share with its
// bin on deleted by the job (in this process, no hold) vs renaming as many files into a folder and
// deleting their rows in one transaction. Prints the ratio (goal: within 10x) and the time per file
// of the job's first and last 1,000 (goal: the last within 1.5x the first). N is 10,000 unless
// LUMARO_BENCH_FILES says otherwise (at least 2,000).
#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/read_indexes.h"
#include "catalogue/core/settings.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/ops/lmrecycle.h"
#include "catalogue/ops/long_jobs.h"
#include "host/fixture/fixture.h"
#include "host/host_util.h"
#include "bench/synthetic_catalogue.h"
#include "tests/support/test_root.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

typedef std::chrono::steady_clock Clock;

static int kFiles = 10000;
static const int kSlice = 1000;
static const int kFolders = 20;

static double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// N copies of one small JPEG in kFolders folders under a share folder; their logical paths.
static bool make_files(const std::string& source, const std::string& folder, std::vector<std::string>& paths)
{
    for (int i = 0; i < kFiles; ++i) {
        std::string dir = folder + "/d" + std::to_string(i % kFolders);
        // The user's folders: his to write, as the check pass asks.
        if (std::filesystem::create_directories(Lm_Path(dir)))
            chmod(Lm_Path(dir).c_str(), 0777);
        std::string path = dir + "/f" + std::to_string(i) + ".jpg";
        std::error_code ec;
        std::filesystem::copy_file(source, Lm_Path(path), ec);
        if (ec)
            return false;
        paths.push_back(path);
    }
    return true;
}

static std::string media_id(const std::string& path)
{
    struct stat st;
    if (stat(Lm_Path(path).c_str(), &st) != 0)
        return "";
    RAIIful_Char_Pointer id;
    Combine_Storage_Inode_to_Image_ID("volume1", (long long)st.st_ino, id.Out());
    return id.Get() ? id.Get() : "";
}

// The floor: every file renamed into one folder, every row deleted in one transaction.
static double floor_run(const std::vector<std::string>& paths)
{
    std::vector<long long> inodes;
    for (const std::string& path : paths) {
        struct stat st;
        stat(Lm_Path(path).c_str(), &st);
        inodes.push_back((long long)st.st_ino);
    }
    std::string target = Lm_Path("/volume1/Photos/@Floor");
    std::filesystem::create_directories(target);
    auto start = Clock::now();
    for (size_t i = 0; i < paths.size(); ++i)
        rename(Lm_Path(paths[i]).c_str(), (target + "/" + std::to_string(i) + ".jpg").c_str());
    RAIIful_Sqlite_Transaction txn;
    Sqlite_Open_Transaction_FK_Lumaro(txn.Out());
    Lm_Statement del(txn, "DELETE FROM LM_Media WHERE storage = 'volume1' AND inFile = ?1;");
    for (long long inode : inodes) {
        del.Reset();
        del.Int(1, inode).Run();
    }
    del.Reset();
    txn.Commit();
    return seconds(Clock::now() - start);
}

static long long count_rows(const char* folder_glob)
{
    RAIIful_Sqlite db;
    Sqlite_Open_Lumaro(db.Out());
    Lm_Statement q(db, "SELECT count(*) FROM LM_Media WHERE name GLOB ?1;");
    return q.Text(1, folder_glob).First() == 1 ? q.Col_Int(0) : -1;
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    setenv("LUMARO_JOB_HOLD_MS", "0", 1);
    if (const char* files = getenv("LUMARO_BENCH_FILES"))
        kFiles = atoi(files) >= 2 * kSlice ? atoi(files) : kFiles;
    // The synthetic catalogue's host: alice writes "Photos", as a user without administrator rights.
    Bench_Make_Root();
    must(Initialize_Configure(), "settings");
    must(Initial_Create_User_LM_Folder_Database("alice"), "first use");
    {
        RAIIful_Sqlite db;
        must(Sqlite_Open_Lumaro(db.Out()), "open");
        must(Create_Read_Indexes(db), "indexes");
    }
    std::string source = Lm_Path("/bench-src.jpg");
    std::string out, err;
    must(Run_Program({"/usr/bin/convert", "-size", "64x48", "xc:teal", source}, &out, &err) == 0 ? 0 : -1, "image");
    std::vector<std::string> job_paths, floor_paths;
    auto made = Clock::now();
    must(make_files(source, "/volume1/Photos/job", job_paths) && make_files(source, "/volume1/Photos/floor", floor_paths)
             ? 0
             : -1,
         "files");
    int synced = Start_Media_Source_Sync();
    must(synced < 0 ? synced : 0, "synchronisation");
    printf("%d + %d files made and %lld catalogued in %.1f s\n", kFiles, kFiles, count_rows("f*.jpg"),
           seconds(Clock::now() - made));

    Lm_Recycle_Job job;
    for (const std::string& path : job_paths)
        job[path] = media_id(path);

    double floor = floor_run(floor_paths);

    // The job runs in a worker of its own, single-threaded as the acts start it; this process
    // samples its record as a progress reader does.
    std::vector<Clock::time_point> reached(kFiles + 1);
    std::vector<bool> seen(kFiles + 1, false);
    auto start = Clock::now();
    pid_t worker = fork();
    if (worker == 0)
        _exit(Recycle_Delete_Files(0, "alice", job) == 0 ? 0 : 1);
    long long last_seen = 0;
    int status = 0;
    while (waitpid(worker, &status, WNOHANG) == 0) {
        LMRECYCLE_STATUS record;
        if (Lm_Job_Record_Read(worker, sizeof record, &record, nullptr) == 0) {
            auto now = Clock::now();
            for (long long k = last_seen + 1; k <= record.cnHandledFiles && k <= kFiles; ++k) {
                reached[k] = now;
                seen[k] = true;
            }
            last_seen = std::max(last_seen, (long long)record.cnHandledFiles);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto end = Clock::now();
    double total = seconds(end - start);
    int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The last files' count may go unseen before the record goes: the worker's end stands for it.
    for (long long k = kFiles; k > 0 && !seen[k]; --k) {
        reached[k] = end;
        seen[k] = rc == 0;
    }
    if (!seen[1] || !seen[kFiles]) {
        fprintf(stderr, "the job did not go through: exit %d, %lld of %d files seen handled\n", rc, last_seen, kFiles);
        must(-1, "job");
    }

    // The slices are of the delete pass: the check pass over every file comes before the first.
    double check = seconds(reached[1] - start);
    double first = seconds(reached[kSlice + 1] - reached[1]) / kSlice;
    double last = seconds(reached[kFiles] - reached[kFiles - kSlice]) / kSlice;
    printf("job: result %d, %lld rows of the deleted files left; check pass %.3f s\n", rc, count_rows("f*.jpg"), check);
    printf("recycle job: %d files in %.3f s (%.1f us per file)\n", kFiles, total, total * 1e6 / kFiles);
    printf("floor (rename + one transaction): %.3f s (%.1f us per file)\n", floor, floor * 1e6 / kFiles);
    printf("ratio job / floor: %.2fx (goal: within 10x)\n", total / floor);
    printf("first %d: %.1f us per file; last %d: %.1f us per file; last / first: %.2fx (goal: within 1.5x)\n", kSlice,
           first * 1e6, kSlice, last * 1e6, last / first);
    Bench_Remove_Root();
    return rc == 0 ? 0 : 1;
}
