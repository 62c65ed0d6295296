// The metadata readers over Exiv2 and MagickWand, as the module liblumaro_exiv2.so carries them. Only
// the module (exiv2_module.cpp) and the readers' own tests link these; every other caller reaches
// them through the loaded module (catalogue/indexing/image_metadata.h, exiv2_library.h). They live in
// a namespace of their own: the loading side's functions of the same names call through the module.
#pragma once

#include "catalogue/exiv2/exiv2_compat.h"
#include "catalogue/indexing/image_metadata.h"

#include <json-c/json.h>

#include <cstddef>

#include <string>
#include <utility>
#include <vector>

namespace lm_exiv2 {

// Process-wide set-up of Exiv2, done once; thread-safe.
void Image_Metadata_Process_Setup();

// Opens a file (logical path) with Exiv2 into oMetadata (what it held is dropped) and reads its metadata.
// 0; -1 the file cannot be opened; -191 unknown or unsupported image type; -161 any other failure.
int Read_Image_Info_By_Exiv2_Physical_Path(const char* pszpFile, Exiv2_Image_Ptr& oMetadata);

// Scans EXIF data in Exiv2's order: the capture-time text (the last date datum, unless a valid
// DateTimeOriginal came first) with its GMT flag, and make, model, lens, description, copyright, flash,
// rating and orientation; authors of Exif.Image.Artist are appended to the JSON list ptjlAuthor.
// Outputs not found keep their values; texts are malloc'd (a held one is freed when replaced).
void LM_Read_EXIF(const Exiv2::ExifData& oExif, char*& pszExifTime, int& blGMTtimezone, char*& pszMake,
                  char*& pszModel, char*& pszLens, char*& pszDescription, char*& pszCopyright,
                  json_object* ptjlAuthor, int& nFlash, int& nRating, int& nOrientation);

// Scans XMP data: Xmp.dc.creator into ptjlAuthor and Xmp.dc.subject into ptjlKeyword (cut at "," and ";",
// leading blanks dropped, empty pieces skipped), Xmp.xmp.Rating into nRating. Null lists are skipped.
void LM_Read_XMP(const Exiv2::XmpData& oXmp, json_object* ptjlAuthor, json_object* ptjlKeyword, int& nRating);

// The EXIF of a HEIC (logical path) as MagickWand gives it, after a ping that finds a size: its "exif:*"
// properties (name, text) in ImageMagick's order, and the datums of its "exif" profile decoded by Exiv2
// (ImageMagick 6 gives a HEIC no exif:* properties). 0; -162 when the ping fails or finds no size.
int Read_Heic_Exif(const char* pszFile, std::vector<std::pair<std::string, std::string>>& vProperties,
                   Exiv2::ExifData& oExif);

// The readers of image_metadata.h and Dump_Media_Metadata of catalogue/ops/media_metadata_dump.h,
// with the answers those headers give.
void Read_Image_Measures(const char* pszFile, Lm_Image_Measures& tMeasures);
int Get_Image_Resolution_Orientation(const char* pszpFile, int& ipWidthBuf, int& ipHeightBuf,
                                     int& idOrientationBuf);
int Get_Image_Time(const char* pszFile, int& nYear, int& nMonth, int& bTimezone);
int LM_Read_Image_Metadata(const char* pszFile, int idReadMetadataType, LM_Image_Metadata& oInfo);
int LM_Read_Image_Metadata_From_Bytes(const char* pszFile, int idReadMetadataType, const unsigned char* pData,
                                      size_t cbData, LM_Image_Metadata& oInfo);
int Read_Image_Pixel_Size(const char* pszRealPath, int& nWidth, int& nHeight);
int Dump_Media_Metadata(const char* pszFile, int blHeic, json_object* ptjoOut);

}  // namespace lm_exiv2
