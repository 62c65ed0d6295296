// Image metadata readers over Exiv2 and MagickWand (see exiv2_readers.h and image_metadata.h).
// No Exiv2 exception leaves this file; videos and unsniffable files never reach ImageMagick.
#include "catalogue/exiv2/exiv2_readers.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/indexing/capture_time.h"
#include "catalogue/exiv2/exiv2_setup.h"
#include "catalogue/indexing/heif_layout.h"
#include "catalogue/indexing/magick_library.h"
#include "host/host_util.h"
#include "host/json_layer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>

namespace lm_exiv2 {

// Only regular files are read: opening a FIFO or device would block or never end.
static bool is_regular_file(const std::string& real)
{
    struct stat st;
    return stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void Image_Metadata_Process_Setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Lm_Exiv2_Setup_Once();
    });
}

// What an Exiv2 error while reading an image says of it: -191 an unknown or unsupported type,
// -161 any other failure.
static int exiv2_read_failure(const Lm_Exiv2_Error& e)
{
    if (Lm_Exiv2_Error_Is(e, LM_EXIV2_ERROR(kerFileContainsUnknownImageType)) ||
        Lm_Exiv2_Error_Is(e, LM_EXIV2_ERROR(kerWritingImageFormatUnsupported)) ||
        Lm_Exiv2_Error_Is(e, LM_EXIV2_ERROR(kerInvalidSettingForImage)))
        return LM_E_UNSUPPORTED;
    return LM_E_FAILED;
}

int Read_Image_Info_By_Exiv2_Physical_Path(const char* pszpFile, Exiv2_Image_Ptr& oMetadata)
{
    oMetadata.reset();
    if (!pszpFile)
        return LM_E_FAILED;
    Image_Metadata_Process_Setup();
    try {
        // Exiv2 reads "-" as standard input and "http://", "data:" and the like as remote sources: a name
        // that is not absolute is made a plain file name.
        std::string real = Lm_Path(pszpFile);
        if (real.empty() || real[0] != '/')
            real.insert(0, "./");
        if (!is_regular_file(real))
            return -1;
        oMetadata = Lm_Exiv2_Open(real);
        if (!oMetadata)
            return LM_E_FAILED;
        oMetadata->readMetadata();
        return 0;
    } catch (const Lm_Exiv2_Error& e) {
        oMetadata.reset();
        if (Lm_Exiv2_Error_Is(e, LM_EXIV2_ERROR(kerDataSourceOpenFailed)) ||
            Lm_Exiv2_Error_Is(e, LM_EXIV2_ERROR(kerFileOpenFailed)))
            return -1;
        return exiv2_read_failure(e);
    } catch (...) {
        oMetadata.reset();
        return LM_E_FAILED;
    }
}

static void set_text(char*& slot, const std::string& text)
{
    char* copy = Clone_String(text.c_str());
    if (!copy)
        return;
    free(slot);
    slot = copy;
}

// Cuts a name list at every "," and ";"; each piece loses its leading blanks and, when not empty, is added.
static void add_pieces(const std::string& text, json_object* ptjlList)
{
    if (!ptjlList)
        return;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos)
            end = text.size();
        size_t first = text.find_first_not_of(" \t\r\n\v\f", start);
        if (first != std::string::npos && first < end)
            Json_List_Add_Str(ptjlList, text.substr(first, end - first).c_str());
        start = end + 1;
    }
}

