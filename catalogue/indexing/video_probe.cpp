// Video probe: runs the host's probe tool on a file and reads its report (see video_probe.h).
// Text inside a file's own metadata is printed indented after a ":", so markers are taken only as the
// first text of a report line; that keeps a title or comment from faking a duration, stream or rotation.
#include "catalogue/indexing/video_probe.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/indexing/capture_time.h"
#include "host/processes.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

// The report cut into lines (line ends and trailing carriage returns dropped, leading blanks kept).
static std::vector<std::string> raw_lines(const std::string& strReport)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < strReport.size()) {
        size_t end = strReport.find('\n', pos);
        if (end == std::string::npos)
            end = strReport.size();
        std::string line = strReport.substr(pos, end - pos);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> Video_Probe_Report_Lines(const std::string& strReport, const std::string& strFile)
{
    // The header line names the input; the report proper follows it.
    size_t at = strFile.empty() ? std::string::npos : strReport.find(strFile);
    std::vector<std::string> lines =
        raw_lines(at == std::string::npos ? strReport : strReport.substr(at + strFile.size()));
    for (std::string& line : lines)
        line.erase(0, std::min(line.find_first_not_of(" \t"), line.size()));
    return lines;
}

static bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// "rotate", blanks, ":" at the start of a line.
static bool is_rotate_line(const std::string& text)
{
    if (!starts_with(text, "rotate"))
        return false;
    size_t after = text.find_first_not_of(" \t", 6);
    return after != std::string::npos && text[after] == ':';
}

// The first digits after the line's first ":", negative with a "-" right before them, in 0 to 359.
static int read_rotation(const std::string& text)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return 0;
    size_t digit = text.find_first_of("0123456789", colon + 1);
    if (digit == std::string::npos)
        return 0;
    long long value = 0;
    for (size_t i = digit; i < text.size() && isdigit((unsigned char)text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 1000000000LL)
            return 0;  // no real rotation: treated as none
    }
    if (text[digit - 1] == '-')
        value = -value;
    int degree = (int)(value % 360);
    return degree < 0 ? degree + 360 : degree;
}

// The comma that ends a field starting at from; a comma inside the field's first parentheses is skipped.
static size_t field_end(const std::string& line, size_t from)
{
    size_t comma = line.find(',', from);
    if (comma == std::string::npos)
        return comma;
    size_t open = line.find('(', from);
    if (open != std::string::npos && open < comma) {
        size_t close = line.find(')', open);
        if (close == std::string::npos)
            return close;
        if (close > comma)
            comma = line.find(',', close);
    }
    return comma;
}

// Width and height from the third field of a stream line's "Video: " part.
static int read_frame_size(const std::string& video, int& ipWidth, int& ipHeight)
{
    size_t first = field_end(video, 1);
    if (first == std::string::npos)
        return LM_E_BAD_REPORT;
    size_t second = field_end(video, first + 1);
    if (second == std::string::npos)
        return LM_E_BAD_REPORT;
    int width = 0, height = 0;
    if (sscanf(video.c_str() + second + 1, "%dx%d", &width, &height) != 2)
        return LM_E_BAD_REPORT;
    ipWidth = width;
    ipHeight = height;
    return 0;
}

int Parse_Video_Probe_Report(const char* pszReport, const char* pszFile, int& ipWidth, int& ipHeight,
                             int& isDuration, int& idDegree, char*& pszTime, int& blGMTtimezone)
{
    if (!pszReport)
        return LM_E_BAD_REPORT;
    std::vector<std::string> lines = Video_Probe_Report_Lines(pszReport, pszFile ? pszFile : "");

    int durationLine = -1, videoLine = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i];
        if (durationLine < 0 && starts_with(text, "Duration: "))
            durationLine = (int)i;
        if (videoLine < 0 && starts_with(text, "Stream #") && text.find("Video: ") != std::string::npos)
            videoLine = (int)i;
    }
    if (durationLine < 0 || videoLine < 0)
        return LM_E_BAD_REPORT;

    int hours, minutes, seconds, fraction;
    if (sscanf(lines[durationLine].c_str(), "Duration: %d:%d:%d.%d", &hours, &minutes, &seconds,
               &fraction) != 4)
        return LM_E_BAD_REPORT;
    long long total = (long long)hours * 3600 + (long long)minutes * 60 + seconds;
    if (hours < 0 || minutes < 0 || seconds < 0 || total > INT_MAX)
        return LM_E_BAD_REPORT;
    isDuration = (int)total;
    idDegree = 0;

    // The rotation belongs to the video stream: its own lines, up to the next stream.
    for (size_t i = (size_t)videoLine + 1; i < lines.size() && !starts_with(lines[i], "Stream #"); ++i) {
        if (is_rotate_line(lines[i])) {
            idDegree = read_rotation(lines[i]);
            break;
        }
    }

    const std::string& stream = lines[videoLine];
    if (read_frame_size(stream.substr(stream.find("Video: ")), ipWidth, ipHeight) != 0)
        return LM_E_BAD_REPORT;

    const std::string* created = nullptr;
    for (const char* marker : {"Creation Date", "creation_time"}) {
        for (const std::string& line : lines)
            if (starts_with(line, marker)) {
                created = &line;
                break;
            }
        if (created)
            break;
    }
    if (created) {
        size_t colon = created->find(':');
        if (colon != std::string::npos) {
            char* text = nullptr;
            int gmt = 0;
            if (Reformat_EXIF_DateTime(created->c_str() + colon + 1, text, gmt) == 0 && text && *text) {
                free(pszTime);
                pszTime = text;
                blGMTtimezone = gmt;
            } else {
                free(text);
            }
        }
    }
    return 0;
}

