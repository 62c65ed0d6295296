// The host's media classification by extension (see media_format.h).
// Raw-class formats are those a browser cannot show as they are; HEIC and HEIF are among them.
#include "host/media_format.h"

#include <strings.h>

#include <cctype>
#include <cstring>

// The lists are searched in the order image, raw, video, so an extension in two lists would take
// the first kind found.
static const char* const image_exts[] = {
    "JPG", "JPEG", "JPE", "PNG", "GIF", "BMP", "TIF", "TIFF", "WEBP",
};

static const char* const raw_exts[] = {
    "HEIC", "HEIF", "HIF", "AVIF", "3FR", "ARW", "CR2", "CR3", "CRW", "DCR", "DNG", "ERF", "IIQ",
    "K25", "KDC", "MEF", "MOS", "MRW", "NEF", "NRW", "ORF", "PEF", "RAF", "RAW", "RW2", "RWL",
    "SR2", "SRF", "SRW", "X3F",
};

static const char* const video_exts[] = {
    "3G2", "3GP", "ASF", "AVI", "DIVX", "DV", "F4V", "FLV", "M2T", "M2TS", "M4V", "MKV", "MOD",
    "MOV", "MP4", "MPE", "MPEG", "MPG", "MTS", "OGV", "RM", "RMVB", "TP", "TRP", "TS", "VOB",
    "WEBM", "WMV",
};

// A linear scan with strcasecmp over each entry of one list.
template <size_t N>
static bool listed(const char* const (&list)[N], const char* ext)
{
    for (const char* item : list)
        if (strcasecmp(item, ext) == 0)
            return true;
    return false;
}

// The format's own name for the extensions that share one ("JPG" and "JPE" are "JPEG").
static const char* format_name(const char* upper)
{
    // Only these extensions are renamed; any other listed extension is its own format name,
    // already upper-cased by the caller.
    if (strcmp(upper, "JPG") == 0 || strcmp(upper, "JPE") == 0)
        return "JPEG";
    if (strcmp(upper, "TIF") == 0)
        return "TIFF";
    if (strcmp(upper, "HIF") == 0)
        return "HEIF";
    if (strcmp(upper, "MPE") == 0 || strcmp(upper, "MPG") == 0)
        return "MPEG";
    return upper;
}

int TN_File_Format_Type(const char* pszPath, void* pReserved, int* pnType, char* pszFormat)
{
    (void)pReserved;
    if (!pszPath || !pnType)
        return -22;
    // Only the last path component counts: "dir.v/file" has no extension, and a dot that opens the
    // name, as in ".profile", gives none either.
    const char* base = strrchr(pszPath, '/');
    base = base ? base + 1 : pszPath;
    const char* dot = strrchr(base, '.');
    const char* ext = (dot && dot != base) ? dot + 1 : "";

    char upper[TN_FORMAT_SIZE] = "";
    size_t len = strlen(ext);
    // An extension of TN_FORMAT_SIZE characters or more never fits upper and is classified as no
    // media. The copy loop runs to len inclusive, so it carries the NUL too.
    bool fits = len < sizeof upper;
    if (fits)
        for (size_t i = 0; i <= len; ++i)
            upper[i] = (char)toupper((unsigned char)ext[i]);

    int kind = TN_KIND_NONE;
    if (fits && len > 0) {
        if (listed(image_exts, upper))
            kind = TN_KIND_IMAGE;
        else if (listed(raw_exts, upper))
            kind = TN_KIND_RAW;
        else if (listed(video_exts, upper))
            kind = TN_KIND_VIDEO;
    }
    *pnType = kind;
    // The text copied is either "" or at most TN_FORMAT_SIZE - 1 characters, because a kind other
    // than none implies the extension fit.
    if (pszFormat)
        strcpy(pszFormat, kind == TN_KIND_NONE ? "" : format_name(upper));
    return 0;
}

int TN_File_Format_Type(const char* pszPath, void* pReserved, int& nType, char* pszFormat)
{
    return TN_File_Format_Type(pszPath, pReserved, &nType, pszFormat);
}