void LM_Read_EXIF(const Exiv2::ExifData& oExif, char*& pszExifTime, int& blGMTtimezone, char*& pszMake,
                  char*& pszModel, char*& pszLens, char*& pszDescription, char*& pszCopyright,
                  json_object* ptjlAuthor, int& nFlash, int& nRating, int& nOrientation)
{
    enum { MAKE, MODEL, LENS, FLASH, RATING, DESCRIPTION, COPYRIGHT, ARTIST, ORIENTATION };
    static const struct {
        const char* key;
        int what;
    } table[] = {
        {"Exif.Image.Make", MAKE},
        {"Exif.Image.Model", MODEL},
        {"Exif.Photo.LensModel", LENS},
        {"Exif.Photo.Flash", FLASH},
        {"Exif.Image.Rating", RATING},
        {"Exif.Image.ImageDescription", DESCRIPTION},
        {"Exif.Image.Copyright", COPYRIGHT},
        {"Exif.Image.Artist", ARTIST},
        {"Exif.Image.Orientation", ORIENTATION},
    };
    const int kAll = (int)(sizeof table / sizeof table[0]);
    bool timeFinal = false;
    int taken = 0;
    try {
        for (const Exiv2::Exifdatum& datum : oExif) {
            if (datum.count() == 0)
                continue;
            const std::string key = datum.key();
            if (!timeFinal && key.find(".DateTime") != std::string::npos) {
                free(pszExifTime);
                pszExifTime = nullptr;
                int gmt = 0;
                if (Reformat_EXIF_DateTime(datum.toString().c_str(), pszExifTime, gmt) != 0 || !pszExifTime ||
                    !*pszExifTime) {
                    free(pszExifTime);
                    pszExifTime = nullptr;
                    continue;
                }
                blGMTtimezone = gmt;
                if (key.find(".DateTimeOriginal") != std::string::npos)
                    timeFinal = true;
                if (taken == kAll && timeFinal)
                    break;
                continue;
            }
            int what = -1;
            for (const auto& entry : table)
                if (key == entry.key)
                    what = entry.what;
            if (what < 0)
                continue;
            switch (what) {
            case MAKE: set_text(pszMake, datum.toString()); break;
            case MODEL: set_text(pszModel, datum.toString()); break;
            case LENS: set_text(pszLens, datum.toString()); break;
            case FLASH: nFlash = (int)Lm_Exiv2_To_Long(datum); break;
            case RATING: nRating = (int)Lm_Exiv2_To_Long(datum); break;
            case DESCRIPTION: set_text(pszDescription, datum.toString()); break;
            case COPYRIGHT: set_text(pszCopyright, datum.toString()); break;
            case ARTIST: add_pieces(datum.toString(), ptjlAuthor); break;
            case ORIENTATION: nOrientation = (int)Lm_Exiv2_To_Long(datum); break;
            }
            ++taken;
            if (taken == kAll && timeFinal)
                break;
        }
    } catch (...) {
        // A datum Exiv2 cannot render ends the scan; what was read so far stands.
    }
}

void LM_Read_XMP(const Exiv2::XmpData& oXmp, json_object* ptjlAuthor, json_object* ptjlKeyword, int& nRating)
{
    try {
        for (const Exiv2::Xmpdatum& datum : oXmp) {
            if (datum.count() == 0)
                continue;
            const std::string key = datum.key();
            if (key == "Xmp.dc.creator")
                add_pieces(datum.toString(), ptjlAuthor);
            else if (key == "Xmp.xmp.Rating")
                nRating = (int)Lm_Exiv2_To_Long(datum);
            else if (key == "Xmp.dc.subject")
                add_pieces(datum.toString(), ptjlKeyword);
        }
    } catch (...) {
    }
}

namespace {

// One MagickWand, destroyed when the holder ends; none when the library cannot be loaded. Its calls
// are the loaded library's: every other MagickWand call here follows a wand that exists.
class Wand {
public:
    Wand() : m_(Magick_Library()), w_(m_ ? m_->NewMagickWand() : nullptr) {}
    ~Wand()
    {
        if (w_)
            m_->DestroyMagickWand(w_);
    }
    Wand(const Wand&) = delete;
    Wand& operator=(const Wand&) = delete;
    MagickWand* Get() const { return w_; }
    const Magick_Calls& Calls() const { return *m_; }

private:
    const Magick_Calls* m_;
    MagickWand* w_;
};

// A text ImageMagick allocated for a wand, given back with MagickRelinquishMemory.
class Magick_Text {
public:
    Magick_Text(const Wand& wand, char* p) : m_(wand.Calls()), p_(p) {}
    ~Magick_Text()
    {
        if (p_)
            m_.MagickRelinquishMemory(p_);
    }
    Magick_Text(const Magick_Text&) = delete;
    Magick_Text& operator=(const Magick_Text&) = delete;
    const char* Get() const { return p_; }

private:
    const Magick_Calls& m_;
    char* p_;
};

}  // namespace

