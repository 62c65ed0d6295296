// The album kinds' member rules over LM_Media, the existence test and the access rule of custom
// and general albums. Values are bound; album numbers are read whole, never by a prefix match.
#include "catalogue/ops/album_members.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/child_programs.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

// Counts the LM_Album rows carrying this exact ID and writes the count through Callback_Int, so
// any nonzero value means the album exists; the flag is zeroed first, so a null argument or a
// failed statement leaves it at 0.
int Lm_Album_Exists(sqlite3* pSqlite, const char* pszAlbumID, int& blExistBuf)
{
    blExistBuf = 0;
    if (!pSqlite || !pszAlbumID)
        return LM_E_INVALID;
    Lm_Statement stmt;
    int rc = stmt.Prepare(pSqlite, "SELECT COUNT(*) FROM LM_Album WHERE albumID = :album;", "Check_Album_Exist");
    if (rc != 0)
        return rc;
    return stmt.Text(":album", pszAlbumID).Rows(Callback_Int, &blExistBuf);
}

// Turns the existence test into a plain result: 0 when present, LM_E_NOT_FOUND when absent, or the
// test's own error passed on unchanged.
int Lm_Album_Must_Exist(sqlite3* pSqlite, const char* pszAlbumID)
{
    int exists = 0;
    int rc = Lm_Album_Exists(pSqlite, pszAlbumID, exists);
    if (rc != 0)
        return rc;
    return exists ? 0 : LM_E_NOT_FOUND;
}

// Reads the owner's name, with a NULL owner read as an empty string by IFNULL; a negative First()
// is a statement error and 0 means no row, which becomes LM_E_NOT_FOUND.
int Lm_Album_Owner(sqlite3* pSqlite, const char* pszAlbumID, std::string& strOwner)
{
    Lm_Statement stmt;
    int rc = stmt.Prepare(pSqlite, "SELECT IFNULL(user, '') FROM LM_Album WHERE albumID = :album;", "Lm_Album_Owner");
    if (rc != 0)
        return rc;
    if ((rc = stmt.Text(":album", pszAlbumID).First()) < 0)
        return rc;
    if (rc == 0)
        return LM_E_NOT_FOUND;
    strOwner = stmt.Col_Text(0);
    return 0;
}

// The connection-free form: opens its own catalogue connection, held by db for this call only, and
// runs the same count on it.
int Check_Album_Exist(const char* pszAlbumID, int& blExistBuf)
{
    blExistBuf = 0;
    if (!pszAlbumID)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc != 0)
        return rc;
    return Lm_Album_Exists(db, pszAlbumID, blExistBuf);
}

