// Album kinds and their members: whether an album exists, who may open a custom or general album,
// and which LM_Media rows an album holds as its viewer sees them, written once for every album read.
#pragma once

#include "catalogue/core/sql_statement.h"
#include "catalogue/ops/sql_fragments.h"

#include <string>

// The recent album holds media imported within this many seconds.
#define LM_RECENT_SECONDS 2592000

// Counts the LM_Album rows with that ID into blExistBuf (0 or 1; 0 first). 0, -22, or the open's or
// the query's failure. The second form runs on an open connection.
int Check_Album_Exist(const char* pszAlbumID, int& blExistBuf);
int Lm_Album_Exists(sqlite3* pSqlite, const char* pszAlbumID, int& blExistBuf);

// 0 when the album has its LM_Album row; -2 when not; the test's failure.
int Lm_Album_Must_Exist(sqlite3* pSqlite, const char* pszAlbumID);

// The album's owner ("" for a row without one). 0; -2 when the album has no row; a catalogue error.
int Lm_Album_Owner(sqlite3* pSqlite, const char* pszAlbumID, std::string& strOwner);

// Reads "GE:<n>" or "CU:<n>" (the letters in the case given; n decimal digits only, at least 1,
// fitting 64 bits). 1 when the ID has that form, 0 when not.
int Lm_Read_Album_Number(const char* pszAlbumID, const char* pszPrefix, long long& llNumber);

// Reads a duplicate group's ID "DE:duplicate:<checksum>:<size>": 1 to 32 hex digits and a decimal
// size that fits 64 bits. 0, or -22 for any other text.
int Lm_Read_Duplicate_Album_ID(const char* pszAlbumID, std::string& strChecksum, long long& llSize);

// Whether the caller may open the custom or general album (first two letters "CU" or "GE", any case):
// its owner, a recipient of a share to users, or (pszUser null or empty) a share-link visitor while
// the album is shared by link (share bit 2). Other kinds are open to every user. 1 allowed, 0 not;
// -2 when a custom or general album has no row; a catalogue error.
int Lm_Album_Access(sqlite3* pSqlite, const char* pszAlbumID, const char* pszUser);

// The member rows of one album among LM_Media rows (alias given), as the album's viewer sees them.
// The viewer is the caller, except for a general album, which shows what its owner sees.
struct Lm_Album_Members {
    Lm_View_Sql view;          // the viewer's visibility, user parameter ":lm_viewer"
    std::string strViewer;     // the viewer's name
    std::string strCondition;  // visibility AND the kind's member rule (AND the listable test when asked)
    std::string strTime;       // the album's time in seconds: capture time, import time for "DE:recent"
    bool blRecent = false;     // "DE:recent": its pages and periods go by import time
    bool blGeneral = false;    // a general album: its members lie in the general albums' index
    bool blOwnTimeIndex = false;  // "DE:favorite", "DE:video": the members lie in a partial index with
                                  // the capture-time index's columns and order
    std::string strValue;      // the member rule's value, bound as ":lm_album" (number, place, checksum)
    long long llSize = 0;      // a duplicate group's size, bound as ":lm_size"
    long long llSince = 0;     // "DE:recent": the first import second it holds, bound as ":lm_since"
};

// Builds the members of the album pszAlbumID for the caller pszUser (null or empty: a share-link
// visitor, who has general albums only): "DE:recent", "DE:video", "DE:location:<n>",
// "DE:favorite" (the caller's marks), "DE:duplicate:<checksum>:<size>", "CU:<n>", "GE:<n>".
// blListable adds the test that width and height are non-zero. Existence and access are the
// caller's tests. 0; -22 for another album, an unreadable number or group, a visitor on another
// kind; -2 for a general album without its row; a catalogue error.
int Lm_Sql_Album_Members(sqlite3* pSqlite, const char* pszAlbumID, const char* pszUser, const char* pszAlias,
                         bool blListable, Lm_Album_Members& members);

// Binds the members' values in a statement that holds its condition; ":user" is bound to the caller
// (NULL for a visitor), for the favourite flag.
Lm_Statement& Lm_Bind_Album_Members(Lm_Statement& stmt, const Lm_Album_Members& members, const char* pszUser);
