// Share-link URLs: relay service, dynamic DNS, WAN and LAN forms of an album's link, and the
// default URL type. Ports come from the host's web settings; a port that cannot be read is 0.
#pragma once

#include "host/json_layer.h"

// The host's settings file and the section with "HttpPort", "HttpsPort" and "HttpExpire".
#define LM_NAS_CONF_PATH "/etc/nas.conf"
#define LM_NAS_CONF_SECTION "Basic"

// The web path of the application and the album parameter of a link URL.
#define LM_SHARE_LINK_PATH "/apps/lumaro"
#define LM_SHARE_LINK_PARAMETER "albumId"
// The link's token in its URL (and in the entry program's requests), after the album parameter.
#define LM_SHARE_LINK_TOKEN_PARAMETER "token"
// The Path of the share-link session cookie: the folder the CGI programs are served from, never
// "/" (the host's other applications share its name).
#define LM_SHARE_COOKIE_PATH LM_SHARE_LINK_PATH "/cgi"

// Adds "farlink", "ddns", "wan" and "lan" URLs of the album's link, each ending in
// "?albumId=<album>&token=<token>"; a record without a token gets one (Share_Link_Token): call it
// for the owner only. 0; -22; or Share_Link_Token's error (-74 no record), nothing added.
int Get_Album_Share_Links(const char* pszAlbumID, int bSecured_Link, json_object* pDict);
// The first URL type available: 1 relay service, 2 dynamic DNS, 3 cached WAN address, else 4.
void Get_Default_Sharelink_URL_Type(int& nType);
