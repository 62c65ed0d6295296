// A JPEG's EXIF orientation read and changed in-process (see jpeg_orientation.h). Every offset read
// from the file is checked against the bounds of its segment before it is followed: a malformed file
// reads as JPEG_ORIENTATION_UNKNOWN, never past its end.
#include "host/jpeg_orientation.h"

#include <cstring>
#include <string_view>

#define TAG_ORIENTATION 0x0112
#define TAG_XMP 0x02BC
#define TAG_EXIF_IFD 0x8769
#define TAG_MAKER_NOTE 0x927C
#define TYPE_SHORT 3
#define TYPE_LONG 4
#define TYPE_IFD 13

// "Exif\0\0" opens an Exif APP1 segment's data; its TIFF block follows.
static const char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

namespace {

// A TIFF block inside the file's bytes.
struct Tiff {
    const unsigned char* p;
    size_t size;
    bool big;

    unsigned u16(size_t at) const { return big ? (p[at] << 8) | p[at + 1] : p[at] | (p[at + 1] << 8); }
    unsigned long u32(size_t at) const
    {
        return big ? ((unsigned long)u16(at) << 16) | u16(at + 2) : u16(at) | ((unsigned long)u16(at + 2) << 16);
    }
};

// One IFD's look-up of a tag: how often it stands there, and its first entry's offset.
struct Entry {
    int count = 0;
    size_t at = 0;
};

// The JPEG's segments before its image data, as far as orientation goes.
struct Segments {
    int exifCount = 0;
    size_t exifAt = 0, exifSize = 0;  // the first Exif block's TIFF data
    size_t insertAt = 0;              // after SOI and the APP0 segments that follow it
    bool otherOrientation = false;    // a segment other than Exif that may name an orientation
};

}  // namespace

// True when the IFD at offset at fits in the block with its entries and next-IFD link.
static bool ifd_fits(const Tiff& t, unsigned long at)
{
    return at >= 8 && at + 2 <= t.size && at + 2 + 12 * (size_t)t.u16(at) + 4 <= t.size;
}

static Entry find_tag(const Tiff& t, size_t ifd, unsigned tag)
{
    Entry found;
    unsigned n = t.u16(ifd);
    for (unsigned i = 0; i < n; ++i) {
        size_t entry = ifd + 2 + 12 * (size_t)i;
        if (t.u16(entry) == tag && found.count++ == 0)
            found.at = entry;
    }
    return found;
}

// The offset an IFD-pointer entry names; 0 when it is not one.
static unsigned long ifd_pointer(const Tiff& t, const Entry& e)
{
    if (e.count != 1)
        return 0;
    unsigned type = t.u16(e.at + 2);
    if ((type != TYPE_LONG && type != TYPE_IFD) || t.u32(e.at + 4) != 1)
        return 0;
    return t.u32(e.at + 8);
}

static bool contains(const std::string& bytes, size_t from, size_t to, const char* text)
{
    return std::string_view(bytes).substr(from, to - from).find(text) != std::string_view::npos;
}

// Walks the segments from SOI to SOS. False when they are not those of a plain JPEG.
static bool scan(const std::string& bytes, Segments& s)
{
    const unsigned char* p = (const unsigned char*)bytes.data();
    size_t size = bytes.size();
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return false;
    size_t at = 2;
    bool leading = true;  // still in the APP0 segments right after SOI
    s.insertAt = 2;
    for (;;) {
        if (at + 4 > size || p[at] != 0xFF)
            return false;
        unsigned marker = p[at + 1];
        if (marker == 0xDA)
            return true;
        // Fill bytes, standalone markers and an early end are left to a tool.
        if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            return false;
        size_t length = (p[at + 2] << 8) | p[at + 3];
        if (length < 2 || at + 2 + length > size)
            return false;
        size_t data = at + 4, end = at + 2 + length;
        leading = leading && marker == 0xE0;
        if (marker == 0xE1 && end - data >= 4 && memcmp(p + data, "Exif", 4) == 0) {
            if (end - data < sizeof kExifHeader || memcmp(p + data, kExifHeader, sizeof kExifHeader) != 0)
                return false;
            if (s.exifCount++ == 0) {
                s.exifAt = data + sizeof kExifHeader;
                s.exifSize = end - s.exifAt;
            }
        } else if (marker >= 0xE0 && marker <= 0xEF && contains(bytes, data, end, "rientation")) {
            s.otherOrientation = true;  // XMP's tiff:Orientation, read and written by the tools too
        }
        at = end;
        if (leading)
            s.insertAt = at;
    }
}

