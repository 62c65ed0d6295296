// Share-link sessions: random session IDs kept in share_login.log (mode 0600, rewritten whole
// under its lock) with their album and last use, alive while used within "HttpExpire".
#pragma once

#include "base/root_path.h"
#include "catalogue/core/share_link_checks.h"

#include <string>
#include <vector>

// The file (logical path) and its one section.
#define LM_SHARE_LOGIN_LOG_PATH LM_INSTALL_ROOT "/etc/share_login.log"
#define LM_SHARE_SESSION_SECTION "LM_Share"
// Length of a session ID: 12 random bytes in Base64 with "+" as "-" and "/" as ".".
#define LM_SHARE_SESSION_ID_LENGTH 16

// A session belongs to its link's key (Share_Link_Session_Key): a new session epoch of the record
// ends every session made before it. The store's value of a session is "<stamp>\t<key>", and a tab
// and the client address when the session was made for a known one.

// Records a new session for the album, under its record's key now (expired ones are purged; an
// album keeps at most 500 live sessions, so its least recently used one makes room) and hands out
// its ID (malloc'd). 0; -22 null; -37; -errno when no random bytes could be had; the error of
// reading "HttpExpire"; or a conf-library error.
int Create_Share_Link_Session(const char* pszAlbumID, char** ppszSessionID);
// The same for a visitor at a client address (Share_Fail_Client's form; null or "" when unknown),
// under the key of the record as the caller read and judged it, so that a change of the record
// after that judgement leaves the session dead. One client keeps at most 32 live sessions of an
// album: its own least recently used one makes room for its next, and no other visitor's does.
int Open_Share_Link_Session(const Lm_Link_Record& link, const char* pszClient, char** ppszSessionID);
// The cookies are the values of the request's cookies named after the album, in header order, as
// the CGI gate reads them (Hostapi_Cgi_Get_Cookies); nothing here reads the request.
// Finds the first of them that names a live session of this album and hands out its ID
// (malloc'd). 0; -154 none; -62 the album's link has expired (the ID is handed out); -22 null; or
// the error of reading "HttpExpire".
int Get_AlbumID_SessionID_From_HTTP_Header(const char* pszAlbumID, const std::vector<std::string>& cookies,
                                           char** ppszSessionID);
// Get_AlbumID_SessionID_From_HTTP_Header and Revive_Share_Link_Session in one cycle of the file:
// finds the live session of this album that the cookies name, refreshes it and hands out its ID
// (malloc'd). 0; -154 none; -62 the album's link has expired (nothing refreshed); -22 null; -37;
// the error of reading "HttpExpire"; or a conf-library error.
int Revive_Share_Link_Session_From_Cookie(const char* pszAlbumID, const std::vector<std::string>& cookies,
                                          char** ppszSessionID);
// The same on a record the caller has read (Read_Share_Link_Record); -62 for an expired one.
int Revive_Share_Link_Session_From_Cookie(const Lm_Link_Record& link, const std::vector<std::string>& cookies,
                                          char** ppszSessionID);
// Purges expired sessions and refreshes the given one. 0; -22 null; -62 no such session;
// -42 the session belongs to another album; -74 no session file; -37; or a conf-library error.
int Revive_Share_Link_Session(const char* pszAlbumID, const char* pszSessionID);
