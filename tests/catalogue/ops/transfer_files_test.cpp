// Files of the transfer programs on a real catalogue and real folders: staging folders of a zip (read
// test first, names, HEIC conversion, removal and sweep), the music folder's links and the upload map.
#include "catalogue/ops/transfer_files.h"
#include "base/root_path.h"
#include "host/accounts.h"
#include "host/json_layer.h"
#include "host/thumbnail.h"
#include "tests/support/read_model_fixture.h"
#include "tests/support/media_maker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

RAIIful_Json id_list(const std::vector<std::string>& ids)
{
    RAIIful_Json list(Json_List_Init());
    for (const std::string& id : ids)
        Json_List_Add_Str(list, id.c_str());
    return list;
}

// The target of a link (real path), "" when it is none.
std::string link_target(const std::string& real)
{
    char buffer[4096];
    ssize_t n = readlink(real.c_str(), buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, n);
}

class StagingFolders : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        // The catalogue these tests read is set up here: alice can write to the shared Photos
        // folder and bob can read it.
        real_inodes_ = true;
        alice_writes_bob_reads_photos();
        photos = share_root("Photos");
    }

    // Builds for the user; the folder is removed when the test ends.
    int build(const char* user, const std::vector<std::string>& ids, bool to_jpg = false)
    {
        RAIIful_Json list = id_list(ids);
        // On success the return value is the number of links made and folder holds the new staging
        // path. Only successful builds are recorded, so TearDown removes every folder a test made,
        // including the first of two builds.
        int rc = Build_Files_Link_Folder(0, user, to_jpg, list, folder);
        if (rc >= 0) {
            // rfind at position 0 can only match at the start, so this is a prefix test: the
            // folder must lie directly under the staging parent.
            EXPECT_EQ(0, folder.rfind(LM_STAGING_PARENT "/", 0)) << folder;
            made.push_back(folder);
        }
        return rc;
    }

    void TearDown() override
    {
        // Remove_Files_Link_Folder's result is not checked here; the tests check it directly.
        for (const std::string& f : made)
            Remove_Files_Link_Folder(f);
    }

    // Names come back in byte order, which puts upper case first: "README" sorts before "a.jpg".
    std::vector<std::string> staged() const { return Folder_Names(Lm_Path(folder)); }
    // This gives the raw text of the link in the current folder, not the resolved file, so the
    // tests can compare it with a real path.
    std::string target_of(const std::string& name) const { return link_target(Lm_Path(folder + "/" + name)); }

    Fx_Folder photos;
    std::string folder;
    std::vector<std::string> made;
};

TEST_F(StagingFolders, ClashingNamesAreNumberedInSortedPathOrderAndEachFileLinkedOnce)
{
    // Given out of path order, one ID twice: the folder whose path sorts first keeps the plain name.
    Fx_Folder x = add_folder(photos, "x"), y = add_folder(photos, "y"), z = add_folder(photos, "z");
    // The files are catalogued as z, x, y, so the numbering cannot come from the order of
    // catalogue IDs.
    std::string za = add_media(z, "a.jpg"), xa = add_media(x, "a.jpg"), ya = add_media(y, "a.jpg");
    std::string yr = add_media(y, "README"), xr = add_media(x, "README");
    // Six IDs with ya twice give five links. The repeated ID is linked only once, not numbered as
    // a sixth clash.
    ASSERT_EQ(5, build("alice", {za, ya, xa, ya, yr, xr}));
    // A clash gets "_n" before the extension ("a_1.jpg"), or at the end when there is none
    // ("README_1").
    EXPECT_EQ((std::vector<std::string>{"README", "README_1", "a.jpg", "a_1.jpg", "a_2.jpg"}), staged());
    EXPECT_EQ(root.path(x.path + "/a.jpg"), target_of("a.jpg"));
    EXPECT_EQ(root.path(y.path + "/a.jpg"), target_of("a_1.jpg"));
    EXPECT_EQ(root.path(z.path + "/a.jpg"), target_of("a_2.jpg"));
    EXPECT_EQ(root.path(x.path + "/README"), target_of("README"));
    EXPECT_EQ(root.path(y.path + "/README"), target_of("README_1"));
    // The links are what a zip reads.
    EXPECT_EQ("x", Read_File(Lm_Path(folder + "/a_2.jpg")));
}

