// The short side of an image's 1080 thumbnail, read with Exiv2 (face boxes are given in its pixels).
// Alone in its file: the only Exiv2 user of the smart-album services, so that a program which never
// calls it links no Exiv2.
#include "smart/recognition.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/indexing/exiv2_compat.h"
#include "catalogue/indexing/exiv2_setup.h"

#include <ctype.h>
#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <string>

// "1080." and one extension of ASCII letters or digits, any case.
static bool is_1080_name(const char* name)
{
    if (strncmp(name, "1080.", 5) != 0 || !name[5])
        return false;
    for (const char* c = name + 5; *c; ++c)
        if (!isascii((unsigned char)*c) || !isalnum((unsigned char)*c))
            return false;
    return true;
}

int Get_1080_File_Short_Side(const char* pszThumbnailDir)
{
    if (!pszThumbnailDir)
        return LM_E_FAILED;
    Dir_Holder dir(opendir(Lm_Path(pszThumbnailDir).c_str()));
    if (!dir)
        return LM_E_FAILED;
    std::string name;
    while (dirent* entry = readdir(dir.get())) {
        if (is_1080_name(entry->d_name)) {
            name = entry->d_name;
            break;
        }
    }
    if (name.empty())
        return LM_E_FAILED;
    Lm_Exiv2_Setup_Once();
    try {
        Exiv2_Image_Ptr image = Lm_Exiv2_Open(Lm_Path(std::string(pszThumbnailDir) + "/" + name));
        if (!image)
            return LM_E_FAILED;
        image->readMetadata();
        return (int)std::min(image->pixelWidth(), image->pixelHeight());
    } catch (const Lm_Exiv2_Error&) {
        return LM_E_FAILED;
    }
}
