// Media information read as text: the short names of metadata keys and the codec names of a video from
// its probe report. Neither Exiv2 nor MagickWand is called here: lumaro links this file.
#pragma once

#include <string>

// The program beside lumaro that reads a file's embedded metadata (its own process, so that lumaro
// never loads the metadata libraries), and its two ways of reading.
#define LM_METADATA_PROGRAM "lumaro_metadata"
#define LM_METADATA_MODE_HEIC "heic"    // MagickWand's EXIF of a HEIC and an empty "xmp"
#define LM_METADATA_MODE_EXIV2 "exiv2"  // Exiv2's MIME type, EXIF and XMP

// The text after the last ':' or '.' of a metadata key; the whole key when it holds neither
// ("Exif.Photo.DateTimeOriginal" -> "DateTimeOriginal", "exif:Make" -> "Make").
std::string Get_Metadata_Key_Split_Last_Part(std::string key);

// The codec word of a probe report's text that starts at "Video: " or "Audio: " and ends at its line's
// end. 0 and strCodec; -22 for an empty text; -124 when no codec can be taken (no comma after the
// first character, a bracket opened before the first comma that is never closed or closed after it
// with no comma behind it, or no codec word).
int Parse_Codec(std::string strProperty, std::string& strCodec);

// The video and audio codec words of a probe report that the tool printed for pszFile (as given to
// it): only the text after the file's first mention counts, and only the first "Stream #" line of
// each kind, so the file's own metadata cannot fake a codec. 0 with both words; -124 when either is
// missing or cannot be parsed (both outputs are then left empty).
int Parse_Codec_Report(const std::string& strReport, const std::string& strFile, std::string& strVideo,
                       std::string& strAudio);

// Runs the host's probe tool on a file (logical path) with an argument vector and reads its report.
// 0 with both codec words; -161 when the tool could not be run; -124 for anything but a regular file
// and as Parse_Codec_Report.
int Probe_Media_Codecs(const char* pszFile, std::string& strVideo, std::string& strAudio);