// Reads the Exif block's IFD0 (and what hangs off it that may name an orientation) into found.
static void read_exif(const std::string& bytes, const Segments& s, Jpeg_Orientation& found)
{
    Tiff t{(const unsigned char*)bytes.data() + s.exifAt, s.exifSize, false};
    if (t.size < 8)
        return;
    if (memcmp(t.p, "MM\0*", 4) == 0)
        t.big = true;
    else if (memcmp(t.p, "II*\0", 4) != 0)
        return;
    unsigned long ifd0 = t.u32(4);
    if (!ifd_fits(t, ifd0))
        return;
    Entry orientation = find_tag(t, ifd0, TAG_ORIENTATION);
    if (orientation.count > 1 || find_tag(t, ifd0, TAG_XMP).count > 0)
        return;
    bool inIfd0 = orientation.count == 1;
    if (inIfd0 && (t.u16(orientation.at + 2) != TYPE_SHORT || t.u32(orientation.at + 4) != 1))
        return;

    bool makerNote = false;
    Entry exifIfd = find_tag(t, ifd0, TAG_EXIF_IFD);
    if (exifIfd.count > 0) {
        unsigned long at = ifd_pointer(t, exifIfd);
        if (!ifd_fits(t, at))
            return;
        makerNote = find_tag(t, at, TAG_MAKER_NOTE).count > 0;
    }
    bool inIfd1 = false;
    unsigned long ifd1 = t.u32(ifd0 + 2 + 12 * (size_t)t.u16(ifd0));
    if (ifd1 != 0) {
        if (!ifd_fits(t, ifd1))
            return;
        inIfd1 = find_tag(t, ifd1, TAG_ORIENTATION).count > 0;
    }
    // Without IFD0's tag a tool reports the one of IFD1 or a maker note.
    if (!inIfd0 && (inIfd1 || makerNote))
        return;

    found.nOrientation = inIfd0 ? (int)t.u16(orientation.at + 8) : 0;
    found.eForm = inIfd0 && !inIfd1 ? JPEG_ORIENTATION_IN_IFD0 : JPEG_ORIENTATION_TOOL_WRITE;
    found.nAt = inIfd0 ? s.exifAt + orientation.at + 8 : 0;
    found.blBigEndian = t.big;
}

Jpeg_Orientation Jpeg_Orientation_Read(const std::string& bytes)
{
    Jpeg_Orientation found;
    Segments s;
    if (!scan(bytes, s) || s.otherOrientation || s.exifCount > 1)
        return found;
    if (s.exifCount == 0) {
        found.eForm = JPEG_ORIENTATION_NO_EXIF;
        found.nAt = s.insertAt;
        return found;
    }
    read_exif(bytes, s, found);
    return found;
}

bool Jpeg_Orientation_Write(std::string& bytes, const Jpeg_Orientation& found, int nOrientation)
{
    if (nOrientation < 1 || nOrientation > 8)
        return false;
    const char value = (char)nOrientation;
    if (found.eForm == JPEG_ORIENTATION_IN_IFD0) {
        if (found.nAt + 2 > bytes.size())
            return false;
        bytes[found.nAt] = found.blBigEndian ? 0 : value;
        bytes[found.nAt + 1] = found.blBigEndian ? value : 0;
        return true;
    }
    if (found.eForm != JPEG_ORIENTATION_NO_EXIF || found.nAt > bytes.size())
        return false;
    // APP1, its length (34: itself, "Exif\0\0", the TIFF header, one entry, no next IFD), then
    // IFD0 at offset 8 with Orientation SHORT 1 = value.
    const char segment[] = {'\xFF', '\xE1', 0, 34, 'E', 'x', 'i', 'f', 0, 0,
                            'M', 'M', 0, 42, 0, 0, 0, 8,
                            0, 1,
                            1, 0x12, 0, TYPE_SHORT, 0, 0, 0, 1, 0, value, 0, 0,
                            0, 0, 0, 0};
    static_assert(sizeof segment == 2 + 34, "APP1 marker and its 34 bytes");
    bytes.insert(found.nAt, segment, sizeof segment);
    return true;
}
