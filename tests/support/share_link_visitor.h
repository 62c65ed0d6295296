// A share-link visitor's way in, for tests linked with the catalogue: a public share link of a
// general album and a live visitor's session of it.
#pragma once

#include "catalogue/core/lmsharelib.h"
#include "host/host_util.h"

#include <gtest/gtest.h>

#include <string>

// Adds a public share link of the general album (owned by owner) to the share-link store.
inline void Add_Public_Share_Link(const char* album, const char* owner = "alice")
{
    LM_Share_Setting setting;
    setting.pszAlbumID = Clone_String(album);
    setting.pszUser = Clone_String(owner);
    setting.pszType = Clone_String("public");
    setting.nSharelinkType = 4;
    EXPECT_EQ(Add_Share_To_Conf(setting), 0);
}

// Adds a public share link of the general album (owned by owner) and opens a visitor's session
// of it. The session ID, for a cookie named after the album; "" when it could not be opened.
inline std::string Visitor_Session(const char* album, const char* owner = "alice")
{
    Add_Public_Share_Link(album, owner);
    RAIIful_Char_Pointer session;
    EXPECT_EQ(Create_Share_Link_Session(album, session.Out()), 0);
    return session.Get() ? session.Get() : "";
}
