// vistaweb run as the web server starts it, one CGI process per request, on a served root (accounts
// alice and bob, the share "Photos"): photos, their smart-album rows written through the
// smart-album database, the stand-in engine's store, and requests by a user's "sid".
#pragma once

#include "base/root_path.h"
#include "catalogue/core/settings.h"
#include "host/tools/ai_engine.h"
#include "smart/smartdb.h"
#include "tests/support/media_maker.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// The JSON header the program prints before every answer but its two own forms.
const char kVistawebJsonHeader[] =
    "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

// Where the query images lie, logical.
#define VW_TEST_QUERY_FOLDER "/volmain/.@tmp"

class VistawebWorld : public WebWorld {
public:
    // One request; the whole output. A body goes to standard input.
    std::string Run(const std::vector<std::string>& env, const std::string* body = nullptr)
    {
        std::string out;
        EXPECT_EQ(Run_Program({Program("vistaweb")}, &out, nullptr, env, body), 0);
        return out;
    }

    std::string Get(const std::string& query, const std::string& cookie = "")
    {
        return Run({"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie});
    }

    // The body of a JSON answer, after checking its header came first.
    std::string Answer(const std::string& query, const std::string& cookie = "")
    {
        return Strip_Header(Get(query, cookie));
    }

    static std::string Strip_Header(const std::string& out)
    {
        const size_t n = sizeof kVistawebJsonHeader - 1;
        EXPECT_EQ(out.compare(0, n, kVistawebJsonHeader), 0) << out;
        return out.size() >= n ? out.substr(n) : out;
    }

    // The answer parsed; null when it is no JSON.
    json_object* Parsed(const std::string& query) { return Json_From_String(Answer(query).c_str()); }

    // A user's query prefix: "sid=<token>&".
    std::string Sid(const std::string& user) { return "sid=" + Login(user) + "&"; }

    // An image search as the browser posts it: the act and session in the query, one file part.
    // The whole output.
    std::string Search_Image(const std::string& query, const std::string& filename, const std::string& bytes)
    {
        const std::string boundary = "vistawebBoundary7MA4YWxk";
        std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                           filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
                           boundary + "--\r\n";
        return Run({"REQUEST_METHOD=POST", "QUERY_STRING=" + query,
                    "CONTENT_TYPE=multipart/form-data; boundary=" + boundary,
                    "CONTENT_LENGTH=" + std::to_string(body.size())},
                   &body);
    }

    static void Kinds(bool face, bool scene)
    {
        ASSERT_EQ(Set_AI_Album_Enabled("face", face), 0);
        ASSERT_EQ(Set_AI_Album_Enabled("scene", scene), 0);
    }

    // The catalogue inode of the photo of that name.
    static long long Inode(const std::string& name)
    {
        std::string id = Media_Id(name);
        EXPECT_FALSE(id.empty()) << name;
        return id.empty() ? 0 : atoll(id.c_str() + id.find(':') + 1);
    }

    // Scene labels of a catalogued photo, as a scene batch stores them.
    static void Scenes(const std::string& name, const std::vector<std::string>& labels)
    {
        SmartDB::DBManager manager;
        SmartDB::SceneInfo scene;
        scene.strStorage = "volume1";
        scene.unInode = (uint64_t)Inode(name);
        for (const std::string& label : labels) {
            scene.vSceneLabel.push_back(label);
            scene.vDistance.push_back(0.1);
        }
        int rc = manager.Add_Scene_Info(scene);
        ASSERT_TRUE(rc == 0 || rc == 101) << rc;
    }

    // One face of a catalogued photo in a group, as a clustered recognition leaves it.
    static void Face(const std::string& name, long long fid, long long gid)
    {
        SmartDB::DBManager manager;  // the smart-album tables
        Sql("INSERT INTO face VALUES ('volume1', " + std::to_string(Inode(name)) + ", " + std::to_string(fid) + ", " +
            std::to_string(gid) + ", 0.9, 10, 10, 20, 20);");
    }

    // The stand-in engine's store: each photo with its search words and the hash of its thumbnail
    // (a uniform picture hashes to 0).
    void Engine_Store(const std::vector<std::pair<std::string, std::string>>& photos_and_words)
    {
        std::string text = "{\"images\":{";
        for (size_t i = 0; i < photos_and_words.size(); ++i)
            text += std::string(i ? "," : "") + "\"volume1:" + std::to_string(Inode(photos_and_words[i].first)) +
                    "\":{\"words\":[\"" + photos_and_words[i].second + "\"],\"hash\":\"0000000000000000\"}";
        Write_File(Lm_Path(AI_ENGINE_STORE_FILE), text + "}}");
    }

    // The entries of the query folder, sorted.
    std::vector<std::string> Query_Folder() { return Folder_Names(root.path(VW_TEST_QUERY_FOLDER)); }

    // A small uniform JPEG made once per test program, outside every root: its bytes.
    static const std::string& Query_Jpeg()
    {
        static std::string bytes;
        if (bytes.empty()) {
            std::string dir = Program_Dir() + "/../test-cache";
            mkdir(dir.c_str(), 0755);
            std::string made = dir + "/vistaweb-query.jpg";
            if (access(made.c_str(), R_OK) != 0)
                Media_Tool({"/usr/bin/convert", "-size", "320x240", "xc:teal", made});
            bytes = Read_File(made);
        }
        return bytes;
    }
};

// An error answer without a message, as the program prints it.
inline std::string Bare_Error(int code)
{
    return "{ \"success\": false, \"error_code\": " + std::to_string(code) + " }\n";
}