// The extension of a path's last name, without its dot; null when it has none.
static const char* extension_of(const char* path)
{
    const char* base = strrchr(path, '/');
    const char* dot = strrchr(base ? base : path, '.');
    return dot ? dot + 1 : nullptr;
}

static bool has_video_extension(const char* path)
{
    static const char* const exts[] = {"mp4", "m4v", "mov", "qt", "avi", "mkv", "webm", "wmv", "asf", "flv",
                                       "3gp", "3g2", "mpg", "mpeg", "m2ts", "mts", "ts", "vob", "ogv", "rm",
                                       "rmvb", "divx", "dv", "m2v", "mxf"};
    const char* ext = extension_of(path);
    for (const char* known : exts)
        if (ext && strcasecmp(ext, known) == 0)
            return true;
    return false;
}

// Video containers by their first bytes; an ISO-BMFF file counts as an image only with an image brand.
static bool has_video_signature(const unsigned char* h, size_t n)
{
    if (n >= 12 && memcmp(h + 4, "ftyp", 4) == 0) {
        static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1",
                                             "avif", "avis", "mif2", "miaf"};
        for (const char* brand : brands)
            if (memcmp(h + 8, brand, 4) == 0)
                return false;
        return true;
    }
    if (n >= 12 && memcmp(h, "RIFF", 4) == 0)
        return memcmp(h + 8, "WEBP", 4) != 0;
    if (n >= 4 && memcmp(h, "\x1a\x45\xdf\xa3", 4) == 0)
        return true;  // Matroska, WebM
    if (n >= 4 && (memcmp(h, "\x00\x00\x01\xba", 4) == 0 || memcmp(h, "\x00\x00\x01\xb3", 4) == 0))
        return true;  // MPEG program and elementary streams
    if (n >= 3 && memcmp(h, "FLV", 3) == 0)
        return true;
    if (n >= 4 && memcmp(h, "\x30\x26\xb2\x75", 4) == 0)
        return true;  // ASF, WMV
    if (n >= 4 && memcmp(h, "OggS", 4) == 0)
        return true;
    if (n >= 189 && h[0] == 0x47 && h[188] == 0x47)
        return true;  // MPEG transport stream
    return false;
}

// ImageMagick's coder for an image extension. A stream has no name to go by, and a damaged file's
// first bytes may not say its format; the coder is only a hint, the file's own signature still wins.
static const char* magick_coder(const char* path)
{
    static const struct {
        const char* ext;
        const char* coder;
    } coders[] = {
        {"jpg", "JPEG"}, {"jpeg", "JPEG"}, {"jpe", "JPEG"}, {"png", "PNG"},   {"gif", "GIF"},
        {"bmp", "BMP"},  {"tif", "TIFF"},  {"tiff", "TIFF"}, {"webp", "WEBP"}, {"heic", "HEIC"},
        {"heif", "HEIC"}, {"hif", "HEIC"}, {"avif", "AVIF"},
    };
    const char* ext = extension_of(path);
    for (const auto& entry : coders)
        if (ext && strcasecmp(ext, entry.ext) == 0)
            return entry.coder;
    return nullptr;
}

