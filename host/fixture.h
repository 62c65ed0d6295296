// The host's account, share and network records under the root ("/etc/hostfix"), and the
// operations that make them (used by the tool hostctl and directly by tests).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// Record files (logical paths, conf-file format):
//   users.conf    one section per account: "uid", "gid" (decimal), "admin", "disabled",
//                 "home" (booleans)
//   shares.conf   one section per share (its real name): "volume" (1..9999), "cifs",
//                 "encrypted", "external", "recycle" (booleans), and "privilege:<user>"
//                 with 1 (read-only), 2 (read-write) or 3 (none)
//   network.conf  section "Network" (keys in network.h)
// A missing record file, or a value that does not parse, makes lookups answer
// HOST_E_LOOKUP ("could not be looked up"), never "absent": prepare writes them empty.
#define HOST_FIXTURE_DIR "/etc/hostfix"
#define HOST_USERS_CONF HOST_FIXTURE_DIR "/users.conf"
#define HOST_SHARES_CONF HOST_FIXTURE_DIR "/shares.conf"
#define HOST_NETWORK_CONF HOST_FIXTURE_DIR "/network.conf"
// The host's own settings; section "Basic" holds "HttpPort", "HttpsPort", "HttpExpire".
#define HOST_NAS_CONF "/etc/nas.conf"
#define HOST_NAS_CONF_SECTION "Basic"

struct HostUser {
    std::string strName;
    uid_t uid = 0;
    gid_t gid = 0;
    bool blAdmin = false;
    bool blDisabled = false;
    bool blHome = true;
};

struct HostShare {
    std::string strName;   // real name
    int nVolume = 1;
    bool blCifs = false;
    bool blEncrypted = false;
    bool blExternal = false;
    bool blRecycleBin = true;
    std::map<std::string, int> mapPrivilege;  // user -> 1, 2 or 3
};

// ---- reading (the lookups of accounts.h and shares.h are built on these) ----
// Users and shares come from a per-process cache of the parsed files, checked against a stat of
// the file on every call (a changed file is read again at once); safe to call from any thread.

// Every account in record order. 0 or HOST_E_LOOKUP.
int Host_Read_Users(std::vector<HostUser>& vUsers);
// One account by exact name. 0, HOST_E_NO_USER, HOST_E_LOOKUP, -22.
int Host_Find_User(const char* pszUser, HostUser& user);
// Every share in record order (the home share is not among them). 0 or HOST_E_LOOKUP.
int Host_Read_Shares(std::vector<HostShare>& vShares);
// One share by name, ignoring case. 0, HOST_E_NO_SHARE, HOST_E_LOOKUP, -22.
int Host_Find_Share(const char* pszShare, HostShare& share);
// One network key. 0 and the value; -2 absent; HOST_E_LOOKUP.
int Host_Get_Network(const char* pszKey, std::string& strValue);

// ---- making ----

// mkdir -p of a logical folder: missing parents get parentMode, the folder itself mode
// (umask applied to both; existing folders are left as they are). 0 or -errno.
int Host_Make_Folders(const std::string& strLogical, mode_t mode, mode_t parentMode = 0755);

// Prepares the root: Lm_Prepare_Root(programs_dir), "/etc/nas.conf" section "Basic" with
// "HttpPort" 8080, "HttpsPort" 8443, "HttpExpire" 1800 (keys already there are kept), the
// empty record files (existing ones are kept), the home root and "/share". 0 or -errno.
int Host_Prepare(const std::string& strProgramsDir);

// Adds or replaces an account, and makes its home folder "/volume1/home/<name>" with its
// recycle bin "@Recycle" (mode 0755; owned by uid and gid when running as root) unless
// blHome is false. Names: 1..64 bytes of letters, digits,
// ".", "_", "-", not starting with "." or "-". uid and gid must not be 0.
// 0, -22, -errno.
int Host_Add_User(const HostUser& user);
// Removes an account from the records (its home folder stays). 0, HOST_E_NO_USER, -errno.
int Host_Remove_User(const char* pszUser);

// Adds or replaces a share: its folder "/volume<N>/<name>" (mode 0777), the link
// "/share/<name>" to it and its recycle-bin folder. Names as for users (blanks allowed
// inside), not the home share's. A share already there under another letter case is
// replaced by this name. 0, -22, -errno.
int Host_Add_Share(const HostShare& share);
// Removes a share from the records and its "/share" link (its folder stays).
// 0, HOST_E_NO_SHARE, -errno.
int Host_Remove_Share(const char* pszShare);

// Sets a user's privilege on a share (1, 2 or 3). 0, HOST_E_NO_SHARE, HOST_E_NO_USER, -22,
// -errno.
int Host_Set_Privilege(const char* pszShare, const char* pszUser, int nPrivilege);

// Sets one network key (network.h). 0, -22, -errno.
int Host_Set_Network(const char* pszKey, const char* pszValue);

// Sets one key of "/etc/nas.conf" section "Basic". 0, -22, -errno.
int Host_Set_Nas_Conf(const char* pszKey, const char* pszValue);

// Logs an account in: a new session token (Host_Session_Create).
int Host_Login(const char* pszUser, std::string& strToken);

// The records as text (users, shares with privileges, network, "Basic" of nas.conf).
int Host_Show(std::string& strText);
