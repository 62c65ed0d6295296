// The folder acts of lumaro over its CGI interface: source roots, page caps and totals, filtering
// by the user's read right, CIFS folders, and a child folder by name.
#include "tests/web/web_world.h"

#include "host/fixture/fixture.h"
#include "host/shares.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

// Each test serves Photos with beach.jpg under trip, secret.jpg under private (mode 0700) and 520
// empty folders under many; photos and many hold the IDs of the source and of that folder.
class FolderActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/trip/beach.jpg", "2023:08:14 16:40:00");
        world.Photo("/volume1/Photos/private/secret.jpg", "2023:08:15 10:00:00");
        // With mode 0700 bob is left without read right on private while alice keeps it, as the
        // tests below show.
        ASSERT_EQ(chmod(world.root.path("/volume1/Photos/private").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(world.root.path("/volume1/Photos/many").c_str(), 0755), 0);
        // 520 folders, twenty more than the largest page the first test sees, so capping and
        // offsets can be checked.
        for (int i = 0; i < 520; ++i)
            ASSERT_EQ(mkdir(world.root.path("/volume1/Photos/many/f" + std::to_string(i)).c_str(), 0755), 0);
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        photos = Source_ID("Photos");
        ASSERT_FALSE(photos.empty());
        // many's ID is found by name, asked as alice.
        many = Child_ID(photos, "many");
        ASSERT_FALSE(many.empty());
    }

    // The source's ID from bob's list of sources; SetUp takes an empty result as not found.
    std::string Source_ID(const char* name)
    {
        RAIIful_Json answer(world.Json("act=listSourceFolder", bob));
        return Item_ID(answer, "items", name);
    }

    // id starts as "" and is returned unchanged when the lookups leave it unset, so an unknown
    // name gives an empty ID, which callers assert against.
    std::string Child_ID(const std::string& parent, const char* name)
    {
        RAIIful_Json answer(world.Json("act=folderInfoFromName&folderId=" + parent + "&name=" + name, alice));
        json_object* info = nullptr;
        const char* id = "";
        Json_Dict_Find_Obj(answer, "items", &info);
        Json_Dict_Find_Str(info, "id", &id);
        return id;
    }

    // -1 when the key is absent.
    static int Int(json_object* answer, const char* key)
    {
        int value = -1;
        Json_Dict_Find_Int(answer, key, &value);
        return value;
    }

    WebWorld world;
    std::string alice, bob, photos, many;
};

TEST_F(FolderActs, SubfolderPagesAreCappedAndTotalCountsTheWholeFolder)
{
    // showNumber 800 and -1, like none at all, give a page of 500; from offset 515 only 520 - 515
    // = 5 folders remain. total is 520 each time.
    struct Case {
        std::string extra;
        int items;
    } cases[] = {
        {"&showNumber=800", 500},
        {"", 500},
        {"&showNumber=-1", 500},
        {"&showNumber=10&offset=515", 5},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json("act=listSubfolders&folderId=" + many + c.extra, bob));
        EXPECT_EQ(Item_Names(answer, "folder_items").size(), (size_t)c.items) << c.extra;
        EXPECT_EQ(Int(answer, "total"), 520) << c.extra;
    }
}

TEST_F(FolderActs, FoldersWithoutReadRightAreLeftOutOrRefused)
{
    // bob gets only the folders he can read, yet total still counts all three, private included.
    RAIIful_Json answer(world.Json("act=listSubfolders&folderId=" + photos + "&folderOrder=name", bob));
    EXPECT_EQ(Item_Names(answer, "folder_items"), (std::vector<std::string>{"many", "trip"}));
    EXPECT_EQ(Int(answer, "total"), 3);
    answer = world.Json("act=listSubfolders&folderId=" + photos + "&folderOrder=name", alice);
    EXPECT_EQ(Item_Names(answer, "folder_items"), (std::vector<std::string>{"many", "private", "trip"}));

    // The folder item and tree panel acts leave private out for bob in the same way.
    answer = world.Json("act=listFolderItem&folderId=" + photos, bob);
    EXPECT_EQ(Item_Names(answer, "folder_items"), (std::vector<std::string>{"many", "trip"}));
    answer = world.Json("act=listFolderTreePanel&folderId=" + photos, bob);
    EXPECT_EQ(Item_Names(answer, "items"), (std::vector<std::string>{"many", "trip"}));

    std::string priv = Child_ID(photos, "private");
    ASSERT_FALSE(priv.empty());
    // Named directly, the unreadable folder is refused with 5025 by each of the four acts.
    for (const char* act : {"listFolderItem", "listSubfolders", "listFolderFiles", "listFolderTreePanel"}) {
        answer = world.Json(std::string("act=") + act + "&folderId=" + priv, bob);
        EXPECT_EQ(Error_Code(answer), 5025) << act;
        EXPECT_EQ(Error_Msg(answer), "has no privilege") << act;
    }
    answer = world.Json("act=listFolderFiles&folderId=" + priv, alice);
    EXPECT_EQ(Item_Names(answer, "file_items"), std::vector<std::string>{"secret.jpg"});
    EXPECT_EQ(Int(answer, "total"), 1);

    // A catalogued folder that is gone from the disk is left out; the total still counts it.
    Remove_Tree(world.root.path("/volume1/Photos/trip"));
    answer = world.Json("act=listSubfolders&folderId=" + photos + "&folderOrder=name", alice);
    EXPECT_EQ(Item_Names(answer, "folder_items"), (std::vector<std::string>{"many", "private"}));
    EXPECT_EQ(Int(answer, "total"), 3);
}

