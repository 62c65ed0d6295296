// Smart albums as the web program calls them, on a real catalogue with real files and the host's
// shares and permissions: the switches, the refusals in their order, covers that skip unreadable
// files, periods and pages, the user's scene choices, the read check and the scene album search.
#include "tests/smart/smart_world.h"

#include "catalogue/core/settings.h"
#include "smart/scene_translation_map.h"
#include "smart/smartlib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

// Fixture for the smart-album calls: after the base setup it adds the three accounts and the
// "Photos" share, lets the first manager create the smart tables, then leaves face albums off and
// scene albums on. Tests that need another combination call switches themselves.
class SmartLib : public SmartWorld {
protected:
    void SetUp() override
    {
        // The catalogue and the accounts must exist before the share can be made, and the smart
        // tables must exist before any test writes scene or face rows.
        SmartWorld::SetUp();
        alice_bob_and_carol();
        photos = share_root("Photos");
        first_manager();
        switches(false, true);
    }

    // These are gtest ASSERTs inside a void helper, so a failure returns from this helper only and
    // the calling test carries on. The caller should not rely on the switches being set after a
    // failure.
    static void switches(bool face, bool scene)
    {
        ASSERT_EQ(0, Set_AI_Album_Enabled("face", face));
        ASSERT_EQ(0, Set_AI_Album_Enabled("scene", scene));
    }

    // A file of "Photos" (alice writes, bob reads, carol sees nothing); mode 0600 keeps it from
    // everyone but its owner, the test itself.
    std::string photo(const std::string& name, long long time = 1700000000, mode_t mode = 0644)
    {
        // Catalogues the file with the given capture time, then sets its mode on disk. The mode
        // matters later because covers skip files the requesting user cannot read.
        Fx_Media m;
        m.time = time;
        std::string id = add_media(photos, name, m);
        // EXPECT rather than ASSERT, so the ID is still returned and the test goes on even if
        // chmod fails.
        EXPECT_EQ(0, chmod(root.path(photos.path + "/" + name).c_str(), mode));
        return id;
    }

    // Turns an image ID into the "'storage', inode" text that opens rows of the scene, face and
    // scene_image_ui tables. For example, an ID that names inode 777 yields the quoted storage, a
    // comma, then 777. A rejected ID yields an empty quoted storage and inode 0 after the failed
    // EXPECT.
    static std::string key(const std::string& id)
    {
        char* storage = nullptr;
        long long inode = 0;
        EXPECT_EQ(1, Check_Valid_Image_ID_And_Get_Storage_Inode(id.c_str(), &storage, &inode)) << id;
        std::string where = quote(storage ? storage : "") + ", " + std::to_string(inode);
        // The storage string is allocated by the ID check and is owned here, so it is freed once
        // it has been copied into the SQL text.
        free(storage);
        return where;
    }

    void label(const std::string& id, const std::string& scene, double distance = 0.5)
    {
        // The scene table's columns are storage, inode, label and distance, in that order. A
        // smaller distance means a closer match.
        exec("INSERT INTO scene VALUES (" + key(id) + ", " + quote(scene) + ", " + std::to_string(distance) + ");");
    }

    // n files carrying the label, the first the closest match.
    Texts album(const std::string& scene, int n, mode_t mode = 0644)
    {
        // Files are named after the label and their index, for example Beach0.jpg and Beach1.jpg.
        // Later tests chmod them by these names.
        Texts ids;
        for (int i = 0; i < n; ++i) {
            ids.push_back(photo(scene + std::to_string(i) + ".jpg", 1700000000, mode));
            // The distances are 0.1, 0.2, 0.3 and so on, so index 0 is always the closest match
            // and each later file is a weaker one.
            label(ids.back(), scene, 0.1 * (i + 1));
        }
        return ids;
    }

    static Texts values(json_object* list, const char* member)
    {
        Texts out;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            json_object* value = nullptr;
            Json_Dict_Find_Obj(Json_List_Child(list, i), member, &value);
            out.push_back(value ? json_object_get_string(value) : "<none>");
        }
        return out;
    }

    // Builds a JSON list of strings. Callers wrap it in RAIIful_Json, which takes ownership.
    static json_object* texts(const Texts& items)
    {
        json_object* list = Json_List_Init();
        for (const std::string& item : items)
            Json_List_Add_Str(list, item.c_str());
        return list;
    }

    // The "Photos" share made in SetUp. Files of the tests go here, and its path is used to chmod
    // or unlink them.
    Fx_Folder photos;
};

