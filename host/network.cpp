// The host's network facts for share-link URLs, read from the network records.
// An absent key means "not available"; unreadable records are -5.
#include "host/network.h"

#include "host/accounts.h"
#include "host/records.h"

#include <cstring>
#include <strings.h>

static int copy_out(const std::string& text, char* buf, int cb)
{
    if (!buf || cb <= 0)
        return HOST_E_BAD_ARG;
    if (text.size() + 1 > (size_t)cb)
        return HOST_E_TOO_LONG;
    memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

// A key with a non-empty value: 0; absent or empty: -2; unreadable: -5.
static int network_value(const char* key, std::string& value)
{
    int rc = Host_Get_Network(key, value);
    if (rc < 0)
        return rc;
    // An empty value counts as absent, so a key set to "" gives HOST_E_NOT_FOUND just like a
    // missing one.
    return value.empty() ? HOST_E_NOT_FOUND : 0;
}

int Is_Cloudid_Eanbled(void)
{
    std::string value;
    if (network_value("relay_enabled", value) < 0)
        return 0;
    // Accepts "yes" or "true" in any case, or exactly "1": "TRUE" gives 1 and "on" gives 0.
    return (strcasecmp(value.c_str(), "yes") == 0 || strcasecmp(value.c_str(), "true") == 0 ||
            value == "1") ? 1 : 0;
}

int Get_Recorded_Cloud_ID_And_WAN_IP(char* pszCloudId, int cbCloudId, char* pszWanIp, int cbWanIp)
{
    std::string id;
    int rc = network_value("relay_id", id);
    if (rc < 0)
        return rc;
    // The ID is written before the WAN address is looked up, so a WAN buffer that is too small
    // returns an error with the ID already copied.
    if ((rc = copy_out(id, pszCloudId, cbCloudId)) < 0)
        return rc;
    if (pszWanIp && cbWanIp > 0) {
        std::string wan;
        // An absent, empty or unreadable WAN address does not fail the call; the caller gets "".
        if (network_value("wan_ip", wan) < 0)
            wan.clear();
        if ((rc = copy_out(wan, pszWanIp, cbWanIp)) < 0)
            return rc;
    }
    return 0;
}

int Get_Cloud_ID_And_WAN_IP(char* pszCloudId, int cbCloudId, char* pszWanIp, int cbWanIp)
{
    return Get_Recorded_Cloud_ID_And_WAN_IP(pszCloudId, cbCloudId, pszWanIp, cbWanIp);
}

int Get_Relay_Domain_Suffix(char* pszSuffix, int cbSuffix)
{
    std::string suffix;
    // Any failure to read falls back to the default, so only the caller's buffer can make this
    // fail.
    if (network_value("relay_suffix", suffix) < 0)
        suffix = HOST_DEFAULT_RELAY_SUFFIX;
    return copy_out(suffix, pszSuffix, cbSuffix);
}

int Check_Ddns_Function_Availability(char* pszHostName, int cbHostName)
{
    std::string host;
    int rc = network_value("ddns_host", host);
    if (rc < 0)
        return rc;
    return copy_out(host, pszHostName, cbHostName);
}

int Get_Cached_Wan_Ip(char* pszIp, int cbIp)
{
    std::string wan;
    int rc = network_value("wan_ip", wan);
    if (rc < 0)
        return rc;
    return copy_out(wan, pszIp, cbIp);
}

int Fetch_Def_GW_IP(char* pszIp, int cbIp)
{
    std::string lan;
    if (network_value("lan_ip", lan) < 0)
        lan = HOST_DEFAULT_LAN_IP;
    return copy_out(lan, pszIp, cbIp);
}
