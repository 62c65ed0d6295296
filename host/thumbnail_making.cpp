// The thumbnail worker: claims queue entries by renaming them into "work", so two workers never make
// the same thumbnail, makes the thumbnails with the image tools and reports each finish.
#include "host/thumbnail.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"
#include "host/thumbnail_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace thumbnail_store;

static int orientation_number(const std::string& text)
{
    static const char* const names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                        "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (int i = 0; i < 8; ++i)
        if (text == names[i])
            return i + 1;
    return 1;
}

int thumbnail_store::run_tool(const std::vector<std::string>& argv, std::string* output)
{
    Run_Options options;
    options.quiet = true;
    options.timeout_ms = TN_TOOL_TIMEOUT_MS;
    int status = 0;
    int rc = Run_Argv(argv, &status, output, options);
    if (rc < 0)
        return rc;
    return status == 0 ? 0 : -status;
}

// The short-side bounds of the thumbnails, largest first: each is shrunk from the one before.
static const int kThumbnailBounds[] = {1080, 256};

std::string thumbnail_store::part_path(const std::string& item, const std::string& name)
{
    return Lm_Path(item + "/." + name + ".part");
}

// Moves finished parts into place, or drops them all when rc says the run failed. rc or -errno.
int thumbnail_store::settle_parts(const std::string& item, const std::vector<std::string>& names, int rc)
{
    for (const std::string& name : names) {
        std::string part = part_path(item, name);
        if (rc < 0)
            unlink(part.c_str());
        else if (rename(part.c_str(), Lm_Path(item + "/" + name).c_str()) != 0)
            rc = -errno;
    }
    return rc;
}

// Makes the thumbnails of one picture (real path) in the item folder in a single convert run: the
// full-size JPEG (with blOrisize), then each bound, never enlarged. Reads the picture's size and
// orientation. 0 or negative.
static int make_from_image(const std::string& realSource, const std::string& item, bool blOrisize,
                           int& width, int& height, int& orientation, bool blReadOrientation)
{
    std::vector<std::string> names;
    std::vector<std::string> argv = {"/usr/bin/convert", realSource + "[0]", "-format",
                                     "%w %h %[orientation]\n", "-write", "info:-", "-auto-orient",
                                     "-strip", "-quality", "90"};
    if (blOrisize) {
        names.push_back("orisize.jpg");
        argv.insert(argv.end(), {"(", "+clone", "-write", "jpg:" + part_path(item, names.back()),
                                 "+delete", ")"});
    }
    for (int bound : kThumbnailBounds) {
        names.push_back(std::to_string(bound) + ".jpg");
        std::string geometry = std::to_string(bound) + "x" + std::to_string(bound) + "^>";
        argv.insert(argv.end(), {"-thumbnail", geometry, "-write", "jpg:" + part_path(item, names.back())});
    }
    argv.erase(argv.end() - 2);  // the smallest is the run's own output, not one more -write
    std::string report;
    int rc = run_tool(argv, &report);
    char orient[64] = "";
    if (rc == 0 &&
        (sscanf(report.c_str(), "%d %d %63s", &width, &height, orient) < 2 || width < 1 || height < 1))
        rc = LM_E_BAD_REPORT;
    if (rc == 0)
        orientation = blReadOrientation ? orientation_number(orient) : 1;
    return settle_parts(item, names, rc);
}

// A video's slide image is its first frame at full size, which ffmpeg hands out upright; its
// thumbnails are made from it, and its full-size JPEG is the same file.
static int make_from_video(const std::string& realSource, const std::string& item, int& width,
                           int& height, int& orientation)
{
    std::string frame = part_path(item, "slides.jpg");
    int rc = run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + realSource,
                       "-frames:v", "1", "-f", "image2", "-c:v", "mjpeg", "-q:v", "2", frame},
                      nullptr);
    if (rc == 0)
        rc = make_from_image(frame, item, false, width, height, orientation, false);
    rc = settle_parts(item, {"slides.jpg"}, rc);
    if (rc < 0)
        return rc;
    std::string orisize = part_path(item, "orisize.jpg");
    unlink(orisize.c_str());
    if (link(Lm_Path(item + "/slides.jpg").c_str(), orisize.c_str()) != 0)
        return -errno;
    return settle_parts(item, {"orisize.jpg"}, 0);
}

static int make_thumbnails(const std::string& source, const File_Facts& facts,
                           const std::string& item, int& width, int& height, int& orientation)
{
    std::string real = Lm_Path(source);
    if (facts.kind == TN_KIND_VIDEO)
        return make_from_video(real, item, width, height, orientation);
    return make_from_image(real, item, true, width, height, orientation, true);
}

// The path a folder's queue file holds for one inode (records "<inode>\0<path>\0"); "" when none.
static std::string folder_request_path(const std::string& records, const char* inode)
{
    size_t at = 0;
    while (at < records.size()) {
        size_t endInode = records.find('\0', at);
        if (endInode == std::string::npos)
            break;
        size_t endPath = records.find('\0', endInode + 1);
        if (endPath == std::string::npos)
            break;
        if (records.compare(at, endInode - at, inode) == 0)
            return records.substr(endInode + 1, endPath - endInode - 1);
        at = endPath + 1;
    }
    return std::string();
}