TEST_F(SmartLib, RootAlbumsFollowTheSwitches)
{
    // Every combination of the two switches. The face root is expected to come before the scene
    // root when both are on.
    struct Case {
        bool face, scene;
        Texts ids;
    } cases[] = {
        {false, false, {}},
        {true, false, {"DE:face"}},
        {false, true, {"DE:scene"}},
        {true, true, {"DE:face", "DE:scene"}},
    };
    for (const Case& c : cases) {
        switches(c.face, c.scene);
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, List_AI_Album(list));
        EXPECT_EQ(c.ids, values(list, "albumID")) << c.face << c.scene;
        // Each root entry's type is expected to equal its name.
        EXPECT_EQ(values(list, "type"), values(list, "name"));
    }
    EXPECT_EQ(-22, List_AI_Album(nullptr));
}

TEST_F(SmartLib, SubAlbumsListHiddenOnesAndRefuseOtherKindsAndOrders)
{
    // Beach has 3 files, Dog 2 and Snow 1, so ordering by count gives Beach, Dog, Snow.
    album("Beach", 3);
    album("Snow", 1);
    album("Dog", 2);
    RAIIful_Json hide(texts({"DE:scene:Dog"}));
    ASSERT_EQ(0, Set_Scene_Album_State("alice", hide, 0));

    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, List_Sub_AI_Album("alice", "scene", "count", 0, list));
    EXPECT_EQ(Texts({"DE:scene:Beach", "DE:scene:Dog", "DE:scene:Snow"}), values(list, "albumID"));
    EXPECT_EQ(Texts({"Beach", "Dog", "Snow"}), values(list, "name"));
    // A hidden album is still listed, with status 0 where shown albums have 1.
    EXPECT_EQ(Texts({"1", "0", "1"}), values(list, "status"));
    EXPECT_EQ(Texts({"3", "2", "1"}), values(list, "count"));
    RAIIful_Json by_name(Json_List_Init());
    ASSERT_EQ(0, List_Sub_AI_Album("alice", "scene", "name", 1, by_name));
    EXPECT_EQ(Texts({"Beach", "Dog", "Snow"}), values(by_name, "name"));
    RAIIful_Json none(Json_List_Init());
    // Carol has no privilege on the share, so she gets an empty list with success rather than an
    // error.
    ASSERT_EQ(0, List_Sub_AI_Album("carol", "scene", "count", 0, none));
    EXPECT_EQ(0, Json_List_Size(none));

    switches(true, true);
    struct Case {
        const char* user;
        const char* type;
        const char* order;
        int expected;
    } cases[] = {
        {"alice", "face", "count", -61},  // the face kind is on, but has no sub-albums here
        {"alice", "scene", "date", -22},
        {"alice", "scene", "", -22},
        {"", "scene", "count", -22},
        {"alice", "other", "count", -61},
    };
    // Each refusal must leave the output list empty.
    for (const Case& c : cases) {
        RAIIful_Json out(Json_List_Init());
        EXPECT_EQ(c.expected, List_Sub_AI_Album(c.user, c.type, c.order, 1, out)) << c.type << " " << c.order;
        EXPECT_EQ(0, Json_List_Size(out));
    }
    switches(true, false);
    // The list already holds three entries here; this call only checks the return code with scene
    // albums switched off.
    EXPECT_EQ(-61, List_Sub_AI_Album("alice", "scene", "count", 1, list));
    // With scene albums off, a null list still gives -22, so the argument check comes before the
    // switch check.
    EXPECT_EQ(-22, List_Sub_AI_Album("alice", "scene", "count", 1, nullptr));
}

