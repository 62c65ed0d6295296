// The tag acts of lumaro over its CGI interface: their answers, their parameter refusals before any
// change, and the per-media rights with and without skip mode (alice writes "Photos", bob only reads it).
#include "tests/web/web_world.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "host/host_util.h"
#include "tests/support/cgi_replies.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

class TagActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Photos are written before Serve so the catalogue holds them; Media_Id then looks each up
        // by file name, and SetUp stops if any lookup came back empty.
        world.Photo("/volume1/Photos/trip/beach.jpg", "2023:08:14 16:40:00");
        world.Photo("/volume1/Photos/trip/dunes.jpg", "2023:08:15 10:00:00");
        world.Photo("/volume1/home/bob/ZeDuzov/bike.jpg", "2022:05:05 12:00:00");
        // The owner of bike.jpg is changed before Serve; the tests below show bob may edit it but
        // may only read alice's media in Photos.
        ASSERT_EQ(chown(world.root.path("/volume1/home/bob/ZeDuzov/bike.jpg").c_str(), 2002, 100), 0);
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        beach = WebWorld::Media_Id("beach.jpg");
        dunes = WebWorld::Media_Id("dunes.jpg");
        bike = WebWorld::Media_Id("bike.jpg");
        ASSERT_FALSE(beach.empty() || dunes.empty() || bike.empty());
    }

    // Every link row as "media name:tag text:user", ordered.
    std::string Links()
    {
        RAIIful_Sqlite db;
        // Each helper opens its own connection and sees the catalogue as the server left it.
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        // Links are joined to tag texts and to media by storage and inode; ORDER BY 1 sorts whole
        // strings in byte order, so "Beach" precedes "beach".
        Lm_Statement stmt(db, "SELECT m.name || ':' || l.tag || ':' || t.user FROM LM_Tag t JOIN LM_Tag_List l ON "
                              "l.id = t.tag JOIN LM_Media m ON m.storage = t.storage AND m.inFile = t.inode "
                              "ORDER BY 1;");
        std::string out;
        // Rows are joined with single spaces and no leading space.
        stmt.Each_Row([&out](const Lm_Statement& row) { out += (out.empty() ? "" : " ") + row.Col_Text(0); });
        return out;
    }

    std::string Tag_Id(const char* text)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement stmt(db, "SELECT id FROM LM_Tag_List WHERE tag = ?1;");
        // Column 0 is read only when First() gives 1; any other result yields an empty string,
        // which the tests treat as an absent tag text.
        return stmt.Text(1, text).First() == 1 ? stmt.Col_Text(0) : "";
    }

    static std::string List(const std::vector<std::string>& items)
    {
        // Builds an unescaped JSON string list, e.g. {"a","b"} gives ["a","b"] before
        // URL-encoding; out.size() > 1 is true once anything follows the bracket.
        std::string out = "[";
        for (const std::string& item : items)
            out += (out.size() > 1 ? "," : "") + ("\"" + item + "\"");
        return Url(out + "]");
    }

    std::string Add(const std::vector<std::string>& ids, const std::vector<std::string>& tags, const std::string& who,
                    const std::string& extra = "")
    {
        return world.Body("act=addMediaGeneralTag&mediaId=" + List(ids) + "&mediaTag=" + List(tags) + extra, who);
    }

    std::string Del(const std::vector<std::string>& ids, const std::string& tag_ids, const std::string& who,
                    const std::string& extra = "")
    {
        // tag_ids is sent as raw text so tests can pass non-lists or mixed-type values.
        return world.Body("act=delMediaGeneralTag&mediaId=" + List(ids) + "&mediaTagId=" + Url(tag_ids) + extra, who);
    }

    WebWorld world;
    std::string alice, bob, beach, dunes, bike;
};

