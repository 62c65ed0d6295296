// Which of the default shared sources ("Photos", "Lumaro") a user gets.
// A share reported under another letter case is not the default source and is never added.
#include "catalogue/core/default_sources.h"

#include "host/accounts.h"
#include "host/shares.h"

#include <string.h>

int Is_Default_Source_Present(const char* pszShare, std::string* pstrPath)
{
    if (!pszShare || Is_Share_Exist(pszShare) != 1)
        return 0;
    char realName[255];
    if (Get_Share_Real_Name(pszShare, realName, sizeof realName) != 0 || strcmp(realName, pszShare) != 0)
        return 0;
    if (pstrPath) {
        char folder[4096];
        if (Hostapi_Get_Shared_Folder_Path(pszShare, 0, sizeof folder, folder) != 0)
            return 0;
        *pstrPath = folder;
    }
    return 1;
}

int Is_Default_Source_Usable_By_User(const char* pszUser, const char* pszShare, std::string* pstrPath)
{
    if (!pszUser)
        return 0;
    std::string folder;
    if (!Is_Default_Source_Present(pszShare, &folder))
        return 0;
    int privilege = HOST_PRIVILEGE_NONE;
    if (Hostapi_Get_Share_Privilege(pszUser, 1, folder.c_str(), &privilege) != 0 ||
        privilege == HOST_PRIVILEGE_NONE)
        return 0;
    if (pstrPath)
        *pstrPath = folder;
    return 1;
}