TEST_F(SmartLib, CoverRefusalsNameTheKindOnlyForItsIDs)
{
    album("Beach", 1);
    struct Case {
        bool face, scene;
        const char* id;
        int expected;
        const char* type;  // what pszAlbumType holds afterwards
    } cases[] = {
        {true, true, "DE:face:12", -153, "face"},
        {false, true, "DE:face:12", -61, "face"},
        {true, true, "DE:people", -61, "untouched"},
        {true, true, "GE:1700000000", -61, "untouched"},
        {true, false, "DE:scene", -61, "scene"},
        {true, true, "DE:scene:Snow", -61, "scene"},  // alice has no Snow files
    };
    for (const Case& c : cases) {
        switches(c.face, c.scene);
        RAIIful_Json covers(Json_List_Init());
        int items = -7;
        // A heap string stands in as the previous type value, so the test can tell whether the
        // call replaced the pointer or left it alone.
        char* type = strdup("untouched");
        char* before = type;
        EXPECT_EQ(c.expected, Get_AI_Album_Cover("alice", c.id, covers, items, type)) << c.id;
        EXPECT_STREQ(c.type, type) << c.id;
        // If the call swapped in a new string, the original is freed here and the new one below.
        // If the pointer was left alone, only one free happens.
        if (type != before)
            free(before);
        free(type);
        EXPECT_EQ(0, Json_List_Size(covers)) << c.id;
        // On every refusal both the cover list and the item count must be left as they were.
        EXPECT_EQ(-7, items) << c.id;
    }
    int items = 0;
    char* type = nullptr;
    RAIIful_Json covers(Json_List_Init());
    EXPECT_EQ(-22, Get_AI_Album_Cover("", "DE:scene", covers, items, type));
    EXPECT_EQ(-22, Get_AI_Album_Cover("alice", nullptr, covers, items, type));
    EXPECT_EQ(-22, Get_AI_Album_Cover("alice", "DE:scene", nullptr, items, type));
    // Argument refusals must not allocate a type string.
    EXPECT_EQ(nullptr, type);
}

TEST_F(SmartLib, SceneRootTakesFourReadableCoversFromTheShownAlbumsByCount)
{
    // The largest album's files are all unreadable; a hidden album is larger still.
    album("Beach", 6, 0600);
    // With Rain hidden, the shown albums by count are Beach 6, Snow 5, Dog 4, Cat 3, Sun 2 and
    // Moon 1, which makes six items. Beach's files are unreadable, so the four covers come from
    // Snow, Dog, Cat and Sun, each one its closest match, and Moon is not reached.
    Texts snow = album("Snow", 5), dog = album("Dog", 4), cat = album("Cat", 3), sun = album("Sun", 2);
    album("Moon", 1);
    album("Rain", 7);
    RAIIful_Json hide(texts({"DE:scene:Rain"}));
    ASSERT_EQ(0, Set_Scene_Album_State("alice", hide, 0));

    RAIIful_Json covers(Json_List_Init());
    int items = 0;
    RAIIful_Char_Pointer type;
    ASSERT_EQ(0, Get_AI_Album_Cover("alice", "DE:scene", covers, items, *type.Out()));
    EXPECT_STREQ("scene", type);
    EXPECT_EQ(6, items);
    EXPECT_EQ(Texts({snow[0], dog[0], cat[0], sun[0]}), values(covers, "id"));
    json_object* first = Json_List_Child(covers, 0);
    int64_t mtime = 0;
    EXPECT_EQ(0, Json_Dict_Find_Int64(first, "mtime", &mtime));
    EXPECT_EQ(1600000000, mtime);
    // A scene root cover is expected to carry exactly four members.
    EXPECT_EQ(4, Json_Dict_Members(first));

    // Two shown albums give at most two covers.
    RAIIful_Json few(texts({"DE:scene:Snow", "DE:scene:Dog", "DE:scene:Cat", "DE:scene:Sun"}));
    // Hiding these four leaves Beach and Moon shown, so items becomes 2.
    ASSERT_EQ(0, Set_Scene_Album_State("alice", few, 0));
    RAIIful_Json two(Json_List_Init());
    ASSERT_EQ(0, Get_AI_Album_Cover("alice", "DE:scene", two, items, *type.Out()));
    EXPECT_EQ(2, items);
    EXPECT_EQ(1, Json_List_Size(two));  // Beach has no readable file; Moon gives one
}

