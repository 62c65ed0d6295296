// Full synchronisation of the media sources: the run over every home and configured share, the
// moved-share procedure, the apply phase (moves, deletions, additions, folder times), the status
// file dbsync_status and the emptying of the work tables.
#pragma once

#include "base/root_path.h"

#include <sqlite3.h>

#include <string>
#include <vector>

// "busy" while a synchronisation runs, "idle" otherwise (first line; written atomically).
#define LM_DBSYNC_STATUS_PATH LM_INSTALL_ROOT "/etc/dbsync_status"

// One file to add, a page of them at a time.
typedef struct _sync_file_info_ {
    std::string strStorage;
    std::string strName;
    long long inFile = 0;
    long long inPar = 0;
} T_SYNC_FILE_INFO;

// The whole synchronisation. 0; -193 no media-source list in "@General" (nothing touched); the
// failure of emptying the work tables (nothing else is done then); the open failure of the apply
// phase; a failed query of the user and share clean-up; the last share removal's result.
// A run that is killed leaves work that the next run finishes: folder times are stored only with
// or after the changes below them, and a moved share's saved user data is kept until restored.
int Start_Media_Source_Sync();

// Writes "<text>\n" to dbsync_status through a ".tmp" file and a rename; a file that cannot be
// written leaves the old status. Not synced: a crash may bring back the status before.
void Set_Database_Sync_Status(const char* pszStatus);

// Empties Folder_Check and File_Check (with blClearSearch also resets the search markers of
// media, folders and albums) in one transaction that commits only when every statement succeeded.
// 0, or the open's / a statement's failure (-16, -37, -161): then nothing was changed.
int Clear_Database_Search_Sync_Data(int blClearSearch);

// Copies a share's catalogued tree (storage pszOldStorage, root inode llOldInode) into old_tree and
// old_tree_tag under virtual paths starting at pszRoot ("/Share"). The tables are emptied first (of
// this share's rows only while another share's restore is due). 0 when the whole copy committed; a
// negative code otherwise (the old copy is gone then).
int Build_Old_Path_Temp_Table(const char* pszRoot, const char* pszName, const char* pszOldStorage,
                              long long llOldInode);

// Row callbacks of Sqlite_Query_With_Callback for the apply phase; the context is the open
// connection (for Callback_Sync_Add_File, a std::vector<T_SYNC_FILE_INFO>).
// Pairing of one 'A' row (storage, inFile, inPar, name, type, mtime, size, share_folder, user):
// with a 'D' row of the same storage and inode and the same type, and the same name or the same
// size and mtime, the two become 'MT'/'MF' and the media row moves (md5sum cleared when size or
// mtime changed). 0, or 1 on a statement failure (stops the query).
int Callback_Find_Pair_File(void* pContext, int nColumns, char** ppszValues, char** ppszNames);
// One 'A' folder row (storage, inFile, inPar, name, level, user) whose inode has a catalogue row at
// another place (its 'D' row, if any, becomes 'MF'): the folder row moves, and its subtree's levels,
// users and media shares follow.
int Callback_Find_Pair_Folder(void* pContext, int nColumns, char** ppszValues, char** ppszNames);
// Removal of a vanished folder with its subtree / of one vanished file (storage, inFile), logged to
// the removed-file list. The connection must enforce foreign keys. 0, or 1 on failure.
int Callback_Sync_Delete_Folder(void* pContext, int nColumns, char** ppszValues, char** ppszNames);
int Callback_Sync_Delete_File(void* pContext, int nColumns, char** ppszValues, char** ppszNames);
// Appends one row (storage, inFile, inPar, name) to the page vector. 0.
int Callback_Sync_Add_File(void* pContext, int nColumns, char** ppszValues, char** ppszNames);
