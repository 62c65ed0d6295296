// The file-event dispatcher the host's content-event service calls once per event (libvisara
// exports it), and the small catalogue operations only it uses.
#pragma once

#include "host/content_event.h"

// Checks one event (a move arrives as the move-from record plus the move-to record), chooses the
// catalogue operation for its kind and retries it once when the catalogue stayed busy. Neither
// record is kept, freed or changed. From the first event on the process keeps one catalogue
// connection open between events (kept_connection.h).
// 0 or the operation's non-negative result (1: a deleted folder whose share still exists);
// -22 null event or a malformed thumbnail-finish path; -153 the file (or move target) is of no
// media kind; -161 no media ID on the thumbnail path; -192 path in no share; -16/-37 still busy;
// otherwise the operation's code. Dropped events (a vanished path, or a record whose folders are not
// where its path says: a link on the way), ignored kinds and paths outside every storage give 0.
int Sync_LM_Database_Event(libcontent::PT_EVENT ptEvent, libcontent::PT_EVENT ptMoveTo);

// Stores a folder's modification time (keyed by the path's lstat inode). 0; 0 for a path on no
// storage; -22 null or vanished; -61 no row; catalogue codes.
int Update_Folder_Mtime(const libcontent::_file_event_* ptEvent);

// Removes the media row of the event's inode on the path's storage (logged to the removed-file list
// when bAdd2Log). 0 also when there was no row or the path is on no storage; -22 null; catalogue codes.
int Remove_File(const libcontent::_file_event_* ptEvent, bool bAdd2Log);

// Removes the catalogued folder of the event's inode with its subtree, then forgets the share's
// media-source rows when the host says definitely that the share no longer exists. Compacts the
// catalogue after a removal. 1 when the share still exists; 0; -22 null; -61 no such folder; -192
// path in no share; catalogue codes. (The path form of the same name is the removal module's.)
int Remove_Folder(const libcontent::_file_event_* ptEvent);

// Refreshes a modified file's row: mtime, size, thumbnail flag and, for images, pixel size and
// orientation when they can be read; the checksum is cleared when size or mtime changed.
// 0; 0 for a path on no storage; -22 null, vanished or not a regular file; -61 no row; catalogue codes.
int Update_File_Mtime_Size_Orientation(const libcontent::_file_event_* ptEvent);

// After a finished thumbnail: the row's mtime, size, measures and thumbnail flag from the file at
// its catalogued path. 0; -22 null storage or the path is no regular file; -61 no row; path and
// catalogue codes.
int Update_File_Thumbnail_Mtime(const char* pszStorage, long long llInode);
