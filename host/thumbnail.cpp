// The host's thumbnail state, queue and worker (see thumbnail.h).
// A worker claims an entry by renaming it out of the queue, so two workers never make the same thumbnail.
#include "host/thumbnail.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"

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
#include <vector>

#define TN_TOOL_TIMEOUT_MS 300000

namespace {

// What identifies the content a thumbnail was made from.
struct File_Facts {
    long long inode = 0;
    long long mtime = 0;
    long long size = 0;
    int kind = TN_KIND_NONE;
};

} // namespace

// "/volume<N>" or "/archive<N>" at the start of a logical path: the length of that part, else 0.
static size_t storage_prefix(const std::string& path)
{
    size_t n = 0;
    if (path.compare(0, 7, "/volume") == 0)
        n = 7;
    else if (path.compare(0, 8, "/archive") == 0)
        n = 8;
    else
        return 0;
    size_t digits = n;
    while (digits < path.size() && isdigit((unsigned char)path[digits]))
        ++digits;
    if (digits == n || (digits < path.size() && path[digits] != '/'))
        return 0;
    return digits;
}

static bool all_digits(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}

static int make_folder(const std::string& logical)
{
    std::string real = Lm_Path(logical);
    if (mkdir(real.c_str(), 0777) == 0) {
        chmod(real.c_str(), 0777);  // callers that switched to a user queue too
        return 0;
    }
    return errno == EEXIST ? 0 : -errno;
}

// The facts of a media file and its volume's thumbnail folder. 0, -2, -22, -errno.
static int file_facts(const char* pszPath, File_Facts& facts, std::string& folder)
{
    if (!pszPath)
        return LM_E_INVALID;
    struct stat st;
    if (stat(Lm_Path(pszPath).c_str(), &st) != 0)
        return errno == ENOTDIR ? LM_E_NOT_FOUND : -errno;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    if (TN_File_Format_Type(pszPath, nullptr, &facts.kind, nullptr) != 0 || facts.kind == TN_KIND_NONE)
        return LM_E_INVALID;
    int rc = Thumbnail_Folder_Of_Path(pszPath, folder);
    if (rc < 0)
        return rc;
    facts.inode = (long long)st.st_ino;
    facts.mtime = (long long)st.st_mtim.tv_sec;
    facts.size = (long long)st.st_size;
    return 0;
}

static std::string item_folder(const std::string& folder, long long inode)
{
    return folder + "/" + std::to_string(inode);
}

// True when a record of info.json or failed names this very content.
static bool same_content(json_object* record, const File_Facts& facts)
{
    int64_t mtime = -1, size = -1;
    return record && Json_Dict_Find_Int64(record, "mtime", &mtime) == 0 &&
           Json_Dict_Find_Int64(record, "size", &size) == 0 && mtime == facts.mtime &&
           size == facts.size;
}

static bool exists(const std::string& logical)
{
    return access(Lm_Path(logical).c_str(), F_OK) == 0;
}

int Thumbnail_Folder_Of_Path(const char* pszPath, std::string& strFolder)
{
    if (!pszPath)
        return LM_E_INVALID;
    std::string resolved;
    int rc = Lm_Realpath(pszPath, resolved);
    if (rc < 0)
        return rc;
    size_t n = storage_prefix(resolved);
    if (n == 0)
        return LM_E_INVALID;
    strFolder = resolved.substr(0, n) + "/" TN_FOLDER_NAME;
    return 0;
}

int libapp::Thumbnail::Thumbnail_Status_and_File_Info_with_Physical_Path(const char* pszPath,
                                                                         int* pnWidth, int* pnHeight,
                                                                         int* pnOrientation)
{
    File_Facts facts;
    std::string folder;
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    std::string item = item_folder(folder, facts.inode);

    RAIIful_Json info(Json_From_File((item + "/info.json").c_str()));
    if (same_content(info, facts)) {
        int width = 0, height = 0, orientation = 1;
        Json_Dict_Find_Int(info, "width", &width);
        Json_Dict_Find_Int(info, "height", &height);
        Json_Dict_Find_Int(info, "orientation", &orientation);
        if (pnWidth)
            *pnWidth = width;
        if (pnHeight)
            *pnHeight = height;
        if (pnOrientation)
            *pnOrientation = orientation;
        return TN_STATUS_READY;
    }
    std::string name = std::to_string(facts.inode);
    if (exists(folder + "/queue/" + name) || exists(folder + "/work/" + name))
        return TN_STATUS_MAKING;
    RAIIful_Json failed(Json_From_File((item + "/failed").c_str()));
    if (same_content(failed, facts))
        return TN_STATUS_FAILED;
    return TN_STATUS_NONE;
}

