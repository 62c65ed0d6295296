// Share links: the link records of shared albums (share_album.conf), their URLs, the visitor's
// checks of type, password and expiry, and the visitors' sessions (share_login.log).
#pragma once

#include "host/json_layer.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/core/lmsharelib_tables.h"
#include "base/root_path.h"

// Files (logical paths); both are private (mode 0600) and rewritten whole under their lock.
#define LM_SHARE_ALBUM_CONF_PATH LM_INSTALL_ROOT "/etc/share_album.conf"
#define LM_SHARE_LOGIN_LOG_PATH LM_INSTALL_ROOT "/etc/share_login.log"
#define LM_SHARE_FILE_MODE 0600

// The one section of the session file.
#define LM_SHARE_SESSION_SECTION "LM_Share"
// Length of a session ID: 12 random bytes in Base64 with "+" as "-" and "/" as ".".
#define LM_SHARE_SESSION_ID_LENGTH 16

// The host's settings file and the section with "HttpPort", "HttpsPort" and "HttpExpire".
#define LM_NAS_CONF_PATH "/etc/nas.conf"
#define LM_NAS_CONF_SECTION "Basic"

// The web path of the application and the album parameter of a link URL.
#define LM_SHARE_LINK_PATH "/apps/lumaro"
#define LM_SHARE_LINK_PARAMETER "albumId"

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

// ---- share-link store ----

// An expiry date "%04d-%02d-%02d" (what follows the three numbers is ignored) that forms a
// calendar date of the years 1 to 9999. 0 and the numbers, or -22.
int Parse_Share_Expire_Date(const char* pszDate, int& nYear, int& nMonth, int& nDay);

// Creates or updates the album's record. A "login" request on an existing record keeps its
// type, expiry date and password. 0; -22 bad input (album ID not "GE:<n>", unknown type, an
// expiry date that does not parse, a "password" request without a password, an invalid URL
// type for a link); -37; -161 write failure; or a conf-library error.
int Add_Share_To_Conf(LM_Share_Setting& setting);
// Changes an existing record of the owner. 0; -22 album or owner missing, no record or bad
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

// Adds "farlink", "ddns", "wan" and "lan" URLs of the album's link. 0 or -22.
int Get_Album_Share_Links(const char* pszAlbumID, int bSecured_Link, json_object* pDict);
// The first URL type available: 1 relay service, 2 dynamic DNS, 3 cached WAN address, else 4.
void Get_Default_Sharelink_URL_Type(int& nType);

// 1 when the link has expired (from the end of its expiry day, local time; also for a missing
// record or a bad date), 0 when not (also for a link without expiry date).
int Is_LM_Share_Link_Expired(const char* pszAlbumID);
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

// ---- share-link sessions ----

// Records a new session for the album (expired ones are purged) and hands out its ID
// (malloc'd). 0; -22 null; -37; -errno when no random bytes could be had; the error of
// reading "HttpExpire"; or a conf-library error.
int Create_Share_Link_Session(const char* pszAlbumID, char** ppszSessionID);
// Finds a live session of this album in the request's cookies (HTTP_COOKIE) and hands out its
// ID (malloc'd). 0; -154 none; -62 the album's link has expired (the ID is handed out); -22
// null; or the error of reading "HttpExpire".
int Get_AlbumID_SessionID_From_HTTP_Header(const char* pszAlbumID, char** ppszSessionID);
// Purges expired sessions and refreshes the given one. 0; -22 null; -62 no such session;
// -42 the session belongs to another album; -74 no session file; -37; or a conf-library error.
int Revive_Share_Link_Session(const char* pszAlbumID, const char* pszSessionID);