TEST_F(SmartLib, SubAlbumCoverIsTheUsersChoiceElseTheFirstReadableCandidate)
{
    Texts beach = album("Beach", 3);
    // The closest match is made unreadable, so the next candidate, beach[1], is expected as the
    // cover.
    ASSERT_EQ(0, chmod(root.path(photos.path + "/Beach0.jpg").c_str(), 0600));
    RAIIful_Char_Pointer type;
    int items = 0;
    RAIIful_Json covers(Json_List_Init());
    ASSERT_EQ(0, Get_AI_Album_Cover("alice", "DE:scene:Beach", covers, items, *type.Out()));
    EXPECT_EQ(3, items);
    EXPECT_EQ(Texts({beach[1]}), values(covers, "id"));

    // The user's own choice overrides the distance order.
    ASSERT_EQ(0, Set_Scene_Album_Cover("alice", "DE:scene:Beach", beach[2].c_str()));
    RAIIful_Json chosen(Json_List_Init());
    ASSERT_EQ(0, Get_AI_Album_Cover("alice", "DE:scene:Beach", chosen, items, *type.Out()));
    EXPECT_EQ(Texts({beach[2]}), values(chosen, "id"));

    for (const char* name : {"/Beach1.jpg", "/Beach2.jpg"})
        ASSERT_EQ(0, chmod(root.path(photos.path + name).c_str(), 0600));
    RAIIful_Json unreadable(Json_List_Init());
    ASSERT_EQ(0, Get_AI_Album_Cover("alice", "DE:scene:Beach", unreadable, items, *type.Out()));
    EXPECT_EQ(3, items);
    EXPECT_EQ(0, Json_List_Size(unreadable));
}

TEST_F(SmartLib, PeopleRootLeavesTheGapOfAGroupWithoutACover)
{
    switches(true, true);
    // Seven groups of 8 down to 2 faces, one face a file; the second group's files are unreadable.
    long long fid = 1;
    Texts firsts;
    // Group g has 8 - g faces with gid 100 + g. Each face's quality falls with k, so k == 0 is the
    // best face of its group. Group 1 (gid 101) is made only of files mode 0600.
    for (int g = 0; g < 7; ++g)
        for (int k = 0; k < 8 - g; ++k) {
            std::string id = photo("g" + std::to_string(g) + "_" + std::to_string(k) + ".jpg", 1700000000,
                                   g == 1 ? 0600 : 0644);
            if (k == 0)
                firsts.push_back(id);
            // The face row holds storage, inode, fid, gid, quality, then four bounding-box values.
            exec("INSERT INTO face VALUES (" + key(id) + ", " + std::to_string(fid++) + ", " + std::to_string(100 + g) +
                 ", " + std::to_string(0.9 - 0.01 * k) + ", 1, 2, 3, 4);");
        }
    RAIIful_Json covers(Json_List_Init());
    int items = 0;
    RAIIful_Char_Pointer type;
    ASSERT_EQ(0, Get_AI_Album_Cover("alice", "DE:face", covers, items, *type.Out()));
    EXPECT_STREQ("face", type);
    EXPECT_EQ(7, items);
    // Only the four largest groups, 100 to 103, are expected to be tried. Group 101 gives nothing,
    // and its slot is not filled by group 104, which has 4 faces; so three covers come out, each
    // the group's best face.
    EXPECT_EQ(Texts({firsts[0], firsts[2], firsts[3]}), values(covers, "image_id"));
    EXPECT_EQ(Texts({"100", "102", "103"}), values(covers, "gid"));
    EXPECT_EQ(Texts({"8", "6", "5"}), values(covers, "count"));
    EXPECT_EQ(Texts({"", "", ""}), values(covers, "checksum"));
}

