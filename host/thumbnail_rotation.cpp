// Turning a still image in place, by its EXIF orientation or its pixels; its thumbnail is queued
// again (see thumbnail.h). The turned image is made whole beside the volume's thumbnails before the
// original is touched, and a journal names it while it is copied over the original: a rotation killed
// at any step is finished by the next rotation on that volume, or leaves the original as it was.
#include "host/thumbnail.h"

#include "base/holders.h"
#include "base/kill_point.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "base/run_argv.h"
#include "host/host_util.h"
#include "host/jpeg_orientation.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"
#include "host/thumbnail_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace thumbnail_store;

// A rotation's files in the thumbnail folder, named by the rotating process's ID:
//   rotate.<pid>.<format>  the turned image; whole once its journal exists
//   rotate.<pid>.journal   "<inode>\n<logical path>\n" of the original, written durably before the
//                          turned image is copied over the original and removed once that copy is
//                          on disk; while it exists the original may be half written.
#define ROTATE_PREFIX "rotate."
#define ROTATE_JOURNAL_SUFFIX "journal"

// Quarter turns an EXIF orientation stands for; mirrored values count as upright.
static int orientation_degrees(int orientation)
{
    return orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
}

static std::string rotate_file(const std::string& folder, pid_t pid, const std::string& suffix)
{
    return folder + "/" ROTATE_PREFIX + std::to_string(pid) + "." + suffix;
}

static int fsync_path(const std::string& real)
{
    Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -errno;
    return fsync(fd.get()) == 0 ? 0 : -errno;
}

// Copies the turned image over the original, which keeps its inode (the catalogue's key), and waits
// for it to reach the disk. 0 or -errno.
static int copy_turned_over(const std::string& realTurned, const std::string& realOriginal)
{
    int rc = copy_over(realTurned, realOriginal);
    return rc < 0 ? rc : fsync_path(realOriginal);
}

static bool is_rotate_file(const char* name)
{
    return strncmp(name, ROTATE_PREFIX, strlen(ROTATE_PREFIX)) == 0;
}

// The rotating process's ID in the name of one of its files, 0 when the name has none.
static pid_t rotate_file_pid(const std::string& name)
{
    size_t start = strlen(ROTATE_PREFIX);
    size_t dot = name.find('.', start);
    if (dot == std::string::npos || dot == start)
        return 0;
    std::string digits = name.substr(start, dot - start);
    return all_digits(digits.c_str()) ? (pid_t)atol(digits.c_str()) : 0;
}

