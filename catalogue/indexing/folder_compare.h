// Folder comparison of the full synchronisation: walks one media source, marks what is new ('A'),
// gone ('D') and compared ('M') in the work tables File_Check and Folder_Check, and repairs
// rewritten files and renamed subfolders on the spot.
#pragma once

#include <sqlite3.h>

// Compares the folder pszPath (relative to fdBase; a logical absolute path with AT_FDCWD) at
// nLevel, then its subfolders. pszUser is the home user or null. Work rows and repairs are written
// in short transactions on pSqlite (an autocommit connection). A folder without a row gets one
// with time 0, and its entries become 'A' rows like any new entry (so items moved into it pair).
// A folder that cannot be opened or read (open, fdopendir, readdir or an entry's lstat failing)
// gives minus errno and marks nothing below it; its stored time and its parents' are set to 0.
// 0; -22 missing or not a folder; -37; -161; -12; -errno.
int Check_Share_Folder(sqlite3* pSqlite, const char* pszStorage, int fdBase, const char* pszPath, int nLevel,
                       const char* pszShare, const char* pszUser);

// Compares one media source given by its path (a share's folder or a user's ZeDuzov) at level 0.
// A source whose root cannot be resolved, stat'ed or placed in a share is skipped. 0 or
// Check_Share_Folder's / the indexing's result (for reporting; the synchronisation goes on either
// way); -22 skipped.
int Check_Single_Media_Source(const char* pszPath);
