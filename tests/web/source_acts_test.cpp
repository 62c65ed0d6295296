// The media-source acts of lumaro over its CGI interface: every share of a list checked before any
// is added, the kinds that are refused, the CIFS utility asked when the host's answer is not cached,
// removal of the whole list or nothing, the listed sources' state and upload destination.
#include "tests/support/source_shares.h"
#include "tests/support/cgi_replies.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

class SourceActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shares are seeded before Serve so the served world already holds them, and each login's
        // session id is kept as a NAS_SID cookie string passed with every request below.
        Add_Source_Test_Shares(world);
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    std::string Add(const std::string& list, const std::string& cookie)
    {
        // The list is URL-encoded but otherwise sent as given, so malformed JSON reaches the
        // server unchanged; the raw reply body is returned for a whole-string comparison with
        // kSuccess or Error_Answer.
        return world.Body("act=addMediaSource&source=" + Url(list), cookie);
    }
    std::string Del(const std::string& list, const std::string& cookie)
    {
        // Same shape as Add, for delMediaSource.
        return world.Body("act=delMediaSource&source=" + Url(list), cookie);
    }

    // The user's sources in the catalogue, by name.
    static std::string Rows(const std::string& user)
    {
        // ORDER BY 1 gives a fixed name order, so tests compare the whole space-joined result as
        // one string, such as "Family Home Photos".
        return WebWorld::Sql("SELECT source_name FROM LM_Media_Source WHERE user = '" + user + "' ORDER BY 1;");
    }

    // listMediaSource's item of that name, copied; null when it is not listed.
    json_object* Listed(const std::string& cookie, const std::string& name)
    {
        // The answer is freed when this returns, so the matching item is duplicated; the caller
        // owns the copy and wraps it in RAIIful_Json.
        RAIIful_Json answer(world.Json("act=listMediaSource", cookie));
        json_object* items = nullptr;
        Json_Dict_Find_Obj(answer, "items", &items);
        for (int i = 0; i < Json_List_Size(items); ++i) {
            // Reset on each pass so that an item without a name compares as empty instead of
            // keeping the previous item's name.
            const char* item_name = "";
            Json_Dict_Find_Str(Json_List_Child(items, i), "name", &item_name);
            // An exact, case-sensitive match against the listed name, so a subpath name must be
            // given in full.
            if (name == item_name)
                return Json_Obj_Dup(Json_List_Child(items, i));
        }
        return nullptr;
    }

    // gtest builds a new fixture for each test, so each test starts from a fresh world with the
    // same seeded shares.
    WebWorld world;
    std::string alice, bob;
};

TEST_F(SourceActs, EveryShareIsCheckedBeforeAnyIsAdded)
{
    // Snapshot used at the end to prove that no refused request changed alice's rows.
    const std::string before = Rows("alice");
    // Builds a list of 257 copies of "Family"; each entry names an addable share, yet the whole
    // list is expected to be refused as a format error.
    std::string many = "[";
    for (int i = 0; i < 257; ++i)
        many += std::string(i ? "," : "") + "\"Family\"";
    many += "]";
    // Each bad entry is paired with the valid "Family", so the final row check shows one bad entry
    // keeps Family from being added as well.
    struct Case {
        std::string list;
        std::string answer;
    } cases[] = {
        {"[\"Family\", \"home\"]", Error_Answer(5019, "share is not supported.")},
        {"[\"Family\", \"USER HOMES\"]", Error_Answer(5019, "share is not supported.")},
        {"[\"Family\", \"Nope\"]", Error_Answer(5302, "source path is not share folder.")},
        {"[\"Family\", \"Secret\"]", Error_Answer(5019, "share type not allowed as media source.")},
        {"[\"Family\", \"Attic\"]", Error_Answer(5019, "share type not allowed as media source.")},
        {"[\"Family\", \"Remote\"]", Error_Answer(5019, "share type not allowed as media source.")},
        {"[\"Family\", \"Private\"]", Error_Answer(5025, "has no privilege (3)")},
        {"[]", Error_Answer(5302, "source format error.")},
        {"[\"Family\", 3]", Error_Answer(5302, "source format error.")},
        {"{\"a\": 1}", Error_Answer(5302, "source format error.")},
        {"Family", Error_Answer(5302, "source format error.")},
        {many, Error_Answer(5302, "source format error.")},
    };
    for (const Case& c : cases) {
        // Log length before the call; any host action logged after this mark would mean a refused
        // add still acted on the host.
        size_t mark = Host_Action_Log_Lines().size();
        EXPECT_EQ(Add(c.list, alice), c.answer) << c.list;
        EXPECT_EQ(Host_Actions_Since(mark), std::vector<std::string>{}) << c.list;
    }
    // With no source parameter at all, the message differs from the one for a malformed list.
    EXPECT_EQ(world.Body("act=addMediaSource", alice), Error_Answer(5302, "get source error."));
    EXPECT_EQ(Rows("alice"), before);
    // The configured source list must keep its earlier value too, not only the catalogue rows.
    EXPECT_EQ(Conf_Source_Path("alice"), "[\"Home\",\"Photos\"]");
}

