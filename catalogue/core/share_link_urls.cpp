// Share-link URLs of an album: relay service, dynamic DNS, WAN and LAN forms, and the default
// URL type, which is the first form the host can answer for.
#include "catalogue/core/share_link_urls.h"

#include "host/accounts.h"
#include "host/network.h"
#include "catalogue/core/share_links.h"

#include <stdlib.h>

#include <string>

// The relay ID, when the relay service is on and an ID is known.
static bool relay_id(std::string& id)
{
    // The recorded value is read first; only when that call fails is Get_Cloud_ID_And_WAN_IP
    // asked, and if both fail there is no relay URL. The buffer holds up to 32 characters plus the
    // terminator.
    if (Is_Cloudid_Eanbled() != 1)
        return false;
    char text[33] = "";
    if (Get_Recorded_Cloud_ID_And_WAN_IP(text, sizeof text) != 0 &&
        Get_Cloud_ID_And_WAN_IP(text, sizeof text) != 0)
        return false;
    id = text;
    // A call that succeeds but leaves the buffer empty still counts as no relay ID.
    return !id.empty();
}

// Gives the dynamic DNS host name only when the availability check returns 0 and also fills in a
// non-empty name.
static bool ddns_host(std::string& host)
{
    char text[256] = "";
    if (Check_Ddns_Function_Availability(text, sizeof text) != 0 || !*text)
        return false;
    host = text;
    return true;
}

static bool wan_address(std::string& ip)
{
    char text[64] = "";
    if (Get_Cached_Wan_Ip(text, sizeof text) != 0 || !*text)
        return false;
    ip = text;
    return true;
}

// The whole text must be a decimal number from 1 to 65535: "8080" gives 8080, while "", "80x",
// "70000" or an unreadable key give 0.
static int nas_port(const char* key)
{
    char text[32] = "";
    if (Hostapi_Get_Conf_File_String_Value(LM_NAS_CONF_PATH, LM_NAS_CONF_SECTION, key, text, sizeof text) != 0)
        return 0;
    char* end = nullptr;
    long port = strtol(text, &end, 10);
    return end != text && *end == '\0' && port > 0 && port <= 65535 ? (int)port : 0;
}

int Get_Album_Share_Links(const char* pszAlbumID, int bSecured_Link, json_object* pDict)
{
    if (!pszAlbumID || !Json_Is_Dict(pDict))
        return -22;
    std::string token;
    int rc = Share_Link_Token(pszAlbumID, token);
    if (rc < 0)
        return rc;
    const std::string protocol = bSecured_Link ? "https://" : "http://";
    const std::string port = std::to_string(nas_port(bSecured_Link ? "HttpsPort" : "HttpPort"));
    // For album "GE:42" and token t the tail is "/apps/lumaro?albumId=GE:42&token=t"; the album ID
    // goes in as given, without escaping.
    const std::string tail = std::string(LM_SHARE_LINK_PATH) + "?" + LM_SHARE_LINK_PARAMETER + "=" + pszAlbumID +
                             "&" + LM_SHARE_LINK_TOKEN_PARAMETER + "=" + token;
    std::string host, farlink, ddns, wan, lan;
    // The relay form always uses https and no port, whatever bSecured_Link is. host is reused as
    // scratch by every helper, so each URL is built only in the branch whose helper has just
    // filled it.
    if (relay_id(host)) {
        char suffix[256] = "";
        Get_Relay_Domain_Suffix(suffix, sizeof suffix);
        farlink = "https://" + host + suffix + tail;
    }
    if (ddns_host(host))
        ddns = protocol + host + ":" + port + tail;
    if (wan_address(host))
        wan = protocol + host + ":" + port + tail;
    char ip[64] = "";
    if (Fetch_Def_GW_IP(ip, sizeof ip) == 0)
        lan = protocol + ip + ":" + port + tail;
    // All four keys are added, and a form the host cannot answer for is added as an empty string.
    // The first failing add skips the rest and its code is returned, with the earlier keys left in
    // the dictionary.
    rc = Json_Dict_Add_Str(pDict, "farlink", farlink.c_str());
    if (rc == 0)
        rc = Json_Dict_Add_Str(pDict, "ddns", ddns.c_str());
    if (rc == 0)
        rc = Json_Dict_Add_Str(pDict, "wan", wan.c_str());
    if (rc == 0)
        rc = Json_Dict_Add_Str(pDict, "lan", lan.c_str());
    return rc;
}

// The forms are tried in order of preference and the first one found wins; the text it yields is
// discarded. Type 4 needs no check, so nType is always set to a value from 1 to 4.
void Get_Default_Sharelink_URL_Type(int& nType)
{
    std::string text;
    if (relay_id(text))
        nType = 1;
    else if (ddns_host(text))
        nType = 2;
    else if (wan_address(text))
        nType = 3;
    else
        nType = 4;
}
