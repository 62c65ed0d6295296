// A small real library for the read-model tests: host users and shares, users initialised in the
// catalogue, folders and media rows written straight into a real catalogue, real files behind them.
#pragma once

#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "catalogue/core/media_id.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"
#include "catalogue/core/user_init.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

using ScopedZone = Zone_Guard;

// A folder of the fixture: its catalogue key and its logical absolute path on disk.
struct Fx_Folder {
    std::string storage;
    long long inode = 0;
    int level = 0;
    std::string user;
    std::string path;
};

struct Fx_Media {
    long long time = 1700000000;  // capture time
    const char* rawTime = nullptr; // the `time` text itself when set ("" for an undated media)
    int width = 100, height = 80;
    std::string type = "image";
    std::string shareFolder;      // "" : derived from the folder (share name or "Home")
    std::string generalAlbum = "[0]";
    std::string favorite = "[0]";
    std::string importTime = "1700000000";
    long long mtime = 1600000000;
    bool file = true;             // write a real file behind the row
};

class ReadModelFixture : public ::testing::Test {
protected:
    TestRoot root;
    long long next_inode_ = 50000000000LL;
    // A media row whose file is there takes the file's own inode, as the indexer gives it (for code
    // that checks that a path still leads to its row's file).
    bool real_inodes_ = false;

    void SetUp() override { ASSERT_EQ(0, Host_Prepare(Program_Dir())); }

    void add_user(const std::string& name, uid_t uid, bool admin = false)
    {
        HostUser user;
        user.strName = name;
        user.uid = uid;
        user.gid = uid;
        user.blAdmin = admin;
        ASSERT_EQ(0, Host_Add_User(user)) << name;
    }

    void add_share(const std::string& name, const std::map<std::string, int>& privileges)
    {
        HostShare share;
        share.strName = name;
        share.mapPrivilege = privileges;
        ASSERT_EQ(0, Host_Add_Share(share)) << name;
    }

    void init_user(const std::string& name)
    {
        ASSERT_EQ(0, Initial_Create_User_LM_Folder_Database(name.c_str())) << name;
    }

    // The usual pair: alice writes "Photos" (administrator when asked), bob only reads it; both
    // initialised.
    void alice_writes_bob_reads_photos(bool alice_admin = false)
    {
        add_user("alice", 2001, alice_admin);
        add_user("bob", 2002);
        add_share("Photos", {{"alice", 2}, {"bob", 1}});
        init_user("alice");
        init_user("bob");
    }

    // The timeline's three: alice writes "Photos" and "Family", bob reads "Photos" and writes "Family",
    // carol may go nowhere in "Photos" (privilege 3) and has no "Family"; all initialised.
    void three_users_photos_and_family()
    {
        add_user("alice", 2001);
        add_user("bob", 2002);
        add_user("carol", 2003);
        add_share("Photos", {{"alice", 2}, {"bob", 1}, {"carol", 3}});
        add_share("Family", {{"alice", 2}, {"bob", 2}});
        init_user("alice");
        init_user("bob");
        init_user("carol");
    }

    // The usual pair, and carol, who reads no share; initialised.
    void alice_bob_and_carol()
    {
        alice_writes_bob_reads_photos();
        add_user("carol", 2003);
        init_user("carol");
    }

