// Duplicate groups: one group's copies in keep rank with their paths and the caller's albums, and
// the redundant list the removal job deletes, with folder inodes that repeat across two storages.
#include "tests/support/read_model_fixture.h"

#include "catalogue/core/share_links.h"
#include "catalogue/ops/duplicates.h"
#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

const char kSum[] = "0123456789abcdef0123456789abcdef";
const char kGroup[] = "DE:duplicate:0123456789abcdef0123456789abcdef:4096";

class Duplicates : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos();
        photos = share_root("Photos");
    }

    // Gives the media of that name the checksum and size of a group.
    void same_content(const std::string& name, const char* sum = kSum, long long size = 4096)
    {
        exec("UPDATE LM_Media SET md5sum = '" + std::string(sum) + "', size = " + std::to_string(size) +
             " WHERE name = " + quote(name) + ";");
    }

    // A share on volume 2 whose folders reuse inodes of volume 1's folders, with alice's source row.
    Fx_Folder volume2_share(const std::string& name)
    {
        HostShare share;
        share.strName = name;
        share.nVolume = 2;
        share.mapPrivilege = {{"alice", 2}};
        EXPECT_EQ(0, Host_Add_Share(share));
        Fx_Folder f;
        f.storage = "volume2";
        f.inode = 7;
        f.path = "/volume2/" + name;
        exec("INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time) VALUES ('volume2', 7, 2, 0, " +
             quote(name) + ", 0);");
        exec("INSERT INTO LM_Media_Source VALUES ('alice', " + quote(name) + ");");
        return f;
    }

    // A folder with a chosen inode (the fixture's own are unique).
    Fx_Folder folder_at(const Fx_Folder& parent, const std::string& name, long long inode)
    {
        Fx_Folder f = parent;
        f.inode = inode;
        f.level = parent.level + 1;
        f.path = parent.path + "/" + name;
        EXPECT_EQ(0, Host_Make_Folders(f.path, 0755));
        exec("INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, user) VALUES ('" + f.storage + "', " +
             std::to_string(inode) + ", " + std::to_string(parent.inode) + ", " + std::to_string(f.level) + ", " +
             quote(name) + ", 0, " + quote(f.user) + ");");
        return f;
    }

    static Fx_Media imported(long long t, const std::string& albums = "[0]")
    {
        Fx_Media m;
        m.importTime = std::to_string(t);
        m.generalAlbum = albums;
        return m;
    }

    // "id path" of each redundant copy.
    std::vector<std::string> redundant(const char* user)
    {
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(0, List_User_All_Duplicate_Files(user, list));
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* id = "";
            const char* path = "";
            Json_Dict_Find_Str(Json_List_Child(list, i), "id", &id);
            Json_Dict_Find_Str(Json_List_Child(list, i), "path", &path);
            out.push_back(std::string(id) + " " + path);
        }
        return out;
    }

    json_object* group(const char* user, const char* id = kGroup)
    {
        json_object* list = Json_List_Init();
        EXPECT_EQ(0, List_Duplicate_Album_Medias(user, id, list)) << id;
        return list;
    }

    static std::string text(json_object* item, const char* key)
    {
        const char* value = "";
        Json_Dict_Find_Str(item, key, &value);
        return value;
    }

    void album(const std::string& id, const std::string& owner, int share, const std::string& name)
    {
        exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, is_general_album, share) VALUES (" +
             quote(id) + ", 4, 'general', " + quote(name) + ", 0, " + quote(owner) + ", 1, " + std::to_string(share) +
             ");");
    }

    Fx_Folder photos;
};

