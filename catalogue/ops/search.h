// Search: a search marks its hits (media, the user's folders, albums) with its ID inside the rows
// themselves; the listings read the hits of an ID and a clear removes the ID from every row.
#pragma once

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

#include <json-c/json.h>

#include <string>
#include <vector>

// Search kinds (idSearchtype) and overview lists (idShowType), as bits.
#define LM_SEARCH_MEDIA 1
#define LM_SEARCH_FOLDER 2
#define LM_SEARCH_ALBUM 4

// Bounds on one search's keywords: each keyword adds scans of every media row and terms to one
// statement, so a request may bring at most this many, each at most this long in bytes.
#define LM_SEARCH_KEYWORDS_MAX 20
#define LM_SEARCH_KEYWORD_BYTES_MAX 255

// Marks every hit of the condition ({"type", "startTime", "endTime", "searchKey"}; keywords with
// "%" escaped by a backslash) of the kinds in idSearchtype with a new search ID (the user and the
// Unix seconds, handed out malloc'd in pszSearchID), all kinds or none. Folders and albums are
// matched only by a non-empty keyword list. 0; -22 a null or non-dictionary condition, search type
// 0, a media search without startTime, endTime and searchKey, a time text the timeline rejects;
// -16, -37, or a catalogue error.
int Advanced_Search(const char* pszUser, json_object* ptjCondition, int idSearchtype, char*& pszSearchID);

// Adds the lists of the search's hits the show type asks for: "file" (full media items the user
// sees, newest first, nFileNumber at most; negative: no limit), "folder", "album" (by name), in that
// order and only when every list could be read. 0; -22 (also show type 0); -12; a catalogue error.
int Search_Result_Overview(const char* pszUser, const char* pszSearchID, int idShowType, int nFileNumber,
                           json_object* ptjResult);

// One key per period (show mode 1 and 4 day, 2 month, 3 year, local time) holding media hits the
// user sees, newest first, with its count; undated hits count under 1970:01:01. 0; -22 (also a mode
// outside 1 to 4); a catalogue error.
int Search_Timeline_Span(const char* pszUser, const char* pszSearchID, int iShowMode, json_object* ptjObj);

// Appends one page of media hits the user sees whose capture time lies in [tStart, tEnd] (the
// undated ones with the range that covers local 1970-01-01 00:00:00), by that time (ascending when
// blAsc), nNum at most (negative: no limit) after nOffset. 0; -22; a catalogue error.
int List_Search_Media(const char* pszUser, const char* pszSearchID, long tStart, long tEnd, int blAsc, int nNum,
                      int nOffset, json_object* ptjList);

// Removes the ID from every marked row, all or nothing. 0 (also when nothing was marked); -22;
// -16, -37, or a catalogue error.
int Clear_Search_Result(const char* pszSearchID);

// Whether the search ID is one of the user's: the user's name followed by exactly ten digits
// (so that "bob" owns none of "bob1"'s searches).
bool Lm_Search_Id_Is_Users(const char* pszUser, const char* pszSearchID);

// What a search condition asks of the media, read from its dictionary.
struct Lm_Search_Terms {
    std::vector<std::string> vecKeywords;  // as they arrive ("%" escaped by a backslash)
    std::string strType;                   // "image", "video", or "" for every type
    bool blStart = false, blEnd = false;
    long tStart = 0, tEnd = 0;             // capture-time bounds, both included
    std::vector<long long> vecTagIds;      // the user-tag texts a keyword names, without case
};

// Reads a condition's terms: 0, or -22 for a null condition, a keyword that is no text, none of
// startTime, endTime and searchKey, a time text the timeline rejects.
int Lm_Search_Read_Terms(json_object* ptjCondition, Lm_Search_Terms& terms);

// The SQL that finds the tag texts equal to a keyword without case (parameters :tag1 ...; a
// keyword holding "%" is compared without its backslashes), and the one that selects the rowid,
// storage and inode of the media hits the user sees (alias m; the view's parameters and those of
// Lm_Bind_Search_Terms). Keywords meet names (LIKE, backslash escapes), EXIFmake, the image keyword
// list and place names (LIKE without escapes) and the user tags in vecTagIds; places are joined to
// LM_Media(city) from their matching rows.
std::string Lm_Search_Tag_Text_Sql(size_t nKeywords);
std::string Lm_Search_Media_Sql(const Lm_View_Sql& view, const Lm_Search_Terms& terms);
Lm_Statement& Lm_Bind_Search_Terms(Lm_Statement& stmt, const Lm_Search_Terms& terms);

// The SQL of a page of a search's hits (parameters of the view, :mark, :start, :end, :limit,
// :offset), for the page itself and for plan checks.
std::string Lm_Search_Page_Sql(const Lm_View_Sql& view, long tStart, long tEnd, int blAsc);

// For benchmarks: when set, told how long each search or clear held the write lock (from BEGIN
// IMMEDIATE to the commit's end), in milliseconds.
extern void (*g_pfnLmSearchLockHeld)(double dMilliseconds);
// For benchmarks: when set, told how long each step of a search took, in milliseconds: "collect"
// (the reads of the hits), "open" (the writer's), "warm" (its reads of the hit rows), "lock",
// "checkpoint" (the copy of the marked pages into the catalogue after the lock) and "close". A clear
// tells its "lock" and "checkpoint" too.
extern void (*g_pfnLmSearchStep)(const char* pszStep, double dMilliseconds);