TEST_F(StagingFolders, FolderIsNewPrivateAndUnderAParentNobodyLists)
{
    std::string id = add_media(photos, "a.jpg");
    ASSERT_EQ(1, build("alice", {id}));
    std::string first = folder;
    struct stat st;
    ASSERT_EQ(0, stat(Lm_Path(folder).c_str(), &st));
    // The new folder is open to its owner only.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(Lm_Path(LM_STAGING_PARENT).c_str(), &st));
    // On the parent, 0711 lets others pass through to a known folder name but not list what it
    // holds.
    EXPECT_EQ(0711u, st.st_mode & 07777);
    std::string name = folder.substr(folder.rfind('/') + 1);
    // The name is the process ID and a dash, then six more characters. For pid 4242, cutting the
    // last six characters must leave "4242-".
    EXPECT_EQ(std::to_string(getpid()) + "-", name.substr(0, name.size() - 6));
    // A second build of the same process never reuses the first folder.
    ASSERT_EQ(1, build("alice", {id}));
    // Together with the next check, this shows the second folder holds only its own link.
    EXPECT_NE(first, folder);
    EXPECT_EQ((std::vector<std::string>{"a.jpg"}), staged());
}

TEST_F(StagingFolders, FirstRefusedFileStopsBeforeAnythingIsMade)
{
    std::string readable = add_media(photos, "a.jpg");
    std::string alices = add_media(home_root("alice"), "home.jpg");
    std::string uncatalogued = "v1:999";
    struct Case {
        const char* user;
        std::vector<std::string> ids;
        int expected;
    } cases[] = {
        {"bob", {readable, alices}, -13},           // another user's home: no privilege, no shared album
        {"bob", {readable, uncatalogued}, -61},     // the path lookup's failure passes through
        {"bob", {readable, "photo.jpg"}, -22},      // no media ID
        {"nobody", {readable}, HOST_E_NO_USER},     // no such account
    };
    for (const Case& c : cases) {
        // "left" is a sentinel: a refused build must clear folder to "", not leave an old value.
        folder = "left";
        // In each case the good ID comes first and the bad one last. An empty staging parent
        // therefore shows that nothing was made even for the ID that passed.
        int rc = build(c.user, c.ids);
        EXPECT_EQ(c.expected, rc) << c.user << " " << c.ids.back();
        EXPECT_EQ("", folder);
        EXPECT_TRUE(Folder_Names(Lm_Path(LM_STAGING_PARENT)).empty());
    }
    RAIIful_Json numbers(Json_From_String("[1]"));
    // A list entry that is a number, not a string, is refused like a malformed ID.
    EXPECT_EQ(-22, Build_Files_Link_Folder(0, "bob", false, numbers, folder));
    // The owner herself passes.
    EXPECT_EQ(2, build("alice", {readable, alices}));
}

TEST_F(StagingFolders, ConversionLinksHeicsFullSizeJpegAndNoNameWithoutExtension)
{
    std::string plain = add_media(photos, "a.jpg");
    std::string dotless = add_media(photos, "notes");
    std::vector<std::string> ids = {plain, dotless};
    std::string source = Make_Image("src.jpg");
    for (const char* name : {"x.y.HEIC", "IMG_0001.heic"}) {
        Fx_Media row;
        // heif-enc writes the HEIC file itself at the media path, so the row is catalogued with
        // file cleared.
        row.file = false;
        ASSERT_TRUE(Media_Tool({"/usr/bin/heif-enc", "-q", "50", "-o", root.path(photos.path + "/" + name),
                                Lm_Path(source)}));
        ids.push_back(add_media(photos, name, row));
    }
    // Without conversion every file is linked as it is.
    ASSERT_EQ(4, build("alice", ids));
    EXPECT_EQ((std::vector<std::string>{"IMG_0001.heic", "a.jpg", "notes", "x.y.HEIC"}), staged());
    // With it, the name without extension gets no link, and neither does a HEIC whose full-size JPEG is
    // not made yet; asking queues it.
    ASSERT_EQ(1, build("alice", ids, true));
    EXPECT_EQ((std::vector<std::string>{"a.jpg"}), staged());
    // The queue is expected to hold the two HEICs queued by the last build. After this call the
    // next build finds both JPEGs.
    ASSERT_EQ(2, Thumbnail_Work_Queue(nullptr));
    ASSERT_EQ(3, build("alice", ids, true));
    // A converted link is named from the base and ".jpg": "x.y.HEIC" gives base "y", so its link
    // is "y.jpg".
    EXPECT_EQ((std::vector<std::string>{"IMG_0001.jpg", "a.jpg", "y.jpg"}), staged());
    struct stat st;
    ASSERT_EQ(0, stat(root.path(photos.path + "/x.y.HEIC").c_str(), &st));
    // The link points at orisize.jpg in a folder under .@thumbnail named by the HEIC's inode
    // number.
    EXPECT_EQ(root.path("/volume1/.@thumbnail/" + std::to_string((long long)st.st_ino) + "/orisize.jpg"),
              target_of("y.jpg"));
    std::string picture;
    Run_Program({"/usr/bin/identify", "-format", "%m %wx%h", Lm_Path(folder + "/IMG_0001.jpg")}, &picture);
    EXPECT_EQ("JPEG 64x48", picture);
}