// Pings a file with ImageMagick through an open stream, so that no part of the name is read as a format
// prefix or frame selection; the format hint comes from the fixed table above. 0 with a size of at
// least 1x1 that an int holds; -162 otherwise.
static int magick_ping(const char* pszFile, Wand& wand)
{
    if (!pszFile || !wand.Get() || has_video_extension(pszFile))
        return LM_E_UNREADABLE;
    std::string real = Lm_Path(pszFile);
    if (real.empty() || !is_regular_file(real))
        return LM_E_UNREADABLE;
    File_Holder file(fopen(real.c_str(), "rb"));
    if (!file)
        return LM_E_UNREADABLE;
    unsigned char head[192];
    size_t n = fread(head, 1, sizeof head, file.get());
    if (has_video_signature(head, n) || fseek(file.get(), 0, SEEK_SET) != 0)
        return LM_E_UNREADABLE;
    const char* coder = magick_coder(pszFile);
    if (coder)
        wand.Calls().MagickSetFormat(wand.Get(), coder);  // a coder this build lacks leaves the stream without a hint
    if (wand.Calls().MagickPingImageFile(wand.Get(), file.get()) != MagickTrue)
        return LM_E_UNREADABLE;
    size_t width = wand.Calls().MagickGetImageWidth(wand.Get()), height = wand.Calls().MagickGetImageHeight(wand.Get());
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX)
        return LM_E_UNREADABLE;
    return 0;
}

// EXIF decoded from an "exif" profile's bytes, with or without its "Exif\0\0" header.
static void decode_exif_bytes(const unsigned char* data, size_t size, Exiv2::ExifData& exif)
{
    if (size >= 6 && memcmp(data, "Exif\0\0", 6) == 0) {
        data += 6;
        size -= 6;
    }
    try {
        if (size > 8)
            Exiv2::ExifParser::decode(exif, data, (uint32_t)size);
    } catch (...) {
        exif.clear();
    }
}

// EXIF of a pinged image, decoded from its "exif" profile (ImageMagick 6 gives no exif:* properties for HEIC).
static void decode_exif_profile(Wand& wand, Exiv2::ExifData& exif)
{
    size_t size = 0;
    unsigned char* profile = wand.Calls().MagickGetImageProfile(wand.Get(), "exif", &size);
    if (!profile)
        return;
    decode_exif_bytes(profile, size, exif);
    wand.Calls().MagickRelinquishMemory(profile);
}

// An "EXIF:<name>" property of a pinged image: ImageMagick's own, else the decoded profile's datum.
static std::string magick_exif_property(Wand* pWand, const Exiv2::ExifData& exif, const char* name,
                                        const char* exivKey)
{
    if (pWand) {
        std::string property = std::string("EXIF:") + name;
        Magick_Text text(*pWand, pWand->Calls().MagickGetImageProperty(pWand->Get(), property.c_str()));
        if (text.Get())
            return text.Get();
    }
    try {
        auto it = exif.findKey(Exiv2::ExifKey(exivKey));
        if (it != exif.end() && it->count() > 0)
            return it->toString();
    } catch (...) {
    }
    return std::string();
}

// The capture-time text of a pinged image: DateTimeOriginal, else DateTime. 0 with the text, else -61.
static int magick_capture_time(Wand* pWand, const Exiv2::ExifData& exif, char*& pszTime, int& blGMT)
{
    static const char* const names[][2] = {{"DateTimeOriginal", "Exif.Photo.DateTimeOriginal"},
                                           {"DateTime", "Exif.Image.DateTime"}};
    for (const auto& name : names) {
        std::string value = magick_exif_property(pWand, exif, name[0], name[1]);
        int gmt = 0;
        char* text = nullptr;
        if (!value.empty() && Reformat_EXIF_DateTime(value.c_str(), text, gmt) == 0 && text && *text) {
            free(pszTime);
            pszTime = text;
            blGMT = gmt;
            return 0;
        }
        free(text);
    }
    return LM_E_NO_ROW;
}

// The pixel size Exiv2 read. Exiv2 0.27 reads a GIF's 16-bit side above 32767 as negative and gives a
// top-down BMP a negative height: a negative side shows a misread header, so neither side is taken
// and the header's own fields are read next (header_size), as for a size of 0.
static void exiv2_size(const Exiv2::Image& image, int& width, int& height)
{
    width = image.pixelWidth();
    height = image.pixelHeight();
    if (width < 0 || height < 0)
        width = height = 0;
}

static unsigned le16(const unsigned char* p)
{
    return p[0] | p[1] << 8;
}

