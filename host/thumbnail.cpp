// The host's thumbnail state, queue and worker (see thumbnail.h).
// A worker claims an entry by renaming it out of the queue, so two workers never make the same thumbnail.
#include "host/thumbnail.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/file_lock.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#define TN_TOOL_TIMEOUT_MS 300000
#define TN_TRANSCODE_SUFFIX ".normal"
#define TN_TRANSCODE_FILE "normal.mp4"
#define TN_TRANSCODE_DONE "normal.json"
#define TN_TRANSCODE_FAILED "normal-failed"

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

// Looks a file up for a handle: its facts, its volume's thumbnail folder, and the handle's pszpDir
// (cleared first, so the Find_ calls never answer for an earlier file).
static int look_up(libapp::Thumbnail& handle, const char* pszPath, File_Facts& facts, std::string& folder)
{
    handle.pszpDir[0] = '\0';
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    std::string item = item_folder(folder, facts.inode);
    if (item.size() >= sizeof handle.pszpDir)
        return -ENAMETOOLONG;
    memcpy(handle.pszpDir, item.c_str(), item.size() + 1);
    return 0;
}

// The answer the fixture forces for a file's loads of this kind ("load", "video"): true and the code.
static bool forced_code(long long inode, const char* kind, int& code)
{
    RAIIful_Json all(Json_From_File(TN_FORCE_FILE));
    json_object* entry = nullptr;
    if (!all || Json_Dict_Find_Obj(all, std::to_string(inode).c_str(), &entry) != 0)
        return false;
    return Json_Dict_Find_Int(entry, kind, &code) == 0;
}

