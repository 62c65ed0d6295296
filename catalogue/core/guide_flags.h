// First-use guide flags: per user, five booleans in guide_read.json, true while a guide is due.
// A missing user, key or file reads as true; reading never writes the file.
#pragma once

#include "host/json_layer.h"
#include "base/root_path.h"

// The file (logical path). It stays readable by programs that switched to a user: a rewrite
// keeps the file's mode, and a new file gets 0600.
#define LM_GUIDE_READ_PATH LM_INSTALL_ROOT "/etc/guide_read.json"

// A new object (caller owns it) with the five flags of the user; absent ones read true. The
// file is never written by reading. 0, -22 null user, -37 lock not obtained, -12.
int Get_User_Guid_Read_Status(const char* pszUser, json_object*& pStatus);
// Sets one flag of the user. 0; -22 null user or not one of the five keys (file untouched);
// -37; -12; or the write error.
int Set_User_Guide_Status(const char* pszUser, const char* pszKey, int blValue);
