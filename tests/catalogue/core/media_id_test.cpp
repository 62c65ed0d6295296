// Media IDs, storage names, real paths and catalogue paths, on a test root with real shares,
// homes, folders and a real catalogue.
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "host/fixture/fixture.h"
#include "catalogue/core/media_id.h"
#include "tests/support/photos_host.h"
#include "tests/support/test_root.h"

#include "host/host_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes ownership of a returned C string and frees it on return; a null pointer becomes "<null>"
// so failures can be compared like strings.
std::string take(char* p)
{
    RAIIful_Char_Pointer holder(p);
    return p ? std::string(p) : std::string("<null>");
}

// One ID with the expected return codes of both parsers; storage and inode are checked only when
// storage is non-null, meaning the ID is valid.
struct Id_Case {
    std::string id;
    int parse;            // Get_Storage_Inode_From_File_ID
    int check;            // Check_Valid_Image_ID_And_Get_Storage_Inode
    const char* storage;  // on success
    long long inode;
};

TEST(MediaId, ParsesAndRejectsIds)
{
    // The prefix letter names the storage ("v12" becomes "volume12", "a2" becomes "archive2");
    // storage number 0, inode 0, a missing part, a sign, and an inode one past LLONG_MAX are all
    // refused; only an unknown prefix letter with a positive inode ("x1:5") gets the other error
    // code.
    const Id_Case cases[] = {
        {"v12:345", 0, 1, "volume12", 345},
        {"a2:77", 0, 1, "archive2", 77},
        {"v9999:9223372036854775807", 0, 1, "volume9999", LLONG_MAX},
        {"v0:5", -192, 0, nullptr, 0},
        {"v1:0", -192, 0, nullptr, 0},
        {"v1", -192, 0, nullptr, 0},
        {"v:5", -192, 0, nullptr, 0},
        {"v1:", -192, 0, nullptr, 0},
        {"v1:-5", -192, 0, nullptr, 0},
        {"x1:5", -153, 0, nullptr, 0},
        {"x1:0", -192, 0, nullptr, 0},
        {"", -192, -22, nullptr, 0},
        {"v12345:5", -192, 0, nullptr, 0},
        {"v99999999999999999999:5", -192, 0, nullptr, 0},
        {"v1:9223372036854775808", -192, 0, nullptr, 0},
        {"v1:99999999999999999999999", -192, 0, nullptr, 0},
        // An ID is all digits after its prefix: text after either number names no row.
        {"v12:345xyz", -192, 0, nullptr, 0},
        {"v1:11010467abc", -192, 0, nullptr, 0},
        {"v1:11010467/../x", -192, 0, nullptr, 0},
        {"v1:5 ", -192, 0, nullptr, 0},
        {"v1:5:6", -192, 0, nullptr, 0},
        {"v1x:5", -192, 0, nullptr, 0},
        {"v 1:5", -192, 0, nullptr, 0},
        {"x1:5abc", -192, 0, nullptr, 0},
        {"v" + std::string(10240, '9') + ":1", -192, 0, nullptr, 0},
        {"v1:" + std::string(10240, '9'), -192, 0, nullptr, 0},
    };
    for (const Id_Case& c : cases) {
        char* storage = nullptr;
        long long inode = 0;
        // The message is cut to 40 characters because two of the cases are over 10,000 characters
        // long.
        EXPECT_EQ(Get_Storage_Inode_From_File_ID(c.id.c_str(), &storage, &inode), c.parse) << c.id.substr(0, 40);
        if (c.storage) {
            EXPECT_EQ(take(storage), c.storage);
            EXPECT_EQ(inode, c.inode);
        } else {
            EXPECT_EQ(storage, nullptr);
        }
        // Storage is set back to null before the second call so its null check reflects only that
        // call.
        storage = nullptr;
        EXPECT_EQ(Check_Valid_Image_ID_And_Get_Storage_Inode(c.id.c_str(), &storage, &inode), c.check)
            << c.id.substr(0, 40);
        if (c.storage)
            EXPECT_EQ(take(storage), c.storage);
        else
            EXPECT_EQ(storage, nullptr);
    }
    // A null ID is refused before any output pointer is used.
    EXPECT_EQ(Get_Storage_Inode_From_File_ID(nullptr, nullptr, nullptr), -22);
    EXPECT_EQ(Check_Valid_Image_ID_And_Get_Storage_Inode(nullptr, nullptr, nullptr), -22);
}

