// Duplicate groups behind lighttpd, with folder inodes of volume 1 repeated on volume 2: the copies
// of a group over HTTP, the redundant list of the removal job, and the refusals of malformed requests.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/media_sources.h"
#include "catalogue/core/user_init.h"
#include "catalogue/ops/duplicates.h"
#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

// A made-up checksum shared by the three beach copies; with size 4242 it forms the group ID
// "DE:duplicate:<sum>:4242".
static const char kSum[] = "5eed5eed5eed5eed5eed5eed5eed5eed";

// Alice has a source on both volumes and bob only on volume 1. The volume 2 folders are given
// volume 1 inodes, and albums and shares are written straight into the catalogue before the server
// starts.
class DuplicatesHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Share "Media" on volume 2, with privilege 2 for alice.
        server.Hostctl({"share", "add", "Media", "--volume", "2"});
        server.Hostctl({"share", "privilege", "Media", "alice", "2"});
        // The three beach photos share a capture time and a colour; solo.jpg and solo2.jpg differ
        // in time and colour.
        server.Photo("/volume1/Photos/trip/beach.jpg", "2023:08:14 16:40:00");
        server.Photo("/volume1/Photos/copies/beach-copy.jpg", "2023:08:14 16:40:00");
        server.Photo("/volume1/Photos/unique/solo.jpg", "2023:08:15 10:00:00", "navy");
        server.Photo("/volume2/Media/dup/beach-v2.jpg", "2023:08:14 16:40:00");
        server.Photo("/volume2/Media/other/solo2.jpg", "2023:08:16 10:00:00", "gold");
        ASSERT_EQ(Open_To_All({server.root.path("/volume1"), server.root.path("/volume2")}),
                  0);
        // The source is added to alice's configuration and her database only after Serve, and the
        // full sync (event 34) must then find both volume 2 files.
        server.Serve();
        ASSERT_EQ(Add_Media_Source_To_Conf("alice", "Media"), 0);
        ASSERT_EQ(Add_Database_User_Media_Source("alice", "Media", "/volume2/Media"), 0);
        server.Hostctl({"event", "34", "/"});
        ASSERT_EQ(server.Sql("SELECT count(*) FROM LM_Media WHERE storage = 'volume2';"), "2");

        // volume 2's folders take the inodes of volume 1's: a walk by inode alone finds both.
        Collide("Media", "Photos");
        Collide("dup", "copies");
        Collide("other", "unique");
        // Each of the two volume 2 parent folders now shares its inFile with a volume 1 folder,
        // giving 2 × 2 = 4 rows.
        ASSERT_EQ(server.Sql("SELECT count(*) FROM LM_Folder WHERE inFile IN (SELECT inPar FROM LM_Media WHERE name "
                             "IN ('beach-v2.jpg', 'solo2.jpg'));"),
                  "4");
        // One group of three; the copy in albums was imported last. Two unique files.
        server.Sql(std::string("UPDATE LM_Media SET md5sum = '") + kSum + "', size = 4242 WHERE name LIKE 'beach%';"
                   "UPDATE LM_Media SET md5sum = '11111111111111111111111111111111', size = 4242 WHERE name = 'solo.jpg';"
                   "UPDATE LM_Media SET md5sum = '22222222222222222222222222222222', size = 4242 WHERE name = 'solo2.jpg';"
                   "UPDATE LM_Media SET importTime = '300', general_album = '[0,1,2,3]' WHERE name = 'beach-copy.jpg';"
                   "UPDATE LM_Media SET importTime = '100' WHERE name = 'beach-v2.jpg';"
                   "UPDATE LM_Media SET importTime = '200' WHERE name = 'beach.jpg';"
                   "INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
                   "('GE:1', 4, 'general', 'Trip', 1, 'alice', 0), ('GE:2', 4, 'general', 'Private of bob', 2, 'bob', 1), "
                   "('GE:3', 4, 'general', 'For alice', 3, 'bob', 1);"
                   "INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES "
                   "('GE:2', 'bob', '[0,\"Alice\",\"alice2\"]', 0), ('GE:3', 'bob', '[0,\"alice\"]', 0);");
        // Set after the SQL above. There beach-copy.jpg is placed in albums 0–3. GE:1 is alice's.
        // GE:2 is bob's, shared to "Alice" and "alice2". GE:3 is bob's, shared to "alice".
        group = std::string("DE:duplicate:") + kSum + ":4242";
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    // Gives the volume 2 folder the inode of the volume 1 folder, its media and subfolders following.
    void Collide(const std::string& folder2, const std::string& folder1)
    {
        // Both folders are looked up by name alone within their storage, so each name must be
        // unique there. Child folders (inPar) and media are repointed too, keeping the volume 2
        // tree linked under its new inode.
        std::string inode = server.Sql("SELECT inFile FROM LM_Folder WHERE storage = 'volume1' AND name = '" + folder1 + "';");
        std::string old = server.Sql("SELECT inFile FROM LM_Folder WHERE storage = 'volume2' AND name = '" + folder2 + "';");
        ASSERT_FALSE(inode.empty() || old.empty());
        server.Sql("UPDATE LM_Folder SET inFile = " + inode + " WHERE storage = 'volume2' AND inFile = " + old + ";"
                   "UPDATE LM_Folder SET inPar = " + inode + " WHERE storage = 'volume2' AND inPar = " + old + ";"
                   "UPDATE LM_Media SET inPar = " + inode + " WHERE storage = 'volume2' AND inPar = " + old + ";");
    }

    // "name path [albums]" of each copy of the group, as the caller lists it.
    std::vector<std::string> Copies(const std::string& jar)
    {
        RAIIful_Json answer(Json_From_String(server.Get("act=listDuplicate&albumId=" + Url(group), jar).c_str()));
        json_object* items = nullptr;
        if (Json_Dict_Find_Obj(answer, "items", &items) != 0)
            return {"<no items>"};
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(items); ++i) {
            json_object* item = Json_List_Child(items, i);
            const char* name = "";
            const char* path = "";
            Json_Dict_Find_Str(item, "name", &name);
            Json_Dict_Find_Str(item, "path", &path);
            json_object* albums = nullptr;
            std::string line = std::string(name) + " " + path + " [";
            if (Json_Dict_Find_Obj(item, "album", &albums) != 0)
                line += "<none>";
            for (int k = 0; k < Json_List_Size(albums); ++k) {
                const char* id = "";
                const char* title = "";
                Json_Dict_Find_Str(Json_List_Child(albums, k), "albumID", &id);
                Json_Dict_Find_Str(Json_List_Child(albums, k), "name", &title);
                line += std::string(k ? ", " : "") + id + " " + title;
            }
            out.push_back(line + "]");
        }
        return out;
    }

    E2eServer server;
    std::string alice, bob, group;
};

