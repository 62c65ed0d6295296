// Media sources and folder browsing against a real catalogue: natural order page by page, totals,
// covers chosen by readability, the path up to the root, folders by exact name, the source list.
#include "catalogue/ops/folder_browsing.h"
#include "catalogue/core/lmsetting.h"
#include "tests/support/read_model_fixture.h"
#include "catalogue/ops/source_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace {

class FolderBrowsing : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        add_user("alice", 2001);
        add_user("bob", 2002);
        add_share("Photos", {{"alice", 2}, {"bob", 1}});
        init_user("alice");
        photos = share_root("Photos");
    }

    // Builds the image ID that every browsing call takes as its folder ID, from the folder's
    // storage and inode. The combined string is allocated by the callee and released here with
    // free. On failure the ID stays null, the EXPECT records the error, and the caller gets an
    // empty string.
    std::string id_of(const Fx_Folder& f)
    {
        char* id = nullptr;
        EXPECT_EQ(0, Combine_Storage_Inode_to_Image_ID(f.storage.c_str(), f.inode, &id));
        // The null check is needed because building a std::string from a null pointer is
        // undefined.
        std::string text = id ? id : "";
        free(id);
        return text;
    }

    // This is the root folder of the "Photos" share, and each test hangs its own folders below it.
    Fx_Folder photos;
};

// "img1", "img2", ... "imgN" in natural order.
static std::vector<std::string> natural(const char* prefix, int n, const char* suffix = "")
{
    // For example, natural("img", 3, ".jpg") gives img1.jpg, img2.jpg, img3.jpg. That is the order
    // the natural-order listings must return, with img10 after img9 rather than after img1.
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back(prefix + std::to_string(i) + suffix);
    return out;
}

TEST_F(FolderBrowsing, PagesThroughFiveThousandFilesAndFiveHundredFoldersInNaturalOrder)
{
    // The rows are written straight into the catalogue tables, in one transaction and in
    // descending order, so insertion order cannot produce the expected natural order by accident.
    Fx_Folder big = add_folder(photos, "big");
    {
        // Written in one transaction, in an order unlike the natural one.
        RAIIful_Sqlite db;
        ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, "BEGIN;"));
        // Each media gets its own inode, 90000000000 + i, kept apart from the folders' 91000000000
        // + i. A nonzero width and height keeps every row listable. Stored names run img5000.jpg
        // down to img1.jpg.
        for (int i = 5000; i >= 1; --i)
            ASSERT_EQ(0, Sqlite_Exec_Statement(db, ("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, "
                "importTime, width, height, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user) VALUES ('" +
                big.storage + "', " + std::to_string(90000000000LL + i) + ", " + std::to_string(big.inode) + ", 'img" +
                std::to_string(i) + ".jpg', 'image', 1, '1', 10, 10, '1', '', '', '', 'Photos', '');").c_str()));
        // The new folders get level 2 because "big" sits at level 1 under the share root.
        for (int i = 500; i >= 1; --i)
            ASSERT_EQ(0, Sqlite_Exec_Statement(db, ("INSERT INTO LM_Folder (storage, inFile, inPar, level, name, time, "
                "user) VALUES ('" + big.storage + "', " + std::to_string(91000000000LL + i) + ", " +
                std::to_string(big.inode) + ", 2, 'dir" + std::to_string(i) + "', 0, '');").c_str()));
        ASSERT_EQ(0, Sqlite_Exec_Statement(db, "COMMIT;"));
    }
    std::string id = id_of(big);
    std::vector<std::string> files;
    // Five pages start at offsets 0, 1000, 2000, 3000 and 4000. Each page asks for 5000 rows but
    // gets at most 1000, so the pages join without overlap into the full natural order.
    for (int offset = 0; offset < 5000; offset += 1000) {
        RAIIful_Json page(Json_List_Init());
        int total = 0;
        ASSERT_EQ(0, List_Folder_Files("alice", id.c_str(), "name", 1, offset, 5000, page, total));
        EXPECT_EQ(5000, total);
        EXPECT_EQ(1000, Json_List_Size(page));  // the limit is cut to 1000
        for (auto& n : names(page))
            files.push_back(n);
    }
    EXPECT_EQ(natural("img", 5000, ".jpg"), files);

    RAIIful_Json folders(Json_List_Init());
    int total = 0;
    // A negative offset behaves as 0 here, and a limit of 800 is above the 500 children, so one
    // call returns dir1 through dir500.
    ASSERT_EQ(0, List_Folder_Subfolder("alice", id.c_str(), "name", 1, -5, 800, folders, total));
    EXPECT_EQ(500, total);
    EXPECT_EQ(natural("dir", 500), names(folders));
    // A child without listable media gets an empty cover list.
    json_object* cover = nullptr;
    // The first child, dir1, holds no media.
    ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(folders, 0), "cover", &cover));
    EXPECT_EQ(0, Json_List_Size(cover));

    RAIIful_Json last(Json_List_Init());
    // Passing 0 instead of 1 reverses the natural order, so a limit of 2 yields dir500 then
    // dir499.
    ASSERT_EQ(0, List_Folder_Subfolder("alice", id.c_str(), "name", 0, 0, 2, last, total));
    EXPECT_EQ((std::vector<std::string>{"dir500", "dir499"}), names(last));
}

