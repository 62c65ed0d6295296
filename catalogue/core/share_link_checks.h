// A visitor's checks of a share link: expiry at the end of the local day, type, and password.
// They read the share-link store without its lock: the store is rewritten atomically.
#pragma once

#include <string>

// 1 when the link has expired (from the end of its expiry day, local time; also for a missing
// record or a bad date), 0 when not (also for a link without expiry date).
int Is_LM_Share_Link_Expired(const char* pszAlbumID);
// The same rule on a record's "expire_date" text: 0 for an empty date (never expires) or a valid
// date whose last local second (23:59:59) is not past; 1 for a past date, a null text or one that
// is not a valid "YYYY-MM-DD".
int Lm_Share_Date_Expired(const char* pszDate);
// A malloc'd copy of "public" or "password" for a live link. 0; -22 null; -154 no record or
// another type; -62 expired.
int Get_Share_Link_Type(const char* pszAlbumID, char** ppszType);
// 0 for a "public" link, or a "password" link whose stored password the given one matches;
// -217 wrong or missing password (always for a password link without a stored password);
// -154 no type or another type; -22 null album; -74 no record.
int Check_Share_Password(const char* pszAlbumID, const char* pszPassword);
// Type-blind variant: -217 when the record holds a password (or is a password link) and the
// given one is null or different; -22 null album; otherwise the record lookup's result.
int Check_LM_Share_Link_Password(const char* pszAlbumID, const char* pszPassword);

// A link record as a visitor's request judges it, all from one read of the store, so that a change
// of the record between two checks cannot mix two states.
struct Lm_Link_Record {
    std::string strType;         // "public", "password", or another text ("" for none)
    std::string strToken;        // "" for a record made before links had tokens
    std::string strPassword;     // the stored password hash, "" for none
    std::string strSessionKey;   // what the link's sessions are recorded under (see below)
    bool blExpired = true;       // Is_LM_Share_Link_Expired's rule on the record's date
};
// Reads the album's record. 0; -22 null; -74 no record; or a conf-library error.
int Read_Share_Link_Record(const char* pszAlbumID, Lm_Link_Record& record);
// The key a link's sessions are recorded under: the album ID, followed by "#" and the record's
// session epoch when it has one. A new epoch thus ends every session made before it.
std::string Share_Link_Session_Key(const char* pszAlbumID, const char* pszEpoch);
// 1 when the text is the record's token (compared in constant time), 0 when not: also for a null
// or empty text and for a record without token.
int Share_Link_Token_Matches(const Lm_Link_Record& record, const char* pszToken);
