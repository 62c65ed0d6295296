// The host's cached CIFS answer and its CIFS utility: the fixture switch leaves the cache out, and
// then only the utility answers.
#include "host/fixture/fixture.h"
#include "host/fixture/share_switches.h"
#include "host/shares.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

TEST(CifsCache, UncachedAnswersLeaveTheUtilityAnswering)
{
    TestRoot root;
    // Host_Prepare must succeed before shares are added; Remote is marked CIFS and Photos is not.
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    HostShare remote;
    remote.strName = "Remote";
    remote.blCifs = true;
    ASSERT_EQ(Host_Add_Share(remote), 0);
    HostShare photos;
    photos.strName = "Photos";
    ASSERT_EQ(Host_Add_Share(photos), 0);

    // With the cache left out, the cached query answers -11 for both shares, while the helper and
    // CIFS_Info_Utility still tell Remote (1) from Photos (0).
    ASSERT_EQ(Host_Set_Cifs_Uncached(true), 0);
    EXPECT_EQ(Is_Path_Under_Cifs_Drive_Shared_Folder(1, "/volume1/Remote", nullptr), -11);
    EXPECT_EQ(Is_Path_Under_Cifs_Drive_Shared_Folder(1, "/volume1/Photos", nullptr), -11);
    O_FE_CIFS_HELPER helper(1, "/volume1/Remote");
    EXPECT_EQ(helper.Is_Path_Under_Cifs_Drive("/volume1/Remote", nullptr), 1);
    EXPECT_EQ(helper.Is_Path_Under_Cifs_Drive("/volume1/Photos", nullptr), 0);
    EXPECT_EQ(CIFS_Info_Utility("/volume1/Remote/a"), 1);

    ASSERT_EQ(Host_Set_Cifs_Uncached(false), 0);
    // Turning the switch off twice succeeds both times, and afterwards the cached query gives the
    // same answers as the helper did.
    ASSERT_EQ(Host_Set_Cifs_Uncached(false), 0);
    EXPECT_EQ(Is_Path_Under_Cifs_Drive_Shared_Folder(1, "/volume1/Remote", nullptr), 1);
    EXPECT_EQ(Is_Path_Under_Cifs_Drive_Shared_Folder(1, "/volume1/Photos", nullptr), 0);
}
