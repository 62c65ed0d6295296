// The embedded metadata of one media file (see media_metadata_dump.h).
// No Exiv2 exception leaves this file: a datum that cannot be written as text is left out.
#include "base/result_codes.h"
#include "catalogue/exiv2/exiv2_readers.h"
#include "catalogue/ops/media_metadata_dump.h"
#include "catalogue/ops/media_info_text.h"
#include "host/json_layer.h"

#include <string>
#include <utility>
#include <vector>

namespace lm_exiv2 {

// The text of a datum, or false when it has no value or no text form.
static bool datum_text(const Exiv2::Metadatum& datum, std::string& text)
{
    try {
        if (datum.count() == 0)
            return false;
        if (datum.typeId() == Exiv2::undefined && datum.size() >= LM_METADATA_BINARY_BYTES)
            text = LM_METADATA_BINARY_TEXT;
        else
            text = datum.toString();
        return true;
    } catch (...) {
        return false;
    }
}

// Adds each datum of an Exiv2 container under its short key; with blKeep a key already present keeps
// its value. 0 or -12.
template <typename Data>
static int add_datums(const Data& data, json_object* dict, bool blKeep)
{
    for (const auto& datum : data) {
        std::string text;
        if (!datum_text(datum, text))
            continue;
        std::string key = Get_Metadata_Key_Split_Last_Part(datum.key());
        json_object* held = nullptr;
        if (blKeep && Json_Dict_Find_Obj(dict, key.c_str(), &held) == 0)
            continue;
        if (Json_Dict_Add_Str(dict, key.c_str(), text.c_str()) != 0)
            return LM_E_NO_MEMORY;
    }
    return 0;
}

static int dump_heic(const char* pszFile, json_object* exif)
{
    std::vector<std::pair<std::string, std::string>> properties;
    Exiv2::ExifData profile;
    if (Read_Heic_Exif(pszFile, properties, profile) != 0)
        return LM_E_UNREADABLE;
    for (const auto& property : properties)
        if (Json_Dict_Add_Str(exif, Get_Metadata_Key_Split_Last_Part(property.first).c_str(),
                              property.second.c_str()) != 0)
            return LM_E_NO_MEMORY;
    return add_datums(profile, exif, true);
}

static int dump_exiv2(const char* pszFile, json_object* ptjoOut, json_object* exif, json_object* xmp)
{
    Exiv2_Image_Ptr image;
    if (Read_Image_Info_By_Exiv2_Physical_Path(pszFile, image) != 0 || !image)
        return LM_E_UNREADABLE;
    try {
        if (Json_Dict_Add_Str(ptjoOut, "mime_type", image->mimeType().c_str()) != 0)
            return LM_E_NO_MEMORY;
        if (add_datums(image->exifData(), exif, false) != 0 || add_datums(image->xmpData(), xmp, false) != 0)
            return LM_E_NO_MEMORY;
    } catch (...) {
        return LM_E_UNREADABLE;
    }
    return 0;
}

int Dump_Media_Metadata(const char* pszFile, int blHeic, json_object* ptjoOut)
{
    if (!pszFile || !Json_Is_Dict(ptjoOut))
        return LM_E_INVALID;
    RAIIful_Json exif(Json_Dict_Init()), xmp(Json_Dict_Init());
    if (!exif || !xmp)
        return LM_E_NO_MEMORY;
    int rc = blHeic ? dump_heic(pszFile, exif) : dump_exiv2(pszFile, ptjoOut, exif, xmp);
    if (rc != 0)
        return rc;
    if (Json_Dict_Add_Dict(ptjoOut, "exif", exif.Release()) != 0 ||
        Json_Dict_Add_Dict(ptjoOut, "xmp", xmp.Release()) != 0)
        return LM_E_NO_MEMORY;
    return 0;
}

}  // namespace lm_exiv2
