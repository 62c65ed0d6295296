// Shared SQL of the read model: the visibility condition of a user's view, the capture-time and
// period-key expressions, album-member and member-list matches, and the read connection they run on.
#pragma once

#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "host/json_layer.h"

#include <optional>
#include <string>
#include <vector>

// The capture time of an LM_Media row as Unix seconds, 0 when undated (`time` null, '' or 0).
// Queries must spell it exactly like this (with the row alias) so the expression index serves them.
std::string Lm_Sql_Capture_Time(const char* pszAlias);

// Listable rows: width and height both non-zero.
std::string Lm_Sql_Listable(const char* pszAlias);

// The rows of LM_Media (alias pszAlias) in view iViewType of a user:
//   1 all visible media: a media source of the user other than "Home", or the user's own home rows;
//   2 the folders of the user's media sources, without the "Photos" shared space;
//   3 the shared space "Photos" (for a user whose privilege on "Photos" is not "none"; none else).
// In views 1 and 2 a source the user cannot read now (Lm_User_Can_Read_Source) gives no rows, though
// its LM_Media_Source row stays. View 1 reads the user's sources on pSqlite and asks the host about
// each once, here; view 2 does the same once per statement (view_folders.h).
// strWith is a WITH clause to put before SELECT ("" for the three views today); strCondition
// includes the listable test; view 2 needs the functions of Lm_Register_Read_Functions. Bind the
// view's values with Lm_Bind_View. 0; -22 for a null user or a view outside 1 to 3; a catalogue error.
struct Lm_View_Sql {
    std::string strWith;
    std::string strCondition;
    std::vector<std::string> vecSources;  // view 1: the readable sources, bound in order
    bool blHome = false;                  // view 1: the user's own rows are seen (his home is readable)
    std::string strUserParam = ":user";   // the parameter that names the user in strCondition
};
int Lm_Sql_View(sqlite3* pSqlite, int iViewType, const char* pszUser, const char* pszAlias, Lm_View_Sql& view);

// The rows of view 1 without the listable test: what the user sees, whatever its frame size (place
// albums and their counts, duplicate copies). The user is named by pszUserParam, so that a
// statement can see through one user's eyes while ":user" names another (a general album is seen
// as its owner sees it; its favourite marks are the caller's). 0, -22, or a catalogue error.
int Lm_Sql_Visible(sqlite3* pSqlite, const char* pszUser, const char* pszAlias, Lm_View_Sql& view,
                   const char* pszUserParam = ":user");

// Binds the values of a view's SQL in a statement that holds it: the user as the view's user
// parameter and the readable sources.
Lm_Statement& Lm_Bind_View(Lm_Statement& stmt, const Lm_View_Sql& view, const char* pszUser);

// 'true' or 'false' as `favorite`: whether the row's favourite list holds the user bound as :user,
// matched exactly (case and every character).
std::string Lm_Sql_Favorite_Flag(const char* pszAlias);

// True when the member list in the column expression holds the text bound as pszParam, compared
// exactly (no wildcards, case kept). Text that is not a JSON list holds nothing.
std::string Lm_Sql_Member_List_Has_Text(const std::string& strColumn, const char* pszParam);

// True when the row's member list pszColumn ("general_album" or "custom_album") holds the album
// number bound as pszParam, as a whole element: album 1 is never found in a list of album 12.
std::string Lm_Sql_Album_Member(const char* pszAlias, const char* pszColumn, const char* pszParam);
// The same test for a connection with the read functions (Lm_Register_Read_Functions): a list in
// the plain form the system writes is read by lm_list_has, any other by the JSON functions.
std::string Lm_Sql_Album_Member_Read(const char* pszAlias, const char* pszColumn, const char* pszParam);

// True when the row's `general_album` list holds the album number bound as pszParam.
std::string Lm_Sql_General_Album_Member(const char* pszAlias, const char* pszParam);