TEST_F(FolderActs, ParameterErrorsComeBeforeTheCatalogue)
{
    // Each case is refused for its parameters: an order an act does not take, a missing or unknown
    // folder ID, a missing parent or name, and a name with no such child (5028).
    struct Case {
        std::string query;
        int code;
        const char* msg;
    } cases[] = {
        {"act=listFolderItem&folderId=" + photos + "&folderOrder=size", 5302, "get folder list order type error."},
        {"act=listFolderTreePanel&folderId=" + photos + "&folderOrder=recently", 5302,
         "get folder list order type error."},
        {"act=listSourceFolder&folderOrder=photo_time", 5302, "get folder list order type error."},
        {"act=listSubfolders", 5302, "get folder ID error."},
        {"act=listFolderFiles&folderId=v1:999999999", 5302, "image ID error"},
        {"act=listFolderFiles&folderId=garbage", 5302, "image ID error"},
        {"act=folderInfoFromName&name=trip", 5302, "parent folder ID"},
        {"act=folderInfoFromName&folderId=" + photos, 5302, "folder name"},
        {"act=folderInfoFromName&folderId=" + photos + "&name=nowhere", 5028, "can not find folder"},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json(c.query, bob));
        EXPECT_EQ(Error_Code(answer), c.code) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }
}

TEST_F(FolderActs, ASourceTheUserCannotReadNowShowsNothing)
{
    // With no right the source disappears from bob's list; with read-only right it is still
    // listed.
    for (int privilege : {HOST_PRIVILEGE_NONE, HOST_PRIVILEGE_READ_ONLY}) {
        ASSERT_EQ(Host_Set_Privilege("Photos", "bob", privilege), 0);
        RAIIful_Json answer(world.Json("act=listSourceFolder", bob));
        const std::string text = Json_To_String(answer);
        // Neither the source nor its counts, cover or state.
        EXPECT_EQ(Item_ID(answer, "items", "Photos").empty(), privilege == HOST_PRIVILEGE_NONE) << text;
        // The whole answer is searched, so the name must not appear in any field, not only as an
        // item.
        EXPECT_EQ(text.find("\"Photos\"") == std::string::npos, privilege == HOST_PRIVILEGE_NONE) << text;
    }
}

TEST_F(FolderActs, FoldersOnACifsDriveAreNotListed)
{
    // A share named Photos with its CIFS flag set is added, after which the folders of that source
    // are treated as CIFS ones.
    HostShare cifs;
    cifs.strName = "Photos";
    cifs.blCifs = true;
    ASSERT_EQ(Host_Add_Share(cifs), 0);
    ASSERT_EQ(Host_Set_Privilege("Photos", "bob", 1), 0);
    // Listing any folder inside that share is refused with 3202.
    for (const char* act : {"listFolderItem", "listSubfolders", "listFolderFiles"}) {
        RAIIful_Json answer(world.Json(std::string("act=") + act + "&folderId=" + many, bob));
        EXPECT_EQ(Error_Code(answer), 3202) << act;
        EXPECT_EQ(Error_Msg(answer), "CIFS") << act;
    }
    RAIIful_Json answer(world.Json("act=listSourceFolder", bob));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0);
    bool found = false;
    // The source itself is still listed, with is_cifs true; found checks that it was in the list
    // at all.
    for (int i = 0; i < Json_List_Size(items); ++i) {
        const char* name = "";
        bool cifs_flag = false;
        Json_Dict_Find_Str(Json_List_Child(items, i), "name", &name);
        Json_Dict_Find_Bool(Json_List_Child(items, i), "is_cifs", &cifs_flag);
        if (std::string(name) == "Photos") {
            found = true;
            EXPECT_TRUE(cifs_flag);
        }
    }
    EXPECT_TRUE(found);
}
