// Folder comparison of the full synchronisation: walks one media source, marks what is new ('A'),
// gone ('D') and compared ('M') in the work tables File_Check and Folder_Check, and repairs
// rewritten files and renamed subfolders on the spot.
#pragma once

#include <sqlite3.h>

// A folder's catalogued files as the comparison reads them (?1 storage, ?2 the folder's inode), all
// from the index LM_INDEX_MEDIA_FOLDER_FILES (the mtime term, true of every row, is its condition).
#define LM_SQL_COMPARE_FOLDER_FILES                                                                         \
    "SELECT `inFile`, `name`, `type`, `mtime`, `size` FROM LM_Media WHERE `storage` = ?1 AND `inPar` = ?2 " \
    "AND `mtime` IS NOT NULL;"
// A folder's catalogued subfolders as the comparison reads them (?1 storage, ?2 the folder's inode),
// through the index LM_INDEX_FOLDER_PARENT whatever the statistics say: they are few of all the
// folders, and the statistics the install's maintenance event gathers from a handful of folders had
// the planner scan every folder row for each folder compared (a cost that grows with the square of
// the folders).
#define LM_SQL_COMPARE_SUBFOLDERS \
    "SELECT `inFile`, `inPar`, `name`, `time` FROM LM_Folder WHERE `storage` = ?1 AND unlikely(`inPar` = ?2);"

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
