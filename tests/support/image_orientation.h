// An image's size and EXIF orientation read by one run of ImageMagick's identify (a quarter of a
// Perl start's cost), and the orientations of many files read by one run of a reader.
#pragma once

#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// identify's names of the eight EXIF orientations, in the order of their numbers.
inline std::string Orientation_Number(const std::string& name)
{
    static const char* const kNames[] = {"TopLeft",  "TopRight", "BottomRight", "BottomLeft",
                                         "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (int i = 0; i < 8; ++i)
        if (name == kNames[i])
            return std::to_string(i + 1);
    return "";
}

// "<width>x<height>" in *size and the orientation's number ("1" to "8"; "" when the file names none)
// in *orientation; false, and neither set, when identify finds the image cut or damaged.
inline bool Identify_Image(const std::string& real, std::string* size, std::string* orientation)
{
    std::string out;
    if (Run_Program({"/usr/bin/identify", "-regard-warnings", "-format", "%wx%h %[orientation]", real}, &out) != 0)
        return false;
    size_t space = out.find(' ');
    *size = out.substr(0, space);
    *orientation = space == std::string::npos ? "" : Orientation_Number(out.substr(space + 1));
    return true;
}

// The lines a reader prints for the files, one a file, by one run of argv with the files after it.
inline std::vector<std::string> Lines_Per_File(std::vector<std::string> argv, const std::vector<std::string>& reals)
{
    argv.insert(argv.end(), reals.begin(), reals.end());
    std::string out;
    EXPECT_EQ(Run_Program(argv, &out), 0) << argv[0];
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    EXPECT_EQ(lines.size(), reals.size()) << argv[0] << ": " << out;
    lines.resize(reals.size());
    return lines;
}

// exiftool's own reading of each file's orientation number, by one run: "-" where it reports none.
inline std::vector<std::string> Exiftool_Orientations(const std::vector<std::string>& reals)
{
    return Lines_Per_File({"/usr/bin/exiftool", "-n", "-T", "-Orientation"}, reals);
}
