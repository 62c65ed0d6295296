// A served root for the lumaro tests, built in-process: accounts alice (administrator) and bob,
// the share "Photos", the users' first use, the upgrade gate and a full synchronisation.
#pragma once

#include "catalogue/indexing/db_upgrade.h"
#include "host/fixture/fixture.h"
#include "catalogue/indexing/full_sync.h"
#include "host/host_session.h"
#include "host/json_layer.h"
#include "tests/support/test_root.h"
#include "catalogue/core/user_init.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WebWorld {
public:
    WebWorld()
    {
        EXPECT_EQ(Host_Prepare(Program_Dir()), 0);
        HostUser alice;
        alice.strName = "alice";
        alice.uid = 2001;
        alice.gid = 100;
        alice.blAdmin = true;
        HostUser bob;
        bob.strName = "bob";
        bob.uid = 2002;
        bob.gid = 100;
        EXPECT_EQ(Host_Add_User(alice), 0);
        EXPECT_EQ(Host_Add_User(bob), 0);
        HostShare photos;
        photos.strName = "Photos";
        EXPECT_EQ(Host_Add_Share(photos), 0);
        EXPECT_EQ(Host_Set_Privilege("Photos", "alice", 2), 0);
        EXPECT_EQ(Host_Set_Privilege("Photos", "bob", 1), 0);
    }

    // A JPEG with a capture time ("2019:12:25 10:00:00") at a logical path; folders made.
    void Photo(const std::string& logical, const std::string& captured)
    {
        std::string real = root.path(logical);
        ASSERT_EQ(Run_Program({"/bin/mkdir", "-p", real.substr(0, real.rfind('/'))}), 0);
        ASSERT_EQ(Run_Program({"/usr/bin/convert", "-size", "32x24", "xc:teal", real}), 0);
        ASSERT_EQ(Run_Program({"/usr/bin/exiftool", "-q", "-overwrite_original",
                               "-DateTimeOriginal=" + captured, real}), 0);
    }

    // The users' first use, the gate opened by the maintenance chain, and a full synchronisation.
    void Serve()
    {
        ASSERT_EQ(Run_Program({Program("lumaro_setup"), "alice", "bob"}), 0);
        ASSERT_EQ(Run_Database_Upgrade_Chain(), 0);
        ASSERT_EQ(Start_Media_Source_Sync(), 0);
    }

    std::string Login(const char* user)
    {
        std::string token;
        EXPECT_EQ(Host_Login(user, token), 0);
        return token;
    }

    // One GET request to lumaro as the web server would start it. The whole output.
    std::string Raw(const std::string& query, const std::string& cookie = "",
                    const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                                        "HTTP_COOKIE=" + cookie};
        all.insert(all.end(), env.begin(), env.end());
        std::string out;
        EXPECT_EQ(Run_Program({Program("lumaro")}, &out, nullptr, all), 0);
        return out;
    }

    // The body of an answer, after checking the header came first.
    std::string Body(const std::string& query, const std::string& cookie = "",
                     const std::vector<std::string>& env = {})
    {
        std::string out = Raw(query, cookie, env);
        const std::string header = "Content-Type: application/json; charset=utf-8\r\n\r\n";
        EXPECT_EQ(out.compare(0, header.size(), header), 0) << out;
        return out.size() >= header.size() ? out.substr(header.size()) : out;
    }

    // The answer parsed (null when it is no JSON).
    json_object* Json(const std::string& query, const std::string& cookie = "")
    {
        return Json_From_String(Body(query, cookie).c_str());
    }

    void Set_Upgrade_Status(const char* status, int target)
    {
        ASSERT_EQ(Update_Database_Upgrade_Status(status, target), 0);
    }

    TestRoot root;
};

// "%5B%222019%22%5D" style encoding of a JSON text for a query string.
inline std::string Url(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == ':') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline int Error_Code(json_object* answer)
{
    int code = 0;
    Json_Dict_Find_Int(answer, "error_code", &code);
    return code;
}

inline std::string Error_Msg(json_object* answer)
{
    const char* msg = "";
    Json_Dict_Find_Str(answer, "error_msg", &msg);
    return msg;
}
