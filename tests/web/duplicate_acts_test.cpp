// The duplicate acts of lumaro over its CGI interface: one group's copies, many groups keyed by
// their IDs, and every parameter refusal (alice writes "Photos", bob reads it).
#include "tests/web/web_world.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

// SetUp writes this md5sum and size 777 into every media row, so both photos fall into one
// duplicate group.
static const char kSum[] = "00112233445566778899aabbccddeeff";

// Each test starts from two photos with the same shot time, served, with alice and bob logged in;
// group holds the ID of the group both photos form.
class DuplicateActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/trip/beach.jpg", "2023:08:14 16:40:00");
        world.Photo("/volume1/Photos/copies/beach-copy.jpg", "2023:08:14 16:40:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        // The copy is in alice's album GE:1, not shared.
        Exec(std::string("UPDATE LM_Media SET md5sum = '") + kSum + "', size = 777;"
             "UPDATE LM_Media SET general_album = '[0,1]' WHERE name = 'beach-copy.jpg';"
             "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user) VALUES "
             "('GE:1', 4, 'general', 'Trip', 1, 'alice');");
        // The group ID is the prefix, the sum and the size joined by colons, the same values the
        // SQL above wrote, so it names the group of beach.jpg and beach-copy.jpg.
        group = std::string("DE:duplicate:") + kSum + ":777";
    }

    // Each call opens its own catalogue connection, closed when db leaves scope, and runs the
    // whole string, which may hold several statements.
    void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    // The copies' names of an answer's list (under "items", or under key's "items").
    static std::vector<std::string> Names(json_object* answer, const std::string& key = "")
    {
        json_object* holder = answer;
        // An absent key yields the single name "<no key>", so a comparison with the expected list
        // fails and shows why.
        if (!key.empty() && Json_Dict_Find_Obj(answer, key.c_str(), &holder) != 0)
            return {"<no key>"};
        return Item_Names(holder, "items");
    }

    // Builds a JSON array of quoted IDs and URL-encodes it; the comma comes only once text is
    // longer than "[", so {"a","b"} gives ["a","b"]. Repeats are kept.
    static std::string Ids(const std::vector<std::string>& ids)
    {
        std::string text = "[";
        for (const std::string& id : ids)
            text += (text.size() > 1 ? ",\"" : "\"") + id + "\"";
        return Url(text + "]");
    }

    WebWorld world;
    std::string alice, bob, group;
};

TEST_F(DuplicateActs, OneGroupListsTheAlbumCopyFirstWithItsPathAndTheCallersAlbums)
{
    RAIIful_Json answer(world.Json("act=listDuplicate&albumId=" + Url(group), alice));
    // The copy in album GE:1 comes before the one in no album.
    ASSERT_EQ(Names(answer), (std::vector<std::string>{"beach-copy.jpg", "beach.jpg"}));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0);
    json_object* first = Json_List_Child(items, 0);
    const char* path = "";
    Json_Dict_Find_Str(first, "path", &path);
    EXPECT_STREQ(path, "/Photos/copies/beach-copy.jpg");
    json_object* albums = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(first, "album", &albums), 0);
    // Each album of the copy carries its ID, name and sharing state; GE:1 is shared neither to
    // users nor by link.
    EXPECT_STREQ(Json_To_Plain_String(albums),
                 "[{\"albumID\":\"GE:1\",\"name\":\"Trip\",\"is_general_album\":true,\"share_user\":\"none\","
                 "\"is_share_to_user\":false,\"share_link\":\"none\",\"is_share_link\":false}]");

    // bob sees both copies, and not alice's album.
    answer.Reset(world.Json("act=listDuplicate&albumId=" + Url(group), bob));
    ASSERT_EQ(Names(answer), (std::vector<std::string>{"beach-copy.jpg", "beach.jpg"}));
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0);
    ASSERT_EQ(Json_Dict_Find_Obj(Json_List_Child(items, 0), "album", &albums), 0);
    // bob still gets the copy, but its album list is empty.
    EXPECT_EQ(Json_List_Size(albums), 0);
}

TEST_F(DuplicateActs, ManyGroupsAreKeyedByTheirIDsOnce)
{
    std::string other = "DE:duplicate:ff:1";
    // group is sent twice and other matches no media; the answer has one key per distinct ID.
    RAIIful_Json answer(world.Json("act=listMultiDuplicate&albumId=" + Ids({group, other, group}), alice));
    EXPECT_EQ(Names(answer, group), (std::vector<std::string>{"beach-copy.jpg", "beach.jpg"}));
    EXPECT_EQ(Names(answer, other), std::vector<std::string>{});
    EXPECT_EQ(json_object_object_length(answer), 3);  // two groups and "success"

    // 300 groups are served, 301 are too many.
    std::vector<std::string> ids;
    for (int i = 0; i < 300; ++i) {
        char id[64];
        // Each ID has a different sum and size, so all 300 are distinct; i = 5 gives 31 zeros and
        // a 5, size 5.
        snprintf(id, sizeof id, "DE:duplicate:%032x:%d", i, i);
        ids.push_back(id);
    }
    answer.Reset(world.Json("act=listMultiDuplicate&albumId=" + Ids(ids), alice));
    EXPECT_EQ(json_object_object_length(answer), 301);
    ids.push_back(group);
    // Adding group makes 301 IDs, one past the bound, and the whole list is refused.
    answer.Reset(world.Json("act=listMultiDuplicate&albumId=" + Ids(ids), alice));
    EXPECT_EQ(Error_Code(answer), 5302);
    EXPECT_EQ(Error_Msg(answer), "too many album ID");
}

TEST_F(DuplicateActs, ParametersAndGroupIDsAreRefused)
{
    std::string long_sum = "DE:duplicate:" + std::string(10000, 'a') + ":1";
    // A missing ID, a sum too long, one not hex, a size too large for 64 bits, another kind of
    // group; then a missing list, text or an object instead of a list, a list with one bad ID, a
    // number as an ID.
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"act=listDuplicate", "album ID."},
        {"act=listDuplicate&albumId=" + Url(long_sum), "bad album ID."},
        {"act=listDuplicate&albumId=" + Url("DE:duplicate:xyz:1"), "bad album ID."},
        {"act=listDuplicate&albumId=" + Url(std::string("DE:duplicate:") + kSum + ":99999999999999999999"),
         "bad album ID."},
        {"act=listDuplicate&albumId=DE:video", "bad album ID."},
        {"act=listMultiDuplicate", "album ID"},
        {"act=listMultiDuplicate&albumId=garbage", "album ID not json"},
        {"act=listMultiDuplicate&albumId=" + Url("{\"a\":1}"), "album ID not json"},
        {"act=listMultiDuplicate&albumId=" + Ids({group, long_sum}), "bad album ID."},
        {"act=listMultiDuplicate&albumId=" + Url("[1]"), "bad album ID."},
    };
    // The query is cut to 80 characters in failure messages, since some cases hold the
    // ten-thousand-character ID.
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json(c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query.substr(0, 80);
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query.substr(0, 80);
    }
    // Login users only.
    RAIIful_Json answer(world.Json("act=listDuplicate&albumId=" + Url(group)));
    // A request without a cookie gets 5000.
    EXPECT_EQ(Error_Code(answer), 5000);
}
