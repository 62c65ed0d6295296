// The host's accounts and homes: user lookups, IDs, the user list, home availability.
// Every lookup keeps "no such account" (-87) apart from "could not look it up" (-5).
#pragma once

#include <sys/types.h>

#include "host/shares.h"

// Result codes of the account, share and path lookups of the host (see also shares.h).
// A caller that removes data because something "does not exist" must act only on the
// absent codes, never on HOST_E_LOOKUP.
#define HOST_E_NOT_FOUND (-2)   // a path or file does not exist
#define HOST_E_LOOKUP (-5)      // the host's account or share records are unreadable or malformed
#define HOST_E_BAD_ARG (-22)    // null or malformed argument
#define HOST_E_NO_SHARE (-61)   // no share of that name
#define HOST_E_SHARE_GONE (-74) // a path whose first component names no share, or in no share
#define HOST_E_TOO_LONG (-75)   // the answer does not fit the caller's buffer
#define HOST_E_NO_USER (-87)    // no account of that name

// The folder that holds every user's home folder ("/volume1/home"); a user's home is
// that folder joined with the user name. Its virtual form is "/home".
#define HOST_HOME_ROOT "/volume1/home"
// The host's authentication type of local accounts (what Hostapi_Cgi_Get_User_Auth_Type
// gives for them); every account of the stand-in is local.
#define HOST_AUTH_LOCAL 0

// uid and gid of an account (either output may be null); idAuthType is not looked at.
// 0, HOST_E_NO_USER, HOST_E_LOOKUP, HOST_E_BAD_ARG.
int Get_Nas_User_Ids(int idAuthType, const char* pszUser, uid_t* puid, gid_t* pgid);
// The same with the arguments of the application library.
int Hostapi_Get_User_Ids(const char* pszUser, uid_t* puid, gid_t* pgid, int idAuthType = -1);

// The local account names joined by "," (no trailing comma), in the order of the host's
// records. With a null buffer only *pcbNeeded is set: the length of the list without its
// terminator (allocate one byte more). With a buffer: the list and its terminator; -75 when
// cbBuffer is too small (*pcbNeeded still set). 0 or HOST_E_LOOKUP. pcbNeeded may be null
// when a buffer is given.
int Hostapi_Get_User_Name_List(char* pszBuffer, int cbBuffer, int* pcbNeeded);

// 0 when the user's home folder is available (the account exists, is not disabled, has a
// home and its folder exists); -2 when it has none (no home, disabled, or the folder is
// missing); HOST_E_NO_USER; HOST_E_LOOKUP; HOST_E_BAD_ARG.
int Hostapi_Is_Home_Share_Available_For_User(int idAuthType, int idReserved, const char* pszUser);

// The home root HOST_HOME_ROOT into pszBuffer (cbBuffer bytes with terminator). 0, -22, -75.
int Hostapi_Get_Home_Root_Dir_Path(int cbBuffer, char* pszBuffer, int idReserved = 0);

// 1 when the user may use the application (an existing account that is not disabled),
// 0 otherwise, also when the records cannot be read (never negative: callers test truth).
int Hostapi_Is_App_Accessible(const char* pszUser, const char* pszApplication);

// 1 for an administrator account, 0 for another account; HOST_E_NO_USER, HOST_E_LOOKUP.
int Hostapi_Is_User_Administrator(const char* pszUser);
// 1 for a disabled account, 0 for an enabled one; HOST_E_NO_USER, HOST_E_LOOKUP.
int Hostapi_Is_User_Disabled(const char* pszUser);

// One value of a host conf file (logical path) into pszValue (cbValue bytes): 0; -2 for a
// missing file, -74 for a missing section, -42 for a missing key, -75 when it does not fit.
int Hostapi_Get_Conf_File_String_Value(const char* pszPath, const char* pszSection,
                                       const char* pszKey, char* pszValue, int cbValue);

// Domain users of the host. The stand-in has no domain: the list is always empty.
struct _SIMP_USER_NODE_ {
    _SIMP_USER_NODE_* ptNext;
    char* pszName;
};
// 0 with *pcnUsers the count and *pptList the list (null when empty); -22 for null outputs.
int Get_Domain_Simp_User_List(int* pcnUsers, _SIMP_USER_NODE_** pptList);
void Release_Simp_User_List(_SIMP_USER_NODE_* ptList);
