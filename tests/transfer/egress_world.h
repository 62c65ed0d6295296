// egress run as the web server starts it, one CGI process per request, on a served root (accounts
// alice and bob, the share "Photos"): requests by a user's "sid" or a visitor's album cookie.
#pragma once

#include "base/root_path.h"
#include "host/host_util.h"
#include "tests/support/share_link_visitor.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The JSON header the program prints before an error answer.
const char kEgressJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

class EgressWorld : public WebWorld {
public:
    // One GET request; the whole output. env adds variables (HTTP_RANGE).
    std::string Get(const std::string& query, const std::string& cookie = "", const std::vector<std::string>& env = {})
    {
        std::vector<std::string> all = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie};
        all.insert(all.end(), env.begin(), env.end());
        std::string out;
        EXPECT_EQ(Run_Program({Program("egress")}, &out, nullptr, all), 0);
        return out;
    }

    // The error answer of an act: the JSON header and {"error_code": code}, with one more member.
    static std::string Error(int code, const std::string& member = "")
    {
        return std::string(kEgressJsonHeader) + "{ \"error_code\": " + std::to_string(code) +
               (member.empty() ? "" : ", " + member) + " }";
    }

    // A user's query prefix: "sid=<token>&".
    std::string Sid(const std::string& user) { return "sid=" + Login(user) + "&"; }

    // Works the thumbnail queues once, as the host's worker does.
    void Make_Thumbnails()
    {
        std::string err;
        EXPECT_EQ(Run_Program({Program("thumbnail"), "-work", "--no-report"}, nullptr, &err), 0) << err;
    }

    // A general album of alice holding the named catalogued files, shared by link (bit 2).
    void Link_Album(const char* id, const std::vector<std::string>& files)
    {
        std::string number = std::string(id).substr(3);
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        std::string sql = "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES ('" +
                          std::string(id) + "', 4, 'general', 'Shared', " + number + ", 'alice', 2);";
        for (const std::string& file : files)
            sql += "UPDATE LM_Media SET general_album = substr(general_album, 1, length(general_album) - 1) || ',' || " +
                   number + " || ']' WHERE name = '" + file + "';";
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }
};

// The path the program names in X-Sendfile: the rooted path, percent-encoded by the host's encoder
// (whose own tests hold it to the browser's URL component escape).
inline std::string Send_Path(const std::string& logical)
{
    RAIIful_Char_Pointer encoded;
    EXPECT_EQ(Url_Encode(Lm_Path(logical).c_str(), encoded.Out()), 0);
    return encoded.Get() ? encoded.Get() : "";
}