static uint32_t le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The size a GIF's logical screen or a BMP's header states in plain fields, whatever the rest of the
// file holds: a GIF's sides are unsigned 16-bit, a BMP's height is negative for a top-down picture
// (an old 12-byte header holds unsigned 16-bit sides). Read from pData when given, else from the
// file. True with both sides above 0.
static bool header_size(const char* pszFile, const unsigned char* pData, size_t cbData, int& width, int& height)
{
    unsigned char head[26] = {};
    size_t got = 0;
    if (pData) {
        got = std::min(cbData, sizeof head);
        memcpy(head, pData, got);
    } else {
        std::string real = Lm_Path(pszFile);
        if (real.empty() || !is_regular_file(real))
            return false;
        File_Holder file(fopen(real.c_str(), "rbe"));
        if (!file)
            return false;
        got = fread(head, 1, sizeof head, file.get());
    }
    long long w = 0, h = 0;
    if (got >= 10 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0)) {
        w = le16(head + 6);
        h = le16(head + 8);
    } else if (got >= 22 && head[0] == 'B' && head[1] == 'M' && le32(head + 14) == 12) {
        w = le16(head + 18);
        h = le16(head + 20);
    } else if (got >= 26 && head[0] == 'B' && head[1] == 'M' && le32(head + 14) >= 40) {
        w = static_cast<int32_t>(le32(head + 18));
        h = static_cast<int32_t>(le32(head + 22));
        if (h < 0)
            h = -h;
    }
    if (w <= 0 || h <= 0 || w > INT_MAX || h > INT_MAX)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// HEIF and AVIF files, which Exiv2 0.27 sizes by their first coded tile.
static bool is_bmff_picture(const Exiv2_Image_Ptr& image)
{
    if (!image)
        return false;
    const std::string mime = image->mimeType();
    return mime == "image/heic" || mime == "image/heif" || mime == "image/avif";
}

void Read_Image_Measures(const char* pszFile, Lm_Image_Measures& tMeasures)
{
    int w = 0, h = 0, o = 0;
    int rc = Get_Image_Resolution_Orientation(pszFile, w, h, o);
    tMeasures = Lm_Image_Measures();
    if (rc == 0 || rc == LM_E_FAILED) {
        tMeasures.nWidth = w;
        tMeasures.nHeight = h;
    }
    if (rc == 0)
        tMeasures.nOrientation = o;
}

int Get_Image_Resolution_Orientation(const char* pszpFile, int& ipWidthBuf, int& ipHeightBuf,
                                     int& idOrientationBuf)
{
    ipWidthBuf = 0;
    ipHeightBuf = 0;
    idOrientationBuf = -1;
    Exiv2_Image_Ptr image;
    int rc = Read_Image_Info_By_Exiv2_Physical_Path(pszpFile, image);
    if (rc == 0) {
        try {
            exiv2_size(*image, ipWidthBuf, ipHeightBuf);
            const Exiv2::ExifData& exif = image->exifData();
            auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
            if (it != exif.end() && it->count() > 0) {
                idOrientationBuf = (int)Lm_Exiv2_To_Long(*it);
                rc = 0;
            } else {
                rc = LM_E_FAILED;
            }
        } catch (...) {
            rc = LM_E_FAILED;
        }
    } else {
        rc = LM_E_UNREADABLE;
    }
    if ((ipWidthBuf == 0 || ipHeightBuf == 0) && header_size(pszpFile, nullptr, 0, ipWidthBuf, ipHeightBuf))
        return rc == LM_E_UNREADABLE ? LM_E_FAILED : rc;
    // Exiv2 0.27 sizes a HEIC by its first coded tile; ImageMagick knows the picture's own size.
    if (ipWidthBuf != 0 && ipHeightBuf != 0 && !is_bmff_picture(image))
        return rc;
    Wand wand;
    if (magick_ping(pszpFile, wand) != 0)
        return ipWidthBuf != 0 && ipHeightBuf != 0 ? rc : LM_E_UNREADABLE;
    ipWidthBuf = (int)wand.Calls().MagickGetImageWidth(wand.Get());
    ipHeightBuf = (int)wand.Calls().MagickGetImageHeight(wand.Get());
    if (rc == 0 && idOrientationBuf >= 1 && idOrientationBuf <= 8)
        return 0;
    int orientation = (int)wand.Calls().MagickGetImageOrientation(wand.Get());
    if (orientation >= 1 && orientation <= 8) {
        idOrientationBuf = orientation;
        return 0;
    }
    return LM_E_FAILED;
}

