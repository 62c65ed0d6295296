// The host's account, share and network records under the root ("/etc/hostfix"), as the
// platform's lookups read them; the fixture tools of host/fixture write them.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// Record files (logical paths, conf-file format):
//   users.conf    one section per account: "uid", "gid" (decimal), "admin", "disabled",
//                 "home" (booleans)
//   shares.conf   one section per share (its real name): "volume" (1..9999), "cifs",
//                 "encrypted", "external", "recycle", "readonly" (booleans), and "privilege:<user>"
//                 with 1 (read-only), 2 (read-write) or 3 (none); for tests of the recycle
//                 bin, "recycle_result" (a negative result every move into the bin gives
//                 instead of moving; 0 none), "recycle_delay_ms" (a pause before each move) and
//                 "recycle_hold" (a logical path: each move waits while that file is there, up
//                 to a minute)
//   network.conf  section "Network" (keys in network.h)
// A missing record file, or a value that does not parse, makes lookups answer
// HOST_E_LOOKUP ("could not be looked up"), never "absent": prepare writes them empty.
#define HOST_FIXTURE_DIR "/etc/hostfix"
#define HOST_USERS_CONF HOST_FIXTURE_DIR "/users.conf"
#define HOST_SHARES_CONF HOST_FIXTURE_DIR "/shares.conf"
#define HOST_NETWORK_CONF HOST_FIXTURE_DIR "/network.conf"
// Key prefix of a share's privilege entries ("privilege:<user>").
#define HOST_PRIVILEGE_PREFIX "privilege:"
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
    bool blReadonly = false;     // its file system answers as mounted read-only
    int nRecycleResult = 0;      // forced result of a move into its bin; 0 moves
    int nRecycleDelayMs = 0;     // pause before each move into its bin
    std::string strRecycleHold;  // logical path of a file whose presence holds each move into its bin
    std::map<std::string, int> mapPrivilege;  // user -> 1, 2 or 3
};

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


// mkdir -p of a logical folder: missing parents get parentMode, the folder itself mode
// (umask applied to both; existing folders are left as they are). 0 or -errno.
int Host_Make_Folders(const std::string& strLogical, mode_t mode, mode_t parentMode = 0755);
