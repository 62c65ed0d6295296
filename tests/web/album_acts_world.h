// The album and sharing act tests' world: lumaro served with alice, bob and carol, and two photos
// of "Photos" (beach and dunes) catalogued, each user logged in.
#pragma once

#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <string>

class AlbumActsWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Hostctl({"user", "add", "carol", "--uid", "2003", "--gid", "100"});
        world.Photo("/volume1/Photos/trip/beach.jpg", "2023:08:14 16:40:00");
        world.Photo("/volume1/Photos/trip/dunes.jpg", "2023:08:15 10:00:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        carol = "NAS_SID=" + world.Login("carol");
        beach = WebWorld::Media_Id("beach.jpg");
        dunes = WebWorld::Media_Id("dunes.jpg");
        ASSERT_FALSE(beach.empty() || dunes.empty());
    }

    WebWorld world;
    std::string alice, bob, carol, beach, dunes;  // session cookies; media IDs
};
