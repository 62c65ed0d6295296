// User and media-source initialisation in the catalogue: the user's ZeDuzov folder and its
// folder rows, the sources "Home", "Photos" and "Lumaro", and single sources added or removed.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <string>

// The number of a user's root folders (?1 the user), from the index LM_Folder_User_Roots alone: its
// level term is the index's condition, word for word.
#define LM_SQL_USER_ROOT_FOLDERS "SELECT count(*) FROM LM_Folder WHERE `user` = ?1 AND `level` IN (0, -1);"

// What set-up has learnt of one user from the host, handed down so that no step asks the host the
// same question twice: whether the home is available (the account exists then) and which default
// shares the user may use. Each is asked on first need; a caller that already knows the home's
// answer sets it.
class Lm_User_Start {
public:
    explicit Lm_User_Start(const char* pszUser) : m_user(pszUser) {}
    const char* User() const { return m_user; }
    // Hostapi_Is_Home_Share_Available_For_User's answer: 0 available, else its negative code.
    int Home();
    // The home is available and its "ZeDuzov" folder is strFolder (logical path).
    void Set_Home(const std::string& strFolder);
    // The user's "ZeDuzov" folder when the home is available: 0 and the path; else non-zero.
    int Home_Folder(std::string& strFolder);
    // Is_Default_Source_Usable_By_User for "Photos" or "Lumaro": 1 and the share's folder, or 0.
    int Default_Source(const char* pszShare, std::string* pstrFolder = nullptr);

private:
    static const int unasked = -1000;  // no answer of the host is this
    const char* m_user;
    int m_home = unasked;
    std::string m_homeFolder;
    int m_usable[2] = {unasked, unasked};
    std::string m_shareFolder[2];
};

// 0 when the user has the sources "Home" and (where the user may access that share) "Photos"
// and at least two folder rows of levels 0 or -1; -61 otherwise; -22 null; an open or query
// error.
int Check_User_Database_Default_Source_Exists(const char* pszUser);

// Initial_Create_User_LM_Folder_Database when Check_User_Database_Default_Source_Exists does
// not find the user's default sources. 0 when they exist or were made, or the first error.
// Both steps share what the host answered.
int Ensure_User_Default_Sources(const char* pszUser);
int Ensure_User_Default_Sources(Lm_User_Start& start);
// The same, the test on an open connection (a request's own, so that it opens the catalogue once).
int Ensure_User_Default_Sources(sqlite3* pSqlite, const char* pszUser);

// Initialises a user: the ZeDuzov folder made as the user, its folder rows and the "Home"
// source (when the home is available), then "Photos" and "Lumaro" where the user may access
// them, in the catalogue and in the settings. 0 or the first error (-22 null; -161 the home's
// rows not written; -errno of fork or wait; minus mkdir's exit status).
int Initial_Create_User_LM_Folder_Database(const char* pszUser);

// Writes the "Home" source and the folder rows of levels -2 ("home"), -1 (the user) and 0
// (ZeDuzov) under the lock on the catalogue file. 0 (also when the path is on no storage);
// -22 null or unreadable path; -37 lock not obtained; -errno; or a database error.
int Initialize_Database_User_Folder(const char* pszUser, const char* pszPath);

// One transaction: the source row and the folder row of the share's root. 0 (also when the
// path is on no storage); -22 null or unreadable path; -errno; or a database error (a failed
// COMMIT included).
int Add_Database_User_Media_Source(const char* pszUser, const char* pszShare, const char* pszPath);

// Deletes the user's album covers that show media of the share, then the user's source row.
// 0, -22 null, or a database error.
int Remove_Databse_User_Media_Source(const char* pszUser, const char* pszShare);

// Deletes every user's source row of the share. 0, -22 null, or a database error.
int Remove_Share_Folder_From_Source_Table(const char* pszShare);

// Row callback (Sqlite_Query_With_Callback): appends the value of every column named "user" or
// "source_name" to the JSON list in pContext (null as ""); returns 0.
int Callback_User_Source_List_Database(void* pContext, int nColumns, char** ppszValues, char** ppszNames);

// Every home media folder ("ZeDuzov") that its owner can reach (User_Can_Reach_Path): the local
// users whose home share is available, in the host's order, then the domain users. fnHome gets
// what was learnt of the user (its home folder among it) and the folder's logical path.
void Each_Reachable_Home_Media_Folder(const std::function<void(Lm_User_Start& user, const char* pszFolder)>& fnHome);
