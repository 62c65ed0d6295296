// An image's size and EXIF orientation read by one run of ImageMagick's identify: a reader other
// than exiftool, which the rotation itself runs, and a quarter of a Perl start's cost.
#pragma once

#include "tests/support/test_root.h"

#include <string>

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
