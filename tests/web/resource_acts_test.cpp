// Web-module resources and background music: the list-file gathering itself, then resourceProvider,
// listBGM, setBGM and deleteBGM run as the web server runs lumaro (alice uid 2001, bob uid 2002).
#include "catalogue/core/settings.h"
#include "host/host_util.h"
#include "tests/support/cgi_replies.h"
#include "tests/web/web_world.h"
#include "web/resource_acts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

// Exercises lumaro's resource and background-music acts against a WebWorld root. Module files are
// written under the photo module folder and fetched with resourceProvider, whose answers are
// compared byte for byte with the typed header and body. Cache_Config_File, which joins the files
// a list names and marks the lines it skips or cannot read, is also called directly. The music
// acts work on numbered links in alice's music folder, built by Music(), and Chosen_Music() reads
// back the stored choice. SetUp serves the world before both logins, and each request carries one
// of the two session cookies.
const char kJsonHeader[] = "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";
const char kModules[] = "/usr/webman/apps";
const char kMusic[] = "/volume1/home/alice/.@lm3_music";

// A module's script or style sheet as served: its own type, and no browser may sniff another.
std::string Typed(const std::string& type, const std::string& body)
{
    return "Content-Type: " + type + "\r\nX-Content-Type-Options: nosniff\r\n\r\n" + body;
}

// Expected refusal: the JSON header followed by the error answer for this code and message.
std::string Refused(int code, const std::string& msg)
{
    return kJsonHeader + Error_Answer(code, msg);
}

class ResourceActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    // A file of the module "photo" (folders made).
    void Module_File(const std::string& rel, const std::string& bytes)
    {
        std::string path = world.root.path(std::string(kModules) + "/photo/" + rel);
        // Creates every folder above the file first, so nested paths such as lib/sub/.keep can be
        // written.
        ASSERT_EQ(Make_Folders(path.substr(0, path.rfind('/'))), 0);
        Write_File(path, bytes);
    }

    // All resource requests go out as alice.
    std::string Resource(const std::string& params) { return world.Raw("act=resourceProvider&" + params, alice); }

    // alice's music folder, hers to write, with the files and numbered links given.
    std::string Music(const std::vector<std::pair<std::string, std::string>>& links, uid_t owner = 2001)
    {
        std::string dir = world.root.path(kMusic);
        EXPECT_EQ(Make_Folders(dir), 0);
        // Group 100 and the owner given; a caller passes uid 0 to make a folder alice cannot
        // change.
        EXPECT_EQ(chown(dir.c_str(), owner, 100), 0);
        for (const char* file : {"a.mp3", "b.mp3"})
            Write_File(dir + "/" + file, std::string("tune ") + file);
        for (const auto& link : links)
            EXPECT_EQ(symlink(link.second.c_str(), (dir + "/" + link.first).c_str()), 0) << link.first;
        return dir;
    }

    std::string Chosen_Music()
    {
        char* value = nullptr;
        if (Get_User_Setting_From_Conf("alice", "music_file", &value) != 0)
            return "<none>";
        RAIIful_Char_Pointer held(value);
        // The value is copied into the returned string before held releases it at the end of the
        // scope.
        return value;
    }

    WebWorld world;
    std::string alice, bob;
};

