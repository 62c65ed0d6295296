// The media-source acts behind lighttpd over real HTTP, checked in the catalogue, the
// settings file and the host's action log: refused kinds, real names, removal, the listed state.
#include "tests/e2e/e2e_fixture.h"

#include "tests/support/cgi_replies.h"
#include "tests/support/source_shares.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

class SourceHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The extra test shares are registered on the server before the demo root is prepared and
        // the server started.
        Add_Source_Test_Shares(server);
        ASSERT_NO_FATAL_FAILURE(server.Prepare_Demo_Root());
        ASSERT_NO_FATAL_FAILURE(server.Start());
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    std::string Act(const std::string& act, const std::string& list, const std::string& jar)
    {
        // `list` is a JSON array of share names as text, URL-encoded into the query.
        return server.Get("act=" + act + "&source=" + Url(list), jar);
    }

    std::string Rows(const std::string& user)
    {
        // The rows are sorted by name and newlines become spaces, so three sources read "Family
        // Home Photos".
        std::string rows = server.Sql("SELECT source_name FROM LM_Media_Source WHERE user = '" + user + "' ORDER BY 1;");
        for (char& c : rows)
            c = c == '\n' ? ' ' : c;
        return rows;
    }

    // listMediaSource's items: "name:flags" with the flags accessible, writable, is_upload_share and
    // is_cifs as 1 or 0, in the listed order.
    std::vector<std::string> Listed(const std::string& jar)
    {
        // Flags are packed as digits, e.g. "Photos:1100" is accessible and writable, not the
        // upload share, not CIFS. A missing name is listed as "".
        RAIIful_Json answer(server.Get_Json("act=listMediaSource", jar));
        json_object* items = nullptr;
        Json_Dict_Find_Obj(answer, "items", &items);
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(items); ++i) {
            json_object* item = Json_List_Child(items, i);
            const char* name = "";
            Json_Dict_Find_Str(item, "name", &name);
            out.push_back(std::string(name) + ":" + Source_Flags(item));
        }
        return out;
    }

    E2eServer server;
    std::string alice, bob;
};

