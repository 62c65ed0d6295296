// Indexing speed through the file-event dispatcher: 2,000 JPEGs of 1 to 3 MB, one create event each,
// against the floor of reading and MD5-hashing the same files in the same run. The dispatcher runs
// from an empty catalogue in two ways: with a connection of its own per event (closed after each, the
// last close that checkpoints and syncs the WAL), and as it runs in the host's event service, keeping
// one connection between events. Rounds (three, or LUMARO_BENCH_ROUNDS) take the floor and the two
// runs in turn, so a loaded moment of the machine falls on the floor as on the runs; prints each
// round, then the p50 of the rounds' rates and each ratio of p50s to the floor's, the kept one last.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/kept_connection.h"
#include "catalogue/indexing/event_dispatcher.h"
#include "catalogue/indexing/file_event.h"
#include "catalogue/indexing/indexing.h"
#include "host/fixture/fixture.h"
#include "host/md5.h"
#include "base/root_path.h"
#include "bench/bench_steps.h"
#include "tests/support/test_root.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static int kFiles = 2000;  // LUMARO_BENCH_FILES overrides it (for profiling)
static const char kBaseDate[] = "2018:06:30 12:00:00";
static const char kShareFolder[] = "/volume1/Photos";
static const char kSetFolder[] = "/volume1/Photos/bench";

// Noisy photographs (noise does not compress, so the sizes are those of real camera JPEGs), dated by
// exiftool; each copy differs from the others in the bytes of its capture date.
static bool make_jpegs(std::vector<std::string>& files, long long& cbTotal)
{
    const char* sizes[] = {"2000x1400", "2600x1800", "3200x2200"};
    std::vector<std::string> bases;
    for (int i = 0; i < 3; ++i) {
        std::string base = std::string("/volume1/base") + std::to_string(i) + ".jpg";
        if (!run({"/usr/bin/convert", "-size", sizes[i], "xc:gray50", "-attenuate", "0.6", "+noise", "Gaussian",
                  "-quality", "90", Lm_Path(base)}) ||
            !run({"/usr/bin/exiftool", "-q", "-overwrite_original", std::string("-DateTimeOriginal=") + kBaseDate,
                  "-Make=Bench", "-Model=Noise", Lm_Path(base)}))
            return false;
        bases.push_back(Read_File(Lm_Path(base)));
    }
    cbTotal = 0;
    for (int i = 0; i < kFiles; ++i) {
        std::string copy = bases[(size_t)i % bases.size()];
        size_t at = copy.find(kBaseDate);
        if (at == std::string::npos)
            return false;
        char date[32];
        snprintf(date, sizeof date, "20%02d:%02d:%02d %02d:%02d:%02d", 10 + i % 15, 1 + i % 12, 1 + i % 28,
                 i % 24, i % 60, (i * 7) % 60);
        copy.replace(at, sizeof kBaseDate - 1, date);
        char name[64];
        snprintf(name, sizeof name, "/img%04d.jpg", i);
        files.push_back(kSetFolder + std::string(name));
        Write_File(Lm_Path(files.back()), copy);
        cbTotal += (long long)copy.size();
    }
    return true;
}

// The floor: every file read whole and hashed, nothing else.
static double floor_seconds(const std::vector<std::string>& files)
{
    auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        char md5[48];
        if (Get_File_Md5sum(file.c_str(), md5, sizeof md5) != 0)
            fprintf(stderr, "cannot hash %s\n", file.c_str());
    }
    return seconds_since(start);
}

static int send_event(unsigned int kind, const std::string& path)
{
    libcontent::_file_event_* event =
        static_cast<libcontent::_file_event_*>(malloc(sizeof(libcontent::_file_event_)));
    libcontent::Initialize_Event(event);
    event->idEventType = kind;
    struct stat st;
    if (lstat(Lm_Path(path).c_str(), &st) == 0)
        event->idInode = st.st_ino;
    snprintf(event->szFilePath, sizeof event->szFilePath, "%s", path.c_str());
    int rc = Sync_LM_Database_Event(event, nullptr);
    libcontent::Release_Event(event);
    return rc;
}

