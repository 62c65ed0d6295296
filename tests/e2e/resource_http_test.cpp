// Web-module resources and background music over real HTTP: a module's list file, style sheet and
// missing script with their content types, refused module and file names, and alice's music folder
// listed, chosen and emptied without reaching bob's files.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/settings.h"
#include "host/host_util.h"
#include "tests/support/cgi_replies.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Each test starts its own served root and logs alice in once; the requests of the tests carry her
// cookie jar.
class ResourceHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Serve();
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
    }

    // Writes a file under the photo web module's folder, making its parent folders first; a failed
    // ASSERT here ends only this helper, not the test.
    void Module_File(const std::string& rel, const std::string& bytes)
    {
        std::string path = server.root.path("/usr/webman/apps/photo/" + rel);
        ASSERT_EQ(Make_Folders(path.substr(0, path.rfind('/'))), 0);
        Write_File(path, bytes);
    }

    // The body and the content type of a resourceProvider answer.
    std::string Resource(const std::string& params, std::string* type = nullptr)
    {
        // Each resource is asked for with alice's jar and an empty body; refusals also come back
        // with status 200, so a status other than 200 is a failure whatever the body says.
        E2eAnswer answer = server.Call("lumaro", "act=resourceProvider&" + params, "", alice);
        EXPECT_EQ(answer.status, 200) << params;
        std::vector<std::string> types = answer.Header("Content-Type");
        // The type is optional; an answer without a Content-Type header gives an empty string.
        if (type)
            *type = types.empty() ? "" : types[0];
        return answer.body;
    }

    E2eServer server;
    std::string alice;
};

TEST_F(ResourceHttp, ModuleResourcesWithTheirTypes)
{
    Module_File("lib/a.js", "var a = 1;\n");
    Module_File("viewer.config", "lib/a.js\n  \t\n# later\nlib/missing.js\n");
    std::string type;
    EXPECT_EQ(Resource("module=photo&type=script&name=viewer", &type),
              "var a = 1;\n/*skipLine: Line 2*//*skipLine: Line 3*//*Cache file error: Line 4*/");
    EXPECT_EQ(type, "text/javascript");
    // The printf-like "%d%s" in the style sheet must come back as written, not read as a format.
    Module_File("build/theme.css", "p::before { content: \"%d%s\"; }");
    EXPECT_EQ(Resource("module=photo&type=css&name=theme", &type), "p::before { content: \"%d%s\"; }");
    EXPECT_EQ(type, "text/css");
    // A script name with no list file still answers as JavaScript, with a placeholder comment as
    // the body.
    EXPECT_EQ(Resource("module=photo&type=script&name=grid", &type), "//[no script]");
    EXPECT_EQ(type, "text/javascript");

    // A module file beside the web-module folder is never read.
    Write_File(server.root.path("/etc/secret.config"), "secret.js\n");
    Write_File(server.root.path("/etc/secret.js"), "secret");
    // The 60-character script does exist, so its refusal below comes from the name's length and
    // not from a missing file.
    Module_File("build/" + std::string(60, 'n') + ".js", "long");
    const std::string refusals[][2] = {
        {"module=..%2Fetc&type=script&name=secret", "get module error."},
        {"module=a%2Fb&type=script&name=x", "get module error."},
        {"module=photo&type=script&name=" + std::string(60, 'n'), "get file name error."},
        {"module=photo&type=html&name=viewer", "get provider type error."},
    };
    // Every refusal is a 5302 JSON answer with its own message, sent with the JSON content type
    // and not a resource type.
    for (const auto& refusal : refusals) {
        EXPECT_EQ(Resource(refusal[0], &type), Error_Answer(5302, refusal[1])) << refusal[0];
        EXPECT_EQ(type, "application/json; charset=utf-8");
    }
}

TEST_F(ResourceHttp, MusicOfTheUsersOwnFolder)
{
    const std::string music = server.root.path("/volume1/home/alice/.@lm3_music");
    ASSERT_EQ(Make_Folders(music), 0);
    // The music folder is given owner 2001 and group 100 before anything is listed from it.
    ASSERT_EQ(chown(music.c_str(), 2001, 100), 0);
    Write_File(music + "/a.mp3", "first tune");
    Write_File(music + "/b.mp3", "second tune");
    Write_File(server.root.path("/volume1/home/bob/x"), "bob's");
    // Numeric links act as file IDs: 12 and 7 point into the folder, while 9 points at bob's file
    // outside it.
    for (auto [link, target] : {std::pair<const char*, const char*>{"12", "b.mp3"}, {"7", "a.mp3"}, {"9", "../../bob/x"}})
        ASSERT_EQ(symlink(target, (music + "/" + link).c_str()), 0) << link;

    // Only links whose targets lie in the folder are listed, in ID order 7 then 12; link 9 and the
    // plain files get no entry.
    RAIIful_Json list(server.Get_Json("act=listBGM", alice));
    EXPECT_STREQ(Json_To_Plain_String(list), "{\"success\":true,\"path\":\"/volume1/home/alice/.@lm3_music\","
                                             "\"items\":[{\"id\":7,\"name\":\"a.mp3\"},{\"id\":12,\"name\":\"b.mp3\"}]}");

    // IDs 0 and "x" are refused as malformed, and 99 as unknown. "12abc" is taken by its leading
    // digits as 12, and the setting then names "12".
    EXPECT_EQ(server.Get("act=setBGM&id=0", alice), Error_Answer(5302, "file id"));
    EXPECT_EQ(server.Get("act=setBGM&id=x", alice), Error_Answer(5302, "file id"));
    EXPECT_EQ(server.Get("act=setBGM&id=99", alice), Error_Answer(5028, "bad file id"));
    EXPECT_EQ(server.Get("act=setBGM&id=12abc", alice), kSuccess);
    RAIIful_Char_Pointer chosen;
    ASSERT_EQ(Get_User_Setting_From_Conf("alice", "music_file", chosen.Out()), 0);
    EXPECT_STREQ(chosen.Get(), "12");

    // Deleting ID 12 removes both the link and its target b.mp3. Since 12 was the chosen file, the
    // music_file setting is cleared.
    EXPECT_EQ(server.Get("act=deleteBGM&id=12", alice), kSuccess);
    EXPECT_EQ(Folder_Names(music), (std::vector<std::string>{"7", "9", "a.mp3"}));
    ASSERT_EQ(Get_User_Setting_From_Conf("alice", "music_file", chosen.Out()), 0);
    EXPECT_STREQ(chosen.Get(), "");

    // Link 9 leads outside the folder, so it is refused. Bob's file and the folder's entries stay
    // as they were.
    EXPECT_EQ(server.Get("act=deleteBGM&id=9", alice), Error_Answer(5028, "bad file id"));
    EXPECT_EQ(Read_File(server.root.path("/volume1/home/bob/x")), "bob's");
    EXPECT_EQ(Folder_Names(music), (std::vector<std::string>{"7", "9", "a.mp3"}));
}

}  // namespace