int Get_Image_Time(const char* pszFile, int& nYear, int& nMonth, int& bTimezone)
{
    RAIIful_Char_Pointer time;
    int gmt = 0;
    Exiv2_Image_Ptr image;
    if (Read_Image_Info_By_Exiv2_Physical_Path(pszFile, image) == 0) {
        char *make = nullptr, *model = nullptr, *lens = nullptr, *description = nullptr, *copyright = nullptr;
        int flash = -1, rating = 0, orientation = 1;
        char* text = nullptr;
        LM_Read_EXIF(image->exifData(), text, gmt, make, model, lens, description, copyright, nullptr, flash,
                     rating, orientation);
        time = text;
        free(make);
        free(model);
        free(lens);
        free(description);
        free(copyright);
    }
    if (!time.Get() || !*time.Get()) {
        Wand wand;
        if (magick_ping(pszFile, wand) == 0) {
            Exiv2::ExifData exif;
            decode_exif_profile(wand, exif);
            char* text = nullptr;
            gmt = 0;
            if (magick_capture_time(&wand, exif, text, gmt) == 0)
                time = text;
        }
    }
    if (!time.Get() || !*time.Get())
        return LM_E_NO_ROW;
    int year = 0, month = 0;
    if (sscanf(time.Get(), "%d:%d", &year, &month) != 2)
        return LM_E_NO_ROW;
    nYear = year;
    nMonth = month;
    bTimezone = gmt;
    return 0;
}

int Read_Heic_Exif(const char* pszFile, std::vector<std::pair<std::string, std::string>>& vProperties,
                   Exiv2::ExifData& oExif)
{
    vProperties.clear();
    oExif.clear();
    if (!pszFile)
        return LM_E_INVALID;
    Image_Metadata_Process_Setup();
    Wand wand;
    if (magick_ping(pszFile, wand) != 0)
        return LM_E_UNREADABLE;
    size_t count = 0;
    char** names = wand.Calls().MagickGetImageProperties(wand.Get(), "exif:*", &count);
    for (size_t i = 0; names && i < count; ++i) {
        Magick_Text value(wand, wand.Calls().MagickGetImageProperty(wand.Get(), names[i]));
        if (value.Get())
            vProperties.emplace_back(names[i], value.Get());
        wand.Calls().MagickRelinquishMemory(names[i]);
    }
    if (names)
        wand.Calls().MagickRelinquishMemory(names);
    decode_exif_profile(wand, oExif);
    return 0;
}

// Appends each text of a JSON list to a vector unless an equal text is already there.
static void merge_list(json_object* list, std::vector<std::string>& into)
{
    int n = Json_List_Size(list);
    for (int i = 0; i < n; ++i) {
        const char* text = Json_Get_String(Json_List_Child(list, i));
        if (!text)
            continue;
        bool seen = false;
        for (const std::string& have : into)
            seen = seen || have == text;
        if (!seen)
            into.emplace_back(text);
    }
}

static void take_text(char* text, std::string& into)
{
    if (text)
        into = text;
    free(text);
}

