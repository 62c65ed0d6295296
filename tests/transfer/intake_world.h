// intake run as the web server starts it, one process per request, on a served root (alice an
// administrator with read-write on "Photos", bob read-only): the query on the command line's
// environment, a multipart body on standard input.
#pragma once

#include "base/root_path.h"
#include "host/json_layer.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

// The JSON header every answer of intake starts with.
const char kIntakeJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

// The boundary of the bodies made here.
const char kIntakeBoundary[] = "----intake-test-boundary-7MA4YWxk";

// One multipart/form-data body: the fields in order, then a file part when a filename is given.
inline std::string Multipart_Body(const std::vector<std::pair<std::string, std::string>>& fields,
                                  const std::string& filename = "", const std::string& data = "",
                                  const std::string& part = "file")
{
    std::string body;
    for (const auto& field : fields)
        body += std::string("--") + kIntakeBoundary + "\r\nContent-Disposition: form-data; name=\"" + field.first +
                "\"\r\n\r\n" + field.second + "\r\n";
    if (!filename.empty() || !data.empty())
        body += std::string("--") + kIntakeBoundary + "\r\nContent-Disposition: form-data; name=\"" + part +
                "\"; filename=\"" + filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data +
                "\r\n";
    body += std::string("--") + kIntakeBoundary + "--\r\n";
    return body;
}

class IntakeWorld : public WebWorld {
public:
    // One request: a GET with the query, or a POST of the multipart body. The whole output.
    std::string Raw(const std::string& query, const std::string& body = "")
    {
        std::vector<std::string> env = {"QUERY_STRING=" + query, "HTTP_COOKIE="};
        if (body.empty()) {
            env.push_back("REQUEST_METHOD=GET");
        } else {
            env.push_back("REQUEST_METHOD=POST");
            env.push_back(std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kIntakeBoundary);
            env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
        }
        std::string out;
        EXPECT_EQ(Run_Program({Program("intake")}, &out, nullptr, env, body.empty() ? nullptr : &body), 0);
        return out;
    }

    // The answer's body after the JSON header.
    std::string Answer(const std::string& query, const std::string& body = "")
    {
        std::string out = Raw(query, body);
        EXPECT_EQ(out.compare(0, sizeof kIntakeJsonHeader - 1, kIntakeJsonHeader), 0) << out;
        return out.size() >= sizeof kIntakeJsonHeader - 1 ? out.substr(sizeof kIntakeJsonHeader - 1) : out;
    }

    json_object* Json_Answer(const std::string& query, const std::string& body = "")
    {
        std::string text = Answer(query, body);
        json_object* parsed = Json_From_String(text.c_str());
        EXPECT_NE(parsed, nullptr) << text;
        return parsed;
    }

    // A user's query prefix: "sid=<token>&".
    std::string Sid(const std::string& user) { return "sid=" + Login(user) + "&"; }

    // The media ID of a folder by its logical path ("v1:<inode>").
    static std::string Folder_Id(const std::string& logical)
    {
        struct stat st;
        if (stat(Lm_Path(logical).c_str(), &st) != 0)
            return "";
        return "v1:" + std::to_string((unsigned long long)st.st_ino);
    }

    // The entries of a volume's .@tmp.
    std::vector<std::string> Volume_Temp(int volume = 1)
    {
        return Folder_Names(root.path("/volume" + std::to_string(volume) + "/.@tmp"));
    }
};

// The plain success answer.
const char kIntakeSuccess[] = "{ \"success\": true }\n";

// An error answer with a message, or without one.
inline std::string Intake_Error(int code, const std::string& msg = "")
{
    if (msg.empty())
        return "{ \"success\": false, \"error_code\": " + std::to_string(code) + " }\n";
    return Error_Answer(code, msg);
}
