// The network facts of share-link URLs: absent keys mean "not available".
// Records are made by the test in a temporary root.
#include "host/fixture/fixture.h"
#include "host/network.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

namespace {

// Checks each network fact twice: first with no records, where the optional facts answer -2 and
// the LAN address and relay suffix fall back to host defaults, then after Host_Set_Network has
// written all five keys.
TEST(Network, FactsAreAvailableOnlyWhenRecorded)
{
    TestRoot root;
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    char buf[64];
    EXPECT_EQ(Is_Cloudid_Eanbled(), 0);
    EXPECT_EQ(Get_Recorded_Cloud_ID_And_WAN_IP(buf, 33), -2);
    EXPECT_EQ(Check_Ddns_Function_Availability(buf, sizeof buf), -2);
    EXPECT_EQ(Get_Cached_Wan_Ip(buf, sizeof buf), -2);
    // Even without a lan_ip record the gateway query succeeds and yields HOST_DEFAULT_LAN_IP.
    ASSERT_EQ(Fetch_Def_GW_IP(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, HOST_DEFAULT_LAN_IP);
    ASSERT_EQ(Get_Relay_Domain_Suffix(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, HOST_DEFAULT_RELAY_SUFFIX);

    ASSERT_EQ(Host_Set_Network("relay_enabled", "yes"), 0);
    ASSERT_EQ(Host_Set_Network("relay_id", "box42"), 0);
    ASSERT_EQ(Host_Set_Network("ddns_host", "box.example.org"), 0);
    ASSERT_EQ(Host_Set_Network("wan_ip", "203.0.113.7"), 0);
    ASSERT_EQ(Host_Set_Network("lan_ip", "192.168.1.20"), 0);
    // Setting relay_enabled to "yes" turns the cloud ID check from 0 to 1.
    EXPECT_EQ(Is_Cloudid_Eanbled(), 1);
    char wan[32];
    ASSERT_EQ(Get_Cloud_ID_And_WAN_IP(buf, 33, wan, sizeof wan), 0);
    EXPECT_STREQ(buf, "box42");
    EXPECT_STREQ(wan, "203.0.113.7");
    ASSERT_EQ(Check_Ddns_Function_Availability(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "box.example.org");
    // "box.example.org" needs 16 bytes with its terminator, so a 5-byte buffer is refused with
    // -75.
    EXPECT_EQ(Check_Ddns_Function_Availability(buf, 5), -75);
    ASSERT_EQ(Fetch_Def_GW_IP(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "192.168.1.20");

    // Unreadable records are a failure, not "not available".
    Remove_Tree(root.path(HOST_NETWORK_CONF));
    // A missing record file gives -5, against the -2 of a missing key at the start.
    EXPECT_EQ(Get_Cached_Wan_Ip(buf, sizeof buf), -5);
}

}  // namespace