TEST_F(SmartLib, TimespanAndPagesServeScenesSubAlbumsOnly)
{
    // Years and the formatted time depend on the time zone, so UTC is fixed. Here 1590000000 falls
    // in 2020, and both 1620000000 and 1630000000 fall in 2021.
    ScopedZone zone("UTC");
    std::string y2020 = photo("a.jpg", 1590000000), y2021a = photo("b.jpg", 1620000000),
                y2021b = photo("c.jpg", 1630000000);
    for (const std::string& id : {y2020, y2021a, y2021b})
        label(id, "Beach");
    RAIIful_Json years(Json_Dict_Init());
    ASSERT_EQ(0, Get_AI_Album_Timespan("alice", "DE:scene:Beach", 3, years));
    // Mode 3 is expected to give a dict of year to file count, with the later year first.
    EXPECT_STREQ("{ \"2021\": 2, \"2020\": 1 }", Json_To_String(years));

    RAIIful_Json page(Json_List_Init());
    // Only the two 2021 files lie between 1600000000 and 1700000000.
    ASSERT_EQ(0, List_Media_In_AI_Album_By_Time("alice", "DE:scene:Beach", 1600000000, 1700000000, 1, 10, 0, page));
    EXPECT_EQ(Texts({y2021a, y2021b}), values(page, "id"));
    const Texts members = {"id", "name", "type", "description", "orientation", "size", "width", "height",
                           "thumbnail", "duration", "mtime", "timestamp", "time", "favorite"};
    Texts order;
    json_object_object_foreach(Json_List_Child(page, 0), member, value)
    {
        (void)value;
        order.push_back(member);
    }
    // Both the set and the order of the page entry's members are fixed.
    EXPECT_EQ(members, order);
    // The time member is 1620000000 shown in UTC as colon-separated fields.
    EXPECT_EQ("2021:05:03:00:00:00", values(page, "time")[0]);
    RAIIful_Json newest(Json_List_Init());
    ASSERT_EQ(0, List_Media_In_AI_Album_By_Time("alice", "DE:scene:Beach", 0, 2000000000, 0, 1, 1, newest));
    EXPECT_EQ(Texts({y2021a}), values(newest, "id"));

    // Timespan modes 0 and 5 are refused while the same album still pages, so the mode is checked
    // only by the timespan call. The scene root, a missing label and custom albums give -61, while
    // face IDs give -153.
    struct Case {
        const char* id;
        int mode;
        int timespan, page;
    } cases[] = {
        {"DE:scene", 1, -61, -61}, {"DE:scene:Snow", 1, -61, -61}, {"DE:face:3", 1, -153, -153},
        {"DE:face", 2, -153, -153}, {"CU:4", 2, -61, -61},          {"DE:scene:Beach", 0, -22, 0},
        {"DE:scene:Beach", 5, -22, 0},
    };
    for (const Case& c : cases) {
        RAIIful_Json periods(Json_Dict_Init()), media(Json_List_Init());
        EXPECT_EQ(c.timespan, Get_AI_Album_Timespan("alice", c.id, c.mode, periods)) << c.id << " " << c.mode;
        EXPECT_EQ(c.page, List_Media_In_AI_Album_By_Time("alice", c.id, 0, 2000000000, 1, 10, 0, media)) << c.id;
    }
    // With scene albums off, even the valid album and mode that worked above are refused.
    switches(true, false);
    RAIIful_Json off(Json_Dict_Init());
    EXPECT_EQ(-61, Get_AI_Album_Timespan("alice", "DE:scene:Beach", 1, off));
    EXPECT_EQ(-61, List_Media_In_AI_Album_By_Time("alice", "DE:scene:Beach", 0, 2000000000, 1, 10, 0, page));
}

TEST_F(SmartLib, AlbumStatesChangeOnlyAlbumsThatExistForTheUser)
{
    album("Beach", 2);
    // Only Beach exists for alice; Snow, the face root and the scene root in the same list are
    // skipped without failing the call.
    RAIIful_Json mixed(texts({"DE:scene:Beach", "DE:scene:Snow", "DE:face", "DE:scene"}));
    ASSERT_EQ(0, Set_Scene_Album_State("alice", mixed, 0));
    EXPECT_EQ("Beach:0", one("SELECT group_concat(scene_id || ':' || status) FROM scene_ui;"));

    // Hidden, it still exists: it can be shown again.
    RAIIful_Json beach(texts({"DE:scene:Beach"}));
    ASSERT_EQ(0, Set_Scene_Album_State("alice", beach, 1));
    // Showing it again updates the same row, so the table still holds a single row.
    EXPECT_EQ("Beach:1", one("SELECT group_concat(scene_id || ':' || status) FROM scene_ui;"));

    RAIIful_Json root(texts({"DE:scene"})), empty(Json_List_Init());
    // A list holding only IDs that do not exist changes nothing and gives -61. Carol gives -61
    // too, since she cannot see Beach.
    EXPECT_EQ(-61, Set_Scene_Album_State("alice", root, 0));
    EXPECT_EQ(-61, Set_Scene_Album_State("carol", beach, 0));
    EXPECT_EQ(-22, Set_Scene_Album_State("alice", empty, 0));
    EXPECT_EQ(-22, Set_Scene_Album_State(nullptr, beach, 0));
    switches(false, false);
    EXPECT_EQ(-61, Set_Scene_Album_State("alice", beach, 0));
    // None of the refused calls added a row.
    EXPECT_EQ(1, count("SELECT count(*) FROM scene_ui;"));
}