TEST(MediaId, OutputsAreWrittenOnlyWhenBothAreGiven)
{
    char* storage = nullptr;
    long long inode = -1;
    // With only one output pointer given, the call still succeeds but writes neither output:
    // storage stays null and inode keeps -1.
    EXPECT_EQ(Get_Storage_Inode_From_File_ID("v3:9", &storage, nullptr), 0);
    EXPECT_EQ(Get_Storage_Inode_From_File_ID("v3:9", nullptr, &inode), 0);
    EXPECT_EQ(Check_Valid_Image_ID_And_Get_Storage_Inode("v3:9", nullptr, &inode), 1);
    EXPECT_EQ(storage, nullptr);
    EXPECT_EQ(inode, -1);
}

TEST(MediaId, GarbageNeverCrashes)
{
    std::string text(10240, ' ');
    unsigned seed = 12345;
    for (int round = 0; round < 50; ++round) {
        for (char& ch : text) {
            // A fixed seed makes every run see the same 50 strings; 1 + x % 255 yields bytes 1 to
            // 255, so no NUL cuts a string short.
            seed = seed * 1103515245u + 12345u;
            ch = (char)(1 + (seed >> 16) % 255);
        }
        // Every second string starts with 'v' so it gets past the prefix check and exercises the
        // number parsing.
        text[0] = (round % 2) ? 'v' : '#';
        char* storage = nullptr;
        long long inode = 0;
        int rc = Get_Storage_Inode_From_File_ID(text.c_str(), &storage, &inode);
        RAIIful_Char_Pointer holder(storage);
        // A success must come with a storage name and a positive inode.
        EXPECT_TRUE(rc < 0 || (storage && inode > 0));
        int check = Check_Valid_Image_ID_And_Get_Storage_Inode(text.c_str(), nullptr, nullptr);
        // The checker must agree with the parser on every string: 1 exactly when the parse
        // succeeds.
        EXPECT_EQ(check == 1, rc == 0);
    }
}

TEST(MediaId, CombinesStorageAndInode)
{
    char* id = nullptr;
    // The reverse of parsing: "archive2" with inode 77 gives "a2:77".
    EXPECT_EQ(Combine_Storage_Inode_to_Image_ID("archive2", 77, &id), 0);
    EXPECT_EQ(take(id), "a2:77");
    EXPECT_EQ(Combine_Storage_Inode_to_Image_ID("volume12", 345, &id), 0);
    EXPECT_EQ(take(id), "v12:345");
    // Wrong prefix, missing or zero number, a five-digit number, or wrong case each give -153 and
    // leave the ID null.
    for (const char* bad : {"usb1", "volume", "volume0", "volume12345", "Volume1"}) {
        id = nullptr;
        EXPECT_EQ(Combine_Storage_Inode_to_Image_ID(bad, 5, &id), -153) << bad;
        EXPECT_EQ(id, nullptr);
    }
    EXPECT_EQ(Combine_Storage_Inode_to_Image_ID(nullptr, 5, &id), -22);
}

TEST(MediaId, StorageOfAPath)
{
    struct {
        const char* path;
        int rc;
        const char* storage;
    } cases[] = {
        {"/volume1/Photos/a.jpg", 0, "volume1"},
        {"/volume12", 0, "volume12"},
        {"/archive3/Vaultbay/x", 0, "archive3"},
        {"/volumes/x", 0, "volume0"},
        {"/share/Photos/a", -153, nullptr},
        {"volume1/a", -153, nullptr},
        {"/volume123456/a", -75, nullptr},
    };
    for (auto& c : cases) {
        char* storage = nullptr;
        EXPECT_EQ(Get_Storage_From_Path(c.path, storage), c.rc) << c.path;
        // Storage is passed by reference; failures must leave it null.
        EXPECT_EQ(take(storage), c.storage ? c.storage : "<null>") << c.path;
    }
    char* storage = nullptr;
    EXPECT_EQ(Get_Storage_From_Path(nullptr, storage), -22);
}

