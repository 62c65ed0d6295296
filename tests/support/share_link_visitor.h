// A share-link visitor's way in, for tests linked with the catalogue: a public share link of a
// general album and a live visitor's session of it.
#pragma once

#include "catalogue/core/lmsharelib.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "tests/support/served_root.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>

// Adds a share-link record of the general album (owned by owner): type "public", "password" (with
// its password) or "login" (to the one user); with an expiry date "YYYY-MM-DD" when end is given.
inline void Add_Share_Link(const char* album, const char* type, const char* password = nullptr,
                           const char* end = nullptr, const char* user = nullptr, const char* owner = "alice")
{
    LM_Share_Setting setting;
    setting.pszAlbumID = Clone_String(album);
    setting.pszUser = Clone_String(owner);
    setting.pszType = Clone_String(type);
    setting.nSharelinkType = 4;
    if (password)
        setting.pszPassword = Clone_String(password);
    if (end)
        setting.pszEndDate = Clone_String(end);
    if (user) {
        setting.ptjlSharetoUserList = Json_List_Init();
        Json_List_Add_Str(setting.ptjlSharetoUserList, user);
    }
    EXPECT_EQ(Add_Share_To_Conf(setting), 0) << album;
}

// The token of the album's link record ("" without one): what its URL carries.
inline std::string Share_Token(const char* album)
{
    Lm_Link_Record link;
    return Read_Share_Link_Record(album, link) == 0 ? link.strToken : "";
}

// What a visitor's request to lumaro, egress or intake adds to name its link: the album and its token.
inline std::string Visitor_Query(const char* album)
{
    return "&shareAlbumId=" + Url(album) + "&shareToken=" + Share_Token(album);
}

// Adds a public share link of the general album (owned by owner) to the share-link store.
inline void Add_Public_Share_Link(const char* album, const char* owner = "alice")
{
    Add_Share_Link(album, "public", nullptr, nullptr, nullptr, owner);
}

// The visitors' sessions recorded in share_login.log (the lines holding a tab).
inline int Share_Session_Count()
{
    std::string log = Read_File(Lm_Path(LM_SHARE_LOGIN_LOG_PATH));
    int n = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos)
            end = log.size();
        n += log.substr(at, end - at).find('\t') != std::string::npos;
        at = end + 1;
    }
    return n;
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
