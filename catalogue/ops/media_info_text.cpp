// Media information read as text (see media_info_text.h).
// Report markers count only at the start of a report line, the rule of the indexer's probe reader.
#include "catalogue/ops/media_info_text.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/indexing/video_probe.h"
#include "host/processes.h"

#include <regex>
#include <sys/stat.h>
#include <vector>

std::string Get_Metadata_Key_Split_Last_Part(std::string key)
{
    size_t last = key.find_last_of(":.");
    return last == std::string::npos ? key : key.substr(last + 1);
}

// The bracket rule: a codec word is only taken from a line whose first field ends at a comma that
// no open bracket swallows.
static bool first_field_closed(const std::string& line)
{
    size_t comma = line.find(',', 1);
    if (comma == std::string::npos)
        return false;
    size_t open = line.find('(', 1);
    if (open == std::string::npos || open > comma)
        return true;
    size_t close = line.find(')', open);
    if (close == std::string::npos)
        return false;
    return close < comma || line.find(',', close) != std::string::npos;
}

int Parse_Codec(std::string strProperty, std::string& strCodec)
{
    if (strProperty.empty())
        return LM_E_INVALID;
    if (!first_field_closed(strProperty))
        return LM_E_BAD_REPORT;
    static const std::regex codec("^\\s*(Video|Audio):\\s*([^(,\\s]+)", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_search(strProperty, match, codec))
        return LM_E_BAD_REPORT;
    strCodec = match[2].str();
    return 0;
}

// From the marker to the end of the first report line that starts with "Stream #" and holds it.
static bool stream_text(const std::string& area, const char* marker, std::string& text)
{
    size_t pos = 0;
    while (pos < area.size()) {
        size_t end = area.find('\n', pos);
        if (end == std::string::npos)
            end = area.size();
        size_t first = area.find_first_not_of(" \t", pos);
        if (first != std::string::npos && first < end && area.compare(first, 8, "Stream #") == 0) {
            std::string line = area.substr(first, end - first);
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t at = line.find(marker);
            if (at != std::string::npos) {
                text = line.substr(at);
                return true;
            }
        }
        pos = end + 1;
    }
    return false;
}

int Parse_Codec_Report(const std::string& strReport, const std::string& strFile, std::string& strVideo,
                       std::string& strAudio)
{
    strVideo.clear();
    strAudio.clear();
    size_t at = strFile.empty() ? std::string::npos : strReport.find(strFile);
    std::string area = at == std::string::npos ? strReport : strReport.substr(at + strFile.size());
    std::string video, audio, videoCodec, audioCodec;
    if (!stream_text(area, "Video: ", video) || Parse_Codec(video, videoCodec) != 0)
        return LM_E_BAD_REPORT;
    if (!stream_text(area, "Audio: ", audio) || Parse_Codec(audio, audioCodec) != 0)
        return LM_E_BAD_REPORT;
    strVideo = videoCodec;
    strAudio = audioCodec;
    return 0;
}

int Probe_Media_Codecs(const char* pszFile, std::string& strVideo, std::string& strAudio)
{
    strVideo.clear();
    strAudio.clear();
    if (!pszFile || !*pszFile)
        return LM_E_FAILED;
    // As the indexer's probe: a name that is not absolute becomes a plain file name (never "-" or a
    // protocol prefix), and only a regular file is probed (a FIFO would keep the tool waiting).
    std::string real = Lm_Path(pszFile);
    if (real[0] != '/')
        real.insert(0, "./");
    struct stat st;
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return LM_E_BAD_REPORT;
    std::string report;
    if (Cache_Command_Line_Output({LM_VIDEO_PROBE_TOOL, "-i", real, "-hide_banner"}, report) < 0)
        return LM_E_FAILED;
    return Parse_Codec_Report(report, real, strVideo, strAudio);
}