TEST_F(FolderBrowsing, CoversAreTheLastReadableNameAndNeverAnUnreadableOne)
{
    // The four children are: "a" with readable media, "b" with only mode-0600 media that alice is
    // expected not to read, "c" empty, and "d" holding only a zero-width media.
    Fx_Folder parent = add_folder(photos, "parent");
    Fx_Folder readable = add_folder(parent, "a");
    for (const char* name : {"img9.jpg", "img10.jpg", "img2.jpg"})
        add_media(readable, name);
    Fx_Folder hidden = add_folder(parent, "b");
    for (const char* name : {"x1.jpg", "x2.jpg", "x3.jpg"}) {
        add_media(hidden, name);
        chmod(root.path(hidden.path + "/" + name).c_str(), 0600);
    }
    add_folder(parent, "c");
    Fx_Media flat;
    flat.width = 0;
    add_media(add_folder(parent, "d"), "flat.jpg", flat);

    RAIIful_Json folders(Json_List_Init()), files(Json_List_Init());
    // With the name sort ascending, the four folders come back as a, b, c, d, which the indexes
    // below rely on.
    ASSERT_EQ(0, List_Folder_Items("alice", id_of(parent).c_str(), "name", 1, folders, files));
    ASSERT_EQ(4, Json_List_Size(folders));
    json_object* cover = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(folders, 0), "cover", &cover));
    ASSERT_EQ(1, Json_List_Size(cover));
    // The cover is img10 (natural order, descending).
    std::string img10 = one("SELECT inFile FROM LM_Media WHERE name = 'img10.jpg';");
    EXPECT_NE(std::string::npos, ids(cover)[0].find(":" + img10));
    // The unreadable folder's item carries no "cover" key at all. By contrast, the empty folder
    // and the zero-width folder carry an empty list.
    EXPECT_EQ(-2, Json_Dict_Find_Obj(Json_List_Child(folders, 1), "cover", &cover));  // three unreadable media
    ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(folders, 2), "cover", &cover));   // no media
    EXPECT_EQ(0, Json_List_Size(cover));
    ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(folders, 3), "cover", &cover));   // only a flat one
    EXPECT_EQ(0, Json_List_Size(cover));

    RAIIful_Json none(Json_List_Init());
    // Get_Folder_Cover appends to the list it is given. For the unreadable folder it returns 0 but
    // appends nothing.
    json_object* list = none;
    EXPECT_EQ(0, Get_Folder_Cover(id_of(hidden).c_str(), "alice", list));
    EXPECT_EQ(0, Json_List_Size(none));
    EXPECT_EQ(0, Get_Folder_Cover(id_of(readable).c_str(), "alice", list));
    EXPECT_EQ(1, Json_List_Size(none));
}

