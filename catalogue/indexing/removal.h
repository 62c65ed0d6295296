// Removal from the catalogue: one media file, a folder with its subtree, a share, a user; the
// removed-file list entries for the recognition program and the location-album clean-up.
// Media rows are deleted only on connections with foreign keys on, so their dependent rows go too.
#pragma once

#include "catalogue/indexing/removed_list.h"

#include <sqlite3.h>

#include <vector>

class Kept_Statements;

// Removes one media row with its covers, tags and (when it was the last member) its location
// album, on a connection of its own; then, with bAdd2Log, adds it to the removed-file list (also
// when it had no row or the catalogue failed). 0; -61 no row; the open's or a statement's failure.
int Remove_File_Inner(const char* pszStorage, long long llInode, bool bAdd2Log);

// The same removal for many files on the caller's connection (foreign keys on, as
// Sqlite_Open_Transaction_FK_Lumaro gives), each statement prepared once, so that a batch goes in
// one transaction; location albums left without members go at the end. Files without a row are
// skipped. Nothing is written to the removed-file list. 0 or a statement's failure.
int Remove_Files_Rows(sqlite3* pSqlite, const std::vector<LM_Removed_File>& vFiles);

// Deletes the location album of the media's place (covers, place rows, share rows, album) when the
// media is its only member; the media row still exists while this runs. 0 or a statement's failure.
int Remove_Smart_Album_If_File_Last_One(sqlite3* pSqlite, const char* pszStorage, long long llInode);
// The same with its query kept for a run of many files (prepared on the first).
int Remove_Smart_Album_If_File_Last_One(Kept_Statements& kept, sqlite3* pSqlite, const char* pszStorage,
                                        long long llInode);

// Removes a catalogued folder with its files and subfolders on the caller's connection (which must
// enforce foreign keys: a plain connection, or Sqlite_Open_Transaction_FK_Lumaro). Each removed
// file is listed once in vBatch; nothing is written to the removed-file list. With
// bRemoveEmptyAlbum, location albums left without members afterwards are deleted.
// 0; -37 busy; -161; a statement's failure. Rows deleted before a failure stay deleted unless the
// caller rolls its transaction back.
int Remove_Folder_Files_Batch(sqlite3* pSqlite, const char* pszStorage, long long llFolderInode,
                              bool bRemoveEmptyAlbum, std::vector<LM_Removed_File>& vBatch);
// The same, appending the batch to the removed-file list at the end (whatever the result).
int Remove_Folder_Files_Inner(sqlite3* pSqlite, const char* pszStorage, long long llFolderInode,
                              bool bRemoveEmptyAlbum);

// Removes a share's catalogued tree and its media-source rows in one transaction, then lists the
// removed media. The settings file is the caller's business. No result.
void Remove_Share_Folder_From_Database(const char* pszShare);

// Removes a user's catalogue data in one transaction: the user out of share recipient lists, the
// user's shares, covers, albums, media sources, folders, the media of the user's home and their
// tags (not the tags the user put on other people's media); then lists the media and compacts the
// catalogue. No result.
void Remove_User_From_Database(const char* pszUser);

// Remove_File_Inner(storage, inode, true) for a media ID. -22 null; the ID's failure codes.
int Remove_File_By_ID(const char* pszID);

// Removes the catalogued subtree of a folder that still exists on disk, in one transaction, then
// lists the removed media and compacts the catalogue. When the folder was a share's root and the
// host answers that the share does not exist, the share is forgotten (media-source rows and
// settings); a failed host lookup forgets nothing. 0; -22; minus errno of lstat; the removal's
// failure.
int Remove_Folder(const char* pszPath);

// Tells the recognition program that media were removed: SIGRTMIN, by number, to the "visagent"
// daemon found through its lock file. 1 when it was told, 0 when none runs.
int Signal_Recognition_Removed();

// Row callbacks of Sqlite_Query_With_Callback.
// "number" (int), "country", "state" (text), "city" (int64) into a JSON dictionary; NULLs skipped.
int Callback_Media_Location_Tag(void* pContent, int nColumns, char** ppszValues, char** ppszNames);
// "storage" (text, "" for NULL) and "inFile" (int64) into a JSON dictionary.
int Callback_Folder_ID(void* pContent, int nColumns, char** ppszValues, char** ppszNames);
// The first column as a decimal 64-bit integer into a std::set<long long>.
int Callback_Remove_Files_ID_SET(void* pContent, int nColumns, char** ppszValues, char** ppszNames);