int libapp::Thumbnail::Load_with_Physical_Path_Non_Blocking(const char* pszPath)
{
    int rc = Thumbnail_Status_and_File_Info_with_Physical_Path(pszPath, nullptr, nullptr, nullptr);
    if (rc == TN_STATUS_READY)
        return 0;
    if (rc == TN_STATUS_MAKING)
        return LM_E_IN_PROGRESS;
    if (rc == TN_STATUS_FAILED)
        return LM_E_UNSUPPORTED;
    if (rc == TN_STATUS_NONE) {
        int sc = Schedule_Thumbnail(pszPath, nullptr);
        return sc < 0 ? sc : LM_E_IN_PROGRESS;
    }
    return rc == LM_E_INVALID ? LM_E_UNSUPPORTED : rc;
}

// Writes a queue entry whole under a temporary name and renames it into place, so a worker never
// reads half an entry. No fsync: a queue entry lost in a crash is asked for again by the next lookup.
static int write_queue_entry(const std::string& queue, long long inode, const char* pszPath)
{
    std::string name = std::to_string(inode);
    std::string temp = Lm_Path(queue + "/.q." + name + "." + std::to_string(getpid()));
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return -errno;
    fchmod(fd.get(), 0666);
    size_t length = strlen(pszPath);
    ssize_t written = write(fd.get(), pszPath, length);
    int rc = (written == (ssize_t)length) ? 0 : (written < 0 ? -errno : LM_E_IO);
    fd.reset();
    if (rc == 0 && rename(temp.c_str(), Lm_Path(queue + "/" + name).c_str()) != 0)
        rc = -errno;
    if (rc < 0)
        unlink(temp.c_str());
    return rc;
}

int Schedule_Thumbnail(const char* pszPath, _T_MEDIA_INFO_* ptMediaInfo)
{
    File_Facts facts;
    std::string folder;
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    if (ptMediaInfo) {
        ptMediaInfo->nKind = facts.kind;
        TN_File_Format_Type(pszPath, nullptr, &ptMediaInfo->nKind, ptMediaInfo->szFormat);
        ptMediaInfo->llInode = facts.inode;
    }
    if ((rc = make_folder(folder)) < 0 || (rc = make_folder(folder + "/queue")) < 0)
        return rc;
    return write_queue_entry(folder + "/queue", facts.inode, pszPath);
}

static bool walk_skips(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strncmp(name, ".@", 2) == 0 ||
           strncmp(name, "@Recycle", 8) == 0;
}

