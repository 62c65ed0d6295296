// The host's network facts used in share-link URLs: relay service ID, dynamic DNS name,
// WAN and LAN addresses, read from the host's network records ("/etc/hostfix/network.conf").
#pragma once

// Keys of section "Network" of the network records (hostctl network set KEY VALUE):
//   relay_enabled  "yes"/"no"    relay service on
//   relay_id       text          the relay ID this host recorded
//   relay_suffix   text          the relay service's domain suffix (default below)
//   ddns_host      text          dynamic DNS host name; absent or empty: not available
//   wan_ip         text          cached WAN address
//   lan_ip         text          address on the default-route interface
#define HOST_NETWORK_SECTION "Network"
#define HOST_DEFAULT_RELAY_SUFFIX ".farlink.example"
#define HOST_DEFAULT_LAN_IP "127.0.0.1"

// 1 when the relay service is on, 0 when off or unknown.
int Is_Cloudid_Eanbled(void);

// The relay ID recorded by the host (and the WAN address, when a buffer is given).
// 0 with the ID; -2 when no ID is recorded (or it is empty); -75; -5 records unreadable.
// The WAN address is "" when none is cached.
int Get_Recorded_Cloud_ID_And_WAN_IP(char* pszCloudId, int cbCloudId, char* pszWanIp = nullptr,
                                     int cbWanIp = 0);
// Asks the relay service for the ID; the stand-in answers like the recorded form.
int Get_Cloud_ID_And_WAN_IP(char* pszCloudId, int cbCloudId, char* pszWanIp = nullptr,
                            int cbWanIp = 0);

// The relay service's domain suffix ("relay_suffix", else HOST_DEFAULT_RELAY_SUFFIX).
// 0 or -75.
int Get_Relay_Domain_Suffix(char* pszSuffix, int cbSuffix);

// 0 and the dynamic DNS host name when dynamic DNS is available; -2 when not; -75; -5.
int Check_Ddns_Function_Availability(char* pszHostName, int cbHostName);

// 0 and the cached WAN address; -2 when none is cached; -75; -5.
int Get_Cached_Wan_Ip(char* pszIp, int cbIp);

// 0 and the host's address on its default-route interface ("lan_ip", else
// HOST_DEFAULT_LAN_IP); -75.
int Fetch_Def_GW_IP(char* pszIp, int cbIp);