TEST_F(DuplicatesHttp, CopiesAndRedundantListKeepTheStoragesApart)
{
    // Alice sees her own GE:1 and GE:3, shared to her by name. GE:2's share list holds "Alice" and
    // "alice2" but not "alice", and that album is left out.
    EXPECT_EQ(Copies(alice), (std::vector<std::string>{
                                 "beach-copy.jpg /Photos/copies/beach-copy.jpg [GE:1 Trip, GE:3 For alice]",
                                 "beach-v2.jpg /Media/dup/beach-v2.jpg []",
                                 "beach.jpg /Photos/trip/beach.jpg []",
                             }));
    // bob has no source on volume 2, and alice's album is not shared with him.
    EXPECT_EQ(Copies(bob), (std::vector<std::string>{
                               "beach-copy.jpg /Photos/copies/beach-copy.jpg [GE:2 Private of bob, GE:3 For alice]",
                               "beach.jpg /Photos/trip/beach.jpg []",
                           }));

    // The removal job's list, read from the served catalogue: the two lesser copies, nothing else.
    RAIIful_Json redundant(Json_List_Init());
    // The redundant list names only the two copies that are not beach-copy.jpg; bob's has just the
    // volume 1 one.
    ASSERT_EQ(List_User_All_Duplicate_Files("alice", redundant), 0);
    EXPECT_STREQ(Json_To_Plain_String(redundant),
                 ("[{\"id\":\"" + server.Media_Id("beach-v2.jpg") + "\",\"path\":\"/Media/dup/beach-v2.jpg\"},{\"id\":\"" + server.Media_Id("beach.jpg") +
                  "\",\"path\":\"/Photos/trip/beach.jpg\"}]")
                     .c_str());
    redundant.Reset(Json_List_Init());
    ASSERT_EQ(List_User_All_Duplicate_Files("bob", redundant), 0);
    EXPECT_STREQ(Json_To_Plain_String(redundant),
                 ("[{\"id\":\"" + server.Media_Id("beach.jpg") + "\",\"path\":\"/Photos/trip/beach.jpg\"}]").c_str());
}

TEST_F(DuplicatesHttp, LongGroupIDsAndTooManyGroupsAreRefused)
{
    // A 10,000-character checksum is refused as a bad album ID, both alone and inside a list with
    // a valid group.
    std::string refused = "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"bad album ID.\" }\n";
    std::string huge = "DE:duplicate:" + std::string(10000, 'f') + ":4242";
    EXPECT_EQ(server.Post("listDuplicate", "albumId=" + Url(huge), alice), refused);
    EXPECT_EQ(server.Post("listMultiDuplicate", "albumId=" + Url("[\"" + group + "\",\"" + huge + "\"]"), alice), refused);

    // There are 301 distinct IDs, e.g. i = 5 gives "DE:duplicate:" followed by 31 zeros, then
    // "5:5"; the list is refused as too many.
    std::string ids = "[";
    for (int i = 0; i < 301; ++i) {
        char id[64];
        snprintf(id, sizeof id, "\"DE:duplicate:%032x:%d\"", i, i);
        ids += (i ? "," : "") + std::string(id);
    }
    EXPECT_EQ(server.Post("listMultiDuplicate", "albumId=" + Url(ids + "]"), alice),
              "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"too many album ID\" }\n");

    // The same group twice is one key.
    RAIIful_Json answer(
        Json_From_String(server.Post("listMultiDuplicate", "albumId=" + Url("[\"" + group + "\",\"" + group + "\"]"), bob).c_str()));
    // A group sent twice comes back once, as one of the answer's two keys, holding bob's two
    // copies.
    EXPECT_EQ(json_object_object_length(answer), 2);
    json_object* one = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, group.c_str(), &one), 0);
    EXPECT_EQ(Item_Names(one, "items"), (std::vector<std::string>{"beach-copy.jpg", "beach.jpg"}));
}
