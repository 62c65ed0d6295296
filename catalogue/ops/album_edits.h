// Album edits: chosen covers, names, listing direction, creating general albums, adding and removing
// their media, deleting custom and general albums, and a general album's owner.
#pragma once

#include <sqlite3.h>

#include <json-c/json.h>

// A name the user already gives another album of the same kind.
#define LM_E_ALBUM_NAME_TAKEN (-114)
// The new album's ID is taken: another album was made in the same second (EAGAIN's number).
#define LM_E_ALBUM_ID_TAKEN (-11)

// A cover box that is no box of the picture (EDOM's number).
#define LM_E_COVER_BOX (-33)

// Records the user's chosen cover of an album: the media (a media ID) and, for a person album
// ("DE:people..."), its box, a JSON list of exactly four elements (plain JSON text in `bbox`; the
// empty text without one). A box given for any album is x, y, width and height, finite numbers
// not below 0, lying within the picture as its catalogue row gives it (width by height, or height
// by width for an orientation that turns it). A general or custom album takes a cover from its
// owner only, and only a media that is a member by whole element. 0; -22 (null, malformed media ID,
// no box for a person album, not a member, unreadable album number); LM_E_COVER_BOX (a box that is
// none, or outside the picture); -2 no album; -13 not the owner; -153 "DE:recent", "DE:location"
// and the duplicate albums; a catalogue error.
int Set_Album_Cover(const char* pszUser, const char* pszAlbumID, const char* pszImageID, json_object* ptjlBbox);

// Renames a general or custom album of the user's (no other album of his of that kind may bear the
// name, its own current name included: -114), or names a person album for this user alone, in
// LM_People_Name (albumID, user, name), a work table of the schema step. 0; -22; -2; -13; -114;
// -153 for other kinds; a catalogue error.
int Set_Album_Name(const char* pszUser, const char* pszAlbumID, const char* pszName);

// The listing direction of the user's own general album. 0; -22; -2; -13; -153 for other kinds; a
// catalogue error.
int Set_Album_Order(const char* pszUser, const char* pszAlbumID, int blAscending);

// The number of the user's general albums bearing exactly that name (0 when free); -22 or a
// catalogue error.
int Is_Album_Name_Exists(const char* pszUser, const char* pszName);

// Creates the user's general album "GE:<now>" from the media of pszMedias (the JSON text of a
// non-empty list of media IDs), keeping those the user may read, in order (others, malformed IDs
// and uncatalogued files are left out without a word; none may be left). Sharing: bit 1 with
// blShare when blShareToAllUser or a user list is given, bit 2 with blShare and blShareLink; an
// LM_Share row whenever blShareToAllUser or a user list is given. One transaction: nothing is kept
// on any failure. On 0 pszIdBuf holds the new ID (malloc'd, the caller frees it). -22; -114 the user
// has a general album of that name; -11 the ID is taken (another album made in the same second);
// a catalogue error.
int Add_General_Album(const char* pszName, const char* pszMedias, const char* pszUser, int blShare,
                      int blShareToAllUser, json_object* ptjlShareUserList, int blShareLink, int blSet_General,
                      char*& pszIdBuf);

// On an open connection (inside the caller's transaction), writes the album's recipients' row
// anew: owner, share_to the JSON text of the dummy 0 followed by the names of ptjlNames (none when
// null), and `all`. 0, -12 or a catalogue error.
int Lm_Write_Album_Recipients(sqlite3* pSqlite, const char* pszAlbumID, const char* pszUser, int blAll,
                              json_object* ptjlNames);

// On an open connection (inside the caller's transaction), adds general album number ltID to the
// member list of each media of ptjImgList (a JSON list of media IDs, all checked before any write);
// a media already holding it keeps its list unchanged. 0; -22 for a malformed ID; a catalogue error.
int Add_Medias_Into_CusGenAblum(sqlite3* pSqlite, long ltID, json_object* ptjImgList);

// Adds media to the user's own general album: every ID of pszMediaList (the JSON text of a
// non-empty list) is checked first, those the owner may not read are left out, and the rest and the
// album's mtime are written in one transaction. 0; -22; -2; -13; a catalogue error.
int Invite_Into_General_Album(const char* pszUser, const char* pszAlbumID, const char* pszMediaList);

// Removes media from the user's own general album, with every user's chosen cover of the album that
// shows one of them, and sets its mtime; one transaction. 0; -22; -2; -13; a catalogue error.
int Kick_From_General_Album(const char* pszUser, const char* pszAlbumID, const char* pszMediaList);

// Deletes the listed custom and general albums (a JSON list of album IDs) when the user owns every
// one; otherwise nothing goes. Each album then goes in its own transaction (Delete_Single_Album). The
// share-link records are the caller's. 0; -22 (no list, another kind); -2; -13; a catalogue error.
int Delete_Album(const char* pszUser, json_object* ptjlAlbumID);
int Delete_Single_Album(const char* pszAlbumID);

// The statements of one album's deletion on an open connection, inside the caller's transaction:
// the album number leaves every member list (rebuilt element by element), then its rows leave
// LM_Album_Cover, LM_Share, LM_Album_Order and LM_Album. 0; -22 for an ID that is not "GE:<n>" or
// "CU:<n>"; a catalogue error.
int Lm_Delete_Album_Rows(sqlite3* pSqlite, const char* pszAlbumID);

// The owner of a general album (first two letters "GE" in any case), malloc'd into pszUser (left
// null when the row names none; null first on every path). 0; -22; -2; a catalogue error.
int Get_General_Album_Creator(const char* pszAlbumID, char*& pszUser);
