// The host most test fixtures start from: a prepared root holding the share "Photos" and the user
// "alice". Run it under ASSERT_NO_FATAL_FAILURE: a failed step must end the caller's SetUp too.
#pragma once

#include "host/fixture/fixture.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/types.h>

// alice gets these ids; nRight (1 to 3) is recorded as her right on Photos, 0 records none.
inline void Prepare_Photos_And_Alice(uid_t uid, gid_t gid, int nRight = 0)
{
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    HostShare photos;
    photos.strName = "Photos";
    if (nRight > 0)
        photos.mapPrivilege["alice"] = nRight;
    ASSERT_EQ(Host_Add_Share(photos), 0);
    HostUser alice;
    alice.strName = "alice";
    alice.uid = uid;
    alice.gid = gid;
    ASSERT_EQ(Host_Add_User(alice), 0);
}
