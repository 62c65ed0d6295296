// Login sessions of the host: random tokens kept under the root with their user and last
// use, and their revival in a CGI request. Tokens are never logged or put in file names.
#pragma once

#include <cstdint>
#include <string>

// The cookie that carries the host's session token; the "sid" parameter may carry it too.
#define HOST_SESSION_COOKIE "NAS_SID"
// The folder of the session records (logical, mode 0700). One file per session, mode 0600,
// named by the SHA-256 of its token; content "user\n<rough tick>\n<boot ID>\n", the tick that of
// the last use when the record was written; a later use is stamped on the file as its modification
// time (seconds the rough tick, nanoseconds 0) rather than written. The folder outlives a reboot
// while rough ticks start again at 0: a record of another boot (its boot ID differs from
// LM_BOOT_ID_PATH's) is refused and removed.
// One host lock on the folder's own path guards every change of a record (records are replaced
// whole by a rename, or stamped); a token with no record is refused before the lock is taken, so
// unknown tokens leave nothing behind.
#define HOST_SESSION_DIR "/var/lib/hostfix/sessions"
// Revival result for a valid session whose account is disabled.
#define HOST_SESSION_DISABLED (-256)
// Life of a session without use when "HttpExpire" cannot be read.
#define HOST_SESSION_DEFAULT_EXPIRE 1800

// Makes a session for an existing, enabled account: a token of 32 random bytes (getrandom)
// in lower-case hexadecimal (64 characters). 0 and the token; HOST_E_NO_USER, HOST_E_LOOKUP,
// -13 for a disabled account, -22, -37 folder lock not obtained, -errno. The account is looked
// up under the folder's lock, so a record is never written after Host_Session_Remove_User ran
// for an account already gone.
int Host_Session_Create(const char* pszUser, std::string& strToken);

// Checks a token without a CGI request: 0 and the user (and refreshes its last use unless it was
// refreshed less than HOST_SESSION_TOUCH_SECONDS ago); -2 unknown, malformed, expired or of another
// boot (an expired record or one of another boot is removed); -37; -errno. A record refreshed
// that recently costs one read: the lock is taken only to refresh or remove it.
#define HOST_SESSION_TOUCH_SECONDS 5
int Host_Session_Check(const char* pszToken, std::string& strUser);

// Removes one session (logout). 0, or -2 when there is none.
int Host_Session_Remove(const char* pszToken);

// Removes every session of an account; called when the account is removed, so that its tokens
// do not revive a later account of the same name. The count removed, -22, -37, -errno.
int Host_Session_Remove_User(const char* pszUser);

// Sets a session's last use to a given rough tick (Get_Rough_Tick units, seconds); tests and
// tools use it to age a session. 0, -2 unknown token, -errno.
int Host_Session_Set_Last_Use(const char* pszToken, uint32_t uiRoughTick);

// "HttpExpire" of section "Basic" of "/etc/nas.conf", in seconds; the default when the key is
// missing or not a positive number.
int Host_Session_Expire_Seconds(void);

// Revives the request's session: the token of cookie HOST_SESSION_COOKIE, else of parameter
// "sid". Results: 0 valid (user, auth type and admin flag then available);
// -1 the account is not an administrator while blAdmin is set; HOST_SESSION_DISABLED (-256)
// a valid token whose account is disabled; -2 no token, or an unknown or expired one;
// -87 the account is gone; -5 records unreadable. Any failure leaves no user.
int Hostapi_Cgi_Revive_Session(int blAdmin);

// The user of the revived session; null when none was revived.
const char* Hostapi_Cgi_Get_User(void);
// HOST_AUTH_LOCAL (0) after a revived session, -1 without one.
int Hostapi_Cgi_Get_User_Auth_Type(void);
// 1 when the revived session's account is an administrator, else 0.
int Hostapi_Cgi_Is_Admin(void);