// The cover is the first media the user may read in the order of the statement that sorts the
// folder's media by name ("natcompare", descending), whatever the names: cases, leading zeros,
// one name catalogued twice, a name stored as a blob.
TEST_F(FolderBrowsing, CoverIsTheFirstReadableInTheSortingStatementsOrder)
{
    // Each case names the media to add, the names to make unreadable, and an optional name to turn
    // into a blob.
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::string> unreadable;
        const char* blob;  // a name stored as a blob, or null
    } cases[] = {
        {"one media", {"only.jpg"}, {}, nullptr},
        {"digits and cases", {"img9.jpg", "IMG10.jpg", "img010.jpg", "img10.jpg", "b.jpg", "B.jpg"}, {}, nullptr},
        {"the last names unreadable", {"img9.jpg", "IMG10.jpg", "img010.jpg", "img10.jpg"}, {"img10.jpg", "img010.jpg"},
         nullptr},
        {"a name catalogued twice", {"x1.jpg", "x2.jpg", "x2.jpg", "x10.jpg"}, {"x10.jpg"}, nullptr},
        {"a name stored as a blob", {"a1.jpg", "a2.jpg", "a3.jpg"}, {}, "a1.jpg"},
    };
    Fx_Folder parent = add_folder(photos, "cases");
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own folder, k1 to k5, so the rows of one case never compete with
        // another's.
        Fx_Folder folder = add_folder(parent, "k" + std::to_string(++n));
        for (const std::string& name : c.names)
            add_media(folder, name);
        for (const std::string& name : c.unreadable)
            chmod(root.path(folder.path + "/" + name).c_str(), 0600);
        // This filter limits the statements to the one folder's rows, by storage and parent inode.
        std::string where = "storage = '" + folder.storage + "' AND inPar = " + std::to_string(folder.inode);
        // Storing the name as a blob checks that the cover choice still sorts and reads such a
        // row.
        if (c.blob)
            exec("UPDATE LM_Media SET name = CAST(name AS BLOB) WHERE " + where + " AND name = '" + c.blob + "';");

        std::string expected;
        {
            RAIIful_Sqlite db;
            ASSERT_EQ(0, Sqlite_Open_Lumaro(db.Out()));
            // The expected cover is the first row of the same statement shape that is not listed
            // as unreadable. For "a name catalogued twice", x10.jpg is skipped and the first
            // x2.jpg row the statement returns is expected. CAST to TEXT lets a blob name compare
            // against the unreadable list.
            Lm_Statement stmt(db, "SELECT inFile, CAST(name AS TEXT) FROM LM_Media WHERE " + where +
                                      " AND width != 0 AND height != 0 ORDER BY name COLLATE natcompare DESC;");
            for (int rc = stmt.First(); rc == 1 && expected.empty(); rc = stmt.Next()) {
                std::string name = stmt.Col_Text(1);
                if (std::find(c.unreadable.begin(), c.unreadable.end(), name) == c.unreadable.end())
                    expected = ":" + stmt.Col_Text(0);
            }
        }
        // Each case keeps at least one readable row of nonzero size, so an expected cover must
        // exist.
        ASSERT_FALSE(expected.empty()) << c.what;
        RAIIful_Json list(Json_List_Init());
        json_object* cover = list;
        ASSERT_EQ(0, Get_Folder_Cover(id_of(folder).c_str(), "alice", cover)) << c.what;
        ASSERT_EQ(1, Json_List_Size(list)) << c.what;
        std::string id = ids(list)[0];
        // The comparison uses only the text from the first colon on, the part the expectation
        // builds as a colon plus the inode.
        EXPECT_EQ(expected, id.substr(id.find(':'))) << c.what;
    }

    // The listing's covers are the same ones.
    RAIIful_Json folders(Json_List_Init());
    int total = 0;
    // The listing of "cases" must embed, for each child, exactly the JSON that Get_Folder_Cover
    // produces for that child alone.
    ASSERT_EQ(0, List_Folder_Subfolder("alice", id_of(parent).c_str(), "name", 1, 0, 50, folders, total));
    ASSERT_EQ(n, total);
    for (int i = 0; i < n; ++i) {
        json_object* listed = nullptr;
        ASSERT_EQ(0, Json_Dict_Find_Obj(Json_List_Child(folders, i), "cover", &listed));
        std::string folder_id;
        const char* text = nullptr;
        ASSERT_EQ(0, Json_Dict_Find_Str(Json_List_Child(folders, i), "id", &text));
        folder_id = text;
        RAIIful_Json one_cover(Json_List_Init());
        json_object* alone = one_cover;
        ASSERT_EQ(0, Get_Folder_Cover(folder_id.c_str(), "alice", alone));
        EXPECT_EQ(std::string(json_object_to_json_string(one_cover)), json_object_to_json_string(listed)) << i;
    }
}

TEST_F(FolderBrowsing, TotalsCountOnlyListableMedia)
{
    // Twelve media are added with no file behind them, and the first two get height 0. Only the
    // zero-height pair drops out of the total, so 12 - 2 = 10.
    Fx_Folder f = add_folder(photos, "twelve");
    for (int i = 0; i < 12; ++i) {
        Fx_Media m;
        m.height = i < 2 ? 0 : 10;
        m.file = false;
        add_media(f, "m" + std::to_string(i) + ".jpg", m);
    }
    RAIIful_Json page(Json_List_Init());
    int total = 0;
    ASSERT_EQ(0, List_Folder_Files("alice", id_of(f).c_str(), "photo_time", 0, 0, 3, page, total));
    EXPECT_EQ(10, total);
    EXPECT_EQ(3, Json_List_Size(page));
    // "size" is not an accepted sort key, and "v1" alone is not a valid folder ID. Both calls
    // return -22.
    EXPECT_EQ(-22, List_Folder_Files("alice", id_of(f).c_str(), "size", 0, 0, 3, page, total));
    EXPECT_EQ(-22, List_Folder_Files("alice", "v1", "name", 0, 0, 3, page, total));
}

