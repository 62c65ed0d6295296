// Single-media edits: a free column update (the description), favourite marks, capture times of one or
// several media (set or shifted together), and the basic information of one media.
#pragma once

#include <json-c/json.h>

// Sets column pszKey of the media's LM_Media row to pszValue (null: empty text). The caller has
// tested the user's write right. 0, -22, or a catalogue error.
int Update_File_Single_Column(const char* pszImageID, const char* pszKey, const char* pszValue);

// Marks (blFavorite non-zero) or unmarks the listed media as favourites of the user; unmarking also
// drops the user's "DE:favorite" cover when it was that media. A mark needs the user's read right on
// the media (Lm_User_Can_Read_Media); unmarking takes away only his own name and needs none. Every ID
// and right is checked before anything changes; a media no longer catalogued is passed over.
// 0, -22 (also a list longer than LM_MEDIA_LIST_MAX), -13, or a catalogue error.
int Set_Media_Favorite_State(const char* pszUser, json_object* ptjImageList, int blFavorite);

// Sets the capture time of one media to the wall-clock time pszTime ("year:month:day:hour:minute:
// second") at the offset pszTimezone ("GMT+08:00"), which LM_Timezone then records. The user needs
// the write right on the real file. 0; -22 bad arguments or no real path; -13; a catalogue error.
int Set_Single_File_Time(const char* pszUser, const char* pszFile, const char* pszTime, const char* pszTimezone);

// The same for a list of media: mode 2 shifts them all by one difference so that the earliest gets
// the given time, any other mode gives each the given time. Every media is tested before the
// transaction, a media listed twice counts once, and the list changes completely or not at all.
// 0; -22; -13 (one media without the write right); the real-path lookup's code; a catalogue error
// (-161 when no listed row is found in mode 2).
int Set_Files_Time(const char* pszUser, json_object* ptjImageList, const char* pszTime, const char* pszTimezone,
                   int nMode);

// Fills ptjObj with the basic information of one media (keys at Callback_Media_Basic_Info). With a
// non-empty user the caller has tested the user's read right, and "favorite" is the user's mark;
// without one the caller is a share-link visitor of pszShareAlbumID, whose session and album are
// tested here. 0 (an uncatalogued media leaves the object empty); -22; -13 (the media is not in the
// visitor's album); the share-link session's error; a catalogue error.
int Get_File_Basic_Info(const char* pszImageID, const char* pszUser, const char* pszShareAlbumID, json_object* ptjObj);

// Row reader of the basic information (context: the JSON object filled), by column name; null
// values read as empty text:
//   name, type, description, copyright, EXIFmake, EXIFmodel, EXIFlens, time, md5sum  -> strings
//   country, state, city, country_en-US, state_en-US, city_en-US                    -> strings
//   timezone -> "upload_given_timezone"; mtime, size, timestamp -> int64
//   width, height, orientation -> int, left out when empty; duration, rating, EXIFflash -> int
//   favorite -> bool ("true"); IPTC_tag, creator -> member lists without the dummy (else empty lists)
int Callback_Media_Basic_Info(void* pContext, int iCount, char** ppszValues, char** ppszColumnName);
