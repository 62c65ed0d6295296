// Moves and renames reported as an event pair: the catalogue row of a file, or the rows of a folder
// tree, follow the object to its new place instead of being removed and indexed again.
#pragma once

#include "host/content_event.h"

#include <sqlite3.h>

// Moves a file's LM_Media row from (source storage, from inode, source name) to the target's
// storage, inode, folder and name, with the target's size, mtime, share and home user (and, for an
// image, its orientation when it can be read). User-made values stay with the row. The checksum is
// cleared when size or mtime change. When the key changes (another storage or inode), the rows
// keyed by the media go along (time zone, tags, covers, and every table with a foreign key on
// LM_Media) in the same transaction.
// 0; -22 null record; -errno of stat; 0 (nothing done) for a path on no storage; -192 target in no
// share; -61 no source row; the catalogue's codes (-16, -37, -161).
int Update_File_Move_Event_Info(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo);

// Moves a folder's LM_Folder row to its new place and level and, in the same transaction (foreign
// keys on), shifts the levels below it and gives every folder and media row of the subtree the
// target's share and home user. A stale folder row of the same name in the target folder (a folder
// replaced by the move) is removed with its subtree.
// 0; -22 null record, target or parent not a folder; 0 for a path on no storage; -192 target in no
// share; -61 no source row, a parent neither catalogued nor a media-source root, or a move that
// changed the folder's storage or inode (the caller indexes the target afresh); -153 a home folder
// outside the user's ZeDuzov; -161 ZeDuzov unknown; -12/-22 share path unresolvable; catalogue codes.
int Update_Folder_Move_Event_Info(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo);

// On the caller's connection, inside its transaction: the descendants of a moved folder (not its own
// row) follow it: folder levels shift by nLevelDelta, folders take the new user, and media in the
// folder and below take the new share and user. 0 or a catalogue code.
int Update_Moved_Folder_Subtree(sqlite3* db, const char* pszStorage, long long llFolder, int nLevelDelta,
                                const char* pszShare, const char* pszUser);

// A rename over an existing file ("mv a.jpg b.jpg") replaces b, and no delete event reports it:
// removes (logged to the removed-file list) every row named like the target in the target's folder
// whose inode is not the moved file's. The number of rows removed; 0 for paths on no storage or a
// vanished target; -22 null record; catalogue codes.
int Remove_Files_Replaced_By_Move(const libcontent::_file_event_* ptFrom, const libcontent::_file_event_* ptTo);

// Drops the catalogued subtree of a move's source folder (logged), in one transaction with foreign
// keys on. Used when a folder move cannot carry its rows along. 0 (also when nothing was catalogued
// there or the path is on no storage), -22 null record, catalogue codes.
int Remove_Folder_Move_Source(const libcontent::_file_event_* ptFrom);