// A root with accounts, shares, folders on two volumes and a catalogue.
class MediaPaths : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Adds a second share on volume 2 and an external share, creates real folders (including a
        // home subfolder and a recycle folder), then opens the catalogue that the row helpers
        // write to.
        ASSERT_NO_FATAL_FAILURE(Prepare_Photos_And_Alice(1001, 100));
        HostShare other;
        other.strName = "Other";
        other.nVolume = 2;
        ASSERT_EQ(Host_Add_Share(other), 0);
        HostShare usb;
        usb.strName = "USBDisk1";
        usb.blExternal = true;
        ASSERT_EQ(Host_Add_Share(usb), 0);
        for (const char* dir : {"/volume1/Photos/a", "/volume2/Other/x", "/volume1/USBDisk1/f",
                                "/volume1/home/alice/ZeDuzov/a", "/volume1/Photos/@Recycle/old"})
            ASSERT_EQ(Host_Make_Folders(dir, 0755), 0) << dir;
        ASSERT_EQ(Sqlite_Open_Lumaro(catalogue.Out()), 0);
    }
    // lstat does not follow symlinks, so this is the inode of the path itself, used to build IDs
    // that match real files.
    long long inode(const std::string& logical) const
    {
        struct stat st;
        EXPECT_EQ(lstat(root.path(logical).c_str(), &st), 0) << logical;
        return (long long)st.st_ino;
    }
    void folder(long long in, long long parent, int level, const char* name, const char* storage = "volume1")
    {
        // %q doubles quotes inside names, so any folder name can be inserted as given.
        char* sql = sqlite3_mprintf("INSERT INTO LM_Folder (storage, inFile, inPar, level, name) "
                                    "VALUES ('%q', %lld, %lld, %d, '%q');",
                                    storage, in, parent, level, name);
        EXPECT_EQ(Sqlite_Exec_Statement(catalogue, sql), 0);
        sqlite3_free(sql);
    }
    void media(long long in, long long parent, const char* name, const char* share, const char* storage = "volume1")
    {
        // Only storage, inode, parent, name and share vary; the time columns are fixed because
        // these tests never read them.
        char* sql = sqlite3_mprintf("INSERT INTO LM_Media (storage, inFile, inPar, name, mtime, importTime, time, "
                                    "timeYear, timeYearMon, timeYearMonDate, share_folder) VALUES ('%q', %lld, %lld, "
                                    "'%q', 1, '1', '1', '2024', '2024:01', '2024:01:01', '%q');",
                                    storage, in, parent, name, share);
        EXPECT_EQ(Sqlite_Exec_Statement(catalogue, sql), 0);
        sqlite3_free(sql);
    }

    TestRoot root;
    // Members are destroyed in reverse order, so the catalogue connection closes before the root
    // is destroyed.
    RAIIful_Sqlite catalogue;
};

