// Share-link store: one record per shared album in share_album.conf, created, edited, listed
// and removed under the lock on the file's path for the whole read-modify-write.
#pragma once

#include "host/json_layer.h"
#include "base/root_path.h"

#include <string>

// The file (logical path). Share-link files are private (mode 0600) and rewritten whole under
// their lock.
#define LM_SHARE_ALBUM_CONF_PATH LM_INSTALL_ROOT "/etc/share_album.conf"
#define LM_SHARE_FILE_MODE 0600

// One share request handed from the web service to the share-link store. It owns its strings
// (malloc'd) and its list; Release_Setting frees them and leaves the fields null.
class LM_Share_Setting {
public:
    LM_Share_Setting();
    ~LM_Share_Setting();
    LM_Share_Setting(const LM_Share_Setting&) = delete;
    LM_Share_Setting& operator=(const LM_Share_Setting&) = delete;

    void Release_Setting();

    int blShareToAllUser;              // shared with every user
    int nSharelinkType;                // URL type 1 to 4 (vnSharelink_URL_type)
    char* pszAlbumID;                  // "GE:<creation time>"
    char* pszUser;                     // owner
    char* pszType;                     // "public", "password" or "login"
    char* pszEndDate;                  // "%04d-%02d-%02d", or null / "" for no expiry
    char* pszPassword;                 // link password (never stored in the clear)
    json_object* ptjlSharetoUserList;  // JSON list of user names, or null
};

// A link's token: 16 random bytes as 32 lower-case hexadecimal digits, made with the record and
// kept with it (key "token"). A visitor names it beside the album ID, which is no secret (it is the
// album's creation second). A record made before links had tokens gets one the first time its
// owner's answer shows the link's URL (Share_Link_Token); until then no visitor enters it.
#define LM_SHARE_TOKEN_LENGTH 32
// The record's key of its sessions' epoch: a random text that a change ending the link's live
// sessions replaces (Share_Link_Session_Key names sessions by it).
#define LM_SHARE_EPOCH_KEY "session_epoch"

// An expiry date "%04d-%02d-%02d" (what follows the three numbers is ignored) that forms a
// calendar date of the years 1 to 9999. 0 and the numbers, or -22.
int Parse_Share_Expire_Date(const char* pszDate, int& nYear, int& nMonth, int& nDay);

// Creates or updates the album's record. A "login" request on an existing record keeps its
// type, expiry date and password. A new record gets its token and a session epoch; an existing
// one keeps its token, and gets a new epoch (ending its live sessions) when a link request changes
// its type or password or finds its expiry passed. 0; -22 bad input (album ID not "GE:<n>", unknown type, an
// expiry date that does not parse, a "password" request without a password, an invalid URL
// type for a link); -37; -161 write failure; or a conf-library error.
int Add_Share_To_Conf(LM_Share_Setting& setting);
// Changes an existing record of the owner; the live sessions end (a new epoch) as with
// Add_Share_To_Conf. 0; -22 album or owner missing, no record or bad
// input; -13 another owner's record; -37; -161 write failure; or a conf-library error.
int Edit_Share_Setting_From_LinkID(LM_Share_Setting& setting);
// Sets url_type of a record the user owns. 0; -22 null, type not valid or no record; -42 no
// owner recorded; -13 not the owner; -37; -161 write failure.
int Edit_Sharelink_Default_URL_Type(const char* pszUser, const char* pszAlbumID, int nType);
// Fills the dictionary with the record for its owner. 0; -22; -37; -13 not the owner; -74 no
// record; or the error of the first unreadable key.
int Get_Share_Setting_From_LinkID(const char* pszAlbumID, const char* pszUser, json_object* pDict);
// Appends one dictionary per record the user owns. 0; -22; -37; or a conf-library error.
int Get_Shares_By_User(const char* pszUser, json_object* pList);
// Deletes the album's record. 0; -22; -37; -74 no file or no record; -161 write failure.
int Remove_Share_From_Conf(const char* pszAlbumID);
// Deletes the user's records and removes the user from every other record's share_to.
// 0; -22; -37; -161; or a conf-library error (-2 no file).
int Remove_Share_By_User(const char* pszUser);

// The token of the album's record, made and stored first when the record has none. For the owner's
// answers only (the caller has checked the owner). 0; -22; -37; -74 no record; -161 write failure;
// -errno when no random bytes could be had.
int Share_Link_Token(const char* pszAlbumID, std::string& strToken);
// Ends every live session of the album's link: its record gets a new session epoch. 0; -22; -37;
// -74 no record; -161 write failure; -errno when no random bytes could be had.
int End_Share_Link_Sessions(const char* pszAlbumID);
// Fills the buffer from the kernel's random source; there is no weaker fallback. 0 or -errno
// (-5 when the source gives nothing).
int Share_Random_Bytes(unsigned char* pBytes, size_t nBytes);
