// Media made by ImageMagick, exiftool, heif-enc and ffmpeg, each made once and copied afterwards:
// a tool's output is kept under the build folder keyed by what it is made of (the command with its
// output path left out, the bytes of every input file, the tool's own file), so every test process
// of a run, and of later runs, copies the file rather than running the tool again.
#pragma once

#include <string>
#include <vector>

// Runs argv as Run_Program does (its exit status, output and error) when argv is no media tool's
// command the cache knows, or the tool's output is not kept yet; else writes the kept output where
// the tool would have written it, as a new file the way the tool makes it, and returns 0.
int Media_Cache_Run(const std::vector<std::string>& argv, std::string* out, std::string* err);

// The folder of the kept outputs: test-cache/media under the build folder.
std::string Media_Cache_Dir();