TEST_F(MediaPaths, FolderAndFilePathsFollowTheFolderChain)
{
    // Levels -2 to 1 build home/alice/ZeDuzov/a; the lookup climbs inPar from 13 through 12, 11
    // and 10.
    folder(10, 1, -2, "home");
    folder(11, 10, -1, "alice");
    folder(12, 11, 0, "ZeDuzov");
    folder(13, 12, 1, "a");
    media(20, 13, "p.jpg", "Home");
    // The same inodes on another storage must not join the chain.
    folder(13, 99, 0, "wrong", "volume2");
    folder(12, 98, 0, "wrong", "volume2");

    char* path = nullptr;
    // Flag 0 gives the catalogue path starting at the first folder; flag 1 (used later) gives the
    // real path.
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:13", 0, path), 0);
    EXPECT_EQ(take(path), "/home/alice/ZeDuzov/a");
    // The file lookup takes the path before the flag, the reverse of the folder lookup.
    EXPECT_EQ(Get_File_Path_From_Id("v1:20", path, 0), 0);
    EXPECT_EQ(take(path), "/home/alice/ZeDuzov/a/p.jpg");
    EXPECT_EQ(Get_Folder_Path_Inner(catalogue, "volume1", 10, 0, path), 0);
    EXPECT_EQ(take(path), "/home");

    // An unknown inode gives -61 and leaves path null; a folder inode given to the file lookup
    // also gives -61, because it has no LM_Media row.
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:77", 0, path), -61);
    EXPECT_EQ(path, nullptr);
    EXPECT_EQ(Get_File_Path_From_Id("v1:13", path, 0), -61);
    EXPECT_EQ(Get_File_Path_From_Id("v1:0", path, 0), -22);
    EXPECT_EQ(Get_Folder_Path_From_Id(nullptr, 0, path), -22);
}

TEST_F(MediaPaths, ParentLoopEndsWithAFailure)
{
    folder(30, 31, 1, "x");
    folder(31, 30, 1, "y");
    folder(40, 40, 0, "self");
    char* path = nullptr;
    // Both a two-folder cycle and a folder that is its own parent must end with -161 instead of
    // climbing forever.
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:30", 0, path), -161);
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:40", 0, path), -161);
    EXPECT_EQ(path, nullptr);
}

TEST_F(MediaPaths, LongNamesAreKeptAndOverlongPathsRefused)
{
    std::string long_name(300, 'n');
    // A single 300-byte component is kept whole.
    folder(50, 1, 0, long_name.c_str());
    char* path = nullptr;
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:50", 0, path), 0);
    EXPECT_EQ(take(path), "/" + long_name);

    std::string name(250, 'd');
    for (int i = 0; i < 17; ++i)
        folder(60 + i, i ? 60 + i - 1 : 1, i, name.c_str());
    // Inode 75 is the sixteenth folder: 16 components of "/" plus 250 bytes make 4016 bytes, which
    // is accepted.
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:75", 0, path), 0);  // 16 * 251 = 4016 bytes
    EXPECT_EQ(take(path).size(), 16u * 251u);
    // A seventeenth component makes 4267 bytes, which gives -75; a 100-byte file name under inode
    // 75 makes 4117 bytes and is refused too.
    EXPECT_EQ(Get_Folder_Path_From_Id("v1:76", 0, path), -75);
    EXPECT_EQ(path, nullptr);
    media(90, 75, std::string(100, 'f').c_str(), "Photos");
    EXPECT_EQ(Get_File_Path_From_Id("v1:90", path, 0), -75);
}

TEST_F(MediaPaths, AbsoluteFormIsTheRealPath)
{
    // The share and folder rows use the real inodes, so the absolute form can find them on disk.
    long long share = inode("/volume1/Photos");
    long long a = inode("/volume1/Photos/a");
    folder(share, 2, 0, "Photos");
    folder(a, share, 1, "a");
    folder(5, a, 2, "gone");
    char* path = nullptr;
    char* id = nullptr;
    ASSERT_EQ(Combine_Storage_Inode_to_Image_ID("volume1", a, &id), 0);
    EXPECT_EQ(Get_Folder_Path_From_Id(take(id).c_str(), 1, path), 0);
    EXPECT_EQ(take(path), "/volume1/Photos/a");
    // "gone" has a row but no directory on disk, so its absolute form gives -22; "NoShare" names
    // no share and gives -219.
    EXPECT_EQ(Get_Folder_Path_Inner(catalogue, "volume1", 5, 1, path), -22);
    folder(6, 1, 0, "NoShare");
    EXPECT_EQ(Get_Folder_Path_Inner(catalogue, "volume1", 6, 1, path), -219);
}

