// The media tools' outputs kept under the build folder (see media_cache.h). A kept file is written
// under a temporary name and renamed, so a test process running beside another never reads half a
// file, and made by one process at a time; a test gets a copy of its own (never a link: tests rotate
// and edit their media, and a media's ID is its storage and inode).
#include "tests/support/media_cache.h"

#include "host/md5.h"
#include "tests/support/cache_turn.h"
#include "tests/support/test_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Where a known tool writes: the index of its output argument; an exiftool edit rewrites its last
// argument in place (a new file with the old one's owner and mode, as exiftool itself makes it).
struct Plan {
    size_t output = 0;
    bool in_place = false;
};

bool has(const std::vector<std::string>& argv, const char* arg)
{
    for (const std::string& a : argv)
        if (a == arg)
            return true;
    return false;
}

bool plan_of(const std::vector<std::string>& argv, Plan* plan)
{
    if (argv.size() < 3)
        return false;
    const std::string& tool = argv[0];
    if (tool == "/usr/bin/convert" || tool == "/usr/bin/ffmpeg") {
        plan->output = argv.size() - 1;
    } else if (tool == "/usr/bin/heif-enc") {
        size_t i = 1;
        while (i + 1 < argv.size() && argv[i] != "-o")
            ++i;
        if (i + 1 >= argv.size())
            return false;
        plan->output = i + 1;
    } else if (tool == "/usr/bin/exiftool" && has(argv, "-overwrite_original")) {
        plan->output = argv.size() - 1;
        plan->in_place = true;
    } else {
        return false;
    }
    // An output named with a format prefix ("png:x") or relative to the working folder is left
    // to the tool.
    return argv[plan->output][0] == '/';
}

bool read_all(const std::string& path, std::string* bytes)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes->clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            bytes->append(buf, (size_t)n);
    close(fd);
    return n == 0;
}

bool write_all(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += (size_t)n;
    }
    return true;
}

bool regular_file(const std::string& path, struct stat* st)
{
    return stat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

void feed(Lm_Md5_Stream& md5, const std::string& text)
{
    md5.Update(text.data(), text.size());
    md5.Update("", 1);
}

// The name of the kept output: the tool (its path, size and time), every argument but the output
// path (whose extension chooses the format), and the bytes of every input file. False when an
// input cannot be read.
bool key_of(const std::vector<std::string>& argv, const Plan& plan, std::string* key)
{
    Lm_Md5_Stream md5;
    feed(md5, "lumaro-media-cache 1");
    struct stat st;
    if (!regular_file(argv[0], &st))
        return false;
    feed(md5, argv[0] + " " + std::to_string((long long)st.st_size) + " " + std::to_string((long long)st.st_mtime));
    std::string bytes;
    for (size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        if (i == plan.output) {
            size_t slash = arg.rfind('/'), dot = arg.rfind('.');
            feed(md5, "output" + (dot == std::string::npos || dot < slash ? std::string() : arg.substr(dot)));
            if (!plan.in_place)
                continue;
        }
        if (arg[0] == '/' && regular_file(arg, &st)) {
            if (!read_all(arg, &bytes))
                return false;
            char text[LM_MD5_TEXT_SIZE];
            Lm_Md5_Stream content;
            content.Update(bytes.data(), bytes.size());
            content.Text(text);
            feed(md5, std::string("file ") + text);
        } else {
            feed(md5, arg);
        }
    }
    char text[LM_MD5_TEXT_SIZE];
    md5.Text(text);
    *key = text;
    return true;
}

void make_folders(const std::string& dir)
{
    for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
}

// Writes bytes to a temporary name beside path and renames it over path; with like, the new file
// takes like's owner and mode.
bool replace_file(const std::string& path, const std::string& bytes, const struct stat* like)
{
    std::string temp = path + ".lmcache-XXXXXX";
    int fd = mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, bytes);
    if (ok && like)
        ok = fchown(fd, like->st_uid, like->st_gid) == 0 && fchmod(fd, like->st_mode & 07777) == 0;
    if (ok && !like) {
        mode_t mask = umask(0);
        umask(mask);
        ok = fchmod(fd, 0666 & ~mask) == 0;
    }
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

// The kept bytes written where the tool writes: rewritten in place as exiftool does, or opened and
// truncated as ImageMagick, heif-enc and ffmpeg do (an existing file keeps its inode and mode).
bool put(const std::string& path, const std::string& bytes, bool in_place)
{
    if (in_place) {
        struct stat st;
        return regular_file(path, &st) && replace_file(path, bytes, &st);
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, bytes);
    return close(fd) == 0 && ok;
}

}  // namespace

std::string Media_Cache_Dir()
{
    return std::string(LUMARO_BUILD_DIR) + "/test-cache/media";
}

int Media_Cache_Run(const std::vector<std::string>& argv, std::string* out, std::string* err)
{
    Plan plan;
    std::string key;
    if (!plan_of(argv, &plan) || !key_of(argv, plan, &key))
        return Run_Program(argv, out, err);
    const std::string kept = Media_Cache_Dir() + "/" + key;
    const std::string& target = argv[plan.output];
    std::string bytes;
    // A kept output is copied to the target, as the run that made it would have left it.
    const auto copied_from_kept = [&] {
        if (!read_all(kept, &bytes) || !put(target, bytes, plan.in_place))
            return false;
        if (out)
            out->clear();
        if (err)
            err->clear();
        return true;
    };
    if (copied_from_kept())
        return 0;
    // One process makes an output at a time (cache_turn.h): one that finds another making it copies
    // what that run kept.
    Cache_Turn turn(kept + ".lock");
    if (copied_from_kept())
        return 0;
    int status = Run_Program(argv, out, err);
    if (status == 0 && read_all(target, &bytes)) {
        make_folders(Media_Cache_Dir());
        replace_file(kept, bytes, nullptr);
    }
    return status;
}
