// Video probe: runs the host's probe tool on a file and reads its report (see video_probe.h).
// Text inside a file's own metadata is printed indented after a ":", so markers are taken only as the
// first text of a report line; that keeps a title or comment from faking a duration, stream or rotation.
#include "catalogue/indexing/video_probe.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/indexing/capture_time.h"
#include "host/processes.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

std::vector<std::string> Video_Probe_Report_Lines(const std::string& strReport, const std::string& strFile)
{
    // The header line names the input; the report proper follows it.
    size_t at = strFile.empty() ? std::string::npos : strReport.find(strFile);
    std::string area = at == std::string::npos ? strReport : strReport.substr(at + strFile.size());
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < area.size()) {
        size_t end = area.find('\n', pos);
        if (end == std::string::npos)
            end = area.size();
        size_t first = area.find_first_not_of(" \t", pos);
        std::string line;
        if (first != std::string::npos && first < end)
            line = area.substr(first, end - first);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        pos = end + 1;
    }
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