TEST_F(ResourceActs, ListFileGathersFilesAndMarksEveryOtherLine)
{
    Module_File("lib/a.js", "var a = '%d%s';\n");
    Module_File("lib/empty.js", "");
    Module_File("lib/nul.js", std::string("x\0y", 3));
    Module_File("lib/sub/.keep", "");
    ASSERT_EQ(mkfifo(world.root.path(std::string(kModules) + "/photo/lib/pipe").c_str(), 0644), 0);
    Write_File(world.root.path("/etc/rooted.js"), "rooted;");
    // Empty lines take no number; blanks, "#", a missing file, an empty one, a folder and a FIFO
    // (never waited on) are marked; an absolute line is a path of the root.
    Module_File("all.config", "lib/a.js\n\n \t\r\n# comment\nlib/missing.js\r\nlib/empty.js\nlib/sub\n"
                              "lib/pipe\nlib/nul.js\n/etc/rooted.js");
    char* cache = nullptr;
    std::string list = std::string(kModules) + "/photo/all.config";
    // The return value is the byte count of the gathered text, which holds a NUL from nul.js, so
    // the comparison uses rc rather than the C string length.
    int rc = Cache_Config_File(list.c_str(), cache);
    RAIIful_Char_Pointer held(cache);
    const std::string expected = std::string("var a = '%d%s';\n/*skipLine: Line 2*//*skipLine: Line 3*/") +
                                 "/*Cache file error: Line 4*//*Cache file error: Line 5*/" +
                                 "/*Cache file error: Line 6*//*Cache file error: Line 7*/" + std::string("x\0y", 3) +
                                 "rooted;";
    ASSERT_EQ(rc, (int)expected.size());
    EXPECT_EQ(std::string(cache, rc), expected);
    // The buffer carries one terminating NUL past the counted bytes.
    EXPECT_EQ(cache[rc], '\0');

    Module_File("empty.config", "");
    cache = nullptr;
    // An empty list gathers nothing, returning 0 and no buffer; a list that does not exist returns
    // -2 and leaves cache null.
    EXPECT_EQ(Cache_Config_File((std::string(kModules) + "/photo/empty.config").c_str(), cache), 0);
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(Cache_Config_File((std::string(kModules) + "/photo/none.config").c_str(), cache), -2);
    EXPECT_EQ(cache, nullptr);
}

TEST_F(ResourceActs, ScriptsAndStyleSheetsArriveByteForByteWithTheirType)
{
    Module_File("lib/a.js", "var a = 1;\n");
    Module_File("viewer.config", "lib/a.js\n   \n# later\nlib/missing.js\n");
    EXPECT_EQ(Resource("module=photo&type=script&name=viewer"),
              Typed("text/javascript", "var a = 1;\n/*skipLine: Line 2*//*skipLine: Line 3*//*Cache file error: Line 4*/"));
    // The list file serves the style sheet of its name too.
    EXPECT_EQ(Resource("module=photo&type=css&name=viewer"),
              Typed("text/css", "var a = 1;\n/*skipLine: Line 2*//*skipLine: Line 3*//*Cache file error: Line 4*/"));
    // Percent signs, a NUL and bytes that are no UTF-8 pass unchanged.
    static const char kSheet[] = "p::after { content: \"%d%s\\0\"; }\0\xff\xfe";
    const std::string sheet(kSheet, sizeof kSheet - 1);
    Module_File("build/theme.css", sheet);
    // With no theme.config, build/theme.css is served unchanged.
    EXPECT_EQ(Resource("module=photo&type=css&name=theme"), Typed("text/css", sheet));
    Module_File("build/grid.js", "grid();");
    EXPECT_EQ(Resource("module=photo&type=script&name=grid"), Typed("text/javascript", "grid();"));
    // A name with neither file still succeeds, with a comment of the asked type as its body.
    EXPECT_EQ(Resource("module=photo&type=script&name=none"), Typed("text/javascript", "//[no script]"));
    EXPECT_EQ(Resource("module=photo&type=css&name=none"), Typed("text/css", "/*[no css]*/"));
    Module_File("build/blank.js", "");
    // An empty build file is refused as uncacheable rather than served empty.
    EXPECT_EQ(Resource("module=photo&type=script&name=blank"), Refused(5052, "can't cache file."));
    Module_File("folder.config/x", "");
    // folder.config is a folder here, and that is refused at the stat step.
    EXPECT_EQ(Resource("module=photo&type=css&name=folder"), Refused(5052, "can't stat file."));
}

