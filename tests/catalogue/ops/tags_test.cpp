// Tags as library calls on a real catalogue and real files: exact texts, the tags of lists of media of
// any length, and the read and write rights each call asks of the host per media.
#include "catalogue/ops/tags.h"
#include "tests/support/read_model_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class Tags : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();  // and bob writes his own home
        photos = add_folder(share_root("Photos"), "trip");
        media = writable(photos, std::vector<std::string>{"m0.jpg", "m1.jpg", "m2.jpg"});
        bobs = writable(add_folder(home_root("bob"), "bike"), "bike.jpg");
    }

    // A media whose file every account may write (the share's privilege still decides).
    std::string writable(const Fx_Folder& folder, const std::string& name)
    {
        return writable(folder, std::vector<std::string>{name}).front();
    }

    // writable of each name, the rows written in one transaction. Their media IDs.
    std::vector<std::string> writable(const Fx_Folder& folder, const std::vector<std::string>& names)
    {
        std::vector<std::pair<std::string, Fx_Media>> media;
        for (const std::string& name : names)
            media.push_back({name, Fx_Media()});
        std::vector<std::string> ids = add_media_many(folder, media);
        for (const std::string& name : names)
            EXPECT_EQ(0, chmod(root.path(folder.path + "/" + name).c_str(), 0666));
        return ids;
    }

    static RAIIful_Json list(const std::vector<std::string>& items)
    {
        RAIIful_Json out(Json_List_Init());
        for (const std::string& item : items)
            Json_List_Add_Str(out, item.c_str());
        return out;
    }

    static RAIIful_Json ints(const std::vector<long long>& items)
    {
        RAIIful_Json out(Json_List_Init());
        for (long long item : items)
            Json_List_Add_Int64(out, item);
        return out;
    }

    int add(const char* user, const std::vector<std::string>& ids, const std::vector<std::string>& texts, int skip = 1)
    {
        return Add_File_Tag_General(user, list(ids), list(texts), skip);
    }

    int del(const char* user, const std::vector<std::string>& ids, const std::vector<long long>& tag_ids, int skip = 1)
    {
        return Del_File_Tag_General(user, list(ids), ints(tag_ids), skip);
    }

    long long tag_id(const std::string& text)
    {
        return atoll(one("SELECT id FROM LM_Tag_List WHERE tag = " + quote(text) + ";").c_str());
    }

    // Every link row as "inode:tag text:user", ordered.
    std::string links()
    {
        return one("SELECT IFNULL(group_concat(x, ' '), '') FROM (SELECT t.inode || ':' || l.tag || ':' || t.user AS x "
                   "FROM LM_Tag t JOIN LM_Tag_List l ON l.id = t.tag ORDER BY t.inode, l.tag, t.user);");
    }

    static std::string inode_of(const std::string& id) { return id.substr(id.find(':') + 1); }

    // The tag texts of an answer's list under key, in order.
    static std::vector<std::string> texts(json_object* answer, const char* key)
    {
        json_object* items = nullptr;
        Json_Dict_Find_Obj(answer, key, &items);
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(items); ++i) {
            const char* tag = "";
            Json_Dict_Find_Str(Json_List_Child(items, i), "tag", &tag);
            out.push_back(tag);
        }
        return out;
    }

    // "intersection" and "union" of the listed media for a user, or the call's failure in rc.
    std::pair<std::vector<std::string>, std::vector<std::string>> common(const char* user,
                                                                       const std::vector<std::string>& ids, int skip,
                                                                       int* rc)
    {
        RAIIful_Json answer(Json_Dict_Init());
        *rc = List_Files_Tag_Union_Intersection(user, list(ids), skip, answer);
        return {texts(answer, "intersection"), texts(answer, "union")};
    }

    Fx_Folder photos;
    std::vector<std::string> media;
    std::string bobs;
};

TEST_F(Tags, TextsCompareByteForByte)
{
    // Case, a trailing blank and the two spellings of an accented letter all make tags of their own.
    std::vector<std::string> texts = {"beach", "Beach", "beach ", "caf\xc3\xa9", "cafe\xcc\x81"};
    ASSERT_EQ(0, add("alice", {media[0]}, texts));
    RAIIful_Json answer(Json_Dict_Init());
    ASSERT_EQ(0, List_File_Tag(media[0].c_str(), answer));
    json_object* general = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(answer, "general", &general));
    int total = 0;
    Json_Dict_Find_Int(general, "total", &total);
    EXPECT_EQ(5, total);
    EXPECT_EQ(texts, Tags::texts(general, "items"));

    // Adding one of them again, in a list that names it twice, changes nothing.
    std::string before = links();
    ASSERT_EQ(0, add("alice", {media[0], media[0]}, {"beach", "beach"}));
    EXPECT_EQ(before, links());
    EXPECT_EQ("5", one("SELECT count(*) FROM LM_Tag_List;"));
}