TEST_F(FolderBrowsing, TreePanelListsChildrenAndThePathToTheTop)
{
    Fx_Folder a = add_folder(photos, "a");
    Fx_Folder b = add_folder(a, "b");
    add_folder(b, "c2");
    add_folder(b, "c10");
    add_folder(add_folder(b, "c1"), "deep");
    RAIIful_Json children(Json_List_Init()), path(Json_Dict_Init());
    // A null sort key is accepted. The children of b come back as c1, c2, c10 in natural order.
    ASSERT_EQ(0, List_Source_Tree_Panel(id_of(b).c_str(), nullptr, children, path));
    EXPECT_EQ((std::vector<std::string>{"c1", "c2", "c10"}), names(children));
    int folder_num = -1;
    ASSERT_EQ(0, Json_Dict_Find_Int(Json_List_Child(children, 0), "folder_num", &folder_num));
    // c1 reports one folder because it holds the single child "deep".
    EXPECT_EQ(1, folder_num);
    json_object* path_names = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(path, "name", &path_names));
    // The path names run from b itself up to the share root.
    EXPECT_STREQ("[ \"b\", \"a\", \"Photos\" ]", Json_To_String(path_names));

    RAIIful_Json none(Json_List_Init()), none_path(Json_Dict_Init());
    // An unknown folder gives -61. "photo_time", which the file listing accepts, gives -22 here.
    EXPECT_EQ(-61, List_Source_Tree_Panel("v1:77777", "name", none, none_path));
    EXPECT_EQ(-22, List_Source_Tree_Panel(id_of(b).c_str(), "photo_time", none, none_path));
}

TEST_F(FolderBrowsing, FolderByNameMatchesExactlyAndNeedsTheReadRight)
{
    Fx_Folder parent = add_folder(photos, "p");
    Fx_Folder shut = add_folder(parent, "Shut");
    add_folder(parent, "Open");
    // With mode 0700, "Shut" is expected to refuse bob's read.
    chmod(root.path(shut.path).c_str(), 0700);
    json_object* info = nullptr;
    ASSERT_EQ(0, Get_Folder_Info_With_Name("bob", id_of(parent).c_str(), "Open", info));
    // After a successful lookup, the caller owns the returned object.
    RAIIful_Json held(info);
    const char* name = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(info, "name", &name));
    EXPECT_STREQ("Open", name);
    json_object* out = nullptr;
    // Names must match exactly. A different case and a "%" pattern both fail with -61, and the
    // read refusal gives -13. On any failure, out stays null.
    EXPECT_EQ(-61, Get_Folder_Info_With_Name("bob", id_of(parent).c_str(), "open", out));
    EXPECT_EQ(-61, Get_Folder_Info_With_Name("bob", id_of(parent).c_str(), "O%", out));
    EXPECT_EQ(-13, Get_Folder_Info_With_Name("bob", id_of(parent).c_str(), "Shut", out));
    EXPECT_EQ(nullptr, out);
}

TEST_F(FolderBrowsing, SourceListsPutHomeFirstAndGiveRootCovers)
{
    Fx_Media flat;
    flat.width = 0;
    // The root's only media has zero width.
    add_media(photos, "only.jpg", flat);
    RAIIful_Json sources(Json_List_Init());
    ASSERT_EQ(0, List_Source_Name("alice", sources));
    // The home source is listed first, flagged by "is_home".
    ASSERT_EQ((std::vector<std::string>{"Home/ZeDuzov", "Photos"}), names(sources));
    bool home = false;
    ASSERT_EQ(0, Json_Dict_Find_Bool(Json_List_Child(sources, 0), "is_home", &home));
    EXPECT_TRUE(home);

    RAIIful_Json roots(Json_List_Init());
    ASSERT_EQ(0, List_Source_Folder_Info("alice", "name", roots));
    ASSERT_EQ(2, Json_List_Size(roots));
    json_object* photos_item = Json_List_Child(roots, 1);
    json_object* cover = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Obj(photos_item, "cover", &cover));
    // The root still gets that media as its cover, while its media count stays 0.
    EXPECT_EQ(1, Json_List_Size(cover));  // a root's cover needs no size
    int media = -1;
    ASSERT_EQ(0, Json_Dict_Find_Int(photos_item, "media_num", &media));
    EXPECT_EQ(0, media);
    EXPECT_EQ(-22, List_Source_Folder_Info("alice", "recently", roots));
}