TEST_F(MediaPaths, RealPathsOfStoragesAndShares)
{
    // One link leads into another share's folder and one leads outside the shares, to test where
    // resolution may end.
    ASSERT_EQ(symlink("../../volume2/Other/x", root.path("/volume1/Photos/to_other").c_str()), 0);
    ASSERT_EQ(symlink("../../etc", root.path("/volume1/Photos/to_etc").c_str()), 0);
    struct {
        const char* path;
        int rc;
        const char* real;
    } cases[] = {
        {"/volume1/Photos/a", 0, "/volume1/Photos/a"},
        {"/volume1/Photos/a/../a/", 0, "/volume1/Photos/a"},
        {"/volume1", -153, nullptr},
        {"/volume1/Photos/to_other", 0, "/volume2/Other/x"},
        {"/volume1/Photos/to_etc", -153, nullptr},
        {"/share/Photos/a", 0, "/volume1/Photos/a"},
        {"/share/Photos", 0, "/volume1/Photos"},
        {"/share/Photos/to_other", 0, "/volume2/Other/x"},
        {"/share/Photos/to_etc", -153, nullptr},
        {"/share/USBDisk1/f", -153, "/volume1/USBDisk1/f"},
        {"/etc/hostfix", -153, nullptr},
        {"/volume1/Photos/missing", -2, nullptr},
    };
    // /share/<name> maps onto the share's volume, links into another share resolve to their
    // target, and targets outside the shares, a bare storage root, or an external share give -153;
    // the external share still fills in the real path.
    for (auto& c : cases) {
        char* real = nullptr;
        EXPECT_EQ(Content_Real_Path(AT_FDCWD, c.path, real), c.rc) << c.path;
        // Taking the output even after a failure checks whether the call filled it.
        EXPECT_EQ(take(real), c.real ? c.real : "<null>") << c.path;
    }
    char* real = nullptr;
    EXPECT_EQ(Content_Real_Path(AT_FDCWD, nullptr, real), -22);
}

