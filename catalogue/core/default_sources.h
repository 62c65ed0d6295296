// Which of the default shared sources ("Photos", "Lumaro") a user gets.
// One rule for the settings' default lists and the catalogue's source rows alike.
#pragma once

#include <string>

// 1 when the share exists, the host reports its real name as exactly pszShare, its folder
// is known and the user's privilege on it is obtained and is not "none"; 0 otherwise (null
// arguments included). The share's folder goes to pstrPath when given.
int Is_Default_Source_Usable_By_User(const char* pszUser, const char* pszShare,
                                     std::string* pstrPath = nullptr);

// 1 when the share exists and its real name is exactly pszShare; its folder (when known)
// goes to pstrPath. 0 otherwise.
int Is_Default_Source_Present(const char* pszShare, std::string* pstrPath = nullptr);