TEST_F(TagActs, TagsAreAddedListedAndDeleted)
{
    // "beach" and "Beach" stay two tags, since tag text is compared case-sensitively.
    EXPECT_EQ(Add({beach, dunes}, {"beach", "Beach"}, alice), kSuccess);
    EXPECT_EQ(Add({beach}, {"sea"}, alice), kSuccess);
    EXPECT_EQ(Links(), "beach.jpg:Beach:alice beach.jpg:beach:alice beach.jpg:sea:alice dunes.jpg:Beach:alice "
                       "dunes.jpg:beach:alice");
    std::string ids = "{ \"tag_id\": " + Tag_Id("beach") + ", \"tag\": \"beach\" }, { \"tag_id\": " + Tag_Id("Beach") +
                      ", \"tag\": \"Beach\" }";
    // bob needs only read rights here; the intersection holds the tags on both media, and the
    // union adds "sea", which is on beach.jpg only.
    EXPECT_EQ(world.Body("act=getTaglist&mediaId=" + List({beach, dunes}), bob),
              "{ \"success\": true, \"intersection\": [ " + ids + " ], \"union\": [ " + ids + ", { \"tag_id\": " +
                  Tag_Id("sea") + ", \"tag\": \"sea\" } ] }");

    // Deleting by id removes the links on both media, but the tag's text row stays, as the next
    // check shows.
    EXPECT_EQ(Del({beach, dunes}, "[" + Tag_Id("Beach") + "]", alice), kSuccess);
    EXPECT_EQ(Links(), "beach.jpg:beach:alice beach.jpg:sea:alice dunes.jpg:beach:alice");
    EXPECT_FALSE(Tag_Id("Beach").empty());
}

TEST_F(TagActs, ParametersAreRefusedBeforeAnyChange)
{
    ASSERT_EQ(Add({beach}, {"sea"}, alice), kSuccess);
    std::string sea = Tag_Id("sea");
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=getTaglist", "get image ID error."},
        {"act=getTaglist&mediaId=garbage", "image ID is NOT json list."},
        {"act=getTaglist&mediaId=" + Url("\"" + beach + "\""), "image ID is NOT json list."},
        {"act=getTaglist&mediaId=" + Url("[]"), "image ID is NOT json list."},
        {"act=getTaglist&mediaId=" + List({beach, "z9:1"}), "image ID error."},
        {"act=addMediaGeneralTag&mediaTag=" + List({"x"}), "get image ID error."},
        {"act=addMediaGeneralTag&mediaId=" + List({beach}), "get tag error."},
        {"act=addMediaGeneralTag&mediaId=garbage&mediaTag=garbage", "image ID is NOT json list."},
        {"act=addMediaGeneralTag&mediaId=" + List({beach}) + "&mediaTag=" + Url("\"beach\""), "tag is NOT json list."},
        {"act=addMediaGeneralTag&mediaId=" + List({beach}) + "&mediaTag=beach", "tag is NOT json list."},
        {"act=addMediaGeneralTag&mediaId=" + List({beach, "bad"}) + "&mediaTag=" + List({"x"}), "image ID error."},
        {"act=addMediaGeneralTag&mediaId=" + List({beach}) + "&mediaTag=" + Url("[]"), "image ID error."},
        {"act=delMediaGeneralTag&mediaId=" + List({beach}), "get tag id error."},
        {"act=delMediaGeneralTag&mediaId=" + List({beach}) + "&mediaTagId=" + Url("{}"), "tag is NOT json list."},
        {"act=delMediaGeneralTag&mediaId=" + List({beach}) + "&mediaTagId=" + Url("[" + sea + ",\"sea\"]"),
         "image ID error."},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json(c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }
    // Only the link made before the cases remains.
    EXPECT_EQ(Links(), "beach.jpg:sea:alice");
}