// Writes the journal in place, on disk before the copy begins. A journal cut short by a kill lacks
// its closing newline and names nothing: the original was not touched then. 0 or -errno.
static int write_journal(const std::string& folder, const std::string& realJournal, const std::string& text)
{
    Fd fd(open(realJournal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd)
        return -errno;
    errno = EIO;  // a short write sets none
    if (write(fd.get(), text.data(), text.size()) != (ssize_t)text.size())
        return -errno;
    if (fsync(fd.get()) != 0)
        return -errno;
    return fsync_path(Lm_Path(folder));
}

// Finishes the rotation a journal names: the turned image is whole, so it is copied over the original
// again, unless the original was replaced or removed since. False when that copy failed.
static bool finish_journal(const std::string& realJournal, const std::string& realTurned)
{
    std::ifstream in(realJournal);
    std::string inodeText, logical;
    bool whole = std::getline(in, inodeText) && std::getline(in, logical) && !in.eof();
    long long inode = whole ? atoll(inodeText.c_str()) : 0;
    struct stat st;
    if (realTurned.empty() || inode <= 0 || logical.empty() || lstat(Lm_Path(logical).c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || (long long)st.st_ino != inode)
        return true;
    if (copy_turned_over(realTurned, Lm_Path(logical)) < 0)
        return false;
    Schedule_Thumbnail(logical.c_str(), nullptr);
    return true;
}

// The rotations of processes that no longer run: a journalled one is finished; then their files go
// (without a journal the original was not touched yet). A failed copy keeps the journal for the next
// rotation to try again.
static void recover_rotations(const std::string& folder)
{
    std::map<pid_t, std::string> turned;  // by process: its turned image, or "" when it has none
    std::set<pid_t> journalled;
    for (const std::string& name : entry_names(folder, is_rotate_file)) {
        pid_t pid = rotate_file_pid(name);
        if (pid <= 0 || Check_Process(pid) == 0)
            continue;
        std::string& image = turned[pid];
        if (name == rotate_file("", pid, ROTATE_JOURNAL_SUFFIX).substr(1))
            journalled.insert(pid);
        else
            image = Lm_Path(folder + "/" + name);
    }
    for (const auto& dead : turned) {
        if (journalled.count(dead.first)) {
            std::string journal = Lm_Path(rotate_file(folder, dead.first, ROTATE_JOURNAL_SUFFIX));
            if (!finish_journal(journal, dead.second) || unlink(journal.c_str()) != 0)
                continue;
        }
        if (!dead.second.empty())
            unlink(dead.second.c_str());
    }
}

// Runs an image tool as the thumbnail worker does, tied to this process: a rotation killed while its
// tool runs takes the tool with it, so nothing writes a turned image after the next rotation has
// cleaned up. 0, minus the tool's exit status, or the run's negative code.
static int run_turning_tool(const std::vector<std::string>& argv, std::string* output)
{
    Run_Options options;
    options.quiet = true;
    options.timeout_ms = TN_TOOL_TIMEOUT_MS;
    pid_t parent = getpid();
    options.child_setup = [parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        return getppid() == parent ? 0 : 1;  // the parent died before the tie was made
    };
    int status = 0;
    int rc = Run_Argv(argv, &status, output, options);
    if (rc < 0)
        return rc;
    return status == 0 ? 0 : -status;
}

// The orientation a quarter turn of nDegree gives an image of the given orientation.
static int turned_orientation(int orientation, int nDegree)
{
    static const int by_quarter[4] = {1, 6, 3, 8};
    int total = (orientation_degrees(orientation) + nDegree) % 360;
    if (total < 0)
        total += 360;
    return by_quarter[total / 90];
}

static int read_whole(const std::string& real, std::string& bytes)
{
    Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -errno;
    struct stat st;
    if (fstat(fd.get(), &st) != 0)
        return -errno;
    bytes.resize((size_t)st.st_size);
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = read(fd.get(), &bytes[at], bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : LM_E_IO;  // shorter than its size said: changed under us
        at += (size_t)n;
    }
    return 0;
}

static int write_whole(const std::string& real, const std::string& bytes)
{
    Fd fd(open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return -errno;
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd.get(), bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? -errno : LM_E_IO;
        at += (size_t)n;
    }
    return 0;
}

// Writes the new EXIF orientation of a JPEG or raw-class file into turned. A JPEG's is read and,
// in the plain cases, written in-process (jpeg_orientation.h): each exiftool run is a Perl start.
// exiftool reads what the module cannot tell, and writes what it cannot change.
static int turn_by_orientation(const std::string& real, const std::string& turned, bool jpeg, int nDegree)
{
    std::string bytes;
    Jpeg_Orientation found;
    if (jpeg && read_whole(real, bytes) == 0)
        found = Jpeg_Orientation_Read(bytes);
    int orientation = found.nOrientation;
    if (found.eForm == JPEG_ORIENTATION_UNKNOWN) {
        std::string report;
        int rc = run_turning_tool({"/usr/bin/exiftool", "-n", "-s3", "-Orientation", real}, &report);
        if (rc < 0)
            return rc;
        orientation = atoi(report.c_str());
    }
    int next = turned_orientation(orientation, nDegree);
    if (Jpeg_Orientation_Write(bytes, found, next))
        return write_whole(turned, bytes);
    return run_turning_tool(
        {"/usr/bin/exiftool", "-q", "-m", "-n", "-Orientation=" + std::to_string(next), "-o", turned, real}, nullptr);
}

// Writes the turned image into turned (a real path): the new EXIF orientation for JPEG, raw-class and
// HEIC files (lossless, and what the catalogue records), turned pixels for the others. 0 or the
// tool's failure.
static int make_turned(const std::string& real, const std::string& turned, bool byOrientation, bool jpeg,
                       int nDegree)
{
    if (!byOrientation)
        return run_turning_tool({"/usr/bin/convert", real, "-rotate", std::to_string(nDegree), turned}, nullptr);
    return turn_by_orientation(real, turned, jpeg, nDegree);
}

// Turns the file through its files in folder: the turned image made and synced, the journal
// written, the copy over the original, then the journal and the turned image removed.
static int turn_through(const std::string& folder, const char* pszPath, const struct stat& st, bool byOrientation,
                        int nDegree, const char* pszFormat)
{
    std::string real = Lm_Path(pszPath);
    // ImageMagick writes the format the name's extension says; exiftool keeps the original's type and
    // wants an extension of that type.
    std::string suffix = pszFormat;
    const char* name = strrchr(pszPath, '/');
    const char* extension = name ? strrchr(name, '.') : nullptr;
    if (byOrientation && extension && extension[1] && strcasecmp(extension + 1, ROTATE_JOURNAL_SUFFIX) != 0)
        suffix = extension + 1;
    std::string turnedLogical = rotate_file(folder, getpid(), suffix);
    std::string journalLogical = rotate_file(folder, getpid(), ROTATE_JOURNAL_SUFFIX);
    std::string turned = Lm_Path(turnedLogical);
    unlink(turned.c_str());
    int rc = make_turned(real, turned, byOrientation, strcmp(pszFormat, "JPEG") == 0, nDegree);
    if (rc == 0)
        rc = fsync_path(turned);
    Lm_Kill_Point("rotate_turned");
    std::string journal = std::to_string((long long)st.st_ino) + "\n" + pszPath + "\n";
    if (rc == 0)
        rc = write_journal(folder, Lm_Path(journalLogical), journal);
    if (rc < 0) {
        unlink(turned.c_str());
        return rc;
    }
    Lm_Kill_Point("rotate_journalled");
    rc = copy_turned_over(turned, real);
    Lm_Kill_Point("rotate_copied");
    // A failed copy may have left the original half written: the journal stays, so the next
    // rotation on this volume copies the turned image over it again.
    if (rc < 0)
        return rc;
    unlink(Lm_Path(journalLogical).c_str());
    unlink(turned.c_str());
    return 0;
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
    // Outside the share, so no watcher of the share sees a passing file and no kill leaves one there.
    // A killed rotation of this very file is finished before the file is looked at.
    std::string folder;
    int rc = Thumbnail_Folder_Of_Path(pszPath, folder);
    if (rc < 0 || (rc = make_folder(folder)) < 0)
        return rc;
    recover_rotations(folder);
    int kind = TN_KIND_NONE;
    char format[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszPath, nullptr, &kind, format) != 0 ||
        (kind != TN_KIND_IMAGE && kind != TN_KIND_RAW))
        return LM_E_INVALID;
    bool byOrientation = kind == TN_KIND_RAW || strcmp(format, "JPEG") == 0;
    if ((rc = turn_through(folder, pszPath, st, byOrientation, nDegree, format)) < 0)
        return rc;
    Schedule_Thumbnail(pszPath, nullptr);
    return 0;
}
