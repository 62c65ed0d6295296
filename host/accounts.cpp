// The host's accounts and homes, answered from the account records (fixture.h).
// "No such account" is -87; unreadable records are -5 and must never read as "absent".
#include "host/accounts.h"

#include "host/conf_file.h"
#include "host/records.h"
#include "host/host_util.h"
#include "base/root_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

// The text is copied together with its terminator, so cb must be at least its length plus one
// ("abc" needs 4). A buffer that is too small is left untouched.
static int copy_out(const std::string& text, char* buf, int cb)
{
    if (!buf || cb <= 0)
        return HOST_E_BAD_ARG;
    if (text.size() + 1 > (size_t)cb)
        return HOST_E_TOO_LONG;
    memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

// idAuthType is ignored, a negative lookup result is passed on unchanged, and either out pointer
// may be null.
int Get_Nas_User_Ids(int idAuthType, const char* pszUser, uid_t* puid, gid_t* pgid)
{
    (void)idAuthType;
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    if (puid)
        *puid = user.uid;
    if (pgid)
        *pgid = user.gid;
    return 0;
}

int Hostapi_Get_User_Ids(const char* pszUser, uid_t* puid, gid_t* pgid, int idAuthType)
{
    return Get_Nas_User_Ids(idAuthType, pszUser, puid, pgid);
}

int Hostapi_Get_User_Name_List(char* pszBuffer, int cbBuffer, int* pcbNeeded)
{
    std::vector<HostUser> users;
    int rc = Host_Read_Users(users);
    if (rc < 0)
        return rc;
    std::string list;
    // Names are joined with commas in the order Host_Read_Users returns them.
    for (const HostUser& u : users) {
        if (!list.empty())
            list += ",";
        list += u.strName;
    }
    // The reported size excludes the terminator: "a,b" reports 3, but copy_out needs a buffer of
    // 4.
    if (pcbNeeded)
        *pcbNeeded = (int)list.size();
    // A null buffer is a size query, which succeeds only when pcbNeeded is given.
    if (!pszBuffer)
        return pcbNeeded ? 0 : HOST_E_BAD_ARG;
    return copy_out(list, pszBuffer, cbBuffer);
}

int Hostapi_Is_Home_Share_Available_For_User(int idAuthType, int idReserved, const char* pszUser)
{
    (void)idAuthType;
    (void)idReserved;
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    // A home that is switched off, or a disabled account, is refused before the filesystem is
    // consulted.
    if (!user.blHome || user.blDisabled)
        return HOST_E_NOT_FOUND;
    struct stat st;
    std::string home = Lm_Path(std::string(HOST_HOME_ROOT "/") + user.strName);
    // The home directory must also exist as a directory under HOST_HOME_ROOT, resolved through
    // Lm_Path.
    if (stat(home.c_str(), &st) < 0 || !S_ISDIR(st.st_mode))
        return HOST_E_NOT_FOUND;
    return 0;
}

int Hostapi_Get_Home_Root_Dir_Path(int cbBuffer, char* pszBuffer, int idReserved)
{
    (void)idReserved;
    return copy_out(HOST_HOME_ROOT, pszBuffer, cbBuffer);
}

int Hostapi_Is_App_Accessible(const char* pszUser, const char* pszApplication)
{
    // The application is checked only for null. Every lookup failure, unreadable records included,
    // gives 0 rather than an error code.
    if (!pszApplication)
        return 0;
    HostUser user;
    if (Host_Find_User(pszUser, user) < 0)
        return 0;
    return user.blDisabled ? 0 : 1;
}

int Hostapi_Is_User_Administrator(const char* pszUser)
{
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    // Unlike Hostapi_Is_App_Accessible, lookup errors are passed through as negative values, so
    // callers must test for a result below 0 before testing for 1.
    if (rc < 0)
        return rc;
    return user.blAdmin ? 1 : 0;
}

int Hostapi_Is_User_Disabled(const char* pszUser)
{
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    return user.blDisabled ? 1 : 0;
}

int Hostapi_Get_Conf_File_String_Value(const char* pszPath, const char* pszSection,
                                       const char* pszKey, char* pszValue, int cbValue)
{
    if (!pszPath || !pszSection || !pszKey || !pszValue || cbValue <= 0)
        return HOST_E_BAD_ARG;
    int rc = Check_File(pszPath);
    if (rc < 0)
        return rc;
    // A negative result from Check_File is passed through, and 0 becomes HOST_E_NOT_FOUND.
    if (rc == 0)
        return HOST_E_NOT_FOUND;
    return Get_Conf_File_String_Value(pszPath, pszSection, pszKey, pszValue, (size_t)cbValue);
}

int Get_Domain_Simp_User_List(int* pcnUsers, _SIMP_USER_NODE_** pptList)
{
    // The list is always empty: a count of 0 and a null head.
    if (!pcnUsers || !pptList)
        return HOST_E_BAD_ARG;
    *pcnUsers = 0;
    *pptList = nullptr;
    return 0;
}

void Release_Simp_User_List(_SIMP_USER_NODE_* ptList)
{
    // Each node and its name are freed separately.
    while (ptList) {
        _SIMP_USER_NODE_* next = ptList->ptNext;
        free(ptList->pszName);
        free(ptList);
        ptList = next;
    }
}