// Fills the fields EXIF left unset from ImageMagick's properties of a pinged HEIC (pWand), or from
// its "exif" profile read from the file's layout (pWand null: ImageMagick 6 has no EXIF properties
// of its own for a HEIC whose profile holds no "Exif\0\0").
static void fill_from_magick(Wand* pWand, const Heif_Layout* pLayout, LM_Image_Metadata& oInfo)
{
    Exiv2::ExifData exif;
    if (pWand)
        decode_exif_profile(*pWand, exif);
    else if (pLayout->pExif)
        decode_exif_bytes(pLayout->pExif, pLayout->cbExif, exif);
    if (oInfo.strTime.empty()) {
        char* text = nullptr;
        int gmt = 0;
        if (magick_capture_time(pWand, exif, text, gmt) == 0) {
            oInfo.strTime = text;
            oInfo.blGMTtimezone = gmt;
        }
        free(text);
    }
    static const struct {
        const char* name;
        const char* key;
        std::string LM_Image_Metadata::*field;
    } texts[] = {
        {"Make", "Exif.Image.Make", &LM_Image_Metadata::strMake},
        {"Model", "Exif.Image.Model", &LM_Image_Metadata::strModel},
        {"LensModel", "Exif.Photo.LensModel", &LM_Image_Metadata::strLens},
        {"ImageDescription", "Exif.Image.ImageDescription", &LM_Image_Metadata::strDescription},
        {"Copyright", "Exif.Image.Copyright", &LM_Image_Metadata::strCopyright},
    };
    for (const auto& t : texts)
        if ((oInfo.*t.field).empty())
            oInfo.*t.field = magick_exif_property(pWand, exif, t.name, t.key);
    if (oInfo.nFlash == -1) {
        std::string flash = magick_exif_property(pWand, exif, "Flash", "Exif.Photo.Flash");
        char* end = nullptr;
        long v = strtol(flash.c_str(), &end, 10);
        if (!flash.empty() && end != flash.c_str())
            oInfo.nFlash = (int)v;
    }
    if (oInfo.nRating == 0) {
        std::string rating = magick_exif_property(pWand, exif, "Rating", "Exif.Image.Rating");
        char* end = nullptr;
        long v = strtol(rating.c_str(), &end, 10);
        if (!rating.empty() && end != rating.c_str())
            oInfo.nRating = (int)v;
    }
}

// Exiv2 over bytes already read, with the file opener's answers: 0, -191 unknown or unsupported
// type, -161 any other failure. The bytes must outlive the image.
static int read_exiv2_memory(const unsigned char* pData, size_t cbData, Exiv2_Image_Ptr& oMetadata)
{
    oMetadata.reset();
    Image_Metadata_Process_Setup();
    try {
#if EXIV2_TEST_VERSION(0, 28, 0)
        oMetadata = Exiv2::ImageFactory::open(pData, cbData);
#else
        oMetadata = Exiv2_Image_Ptr(Exiv2::ImageFactory::open(pData, (long)cbData).release());
#endif
        if (!oMetadata)
            return LM_E_FAILED;
        oMetadata->readMetadata();
        return 0;
    } catch (const Lm_Exiv2_Error& e) {
        oMetadata.reset();
        return exiv2_read_failure(e);
    } catch (...) {
        oMetadata.reset();
        return LM_E_FAILED;
    }
}