TEST(DuplicateFolderClass, BackupAndSmartUploadFoldersOfTheUserOnBothPathForms)
{
    struct Case {
        const char* path;
        const char* user;
        int expected;
    } cases[] = {
        {"Photos/trip", "alice", 1},
        {"home/alice/ZeDuzov/Backup/phone", "alice", 3},
        {"home/alice/ZeDuzov/Backup/x.jpg", "alice", 3},   // the redundant list's form: file in the folder
        {"home/alice/ZeDuzov/Backup", "alice", 1},         // the listing's form: the folder itself is not below it
        {"HOME/Alice/zeduzov/backup/x.jpg", "alice", 3},   // letters without case, as LIKE
        {"home/bob/ZeDuzov/Backup/x.jpg", "alice", 1},     // another user's backup is ordinary for alice
        {"Photos/alice/Backup/2024/x.jpg", "alice", 3},
        {"Photos/alice/SmartUpload/x.jpg", "alice", 2},
        {"Media/ZeDuzov/alice/Backup/x.jpg", "alice", 3},
        {"Media/ZeDuzov/alice/SmartUpload/x.jpg", "alice", 2},
        {"Media/deep/ZeDuzov/alice/Backup/x.jpg", "alice", 1},  // more than one folder before ZeDuzov
        {"Media/ZeDuzov/alice/Backup/ZeDuzov/alice/Backup/x.jpg", "alice", 1},
        {"Media/ZeDuzov/a_b/Backup/x.jpg", "a_b", 3},
        {"Media/ZeDuzov/axb/Backup/x.jpg", "a_b", 1},      // the name is matched literally, "_" is no wildcard
        {"Media/ZeDuzov/a%/SmartUpload/x.jpg", "a%", 2},
        {"Media/ZeDuzov/abc/SmartUpload/x.jpg", "a%", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Lm_Duplicate_Folder_Class(c.path, c.user)) << c.path << " " << c.user;
}

TEST_F(Duplicates, RedundantListIgnoresFolderInodesOfTheOtherStorage)
{
    // volume2's folders take inodes that volume1's folders "trip" and "keep" hold too: a walk by the
    // inode alone doubles these rows and mixes the two trees' paths.
    Fx_Folder trip = folder_at(photos, "trip", 900001);
    Fx_Folder keep = folder_at(photos, "keep", 900002);
    Fx_Folder media = volume2_share("Media");
    Fx_Folder zed = folder_at(media, "ZeDuzov", 900001);
    Fx_Folder mine = folder_at(zed, "alice", 900002);
    Fx_Folder upload = folder_at(mine, "SmartUpload", 900003);
    add_media(trip, "unique.jpg", imported(100));
    add_media(keep, "also-unique.jpg", imported(100));
    add_media(zed, "third-unique.jpg", imported(100));
    same_content("unique.jpg", "11111111111111111111111111111111");
    same_content("also-unique.jpg", "22222222222222222222222222222222");
    same_content("third-unique.jpg", "33333333333333333333333333333333");

    // A group of three: the ordinary copy is kept though imported last; the upload copy (directly in
    // the SmartUpload folder) ranks before the backup copy.
    std::string kept = add_media(trip, "kept.jpg", imported(300));
    std::string up = add_media(upload, "up.jpg", imported(100));
    Fx_Folder backup = folder_at(folder_at(photos, "alice", 900004), "Backup", 900005);
    std::string back = add_media(backup, "back.jpg", imported(50));
    for (const char* name : {"kept.jpg", "up.jpg", "back.jpg"})
        same_content(name);

    EXPECT_EQ((std::vector<std::string>{up + " /Media/ZeDuzov/alice/SmartUpload/up.jpg",
                                        back + " /Photos/alice/Backup/back.jpg"}),
              redundant("alice"));
    // bob sees the two copies in "Photos" only, and alice's backup folder is an ordinary one for
    // him: the copy imported first stays.
    EXPECT_EQ((std::vector<std::string>{kept + " /Photos/trip/kept.jpg"}), redundant("bob"));
}

TEST_F(Duplicates, AlbumsThenClassThenImportTimeDecideTheKeptCopy)
{
    Fx_Folder home = home_root("alice");
    Fx_Folder backup = add_folder(add_folder(home, "Backup"), "phone");
    Fx_Folder a = add_folder(photos, "a");
    struct Case {
        const char* name;
        const char* sum;
        bool in_backup;
        long long import;
        const char* albums;
    } rows[] = {
        // Group 1: the backup copy is in an album, so it is kept.
        {"g1-backup.jpg", "aaaa", true, 300, "[0,1700000000]"},
        {"g1-plain.jpg", "aaaa", false, 100, "[0]"},
        // Group 2: the ordinary copy beats the backup one imported earlier.
        {"g2-backup.jpg", "bbbb", true, 100, "[0]"},
        {"g2-plain.jpg", "bbbb", false, 300, "[0]"},
        // Group 3: equal albums and class: the earlier import, compared as numbers.
        {"g3-late.jpg", "cccc", false, 1000, "[0]"},
        {"g3-early.jpg", "cccc", false, 999, "[0]"},
    };
    std::map<std::string, std::string> ids;
    for (const Case& r : rows) {
        ids[r.name] = add_media(r.in_backup ? backup : a, r.name, imported(r.import, r.albums));
        same_content(r.name, r.sum);
    }
    std::vector<std::string> got = redundant("alice");
    EXPECT_EQ((std::vector<std::string>{ids["g1-plain.jpg"] + " /Photos/a/g1-plain.jpg",
                                        ids["g2-backup.jpg"] + " /home/alice/ZeDuzov/Backup/phone/g2-backup.jpg",
                                        ids["g3-late.jpg"] + " /Photos/a/g3-late.jpg"}),
              got);
}

TEST_F(Duplicates, GroupListsReadableCopiesAlbumFirstWithTheCallersAlbumsOnly)
{
    add_user("carol", 2003);
    add_share("Family", {{"alice", 2}});
    init_user("carol");
    Fx_Folder a = add_folder(photos, "a");
    Fx_Folder b = add_folder(photos, "b");
    // The copy in albums was imported last; another copy has no file behind it (not readable), one
    // has no frame size (never listed in a group), and one lies where bob has no source.
    std::string in_albums = add_media(a, "in-albums.jpg", imported(900, "[0,100,200,300,400]"));
    std::string plain = add_media(b, "plain.jpg", imported(100));
    Fx_Media gone = imported(50);
    gone.file = false;
    add_media(b, "gone.jpg", gone);
    Fx_Media flat = imported(10);
    flat.width = 0;
    std::string zero = add_media(b, "flat.jpg", flat);
    for (const char* name : {"in-albums.jpg", "plain.jpg", "gone.jpg", "flat.jpg"})
        same_content(name);
    album("GE:100", "bob", 0, "bob's own");
    album("GE:200", "alice", 1, "shared with bob");
    album("GE:300", "alice", 0, "alice's private");
    album("GE:400", "carol", 3, "carol's, shared with others");
    exec("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:200', 'alice', '[0,\"bob\"]', 0), "
         "('GE:400', 'carol', '[0,\"alice\",\"bobby\"]', 0);");
    // alice's link record of GE:300 is switched off: her listing marks it "disable".
    LM_Share_Setting record;
    record.pszAlbumID = strdup("GE:300");
    record.pszUser = strdup("alice");
    record.pszType = strdup("public");
    record.nSharelinkType = 4;
    ASSERT_EQ(0, Add_Share_To_Conf(record));

    RAIIful_Json bobs(group("bob"));
    ASSERT_EQ((std::vector<std::string>{in_albums, plain}), ids(bobs));
    json_object* first = Json_List_Child(bobs, 0);
    EXPECT_EQ("/Photos/a/in-albums.jpg", text(first, "path"));
    EXPECT_EQ("/Photos/b/plain.jpg", text(Json_List_Child(bobs, 1), "path"));
    json_object* albums = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(first, "album", &albums));
    ASSERT_EQ(2, Json_List_Size(albums));
    EXPECT_EQ("GE:100", text(Json_List_Child(albums, 0), "albumID"));
    EXPECT_EQ("GE:200", text(Json_List_Child(albums, 1), "albumID"));
    EXPECT_EQ("shared with bob", text(Json_List_Child(albums, 1), "name"));
    EXPECT_EQ("enable", text(Json_List_Child(albums, 1), "share_user"));
    EXPECT_FALSE(json_object_object_get_ex(first, "general_album", nullptr));
    EXPECT_FALSE(json_object_object_get_ex(Json_List_Child(albums, 0), "user", nullptr));

    RAIIful_Json alices(group("alice"));
    ASSERT_EQ((std::vector<std::string>{in_albums, plain}), ids(alices));
    ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(alices, 0), "album", &albums));
    ASSERT_EQ(3, Json_List_Size(albums));
    EXPECT_EQ("GE:200", text(Json_List_Child(albums, 0), "albumID"));
    EXPECT_EQ("GE:300", text(Json_List_Child(albums, 1), "albumID"));
    EXPECT_EQ("disable", text(Json_List_Child(albums, 1), "share_link"));
    EXPECT_EQ("GE:400", text(Json_List_Child(albums, 2), "albumID"));

    // carol sees none of "Photos": no copies, result 0.
    RAIIful_Json carols(group("carol"));
    EXPECT_EQ(0, Json_List_Size(carols));
    // The frameless copy is redundant all the same.
    std::vector<std::string> got = redundant("alice");
    EXPECT_EQ(3u, got.size());
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), zero + " /Photos/b/flat.jpg"));
}

