// Image metadata readers: pixel size, orientation, capture time, camera, lens, flash, rating, description,
// copyright, authors and keywords, from Exiv2 (EXIF, XMP) with ImageMagick's MagickWand filling the gaps.
// The readers live in a module of their own (catalogue/exiv2/), loaded by the first call that reads a
// file (exiv2_library.h): a program, or an event, that reads no metadata never maps Exiv2. When the
// module cannot be loaded, every file reads as unreadable and the reason goes to standard error once.
#pragma once

#include <json-c/json.h>

#include <cstddef>

#include <string>
#include <vector>

// Read modes of the indexer: an ordinary image, a raw-class image (never given to ImageMagick), a HEIC.
#define LM_READ_MODE_IMAGE 0
#define LM_READ_MODE_RAW 1
#define LM_READ_MODE_HEIC 2

// Process-wide set-up of the readers, done once (every reader calls it; a program with threads calls it
// before they start reading). Loads the module. MagickWand sets itself up when first loaded
// (magick_library.h).
void Image_Metadata_Process_Setup();

// The measures a catalogue row keeps of an image; 0 where not read.
struct Lm_Image_Measures {
    int nWidth = 0;
    int nHeight = 0;
    int nOrientation = 0;
};

// The measures of an image that can be read: width and height always together, the orientation only
// with them. What a rewritten file's row takes (an unread measure leaves the row's value).
void Read_Image_Measures(const char* pszFile, Lm_Image_Measures& tMeasures);

// Pixel size and EXIF orientation. 0 with both; -161 size known but no orientation; -162 unreadable.
int Get_Image_Resolution_Orientation(const char* pszpFile, int& ipWidthBuf, int& ipHeightBuf,
                                     int& idOrientationBuf);

// Year and month of an image's capture date and its GMT flag. 0 found; -61 no date.
int Get_Image_Time(const char* pszFile, int& nYear, int& nMonth, int& bTimezone);

// Everything the indexer stores about an image.
struct LM_Image_Metadata {
    int nWidth = 0;
    int nHeight = 0;
    int nOrientation = 1;
    int nFlash = -1;  // -1: none read
    int nRating = 0;
    int blGMTtimezone = 0;
    std::string strTime;  // capture-time text, "" when none
    std::string strMake, strModel, strLens, strDescription, strCopyright;
    std::vector<std::string> vAuthors;   // EXIF authors, then XMP authors; each text once
    std::vector<std::string> vKeywords;  // XMP subjects; each text once
};

// Reads an image for the indexer in one of the read modes: Exiv2 first; ImageMagick when Exiv2 gave no
// size (ordinary images) and always for HEIC, whose properties then fill what EXIF left unset.
// 0 when some reader opened the file; -162 when none did; -22 null path.
int LM_Read_Image_Metadata(const char* pszFile, int idReadMetadataType, LM_Image_Metadata& oInfo);
// The same, for a file whose whole content the caller has read (pData, cbData; the same regular
// file as pszFile): Exiv2 reads the bytes given instead of opening the file; a plain HEIC's size and
// EXIF block come from its boxes (heif_layout.h), and ImageMagick, when asked otherwise, still opens
// pszFile. The same answers as LM_Read_Image_Metadata; -22 null bytes.
int LM_Read_Image_Metadata_From_Bytes(const char* pszFile, int idReadMetadataType, const unsigned char* pData,
                                      size_t cbData, LM_Image_Metadata& oInfo);

// Pixel width and height of an image as Exiv2 reads them, from a real path (no ImageMagick, no header
// reading of our own). 0; -161 when Exiv2 cannot read it.
int Read_Image_Pixel_Size(const char* pszRealPath, int& nWidth, int& nHeight);
