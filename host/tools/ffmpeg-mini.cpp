// Stand-in for the host's probe tool: "ffmpeg-mini -i FILE [-i FILE ...] -hide_banner" prints Debian ffmpeg's
// report on each FILE in turn to standard error (it stops at the first it cannot read), adding the
// "rotate : N" stream line that ffmpeg 5 only shows as a display matrix.
// FFMPEG_MINI_REPORT=<file> makes it print that file's text as the report instead (for tests).
// FFMPEG_MINI_KEEP=<folder> keeps each report there, keyed by ffmpeg's file, the inputs' paths below
// LUMARO_ROOT and their bytes, and prints the kept one for the same inputs again: a test that probes
// the same files many times, in many roots, runs ffmpeg (two hundred libraries to load) once.
#include "host/md5.h"
#include "host/processes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// ffmpeg 5 prints "displaymatrix: rotation of X degrees", X counter-clockwise; the rotate tag of older
// tools is clockwise, so the line it stood for is (-X) mod 360.
static bool rotation_of_matrix(const std::string& text, long& degree)
{
    static const char marker[] = "displaymatrix: rotation of ";
    if (text.compare(0, sizeof marker - 1, marker) != 0)
        return false;
    const char* number = text.c_str() + sizeof marker - 1;
    char* end = nullptr;
    double x = strtod(number, &end);
    if (end == number || strncmp(end, " degrees", 8) != 0 || !std::isfinite(x) || std::fabs(x) > 1e6)
        return false;
    long r = std::lround(-x) % 360;
    degree = r < 0 ? r + 360 : r;
    return true;
}

static std::string add_rotate_lines(const std::string& report)
{
    std::string out;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        out += line;
        out += '\n';
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos)
            continue;
        long degree = 0;
        if (rotation_of_matrix(line.substr(first), degree))
            out += line.substr(0, first) + "rotate : " + std::to_string(degree) + "\n";
    }
    return out;
}

// Stands in the kept reports for the root's own path, which ffmpeg prints in each input's header.
static const char kRootMark[] = "\x01root\x01";

static void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

static bool read_file(const std::string& path, std::string& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream text;
    text << file.rdbuf();
    bytes = text.str();
    return true;
}

// The kept report's file name; "" when an input is no regular file it can read (ffmpeg then runs and
// nothing is kept: a pipe's bytes are ffmpeg's to read).
static std::string keep_name(const std::string& folder, const std::string& root, const std::vector<std::string>& inputs)
{
    Lm_Md5_Stream key;
    auto feed = [&key](const std::string& text) { key.Update(text.c_str(), text.size() + 1); };
    struct stat st;
    if (stat("/usr/bin/ffmpeg", &st) != 0)
        return "";
    feed("ffmpeg-mini keep 1 " + std::to_string((long long)st.st_size) + " " + std::to_string((long long)st.st_mtime));
    for (std::string input : inputs) {
        std::string bytes;
        if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !read_file(input, bytes))
            return "";
        replace_all(input, root, kRootMark);
        feed(input);
        char text[LM_MD5_TEXT_SIZE];
        Lm_Md5_Stream content;
        content.Update(bytes.data(), bytes.size());
        content.Text(text);
        feed(text);
    }
    char text[LM_MD5_TEXT_SIZE];
    key.Text(text);
    return folder + "/" + text;
}

static std::string root_path()
{
    const char* root = getenv("LUMARO_ROOT");
    return root ? root : "";
}

// The kept report of these inputs into status and report; false when none is kept (or no keeping is
// asked), kept then naming where to keep ffmpeg's report ("" for nowhere).
static bool read_kept(const std::vector<std::string>& inputs, std::string& kept, int& status, std::string& report)
{
    const char* folder = getenv("FFMPEG_MINI_KEEP");
    kept = folder && *folder ? keep_name(folder, root_path(), inputs) : "";
    std::string stored;
    size_t line = std::string::npos;
    if (kept.empty() || !read_file(kept, stored) || (line = stored.find('\n')) == std::string::npos)
        return false;
    status = atoi(stored.c_str());
    report = stored.substr(line + 1);
    replace_all(report, kRootMark, root_path());
    return true;
}

// Keeps ffmpeg's status and report under kept, written beside it and renamed: a probe running at
// the same time never reads half of it.
static void keep(const std::string& kept, int status, std::string report)
{
    if (kept.empty())
        return;
    replace_all(report, root_path(), kRootMark);
    std::string temp = kept + "." + std::to_string((long)getpid());
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << status << "\n" << report;
    out.close();
    if (!out || rename(temp.c_str(), kept.c_str()) != 0)
        unlink(temp.c_str());
}

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-i") == 0)
            inputs.push_back(argv[++i]);

    std::string report, kept;
    int status = 1;
    const char* canned = getenv("FFMPEG_MINI_REPORT");
    if (canned && *canned) {
        std::ifstream file(canned, std::ios::binary);
        if (!file) {
            fprintf(stderr, "ffmpeg-mini: cannot read %s\n", canned);
            return 1;
        }
        std::ostringstream text;
        text << file.rdbuf();
        report = text.str();
    } else if (!inputs.empty() && read_kept(inputs, kept, status, report)) {
        // ffmpeg's report of the same inputs, kept
    } else if (!inputs.empty()) {
        // A file that makes ffmpeg wait (a playlist naming slow sources, a pipe) must not hold the indexer:
        // a minute an input.
        Run_Options options;
        options.merge_stderr = true;
        options.timeout_ms = 60000 * (int)std::min<size_t>(inputs.size(), 1000);
        std::vector<std::string> command = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner"};
        for (const std::string& input : inputs) {
            command.push_back("-i");
            command.push_back(input);
        }
        int rc = Run_Argv(command, &status, &report, options);
        if (rc < 0) {
            status = rc;
            fprintf(stderr, "ffmpeg-mini: cannot run ffmpeg (%d)\n", status);
            return 1;
        }
        keep(kept, status, report);
    } else {
        fprintf(stderr, "usage: ffmpeg-mini -i FILE -hide_banner\n");
        return 1;
    }
    std::string out = add_rotate_lines(report);
    fwrite(out.data(), 1, out.size(), stderr);
    return status == 0 ? 1 : status;  // like ffmpeg without an output file: never success
}
