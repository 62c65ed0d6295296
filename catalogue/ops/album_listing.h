// Album listing and covers: the kind of one album, a user's album overview, the sub-albums of the
// place and duplicate aggregates, their countries, album covers and the item number of an album.
#pragma once

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/album_members.h"
#include "catalogue/ops/sql_fragments.h"

#include <json-c/json.h>

#include <string>

// Every function opens its own read connection, runs its statements in one read snapshot and
// closes it; the forms that take a connection run inside the caller's snapshot. JSON containers
// are the caller's, filled in place. A user is required ("visitors" have no album listing).

// The kind word of an album ("recent", "location", "duplicate", "general" ...) as a new heap
// string (malloc; the caller frees it) and whether it is a leaf album (0 for the aggregates
// "DE:location" and "DE:duplicate"). Every ID that begins "DE:duplicate" is a duplicate album
// without a catalogue read. 0; -22 null; -2 no such album; -161 the existence test failed or the
// album has no type.
int Get_Default_Album_Type(const char* pszAlbumID, char*& pszTypeBuf, int& blSubalbumBuf);

// Fills ptjObj with the lists "smart" (the default albums, the user's custom albums, then the
// duplicate aggregate), "general" (the user's own general albums, their share states completed
// from the share-link store) and "share_to_me" (albums of others shared with the user by name or
// with everybody). pszOrder "mtime" and "name" sort by those columns ("name" naturally); any other
// order by the latest capture time of each album's media, computed for every listed album in one
// pass, albums without media after all others when ascending. The user's default sources are
// made first when missing. 0, -22, or a failure (the lists placed before it stay).
int List_All_Album(const char* pszUser, const char* pszOrder, int blAsc, json_object* ptjObj);

// Appends the sub-albums of pszType "location" or "duplicate" (else -22):
//   location: the place albums holding media the user sees (whatever their frame size), by country
//     code, then by "mtime", "name" or (any other order) their latest visible capture time in the
//     asked direction; with the "default" names and the "en-US" ones beside them ("" without).
//   duplicate: the user's duplicate groups (two or more listable copies he sees with one checksum
//     and size), newest first whatever the order.
// nLimit > 0 lists that many at most. pszLanguage must be given; the listing is the same for all.
// 0, -22, or a catalogue error (the items appended before it stay).
int List_Subalbum(const char* pszUser, const char* pszLanguage, const char* pszOrder, int blAsc, const char* pszType,
                  int nLimit, json_object* ptjList);
int Lm_List_Subalbum(sqlite3* pSqlite, const char* pszUser, const char* pszOrder, int blAsc, const char* pszType,
                     int nLimit, json_object* ptjList);

// 1 for the sub-album types "location" and "duplicate", 0 for anything else.
int Is_Valid_Subalbum_Type(const char* pszType);

// The location branch of the sub-album listing, on an open connection.
int Location_Album_List_Merge(sqlite3* pSqlite, const char* pszUser, const char* pszOrder, int blAsc, int nLimit,
                              json_object* ptjList);

// Appends one item per country code of the "default" names of the place albums the user's listing
// shows (places of media in his view) ("country_code",
// "country"; empty values left out) with its "country_en-US" ("" without), by "country" when
// pszOrder is "name", else in the order the places were made, naturally and in the asked
// direction. 0, -22, or the first query's failure.
int List_All_Country_Of_Album(const char* pszUser, const char* pszLanguage, const char* pszOrder, int blAsc,
                              json_object* ptjList);

// The number of sub-albums of "location" or "duplicate" the user sees, as listed above.
// 0; -22 for another kind; a catalogue error.
int Get_Subalbum_Number(sqlite3* pSqlite, const char* pszUser, const char* pszKind, int& nNumber);

// The number of items the user sees in the album (sub-albums for the aggregates, listable members
// for the others) and, for a general album, the direction stored for this user (0 for everyone but
// the owner). 0; -22 null, an album without members of its own, an unreadable number or group;
// -2 no such album; -13 a custom or general album the user may not open; a catalogue error.
int Get_Album_Item_Number_Order(const char* pszUser, const char* pszAlbumID, int& nItemsInAlbumBuf, int& blAscending);

// The covers of an album as a new JSON list handed to the caller (who frees it; it may be empty):
// at most one for an album, four for "DE:location" and "DE:duplicate". A cover is the user's chosen
// one (a general album: its owner's, for every viewer), else the newest listable member the viewer
// sees ("DE:recent": the last imported). 0; -22; -2 no such album; -13 a custom or general album
// the user may not open; a catalogue error. On failure *pptjCoverBuf is left as it was.
int Get_Album_Cover(const char* pszUser, const char* pszAlbumID, json_object** pptjCoverBuf);

// Inner steps of the covers, on an open connection, each appending to ptjList:
// the chosen cover of one album (1 found, 0 none, -13 no access, a catalogue error);
int Get_Cover_User_Set(sqlite3* pSqlite, const char* pszUser, const char* pszAlbumID, json_object* ptjList);
// the covers of "DE:location": the user's chosen place covers, then the first places without one;
int Get_Four_Subalbum_Cover(sqlite3* pSqlite, const char* pszUser, const char* pszAlbumID, json_object* ptjList);
// the covers of "DE:duplicate": the newest copy of each of the four newest groups.
int Get_Four_Similar_Album_Cover(sqlite3* pSqlite, const char* pszUser, json_object* ptjList);

// The SQL of the place and duplicate listings in a view without the frame test (Lm_Sql_Visible,
// user ":user"), and of the newest member of an album (alias m), for the listings and plan checks.
std::string Lm_Location_List_Sql(const Lm_View_Sql& view, const char* pszOrder, int blAsc, int nLimit);
std::string Lm_Duplicate_List_Sql(const Lm_View_Sql& view, int nLimit);
std::string Lm_Newest_Member_Sql(const Lm_Album_Members& members);