static int schedule_tree(const std::string& logical, int depth)
{
    if (depth > 64)
        return 0;
    Dir_Holder dir(opendir(Lm_Path(logical).c_str()));
    if (!dir)
        return -errno;
    int count = 0;
    while (struct dirent* ent = readdir(dir.get())) {
        if (walk_skips(ent->d_name))
            continue;
        std::string child = logical + "/" + ent->d_name;
        struct stat st;
        if (lstat(Lm_Path(child).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            int rc = schedule_tree(child, depth + 1);
            if (rc > 0)
                count += rc;
        } else if (S_ISREG(st.st_mode) && Schedule_Thumbnail(child.c_str(), nullptr) == 0) {
            ++count;
        }
    }
    return count;
}

int Schedule_Thumbnail_Folder(const char* pszFolder)
{
    if (!pszFolder)
        return LM_E_INVALID;
    std::string folder = pszFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return schedule_tree(folder, 0);
}

static void remove_item(const std::string& item)
{
    static const char* const files[] = {"info.json", "failed", "s160.jpg", "s640.jpg"};
    for (const char* f : files)
        unlink(Lm_Path(item + "/" + f).c_str());
    rmdir(Lm_Path(item).c_str());
}

int Free_Thumbnail(const char* pszPath)
{
    File_Facts facts;
    std::string folder;
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    std::string name = std::to_string(facts.inode);
    unlink(Lm_Path(folder + "/queue/" + name).c_str());
    remove_item(item_folder(folder, facts.inode));
    return 0;
}

// Copies a file's bytes over another file, which keeps its inode. 0 or -errno.
static int copy_over(const std::string& realFrom, const std::string& realTo)
{
    Fd in(open(realFrom.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return -errno;
    Fd out(open(realTo.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out)
        return -errno;
    int rc = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = n < 0 ? -errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out.get(), buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                rc = -errno;
                break;
            }
            done += w;
        }
        if (rc < 0)
            break;
    }
    // A failed close can be the first report of a failed write.
    if (close(out.release()) != 0 && rc == 0)
        rc = -errno;
    return rc;
}

static int run_tool(const std::vector<std::string>& argv, std::string* output);

// Quarter turns an EXIF orientation stands for; mirrored values count as upright.
static int orientation_degrees(int orientation)
{
    return orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
}

int Rotate_Media_File(const char* pszPath, int nDegree)
{
    if (!pszPath || nDegree % 90 != 0 || nDegree < -270 || nDegree > 270)
        return LM_E_INVALID;
    struct stat st;
    std::string real = Lm_Path(pszPath);
    if (lstat(real.c_str(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszPath, nullptr, &kind, format) != 0 ||
        (kind != TN_KIND_IMAGE && kind != TN_KIND_RAW))
        return LM_E_INVALID;

    int rc = 0;
    if (kind == TN_KIND_RAW || strcmp(format, "JPEG") == 0) {
        // These formats are turned by their EXIF orientation: lossless, and what the catalogue records.
        std::string report;
        rc = run_tool({"/usr/bin/exiftool", "-n", "-s3", "-Orientation", real}, &report);
        if (rc < 0)
            return rc;
        int current = atoi(report.c_str());
        int total = (orientation_degrees(current) + nDegree) % 360;
        if (total < 0)
            total += 360;
        static const int by_quarter[4] = {1, 6, 3, 8};
        rc = run_tool({"/usr/bin/exiftool", "-q", "-m", "-n", "-overwrite_original_in_place",
                       "-Orientation=" + std::to_string(by_quarter[total / 90]), real},
                      nullptr);
    } else {
        // Turned pixels are written outside the share (the volume's thumbnail folder), so no
        // watcher of the share sees a passing file, then copied over the original.
        std::string folder;
        if ((rc = Thumbnail_Folder_Of_Path(pszPath, folder)) < 0 || (rc = make_folder(folder)) < 0)
            return rc;
        std::string temp = Lm_Path(folder + "/rotate." + std::to_string(getpid()) + "." + format);
        rc = run_tool({"/usr/bin/convert", real, "-rotate", std::to_string(nDegree), temp}, nullptr);
        if (rc == 0)
            rc = copy_over(temp, real);
        unlink(temp.c_str());
    }
    if (rc < 0)
        return rc;
    Schedule_Thumbnail(pszPath, nullptr);
    return 0;
}

static int orientation_number(const std::string& text)
{
    static const char* const names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                                        "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (int i = 0; i < 8; ++i)
        if (text == names[i])
            return i + 1;
    return 1;
}

static int run_tool(const std::vector<std::string>& argv, std::string* output)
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

// Makes both thumbnails of one image file (real path) into the item folder and reads the
// original's size and orientation. 0 or negative.
static int make_from_image(const std::string& realSource, const std::string& item, int& width,
                           int& height, int& orientation, bool blReadOrientation)
{
    std::string big = Lm_Path(item + "/.s640.jpg.part");
    std::string small = Lm_Path(item + "/.s160.jpg.part");
    std::string report;
    int rc = run_tool({"/usr/bin/convert", realSource + "[0]", "-format", "%w %h %[orientation]\n",
                       "-write", "info:-", "-auto-orient", "-thumbnail", "640x640>", "-strip",
                       "-quality", "85", "jpg:" + big},
                      &report);
    if (rc < 0) {
        unlink(big.c_str());
        return rc;
    }
    char orient[64] = "";
    if (sscanf(report.c_str(), "%d %d %63s", &width, &height, orient) < 2 || width < 1 || height < 1) {
        unlink(big.c_str());
        return LM_E_BAD_REPORT;
    }
    orientation = blReadOrientation ? orientation_number(orient) : 1;
    rc = run_tool({"/usr/bin/convert", big, "-thumbnail", "160x160>", "jpg:" + small}, nullptr);
    if (rc < 0) {
        unlink(big.c_str());
        unlink(small.c_str());
        return rc;
    }
    if (rename(big.c_str(), Lm_Path(item + "/s640.jpg").c_str()) != 0 ||
        rename(small.c_str(), Lm_Path(item + "/s160.jpg").c_str()) != 0)
        return -errno;
    return 0;
}

static int make_thumbnails(const std::string& source, const File_Facts& facts,
                           const std::string& item, int& width, int& height, int& orientation)
{
    std::string real = Lm_Path(source);
    if (facts.kind != TN_KIND_VIDEO)
        return make_from_image(real, item, width, height, orientation, true);
    // A video's thumbnail is its first frame, which ffmpeg hands out upright.
    std::string frame = Lm_Path(item + "/.frame.jpg.part");
    int rc = run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + real,
                       "-frames:v", "1", "-f", "image2", "-c:v", "mjpeg", frame},
                      nullptr);
    if (rc == 0)
        rc = make_from_image(frame, item, width, height, orientation, false);
    unlink(frame.c_str());
    return rc;
}

