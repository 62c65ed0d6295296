// thumbnail: the host's thumbnail tool. Queues files, works the queue, drops thumbnails, turns images, and reports
// each finished thumbnail to the content-event service by running "hostctl event" with an argument vector.
#include "host/thumbnail.h"

#include "host/processes.h"
#include "base/root_path.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The event kind the finish is sent with; the dispatcher recognises the path whatever the kind.
#define FINISH_EVENT_KIND "4"

static volatile sig_atomic_t g_stop = 0;

static void on_stop(int) { g_stop = 1; }

static int usage()
{
    fprintf(stderr,
            "usage: thumbnail -schedule PATH | -batch FOLDER | -free PATH | -status PATH\n"
            "       thumbnail -rotate DEGREE PATH   (or PATH DEGREE)\n"
            "       thumbnail -register DESTINATION | -place DESTINATION | -unregister DESTINATION\n"
            "       thumbnail -work [--finish-command PROGRAM | --no-report]\n"
            "       thumbnail -daemon [--interval MS] [--finish-command PROGRAM | --no-report]\n"
            "PATH and FOLDER are logical paths, PROGRAM a real one. A finished thumbnail is reported\n"
            "by running PROGRAM event " FINISH_EVENT_KIND " /volumeN/.@thumbnail/finish/INODE --inode INODE\n"
            "(default: the hostctl beside this program).\n");
    return 2;
}

// The hostctl that lies in this program's own folder.
static std::string default_finish_command()
{
    std::string dir = Lm_Own_Folder();
    return dir.empty() ? "" : dir + "/hostctl";
}

static Thumbnail_Finish_Hook finish_hook(const std::string& command)
{
    if (command.empty())
        return nullptr;
    return [command](const char* pszFinishPath, long long llInode) {
        int status = 0;
        Run_Options options;
        options.quiet = true;
        options.real_program = true;
        int rc = Run_Argv({command, "event", FINISH_EVENT_KIND, pszFinishPath, "--inode",
                           std::to_string(llInode)},
                          &status, nullptr, options);
        return rc < 0 ? rc : -status;
    };
}

// Each run is noted in the host action log with its arguments ("thumbnail -batch /volume1/Photos/a").
static void log_run(int argc, char** argv)
{
    std::string line = "thumbnail";
    for (int i = 1; i < argc; ++i)
        line += std::string(" ") + argv[i];
    Host_Action_Log_Append(line);
}

// The host's pace in ms; 0 when none is set.
static long pace_ms()
{
    FILE* file = fopen(Lm_Path(TN_TOOL_PACE_FILE).c_str(), "r");
    if (!file)
        return 0;
    long ms = 0;
    if (fscanf(file, "%ld", &ms) != 1 || ms <= 0 || ms > 600000)
        ms = 0;
    fclose(file);
    return ms;
}

// A queuing run first waits out the host's pace, when one is set. The pace is read again while the
// run waits, so that lowering it lets a waiting run go at once.
static void keep_pace()
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        long waited = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  start)
                          .count();
        long left = pace_ms() - waited;
        if (left <= 0)
            return;
        usleep((useconds_t)std::min(left, 20L) * 1000);
    }
}

// One answer line: "Status: [<n>, <text>]", n the error number (0 for success).
static void print_status(int rc)
{
    printf("Status: [%d, %s]\n", -rc, rc == 0 ? "ok" : rc == -EALREADY ? "exists" : strerror(-rc));
}

// The runs of uploads that bring their own thumbnails. The registration belongs to the process
// that started this tool (the uploader), so that it can be told apart when that process is gone.
// Every outcome is an answer line with exit status 0.
static int upload_run(const std::string& mode, const std::string& destination)
{
    pid_t owner = getppid();
    if (mode == "-register") {
        std::string folder;
        int rc = Register_Thumbnail_Upload(destination.c_str(), owner, folder);
        if (rc == 0)
            printf("Path: [%s], Status: [0, ok]\n", folder.c_str());
        else
            print_status(rc);
        return 0;
    }
    if (mode == "-place")
        print_status(Place_Thumbnail_Upload(destination.c_str(), owner));
    else
        print_status(Unregister_Thumbnail_Upload(destination.c_str(), owner));
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    log_run(argc, argv);
    std::string mode = argv[1];
    std::string command = default_finish_command();
    int interval_ms = 1000;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--finish-command" && i + 1 < argc)
            command = argv[++i];
        else if (arg == "--no-report")
            command.clear();
        else if (arg == "--interval" && i + 1 < argc)
            interval_ms = atoi(argv[++i]);
        else if (arg.compare(0, 2, "--") != 0 && positional.size() < 2)
            positional.push_back(arg);
        else
            return usage();
    }
    if (mode == "-rotate") {
        // Callers give the degree before or after the path.
        if (positional.size() != 2)
            return usage();
        char* end = nullptr;
        long degree = strtol(positional[0].c_str(), &end, 10);
        std::string path = positional[1];
        if (positional[0].empty() || *end) {
            degree = strtol(positional[1].c_str(), &end, 10);
            path = positional[0];
            if (positional[1].empty() || *end)
                return usage();
        }
        int rc = Rotate_Media_File(path.c_str(), (int)degree);
        if (rc < 0)
            fprintf(stderr, "thumbnail: -rotate %s by %ld failed (%d)\n", path.c_str(), degree, rc);
        return rc < 0 ? 1 : 0;
    }
    std::string target = positional.size() == 1 ? positional[0] : "";
    if (mode == "-register" || mode == "-place" || mode == "-unregister")
        return target.empty() ? usage() : upload_run(mode, target);
    if (!command.empty() && access(command.c_str(), X_OK) != 0) {
        fprintf(stderr, "thumbnail: finish command %s not found; finishes are not reported\n",
                command.c_str());
        command.clear();
    }

    if (mode == "-schedule" || mode == "-batch" || mode == "-free" || mode == "-status") {
        if (target.empty())
            return usage();
        int rc = 0;
        if (mode == "-schedule" || mode == "-batch")
            keep_pace();
        if (mode == "-schedule") {
            rc = Schedule_Thumbnail(target.c_str(), nullptr);
        } else if (mode == "-batch") {
            rc = Schedule_Thumbnail_Folder(target.c_str());
        } else if (mode == "-free") {
            rc = Free_Thumbnail(target.c_str());
        } else {
            int width = 0, height = 0, orientation = 0;
            libapp::Thumbnail thumbnail;
            rc = thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(target.c_str(), &width,
                                                                             &height, &orientation);
            printf("Status: [%d], Width: [%d], Height: [%d], Orientation: [%d]\n", rc, width, height,
                   orientation);
            if (rc == TN_STATUS_FAILED)
                return 0;  // an answer about the file, not a failure to give one
        }
        if (rc < 0)
            fprintf(stderr, "thumbnail: %s %s failed (%d)\n", mode.c_str(), target.c_str(), rc);
        return rc < 0 ? 1 : 0;
    }
    if (mode == "-work") {
        int made = Thumbnail_Work_Queue(finish_hook(command));
        printf("Made: [%d]\n", made);
        return 0;
    }
    if (mode == "-daemon") {
        signal(SIGTERM, on_stop);
        signal(SIGINT, on_stop);
        Thumbnail_Finish_Hook hook = finish_hook(command);
        while (!g_stop) {
            Thumbnail_Work_Queue(hook);
            usleep((useconds_t)(interval_ms > 0 ? interval_ms : 1000) * 1000);
        }
        return 0;
    }
    return usage();
}