TEST_F(SmartLib, CoverChoiceNeedsAFileTheUserShowsInTheAlbum)
{
    Texts beach = album("Beach", 2);
    Texts snow = album("Snow", 1);
    RAIIful_Json hide(texts({beach[1]}));
    // Alice hides beach[1] inside Beach, so it no longer counts as a file she shows in the album.
    ASSERT_EQ(0, Set_Media_Scene_State("alice", "DE:scene:Beach", hide, 0));
    struct Case {
        const char* album;
        std::string image;
        int expected;
    } cases[] = {
        {"DE:scene:Beach", snow[0], -61},  // hers, not in the album
        {"DE:scene:Beach", beach[1], -61}, // hidden by her in the album
        {"DE:scene:Beach", "", -61},
        {"DE:scene", beach[0], -61},
        {"DE:scene:Dog", beach[0], -61},
        {"DE:face:1", beach[0], -61},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Set_Scene_Album_Cover("alice", c.album, c.image.c_str())) << c.album << " " << c.image;
    // No refused choice may write a row.
    EXPECT_EQ(0, count("SELECT count(*) FROM scene_cover_ui;"));
    EXPECT_EQ(-22, Set_Scene_Album_Cover("alice", "DE:scene:Beach", nullptr));
    EXPECT_EQ(0, Set_Scene_Album_Cover("alice", "DE:scene:Beach", beach[0].c_str()));
    // The choice is stored for the user and the album's label.
    EXPECT_EQ("alice:Beach", one("SELECT user || ':' || scene_id FROM scene_cover_ui;"));
}

TEST_F(SmartLib, FileStatesChangeOnlyFilesTheUserMaySee)
{
    Texts beach = album("Beach", 2);
    // A file in a share alice has no privilege on, also labelled Beach.
    Smart_Row other;
    other.inode = 777;
    other.share = "Other";
    row(other);
    const std::string hidden_from_alice = "v1:777";
    label(hidden_from_alice, "Beach");

    RAIIful_Json foreign(texts({hidden_from_alice, "v1:999999"}));
    // A list made only of files she may not see, or of unknown files, is refused and writes
    // nothing.
    EXPECT_EQ(-61, Set_Media_Scene_State("alice", "DE:scene:Beach", foreign, 0));
    EXPECT_EQ(0, count("SELECT count(*) FROM scene_image_ui;"));

    RAIIful_Json mixed(texts({hidden_from_alice, beach[1]}));
    // In a mixed list only the visible file is written, and the call succeeds.
    ASSERT_EQ(0, Set_Media_Scene_State("alice", "DE:scene:Beach", mixed, 0));
    EXPECT_EQ(key(beach[1]), one("SELECT quote(storage) || ', ' || inode FROM scene_image_ui WHERE user = 'alice' AND "
                                 "status = 0;"));
    EXPECT_EQ(1, count("SELECT count(*) FROM scene_image_ui;"));
    RAIIful_Json page(Json_List_Init());
    ASSERT_EQ(0, List_Media_In_AI_Album_By_Time("alice", "DE:scene:Beach", 0, 2000000000, 1, 10, 0, page));
    // The hidden file drops out of her page, and the foreign file never appears in it.
    EXPECT_EQ(Texts({beach[0]}), values(page, "id"));

    RAIIful_Json empty(Json_List_Init());
    EXPECT_EQ(-22, Set_Media_Scene_State("alice", "DE:scene:Beach", empty, 0));
    EXPECT_EQ(-61, Set_Media_Scene_State("alice", "DE:scene", mixed, 0));
    EXPECT_EQ(-61, Set_Media_Scene_State("alice", "DE:scene:Snow", mixed, 0));
}

TEST_F(SmartLib, ReadCheckFollowsTheCatalogueTheDiskAndTheHostPermission)
{
    std::string open = add_media(photos, "open.jpg");
    std::string closed = add_media(photos, "closed.jpg");
    // 0640 leaves no read bit for users outside the owner and group, which is bob's class here.
    ASSERT_EQ(0, chmod(root.path(photos.path + "/closed.jpg").c_str(), 0640));
    std::string gone = add_media(photos, "gone.jpg");
    ASSERT_EQ(0, unlink(root.path(photos.path + "/gone.jpg").c_str()));

    struct Case {
        const char* user;
        std::string id;
        int expected;
    } cases[] = {
        {"alice", open, 0},
        {"bob", open, 0},          // the share's read privilege suffices
        {"bob", closed, -1},       // no read bit for his class
        {"carol", open, -1},       // no privilege on the share
        {"nobody", open, -1},      // no such account
        {"alice", gone, -22},      // catalogued, its real path gone from the disk
        {"alice", "v1:999", -61},  // not catalogued
        {"alice", "x1:5", -22},    // no media ID
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Check_File_Read_Permission(c.user, c.id.c_str())) << c.user << " " << c.id;
}