TEST_F(ResourceActs, ListTooLargeToHoldAnswersItsTypesMemoryError)
{
    std::string huge = world.root.path(std::string(kModules) + "/photo/huge.bin");
    Module_File("huge.config", "huge.bin\n");
    // Sparse: it takes no room on disk.
    Write_File(huge, "");
    // 3LL << 30 is 3221225472 bytes, 3 GiB.
    ASSERT_EQ(truncate(huge.c_str(), 3LL << 30), 0);
    EXPECT_EQ(Resource("module=photo&type=script&name=huge"),
              kJsonHeader + std::string("{ \"success\": false, \"error_code\": 5402, \"error_msg\": \"Out-of-memory!\" }\n"));
    // The same list asked for as a style sheet gets 5052 instead of the script's 5402.
    EXPECT_EQ(Resource("module=photo&type=css&name=huge"), Refused(5052, "can't cache config file."));
}

TEST_F(ResourceActs, NamesOutsideOneFolderEntryAreRefusedBeforeAnythingIsRead)
{
    Write_File(world.root.path("/etc/secret.config"), "secret.js\n");
    Write_File(world.root.path("/etc/secret.js"), "secret");
    // 56 characters is the longest name accepted; 57 and 60 are refused below.
    Module_File("build/" + std::string(56, 'n') + ".js", "longest");
    // A 237-character module is accepted; one character more is refused below.
    const std::string longModule(237, 'm');
    ASSERT_EQ(Make_Folders(world.root.path(std::string(kModules) + "/" + longModule + "/build")), 0);
    Write_File(world.root.path(std::string(kModules) + "/" + longModule + "/build/x.js"), "deep");
    EXPECT_EQ(Resource("module=photo&type=script&name=" + std::string(56, 'n')), Typed("text/javascript", "longest"));
    EXPECT_EQ(Resource("module=" + longModule + "&type=script&name=x"), Typed("text/javascript", "deep"));
    struct Case {
        std::string params;
        const char* msg;
    } cases[] = {
        {"type=script&name=x", "get module error."},
        {"module=..%2Fetc&type=script&name=secret", "get module error."},
        {"module=a%2Fb&type=script&name=x", "get module error."},
        {"module=..&type=script&name=x", "get module error."},
        {"module=.&type=script&name=x", "get module error."},
        {"module=&type=script&name=x", "get module error."},
        {"module=" + longModule + "m&type=script&name=x", "get module error."},
        {"module=nomodule&type=script&name=x", "get module error."},
        {"module=photo&name=x", "get provider type error."},
        {"module=photo&type=html&name=x", "get provider type error."},
        {"module=photo&type=script", "get file name error."},
        {"module=photo&type=script&name=..%2F..%2F..%2Fetc%2Fsecret", "get file name error."},
        {"module=photo&type=script&name=a..b", "get file name error."},
        {"module=photo&type=css&name=x%20y", "get file name error."},
        {"module=photo&type=script&name=" + std::string(57, 'n'), "get file name error."},
        {"module=photo&type=script&name=" + std::string(60, 'n'), "get file name error."},
    };
    // /etc/secret.config and secret.js exist, so a traversal that got through would answer
    // "secret" instead of 5302.
    for (const Case& c : cases)
        EXPECT_EQ(Resource(c.params), Refused(5302, c.msg)) << c.params;
}

TEST_F(ResourceActs, MusicListIsSortedByNameWithItsFolder)
{
    // Before Music() the folder does not exist, and the answer is still a success with no items.
    EXPECT_EQ(world.Body("act=listBGM", alice),
              "{ \"success\": true, \"path\": \"/volume1/home/alice/.@lm3_music\", \"items\": [ ] }");
    // Only numbered links are listed, so "song" and the plain files are left out; a.mp3 (7) comes
    // before b.mp3 (12) although "12" sorts first as text.
    Music({{"12", "b.mp3"}, {"7", "a.mp3"}, {"song", "a.mp3"}});
    EXPECT_EQ(world.Body("act=listBGM", alice),
              "{ \"success\": true, \"path\": \"/volume1/home/alice/.@lm3_music\", \"items\": [ { \"id\": 7, "
              "\"name\": \"a.mp3\" }, { \"id\": 12, \"name\": \"b.mp3\" } ] }");
}