// Reads a claimed entry: true with the file's logical path and facts when the entry still names
// that file. The file may have gone or been replaced since it was queued: the claim is then
// dropped, as its thumbnail or transcode would be no one's.
bool thumbnail_store::claimed_file(const std::string& folder, const char* name, std::string& source, File_Facts& facts)
{
    std::string claimed = folder + "/work/" + name;
    {
        File_Holder f(fopen(Lm_Path(claimed).c_str(), "r"));
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f.get())) > 0)
                source.append(buf, n);
        }
    }
    long long inode = strtoll(name, nullptr, 10);
    if (!source.empty() && source[0] != '/')
        source = folder_request_path(source, name);
    std::string sourceFolder;
    if (source.empty() || file_facts(source.c_str(), facts, sourceFolder) < 0 ||
        facts.inode != inode || sourceFolder != folder) {
        unlink(Lm_Path(claimed).c_str());
        return false;
    }
    return true;
}

int thumbnail_store::work_entry(const std::string& folder, const char* name, const Thumbnail_Finish_Hook& hook)
{
    std::string claimed = folder + "/work/" + name;
    std::string source;
    File_Facts facts;
    if (!claimed_file(folder, name, source, facts))
        return 0;
    long long inode = facts.inode;
    std::string item = item_folder(folder, inode);
    make_folder(item);
    int width = 0, height = 0, orientation = 1;
    int rc = make_thumbnails(source, facts, item, width, height, orientation);
    if (rc < 0) {
        fprintf(stderr, "thumbnail: cannot make the thumbnails of %s (%d)\n", source.c_str(), rc);
        write_record(item + "/failed", source, facts, 0, 0, 1, false);
        unlink(Lm_Path(claimed).c_str());
        return 0;
    }
    unlink(Lm_Path(item + "/failed").c_str());
    rc = write_record(item + "/info.json", source, facts, width, height, orientation, true);
    unlink(Lm_Path(claimed).c_str());
    if (rc < 0)
        return 0;
    if (hook) {
        std::string event = folder.substr(0, folder.size() - strlen(TN_FOLDER_NAME) - 1) +
                            TN_FINISH_MARKER "/" + name;
        int hr = hook(event.c_str(), inode);
        if (hr < 0)
            fprintf(stderr, "thumbnail: finish report of %s gave %d\n", event.c_str(), hr);
    }
    return 1;
}

static void set_busy_flag(const char* state)
{
    std::string text = std::string(state) + "\n";
    Write_File_Atomically(TN_BUSY_FLAG, text.data(), text.size(), 0644);
}

static bool flag_reads_idle()
{
    char line[16] = "";
    FILE* file = fopen(Lm_Path(TN_BUSY_FLAG).c_str(), "r");
    if (!file)
        return false;
    bool idle = fgets(line, sizeof line, file) && strcmp(line, "idle\n") == 0;
    fclose(file);
    return idle;
}

static bool queue_has_work()
{
    for (const std::string& folder : thumbnail_folders())
        if (!queue_names(folder).empty() || !queue_names(folder, transcode_entry).empty())
            return true;
    return false;
}

// A claim older than any tool run can last belongs to a worker that died: queue it again.
static void requeue_stale_claims(const std::string& folder)
{
    Dir_Holder dir(opendir(Lm_Path(folder + "/work").c_str()));
    if (!dir)
        return;
    time_t limit = time(nullptr) - 2 * (TN_TOOL_TIMEOUT_MS / 1000);
    while (struct dirent* ent = readdir(dir.get())) {
        struct stat st;
        std::string claimed = Lm_Path(folder + "/work/" + ent->d_name);
        if ((all_digits(ent->d_name) || transcode_entry(ent->d_name)) && stat(claimed.c_str(), &st) == 0 &&
            st.st_mtime < limit)
            rename(claimed.c_str(), Lm_Path(folder + "/queue/" + ent->d_name).c_str());
    }
}

// Moves an entry from the queue to work; false when another worker took it first.
bool thumbnail_store::claim_entry(const std::string& folder, const std::string& name)
{
    std::string from = Lm_Path(folder + "/queue/" + name);
    std::string to = Lm_Path(folder + "/work/" + name);
    if (rename(from.c_str(), to.c_str()) != 0)
        return false;
    utimensat(AT_FDCWD, to.c_str(), nullptr, 0);  // the claim's age starts now
    return true;
}

// The hold is asked before each pass, so a worker already running stops at the next pass.
static bool queue_held()
{
    return exists(TN_QUEUE_HOLD_FLAG);
}

int Thumbnail_Work_Queue(const Thumbnail_Finish_Hook& hook)
{
    if (queue_held())
        return 0;
    for (const std::string& folder : thumbnail_folders())
        requeue_stale_claims(folder);
    // The flag changes only when work comes and goes: the recognition daemon takes every change to
    // idle as a resume that starts its hold again, so an idle worker's pass must leave it alone.
    if (!queue_has_work()) {
        if (!flag_reads_idle())
            set_busy_flag("idle");
        return 0;
    }
    set_busy_flag("busy");
    int made = 0;
    while (!queue_held()) {
        bool found = false;
        for (const std::string& folder : thumbnail_folders()) {
            if (make_folder(folder + "/work") < 0)
                continue;
            for (const std::string& name : queue_names(folder)) {
                if (!claim_entry(folder, name))
                    continue;
                found = true;
                made += work_entry(folder, name.c_str(), hook);
            }
            // Transcodes take long: thumbnails already waiting go first.
            if (work_transcodes(folder))
                found = true;
        }
        if (!found)
            break;
    }
    set_busy_flag("idle");
    return made;
}
