// Share-link password throttle: wrong passwords counted per album and client in share_fail.json, so
// that a password link's check waits longer and longer after five wrong passwords in a row.
#pragma once

#include "base/root_path.h"

#include <cstdint>
#include <string>

// The file (logical path), private and rewritten whole under its lock.
#define LM_SHARE_FAIL_PATH LM_INSTALL_ROOT "/etc/share_fail.json"
// Wrong passwords in a row that cost nothing; each one past them starts a wait.
#define LM_SHARE_FAIL_FREE_TRIES 5
// The first wait; each further wrong password doubles it, up to LM_SHARE_FAIL_WAIT_CAP times it
// (30 s and 15 min). The environment's LUMARO_SHARE_FAIL_WAIT_MS replaces the first wait (tests).
#define LM_SHARE_FAIL_FIRST_WAIT_MSEC 30000
#define LM_SHARE_FAIL_WAIT_CAP 30

// The first wait in ms, read once from LUMARO_SHARE_FAIL_WAIT_MS (else the default).
int Share_Fail_First_Wait_MSec();
// The wait after nFails wrong passwords in a row, in ms: 0 below LM_SHARE_FAIL_FREE_TRIES.
int64_t Share_Fail_Wait_MSec(int nFails);

// The client a count belongs to, from REMOTE_ADDR: an IPv4 address (also one mapped into IPv6) as
// itself, an IPv6 address by its /64 ("2001:db8:1:2::/64"), anything else as given ("" for null).
std::string Share_Fail_Client(const char* pszRemoteAddr);

// Before a password is compared: 0 and the attempt counted as a wrong password (until
// Share_Password_Attempt_Passed clears it), so that parallel guesses count too; -11 while the
// client's wait after its last wrong password runs (nothing counted); -22 null; -37 lock not
// obtained; -12 or -errno when the count cannot be kept (do not compare then).
int Share_Password_Attempt(const char* pszAlbumID, const char* pszClient);
// A right password: the client's count for the album is cleared. 0; -22; -37; -12 or -errno.
int Share_Password_Attempt_Passed(const char* pszAlbumID, const char* pszClient);

// Guesses at links themselves (album IDs and tokens) count per client under this name in place of
// an album's, with the waits of wrong passwords. Unlike a password, a right link costs no write
// (each visitor's entry is one): the wait is looked at without the lock, and only a wrong guess is
// counted. Guesses sent at once all pass the look; the next wait holds back the ones after them.
#define LM_SHARE_LINK_GUESSES "links"
// 0 when the client may guess now; -11 while its wait after its last wrong guess runs.
int Share_Link_Guess_Allowed(const char* pszClient);
// Counts a wrong guess of the client. 0; -22; -37; -12 or -errno.
int Share_Link_Guess_Wrong(const char* pszClient);