TEST_F(TagActs, OneEditIsBoundedAndEachTextCountsOnce)
{
    auto count = [](const std::string& sql) { return WebWorld::Sql(sql); };
    std::vector<std::string> most, over;
    // 1000 distinct texts, t0 to t999, are accepted in one add; over has 1001.
    for (int i = 0; i < 1000; ++i)
        most.push_back("t" + std::to_string(i));
    over = most;
    over.push_back("t1000");
    EXPECT_EQ(Add({beach}, most, alice), kSuccess);
    EXPECT_EQ(count("SELECT count(*) FROM LM_Tag"), "1000");
    // One tag past the bound is refused before the catalogue is touched.
    RAIIful_Json refused(world.Json("act=addMediaGeneralTag&mediaId=" + List({dunes}) + "&mediaTag=" + List(over), alice));
    EXPECT_EQ(Error_Code(refused), 5302);
    EXPECT_EQ(Error_Msg(refused), "image ID error.");
    // The text past the bound never reached LM_Tag_List.
    EXPECT_EQ(count("SELECT count(*) FROM LM_Tag_List WHERE tag = 't1000'"), "0");
    // A media holding a thousand tags gets only the one it lacks; a repeated text is one tag.
    EXPECT_EQ(Add({beach, dunes}, {"t5", "t5", "new", "new"}, alice), kSuccess);
    EXPECT_EQ(count("SELECT count(*) FROM LM_Tag"), "1003");
    EXPECT_EQ(count("SELECT count(*) FROM LM_Tag_List WHERE tag = 'new'"), "1");
    EXPECT_EQ(count("SELECT count(*) FROM LM_Tag t JOIN LM_Tag_List l ON l.id = t.tag WHERE l.tag IN ('t5', 'new')"),
              "4");
}

TEST_F(TagActs, EditsNeedTheWriteRightAndSkipOnlyWhatTheyMust)
{
    ASSERT_EQ(Add({beach, bike}, {"sea"}, alice), kSuccess);
    std::string sea = "[" + Tag_Id("sea") + "]";
    const std::string before = "beach.jpg:sea:alice bike.jpg:sea:alice";
    // Compared whole, trailing newline included.
    const char* refused = "{ \"success\": false, \"error_code\": 5025, \"error_msg\": \"no privilege\" }\n";
    // bob reads "Photos" only: his edits of alice's media are refused whatever the skip flag.
    for (const char* extra : {"", "&skip_no_permission=true", "&skip_no_permission=false"}) {
        EXPECT_EQ(Add({beach}, {"mine"}, bob, extra), refused) << extra;
        EXPECT_EQ(Del({beach}, sea, bob, extra), refused) << extra;
    }
    // Mixed with his own media: without skip nothing changes; skip mode (the default) changes his alone.
    EXPECT_EQ(Add({beach, bike}, {"mine"}, bob, "&skip_no_permission=false"), refused);
    EXPECT_EQ(Del({beach, bike}, sea, bob, "&skip_no_permission=false"), refused);
    // Refused calls left every link unchanged and never created the text "mine".
    EXPECT_EQ(Links(), before);
    EXPECT_EQ(Tag_Id("mine"), "");
    // Without the flag, skip mode adds to bike alone, and bob's delete removes alice's sea link
    // from bike, which he may write, but not from beach.
    EXPECT_EQ(Add({beach, bike}, {"mine"}, bob), kSuccess);
    EXPECT_EQ(Del({beach, bike}, sea, bob), kSuccess);
    EXPECT_EQ(Links(), "beach.jpg:sea:alice bike.jpg:mine:bob");

    // Reading needs the read right only: bob lists the tags of alice's media and of his own.
    EXPECT_EQ(world.Body("act=getTaglist&skip_no_permission=false&mediaId=" + List({beach, bike}), bob),
              "{ \"success\": true, \"intersection\": [ ], \"union\": [ { \"tag_id\": " + Tag_Id("sea") +
                  ", \"tag\": \"sea\" }, { \"tag_id\": " + Tag_Id("mine") + ", \"tag\": \"mine\" } ] }");
}
