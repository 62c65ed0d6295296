// Test media made with Debian's tools (ImageMagick, exiftool, heif-enc, ffmpeg) inside a test root.
// Paths given and returned are logical; files land under the root's /volume1/media.
#pragma once

#include "base/root_path.h"
#include "tests/support/media_cache.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#define MEDIA_FOLDER "/volume1/media"

// Runs a tool (absolute path first) and fails the current test when it does not end with 0. A media
// tool's output is made once and copied afterwards (media_cache.h).
inline bool Media_Tool(std::vector<std::string> argv)
{
    std::string out, err;
    int status = Media_Cache_Run(argv, &out, &err);
    if (status != 0)
        ADD_FAILURE() << argv[0] << " ended with " << status << ": " << err << out;
    return status == 0;
}

inline std::string Media_Path(const std::string& name)
{
    mkdir(Lm_Path("/volume1").c_str(), 0755);
    mkdir(Lm_Path(MEDIA_FOLDER).c_str(), 0755);
    return std::string(MEDIA_FOLDER "/") + name;
}

// A 64x48 image in the format its name says, with exiftool assignments ("-Make=X") applied.
inline std::string Make_Image(const std::string& name, const std::vector<std::string>& tags = {},
                              const std::string& size = "64x48")
{
    std::string logical = Media_Path(name);
    Media_Tool({"/usr/bin/convert", "-size", size, "gradient:red-blue", Lm_Path(logical)});
    if (!tags.empty()) {
        std::vector<std::string> argv = {"/usr/bin/exiftool", "-q", "-m", "-overwrite_original"};
        argv.insert(argv.end(), tags.begin(), tags.end());
        argv.push_back(Lm_Path(logical));
        Media_Tool(argv);
    }
    return logical;
}

// A HEIC encoded from a JPEG made with these exiftool assignments (heif-enc keeps its EXIF).
inline std::string Make_Heic(const std::string& name, const std::vector<std::string>& tags)
{
    std::string jpeg = Make_Image(name + ".src.jpg", tags);
    std::string logical = Media_Path(name);
    Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", Lm_Path(logical), Lm_Path(jpeg)});
    return logical;
}

// A 64x48 H.264 MP4 of the given length; extra ffmpeg output options (e.g. "-metadata", "k=v") go last.
inline std::string Make_Video(const std::string& name, const std::string& seconds,
                              const std::vector<std::string>& options = {})
{
    std::string logical = Media_Path(name);
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc=size=64x48:rate=10:duration=" + seconds, "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(Lm_Path(logical));
    Media_Tool(argv);
    return logical;
}

// A 64x48 H.264 MP4 with an AAC sound track of the given length.
inline std::string Make_Video_With_Sound(const std::string& name, const std::string& seconds)
{
    std::string logical = Media_Path(name);
    Media_Tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                "testsrc=size=64x48:rate=10:duration=" + seconds, "-f", "lavfi", "-i",
                "sine=frequency=440:duration=" + seconds, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                "yuv420p", "-c:a", "aac", "-shortest", Lm_Path(logical)});
    return logical;
}

// A stream copy of a video with the old rotate tag on its video stream.
inline std::string Make_Rotated_Copy(const std::string& source, const std::string& name, int degree)
{
    std::string logical = Media_Path(name);
    Media_Tool({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", Lm_Path(source), "-c", "copy",
                "-metadata:s:v:0", "rotate=" + std::to_string(degree), Lm_Path(logical)});
    return logical;
}

// The first bytes of a file as a new file.
inline std::string Make_Truncated_Copy(const std::string& source, const std::string& name, size_t bytes)
{
    std::string logical = Media_Path(name);
    Write_File(Lm_Path(logical), Read_File(Lm_Path(source)).substr(0, bytes));
    return logical;
}

// Little-endian fields of the hand-written headers below.
inline void Media_Put_Le(std::string& bytes, long long value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes += (char)((unsigned long long)value >> (8 * i) & 0xff);
}

// A GIF written byte by byte (ImageMagick makes none this wide): a screen and one frame of the given
// size, a two-colour table and a stub of pixel data.
inline std::string Make_Gif_Header(const std::string& name, int width, int height)
{
    std::string bytes = "GIF89a";
    Media_Put_Le(bytes, width, 2);
    Media_Put_Le(bytes, height, 2);
    bytes += std::string("\x80\x00\x00" "\x00\x00\x00" "\xff\xff\xff", 9);
    bytes += ',';
    Media_Put_Le(bytes, 0, 4);
    Media_Put_Le(bytes, width, 2);
    Media_Put_Le(bytes, height, 2);
    bytes += std::string("\x00" "\x02\x02\x44\x01\x00" ";", 7);
    std::string logical = Media_Path(name);
    Write_File(Lm_Path(logical), bytes);
    return logical;
}

// A 24-bit BMP written byte by byte with the header's width and height as given (a negative height
// is a top-down picture) and nPixelBytes of grey pixel data.
inline std::string Make_Bmp_Header(const std::string& name, long long width, long long height, size_t nPixelBytes)
{
    std::string bytes = "BM";
    Media_Put_Le(bytes, (long long)(54 + nPixelBytes), 4);
    Media_Put_Le(bytes, 0, 4);
    Media_Put_Le(bytes, 54, 4);
    Media_Put_Le(bytes, 40, 4);
    Media_Put_Le(bytes, width, 4);
    Media_Put_Le(bytes, height, 4);
    Media_Put_Le(bytes, 1, 2);
    Media_Put_Le(bytes, 24, 2);
    Media_Put_Le(bytes, 0, 4);
    Media_Put_Le(bytes, (long long)nPixelBytes, 4);
    Media_Put_Le(bytes, 2835, 4);
    Media_Put_Le(bytes, 2835, 4);
    Media_Put_Le(bytes, 0, 8);
    bytes += std::string(nPixelBytes, '\x80');
    std::string logical = Media_Path(name);
    Write_File(Lm_Path(logical), bytes);
    return logical;
}

// A 64x48 JPEG with EXIF, damaged twice: a stray byte after the start marker (so its first bytes
// no longer name JPEG) and an EXIF segment whose length field says 1. Decoders that know it is a
// JPEG skip both; a reader without that hint gives up.
inline std::string Make_Damaged_Jpeg(const std::string& name)
{
    std::string source = Make_Image(name + ".src.jpg", {"-Make=Acme"});
    std::string bytes = Read_File(Lm_Path(source));
    size_t app1 = bytes.find("\xff\xe1");
    if (app1 == std::string::npos) {
        ADD_FAILURE() << "no EXIF segment in " << source;
        return source;
    }
    bytes[app1 + 2] = '\x00';
    bytes[app1 + 3] = '\x01';
    bytes.insert(2, 1, '\x00');
    std::string logical = Media_Path(name);
    Write_File(Lm_Path(logical), bytes);
    return logical;
}
