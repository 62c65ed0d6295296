// Stand-in for the host's probe tool: "ffmpeg-mini -i FILE [-i FILE ...] -hide_banner" prints Debian ffmpeg's
// report on each FILE in turn to standard error (it stops at the first it cannot read), adding the
// "rotate : N" stream line that ffmpeg 5 only shows as a display matrix.
// FFMPEG_MINI_REPORT=<file> makes it print that file's text as the report instead (for tests).
// LUMARO_FFMPEG_MINI_KEEP=<folder> keeps each report there, keyed by ffmpeg's file, the inputs' paths
// below LUMARO_ROOT and their bytes, and prints the kept one for the same inputs again: a test that
// probes the same files many times, in many roots, runs ffmpeg (two hundred libraries to load) once.
// The report of a list is also kept cut into the report each of its inputs gives alone, and a list
// whose inputs were all probed (alone or in other lists) is answered from those: ffmpeg reads its
// inputs one after another and prints each one's part as soon as it has read it. The variable is a
// LUMARO_ setting so that a served root passes it on to the programs behind its web server.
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

// What names one input in a kept report's key: its path below the root and its bytes' digest; ""
// when it is no regular file it can read (ffmpeg then runs and nothing is kept: a pipe's bytes are
// ffmpeg's to read).
static std::string input_key(const std::string& root, std::string input)
{
    struct stat st;
    std::string bytes;
    if (stat(input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !read_file(input, bytes))
        return "";
    replace_all(input, root, kRootMark);
    char text[LM_MD5_TEXT_SIZE];
    Lm_Md5_Stream content;
    content.Update(bytes.data(), bytes.size());
    content.Text(text);
    return input + '\0' + text + '\0';
}

// The kept report's file name for inputs of these keys; "" when one has none.
static std::string keep_name(const std::string& folder, const std::vector<std::string>& keys)
{
    struct stat st;
    if (stat("/usr/bin/ffmpeg", &st) != 0)
        return "";
    Lm_Md5_Stream key;
    std::string tool =
        "ffmpeg-mini keep 1 " + std::to_string((long long)st.st_size) + " " + std::to_string((long long)st.st_mtime);
    key.Update(tool.c_str(), tool.size() + 1);
    for (const std::string& input : keys) {
        if (input.empty())
            return "";
        key.Update(input.data(), input.size());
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

// A kept record: ffmpeg's exit status and its report, the root's path marked.
static bool read_record(const std::string& kept, int& status, std::string& report)
{
    std::string stored;
    size_t line = std::string::npos;
    if (kept.empty() || !read_file(kept, stored) || (line = stored.find('\n')) == std::string::npos)
        return false;
    status = atoi(stored.c_str());
    report = stored.substr(line + 1);
    return true;
}

// Keeps ffmpeg's status and report under kept, written beside it and renamed: a probe running at
// the same time never reads half of it.
static void write_record(const std::string& kept, int status, const std::string& report)
{
    if (kept.empty())
        return;
    std::string temp = kept + "." + std::to_string((long)getpid());
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << status << "\n" << report;
    out.close();
    if (!out || rename(temp.c_str(), kept.c_str()) != 0)
        unlink(temp.c_str());
}

// The line ffmpeg ends with once it has read every input (it was given no output).
static const char kNoOutput[] = "At least one output file must be specified\n";

static bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The input number in an input's own lines: its header "Input #N, ...", and the lines of its streams
// and chapters ("  Stream #N:0...", "    Chapter #N:0: ..."), which start with spaces. Every other
// line an input gives is a log line of the reading ("[mov,mp4 @ 0x...] ...") or, for an input ffmpeg
// cannot read, its last line "FILE: reason". Renumbers those lines from one number to another;
// false when a line of another form names an input number, which is then not renumbered safely.
static bool renumber_part(const std::string& part, int from, int to, std::string& out)
{
    out.clear();
    const std::string old_input = "Input #" + std::to_string(from) + ", ";
    const std::string old_stream = "Stream #" + std::to_string(from) + ":";
    const std::string old_chapter = "Chapter #" + std::to_string(from) + ":";
    size_t at = 0;
    while (at < part.size()) {
        size_t end = part.find('\n', at);
        end = end == std::string::npos ? part.size() : end + 1;
        std::string line = part.substr(at, end - at);
        at = end;
        size_t first = line.find_first_not_of(' ');
        if (first == 0 && line.compare(0, old_input.size(), old_input) == 0) {
            line = "Input #" + std::to_string(to) + ", " + line.substr(old_input.size());
        } else if (first != 0 && first != std::string::npos) {
            for (const std::string* old : {&old_stream, &old_chapter})
                if (line.compare(first, old->size(), *old) == 0) {
                    std::string word = old->substr(0, old->find('#') + 1);
                    line = line.substr(0, first) + word + std::to_string(to) + ":" + line.substr(first + old->size());
                    break;
                }
        } else if (line.find(" #") != std::string::npos && line[0] != '[') {
            return false;
        }
        out += line;
    }
    return true;
}

// Cuts the report of a list of inputs into the parts each input gave: an input's part is the log
// lines of its reading (not indented) and, when it was read, its header and the indented lines
// under it. Without the closing line the last part is the input that could not be read, which has
// no header. False when the report does not read so.
static bool cut_report(const std::string& report, size_t nInputs, std::vector<std::string>& parts, bool& all_read)
{
    parts.clear();
    all_read = ends_with(report, kNoOutput);
    const std::string body = all_read ? report.substr(0, report.size() - (sizeof kNoOutput - 1)) : report;
    std::string part;
    bool headed = false;
    size_t at = 0;
    while (at < body.size()) {
        size_t end = body.find('\n', at);
        end = end == std::string::npos ? body.size() : end + 1;
        const std::string line = body.substr(at, end - at);
        at = end;
        const bool indented = line[0] == ' ';
        if (headed && !indented) {
            parts.push_back(part);
            part.clear();
            headed = false;
        }
        if (!indented && line.compare(0, 7, "Input #") == 0) {
            const std::string header = "Input #" + std::to_string(parts.size()) + ", ";
            if (line.compare(0, header.size(), header) != 0)
                return false;
            headed = true;
        } else if (indented && !headed) {
            return false;
        }
        part += line;
    }
    if (all_read) {
        // Every input read: each part ends with its header's lines, and nothing follows the last.
        if (!headed)
            return false;
        parts.push_back(part);
        return parts.size() == nInputs;
    }
    if (headed || part.empty())
        return false;
    parts.push_back(part);
    return parts.size() <= nInputs;
}

// The report each input would give alone, from a list's report (status 1, as ffmpeg ends without an
// output either way), kept under each input's own name.
static void keep_alone(const std::vector<std::string>& names, int status, const std::string& report)
{
    std::vector<std::string> parts;
    bool all_read = false;
    if (names.size() < 2 || status != 1 || !cut_report(report, names.size(), parts, all_read))
        return;
    std::vector<std::string> alone(parts.size());
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!renumber_part(parts[i], (int)i, 0, alone[i]))
            return;
        if (all_read || i + 1 < parts.size())
            alone[i] += kNoOutput;
    }
    for (size_t i = 0; i < parts.size(); ++i)
        write_record(names[i], 1, alone[i]);
}

// A list's report put together from each input's report alone, up to the first input that could not
// be read; false when an input has none kept.
static bool join_alone(const std::vector<std::string>& names, std::string& report)
{
    report.clear();
    for (size_t i = 0; i < names.size(); ++i) {
        int status = 0;
        std::string alone, part;
        if (!read_record(names[i], status, alone) || status != 1)
            return false;
        bool read = ends_with(alone, kNoOutput);
        if (read)
            alone.resize(alone.size() - (sizeof kNoOutput - 1));
        if (!renumber_part(alone, 0, (int)i, part))
            return false;
        report += part;
        if (!read)
            return true;
    }
    report += kNoOutput;
    return true;
}

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-i") == 0)
            inputs.push_back(argv[++i]);

    std::string report;
    int status = 1;
    const char* canned = getenv("FFMPEG_MINI_REPORT");
    const char* folder = getenv("LUMARO_FFMPEG_MINI_KEEP");
    const std::string root = root_path();
    std::string kept;
    std::vector<std::string> kept_alone;
    if (folder && *folder && !inputs.empty()) {
        std::vector<std::string> keys;
        for (const std::string& input : inputs)
            keys.push_back(input_key(root, input));
        kept = keep_name(folder, keys);
        for (const std::string& key : keys)
            kept_alone.push_back(kept.empty() ? "" : keep_name(folder, {key}));
    }
    if (canned && *canned) {
        std::ifstream file(canned, std::ios::binary);
        if (!file) {
            fprintf(stderr, "ffmpeg-mini: cannot read %s\n", canned);
            return 1;
        }
        std::ostringstream text;
        text << file.rdbuf();
        report = text.str();
    } else if (!kept.empty() && (read_record(kept, status, report) || join_alone(kept_alone, report))) {
        // ffmpeg's report of the same inputs, kept
        replace_all(report, kRootMark, root);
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
        if (!kept.empty()) {
            std::string marked = report;
            replace_all(marked, root, kRootMark);
            write_record(kept, status, marked);
            keep_alone(kept_alone, status, marked);
        }
    } else {
        fprintf(stderr, "usage: ffmpeg-mini -i FILE -hide_banner\n");
        return 1;
    }
    std::string out = add_rotate_lines(report);
    fwrite(out.data(), 1, out.size(), stderr);
    return status == 0 ? 1 : status;  // like ffmpeg without an output file: never success
}
