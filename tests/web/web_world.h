// lumaro run as the web server starts it, one CGI process per request, on a served root (accounts
// alice and bob, the share "Photos"); the tests add their media and then Serve().
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/db_upgrade.h"
#include "host/json_layer.h"
#include "tests/support/served_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class WebWorld : public ServedRoot {
public:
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
        const std::string header =
            "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";
        EXPECT_EQ(out.compare(0, header.size(), header), 0) << out;
        return out.size() >= header.size() ? out.substr(header.size()) : out;
    }

    // The answer parsed (null when it is no JSON).
    json_object* Json(const std::string& query, const std::string& cookie = "")
    {
        return Json_From_String(Body(query, cookie).c_str());
    }

    // The rows of a query on the served catalogue, each row's columns joined by "|", rows by " ".
    static std::string Sql(const std::string& sql)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement stmt(db, sql);
        std::string out;
        EXPECT_EQ(stmt.Each_Row([&out](const Lm_Statement& row) {
            std::string line;
            for (int i = 0; i < row.Col_Count(); ++i)
                line += (i ? "|" : "") + row.Col_Text(i);
            out += (out.empty() ? "" : " ") + line;
        }),
                  0)
            << sql;
        return out;
    }

    void Set_Upgrade_Status(const char* status, int target)
    {
        ASSERT_EQ(Update_Database_Upgrade_Status(status, target), 0);
    }

    // The media ID of the catalogued file of that name; "" when there is none.
    static std::string Media_Id(const std::string& name)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement stmt(db, "SELECT storage, inFile FROM LM_Media WHERE name = ?1;");
        if (stmt.Text(1, name).First() != 1)
            return "";
        RAIIful_Char_Pointer id;
        EXPECT_EQ(Combine_Storage_Inode_to_Image_ID(stmt.Col_Text(0).c_str(), stmt.Col_Int(1), id.Out()), 0);
        return id.Get() ? id.Get() : "";
    }
};