TEST_F(Tags, AMediaKeepsTheRowOfWhoeverAddedTheTagFirst)
{
    ASSERT_EQ(0, add("alice", {media[0]}, {"sea"}));
    exec("UPDATE LM_Tag SET user = 'exif';");
    ASSERT_EQ(0, add("alice", {media[0], media[1]}, {"sea"}));
    EXPECT_EQ(inode_of(media[0]) + ":sea:exif " + inode_of(media[1]) + ":sea:alice", links());
}

TEST_F(Tags, DeletingRemovesEveryonesLinksAndKeepsTheText)
{
    ASSERT_EQ(0, add("alice", {media[0], media[1]}, {"sea", "sun"}));
    exec("UPDATE LM_Tag SET user = 'exif' WHERE inode = " + inode_of(media[1]) + ";");
    long long sea = tag_id("sea");
    ASSERT_EQ(0, del("alice", {media[0], media[1]}, {sea}));
    EXPECT_EQ(inode_of(media[0]) + ":sun:alice " + inode_of(media[1]) + ":sun:exif", links());
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Tag_List WHERE tag = 'sea';"));

    // A tag the media does not have: success, nothing changes.
    std::string before = links();
    ASSERT_EQ(0, del("alice", {media[2]}, {tag_id("sun")}));
    EXPECT_EQ(before, links());
}