TEST_F(ResourceActs, SetMusicStoresTheNumberOfALinkToAFileOfTheFolder)
{
    // 9 leaves the folder, 10 is absolute, 11 is dangling and 13 points to a folder; only 12 names
    // a file of the folder.
    std::string dir = Music({{"12", "b.mp3"}, {"9", "../../bob/x"}, {"10", "/etc/passwd"}, {"11", "gone.mp3"}});
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", (dir + "/13").c_str()), 0);
    struct Case {
        const char* id;
        std::string answer;
    } cases[] = {
        {"0", Error_Answer(5302, "file id")},       {"x", Error_Answer(5302, "file id")},
        {"", Error_Answer(5302, "file id")},        {"99999999999999999999", Error_Answer(5302, "file id")},
        {"99", Error_Answer(5028, "bad file id")},  {"9", Error_Answer(5028, "bad file id")},
        {"10", Error_Answer(5028, "bad file id")},  {"11", Error_Answer(5028, "bad file id")},
        {"13", Error_Answer(5028, "bad file id")},  {"12abc", kSuccess},
    };
    // "0", text, empty and an overlong number answer 5302, while well-formed IDs without a
    // suitable link answer 5028; "12abc" is taken by its leading digits.
    for (const Case& c : cases)
        EXPECT_EQ(world.Body(std::string("act=setBGM&id=") + c.id, alice), c.answer) << c.id;
    EXPECT_EQ(world.Body("act=setBGM", alice), Error_Answer(5302, "file id"));
    // The last success, "12abc", stored 12.
    EXPECT_EQ(Chosen_Music(), "12");
    // bob's folder has no such link.
    EXPECT_EQ(world.Body("act=setBGM&id=12", bob), Error_Answer(5028, "bad file id"));
}

TEST_F(ResourceActs, DeleteRemovesFileAndLinkAsTheUserAndClearsTheChoice)
{
    std::string dir = Music({{"12", "b.mp3"}, {"7", "a.mp3"}, {"11", "gone.mp3"}, {"9", "../../bob/x"}});
    Write_File(world.root.path("/volume1/home/bob/x"), "bob's");
    ASSERT_EQ(world.Body("act=setBGM&id=12", alice), kSuccess);
    // Deleting 12 removes both the link and the b.mp3 it points to.
    EXPECT_EQ(world.Body("act=deleteBGM&id=12", alice), kSuccess);
    EXPECT_EQ(Folder_Names(dir), (std::vector<std::string>{"11", "7", "9", "a.mp3"}));
    // The deleted file was the choice, so the setting is now empty rather than missing.
    EXPECT_EQ(Chosen_Music(), "");
    // Another choice stays.
    ASSERT_EQ(world.Body("act=setBGM&id=7", alice), kSuccess);
    // A dangling link can be deleted although setBGM refuses the same ID.
    EXPECT_EQ(world.Body("act=deleteBGM&id=11", alice), kSuccess);
    EXPECT_EQ(Chosen_Music(), "7");
    // 9 points into bob's home: it is refused, and his file keeps its bytes.
    EXPECT_EQ(world.Body("act=deleteBGM&id=9", alice), Error_Answer(5028, "bad file id"));
    EXPECT_EQ(Read_File(world.root.path("/volume1/home/bob/x")), "bob's");
    // Once removed, 11 no longer exists.
    EXPECT_EQ(world.Body("act=deleteBGM&id=11", alice), Error_Answer(5028, "bad file id"));
    EXPECT_EQ(world.Body("act=deleteBGM&id=0", alice), Error_Answer(5302, "file id"));
    EXPECT_EQ(Folder_Names(dir), (std::vector<std::string>{"7", "9", "a.mp3"}));
}

TEST_F(ResourceActs, DeleteTheUserMayNotDoAnswersTheSystemsText)
{
    // Owned by root with mode 0755, so alice may not remove entries, and the answer carries the
    // system's error text.
    std::string dir = Music({{"7", "a.mp3"}}, 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    EXPECT_EQ(world.Body("act=deleteBGM&id=7", alice), Error_Answer(5019, "Permission denied"));
    // Neither the link nor the file was removed.
    EXPECT_EQ(Folder_Names(dir), (std::vector<std::string>{"7", "a.mp3", "b.mp3"}));
}

}  // namespace