TEST_F(StagingFolders, RemovalUnlinksWithoutFollowingAndRefusesOtherFolders)
{
    std::string id = add_media(photos, "a.jpg");
    ASSERT_EQ(1, build("alice", {id}));
    std::string outside = root.path("/volume1/keep.txt");
    Write_File(outside, "kept");
    // Both links are planted after the build. One points at a file outside, the other at the whole
    // volume, so that removal following links would show up as lost files.
    ASSERT_EQ(0, symlink(outside.c_str(), Lm_Path(folder + "/planted").c_str()));
    ASSERT_EQ(0, symlink(root.path("/volume1").c_str(), Lm_Path(folder + "/tree").c_str()));
    // Each of these is refused: the parent itself (with or without a slash, or via ".."), a link
    // inside the folder, a path outside the parent, and a sibling whose name only begins with the
    // parent's name.
    for (const std::string& bad : {std::string(LM_STAGING_PARENT), std::string(LM_STAGING_PARENT "/"),
                                   std::string(LM_STAGING_PARENT "/.."), folder + "/planted",
                                   std::string("/volume1/Photos"), std::string(LM_STAGING_PARENT "x/1-abc")})
        EXPECT_EQ(-22, Remove_Files_Link_Folder(bad)) << bad;
    EXPECT_EQ(0, Remove_Files_Link_Folder(folder));
    EXPECT_NE(0, access(Lm_Path(folder).c_str(), F_OK));
    // The outside file and the catalogued source keep their content, so removal unlinked the links
    // without following them.
    EXPECT_EQ("kept", Read_File(outside));
    EXPECT_EQ("x", Read_File(root.path(photos.path + "/a.jpg")));
    // A second removal of the same folder reports -2, as the folder no longer exists.
    EXPECT_EQ(-2, Remove_Files_Link_Folder(folder));
}

TEST_F(StagingFolders, SweepRemovesOnlyFoldersOfProcessesThatAreGone)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    // Reaping the child means its process ID names no live process, so folders under that ID count
    // as stale.
    ASSERT_EQ(child, waitpid(child, nullptr, 0));
    std::string id = add_media(photos, "a.jpg");
    ASSERT_EQ(1, build("alice", {id}));
    std::string parent = Lm_Path(LM_STAGING_PARENT);
    // This gives a current-form name (pid, dash, suffix) and a bare-pid name for the dead process,
    // plus "keep", which holds no process ID.
    std::string dead = parent + "/" + std::to_string(child) + "-AbC123";
    std::string old_form = parent + "/" + std::to_string(child);
    std::string other = parent + "/keep";
    for (const std::string& d : {dead, old_form, other})
        ASSERT_EQ(0, mkdir(d.c_str(), 0700)) << d;
    std::string foreign = root.path("/volume1/foreign.jpg");
    Write_File(foreign, "foreign");
    ASSERT_EQ(0, symlink(foreign.c_str(), (dead + "/foreign.jpg").c_str()));
    // The two folders of the dead process are removed. This process's own folder and "keep" stay.
    EXPECT_EQ(2, Sweep_Stale_Link_Folders());
    EXPECT_EQ((std::vector<std::string>{folder.substr(folder.rfind('/') + 1), "keep"}), Folder_Names(parent));
    // The stale folder held a link to an outside file, and that file survives the sweep.
    EXPECT_EQ("foreign", Read_File(foreign));
}

