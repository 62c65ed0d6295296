// The capture-time profile of dated_photo.h, laid out as exiftool lays out a new EXIF block: a photo
// made with it is byte for byte the one convert and exiftool make.
#include "tests/support/dated_photo.h"

#include "tests/support/media_maker.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

// exiftool writes a new block in Motorola order.
void put16(std::string& out, uint16_t v)
{
    out += (char)(v >> 8);
    out += (char)(v & 0xff);
}

void put32(std::string& out, uint32_t v)
{
    put16(out, (uint16_t)(v >> 16));
    put16(out, (uint16_t)(v & 0xffff));
}

// One IFD entry; value is the offset, or the value itself when it fits in four bytes (left-aligned).
void entry(std::string& out, uint16_t tag, uint16_t type, uint32_t count, const std::string& inline_value)
{
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    out += inline_value;
}

std::string le16(uint16_t v)
{
    std::string s;
    put16(s, v);
    return s + std::string(2, '\0');
}

std::string le32(uint32_t v)
{
    std::string s;
    put32(s, v);
    return s;
}

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

}  // namespace

std::string Exif_Capture_Profile(const std::string& captured)
{
    // IFD0 at 8 (five entries: 66 bytes), its two rationals at 74, the Exif IFD at 90 (five
    // entries), the capture time at 156.
    const uint32_t ifd0 = 8, rationals = ifd0 + 66, exif_ifd = rationals + 16, date = exif_ifd + 66;
    std::string tiff("MM\0*", 4);
    put32(tiff, ifd0);
    put16(tiff, 5);
    entry(tiff, 0x011a, kRational, 1, le32(rationals));      // XResolution 1/1
    entry(tiff, 0x011b, kRational, 1, le32(rationals + 8));  // YResolution 1/1
    entry(tiff, 0x0128, kShort, 1, le16(1));                 // ResolutionUnit: none
    entry(tiff, 0x0213, kShort, 1, le16(1));                 // YCbCrPositioning: centred
    entry(tiff, 0x8769, kLong, 1, le32(exif_ifd));
    put32(tiff, 0);
    for (int i = 0; i < 2; ++i) {
        put32(tiff, 1);
        put32(tiff, 1);
    }
    put16(tiff, 5);
    entry(tiff, 0x9000, kUndefined, 4, "0232");                        // ExifVersion
    entry(tiff, 0x9003, kAscii, 20, le32(date));                       // DateTimeOriginal
    entry(tiff, 0x9101, kUndefined, 4, std::string("\1\2\3\0", 4));    // ComponentsConfiguration
    entry(tiff, 0xa000, kUndefined, 4, "0100");                        // FlashpixVersion
    entry(tiff, 0xa001, kShort, 1, le16(0xffff));                      // ColorSpace: uncalibrated
    put32(tiff, 0);
    std::string stamp = captured;
    stamp.resize(20, '\0');
    tiff += stamp;
    return std::string("Exif\0\0", 6) + tiff;
}

// "YYYY:MM:DD hh:mm:ss", the one form the profile writes as exiftool would.
static bool plain_time(const std::string& captured)
{
    static const char kForm[] = "0000:00:00 00:00:00";
    if (captured.size() != sizeof kForm - 1)
        return false;
    for (size_t i = 0; i < captured.size(); ++i)
        if (kForm[i] == '0' ? !isdigit((unsigned char)captured[i]) : captured[i] != kForm[i])
            return false;
    return true;
}

void Make_Dated_Photo(const std::string& real, const std::string& captured, const std::string& colour,
                      const std::string& size)
{
    // exiftool reads other forms of a time by rules of its own: those still go through it.
    if (!plain_time(captured)) {
        Media_Tool({"/usr/bin/convert", "-size", size, "xc:" + colour, real});
        Media_Tool({"/usr/bin/exiftool", "-q", "-overwrite_original", "-DateTimeOriginal=" + captured, real});
        return;
    }
    // The profile's file is an input of the run (the media cache keys the photo by its bytes); its
    // extension names the profile for convert.
    char profile[] = "/tmp/lumaro-exif-XXXXXX.app1";
    int fd = mkstemps(profile, 5);
    ASSERT_GE(fd, 0) << "mkstemps";
    close(fd);
    Write_File(profile, Exif_Capture_Profile(captured));
    Media_Tool({"/usr/bin/convert", "-size", size, "xc:" + colour, "-profile", profile, real});
    unlink(profile);
}