// The reader of LM_Read_Image_Metadata, Exiv2 opening the file itself or, with pData, reading the
// file's bytes given.
static int read_image_metadata(const char* pszFile, int idReadMetadataType, const unsigned char* pData,
                               size_t cbData, LM_Image_Metadata& oInfo)
{
    if (!pszFile)
        return LM_E_INVALID;
    oInfo = LM_Image_Metadata();
    RAIIful_Json exifAuthors(Json_List_Init()), xmpAuthors(Json_List_Init()), keywords(Json_List_Init());
    if (!exifAuthors || !xmpAuthors || !keywords)
        return LM_E_NO_MEMORY;

    Exiv2_Image_Ptr image;
    int exivRc = pData ? read_exiv2_memory(pData, cbData, image) : Read_Image_Info_By_Exiv2_Physical_Path(pszFile, image);
    if (exivRc == 0) {
        try {
            exiv2_size(*image, oInfo.nWidth, oInfo.nHeight);
        } catch (...) {
        }
        char *time = nullptr, *make = nullptr, *model = nullptr, *lens = nullptr, *description = nullptr,
             *copyright = nullptr;
        LM_Read_EXIF(image->exifData(), time, oInfo.blGMTtimezone, make, model, lens, description, copyright,
                     exifAuthors, oInfo.nFlash, oInfo.nRating, oInfo.nOrientation);
        take_text(time, oInfo.strTime);
        take_text(make, oInfo.strMake);
        take_text(model, oInfo.strModel);
        take_text(lens, oInfo.strLens);
        take_text(description, oInfo.strDescription);
        take_text(copyright, oInfo.strCopyright);
        LM_Read_XMP(image->xmpData(), xmpAuthors, keywords, oInfo.nRating);
    }

    bool sizeMissing = oInfo.nWidth == 0 || oInfo.nHeight == 0;
    bool headerRead = sizeMissing && header_size(pszFile, pData, cbData, oInfo.nWidth, oInfo.nHeight);
    if (headerRead)
        sizeMissing = false;
    bool useMagick = idReadMetadataType == LM_READ_MODE_HEIC ||
                     (idReadMetadataType == LM_READ_MODE_IMAGE && (exivRc != 0 || sizeMissing));
    bool magickRead = false;
    // A plain HEIC read whole: its boxes give what the ping would (size and EXIF block).
    Heif_Layout layout;
    if (useMagick && pData && idReadMetadataType == LM_READ_MODE_HEIC && !sizeMissing && is_bmff_picture(image) &&
        !has_video_extension(pszFile) && Heif_Read_Layout(pData, cbData, layout) == 0) {
        useMagick = false;
        magickRead = true;
        oInfo.nWidth = layout.nWidth;
        oInfo.nHeight = layout.nHeight;
        fill_from_magick(nullptr, &layout, oInfo);
    }
    if (useMagick) {
        Wand wand;
        if (magick_ping(pszFile, wand) == 0) {
            magickRead = true;
            // Exiv2 0.27 sizes a HEIC by its first coded tile; ImageMagick knows the picture's own size.
            if (sizeMissing || is_bmff_picture(image)) {
                oInfo.nWidth = (int)wand.Calls().MagickGetImageWidth(wand.Get());
                oInfo.nHeight = (int)wand.Calls().MagickGetImageHeight(wand.Get());
                int orientation = (int)wand.Calls().MagickGetImageOrientation(wand.Get());
                if (sizeMissing && orientation >= 1 && orientation <= 8)
                    oInfo.nOrientation = orientation;
            }
            if (idReadMetadataType == LM_READ_MODE_HEIC)
                fill_from_magick(&wand, nullptr, oInfo);
        }
    }
    merge_list(exifAuthors, oInfo.vAuthors);
    merge_list(xmpAuthors, oInfo.vAuthors);
    merge_list(keywords, oInfo.vKeywords);
    return exivRc == 0 || magickRead || headerRead ? 0 : LM_E_UNREADABLE;
}

int LM_Read_Image_Metadata(const char* pszFile, int idReadMetadataType, LM_Image_Metadata& oInfo)
{
    return read_image_metadata(pszFile, idReadMetadataType, nullptr, 0, oInfo);
}

int LM_Read_Image_Metadata_From_Bytes(const char* pszFile, int idReadMetadataType, const unsigned char* pData,
                                      size_t cbData, LM_Image_Metadata& oInfo)
{
    if (!pData)
        return LM_E_INVALID;
    return read_image_metadata(pszFile, idReadMetadataType, pData, cbData, oInfo);
}

int Read_Image_Pixel_Size(const char* pszRealPath, int& nWidth, int& nHeight)
{
    if (!pszRealPath)
        return LM_E_FAILED;
    Image_Metadata_Process_Setup();
    try {
        Exiv2_Image_Ptr image = Lm_Exiv2_Open(pszRealPath);
        if (!image)
            return LM_E_FAILED;
        image->readMetadata();
        nWidth = (int)image->pixelWidth();
        nHeight = (int)image->pixelHeight();
        return 0;
    } catch (...) {
        return LM_E_FAILED;
    }
}

}  // namespace lm_exiv2