// True when the LM_Album row (alias pszAlbumAlias) is shared with the user bound as pszUserParam:
// share bit 1 and an LM_Share row of the album naming him exactly, or for every user (`all` 1).
std::string Lm_Sql_Album_Recipient(const char* pszAlbumAlias, const char* pszUserParam);

// Period formats of the show modes: "%Y:%m:%d" (1, 4), "%Y:%m" (2), "%Y" (3); null otherwise.
const char* Lm_Period_Format(int iShowMode);

// The period key of an LM_Media row in the process's zone (SQL functions of
// Lm_Register_Read_Functions; undated rows under "1970:01:01", "1970:01" or "1970").
std::string Lm_Sql_Period_Key(const char* pszAlias, int iShowMode);

// Registers on a connection the functions the read SQL uses, computed with the C library's
// local time (the process's TZ) so that keys and texts agree with the ranges of
// String_to_Start_End_Time in every year:
//   lm_local_time(t, fallback)  "%Y:%m:%d:%H:%M:%S" of t, or fallback when t is 0 (undated)
//   lm_period_key(t, mode)      the period key of t, "1970:01:01" (cut to the mode) when t is 0
//   lm_view2_member(storage, inPar, user)  the folder test of view 2 (view_folders.h)
// 0 or -161.
int Lm_Register_Read_Functions(sqlite3* pSqlite);

// A plain catalogue connection with the read functions registered. 0 or the open's failure.
int Lm_Open_Read_Connection(RAIIful_Sqlite& db);

// Storage and inode of a catalogue row.
struct Lm_Row_Key {
    std::string strStorage;
    long long llInode = 0;
};

// The key a media ID names. 0, or -22 for a null or malformed ID.
int Lm_Media_Key_Of(const char* pszID, Lm_Row_Key& key);

// The keys of a JSON list of media IDs, each once, in list order. 0, or -22 for an element that is
// no text or no well-formed media ID.
int Lm_Media_Keys_Of(json_object* ptjList, std::vector<Lm_Row_Key>& keys);

// The most elements a list of media IDs in one edit or deletion request may hold, repeats counted:
// each media costs a path lookup and a right of the host, so a longer list is refused unread.
#define LM_MEDIA_LIST_MAX 10000

// The keys as one JSON text of [storage, inode] pairs, for a statement that reads them with
// json_each, so that one statement serves a list of any length.
std::string Lm_Keys_Json(const std::vector<Lm_Row_Key>& keys);

// A read connection (read functions registered) with, for a listing of several statements, one
// read snapshot over them all.
class Lm_Listing_Read {
public:
    // 0 or the open's failure.
    int Open(bool blSnapshot = true);

    RAIIful_Sqlite db;

private:
    std::optional<Lm_Read_Snapshot> m_snapshot;  // declared after db: it ends before the connection closes
};

// A read of the row a media or folder ID names: its key and a read connection, with a snapshot
// when asked.
class Lm_Row_Read : public Lm_Listing_Read {
public:
    // 0; -22 for a malformed ID (nothing is opened then); the open's failure.
    int Open(const char* pszID, bool blSnapshot = false);

    Lm_Row_Key key;
};

// 1 when the user's effective permission on the catalogued file has the read bit, 0 when not or
// when the host cannot answer; the path lookup's code (-61, -37, -161 ...) when the file's path is
// not found. Uses the open connection; a loop over many files passes one path finder of it.
int Lm_User_Can_Read_File(sqlite3* pSqlite, const char* pszUser, const char* pszStorage, long long llInode);
int Lm_User_Can_Read_File(Lm_Path_Finder& finder, const char* pszUser, const char* pszStorage, long long llInode);

// The write-bit twin, on the file's real path as the edits must: 1 when the user's effective
// permission on it has the write bit, 0 when not or when the host cannot answer; the lookup's code
// when the real path cannot be had (-61 not catalogued, -219 not convertible, -22 not on the
// storage, -37 busy ...). A loop over many files passes one path finder of one connection.
int Lm_User_Can_Write_File(Lm_Path_Finder& finder, const char* pszUser, const char* pszStorage, long long llInode);