TEST(TransferNames, BaseAndExtensionOfTheLastComponent)
{
    struct Case {
        const char* path;
        int expected;
        const char* base;
        const char* extension;
    } cases[] = {
        {"/volume1/Photos/IMG_0001.HEIC", 1, "IMG_0001", "HEIC"},
        {"x.y.HEIC", 1, "y", "HEIC"},
        {"/a.b/c.heic", 1, "c", "heic"},
        {"a b%41.jpg", 1, "a b%41", "jpg"},
        {"/volume1/Photos/notes", 0, "", ""},
        {"a.b/c", 0, "", ""},          // the dot lies in a folder's name
        {".HEIC", 0, "", ""},          // no base
        {"/p/a..HEIC", 0, "", ""},     // no base before the last dot
        {"a.", 0, "", ""},             // no extension
        {"a.jp-g", 0, "", ""},         // not letters or digits only
        {"a.tar.gz~", 0, "", ""},
        {"a.b.c.d", 1, "c", "d"},
        {"", 0, "", ""},
    };
    for (const Case& c : cases) {
        // The "old" presets show that both outputs are overwritten on every return, and cleared to
        // "" when the result is 0.
        std::string base = "old", extension = "old";
        EXPECT_EQ(c.expected, Lm_Name_Base_And_Extension(c.path, base, extension)) << c.path;
        EXPECT_EQ(c.base, base) << c.path;
        EXPECT_EQ(c.extension, extension) << c.path;
    }
    std::string base, extension;
    // A null path is an argument error (-22), separate from a plain "no extension" result of 0.
    EXPECT_EQ(-22, Lm_Name_Base_And_Extension(nullptr, base, extension));
}

class MusicFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests pass dir (catalogue form) to the code under test and use real (the path under the
        // test root) for direct file work.
        real = root.path(dir);
        ASSERT_EQ(0, Host_Make_Folders(dir, 0755));
        Write_File(real + "/a.mp3", "A");
        Write_File(real + "/b.mp3", "B");
        Write_File(real + "/c.mp3", "C");
        Write_File(real + "/5", "a regular file named by a number");
        ASSERT_EQ(0, mkdir((real + "/sub").c_str(), 0755));
        Write_File(root.path("/volume1/home/x"), "outside");
        ASSERT_EQ(0, symlink("/etc/passwd", (real + "/passwd.mp3").c_str()));
        // Numbered links cover a good file, a path through "..", an absolute path, "..", a folder,
        // a missing file and a link. "song" is not a number and "0" is zero.
        for (auto [name, target] : std::vector<std::pair<const char*, const char*>>{
                 {"12", "b.mp3"}, {"7", "a.mp3"}, {"song", "c.mp3"}, {"0", "c.mp3"}, {"9", "../x"},
                 {"10", "/etc/passwd"}, {"11", ".."}, {"13", "sub"}, {"14", "gone.mp3"}, {"15", "passwd.mp3"}})
            ASSERT_EQ(0, symlink(target, (real + "/" + name).c_str())) << name;
    }

    TestRoot root;
    std::string dir = "/volume1/home/alice/.@lm3_music";
    std::string real;
};

TEST_F(MusicFolder, ListsNumberedLinksToBareNamesSortedByName)
{
    RAIIful_Json list(Json_List_Init());
    // Listed entries are sorted by target name, not id: gone.mp3 (14) comes before sub (13). "5"
    // (a regular file), "song", "0" and links 9, 10 and 11 do not appear.
    ASSERT_EQ(0, Get_Directory_Music_List(dir.c_str(), list));
    // "13", "14" and "15" name bare names: the list reads names only; the download checks the files.
    EXPECT_STREQ("[{\"id\":7,\"name\":\"a.mp3\"},{\"id\":12,\"name\":\"b.mp3\"},{\"id\":14,\"name\":\"gone.mp3\"},"
                 "{\"id\":15,\"name\":\"passwd.mp3\"},{\"id\":13,\"name\":\"sub\"}]",
                 Json_To_Plain_String(list));
    // A missing folder, and a link to the folder, list nothing.
    std::string linked = "/volume1/home/alice/music-link";
    ASSERT_EQ(0, symlink(real.c_str(), root.path(linked).c_str()));
    for (const std::string& d : {std::string("/volume1/home/alice/none"), linked}) {
        RAIIful_Json empty(Json_List_Init());
        // Both cases succeed and list nothing: a missing folder, and a folder reached through a
        // link.
        EXPECT_EQ(0, Get_Directory_Music_List(d.c_str(), empty)) << d;
        EXPECT_EQ(0, Json_List_Size(empty)) << d;
    }
    EXPECT_EQ(-22, Get_Directory_Music_List(nullptr, list));
}

