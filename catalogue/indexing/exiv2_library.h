// The metadata readers' module (liblumaro_exiv2.so, built from catalogue/exiv2/), loaded on the first
// call that reads a file's metadata, not at program start: Exiv2 with its libraries and static tables
// costs a process more than an event that reads no metadata does. Only this module loads it; nothing
// links it, and no program links Exiv2.
#pragma once

#include "catalogue/indexing/image_metadata.h"

#include <json-c/json.h>

#include <cstddef>

// The module's one export: extern "C" const Exiv2_Readers* LM_EXIV2_READERS_SYMBOL(void).
#define LM_EXIV2_READERS_SYMBOL "Lm_Exiv2_Readers"
// Raised with every change of the table below; a module of another version is refused.
#define LM_EXIV2_READERS_VERSION 1

// The readers the module hands out, with the answers of image_metadata.h (Dump_Media_Metadata: of
// catalogue/ops/media_metadata_dump.h). The module is built by the same compiler with the same C++
// runtime as its callers: results carry its library types. No exception leaves a call.
struct Exiv2_Readers {
    int nVersion;
    void (*Setup)();
    void (*Read_Image_Measures)(const char* pszFile, Lm_Image_Measures& tMeasures);
    int (*Get_Image_Resolution_Orientation)(const char* pszFile, int& nWidth, int& nHeight, int& nOrientation);
    int (*Get_Image_Time)(const char* pszFile, int& nYear, int& nMonth, int& bTimezone);
    int (*Read_Image_Metadata)(const char* pszFile, int idReadMetadataType, LM_Image_Metadata& oInfo);
    int (*Read_Image_Metadata_From_Bytes)(const char* pszFile, int idReadMetadataType, const unsigned char* pData,
                                          size_t cbData, LM_Image_Metadata& oInfo);
    int (*Read_Image_Pixel_Size)(const char* pszRealPath, int& nWidth, int& nHeight);
    int (*Dump_Media_Metadata)(const char* pszFile, int blHeic, json_object* ptjoOut);
};

// The module's readers, loaded by the first call in the process, from any thread; later calls return
// the same. The module is liblumaro_exiv2.so beside the shared library that holds the caller, else
// ../lib/liblumaro_exiv2.so from the running program's folder. nullptr when it
// cannot be loaded or is of another version: the reason goes to standard error once, and the callers
// answer as for a file no reader can open.
const Exiv2_Readers* Exiv2_Library();
