// Stand-in for the host's probe tool: "ffmpeg-mini -i FILE [-i FILE ...] -hide_banner" prints Debian ffmpeg's
// report on each FILE in turn to standard error (it stops at the first it cannot read), adding the
// "rotate : N" stream line that ffmpeg 5 only shows as a display matrix.
// FFMPEG_MINI_REPORT=<file> makes it print that file's text as the report instead (for tests).
#include "host/processes.h"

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

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-i") == 0)
            inputs.push_back(argv[++i]);

    std::string report;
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
    } else {
        fprintf(stderr, "usage: ffmpeg-mini -i FILE -hide_banner\n");
        return 1;
    }
    std::string out = add_rotate_lines(report);
    fwrite(out.data(), 1, out.size(), stderr);
    return status == 0 ? 1 : status;  // like ffmpeg without an output file: never success
}