    void exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, sql.c_str())) << sql;
    }

    std::string one(const std::string& sql)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        char* out = nullptr;
        EXPECT_EQ(0, Sqlite_Query_With_Callback(db, sql.c_str(), Callback_String, &out)) << sql;
        std::string text = out ? out : "<none>";
        free(out);
        return text;
    }

    // A share's root row, written by adding the share as a source of some user.
    Fx_Folder share_root(const std::string& share)
    {
        Fx_Folder f;
        f.storage = one("SELECT storage FROM LM_Folder WHERE level = 0 AND name = '" + share + "' AND IFNULL(user,'') = '';");
        f.inode = atoll(one("SELECT inFile FROM LM_Folder WHERE level = 0 AND name = '" + share +
                            "' AND IFNULL(user,'') = '';").c_str());
        f.path = "/volume1/" + share;
        return f;
    }

    Fx_Folder home_root(const std::string& user)
    {
        Fx_Folder f;
        f.storage = one("SELECT storage FROM LM_Folder WHERE level = 0 AND user = '" + user + "';");
        f.inode = atoll(one("SELECT inFile FROM LM_Folder WHERE level = 0 AND user = '" + user + "';").c_str());
        f.user = user;
        f.path = "/volume1/home/" + user + "/ZeDuzov";
        return f;
    }

    Fx_Folder add_folder(const Fx_Folder& parent, const std::string& name, bool on_disk = true)
    {
        Fx_Folder f = parent;
        f.inode = next_inode_++;
        f.level = parent.level + 1;
        f.path = parent.path + "/" + name;
        if (on_disk) {
            EXPECT_EQ(0, Host_Make_Folders(f.path, 0755));
        }
        exec("INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, user) VALUES ('" + f.storage + "', " +
             std::to_string(f.inode) + ", " + std::to_string(parent.inode) + ", " + std::to_string(f.level) + ", " +
             quote(name) + ", " + std::to_string(1600000000 + f.inode % 1000) + ", " + quote(f.user) + ");");
        return f;
    }

    // Inserts a media row (and its file) and returns its media ID.
    std::string add_media(const Fx_Folder& folder, const std::string& name, const Fx_Media& m = Fx_Media())
    {
        std::string id;
        exec(media_row(folder, name, m, &id));
        return id;
    }

    // add_media of each (name, media) in order, the rows written in one transaction: a test of
    // thousands of media pays one catalogue write, not one each. Their media IDs.
    std::vector<std::string> add_media_many(const Fx_Folder& folder,
                                            const std::vector<std::pair<std::string, Fx_Media>>& media)
    {
        std::vector<std::string> ids(media.size());
        std::string sql = "BEGIN;";
        for (size_t i = 0; i < media.size(); ++i)
            sql += media_row(folder, media[i].first, media[i].second, &ids[i]);
        exec(sql + "COMMIT;");
        return ids;
    }

    // The INSERT of a media row, its file written first; its media ID in *id.
    std::string media_row(const Fx_Folder& folder, const std::string& name, const Fx_Media& m, std::string* id)
    {
        long long inode = next_inode_++;
        std::string share = m.shareFolder;
        if (share.empty())
            share = folder.user.empty() ? folder.path.substr(9, folder.path.find('/', 9) - 9) : "Home";
        std::string time = m.rawTime ? m.rawTime : std::to_string(m.time);
        if (m.file)
            Write_File(root.path(folder.path + "/" + name), "x");
        struct stat st;
        if (real_inodes_ && stat(root.path(folder.path + "/" + name).c_str(), &st) == 0)
            inode = (long long)st.st_ino;
        char* made = nullptr;
        EXPECT_EQ(0, Combine_Storage_Inode_to_Image_ID(folder.storage.c_str(), inode, &made));
        *id = made ? made : "";
        free(made);
        return "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height, "
               "time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, general_album, favorite) VALUES ('" +
               folder.storage + "', " + std::to_string(inode) + ", " + std::to_string(folder.inode) + ", " +
               quote(name) + ", '" + m.type + "', " + std::to_string(m.mtime) + ", 1, " + quote(m.importTime) + ", " +
               std::to_string(m.width) + ", " + std::to_string(m.height) + ", " + quote(time) + ", '', '', '', " +
               quote(share) + ", " + quote(folder.user) + ", " + quote(m.generalAlbum) + ", " + quote(m.favorite) +
               ");";
    }

    static std::string quote(const std::string& text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }

    // The "id" values of a JSON list of items, in order.
    static std::vector<std::string> ids(json_object* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* id = nullptr;
            Json_Dict_Find_Str(Json_List_Child(list, i), "id", &id);
            out.push_back(id ? id : "");
        }
        return out;
    }
    static std::vector<std::string> names(json_object* list)
    {
        std::vector<std::string> out;
        for (int i = 0; i < Json_List_Size(list); ++i) {
            const char* name = nullptr;
            Json_Dict_Find_Str(Json_List_Child(list, i), "name", &name);
            out.push_back(name ? name : "");
        }
        return out;
    }
};