TEST_F(SourceActs, AddingStoresTheRealNameAndReloadsTheDaemonsInOrder)
{
    size_t mark = Host_Action_Log_Lines().size();
    // Two case variants of one share yield a single row, stored under the share's own spelling
    // "Family".
    EXPECT_EQ(Add("[\"family\", \"FAMILY\"]", alice), kSuccess);
    EXPECT_EQ(Rows("alice"), "Family Home Photos");
    // The configured list appends the new name after the existing ones, while the catalogue rows
    // above are sorted.
    EXPECT_EQ(Conf_Source_Path("alice"), "[\"Home\",\"Photos\",\"Family\"]");
    std::vector<std::string> actions = Host_Actions_Since(mark);
    // Only the last four actions are checked, so earlier logged actions may vary, but the reloads
    // must end in exactly this order.
    ASSERT_GE(actions.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(actions.end() - 4, actions.end()),
              (std::vector<std::string>{"reload lmsync", "reload geocode", "reload visagent", "reload digester"}));
    // bob's sources are his own.
    EXPECT_EQ(Rows("bob"), "Home Photos");
    RAIIful_Json family(Listed(alice, "Family"));
    EXPECT_EQ(Source_Flags(family), "1100");
}

TEST_F(SourceActs, AnUncachedCifsAnswerIsAskedOfTheCifsUtility)
{
    // With the cached answer switched off, the add must ask the CIFS utility for each share's
    // type, and the outcome must match the cached path: Remote refused, Family added.
    world.Hostctl({"share", "cifs-uncached", "on"});
    EXPECT_EQ(Add("[\"Remote\"]", alice), Error_Answer(5019, "share type not allowed as media source."));
    EXPECT_EQ(Add("[\"Family\"]", alice), kSuccess);
    world.Hostctl({"share", "cifs-uncached", "off"});
    EXPECT_EQ(Rows("alice"), "Family Home Photos");
}