static int thumbnail_state(const File_Facts& facts, const std::string& folder, int* pnWidth,
                           int* pnHeight, int* pnOrientation)
{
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

int libapp::Thumbnail::Thumbnail_Status_and_File_Info_with_Physical_Path(const char* pszPath,
                                                                         int* pnWidth, int* pnHeight,
                                                                         int* pnOrientation)
{
    File_Facts facts;
    std::string folder;
    int rc = look_up(*this, pszPath, facts, folder);
    if (rc < 0)
        return rc;
    return thumbnail_state(facts, folder, pnWidth, pnHeight, pnOrientation);
}

static int queue_file(const std::string& folder, const std::string& name, const char* pszPath);

int libapp::Thumbnail::Load_with_Physical_Path_Non_Blocking(const char* pszPath)
{
    File_Facts facts;
    std::string folder;
    int rc = look_up(*this, pszPath, facts, folder);
    if (rc < 0)
        return rc == LM_E_INVALID ? LM_E_UNSUPPORTED : rc;
    int forced = 0;
    if (forced_code(facts.inode, "load", forced))
        return forced;
    rc = thumbnail_state(facts, folder, nullptr, nullptr, nullptr);
    if (rc == TN_STATUS_READY)
        return 0;
    if (rc == TN_STATUS_MAKING)
        return LM_E_IN_PROGRESS;
    if (rc == TN_STATUS_FAILED)
        return LM_E_UNSUPPORTED;
    rc = queue_file(folder, std::to_string(facts.inode), pszPath);
    return rc < 0 ? rc : LM_E_IN_PROGRESS;
}

// The "normal" transcode of a video's present content: 0, -115, -61 or the recorded failure.
static int transcode_state(const File_Facts& facts, const std::string& folder)
{
    std::string item = item_folder(folder, facts.inode);
    RAIIful_Json done(Json_From_File((item + "/" TN_TRANSCODE_DONE).c_str()));
    if (same_content(done, facts) && exists(item + "/" TN_TRANSCODE_FILE))
        return 0;
    std::string name = std::to_string(facts.inode) + TN_TRANSCODE_SUFFIX;
    if (exists(folder + "/queue/" + name) || exists(folder + "/work/" + name))
        return LM_E_IN_PROGRESS;
    RAIIful_Json failed(Json_From_File((item + "/" TN_TRANSCODE_FAILED).c_str()));
    int code = LM_E_UNSUPPORTED;
    if (same_content(failed, facts)) {
        Json_Dict_Find_Int(failed, "code", &code);
        return code;
    }
    return LM_E_NO_ROW;
}

int libapp::Thumbnail::Video_Status_and_File_Info_with_Physical_Path(const char* pszPath, void*, void*)
{
    File_Facts facts;
    std::string folder;
    int rc = look_up(*this, pszPath, facts, folder);
    if (rc < 0)
        return rc;
    int forced = 0;
    if (forced_code(facts.inode, "video", forced))
        return forced;
    if (facts.kind != TN_KIND_VIDEO)
        return LM_E_UNSUPPORTED;
    rc = transcode_state(facts, folder);
    if (rc != LM_E_NO_ROW || !lo.bVideoTranscode)
        return rc;
    rc = queue_file(folder, std::to_string(facts.inode) + TN_TRANSCODE_SUFFIX, pszPath);
    return rc < 0 ? rc : LM_E_IN_PROGRESS;
}

int libapp::Thumbnail::Load_Video_with_Physical_Path_Non_Blocking(const char* pszPath)
{
    if (lo.bVideoTranscode)
        return Video_Status_and_File_Info_with_Physical_Path(pszPath, nullptr, nullptr);
    File_Facts facts;
    std::string folder;
    int forced = 0;
    if (look_up(*this, pszPath, facts, folder) == 0 && forced_code(facts.inode, "video", forced))
        return forced;
    return Load_with_Physical_Path_Non_Blocking(pszPath);
}

int libapp::Thumbnail::Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(std::string* pstrPath,
                                                                                const char* pszLength)
{
    Preferred_Short_Side_Length_Parser request;
    if (!pstrPath || !pszpDir[0] || request.Parse(pszLength) != 0)
        return LM_E_INVALID;
    static const int bounds[] = {256, 1080};  // ascending
    std::string dir = pszpDir;
    std::string found;
    if (request.Preferred.empty() || request.Preferred == "eq") {
        for (int bound : bounds)
            if (bound == request.Value)
                found = dir + "/" + std::to_string(bound) + ".jpg";
    } else if (request.Preferred == "ge") {
        for (int bound : bounds)
            if (found.empty() && bound >= request.Value && exists(dir + "/" + std::to_string(bound) + ".jpg"))
                found = dir + "/" + std::to_string(bound) + ".jpg";
        if (found.empty())
            found = dir + "/orisize.jpg";
    } else {
        for (int bound : bounds)
            if (bound <= request.Value && exists(dir + "/" + std::to_string(bound) + ".jpg"))
                found = dir + "/" + std::to_string(bound) + ".jpg";
    }
    if (found.empty() || !exists(found))
        return LM_E_NOT_FOUND;
    *pstrPath = found;
    return 0;
}

int libapp::Thumbnail::Find_The_Orisize_Thumbnail_Path(std::string* pstrPath)
{
    if (!pstrPath)
        return LM_E_INVALID;
    std::string path = std::string(pszpDir) + "/orisize.jpg";
    if (!pszpDir[0] || !exists(path))
        return LM_E_NOT_FOUND;
    *pstrPath = path;
    return 0;
}

int libapp::Thumbnail::Find_The_Video_Trancode_Path(std::string* pstrPath, const char* pszQuality)
{
    if (!pstrPath || !pszQuality || strcmp(pszQuality, "normal") != 0)
        return LM_E_INVALID;
    std::string path = std::string(pszpDir) + "/" TN_TRANSCODE_FILE;
    if (!pszpDir[0] || !exists(path))
        return LM_E_NOT_FOUND;
    *pstrPath = path;
    return 0;
}

// Up to 100000: larger than any picture's side, small enough never to overflow.
#define TN_LENGTH_MAX 100000

int libapp::Preferred_Short_Side_Length_Parser::Parse(const char* pszText)
{
    if (!pszText)
        return LM_E_INVALID;
    std::string word;
    const char* p = pszText;
    for (const char* w : {"eq", "ge", "le"}) {
        if (strncmp(p, w, 2) == 0) {
            word = w;
            p += 2;
            if (*p == ' ')
                ++p;
            break;
        }
    }
    long value = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && value <= TN_LENGTH_MAX)
        value = value * 10 + (*p++ - '0');
    if (p == digits || *p || value < 1 || value > TN_LENGTH_MAX)
        return LM_E_INVALID;
    Value = (int)value;
    Preferred = word;
    return 0;
}

