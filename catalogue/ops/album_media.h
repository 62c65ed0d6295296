// Album media: the periods of one album with their counts, and one page of its media in a time
// range, for a user or a share-link visitor (a null or empty user) of a general album.
#pragma once

#include "catalogue/ops/album_members.h"

#include <json-c/json.h>

#include <string>

// Fills ptjObj with one key per period (show mode 1 and 4 day, 2 month, 3 year, in local time) that
// holds listable members of the album, newest first, with its count. Undated members count under
// "1970:01:01" (cut to the mode); "DE:recent" goes by import time. Results as List_Media_In_Album_By_Time,
// and -22 for a show mode outside 1 to 4.
int Album_Timeline_Span(const char* pszUser, const char* pszAlbumID, int iShowMode, json_object* ptjObj);

// Appends to ptjList one page of the album's listable members whose capture time (import time for
// "DE:recent") lies in [tStart, tEnd], by that time (ascending when blAsc), nNum at most (negative:
// no limit) after nOffset. A range that covers local 1970-01-01 00:00:00 also takes the undated
// members. Items are full media items; "favorite" is the user's mark (false for a visitor); a
// "DE:recent" item also holds "importTime" as local time text.
// A general album shows what its owner sees; its owner, a recipient of a share to users, or a
// visitor holding a share-link session cookie of it while the album is shared by link (bit 2) may
// read it; a custom album its owner or a recipient; the other kinds each user, with his visibility.
// 0; -22 a missing argument, a visitor on another kind (or without the album's cookie: that
// lookup's result), an album kind without media of its own, an unreadable number; -61 no such album;
// -153 the bare "DE:location"; -13 no access; a catalogue error.
int List_Media_In_Album_By_Time(const char* pszUser, const char* pszAlbumID, long tStart, long tEnd, int blAsc,
                                int nNum, int nOffset, json_object* ptjList);

// Offsets from which a page reads the album's members in table order and sorts them, rather than
// walking the time index: a deep page passes over that many members first, and reaching them
// through the index fetches the rows of the period one by one at random, several times the cost
// of one sequential read of the table. Near the top of a period the index walk stops early. A
// general album's pages walk the index of the general albums' rows at every offset: it covers them.
#define LM_ALBUM_DEEP_OFFSET 1000

// The SQL of an album's span: the time of every member (parameters of Lm_Bind_Album_Members).
std::string Lm_Album_Span_Sql(const Lm_Album_Members& members);

// The SQL of an album page over the members' condition (alias m; parameters of
// Lm_Bind_Album_Members, :start, :end, :limit, :offset), for the page itself and for plan checks;
// blDeep keeps the time index out of it (LM_ALBUM_DEEP_OFFSET); the favourites and the videos,
// whose page keys come from indexes of their own at any depth, then order equal times by row, as
// the table read of a deep page did.
std::string Lm_Album_Page_Sql(const Lm_Album_Members& members, long tStart, long tEnd, int blAsc,
                              bool blDeep = false);