TEST_F(SourceActs, RemovalTakesTheWholeListOrNothing)
{
    // Trips is added so that it can be made the upload destination later.
    ASSERT_EQ(Add("[\"Family\", \"Trips\"]", alice), kSuccess);
    struct Case {
        std::string list;
        std::string answer;
    } cases[] = {
        {"[\"Family\", \"Photos\"]", Error_Answer(5019, "share is not supported.")},
        {"[\"Family\", \"home\"]", Error_Answer(5019, "share is not supported.")},
        {"[\"Family\", \"Nope\"]", Error_Answer(5302, "source path is not share folder.")},
        {"[\"Family\", \"Private\"]", Error_Answer(5302, "user does not set this share as source.")},
        {"[]", Error_Answer(5302, "source format error.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Del(c.list, alice), c.answer) << c.list;
    EXPECT_EQ(world.Body("act=delMediaSource", alice), Error_Answer(5302, "get source failed."));
    // Trips becomes alice's upload destination, so any list containing it is refused whole.
    EXPECT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=false&source=Trips", alice), kSuccess);
    EXPECT_EQ(Del("[\"Family\", \"Trips\"]", alice), Error_Answer(5401, "default source"));
    // Another user's removal does not reach her sources.
    EXPECT_EQ(Del("[\"Family\"]", bob), Error_Answer(5302, "user does not set this share as source."));
    // Family and Trips both survive every refused call.
    EXPECT_EQ(Rows("alice"), "Family Home Photos Trips");

    size_t mark = Host_Action_Log_Lines().size();
    // A successful removal is checked in the catalogue, in the configured list and in the host
    // log.
    EXPECT_EQ(Del("[\"Family\"]", alice), kSuccess);
    EXPECT_EQ(Rows("alice"), "Home Photos Trips");
    EXPECT_EQ(Conf_Source_Path("alice"), "[\"Home\",\"Photos\",\"Trips\"]");
    std::vector<std::string> actions = Host_Actions_Since(mark);
    // Guards the back() call below against an empty log.
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), "reload lmsync");
    // Unlike adding, which ends with four reloads, removal may log nothing but lmsync reloads.
    for (const std::string& action : actions)
        EXPECT_EQ(action, "reload lmsync");
}

TEST_F(SourceActs, ListShowsEachSourcesStateAndTheUploadDestination)
{
    ASSERT_EQ(Add("[\"Trips\", \"Family\"]", alice), kSuccess);
    RAIIful_Json answer(world.Json("act=listMediaSource", alice));
    // Home is listed under a longer subpath name and comes first, so the order is not the order of
    // addition.
    EXPECT_EQ(Item_Names(answer, "items"), (std::vector<std::string>{"Home/ZeDuzov", "Family", "Photos", "Trips"}));
    int total = 0;
    // total stays 0 if the key is absent, which fails the check below.
    Json_Dict_Find_Int(answer, "total", &total);
    EXPECT_EQ(total, 4);
    RAIIful_Json home(Listed(alice, "Home/ZeDuzov"));
    EXPECT_EQ(Source_Flags(home), "1110");

    // bob reads "Photos" only.
    RAIIful_Json photos(Listed(bob, "Photos"));
    EXPECT_EQ(Source_Flags(photos), "1000");

    // With the shared space chosen and no source, only Photos is marked as the upload share among
    // alice's four sources.
    EXPECT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=true", alice), kSuccess);
    for (const char* name : {"Home/ZeDuzov", "Family", "Photos", "Trips"}) {
        RAIIful_Json item(Listed(alice, name));
        bool upload = false;
        Json_Dict_Find_Bool(item, "is_upload_share", &upload);
        EXPECT_EQ(upload, std::string(name) == "Photos") << name;
    }

    // is_upload_to_shared_space=0 is taken like "false", making Trips the destination; the flag
    // state that followed the destination moves from Home to Trips.
    EXPECT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=0&source=Trips", alice), kSuccess);
    RAIIful_Json trips(Listed(alice, "Trips"));
    EXPECT_EQ(Source_Flags(trips), "1110");
    RAIIful_Json home_again(Listed(alice, "Home/ZeDuzov"));
    EXPECT_EQ(Source_Flags(home_again), "1100");

    // A source whose folder is gone stays listed, inaccessible.
    ASSERT_EQ(rmdir(world.root.path("/volume1/Trips/@Recycle").c_str()), 0);
    ASSERT_EQ(rmdir(world.root.path("/volume1/Trips").c_str()), 0);
    RAIIful_Json gone(Listed(alice, "Trips"));
    EXPECT_EQ(Source_Flags(gone), "0010");
}

TEST_F(SourceActs, CifsSourcesAreMarked)
{
    // A share made a CIFS mount after it became a source.
    ASSERT_EQ(Add("[\"Trips\"]", alice), kSuccess);
    // The share turns CIFS only after it was added, so the listing must reflect the share's
    // current type rather than its type when it was added.
    world.Hostctl({"share", "add", "Trips", "--cifs"});
    RAIIful_Json trips(Listed(alice, "Trips"));
    EXPECT_EQ(Source_Flags(trips), "1101");
}

TEST_F(SourceActs, UploadDestinationMustBeOneOfTheUsersSources)
{
    ASSERT_EQ(Add("[\"Family\"]", alice), kSuccess);
    struct Case {
        std::string query;
        std::string answer;
    } cases[] = {
        {"", Error_Answer(5302, "shared space")},
        {"&is_upload_to_shared_space=maybe", Error_Answer(5302, "shared space")},
        {"&is_upload_to_shared_space=false", Error_Answer(5302, "source")},
        {"&is_upload_to_shared_space=false&source=Nope", Error_Answer(5302, "source")},
        {"&is_upload_to_shared_space=false&source=Photos", Error_Answer(5019, "share is not supported.")},
        {"&is_upload_to_shared_space=false&source=Private", Error_Answer(5025, "no privilege")},
        {"&is_upload_to_shared_space=false&source=Trips", Error_Answer(5401, "source")},
        {"&is_upload_to_shared_space=false&source=Family", kSuccess},
        {"&is_upload_to_shared_space=false&source=Home", kSuccess},
    };
    for (const Case& c : cases)
        EXPECT_EQ(world.Body("act=setUploadSource" + c.query, alice), c.answer) << c.query;
    // bob has not chosen "Family", which he may write.
    world.Hostctl({"share", "privilege", "Family", "bob", "2"});
    EXPECT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=false&source=Family", bob),
              Error_Answer(5401, "source"));
    // Preset to 1 so the check proves that the call wrote 0.
    int shared = 1;
    RAIIful_Char_Pointer share;
    // Returns 0 on success and hands back the share name through Out().
    ASSERT_EQ(Get_User_Defualt_Upload_Destination("alice", shared, share.Out()), 0);
    EXPECT_STREQ(share.Get(), "Home");
    EXPECT_EQ(shared, 0);
}

TEST_F(SourceActs, UploadDestinationNeedsTheWriteRight)
{
    ASSERT_EQ(Add("[\"Family\"]", alice), kSuccess);
    // Family is made the destination first, so the refusals below can be shown to leave it in
    // place.
    ASSERT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=false&source=Family", alice), kSuccess);
    // A source she may only read, or no longer read, cannot take her uploads; the destination stays.
    for (const char* privilege : {"1", "3"}) {
        world.Hostctl({"share", "privilege", "Family", "alice", privilege});
        EXPECT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=false&source=Family", alice),
                  Error_Answer(5025, "no privilege"))
            << privilege;
    }
    // bob only reads "Photos": the shared space is no destination of his.
    EXPECT_EQ(world.Body("act=setUploadSource&is_upload_to_shared_space=true", bob), Error_Answer(5025, "no privilege"));
    // bob's stored flag is 0, so his refused shared-space request changed nothing.
    int shared = 1;
    RAIIful_Char_Pointer share;
    ASSERT_EQ(Get_User_Defualt_Upload_Destination("bob", shared, share.Out()), 0);
    EXPECT_EQ(shared, 0);
    ASSERT_EQ(Get_User_Defualt_Upload_Destination("alice", shared, share.Out()), 0);
    // Family is still alice's destination after both refused changes.
    EXPECT_STREQ(share.Get(), "Family");
}
