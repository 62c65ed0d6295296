// The folder part and the last name of a logical path, as the indexing splits every path it
// catalogues. Trailing "/" are dropped first; a lone "/" stays.
#pragma once

#include <string>

// The path without trailing "/".
inline std::string Lm_Path_Trimmed(std::string strPath)
{
    while (strPath.size() > 1 && strPath.back() == '/')
        strPath.pop_back();
    return strPath;
}

// The folder part: "/" for a name at the top, "." for a bare name.
inline std::string Lm_Path_Folder(const std::string& strPath)
{
    std::string path = Lm_Path_Trimmed(strPath);
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The last name: the text after the last "/", the whole text for a bare name.
inline std::string Lm_Path_Name(const std::string& strPath)
{
    std::string path = Lm_Path_Trimmed(strPath);
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
