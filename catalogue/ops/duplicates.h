// Duplicates: the copies of one duplicate group, best kept first, and every redundant copy of a
// user's groups. Folder paths come from Lm_Path_Finder, keyed by storage and inode, each folder once.
#pragma once

#include "catalogue/ops/sql_fragments.h"

#include <json-c/json.h>

#include <string>

// Keep rank of the copies of a group (the first is kept): the longer `general_album` text first,
// then the folder class, then the earlier import time; copies equal in all three go by storage and
// inode, so that every call keeps the same one.
//
// Folder class of a path for user U (letters compared without case, as SQL LIKE does; U itself
// matched literally): 3 when the path begins "home/U/ZeDuzov/Backup/" or "Photos/U/Backup/", or is
// "<one folder>/ZeDuzov/U/Backup/..." with that text only once; 2 the same with "SmartUpload";
// else 1. A group's listing tests the folder path (without its leading slash), the redundant list
// folder path + "/" + name, so that there a file lying directly in such a folder has its class.
int Lm_Duplicate_Folder_Class(const char* pszPath, const char* pszUser);

// Appends to ptjList the copies of the group "DE:duplicate:<checksum>:<size>" that the user sees
// (frame size non-zero) and may read, in keep rank. Each is a media item with "path" (its
// catalogue path) and "album": the general albums of the copy that the user owns or receives, as
// album items ("albumID", "name", "is_general_album" and the share states). 0; -22 for a null
// argument or a malformed group ID (at most 32 hex digits and a 64-bit size); a catalogue error.
int List_Duplicate_Album_Medias(const char* pszUser, const char* pszAlbumID, json_object* ptjList);

// Appends to ptjFileList every copy but the kept one of each group the user sees (any frame size),
// as {"id", "path"} with path "/" + folder path + "/" + name ("" when its folder is not
// catalogued). Each media row is ranked exactly once, so neither the kept copy nor a unique file
// is ever listed. No permission test: the removal job checks each file. 0; -22 for a null
// argument; a catalogue error.
int List_User_All_Duplicate_Files(const char* pszUser, json_object* ptjFileList);

// The checksum groups that hold more than one catalogued row, in (md5sum, size) order: the
// candidates of every user's groups, read from the checksum index alone.
#define LM_SQL_DUPLICATE_GROUPS \
    "SELECT md5sum, size FROM LM_Media WHERE md5sum != '' GROUP BY md5sum, size HAVING count(*) > 1"

// The redundant list's one statement: the rows of the view (Lm_Sql_Visible) in those groups, each
// row once, ordered by group: storage, inFile, inPar, name, length(general_album), import time,
// md5sum, size.
std::string Lm_Sql_Duplicate_Copies(const Lm_View_Sql& view);
