// Smart albums of libvisara: the root albums, a user's scene sub-albums, their covers, periods and
// pages, the user's scene choices, the scene album search and the read check that covers use.
#pragma once

// Album IDs: "DE:face" and "DE:scene" are the roots; an ID whose first 7 characters are "DE:face"
// is a people ID, one whose first 8 are "DE:scene" a scene ID, and a scene sub-album's label is the
// ID from its 10th character on (the separator before it is not looked at), compared byte for byte.
// A kind switched off by the administrator behaves as if its albums did not exist (-61). A scene
// album exists for a user while a file he may see carries its label and is not hidden by him in it.
//
// Every function but List_AI_Album opens one smart-album manager for the call (the people root's
// covers one more for the group list and one for each group's cover, as the people services do,
// since a manager holds one group listing). Results: 0; -12 a JSON value not made (entries
// appended before it stay); -22 bad argument; -37 catalogue busy or locked; -61 kind off, no such
// album for the user, image not in the album, nothing to change; -153 a people album ID where the
// people services answer instead; -161 any other catalogue failure. Results are appended to the
// caller's container; a failure appends nothing further.

#include "smart/smartdb.h"

#include <json-c/json.h>

#include <string>
#include <vector>

// Read permission of one catalogued file for a user, as the covers and the people services need it:
// 0 when the user may read it; the path lookup's negative result (-22 malformed ID or a real path
// that no longer resolves, -61 not catalogued, -37, -161, the open's error); -61 when the file is
// gone after the lookup; -1 when the host refuses the user or gives no read bit. The catalogue
// lookup uses its own connection.
int Check_File_Read_Permission(const char* pszUser, const char* pszImgID);

// Appends {"albumID", "type", "name"} for "DE:face" ("face") then "DE:scene" ("scene"), each when
// its kind is on. Opens no catalogue.
int List_AI_Album(json_object* ptjAlbumList);

// The user's scene sub-albums, hidden ones too, ordered by pszOrderBy ("count" or "name"; else
// -22), ascending when blAsc: {"albumID", "name" (the label), "status" (1 shown, 0 hidden),
// "count"}. An album type other than "scene" gives -61.
int List_Sub_AI_Album(const char* pszUser, const char* pszAlbumType, const char* pszOrderBy, int blAsc,
                      json_object* ptjAlbumList);

// The covers of an album and its size. pszAlbumType receives a malloc'd "face" or "scene" (the
// caller frees it) for a people or scene ID, and is left as it was for any other ID (-61).
//   "DE:face": the first four of the user's groups, each with the group's cover record and its
//     "count"; a group without a usable cover leaves its place empty. nItemsInAlbum: the groups.
//   "DE:scene": from the shown albums, most files first, the first readable cover of each until
//     four are found, {"id", "mtime", "orientation", "thumbnail"}. nItemsInAlbum: the shown albums.
//   a scene sub-album: its first readable cover (the user's choice first, then the closest scene
//     match). nItemsInAlbum: the files the user shows in it.
// A person's album gives -153.
int Get_AI_Album_Cover(const char* pszUser, const char* pszAlbumID, json_object* ptjCoverList, int& nItemsInAlbum,
                       char*& pszAlbumType);

// The user's shown files of a scene sub-album per local day (show modes 1 and 4), month (2) or
// year (3), one member per period: the period text and its count. The root gives -61.
int Get_AI_Album_Timespan(const char* pszUser, const char* pszAlbumID, int iShowMode, json_object* ptjTimeObj);

// One page (nNum files from nOffset) of a scene sub-album's shown files with a capture time in
// [tStart, tEnd], by capture time, ascending when blAsc: {"id", "name", "type", "description",
// "orientation", "size", "width", "height", "thumbnail", "duration", "mtime", "timestamp", "time",
// "favorite"}.
int List_Media_In_AI_Album_By_Time(const char* pszUser, const char* pszAlbumID, long tStart, long tEnd, int blAsc,
                                   int nNum, int nOffset, json_object* ptjMediaList);

// Shows (1) or hides (0) the listed scene sub-albums that exist for the user, in list order; other
// IDs are skipped; -61 when none exists. Each album is written alone: a failure keeps the earlier.
int Set_Scene_Album_State(const char* pszUser, json_object* ptjAlbumIDList, int iShowState);

// Makes pszImageID the user's cover of a scene sub-album; -61 unless it is one of the files he
// shows in that album.
int Set_Scene_Album_Cover(const char* pszUser, const char* pszAlbumID, const char* pszImageID);

// Shows (1) or hides (0) the listed files inside one scene sub-album for the user: those he may see
// are written in list order, others skipped; -61 when none is his. Whether a file carries the
// label is not tested. Each file is written alone: a failure keeps the earlier.
int Set_Media_Scene_State(const char* pszUser, const char* pszAlbumID, json_object* ptjImageIDList, int iShowState);

// Sets vExistFlag[i] (the vector sized to vSceneID, new flags false) for each label that exists
// for the user on oDB, whose per-user media view the caller built; true when one was set. A failed
// listing gives false and leaves the flags, so the callers answer -61 rather than a database error.
bool Check_Scene_Existence(SmartDB::DBManager& oDB, const char* pszUser, const std::vector<std::string>& vSceneID,
                           std::vector<bool>& vExistFlag);

// The user's shown scene albums, most files first, that have a display name in any language
// containing pszKeyword, ASCII letters compared without case and every other byte exactly:
// {"albumID", "name" (the label), "count"}. 0 with nothing appended when the scene kind is off.
int Search_Scene_Album(const char* pszUser, const char* pszKeyword, json_object* ptjSceneAlbumList);
