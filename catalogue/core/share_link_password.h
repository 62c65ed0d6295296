// Share-link passwords: salted one-way hashes ("$y$", yescrypt) and their constant-time check.
// A link password is never stored or handed out in the clear.
#pragma once

#include <string>

// The stored form of a password. 0; -22 null or empty password; -errno or -161 when no salt
// or hash could be made.
int Share_Password_Hash(const char* pszPassword, std::string& strHash);

// 1 when the password hashes to the stored form, 0 otherwise (null, empty password or an empty
// or malformed stored form included).
int Share_Password_Matches(const char* pszPassword, const char* pszStored);