TEST_F(SourceHttp, AddingChecksEveryShareAndStoresTheRealName)
{
    // Every list below is refused as a whole, so alice keeps only her two default sources. For
    // example, ["Family", "Private"] fails on Private, yet Family is not added either, although it
    // is accepted on its own later.
    struct Case {
        std::string list;
        std::string answer;
    } cases[] = {
        {"[\"Photos\", \"home\"]", Error_Answer(5019, "share is not supported.")},
        {"[\"Secret\"]", Error_Answer(5019, "share type not allowed as media source.")},
        {"[\"Attic\"]", Error_Answer(5019, "share type not allowed as media source.")},
        {"[\"Remote\"]", Error_Answer(5019, "share type not allowed as media source.")},
        {"[\"Family\", \"Private\"]", Error_Answer(5025, "has no privilege (3)")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Act("addMediaSource", c.list, alice), c.answer) << c.list;
    EXPECT_EQ(Rows("alice"), "Home Photos");

    size_t mark = Host_Action_Log_Lines().size();
    // The share is given in lower case but stored under its real name, "Family". The settings file
    // keeps the order of adding, while Rows sorts.
    EXPECT_EQ(Act("addMediaSource", "[\"family\"]", alice), kSuccess);
    EXPECT_EQ(Rows("alice"), "Family Home Photos");
    EXPECT_EQ(Conf_Source_Path("alice"), "[\"Home\",\"Photos\",\"Family\"]");
    std::vector<std::string> actions = Host_Actions_Since(mark);
    // The last four host actions since the mark must be these reloads, in this order.
    ASSERT_GE(actions.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(actions.end() - 4, actions.end()),
              (std::vector<std::string>{"reload lmsync", "reload geocode", "reload visagent", "reload digester"}));
    // Its media rows name the share as the host does, so her timeline shows them.
    server.Photo("/volume1/Family/party.jpg", "2024:02:02 20:00:00");
    server.Hostctl({"event", "34", "/"});
    // A photo scanned from the new share carries the share's real name as its share_folder.
    EXPECT_EQ(server.Sql("SELECT share_folder FROM LM_Media WHERE name = 'party.jpg';"), "Family");
    // Without a session the request is refused with 5000.
    EXPECT_EQ(server.Get("act=addMediaSource&source=" + Url("[\"Trips\"]")),
              "{ \"success\": false, \"error_code\": 5000 }\n");
}

TEST_F(SourceHttp, RemovalAnswersForTheWholeList)
{
    ASSERT_EQ(Act("addMediaSource", "[\"Family\", \"Trips\"]", alice), kSuccess);
    // A share that cannot be a source is refused on removal with the same error as on adding.
    EXPECT_EQ(Act("delMediaSource", "[\"Photos\"]", alice), Error_Answer(5019, "share is not supported."));
    // Private is not among her sources, so Family is not removed either.
    EXPECT_EQ(Act("delMediaSource", "[\"Family\", \"Private\"]", alice),
              Error_Answer(5302, "user does not set this share as source."));
    EXPECT_EQ(server.Get("act=setUploadSource&is_upload_to_shared_space=false&source=Trips", alice), kSuccess);
    // Trips has just become her upload destination, so a list containing it is refused. All four
    // rows remain.
    EXPECT_EQ(Act("delMediaSource", "[\"Family\", \"Trips\"]", alice), Error_Answer(5401, "default source"));
    EXPECT_EQ(Rows("alice"), "Family Home Photos Trips");

    size_t mark = Host_Action_Log_Lines().size();
    // Removing a source reloads only lmsync; at least one such action must be logged.
    EXPECT_EQ(Act("delMediaSource", "[\"Family\"]", alice), kSuccess);
    EXPECT_EQ(Rows("alice"), "Home Photos Trips");
    std::vector<std::string> actions = Host_Actions_Since(mark);
    ASSERT_FALSE(actions.empty());
    for (const std::string& action : actions)
        EXPECT_EQ(action, "reload lmsync");
}

TEST_F(SourceHttp, ListingShowsStateAndUploadDestination)
{
    ASSERT_EQ(Act("addMediaSource", "[\"Trips\"]", alice), kSuccess);
    // Her home folder is the upload destination (third flag). Bob can read Photos but not write to
    // it (1000).
    EXPECT_EQ(Listed(alice), (std::vector<std::string>{"Home/ZeDuzov:1110", "Photos:1100", "Trips:1100"}));
    EXPECT_EQ(Listed(bob), (std::vector<std::string>{"Home/ZeDuzov:1110", "Photos:1000"}));

    // Uploading to shared space moves the upload flag from the home folder to Photos.
    EXPECT_EQ(server.Get("act=setUploadSource&is_upload_to_shared_space=true", alice), kSuccess);
    EXPECT_EQ(Listed(alice), (std::vector<std::string>{"Home/ZeDuzov:1100", "Photos:1110", "Trips:1100"}));

    // @Recycle is removed first because rmdir only removes an empty directory. With the share's
    // folder gone, Trips lists all flags as 0.
    ASSERT_EQ(rmdir(server.root.path("/volume1/Trips/@Recycle").c_str()), 0);
    ASSERT_EQ(rmdir(server.root.path("/volume1/Trips").c_str()), 0);
    EXPECT_EQ(Listed(alice), (std::vector<std::string>{"Home/ZeDuzov:1100", "Photos:1110", "Trips:0000"}));
}

TEST_F(SourceHttp, UploadSourceIsOneOfHerOwnSources)
{
    // Photos cannot be a source at all, Family is not one of hers, and Home is accepted. Home then
    // lists first, holding the upload flag again.
    EXPECT_EQ(server.Get("act=setUploadSource&is_upload_to_shared_space=false&source=Photos", alice),
              Error_Answer(5019, "share is not supported."));
    EXPECT_EQ(server.Get("act=setUploadSource&is_upload_to_shared_space=false&source=Family", alice),
              Error_Answer(5401, "source"));
    EXPECT_EQ(server.Get("act=setUploadSource&is_upload_to_shared_space=false&source=Home", alice), kSuccess);
    EXPECT_EQ(Listed(alice).front(), "Home/ZeDuzov:1110");
}