TEST_F(Tags, BadArgumentsChangeNothing)
{
    ASSERT_EQ(0, add("alice", {media[0]}, {"sea"}));
    std::string before = links();
    RAIIful_Json ids = list({media[0]});
    RAIIful_Json text_among_ids(Json_From_String(("[" + std::to_string(tag_id("sea")) + ", \"sea\"]").c_str()));
    RAIIful_Json empty(Json_List_Init());
    RAIIful_Json not_list(Json_From_String("\"beach\""));
    RAIIful_Json bad_id = list({media[0], "x1:2"});
    RAIIful_Json nested_text(Json_From_String("[\"ok\", [\"nested\"]]"));
    RAIIful_Json texts = list({"new"});
    struct Case {
        const char* what;
        int rc;
    } cases[] = {
        {"text among tag IDs", Del_File_Tag_General("alice", ids, text_among_ids, 1)},
        {"empty tag IDs", Del_File_Tag_General("alice", ids, empty, 1)},
        {"empty media", Del_File_Tag_General("alice", empty, text_among_ids, 1)},
        {"null user", Del_File_Tag_General(nullptr, ids, ints({tag_id("sea")}), 1)},
        {"tag not a list", Add_File_Tag_General("alice", ids, not_list, 1)},
        {"media not a list", Add_File_Tag_General("alice", not_list, texts, 1)},
        {"malformed ID", Add_File_Tag_General("alice", bad_id, texts, 1)},
        {"list among texts", Add_File_Tag_General("alice", ids, nested_text, 1)},
        {"empty texts", Add_File_Tag_General("alice", ids, empty, 1)},
        {"null user", Add_File_Tag_General(nullptr, ids, texts, 1)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(-22, c.rc) << c.what;
    EXPECT_EQ(before, links());
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Tag_List;"));
    RAIIful_Json answer(Json_Dict_Init());
    EXPECT_EQ(-22, List_File_Tag("v1", answer));
    EXPECT_EQ(-22, List_Files_Tag_Union_Intersection("alice", not_list, 1, answer));
}

TEST_F(Tags, UnionAndIntersectionOfSixHundredMedia)
{
    // Every media has "all"; the even ones "even"; one "rare"; the last one carries "all" twice (the
    // indexer's row and alice's). One statement each, far past SQLite's compound-term limit.
    std::vector<std::string> ids = media, names;
    for (int i = 3; i < 600; ++i)
        names.push_back("n" + std::to_string(i) + ".jpg");
    for (const std::string& id : writable(photos, names))
        ids.push_back(id);
    std::vector<std::string> even;
    for (size_t i = 0; i < ids.size(); i += 2)
        even.push_back(ids[i]);
    ASSERT_EQ(0, add("alice", ids, {"all"}));
    ASSERT_EQ(0, add("alice", even, {"even"}));
    ASSERT_EQ(0, add("alice", {ids[7]}, {"rare"}));
    exec("INSERT INTO LM_Tag (storage, inode, tag, user) SELECT storage, inode, tag, 'exif' FROM LM_Tag WHERE "
         "inode = " + inode_of(ids.back()) + ";");
    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    int rc = 0;
    EXPECT_EQ((Lists{{"all"}, {"all", "even", "rare"}}), common("alice", ids, 0, &rc));
    EXPECT_EQ(0, rc);
    EXPECT_EQ((Lists{{"all", "even"}, {"all", "even"}}), common("alice", even, 0, &rc));
    EXPECT_EQ(0, rc);

    // A media listed twice counts once; one media's tag in two rows still needs every media to have it.
    EXPECT_EQ((Lists{{"all", "even"}, {"all", "even"}}), common("alice", {ids[0], ids[0]}, 0, &rc));
    EXPECT_EQ(0, rc);
    std::string untagged = add_media(photos, "none.jpg");
    EXPECT_EQ((Lists{{}, {"all"}}), common("alice", {ids.back(), untagged}, 0, &rc));
    EXPECT_EQ(0, rc);
}

TEST_F(Tags, ListingSkipsOrRefusesMediaTheUserCannotRead)
{
    ASSERT_EQ(0, add("alice", {media[0]}, {"a"}));
    ASSERT_EQ(0, add("alice", {media[1]}, {"b"}));
    ASSERT_EQ(0, add("alice", {media[2]}, {"a", "c"}));
    // alice can no longer read m2 (the test's own file, no bits for others).
    ASSERT_EQ(0, chmod(root.path(photos.path + "/m2.jpg").c_str(), 0600));
    using Lists = std::pair<std::vector<std::string>, std::vector<std::string>>;
    int rc = 0;
    common("alice", media, 0, &rc);
    EXPECT_EQ(-13, rc);
    EXPECT_EQ((Lists{{}, {"a", "b"}}), common("alice", media, 1, &rc));
    EXPECT_EQ(0, rc);
    for (int skip : {0, 1}) {
        common("alice", {media[2]}, skip, &rc);
        EXPECT_EQ(-13, rc) << skip;
        common("carol", media, skip, &rc);  // no such account: the host answers nothing
        EXPECT_EQ(-13, rc) << skip;
    }
    // A media ID of the right form that is not catalogued is the path lookup's failure.
    common("alice", {media[0], "v1:1"}, 1, &rc);
    EXPECT_EQ(-61, rc);
}

TEST_F(Tags, EditsNeedTheWriteRightOnEveryMedia)
{
    ASSERT_EQ(0, add("alice", {media[0], bobs}, {"sea"}));
    long long sea = tag_id("sea");
    std::string before = links();
    // bob only reads "Photos": alone it is refused in both modes; nothing changes.
    for (int skip : {0, 1}) {
        EXPECT_EQ(-13, add("bob", {media[0]}, {"mine"}, skip)) << skip;
        EXPECT_EQ(-13, del("bob", {media[0]}, {sea}, skip)) << skip;
    }
    // Mixed with his own media: without skip nothing changes, with it only his own.
    EXPECT_EQ(-13, add("bob", {media[0], bobs}, {"mine"}, 0));
    EXPECT_EQ(-13, del("bob", {media[0], bobs}, {sea}, 0));
    EXPECT_EQ(before, links());
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Tag_List;"));
    EXPECT_EQ(0, add("bob", {media[0], bobs}, {"mine"}, 1));
    EXPECT_EQ(0, del("bob", {media[0], bobs}, {sea}, 1));
    EXPECT_EQ(inode_of(media[0]) + ":sea:alice " + inode_of(bobs) + ":mine:bob", links());

    // The write bit of the file counts too: alice may write "Photos" but not this file.
    ASSERT_EQ(0, chmod(root.path(photos.path + "/m1.jpg").c_str(), 0644));
    EXPECT_EQ(-13, add("alice", {media[1]}, {"x"}, 1));
    EXPECT_EQ(-61, add("alice", {media[0], "v1:1"}, {"x"}, 1));
    EXPECT_EQ(inode_of(media[0]) + ":sea:alice " + inode_of(bobs) + ":mine:bob", links());
}

} // namespace
