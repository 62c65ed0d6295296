// Video probe: duration, rotation, frame size and creation time of a video, read from the report of the
// host's probe tool. The tool runs with an argument vector; report markers count only at the start of a line.
#pragma once

#include <string>
#include <vector>

// Logical path of the host's probe tool.
#define LM_VIDEO_PROBE_TOOL "/usr/builtin/bin/ffmpeg-mini"

// Runs the probe tool with an argument vector on a regular file (logical path): its report (standard output
// and error together) and the real path it was given, which the report's header line names. 0; -124 not a
// regular file; -161 the tool could not be run.
int Run_Video_Probe(const char* pszFile, std::string& strReport, std::string& strReal);

// Probes a video (logical path). Writes isDuration (whole seconds) and idDegree (0 to 359; 0 without a
// rotation) once the duration is read; width and height (as coded, before rotation) and the creation time
// (malloc'd time text, a held one is freed) with its GMT flag only when found.
// 0; -161 the probe could not be run; -124 the report lacks the duration or the frame size.
int Get_Video_Property(const char* pszFile, int& ipWidth, int& ipHeight, int& isDuration, int& idDegree,
                       char*& pszTime, int& blGMTtimezone);

// What Get_Video_Property gives for one file.
struct Video_Property {
    int nResult = 0;  // Get_Video_Property's result
    int nWidth = 0, nHeight = 0, nDuration = -1, nDegree = 0, blGMT = 0;
    std::string strTime;  // "" when no creation time was read
};

// Probes many videos (logical paths) with one run of the probe tool, which reports each input in turn.
// vOut gets one entry a file; bProbed says which files the run answered for as Get_Video_Property
// would: a file that is no regular file, one the tool stopped before (it ends at the first input it
// cannot read), or one whose part of the report has lines around it that a run of its own could
// read differently, is left unanswered for Get_Video_Property alone. 0; -161 the tool could not be run.
int Get_Video_Properties(const std::vector<std::string>& vFiles, std::vector<Video_Property>& vOut,
                         std::vector<bool>& vProbed);

// The lines of a report that the tool printed for strFile (as given to it): only those after the file's first
// mention (its header line), without leading blanks and line ends. A marker counts at the start of a line.
std::vector<std::string> Video_Probe_Report_Lines(const std::string& strReport, const std::string& strFile);

// The parser alone, on a report the probe printed for the path pszFile (as given to the tool). Same results
// as Get_Video_Property without -161.
int Parse_Video_Probe_Report(const char* pszReport, const char* pszFile, int& ipWidth, int& ipHeight,
                             int& isDuration, int& idDegree, char*& pszTime, int& blGMTtimezone);