TEST_F(FolderBrowsing, HomeAndTheUploadDestinationCannotBeRemoved)
{
    RAIIful_Json list(Json_From_String("[\"Nope\", \"Home\"]"));
    // A list naming "Home" is refused as a whole, and alice keeps both of her sources.
    EXPECT_EQ(-154, Delete_Media_Source("alice", list));
    EXPECT_EQ("2", one("SELECT count(*) FROM LM_Media_Source WHERE user = 'alice';"));
    ASSERT_EQ(0, Set_User_Defualt_Upload_Destination("alice", 0, "Photos"));
    RAIIful_Json upload(Json_From_String("[\"Photos\"]"));
    // Once "Photos" is her upload destination, it can no longer be removed.
    EXPECT_EQ(-154, Delete_Media_Source("alice", upload));
    RAIIful_Json users(Json_List_Init());
    ASSERT_EQ(0, Get_User_List_Set_This_Share_As_Media_Source("Photos", users));
    // Only alice is listed for "Photos", since SetUp ran init_user for her alone.
    EXPECT_STREQ("[ \"alice\" ]", Json_To_String(users));
}

TEST_F(FolderBrowsing, AddingAndRemovingASourceChangesCatalogueAndSettings)
{
    add_share("Family", {{"alice", 2}});
    RAIIful_Json list(Json_From_String("[\"Family\"]"));
    // Adding a source writes both the user's source row and a level-0 folder row for the share.
    ASSERT_GE(Add_Media_Source("alice", list), 0);
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Media_Source WHERE user = 'alice' AND source_name = 'Family';"));
    EXPECT_EQ("1", one("SELECT count(*) FROM LM_Folder WHERE level = 0 AND name = 'Family';"));
    ASSERT_EQ(0, Delete_Media_Source("alice", list));
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Media_Source WHERE user = 'alice' AND source_name = 'Family';"));
    RAIIful_Json missing(Json_From_String("[\"NoSuchShare\"]"));
    // A share that does not exist cannot be added and gives -22.
    EXPECT_EQ(-22, Add_Media_Source("alice", missing));
}

TEST_F(FolderBrowsing, RemovalChecksTheWholeListBeforeRemovingAnything)
{
    add_share("Family", {{"alice", 2}});
    add_share("Trips", {{"alice", 2}});
    RAIIful_Json both(Json_From_String("[\"Family\", \"Trips\"]"));
    ASSERT_GE(Add_Media_Source("alice", both), 0);
    const std::string family_and_trips =
        "SELECT count(*) FROM LM_Media_Source WHERE user = 'alice' AND source_name IN ('Family', 'Trips');";
    struct Case {
        const char* list;
        int result;
    } cases[] = {
        {"[\"Family\", \"Nope\"]", -61},        // no source of hers, after one that is
        {"[\"Family\", \"Photos\", \"Home\"]", -154}, // "Home" anywhere wins over the rest
        {"[\"Nope\", \"Home\"]", -154},
        {"[\"Family\", 7]", -22},
    };
    for (const Case& c : cases) {
        RAIIful_Json list(Json_From_String(c.list));
        EXPECT_EQ(c.result, Delete_Media_Source("alice", list)) << c.list;
        // After each refused list, both sources are still present, so nothing was removed before
        // the check failed.
        EXPECT_EQ("2", one(family_and_trips)) << c.list;
    }
    ASSERT_EQ(0, Set_User_Defualt_Upload_Destination("alice", 0, "Trips"));
    RAIIful_Json trips_later(Json_From_String("[\"Nope\", \"Family\", \"Trips\"]"));
    // The protected upload destination outranks the unknown "Nope" that comes before it, giving
    // -154 rather than -61.
    EXPECT_EQ(-154, Delete_Media_Source("alice", trips_later));
    EXPECT_EQ("2", one(family_and_trips));
    // A share named twice is removed once.
    RAIIful_Json twice(Json_From_String("[\"Family\", \"Family\"]"));
    // A duplicated name removes the share once and still returns 0. No user is left with "Family"
    // as a source.
    EXPECT_EQ(0, Delete_Media_Source("alice", twice));
    EXPECT_EQ("1", one(family_and_trips));
    EXPECT_EQ("0", one("SELECT count(*) FROM LM_Media_Source WHERE source_name = 'Family';"));
}

} // namespace