static int write_record(const std::string& logical, const std::string& source, const File_Facts& facts,
                        int width, int height, int orientation, bool blInfo)
{
    RAIIful_Json record(Json_Dict_Init());
    if (!record)
        return LM_E_NO_MEMORY;
    if (blInfo) {
        Json_Dict_Add_Str(record, "path", source.c_str());
        Json_Dict_Add_Int(record, "kind", facts.kind);
        Json_Dict_Add_Int(record, "width", width);
        Json_Dict_Add_Int(record, "height", height);
        Json_Dict_Add_Int(record, "orientation", orientation);
    }
    Json_Dict_Add_Int64(record, "mtime", facts.mtime);
    Json_Dict_Add_Int64(record, "size", facts.size);
    return Json_To_File(logical.c_str(), record, 0644);
}

// Works one claimed entry. 1 made, 0 dropped or failed.
static int work_entry(const std::string& folder, const char* name, const Thumbnail_Finish_Hook& hook)
{
    std::string claimed = folder + "/work/" + name;
    std::string source;
    {
        std::string text;
        File_Holder f(fopen(Lm_Path(claimed).c_str(), "r"));
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f.get())) > 0)
                text.append(buf, n);
        }
        source = text;
    }
    long long inode = strtoll(name, nullptr, 10);
    File_Facts facts;
    std::string sourceFolder;
    // The file may have gone or been replaced since it was queued: its thumbnail is then no one's.
    if (source.empty() || file_facts(source.c_str(), facts, sourceFolder) < 0 ||
        facts.inode != inode || sourceFolder != folder) {
        unlink(Lm_Path(claimed).c_str());
        return 0;
    }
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

// Thumbnail folders of every storage that has one.
static std::vector<std::string> thumbnail_folders()
{
    std::vector<std::string> folders;
    Dir_Holder top(opendir(Lm_Path("/").c_str()));
    if (!top)
        return folders;
    while (struct dirent* ent = readdir(top.get())) {
        std::string storage = std::string("/") + ent->d_name;
        if (storage_prefix(storage) != storage.size())
            continue;
        std::string folder = storage + "/" TN_FOLDER_NAME;
        if (exists(folder + "/queue"))
            folders.push_back(folder);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

static std::vector<std::string> queue_names(const std::string& folder)
{
    std::vector<std::string> names;
    Dir_Holder dir(opendir(Lm_Path(folder + "/queue").c_str()));
    if (!dir)
        return names;
    while (struct dirent* ent = readdir(dir.get()))
        if (all_digits(ent->d_name))  // atomic-write temporaries and strays are not entries
            names.push_back(ent->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

static void set_busy_flag(const char* state)
{
    std::string text = std::string(state) + "\n";
    Write_File_Atomically(TN_BUSY_FLAG, text.data(), text.size(), 0644);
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
        if (all_digits(ent->d_name) && stat(claimed.c_str(), &st) == 0 && st.st_mtime < limit)
            rename(claimed.c_str(), Lm_Path(folder + "/queue/" + ent->d_name).c_str());
    }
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
    set_busy_flag("busy");
    for (const std::string& folder : thumbnail_folders())
        requeue_stale_claims(folder);
    int made = 0;
    while (!queue_held()) {
        bool found = false;
        for (const std::string& folder : thumbnail_folders()) {
            if (make_folder(folder + "/work") < 0)
                continue;
            for (const std::string& name : queue_names(folder)) {
                std::string from = Lm_Path(folder + "/queue/" + name);
                std::string to = Lm_Path(folder + "/work/" + name);
                if (rename(from.c_str(), to.c_str()) != 0)
                    continue;  // another worker took it
                utimensat(AT_FDCWD, to.c_str(), nullptr, 0);  // the claim's age starts now
                found = true;
                made += work_entry(folder, name.c_str(), hook);
            }
        }
        if (!found)
            break;
    }
    set_busy_flag("idle");
    return made;
}

static long long count_entries(const std::string& folder)
{
    long long count = 0;
    Dir_Holder dir(opendir(Lm_Path(folder).c_str()));
    if (!dir)
        return 0;
    while (struct dirent* ent = readdir(dir.get()))
        if (all_digits(ent->d_name))
            ++count;
    return count;
}

int Stat_Thumbnail_Schedule(void* pReserved, long long* pllCount)
{
    (void)pReserved;
    if (!pllCount)
        return -22;
    long long count = 0;
    for (const std::string& folder : thumbnail_folders())
        count += count_entries(folder + "/queue") + count_entries(folder + "/work");
    *pllCount = count;
    return 0;
}
