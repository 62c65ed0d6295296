// The ID parameters of peopleweb: a group ID read as an int, and the lists of group IDs
// ("gid" of merge_group, "show" and "hide" of display_status), each piece judged alone.
#include "smartapps/peopleweb/peopleweb_acts.h"

#include "cgi/request_params.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

// A piece kept as an ID: white space, then digits only to its end. A sign is refused, as strtoull
// would wrap "-1" to the largest ID.
static bool piece_id(const std::string& strPiece, uint64_t& id)
{
    size_t at = 0;
    while (at < strPiece.size() && isspace((unsigned char)strPiece[at]))
        ++at;
    if (at == strPiece.size())
        return false;
    for (size_t i = at; i < strPiece.size(); ++i)
        if (!isdigit((unsigned char)strPiece[i]))
            return false;
    errno = 0;
    unsigned long long ull = strtoull(strPiece.c_str() + at, nullptr, 10);
    if (errno == ERANGE)
        return false;
    id = (uint64_t)ull;
    return true;
}

std::vector<uint64_t> String_To_Vector(const char* pszText, char cSeparator)
{
    std::vector<uint64_t> ids;
    if (!pszText)
        return ids;
    const std::string text = pszText;
    for (size_t start = 0; start <= text.size();) {
        size_t end = text.find(cSeparator, start);
        if (end == std::string::npos)
            end = text.size();
        uint64_t id = 0;
        if (end > start && piece_id(text.substr(start, end - start), id))
            ids.push_back(id);
        start = end + 1;
    }
    return ids;
}

Cgi_Reply Peopleweb_Param_Group(const char* pszName, uint64_t& idGroup)
{
    int nGroup = 0;
    if (Cgi_Reply refused = Lm_Param_Int(pszName, nGroup, nullptr))
        return refused;
    idGroup = (uint64_t)(int64_t)nGroup;
    return Cgi_Reply();
}