// A whole decimal number of at most 19 digits that fits 64 bits; no sign, no blanks.
static bool read_decimal(const char* text, long long& value)
{
    // Nineteen digits can still exceed the 64-bit range: "9300000000000000000" passes the digit
    // checks, strtoll sets ERANGE, and the errno test rejects it; an empty text is refused before
    // any parse.
    if (!*text || strlen(text) > 19)
        return false;
    for (const char* p = text; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return false;
    errno = 0;
    value = strtoll(text, nullptr, 10);
    return errno == 0;
}

// Yields 1 only when the ID begins with the prefix and the rest is a whole number of at least 1,
// e.g. "GE:12" with "GE:" gives 12, while "GE:0", "GE:-1" or a null or empty prefix give 0.
int Lm_Read_Album_Number(const char* pszAlbumID, const char* pszPrefix, long long& llNumber)
{
    size_t n = pszPrefix ? strlen(pszPrefix) : 0;
    if (!pszAlbumID || !n || strncmp(pszAlbumID, pszPrefix, n) != 0)
        return 0;
    return read_decimal(pszAlbumID + n, llNumber) && llNumber >= 1 ? 1 : 0;
}

// The ID must be "DE:duplicate:", then 1 to 32 hex digits, a colon and a decimal size;
// "DE:duplicate:ab12:4096" gives checksum "ab12" and size 4096, and strChecksum is written only on
// success.
int Lm_Read_Duplicate_Album_ID(const char* pszAlbumID, std::string& strChecksum, long long& llSize)
{
    static const char kPrefix[] = "DE:duplicate:";
    if (!pszAlbumID || strncmp(pszAlbumID, kPrefix, sizeof kPrefix - 1) != 0)
        return LM_E_INVALID;
    const char* sum = pszAlbumID + sizeof kPrefix - 1;
    size_t len = strspn(sum, "0123456789abcdefABCDEF");
    if (len == 0 || len > 32 || sum[len] != ':' || !read_decimal(sum + len + 1, llSize))
        return LM_E_INVALID;
    strChecksum.assign(sum, len);
    return 0;
}

static bool is_own_kind(const char* id)
{
    // The prefix test ignores case, so "cu:3" counts as a custom album here too.
    return strncasecmp(id, "CU", 2) == 0 || strncasecmp(id, "GE", 2) == 0;
}

// Returns 1 for every kind other than custom and general without reading anything; otherwise a
// visitor is judged by share bit 2 and a user by ownership or being a recipient.
int Lm_Album_Access(sqlite3* pSqlite, const char* pszAlbumID, const char* pszUser)
{
    if (!pSqlite || !pszAlbumID)
        return LM_E_INVALID;
    if (!is_own_kind(pszAlbumID))
        return 1;
    bool visitor = !pszUser || !*pszUser;
    std::string sql = visitor ? "SELECT (share & 2) != 0 FROM LM_Album AS a WHERE albumID = :album;"
                              : "SELECT a.user = :user OR " + Lm_Sql_Album_Recipient("a", ":user") +
                                    " FROM LM_Album AS a WHERE albumID = :album;";
    Lm_Statement stmt;
    int rc = stmt.Prepare(pSqlite, sql, "Lm_Album_Access");
    if (rc != 0)
        return rc;
    stmt.Text(":album", pszAlbumID);
    if (!visitor)
        stmt.Text(":user", pszUser);
    if ((rc = stmt.First()) < 0)
        return rc;
    if (rc == 0)
        return LM_E_NOT_FOUND;
    // A visitor reaches general albums only.
    if (visitor && strncasecmp(pszAlbumID, "GE", 2) != 0)
        return 0;
    return stmt.Col_Int(0) != 0 ? 1 : 0;
}


// The member rule of the album's kind, its value, and whose eyes see it. 0 or -22.
static int member_rule(const char* id, const std::string& a, Lm_Album_Members& m, std::string& rule, bool& blGeneral)
{
    blGeneral = false;
    long long number = 0;
    if (strcmp(id, "DE:recent") == 0) {
        m.blRecent = true;
        // The cutoff is taken once, when the rule is built, and bound later as :lm_since.
        m.llSince = (long long)time(nullptr) - LM_RECENT_SECONDS;
        rule = a + ".importTime+0 >= :lm_since";
    } else if (strcmp(id, "DE:video") == 0) {
        // The term is the condition of the videos' index (LM_INDEX_MEDIA_VIDEO).
        m.blOwnTimeIndex = true;
        rule = a + ".type = 'video'";
    } else if (strncmp(id, "DE:location:", 12) == 0) {
        // An unreadable place number is place 0, which no row holds.
        m.strValue = std::to_string(atoi(id + 12));
        rule = a + ".city = :lm_album";
    } else if (strcmp(id, "DE:favorite") == 0) {
        // A marked list is never the empty list: the term lets the statement read the index of
        // marked rows (LM_INDEX_MEDIA_FAVORITE) alone.
        m.blOwnTimeIndex = true;
        rule = a + ".favorite != '[0]' AND instr(" + a + ".favorite, ',\"' || :lm_viewer || '\"') > 0";
    } else if (strncmp(id, "DE:duplicate:", 13) == 0) {
        if (Lm_Read_Duplicate_Album_ID(id, m.strValue, m.llSize) != 0)
            return LM_E_INVALID;
        rule = a + ".md5sum = :lm_album AND " + a + ".size = :lm_size";
    } else if (strncasecmp(id, "CU", 2) == 0 || strncasecmp(id, "GE", 2) == 0) {
        blGeneral = strncasecmp(id, "GE", 2) == 0;
        // The prefix keeps the ID's own case, so "ge:5" is read with "ge:" and still yields album
        // 5.
        std::string prefix = std::string(id, 2) + ":";
        if (!Lm_Read_Album_Number(id, prefix.c_str(), number))
            return LM_E_INVALID;
        m.strValue = std::to_string(number);
        // A member's list names its album, so it is never the empty list: the term lets the
        // statement read the general albums' index (LM_INDEX_MEDIA_GENERAL_ALBUM) alone.
        if (blGeneral)
            rule = a + ".general_album != '[0]' AND ";
        rule += Lm_Sql_Album_Member_Read(a.c_str(), blGeneral ? "general_album" : "custom_album",
                                        "CAST(:lm_album AS INTEGER)");
    } else {
        return LM_E_INVALID;
    }
    return 0;
}

// Builds the condition as the viewer's visibility, the kind's rule and, when blListable, the
// listable test; a general album is seen through its owner's visibility, and visitors are refused
// for every other kind.
int Lm_Sql_Album_Members(sqlite3* pSqlite, const char* pszAlbumID, const char* pszUser, const char* pszAlias,
                         bool blListable, Lm_Album_Members& members)
{
    if (!pSqlite || !pszAlbumID || !pszAlias)
        return LM_E_INVALID;
    // Reset first so that no flag or value from an earlier use of the same struct leaks into the
    // new condition.
    members = Lm_Album_Members();
    std::string a(pszAlias), rule;
    bool general = false;
    int rc = member_rule(pszAlbumID, a, members, rule, general);
    if (rc != 0)
        return rc;
    bool visitor = !pszUser || !*pszUser;
    if (visitor && !general)
        return LM_E_INVALID;
    members.blGeneral = general;
    if (general) {
        if ((rc = Lm_Album_Owner(pSqlite, pszAlbumID, members.strViewer)) != 0)
            return rc;
        // An album without an owner shows nothing.
        if (members.strViewer.empty()) {
            // A condition of "0" matches no row, and strTime is still set so that the span and
            // page SQL built from it remain valid.
            members.strCondition = "0";
            members.strTime = Lm_Sql_Capture_Time(pszAlias);
            return 0;
        }
    } else {
        members.strViewer = pszUser;
    }
    if ((rc = Lm_Sql_Visible(pSqlite, members.strViewer.c_str(), pszAlias, members.view, ":lm_viewer")) != 0)
        return rc;
    members.strCondition = members.view.strCondition + " AND " + rule;
    if (blListable)
        members.strCondition += " AND " + Lm_Sql_Listable(pszAlias);
    // The recent album is timed by import time, the same expression its rule compares with
    // :lm_since.
    members.strTime = members.blRecent ? a + ".importTime+0" : Lm_Sql_Capture_Time(pszAlias);
    return 0;
}

// Binds the view's parameters for the viewer whose eyes the condition uses, :user as NULL for a
// visitor, and the kind's album value, size and cutoff.
Lm_Statement& Lm_Bind_Album_Members(Lm_Statement& stmt, const Lm_Album_Members& members, const char* pszUser)
{
    Lm_Bind_View(stmt, members.view, members.strViewer.c_str());
    stmt.Text(":user", pszUser && *pszUser ? pszUser : nullptr);
    stmt.Text(":lm_album", members.strValue).Int(":lm_size", members.llSize).Int(":lm_since", members.llSince);
    return stmt;
}
