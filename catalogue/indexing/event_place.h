// Where a file event happens: the record's path, its storage, folder and name, the share and home
// user of a place, and the two rows an event looks up first (a medium's type, a folder's level).
#pragma once

#include "catalogue/core/sql_statement.h"
#include "host/content_event.h"

#include <sqlite3.h>

#include <string>

// The path of a record, never read past its field.
std::string Event_Path(const libcontent::_file_event_* ptEvent);

// Storage name of a logical path, or "" when it lies on no storage.
std::string Event_Storage(const std::string& strPath);

// True when the folders on the way to a path are the places its text names: resolving them follows
// no link and no "..". A folder that vanished is judged by its nearest ancestor that exists. False
// for a folder through a link (say, a home folder linked into a share) or one that cannot be resolved.
bool Event_Folders_Are_Real(const std::string& strPath);

// The share of a path and, inside a home, its user and whether the path is the home folder itself.
struct Event_Place {
    std::string strShare;
    std::string strUser;
    bool blHome = false;
    bool blPureUserHome = false;
};

// The place as the host names it: the share's own name. 0; -192 in no share; the look-up's code.
int Event_Place_Of(const std::string& strPath, Event_Place& place);

// The place as the catalogue's rows hold it in `share_folder` and `user`: "Home" and the owner inside
// a home, the share's name and '' elsewhere. 0, or -192 in no share or a home path without its user.
int Event_Row_Place_Of(const std::string& strPath, Event_Place& place);

// The `type` of the media row (storage, inode): 1 with a row, 0 without, -37 / -161.
int Event_Media_Type(sqlite3* pSqlite, const std::string& strStorage, long long llInode, std::string& strType);

// The `level` of the folder row (storage, inode) into *pnLevel when given: 1 with a row, 0 without,
// -37 / -161.
int Event_Folder_Level(sqlite3* pSqlite, const std::string& strStorage, long long llInode, int* pnLevel);

// Runs an UPDATE of one row: 0 when it changed a row, -61 when it changed none, or Run's code.
int Event_Update_Row(Lm_Statement& update);