// One create event per file, timed, from an empty catalogue. With blPerEvent the kept connection is
// dropped after every event, as a process that opened one per event did. Failed events are counted.
static double index_all(const std::vector<std::string>& files, bool blPerEvent, int& failures)
{
    {
        RAIIful_Sqlite db;
        if (Sqlite_Open_Lumaro(db.Out()) != 0 || Sqlite_Exec_Statement(db, "DELETE FROM LM_Media;") != 0)
            return -1;
    }
    Lm_Drop_Kept_Connection();
    failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        failures += send_event(libcontent::idCreate, file) == 0 ? 0 : 1;
        if (blPerEvent)
            Lm_Drop_Kept_Connection();
    }
    double seconds = seconds_since(start);
    Lm_Drop_Kept_Connection();
    return seconds;
}

static long long media_rows()
{
    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) < 0)
        return -1;
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM LM_Media WHERE width > 0;", -1, stmt.Out(), nullptr) !=
            SQLITE_OK ||
        sqlite3_step(stmt) != SQLITE_ROW)
        return -1;
    return sqlite3_column_int64(stmt, 0);
}

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (const char* files = getenv("LUMARO_BENCH_FILES"))
        kFiles = atoi(files) >= 10 ? atoi(files) : kFiles;
    TestRoot root;
    if (Host_Prepare(Program_Dir()) != 0)
        return 1;
    HostShare photos;
    photos.strName = "Photos";
    if (Host_Add_Share(photos) != 0)
        return 1;
    run({"/bin/mkdir", "-p", Lm_Path(kSetFolder)});
    // The share root and the set's folder get their rows while empty; the files come one event each.
    int rcFolders = Batch_Folder(kShareFolder);
    if (rcFolders != 0) {
        fprintf(stderr, "cannot catalogue the folders (%d)\n", rcFolders);
        return 1;
    }
    std::vector<std::string> files;
    long long cbTotal = 0;
    if (!make_jpegs(files, cbTotal)) {
        fprintf(stderr, "cannot make the test images\n");
        return 1;
    }
    int rounds = getenv("LUMARO_BENCH_ROUNDS") ? std::max(1, atoi(getenv("LUMARO_BENCH_ROUNDS"))) : 3;
    floor_seconds(files);  // page cache warm for every measurement
    std::vector<double> floors, perEvent, keptRuns;
    int failures = 0, failuresKept = 0;
    long long rows = kFiles, rowsKept = kFiles;
    double mb = (double)cbTotal / (1024.0 * 1024.0);
    printf("files                  %d JPEGs, %.0f MB (%.2f MB average)\n", kFiles, mb, mb / kFiles);
    for (int round = 0; round < rounds; ++round) {
        int failed = 0;
        floors.push_back(floor_seconds(files));
        perEvent.push_back(index_all(files, true, failed));
        failures += failed;
        rows = std::min(rows, media_rows());
        keptRuns.push_back(index_all(files, false, failed));
        failuresKept += failed;
        rowsKept = std::min(rowsKept, media_rows());
        printf("round %d                floor %.3f s, per event %.3f s (%.2fx), kept %.3f s (%.2fx)\n", round + 1,
               floors.back(), perEvent.back(), perEvent.back() / floors.back(), keptRuns.back(),
               keptRuns.back() / floors.back());
    }
    double floor = Figures_Of(floors).p50, indexing = Figures_Of(perEvent).p50, kept = Figures_Of(keptRuns).p50;
    printf("p50 of %d rounds:\n", rounds);
    printf("floor: read + MD5      %7.3f s  %7.1f files/s  %7.1f MB/s\n", floor, kFiles / floor, mb / floor);
    printf("connection per event   %7.3f s  %7.1f files/s  %7.1f MB/s  (%lld rows, %d failed)\n", indexing,
           kFiles / indexing, mb / indexing, rows, failures);
    printf("kept connection        %7.3f s  %7.1f files/s  %7.1f MB/s  (%lld rows, %d failed)\n", kept,
           kFiles / kept, mb / kept, rowsKept, failuresKept);
    printf("ratio per event/floor  %7.2fx\n", indexing / floor);
    printf("ratio kept/floor       %7.2fx  (goal <= 1.30x)\n", kept / floor);
    failures += failuresKept;
    rows = std::min(rows, rowsKept);
    return rows == kFiles && failures == 0 ? 0 : 1;
}