// Search over the display names: alice has files of all 36 labels, label number k (in the table's
// label order) on k + 1 files, so the most files come first.
class SceneSearch : public SmartLib {
protected:
    // File k carries every label from index k up, so label k ends up on files 0 to k, which is k +
    // 1 files. Beach has 1 file and Wedding has 36. All rows go in through one multi-row INSERT.
    void SetUp() override
    {
        SmartLib::SetUp();
        Texts ids;
        for (size_t k = 0; k < kLabelsInOrder.size(); ++k)
            ids.push_back(photo("f" + std::to_string(k) + ".jpg"));
        std::string rows = "(" + key(ids[0]) + ", 'Galaxy', 0.5)";  // an engine label without display names
        for (size_t k = 0; k < kLabelsInOrder.size(); ++k)
            for (size_t i = 0; i <= k; ++i)
                rows += ", (" + key(ids[i]) + ", " + quote(kLabelsInOrder[k]) + ", 0.5)";
        exec("INSERT INTO scene VALUES " + rows + ";");
    }

    static Texts search(const char* keyword, const char* user = "alice")
    {
        RAIIful_Json found(Json_List_Init());
        // Every search in this fixture must succeed, even when it finds nothing.
        EXPECT_EQ(0, Search_Scene_Album(user, keyword, found)) << keyword;
        return values(found, "name");
    }

    // This member is initialised when the object is built, so SetUp can already use it.
    const Texts kLabelsInOrder = {"Beach",  "Beverage", "Bicycle", "Bird",  "Boat",      "Car",         "Cat",
                                  "Cloud",  "Desert",   "Dessert", "Document", "Dog",     "Electronics", "Fish",
                                  "Flower", "Food",     "Forest",  "Fruit", "Garden",    "Harbor",      "Market",
                                  "Moon",   "Motorcycle", "Mountain", "Rain", "Restaurant", "Road",     "Sea",
                                  "Skyscraper", "Snow", "Station", "Sun",   "Train",     "Vegetable",   "Waterfall",
                                  "Wedding"};
};

TEST_F(SceneSearch, KeywordsMatchAnyLanguageAsciiCaseFoldedOnly)
{
    struct Case {
        const char* keyword;
        Texts names;
    } cases[] = {
        {"strand", {"Beach"}},        {"hold", {"Moon"}},         {"PORT", {"Harbor"}},
        {"sea", {"Sea", "Bird"}},     {"kolo", {"Bicycle"}},      {"Jízdní", {"Bicycle"}},
        {"Пляж", {"Beach"}},          {"пляж", {}},               {"海滩", {"Beach"}},
        {"galaxy", {}},               {"no such name", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.names, search(c.keyword)) << c.keyword;

    RAIIful_Json found(Json_List_Init());
    ASSERT_EQ(0, Search_Scene_Album("alice", "strand", found));
    // Beach is on one file, so its count is 1.
    EXPECT_STREQ("[ { \"albumID\": \"DE:scene:Beach\", \"name\": \"Beach\", \"count\": 1 } ]", Json_To_String(found));
    // The output list may already hold a result here; only the return codes are checked.
    EXPECT_EQ(-22, Search_Scene_Album("alice", "", found));
    EXPECT_EQ(-22, Search_Scene_Album("", "beach", found));
    EXPECT_EQ(-22, Search_Scene_Album("alice", "beach", nullptr));
}

TEST_F(SceneSearch, HiddenAlbumsOtherUsersAndTheSwitchFindNothing)
{
    RAIIful_Json hide(texts({"DE:scene:Beach"}));
    ASSERT_EQ(0, Set_Scene_Album_State("alice", hide, 0));
    // Hiding is per user: alice finds nothing while bob, who reads the share, still finds Beach.
    EXPECT_EQ(Texts(), search("beach"));
    EXPECT_EQ(Texts({"Beach"}), search("beach", "bob"));
    EXPECT_EQ(Texts(), search("beach", "carol"));
    // With the switches off, the search still succeeds but returns nothing.
    switches(false, false);
    EXPECT_EQ(Texts(), search("sea", "bob"));
}

}  // namespace
