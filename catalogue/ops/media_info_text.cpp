// Media information read as text (see media_info_text.h).
// Report markers count only at the start of a report line, the rule of the indexer's probe reader.
#include "catalogue/ops/media_info_text.h"

#include "base/result_codes.h"
#include "catalogue/indexing/video_probe.h"

#include <regex>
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
static bool stream_text(const std::vector<std::string>& lines, const char* marker, std::string& text)
{
    for (const std::string& line : lines) {
        size_t at = line.compare(0, 8, "Stream #") == 0 ? line.find(marker) : std::string::npos;
        if (at != std::string::npos) {
            text = line.substr(at);
            return true;
        }
    }
    return false;
}

int Parse_Codec_Report(const std::string& strReport, const std::string& strFile, std::string& strVideo,
                       std::string& strAudio)
{
    strVideo.clear();
    strAudio.clear();
    std::vector<std::string> lines = Video_Probe_Report_Lines(strReport, strFile);
    std::string video, audio, videoCodec, audioCodec;
    if (!stream_text(lines, "Video: ", video) || Parse_Codec(video, videoCodec) != 0)
        return LM_E_BAD_REPORT;
    if (!stream_text(lines, "Audio: ", audio) || Parse_Codec(audio, audioCodec) != 0)
        return LM_E_BAD_REPORT;
    strVideo = videoCodec;
    strAudio = audioCodec;
    return 0;
}

int Probe_Media_Codecs(const char* pszFile, std::string& strVideo, std::string& strAudio)
{
    strVideo.clear();
    strAudio.clear();
    std::string report, real;
    int rc = Run_Video_Probe(pszFile, report, real);
    if (rc != 0)
        return rc;
    return Parse_Codec_Report(report, real, strVideo, strAudio);
}
