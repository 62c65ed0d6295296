// User and media-source initialisation in the catalogue: the user's ZeDuzov folder and its
// folder rows, the sources "Home", "Photos" and "Lumaro", and single sources added or removed.
#pragma once

#include <functional>

// 0 when the user has the sources "Home" and (where the user may access that share) "Photos"
// and at least two folder rows of levels 0 or -1; -61 otherwise; -22 null; an open or query
// error.
int Check_User_Database_Default_Source_Exists(const char* pszUser);

// Initial_Create_User_LM_Folder_Database when Check_User_Database_Default_Source_Exists does
// not find the user's default sources. 0 when they exist or were made, or the first error.
int Ensure_User_Default_Sources(const char* pszUser);

// Initialises a user: the ZeDuzov folder made as the user, its folder rows and the "Home"
// source (when the home is available), then "Photos" and "Lumaro" where the user may access
// them, in the catalogue and in the settings. 0 or the first error (-22 null; -161 the home's
// rows not written; -errno of fork or wait; minus mkdir's exit status).
int Initial_Create_User_LM_Folder_Database(const char* pszUser);

// Writes the "Home" source and the folder rows of levels -2 ("home"), -1 (the user) and 0
// (ZeDuzov) under the lock on the catalogue file. 0 (also when the path is on no storage);
// -22 null or unreadable path; -37 lock not obtained; -errno; or a database error.
int Initialize_Database_User_Folder(const char* pszUser, const char* pszPath);

// One transaction: the source row and the folder row of the share's root. 0 (also when the
// path is on no storage); -22 null or unreadable path; -errno; or a database error (a failed
// COMMIT included).
int Add_Database_User_Media_Source(const char* pszUser, const char* pszShare, const char* pszPath);

// Deletes the user's album covers that show media of the share, then the user's source row.
// 0, -22 null, or a database error.
int Remove_Databse_User_Media_Source(const char* pszUser, const char* pszShare);

// Deletes every user's source row of the share. 0, -22 null, or a database error.
int Remove_Share_Folder_From_Source_Table(const char* pszShare);

// Row callback (Sqlite_Query_With_Callback): appends the value of every column named "user" or
// "source_name" to the JSON list in pContext (null as ""); returns 0.
int Callback_User_Source_List_Database(void* pContext, int nColumns, char** ppszValues, char** ppszNames);

// Every home media folder ("ZeDuzov") that its owner can reach (User_Can_Reach_Path): the local
// users whose home share is available, in the host's order, then the domain users. fnHome gets the
// user and the folder's logical path.
void Each_Reachable_Home_Media_Folder(const std::function<void(const char* pszUser, const char* pszFolder)>& fnHome);