// Writes a queue entry whole under a temporary name and renames it into place, so a worker never
// reads half an entry. No fsync: a queue entry lost in a crash is asked for again by the next lookup.
static int write_queue_entry(const std::string& queue, const std::string& name, const char* pszPath)
{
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

// Queues an entry ("<inode>" thumbnails, "<inode>.normal" a transcode) in a thumbnail folder.
static int queue_file(const std::string& folder, const std::string& name, const char* pszPath)
{
    int rc = 0;
    if ((rc = make_folder(folder)) < 0 || (rc = make_folder(folder + "/queue")) < 0)
        return rc;
    return write_queue_entry(folder + "/queue", name, pszPath);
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
    return queue_file(folder, std::to_string(facts.inode), pszPath);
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

// The item folder holds only the worker's files, so everything in it goes.
static void remove_item(const std::string& item)
{
    std::string real = Lm_Path(item);
    Dir_Holder dir(opendir(real.c_str()));
    if (dir)
        while (struct dirent* ent = readdir(dir.get()))
            if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0)
                unlink((real + "/" + ent->d_name).c_str());
    rmdir(real.c_str());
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
    unlink(Lm_Path(folder + "/queue/" + name + TN_TRANSCODE_SUFFIX).c_str());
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

// The short-side bounds of the thumbnails, largest first: each is shrunk from the one before.
static const int kThumbnailBounds[] = {1080, 256};

static std::string part_path(const std::string& item, const std::string& name)
{
    return Lm_Path(item + "/." + name + ".part");
}

// Moves finished parts into place, or drops them all when rc says the run failed. rc or -errno.
static int settle_parts(const std::string& item, const std::vector<std::string>& names, int rc)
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
static bool claimed_file(const std::string& folder, const char* name, std::string& source, File_Facts& facts)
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

// Works one claimed entry. 1 made, 0 dropped or failed.
static int work_entry(const std::string& folder, const char* name, const Thumbnail_Finish_Hook& hook)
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

// A transcode entry's name: "<inode>.normal".
static bool transcode_entry(const char* name)
{
    const char* dot = strchr(name, '.');
    return dot && strcmp(dot, TN_TRANSCODE_SUFFIX) == 0 && all_digits(std::string(name, dot).c_str());
}

// The entries of a queue of the kind the test names (thumbnails: the bare inode).
// The entry names of one of a thumbnail folder's lists ("queue", "work") that pass is_entry, sorted.
static std::vector<std::string> entry_names(const std::string& list, bool (*is_entry)(const char*) = all_digits)
{
    std::vector<std::string> names;
    Dir_Holder dir(opendir(Lm_Path(list).c_str()));
    if (!dir)
        return names;
    while (struct dirent* ent = readdir(dir.get()))
        if (is_entry(ent->d_name))  // atomic-write temporaries and strays are not entries
            names.push_back(ent->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

static std::vector<std::string> queue_names(const std::string& folder,
                                            bool (*is_entry)(const char*) = all_digits)
{
    return entry_names(folder + "/queue", is_entry);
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
        if ((all_digits(ent->d_name) || transcode_entry(ent->d_name)) && stat(claimed.c_str(), &st) == 0 &&
            st.st_mtime < limit)
            rename(claimed.c_str(), Lm_Path(folder + "/queue/" + ent->d_name).c_str());
    }
}

// Moves an entry from the queue to work; false when another worker took it first.
static bool claim_entry(const std::string& folder, const std::string& name)
{
    std::string from = Lm_Path(folder + "/queue/" + name);
    std::string to = Lm_Path(folder + "/work/" + name);
    if (rename(from.c_str(), to.c_str()) != 0)
        return false;
    utimensat(AT_FDCWD, to.c_str(), nullptr, 0);  // the claim's age starts now
    return true;
}

// Transcodes one video's present content into the item folder. 0, -28 when the volume has less
// room than the source takes (a 720p transcode rarely needs more), or the tool's failure.
static int transcode_video(const std::string& source, const File_Facts& facts, const std::string& item)
{
    struct statvfs vfs;
    if (statvfs(Lm_Path(item).c_str(), &vfs) == 0 && (long long)vfs.f_bavail * (long long)vfs.f_frsize < facts.size)
        return -ENOSPC;
    // Fast over small: ultrafast, the short side cut to 720 (even, for 4:2:0), the first video
    // and sound streams only, the index in front so playback starts before the end arrives.
    std::string scale = "scale=w='if(gt(iw,ih),-2,min(720,trunc(iw/2)*2))':"
                        "h='if(gt(iw,ih),min(720,trunc(ih/2)*2),-2)'";
    int rc = run_tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "file:" + Lm_Path(source),
                       "-map", "0:v:0", "-map", "0:a:0?", "-sn", "-dn", "-vf", scale, "-c:v", "libx264",
                       "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a",
                       "128k", "-movflags", "+faststart", "-f", "mp4", part_path(item, TN_TRANSCODE_FILE)},
                      nullptr);
    return settle_parts(item, {TN_TRANSCODE_FILE}, rc);
}

// Works one claimed transcode entry: the transcode and its record, or the failure's record.
static void work_transcode(const std::string& folder, const char* name)
{
    std::string source;
    File_Facts facts;
    if (!claimed_file(folder, name, source, facts))
        return;
    std::string item = item_folder(folder, facts.inode);
    make_folder(item);
    int rc = transcode_video(source, facts, item);
    if (rc < 0) {
        fprintf(stderr, "thumbnail: cannot transcode %s (%d)\n", source.c_str(), rc);
        RAIIful_Json record(Json_Dict_Init());
        if (record) {
            Json_Dict_Add_Int64(record, "mtime", facts.mtime);
            Json_Dict_Add_Int64(record, "size", facts.size);
            Json_Dict_Add_Int(record, "code", rc == -ENOSPC ? -ENOSPC : LM_E_UNSUPPORTED);
            Json_To_File((item + "/" TN_TRANSCODE_FAILED).c_str(), record, 0644);
        }
    } else {
        unlink(Lm_Path(item + "/" TN_TRANSCODE_FAILED).c_str());
        write_record(item + "/" TN_TRANSCODE_DONE, source, facts, 0, 0, 1, false);
    }
    unlink(Lm_Path(folder + "/work/" + name).c_str());
}

// Works the transcodes waiting in one thumbnail folder; true when it claimed any.
static bool work_transcodes(const std::string& folder)
{
    bool found = false;
    for (const std::string& name : queue_names(folder, transcode_entry)) {
        if (!claim_entry(folder, name))
            continue;
        found = true;
        work_transcode(folder, name.c_str());
    }
    return found;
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

int Stat_Thumbnail_Schedule(void* pReserved, long long* pllCount)
{
    (void)pReserved;
    if (!pllCount)
        return -22;
    long long count = 0;
    for (const std::string& folder : thumbnail_folders())
        count += (long long)(entry_names(folder + "/queue").size() + entry_names(folder + "/work").size());
    *pllCount = count;
    return 0;
}

Thumbnail_Folder_Queue::~Thumbnail_Folder_Queue()
{
    Flush();
    close_fds();
}

void Thumbnail_Folder_Queue::close_fds()
{
    if (fdQueue_ >= 0)
        close(fdQueue_);
    if (fdThumbnails_ >= 0)
        close(fdThumbnails_);
    fdQueue_ = fdThumbnails_ = -1;
}

int Thumbnail_Folder_Queue::Open(const char* pszFolder)
{
    Flush();
    close_fds();
    vClaimed_.clear();
    folder_.clear();
    if (!pszFolder)
        return LM_E_INVALID;
    std::string folder = pszFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    int rc = Thumbnail_Folder_Of_Path(folder.c_str(), thumbnails_);
    if (rc < 0)
        return rc;
    if ((rc = make_folder(thumbnails_)) < 0 || (rc = make_folder(thumbnails_ + "/queue")) < 0)
        return rc;
    fdThumbnails_ = open(Lm_Path(thumbnails_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fdThumbnails_ < 0)
        return -errno;
    fdQueue_ = openat(fdThumbnails_, "queue", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fdQueue_ < 0) {
        rc = -errno;
        close_fds();
        return rc;
    }
    // Claims made after this are not seen: such a file may be queued once more, and is made twice.
    vClaimed_ = entry_names(thumbnails_ + "/work");
    folder_ = folder;
    return 0;
}

int Thumbnail_Folder_Queue::Ask(const char* pszName, const struct stat& st, int* pnWidth, int* pnHeight,
                                int* pnOrientation)
{
    int kind = TN_KIND_NONE;
    if (!pszName || TN_File_Format_Type(pszName, nullptr, &kind, nullptr) != 0 || kind == TN_KIND_NONE)
        return LM_E_INVALID;
    std::string path = folder_ + "/" + pszName;
    std::string inode = std::to_string((long long)st.st_ino);
    struct stat item;
    // Without an item folder there is neither a thumbnail nor a failure record; a file that has
    // one (or a folder that could not be opened) is looked up alone.
    if (folder_.empty() || fstatat(fdThumbnails_, inode.c_str(), &item, 0) == 0 || errno != ENOENT) {
        libapp::Thumbnail handle;
        int rc = handle.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), pnWidth, pnHeight,
                                                                          pnOrientation);
        if (rc != TN_STATUS_NONE)
            return rc;
        Schedule_Thumbnail(path.c_str(), nullptr);  // a request not written is asked for again
        return TN_STATUS_MAKING;
    }
    if (std::binary_search(vClaimed_.begin(), vClaimed_.end(), inode))
        return TN_STATUS_MAKING;
    vRequests_.push_back(Request{(long long)st.st_ino, std::move(path)});
    if (vRequests_.size() >= TN_FOLDER_QUEUE_BATCH)
        Flush();
    return TN_STATUS_MAKING;
}

// One queue file holds every request of the batch; it is linked under each inode's name, so a
// worker claims each entry alone as before. An inode already queued keeps its entry (the link
// fails): the file was queued before, as a single file's lookup would have found.
int Thumbnail_Folder_Queue::Flush()
{
    if (vRequests_.empty())
        return 0;
    std::vector<Request> requests;
    requests.swap(vRequests_);
    if (fdQueue_ < 0)
        return LM_E_INVALID;
    std::string records;
    for (const Request& request : requests) {
        records += std::to_string(request.llInode);
        records += '\0';
        records += request.strPath;
        records += '\0';
    }
    static unsigned int serial = 0;
    std::string temp = ".q.b." + std::to_string(getpid()) + "." + std::to_string(++serial);
    Fd fd(openat(fdQueue_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return -errno;
    fchmod(fd.get(), 0666);
    ssize_t written = write(fd.get(), records.data(), records.size());
    int rc = (written == (ssize_t)records.size()) ? 0 : (written < 0 ? -errno : LM_E_IO);
    if (close(fd.release()) != 0 && rc == 0)
        rc = -errno;
    for (size_t i = 0; rc == 0 && i < requests.size(); ++i) {
        std::string name = std::to_string(requests[i].llInode);
        if (linkat(fdQueue_, temp.c_str(), fdQueue_, name.c_str(), 0) != 0 && errno != EEXIST)
            rc = -errno;
    }
    unlinkat(fdQueue_, temp.c_str(), 0);
    return rc;
}

// Uploaded thumbnails. A registration is the folder "<.@tmp>/tnup-<owner>-XXXXXX" and beside it the
// record "<folder>.dest" holding the destination; the lock of the ".@tmp" folder covers the look for
// an existing registration and the making of a new one.
#define TN_UPLOAD_LOCK_MS 5000
#define TN_UPLOAD_RECORD_SUFFIX ".dest"

namespace {

struct Upload_Registration {
    std::string folder;  // logical
    std::string destination;
    pid_t owner = 0;
};

} // namespace

// The ".@tmp" folder of the volume a destination's folder lies on, made (mode 1777) when missing.
static int upload_tmp_folder(const char* pszDestination, std::string& strTmp)
{
    if (!pszDestination || pszDestination[0] != '/')
        return LM_E_INVALID;
    std::string parent(pszDestination, strrchr(pszDestination, '/'));
    std::string resolved;
    int rc = Lm_Realpath(parent.empty() ? "/" : parent, resolved);
    if (rc < 0)
        return rc;
    size_t n = storage_prefix(resolved);
    if (n == 0)
        return LM_E_INVALID;
    strTmp = resolved.substr(0, n) + "/.@tmp";
    std::string real = Lm_Path(strTmp);
    if (mkdir(real.c_str(), 01777) == 0)
        chmod(real.c_str(), 01777);
    else if (errno != EEXIST)
        return -errno;
    return 0;
}

static bool owner_alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Every registration recorded in a ".@tmp" folder.
static std::vector<Upload_Registration> upload_registrations(const std::string& strTmp)
{
    std::vector<Upload_Registration> found;
    Dir_Holder dir(opendir(Lm_Path(strTmp).c_str()));
    if (!dir)
        return found;
    const size_t prefix = strlen(TN_UPLOAD_PREFIX), suffix = strlen(TN_UPLOAD_RECORD_SUFFIX);
    while (struct dirent* ent = readdir(dir.get())) {
        std::string name = ent->d_name;
        if (name.size() <= prefix + suffix || name.compare(0, prefix, TN_UPLOAD_PREFIX) != 0 ||
            name.compare(name.size() - suffix, suffix, TN_UPLOAD_RECORD_SUFFIX) != 0)
            continue;
        Upload_Registration reg;
        reg.folder = strTmp + "/" + name.substr(0, name.size() - suffix);
        reg.owner = (pid_t)strtol(name.c_str() + prefix, nullptr, 10);
        File_Holder f(fopen(Lm_Path(strTmp + "/" + name).c_str(), "r"));
        char buf[4096];
        size_t n = f ? fread(buf, 1, sizeof buf, f.get()) : 0;
        reg.destination.assign(buf, n);
        found.push_back(reg);
    }
    return found;
}

static int remove_entry(const char* path, const struct stat*, int flag, struct FTW*)
{
    if (flag == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

static void drop_registration(const Upload_Registration& reg)
{
    std::string real = Lm_Path(reg.folder);
    nftw(real.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    unlink((real + TN_UPLOAD_RECORD_SUFFIX).c_str());
}

int Register_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner, std::string& strFolder)
{
    std::string tmp;
    int rc = upload_tmp_folder(pszDestination, tmp);
    if (rc < 0)
        return rc;
    RAIIful::Lock lock;
    rc = lock.Get(tmp + "/" TN_UPLOAD_PREFIX, TN_UPLOAD_LOCK_MS);
    if (rc < 0)
        return rc;
    for (const Upload_Registration& reg : upload_registrations(tmp)) {
        if (!owner_alive(reg.owner))
            drop_registration(reg);
        else if (reg.destination == pszDestination)
            return -EALREADY;
    }
    std::string pattern = Lm_Path(tmp + "/" TN_UPLOAD_PREFIX + std::to_string(pidOwner) + "-XXXXXX");
    if (!mkdtemp(&pattern[0]))
        return -errno;
    strFolder = Lm_Unroot(pattern);
    rc = Write_File_Atomically((strFolder + TN_UPLOAD_RECORD_SUFFIX).c_str(), pszDestination,
                               strlen(pszDestination), 0644);
    if (rc < 0)
        rmdir(pattern.c_str());
    return rc;
}

// The owner's registration of a destination (any owner's for owner 0).
static int find_registration(const char* pszDestination, pid_t pidOwner, std::string& strTmp,
                             Upload_Registration& found)
{
    int rc = upload_tmp_folder(pszDestination, strTmp);
    if (rc < 0)
        return rc;
    for (const Upload_Registration& reg : upload_registrations(strTmp))
        if (reg.destination == pszDestination && (pidOwner == 0 || reg.owner == pidOwner)) {
            found = reg;
            return 0;
        }
    return LM_E_NOT_FOUND;
}

// One uploaded thumbnail ("256", "1080", "orisize") into the item folder's part file under the
// worker's name: a JPEG copied, a PNG turned into JPEG. 1 placed, 0 none uploaded, or negative.
static int place_one(const std::string& strSource, const std::string& strItem, const std::string& strName)
{
    std::string jpeg = Lm_Path(strSource + "/" + strName + ".jpg");
    std::string png = Lm_Path(strSource + "/" + strName + ".png");
    std::string part = part_path(strItem, strName + ".jpg");
    if (access(jpeg.c_str(), F_OK) == 0) {
        Fd out(open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out)
            return -errno;
        int rc = copy_over(jpeg, part);
        return rc < 0 ? rc : 1;
    }
    if (access(png.c_str(), F_OK) == 0) {
        int rc = run_tool({"/usr/bin/convert", png + "[0]", "-quality", "90", "jpg:" + part}, nullptr);
        return rc < 0 ? rc : 1;
    }
    unlink(Lm_Path(strItem + "/" + strName + ".jpg").c_str());
    return 0;
}

int Place_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner)
{
    std::string tmp;
    Upload_Registration reg;
    int rc = find_registration(pszDestination, pidOwner, tmp, reg);
    if (rc < 0)
        return rc;
    const char* name = strrchr(pszDestination, '/') + 1;
    struct stat st;
    if (lstat(Lm_Path(reg.folder + "/" + name).c_str(), &st) != 0)
        return -errno;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    File_Facts facts;
    facts.inode = (long long)st.st_ino;
    facts.mtime = (long long)st.st_mtim.tv_sec;
    facts.size = (long long)st.st_size;
    TN_File_Format_Type(pszDestination, nullptr, &facts.kind, nullptr);
    std::string folder = tmp.substr(0, tmp.size() - strlen("/.@tmp")) + "/" TN_FOLDER_NAME;
    std::string item = item_folder(folder, facts.inode);
    if ((rc = make_folder(folder)) < 0 || (rc = make_folder(item)) < 0)
        return rc;
    // The item is not ready while its parts change.
    unlink(Lm_Path(item + "/info.json").c_str());
    unlink(Lm_Path(item + "/failed").c_str());
    std::string source = reg.folder + "/" TN_UPLOAD_SUB_FOLDER;
    std::vector<std::string> names;
    for (const char* thumbnail : {"orisize", "1080", "256"}) {
        rc = place_one(source, item, thumbnail);
        if (rc < 0)
            break;
        if (rc == 1)
            names.push_back(std::string(thumbnail) + ".jpg");
    }
    rc = settle_parts(item, names, rc < 0 ? rc : 0);
    if (rc < 0)
        return rc;
    RAIIful_Json attribute(Json_From_File((source + "/attribute").c_str()));
    int width = 0, height = 0, orientation = 1;
    Json_Dict_Find_Int(attribute, "width", &width);
    Json_Dict_Find_Int(attribute, "height", &height);
    Json_Dict_Find_Int(attribute, "orientation", &orientation);
    return write_record(item + "/info.json", pszDestination, facts, width, height, orientation, true);
}

int Unregister_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner)
{
    std::string tmp;
    Upload_Registration reg;
    int rc = find_registration(pszDestination, pidOwner, tmp, reg);
    if (rc < 0)
        return rc;
    drop_registration(reg);
    return 0;
}