int Run_Video_Probe(const char* pszFile, std::string& strReport, std::string& strReal)
{
    strReport.clear();
    strReal.clear();
    if (!pszFile || !*pszFile)
        return LM_E_FAILED;
    // The tool is given the real path, and prints that path in its header line. A name that is not absolute
    // is made a plain file name, so that "-" or a protocol prefix ("http:", "concat:") is never opened.
    std::string real = Lm_Path(pszFile);
    if (real[0] != '/')
        real.insert(0, "./");
    // A FIFO or device would keep the probe waiting; anything but a regular file has no report to read.
    struct stat st;
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return LM_E_BAD_REPORT;
    if (Cache_Command_Line_Output({LM_VIDEO_PROBE_TOOL, "-i", real, "-hide_banner"}, strReport) < 0)
        return LM_E_FAILED;
    strReal = real;
    return 0;
}

int Get_Video_Property(const char* pszFile, int& ipWidth, int& ipHeight, int& isDuration, int& idDegree,
                       char*& pszTime, int& blGMTtimezone)
{
    std::string report, real;
    int rc = Run_Video_Probe(pszFile, report, real);
    if (rc != 0)
        return rc;
    return Parse_Video_Probe_Report(report.c_str(), real.c_str(), ipWidth, ipHeight, isDuration, idDegree,
                                    pszTime, blGMTtimezone);
}

// The tool's own last line when it had no output file to write: no part of any input's report.
static const char kNoOutput[] = "At least one output file must be specified";

// A line of the report outside every input's part that a run of the input's own could not read as
// a marker: empty, a library's message (it begins with its "[name @ address]" context) or the last line.
static bool is_plain_log_line(const std::string& line)
{
    return line.empty() || line[0] == '[' || line == kNoOutput;
}

// Whether a line is the header of input nIndex given the real path strReal: "Input #N, <formats>, from
// '<path>':". The tool indents every line of an input's report but its header.
static bool is_header_of(const std::string& line, size_t nIndex, const std::string& strReal)
{
    std::string head = "Input #" + std::to_string(nIndex) + ", ";
    std::string tail = " from '" + strReal + "':";
    return line.compare(0, head.size(), head) == 0 && line.size() >= head.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

int Get_Video_Properties(const std::vector<std::string>& vFiles, std::vector<Video_Property>& vOut,
                         std::vector<bool>& vProbed)
{
    vOut.assign(vFiles.size(), Video_Property());
    vProbed.assign(vFiles.size(), false);
    // The inputs given to the tool: regular files only, by real path (as Run_Video_Probe gives them).
    std::vector<std::string> argv = {LM_VIDEO_PROBE_TOOL};
    std::vector<size_t> given;
    std::vector<std::string> reals;
    for (size_t i = 0; i < vFiles.size(); ++i) {
        if (vFiles[i].empty())
            continue;
        std::string real = Lm_Path(vFiles[i]);
        if (real[0] != '/')
            real.insert(0, "./");
        struct stat st;
        if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        argv.push_back("-i");
        argv.push_back(real);
        given.push_back(i);
        reals.push_back(real);
    }
    if (given.empty())
        return 0;
    argv.push_back("-hide_banner");
    std::string report;
    if (Cache_Command_Line_Output(argv, report) < 0)
        return LM_E_FAILED;

    // Each input's part: its header and the indented lines after it. What lies between two parts is
    // a library's messages, or a line of the tool's own that a run of one file would also have read.
    std::vector<std::string> lines = raw_lines(report);
    std::vector<size_t> start(given.size(), lines.size()), end(given.size(), lines.size());
    size_t line = 0, input = 0;
    bool gapPlain = true;  // the lines since the last part ended are plain
    std::vector<bool> plainBefore(given.size(), false), plainAfter(given.size(), false);
    for (; line < lines.size(); ++line) {
        const std::string& text = lines[line];
        if (input < given.size() && is_header_of(text, input, reals[input])) {
            plainBefore[input] = gapPlain;
            if (input > 0)
                plainAfter[input - 1] = plainAfter[input - 1] && gapPlain;
            start[input] = line;
            size_t last = line + 1;
            while (last < lines.size() && (lines[last].empty() || lines[last][0] == ' ' || lines[last][0] == '\t'))
                ++last;
            end[input] = last;
            plainAfter[input] = true;
            gapPlain = true;
            ++input;
            line = last - 1;
            continue;
        }
        // The tool's word on the next input it could not open is that input's, never in another's run.
        bool nextFails = input < given.size() && text.compare(0, reals[input].size() + 2, reals[input] + ": ") == 0;
        if (!is_plain_log_line(text) && !nextFails)
            gapPlain = false;
    }
    if (input > 0)
        plainAfter[input - 1] = plainAfter[input - 1] && gapPlain;

    for (size_t k = 0; k < input; ++k) {
        if (!plainBefore[k] || !plainAfter[k])
            continue;
        std::string part;
        for (size_t i = start[k]; i < end[k]; ++i)
            part.append(lines[i]).append("\n");
        Video_Property& out = vOut[given[k]];
        char* created = nullptr;
        out.nResult = Parse_Video_Probe_Report(part.c_str(), reals[k].c_str(), out.nWidth, out.nHeight,
                                               out.nDuration, out.nDegree, created, out.blGMT);
        if (created)
            out.strTime = created;
        free(created);
        vProbed[given[k]] = true;
    }
    return 0;
}