TEST_F(MusicFolder, DownloadTargetMustBeARegularFileOfTheFolderByBareName)
{
    struct Case {
        long long id;
        int expected;
        const char* name;
    } cases[] = {
        {7, 0, "a.mp3"},  {12, 0, "b.mp3"}, {9, -22, ""},  {10, -22, ""}, {11, -22, ""},
        {13, -22, ""},    {15, -22, ""},    {14, -2, ""},  {99, -2, ""},  {5, -22, ""},
    };
    for (const Case& c : cases) {
        std::string name = "old";
        EXPECT_EQ(c.expected, Lm_Music_Link_Target(dir.c_str(), c.id, name)) << c.id;
        EXPECT_EQ(c.name, name) << c.id;
    }
}

class UploadMap : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, Host_Make_Folders(LM_INSTALL_ROOT "/etc", 0755)); }

    std::string get(const char* id, int expected)
    {
        char* path = nullptr;
        // On success path is a malloc'd string that the caller owns. free(nullptr) is harmless
        // when the lookup fails.
        EXPECT_EQ(expected, Get_Path_From_Mapping(id, path)) << id;
        std::string text = path ? path : "";
        free(path);
        return text;
    }

    TestRoot root;
    // Declared after root, so root is constructed first.
    std::string map = Lm_Path(LM_UPLOAD_MAP_PATH);
};

TEST_F(UploadMap, AddedPathsReadBackAndAMissingMapIsEmpty)
{
    get("v1:100", -61);
    ASSERT_EQ(0, Add_ID_Path_Mapping(0, "alice", "v1:100", "/home/alice/Upload/2024"));
    ASSERT_EQ(0, Add_ID_Path_Mapping(0, "alice", "a2:7", "/Photos/phone"));
    // Adding an ID again replaces its path; the lookup below returns the 2025 path.
    ASSERT_EQ(0, Add_ID_Path_Mapping(0, "alice", "v1:100", "/home/alice/Upload/2025"));
    EXPECT_EQ("/home/alice/Upload/2025", get("v1:100", 0));
    EXPECT_EQ("/Photos/phone", get("a2:7", 0));
    get("v1:101", -61);
    EXPECT_EQ(0, Remove_From_ID_Path_Mapping("a2:7"));
    // Removing an absent ID still succeeds, so removal can be repeated.
    EXPECT_EQ(0, Remove_From_ID_Path_Mapping("a2:7"));
    get("a2:7", -61);
    EXPECT_EQ("/home/alice/Upload/2025", get("v1:100", 0));
}

TEST_F(UploadMap, MalformedIdsAndArgumentsAreRefused)
{
    for (const char* id : {"", "v1", "x1:5", "v0:5", "v1:0"}) {
        // The same IDs are refused by add, remove and lookup alike. Accepted forms in these tests
        // are "v1:100", "a2:7" and "v1:5".
        EXPECT_EQ(-192, Add_ID_Path_Mapping(0, "alice", id, "/Photos")) << id;
        EXPECT_EQ(-192, Remove_From_ID_Path_Mapping(id)) << id;
        get(id, -192);
    }
    EXPECT_EQ(-22, Add_ID_Path_Mapping(0, "alice", nullptr, "/Photos"));
    EXPECT_EQ(-22, Add_ID_Path_Mapping(0, "alice", "v1:5", nullptr));
    get(nullptr, -22);
    // No refused call creates the map file.
    EXPECT_NE(0, access(map.c_str(), F_OK));
}

TEST_F(UploadMap, UnreadableMapIsAnErrorAndLeftByteForByte)
{
    for (const std::string& corrupt : {std::string("{\"v1:5\": \"/Photos\""), std::string("[\"v1:5\"]"),
                                       std::string("")}) {
        Write_File(map, corrupt);
        // An empty file counts as corrupt (-161), while a missing map reads as empty (-61 on
        // lookup).
        EXPECT_EQ(-161, Add_ID_Path_Mapping(0, "alice", "v1:6", "/Photos/a")) << corrupt;
        EXPECT_EQ(-161, Remove_From_ID_Path_Mapping("v1:5")) << corrupt;
        get("v1:5", -161);
        // Neither add nor remove rewrites a map it could not parse.
        EXPECT_EQ(corrupt, Read_File(map));
    }
}

}  // namespace
