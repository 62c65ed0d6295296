// The short side of an image's 1080 thumbnail, read with Exiv2 through the metadata readers' module
// (face boxes are given in its pixels): a program maps Exiv2 only when it stores a face.
#include "smart/recognition.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/indexing/image_metadata.h"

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
    int width = 0, height = 0;
    if (Read_Image_Pixel_Size(Lm_Path(std::string(pszThumbnailDir) + "/" + name).c_str(), width, height) != 0)
        return LM_E_FAILED;
    return std::min(width, height);
}