TEST_F(MediaPaths, RelativePathBelowAFolderKeepsTheWorkingDirectory)
{
    char before[4096], after[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    // The path is resolved relative to this descriptor, not to the working directory.
    int dirfd = open(root.path("/volume1/Photos").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    char* real = nullptr;
    EXPECT_EQ(Content_Real_Path(dirfd, "a", real), 0);
    EXPECT_EQ(take(real), "/volume1/Photos/a");
    EXPECT_EQ(Content_Real_Path(dirfd, "to_nowhere", real), -2);
    EXPECT_EQ(If_File_Under_Recycle_Bin(dirfd, "@Recycle/old"), 1);
    close(dirfd);
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    // The same working directory before and after shows neither call changes it to resolve a
    // relative path.
    EXPECT_STREQ(before, after);
}

TEST_F(MediaPaths, ExistingFileIdsFromVirtualAndAbsolutePaths)
{
    char* id = nullptr;
    // Share-relative paths resolve on the share's own volume, so "/Other/x" gives a "v2:" ID with
    // that folder's real inode.
    EXPECT_EQ(Get_Exits_File_ID("/Photos/a", &id), 0);
    EXPECT_EQ(take(id), "v1:" + std::to_string(inode("/volume1/Photos/a")));
    EXPECT_EQ(Get_Exits_File_ID("/Other/x", &id), 0);
    EXPECT_EQ(take(id), "v2:" + std::to_string(inode("/volume2/Other/x")));
    // A missing file gives -22 and an unknown share gives a negative code; both leave the ID null.
    EXPECT_EQ(Get_Exits_File_ID("/Photos/missing", &id), -22);
    EXPECT_LT(Get_Exits_File_ID("/NoShare/x", &id), 0);
    EXPECT_EQ(id, nullptr);

    char* storage = nullptr;
    long long in = 0;
    // The physical form takes a /share path and returns storage and inode separately rather than
    // one ID.
    EXPECT_EQ(Get_Exits_File_ID_From_Physical_Path("/share/Other/x", &storage, &in), 0);
    EXPECT_EQ(take(storage), "volume2");
    EXPECT_EQ(in, inode("/volume2/Other/x"));
}

TEST_F(MediaPaths, RecycleBinMembership)
{
    EXPECT_EQ(If_File_Under_Recycle_Bin(AT_FDCWD, "/volume1/Photos/@Recycle"), 1);
    EXPECT_EQ(If_File_Under_Recycle_Bin(AT_FDCWD, "/volume1/Photos/@Recycle/old"), 1);
    EXPECT_EQ(If_File_Under_Recycle_Bin(AT_FDCWD, "/volume1/Photos/a"), 0);
    // @Recycle itself and anything below it count as 1; a missing path gives -161, not 0.
    EXPECT_EQ(If_File_Under_Recycle_Bin(AT_FDCWD, "/volume1/Photos/missing"), -161);
}

TEST_F(MediaPaths, ShareAndHomeUserOfAPath)
{
    char* share = nullptr;
    char* user = nullptr;
    int pure = -1;
    // A path under a user's home gives share "home" and that user; pure stays 0 because the path
    // goes below the home folder.
    EXPECT_EQ(Get_Share_Name_And_User_Name_If_Home_From_Path(1, "/volume1/home/alice/ZeDuzov/a", share, &user, pure), 0);
    EXPECT_EQ(take(share), "home");
    EXPECT_EQ(take(user), "alice");
    EXPECT_EQ(pure, 0);
    user = nullptr;
    // Pure becomes 1 only when the path is the user's home folder itself.
    EXPECT_EQ(Get_Share_Name_And_User_Name_If_Home_From_Path(1, "/volume1/home/alice/", share, &user, pure), 0);
    EXPECT_EQ(take(share), "home");
    EXPECT_EQ(take(user), "alice");
    EXPECT_EQ(pure, 1);

    user = nullptr;
    pure = 7;
    // Outside home, user stays null and pure keeps the caller's 7.
    EXPECT_EQ(Get_Share_Name_And_User_Name_If_Home_From_Path(1, "/volume1/Photos/a", share, &user, pure), 0);
    EXPECT_EQ(take(share), "Photos");
    EXPECT_EQ(user, nullptr);
    EXPECT_EQ(pure, 7);

    // The home share without a user, or an unknown share, gives -192; a 129-character user name
    // gives -281; the failing calls leave share null even though it still held a freed pointer.
    EXPECT_EQ(Get_Share_Name_And_User_Name_If_Home_From_Path(1, "/volume1/home", share, &user, pure), -192);
    EXPECT_EQ(Get_Share_Name_And_User_Name_If_Home_From_Path(1, "/volume1/NoShare/a", share, &user, pure), -192);
    std::string long_user = "/volume1/home/" + std::string(129, 'u') + "/f";
    EXPECT_EQ(Get_Share_Name_And_User_Name_If_Home_From_Path(1, long_user.c_str(), share, &user, pure), -281);
    EXPECT_EQ(share, nullptr);
    EXPECT_EQ(user, nullptr);
}

TEST_F(MediaPaths, UserHomeFolders)
{
    char* path = nullptr;
    // Both paths are built under the user's home folder on volume1.
    EXPECT_EQ(Get_User_Home_Default_LM_Path("alice", &path), 0);
    EXPECT_EQ(take(path), "/volume1/home/alice/ZeDuzov");
    EXPECT_EQ(Get_User_Home_BGM_Path("alice", &path), 0);
    EXPECT_EQ(take(path), "/volume1/home/alice/.@lm3_music");
    // An unknown user gives -87, while a name with "../" or a null name gives -22; path stays null
    // throughout.
    EXPECT_EQ(Get_User_Home_Default_LM_Path("nobody", &path), -87);
    EXPECT_EQ(Get_User_Home_BGM_Path("../alice", &path), -22);
    EXPECT_EQ(Get_User_Home_Default_LM_Path(nullptr, &path), -22);
    EXPECT_EQ(path, nullptr);
}

TEST_F(MediaPaths, FileInMediaSource)
{
    folder(100, 2, 0, "Photos");
    folder(101, 100, 1, "a");
    media(200, 101, "s.jpg", "Photos");
    folder(10, 1, -2, "home");
    folder(11, 10, -1, "alice");
    folder(12, 11, 0, "ZeDuzov");
    folder(14, 11, 0, "Documents");
    media(201, 12, "h.jpg", "Home");
    media(202, 14, "d.jpg", "Home");

    // With no LM_Media_Source rows, a file under Photos is not in any source.
    EXPECT_EQ(Is_File_In_Media_Source("volume1", 200), 0);
    ASSERT_EQ(Sqlite_Exec_Statement(catalogue, "INSERT INTO LM_Media_Source VALUES ('bob', 'Photos');"), 0);
    EXPECT_EQ(Is_File_In_Media_Source("volume1", 200), 1);
    // With a Photos source in place, a file under alice's ZeDuzov folder counts, but one under her
    // Documents folder does not.
    EXPECT_EQ(Is_File_In_Media_Source("volume1", 201), 1);
    EXPECT_EQ(Is_File_In_Media_Source("volume1", 202), 0);
    // An unknown inode and an unknown storage both give 0, not an error.
    EXPECT_EQ(Is_File_In_Media_Source("volume1", 999), 0);
    EXPECT_EQ(Is_File_In_Media_Source("usb1", 200), 0);
}

TEST_F(MediaPaths, ArchiveShareNames)
{
    ASSERT_EQ(Host_Make_Folders("/archive3", 0755), 0);
    // "Vaultbay3" is valid only once /archive3 exists; a missing number, a number with no folder,
    // or another name all fail.
    EXPECT_TRUE(Is_Share_Name_Valid_Archive("Vaultbay3"));
    EXPECT_FALSE(Is_Share_Name_Valid_Archive("Vaultbay4"));
    EXPECT_FALSE(Is_Share_Name_Valid_Archive("Vaultbay"));
    EXPECT_FALSE(Is_Share_Name_Valid_Archive("Photos"));
    EXPECT_FALSE(Is_Share_Name_Valid_Archive(nullptr));
}

}  // namespace

TEST_F(MediaPaths, FindersOfOneListingShareTheFolderPathsTheyLearnt)
{
    folder(60, 1, 0, "Photos");
    folder(61, 60, 1, "trip");
    media(62, 61, "p.jpg", "Photos");
    // The memo is given to each finder and keeps the folder paths they learn, after the finders
    // themselves are gone.
    Lm_Path_Memo listing;
    std::string by_lookup, by_row;
    {
        Lm_Path_Finder first(catalogue, &listing);
        ASSERT_EQ(first.File_Path("volume1", 62, by_lookup), 0);
        // This form takes the parent folder's inode and the file name directly instead of reading
        // the media row, and must give the same path.
        ASSERT_EQ(first.File_Path_Of_Row("volume1", 61, "p.jpg", by_row), 0);
    }
    EXPECT_EQ(by_lookup, "/Photos/trip/p.jpg");
    EXPECT_EQ(by_row, by_lookup);

    // Once learnt, a folder's path is the listing's: a later finder of it needs no row.
    ASSERT_EQ(Sqlite_Exec_Statement(catalogue, "DELETE FROM LM_Folder WHERE inFile IN (60, 61);"), 0);
    RAIIful_Sqlite other;
    ASSERT_EQ(Sqlite_Open_Lumaro(other.Out()), 0);
    std::string path;
    Lm_Path_Finder shared(other, &listing);
    EXPECT_EQ(shared.Folder_Path("volume1", 61, path), 0);
    EXPECT_EQ(path, "/Photos/trip");
    Lm_Path_Finder alone(other);
    // A finder without the memo must read the rows, which are gone, so it gives -61.
    EXPECT_EQ(alone.Folder_Path("volume1", 61, path), -61);
}