TEST_F(Duplicates, GroupIDsAreReadWhole)
{
    std::string long_sum(10000, 'a');
    for (const std::string& id : {std::string("DE:duplicate:xyz:4096"), std::string("DE:duplicate:") + kSum,
                                  std::string("DE:duplicate:") + kSum + ":", std::string("DE:duplicate:") + kSum + "0:1",
                                  std::string("DE:duplicate:") + kSum + ":99999999999999999999",
                                  std::string("DE:duplicate:") + kSum + ":-1", "DE:duplicate:" + long_sum + ":1",
                                  std::string("DE:video")}) {
        RAIIful_Json list(Json_List_Init());
        EXPECT_EQ(-22, List_Duplicate_Album_Medias("alice", id.c_str(), list)) << id.substr(0, 60);
    }
    RAIIful_Json list(Json_List_Init());
    EXPECT_EQ(-22, List_Duplicate_Album_Medias(nullptr, kGroup, list));
    EXPECT_EQ(-22, List_Duplicate_Album_Medias("alice", kGroup, nullptr));
    EXPECT_EQ(-22, List_User_All_Duplicate_Files(nullptr, list));
    EXPECT_EQ(0, List_Duplicate_Album_Medias("alice", "DE:duplicate:ABCdef:1", list));
    EXPECT_EQ(0, Json_List_Size(list));
}

} // namespace
