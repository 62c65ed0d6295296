// Accounts, shares, privileges, effective permissions and path forms of the host stand-in.
// Each test builds its own records and files in a temporary root.
#include "host/accounts.h"
#include "host/fixture/fixture.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Accounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp builds four users and four shares. A fatal failure here stops SetUp, and gtest
        // then skips the test body. The later assertions all rely on these exact ids, flags and
        // privileges.
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        // Add_User leaves the disabled and home flags at their defaults, so alice gets a home
        // folder. Later tests find that folder on disk, owned by uid 2001.
        Add_User("alice", 2001, false);
        Add_User("bob", 2002, true);
        // carol is built here rather than through Add_User because she needs blDisabled set. The
        // tests expect her to get privilege 3, permission bits 0 and no app access.
        HostUser carol;
        carol.strName = "carol";
        carol.uid = carol.gid = 2003;
        carol.blDisabled = true;
        ASSERT_EQ(Host_Add_User(carol), 0);
        // dave has blHome false. The tests expect no /volume1/home/dave folder, and privilege 3
        // even on /home/dave.
        HostUser dave;
        dave.strName = "dave";
        dave.uid = dave.gid = 2004;
        dave.blHome = false;
        ASSERT_EQ(Host_Add_User(dave), 0);

        // Photos, Archive and Private lie on volume 1, and Media lies on volume 2 with the CIFS
        // flag. The path tests depend on /volume2/Media and on CIFS_Info_Utility reporting 1 only
        // for Media.
        Add_Share("Photos", 1, false);
        Add_Share("Archive", 1, false);
        Add_Share("Private", 1, false);
        Add_Share("Media", 2, true);
        ASSERT_EQ(Host_Set_Privilege("Photos", "alice", 2), 0);
        // The share is named here in lower case, yet alice later gets privilege 1 on "Archive". So
        // privilege records match the share name regardless of case.
        ASSERT_EQ(Host_Set_Privilege("archive", "alice", 1), 0);
        // bob is an administrator but is listed with 3 on Private. The privilege tests show that a
        // listed value beats the administrator rule, giving him nothing there.
        ASSERT_EQ(Host_Set_Privilege("Private", "bob", 3), 0);
    }

    // Sets uid and gid to the same id, so a user's primary group equals the uid. Make and the
    // group640 file rely on this. A failed ASSERT returns only from this helper, not from SetUp.
    void Add_User(const char* name, unsigned id, bool admin)
    {
        HostUser u;
        u.strName = name;
        u.uid = id;
        u.gid = id;
        u.blAdmin = admin;
        ASSERT_EQ(Host_Add_User(u), 0);
    }

    void Add_Share(const char* name, int volume, bool cifs)
    {
        HostShare s;
        s.strName = name;
        s.nVolume = volume;
        s.blCifs = cifs;
        ASSERT_EQ(Host_Add_Share(s), 0);
    }

    // A file (or folder) under the root with an owner and a mode.
    void Make(const std::string& logical, uid_t uid, mode_t mode, bool folder = false)
    {
        // Make and the tests' root.path calls resolve the same logical path to the same file. This
        // is what lets group640 be re-owned after Make creates it.
        std::string real = Lm_Path(logical);
        if (folder)
            ASSERT_EQ(mkdir(real.c_str(), mode), 0) << logical;
        else
            Write_File(real, "x");
        // Owner and group are both set to uid. The group bits are tested only through the separate
        // chown of group640.
        ASSERT_EQ(chown(real.c_str(), uid, uid), 0);
        // mkdir and file creation are subject to the umask, so chmod runs last to give the exact
        // mode each case is judged on.
        ASSERT_EQ(chmod(real.c_str(), mode), 0);
    }

    // Folds the return code and the out value into one int. A negative rc is returned as is, so a
    // missing file shows as -2. Otherwise the bits are returned, and they stay -100 if the call
    // succeeds without filling them.
    int Permission(const char* user, const std::string& path, int blAbsolute = 1)
    {
        int bits = -100;
        int rc = Hostapi_Get_Effective_Permission(user, blAbsolute, path.c_str(), &bits);
        return rc < 0 ? rc : bits;
    }

    // As a member, the root is built with the fixture before SetUp runs and destroyed after the
    // test ends.
    TestRoot root;
};

TEST_F(Accounts, ShareLookupIgnoresCaseAndReportsTheRealName)
{
    char name[256];
    EXPECT_EQ(Is_Share_Exist("photos"), 1);
    EXPECT_EQ(Is_Share_Exist("PHOTOS"), 1);
    // The lookup ignores case, and the name written back is the stored one, so "pHoToS" yields
    // "Photos".
    ASSERT_EQ(Get_Share_Real_Name("pHoToS", name, sizeof name), 0);
    EXPECT_STREQ(name, "Photos");
    EXPECT_EQ(Is_Share_Exist("Photo"), 0);
    EXPECT_EQ(Get_Share_Real_Name("Photo", name, sizeof name), HOST_E_NO_SHARE);
    // "Photos" needs 7 bytes with its terminator, so a 6-byte buffer is refused.
    EXPECT_EQ(Get_Share_Real_Name("Photos", name, 6), HOST_E_TOO_LONG);

    // The home share exists under its own name and the name it is shown under.
    EXPECT_EQ(Is_Share_Exist("User Homes"), 1);
    // "Home" counts as the home share, while an ordinary share name gives 0.
    EXPECT_EQ(Is_Home_Shared_Folder("Home"), 1);
    EXPECT_EQ(Is_Home_Shared_Folder("Photos"), 0);
    // Unlike Get_Share_Real_Name, the size comes before the buffer here. Lower-case "media"
    // resolves to the stored name on the share's volume 2.
    ASSERT_EQ(Hostapi_Get_Shared_Folder_Path("media", 0, sizeof name, name), 0);
    EXPECT_STREQ(name, "/volume2/Media");
    EXPECT_EQ(Hostapi_Get_Shared_Folder_Path("Nope", 0, sizeof name, name), HOST_E_NO_SHARE);

    // Re-adding a share under another letter case renames it instead of doubling it.
    HostShare renamed;
    // Only the name is set, so the share takes default fields. The stored "Photos" record takes
    // the new case.
    renamed.strName = "PHOTOS";
    ASSERT_EQ(Host_Add_Share(renamed), 0);
    // After the re-add, any case of the name reports "PHOTOS", showing one record and not two.
    ASSERT_EQ(Get_Share_Real_Name("photos", name, sizeof name), 0);
    EXPECT_STREQ(name, "PHOTOS");
}

TEST_F(Accounts, AbsentIsToldApartFromUnreadableRecords)
{
    uid_t uid = 0;
    gid_t gid = 0;
    // The uid comes from alice's record. The gid out value is filled as well but not checked.
    ASSERT_EQ(Get_Nas_User_Ids(-1, "alice", &uid, &gid), 0);
    EXPECT_EQ(uid, 2001u);
    EXPECT_EQ(Get_Nas_User_Ids(-1, "nobody", &uid, &gid), HOST_E_NO_USER);
    // An unknown user gives HOST_E_NO_USER here too, not a "no home" answer.
    EXPECT_EQ(Hostapi_Is_Home_Share_Available_For_User(0, -1, "nobody"), HOST_E_NO_USER);

    // A malformed account record: every account lookup fails, none says "absent".
    std::string users = Read_File(root.path(HOST_USERS_CONF));
    // One record with a non-numeric uid makes the whole file unreadable. Even alice's intact
    // record then fails with HOST_E_LOOKUP, and an unknown name can no longer be reported as
    // absent.
    Write_File(root.path(HOST_USERS_CONF), users + "[eve]\nuid = twelve\ngid = 5\n");
    EXPECT_EQ(Get_Nas_User_Ids(-1, "alice", &uid, &gid), HOST_E_LOOKUP);
    EXPECT_EQ(Get_Nas_User_Ids(-1, "nobody", &uid, &gid), HOST_E_LOOKUP);
    int needed = 0;
    EXPECT_EQ(Hostapi_Get_User_Name_List(nullptr, 0, &needed), HOST_E_LOOKUP);
    // The app check gives 0 rather than an error when the records cannot be read.
    EXPECT_EQ(Hostapi_Is_App_Accessible("alice", "lumaro"), 0);

    // A missing share record: existence cannot be told, so it is not "0 (absent)".
    ASSERT_EQ(unlink(root.path(HOST_SHARES_CONF).c_str()), 0);
    char buf[256];
    // With the share file gone, existing and unknown names both give HOST_E_LOOKUP, never 0.
    EXPECT_EQ(Is_Share_Exist("Photos"), HOST_E_LOOKUP);
    EXPECT_EQ(Is_Share_Exist("Gone"), HOST_E_LOOKUP);
    EXPECT_EQ(Hostapi_Get_Shared_Folder_Path("Photos", 0, sizeof buf, buf), HOST_E_LOOKUP);
    // Path conversion reads the same share records, so it fails the same way.
    EXPECT_EQ(Hostapi_Virtual_Path_To_Absolute_Path(0, "/Photos/a", sizeof buf, buf), HOST_E_LOOKUP);

    // A privilege that is no 1, 2 or 3 makes the share records unreadable too.
    Write_File(root.path(HOST_SHARES_CONF), "[Photos]\nvolume = 1\nprivilege:alice = 7\n");
    // The rewritten file names Photos, but the privilege 7 makes the parse fail as a whole.
    EXPECT_EQ(Is_Share_Exist("Photos"), HOST_E_LOOKUP);
}

TEST_F(Accounts, RecordsChangedByAnotherProgramAreSeenAtOnce)
{
    // Lookups keep the parsed records between calls; a rewrite of the same size must still show.
    uid_t uid = 0;
    // The first lookup fills the kept records that the rewrite must then invalidate.
    ASSERT_EQ(Get_Nas_User_Ids(-1, "alice", &uid, nullptr), 0);
    ASSERT_EQ(uid, 2001u);
    std::string users = Read_File(root.path(HOST_USERS_CONF));
    // Replacing 2001 with 2009 keeps the file the same length. A cache that judged freshness by
    // size alone would miss the change.
    size_t at = users.find("2001");
    ASSERT_NE(at, std::string::npos);
    users.replace(at, 4, "2009");
    // Written as every writer of the records writes: a whole new file renamed over the old.
    Write_File(root.path(HOST_USERS_CONF) + ".new", users);
    // The rename puts a new file at the same path, which is the change the next lookup must
    // notice.
    ASSERT_EQ(rename((root.path(HOST_USERS_CONF) + ".new").c_str(), root.path(HOST_USERS_CONF).c_str()), 0);
    ASSERT_EQ(Get_Nas_User_Ids(-1, "alice", &uid, nullptr), 0);
    EXPECT_EQ(uid, 2009u);
}

TEST_F(Accounts, UserListIsSizedThenFilled)
{
    int needed = -1;
    // A null buffer of size 0 asks only for the length. Names are joined by commas in the order
    // added, with the disabled and homeless users included: 5+1+3+1+5+1+4 = 20, without the
    // terminator.
    ASSERT_EQ(Hostapi_Get_User_Name_List(nullptr, 0, &needed), 0);
    EXPECT_EQ(needed, (int)strlen("alice,bob,carol,dave"));
    // The buffer is pre-filled with 'x', so a missing terminator would make the STREQ fail.
    std::string buf(needed + 1, 'x');
    // needed + 1 (21 bytes) fits the 20 characters and the terminator.
    ASSERT_EQ(Hostapi_Get_User_Name_List(&buf[0], needed + 1, &needed), 0);
    EXPECT_STREQ(buf.c_str(), "alice,bob,carol,dave");
    // Exactly 20 bytes leaves no room for the terminator, so the call is refused.
    EXPECT_EQ(Hostapi_Get_User_Name_List(&buf[0], needed, &needed), HOST_E_TOO_LONG);
}

TEST_F(Accounts, HomesAndAccountFlags)
{
    char root_dir[512];
    ASSERT_EQ(Hostapi_Get_Home_Root_Dir_Path(sizeof root_dir, root_dir), 0);
    // The home root lies on volume 1, the volume the home share uses in the path tests.
    EXPECT_STREQ(root_dir, "/volume1/home");
    EXPECT_EQ(Hostapi_Is_Home_Share_Available_For_User(0, -1, "alice"), 0);
    // A disabled user and a user without a home both give HOST_E_NOT_FOUND, while an unknown user
    // gives HOST_E_NO_USER.
    EXPECT_EQ(Hostapi_Is_Home_Share_Available_For_User(0, -1, "carol"), HOST_E_NOT_FOUND);
    EXPECT_EQ(Hostapi_Is_Home_Share_Available_For_User(0, -1, "dave"), HOST_E_NOT_FOUND);
    struct stat st;
    // alice's home exists on disk with her uid, while dave's, added with blHome false, was never
    // made.
    ASSERT_EQ(stat(root.path("/volume1/home/alice").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 2001u);
    EXPECT_NE(stat(root.path("/volume1/home/dave").c_str(), &st), 0);

    // Access is 1 for an enabled user and 0 for disabled carol.
    EXPECT_EQ(Hostapi_Is_App_Accessible("alice", "lumaro"), 1);
    EXPECT_EQ(Hostapi_Is_App_Accessible("carol", "lumaro"), 0);
    EXPECT_EQ(Hostapi_Is_User_Administrator("bob"), 1);
    EXPECT_EQ(Hostapi_Is_User_Administrator("alice"), 0);
    // An unknown user is an error, not "not an administrator".
    EXPECT_EQ(Hostapi_Is_User_Administrator("nobody"), HOST_E_NO_USER);

    char port[16];
    // Reads one key of one section from the host's conf file into a 16-byte buffer.
    ASSERT_EQ(Hostapi_Get_Conf_File_String_Value(HOST_NAS_CONF, "Basic", "HttpExpire", port, sizeof port), 0);
    EXPECT_STREQ(port, "1800");
    // A conf file that does not exist gives HOST_E_NOT_FOUND, not HOST_E_LOOKUP.
    EXPECT_EQ(Hostapi_Get_Conf_File_String_Value("/etc/none.conf", "Basic", "x", port, sizeof port),
              HOST_E_NOT_FOUND);
}

TEST_F(Accounts, SharePrivilegeFollowsListThenAdministratorRule)
{
    // blAbsolute 0 means the path starts at the share name, as in /Photos or /home. blAbsolute 1
    // means the /volumeN form. The privilege value is 2 for read-write, 1 for read-only and 3 for
    // none.
    struct Case {
        const char* user;
        const char* path;
        int blAbsolute;
        int privilege;
    } cases[] = {
        {"alice", "/Photos/a.jpg", 0, 2},            // listed read-write
        {"alice", "/volume1/Archive/x", 1, 1},       // listed read-only
        {"alice", "/Private", 0, 3},                 // not listed, not administrator
        {"bob", "/Photos", 0, 2},                    // administrator, not listed
        {"bob", "/Private/x", 0, 3},                 // administrator listed with none
        {"carol", "/Photos/a.jpg", 0, 3},            // disabled
        {"alice", "/home/alice/ZeDuzov", 0, 2},      // own home
        {"alice", "/volume1/home/bob/x", 1, 3},      // another's home
        {"bob", "/home/alice/x", 0, 2},              // administrator in another's home
        {"dave", "/home/dave", 0, 3},                // no home of his own
    };
    // The rule order is: disabled gives 3; a listed value wins; an administrator gets 2; everyone
    // else gets 3. In homes, the owner and administrators get 2 and others get 3. ASSERT stops the
    // loop at the first failed call.
    for (const Case& c : cases) {
        int privilege = -1;
        ASSERT_EQ(Hostapi_Get_Share_Privilege(c.user, c.blAbsolute, c.path, &privilege), 0) << c.path;
        EXPECT_EQ(privilege, c.privilege) << c.user << " " << c.path;
    }
    int privilege = -1;
    // An unknown user and an unknown share give distinct codes, so neither is reported as
    // privilege 3.
    EXPECT_EQ(Hostapi_Get_Share_Privilege("nobody", 0, "/Photos", &privilege), HOST_E_NO_USER);
    EXPECT_EQ(Hostapi_Get_Share_Privilege("alice", 0, "/Nope/x", &privilege), HOST_E_SHARE_GONE);
}

TEST_F(Accounts, EffectivePermissionCombinesPrivilegeOwnerAndMode)
{
    // The bits read as 1 for read and 2 for write, so 3 is read-write. As owner, alice gets her rw
    // from 0600.
    Make("/volume1/Photos/alice600", 2001, 0600);
    Make("/volume1/Photos/root644", 0, 0644);
    Make("/volume1/Photos/root666", 0, 0666);
    Make("/volume1/Photos/root600", 0, 0600);
    Make("/volume1/Photos/group640", 0, 0640);
    // The owner stays root while the group becomes alice's primary gid 2001. So only the group
    // digit of 0640 applies to her, giving 1.
    ASSERT_EQ(chown(root.path("/volume1/Photos/group640").c_str(), 0, 2001), 0);
    // The folder is root's 0700, so alice lacks search on it. open666 inside then gives 0 despite
    // its own mode.
    Make("/volume1/Photos/closed", 0, 0700, true);
    Make("/volume1/Photos/closed/open666", 0, 0666);
    // The mode would give 3, but read-only privilege on Archive masks write, leaving 1.
    Make("/volume1/Archive/root666", 0, 0666);
    Make("/volume1/Private/root666", 0, 0666);
    // A home file owned by alice gives her 3. bob's 0666 file gives her 0, because others have
    // privilege 3 in his home.
    Make("/volume1/home/alice/mine", 2001, 0644);
    Make("/volume1/home/bob/his", 2002, 0666);
    // A link in a share alice may write that leads into a share she may not see.
    ASSERT_EQ(symlink("../Private/root666", root.path("/volume1/Photos/sneak").c_str()), 0);

    // Each case is judged through the absolute form, which is Permission's default.
    struct Case {
        const char* user;
        const char* path;
        int bits;
    } cases[] = {
        {"alice", "/volume1/Photos/alice600", 3},       // owner rw
        {"alice", "/volume1/Photos/root644", 1},        // other r
        {"alice", "/volume1/Photos/root666", 3},        // other rw
        {"alice", "/volume1/Photos/root600", 0},        // other nothing
        {"alice", "/volume1/Photos/group640", 1},       // group r
        {"alice", "/volume1/Photos/closed/open666", 0}, // no search right on the folder
        {"alice", "/volume1/Archive/root666", 1},       // read-only privilege masks write
        {"alice", "/volume1/Private/root666", 0},       // no privilege
        {"alice", "/volume1/Photos/sneak", 0},          // judged where the link leads
        {"alice", "/volume1/home/alice/mine", 3},
        {"alice", "/volume1/home/bob/his", 0},
        {"bob", "/volume1/Photos/root600", 3},          // administrator: privilege decides
        {"bob", "/volume1/Private/root666", 0},
        {"carol", "/volume1/Photos/root666", 0},        // disabled
    };
    // bob on root600 gets 3 though the mode gives others nothing. For an administrator, privilege
    // decides, and his listed 3 on Private gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(Permission(c.user, c.path), c.bits) << c.user << " " << c.path;

    // The virtual form gives the same bits, the share name matches in any case, and /home/alice
    // resolves to her home.
    EXPECT_EQ(Permission("alice", "/Photos/alice600", 0), 3);
    EXPECT_EQ(Permission("alice", "/photos/root644", 0), 1);
    EXPECT_EQ(Permission("alice", "/home/alice/mine", 0), 3);
    // A missing file is a negative return code, not bits 0.
    EXPECT_EQ(Permission("alice", "/volume1/Photos/missing"), -2);
    // An unknown user is reported as HOST_E_NO_USER, not bits 0.
    EXPECT_EQ(Permission("nobody", "/volume1/Photos/root666"), HOST_E_NO_USER);
    // ".." is refused outright rather than resolved, so a path cannot climb from Photos into
    // Private.
    EXPECT_EQ(Permission("alice", "/Photos/../Private/root666", 0), HOST_E_BAD_ARG);
}

TEST_F(Accounts, VirtualAndAbsolutePathsConvertBothWays)
{
    struct Case {
        const char* virt;
        const char* absolute;
    } pairs[] = {
        {"/Photos/a/b.jpg", "/volume1/Photos/a/b.jpg"},
        {"/Photos", "/volume1/Photos"},
        {"/Media/x.mov", "/volume2/Media/x.mov"},
        {"/home/alice/ZeDuzov/a", "/volume1/home/alice/ZeDuzov/a"},
        {"/home", "/volume1/home"},
    };
    // The buffer is reused as the output of both directions in each pair.
    char buf[4096];
    for (const Case& c : pairs) {
        // The loop passes a fifth argument of 0, while later calls omit it. Each pair must map
        // virtual to absolute and back exactly.
        ASSERT_EQ(Hostapi_Virtual_Path_To_Absolute_Path(0, c.virt, sizeof buf, buf, 0), 0) << c.virt;
        EXPECT_STREQ(buf, c.absolute);
        // c.absolute is a separate string, so writing into buf cannot disturb the input.
        ASSERT_EQ(Hostapi_Absolute_Path_To_Virtual_Path(0, c.absolute, sizeof buf, buf, 0), 0) << c.absolute;
        EXPECT_STREQ(buf, c.virt);
    }

    // Case of the share name is taken from the records; the share link view is accepted.
    ASSERT_EQ(Hostapi_Virtual_Path_To_Absolute_Path(0, "/photos//a/", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "/volume1/Photos/a");
    // An absolute path may also start at /share/<name>.
    ASSERT_EQ(Hostapi_Absolute_Path_To_Virtual_Path(0, "/share/Photos/a", sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "/Photos/a");

    // blVirtual chooses which direction is tried with the bad path.
    struct Bad {
        bool blVirtual;
        const char* path;
        int rc;
    } bad[] = {
        {true, "/Nope/a", HOST_E_SHARE_GONE},
        {true, "/", HOST_E_SHARE_GONE},
        {true, "/Photos/../Private", HOST_E_BAD_ARG},
        {true, "Photos/a", HOST_E_BAD_ARG},
        {false, "/volume2/Photos/a", HOST_E_SHARE_GONE},  // Photos lies on volume 1
        {false, "/volume1/photos/a", HOST_E_SHARE_GONE},  // folders keep the real case
        {false, "/tmp/a", HOST_E_SHARE_GONE},
        {false, "/volume1/Photos/./a", HOST_E_BAD_ARG},
    };
    // Outside a share gives HOST_E_SHARE_GONE. Malformed forms (relative, "." or "..") give
    // HOST_E_BAD_ARG. The absolute side does not fold case or move shares between volumes.
    for (const Bad& b : bad) {
        int rc = b.blVirtual ? Hostapi_Virtual_Path_To_Absolute_Path(0, b.path, sizeof buf, buf)
                             : Hostapi_Absolute_Path_To_Virtual_Path(0, b.path, sizeof buf, buf);
        EXPECT_EQ(rc, b.rc) << b.path;
    }
    // "/volume1/Photos/a" is 17 characters plus a terminator, so 18 bytes cannot fit in 10.
    EXPECT_EQ(Hostapi_Virtual_Path_To_Absolute_Path(0, "/Photos/a", 10, buf), HOST_E_TOO_LONG);

    char share[256];
    int home = -1;
    const char* rest = nullptr;
    const char* path = "/volume1/home/alice/ZeDuzov/a";
    // With 1, the absolute path is read. A home path yields share "home" and a home flag of 1, and
    // rest holds what follows /volume1/home.
    ASSERT_EQ(Get_Share_Name_From_Path_Ex(1, path, share, sizeof share, &home, &rest), 0);
    EXPECT_STREQ(share, "home");
    EXPECT_EQ(home, 1);
    EXPECT_STREQ(rest, "/alice/ZeDuzov/a");
    // With 0, the virtual path is read and the share name comes back in its stored case, with rest
    // "/a" and home 0.
    ASSERT_EQ(Get_Share_Name_From_Path_Ex(0, "/photos/a", share, sizeof share, &home, &rest), 0);
    EXPECT_STREQ(share, "Photos");
    EXPECT_EQ(home, 0);
    EXPECT_STREQ(rest, "/a");
}

TEST_F(Accounts, RecycleBinPathsAndMoves)
{
    // Only @Recycle directly under a share's top counts. One under a subfolder gives 0. In homes,
    // the user's own folder plays the share's top.
    EXPECT_EQ(Is_Path_The_Recycle_Bin_Dir_Or_Under_It("/Photos/@Recycle"), 1);
    EXPECT_EQ(Is_Path_The_Recycle_Bin_Dir_Or_Under_It("/Photos/@Recycle/a/b.jpg"), 1);
    EXPECT_EQ(Is_Path_The_Recycle_Bin_Dir_Or_Under_It("/Photos/a/@Recycle"), 0);
    EXPECT_EQ(Is_Path_The_Recycle_Bin_Dir_Or_Under_It("/home/alice/@Recycle/x"), 1);
    EXPECT_EQ(Is_Path_The_Recycle_Bin_Dir_Or_Under_It("/home/alice/x"), 0);
    // An unknown share is an error, not 0.
    EXPECT_EQ(Is_Path_The_Recycle_Bin_Dir_Or_Under_It("/Nope/@Recycle"), HOST_E_SHARE_GONE);

    // Photos was added without touching blRecycleBin and reports 1, while this share turns it off.
    HostShare plain;
    plain.strName = "Plain";
    plain.blRecycleBin = false;
    ASSERT_EQ(Host_Add_Share(plain), 0);
    // With 1, the path is absolute, and the answer follows the share holding it.
    EXPECT_EQ(Is_Share_Recycle_Bin_Enabled(1, "/volume1/Photos/a.jpg"), 1);
    EXPECT_EQ(Is_Share_Recycle_Bin_Enabled(1, "/volume1/Plain/a.jpg"), 0);

    // The subfolder is made on disk so the removal has a real a/b.jpg to move.
    ASSERT_EQ(mkdir(root.path("/volume1/Photos/a").c_str(), 0777), 0);
    Write_File(root.path("/volume1/Photos/a/b.jpg"), "one");
    // The file moves to @Recycle under the same share, keeping its path below the share: a/b.jpg
    // becomes @Recycle/a/b.jpg.
    ASSERT_EQ(Recycle_Remove_File(0, 0, "alice", "/volume1/Photos/a/b.jpg", 1), 0);
    Write_File(root.path("/volume1/Photos/a/b.jpg"), "two");
    // Once that name is taken in the bin, " (1)" goes before the extension, so b.jpg becomes b
    // (1).jpg.
    ASSERT_EQ(Recycle_Remove_File(0, 0, "alice", "/volume1/Photos/a/b.jpg", 1), 0);
    EXPECT_EQ(Read_File(root.path("/volume1/Photos/@Recycle/a/b.jpg")), "one");
    EXPECT_EQ(Read_File(root.path("/volume1/Photos/@Recycle/a/b (1).jpg")), "two");
    // The file is gone after two moves, so a third removal fails with -2. A folder gives -21.
    EXPECT_EQ(Recycle_Remove_File(0, 0, "alice", "/volume1/Photos/a/b.jpg", 1), -2);
    EXPECT_EQ(Recycle_Remove_File(0, 0, "alice", "/volume1/Photos/a", 1), -21);

    Write_File(root.path("/volume1/home/alice/c.jpg"), "home");
    // In a home, the bin sits in the user's own folder, not at the home share's top.
    ASSERT_EQ(Recycle_Remove_File(0, 0, "alice", "/volume1/home/alice/c.jpg", 1), 0);
    EXPECT_EQ(Read_File(root.path("/volume1/home/alice/@Recycle/c.jpg")), "home");
}

TEST_F(Accounts, ReadOnlySharesAndForcedRecycleResults)
{
    HostShare frozen;
    frozen.strName = "Frozen";
    frozen.blReadonly = true;
    // The share forces every recycle removal to return -5, after the stated delay.
    frozen.nRecycleResult = -5;
    frozen.nRecycleDelayMs = 1;
    ASSERT_EQ(Host_Add_Share(frozen), 0);
    // Read-only is judged per share, so a path in alice's home gives 0.
    EXPECT_EQ(Is_File_System_Readonly("/volume1/Frozen/a.jpg"), 1);
    EXPECT_EQ(Is_File_System_Readonly("/volume1/home/alice"), 0);

    Write_File(root.path("/volume1/Frozen/a.jpg"), "kept");
    // The forced result is returned and the file is left where it was.
    EXPECT_EQ(Recycle_Remove_File(0, 0, "alice", "/volume1/Frozen/a.jpg", 1), -5);
    EXPECT_EQ(Read_File(root.path("/volume1/Frozen/a.jpg")), "kept");
    HostShare read;
    // Lookup ignores case, and the read-only flag, forced result and delay are all read back as
    // stored.
    ASSERT_EQ(Host_Find_Share("frozen", read), 0);
    EXPECT_TRUE(read.blReadonly);
    EXPECT_EQ(read.nRecycleResult, -5);
    EXPECT_EQ(read.nRecycleDelayMs, 1);

    // A positive forced result such as 1 is refused at add time.
    frozen.nRecycleResult = 1;
    EXPECT_EQ(Host_Add_Share(frozen), -EINVAL);
}

TEST_F(Accounts, CifsExternalMountsAndArchives)
{
    // Only Media was added with the CIFS flag, and an unknown share is an error.
    EXPECT_EQ(CIFS_Info_Utility("/volume2/Media/x"), 1);
    EXPECT_EQ(CIFS_Info_Utility("/volume1/Photos/x"), 0);
    EXPECT_EQ(CIFS_Info_Utility("/volume1/Nope/x"), HOST_E_SHARE_GONE);
    char share[256];
    // The share name is written in its stored case into a buffer whose size the call is not given.
    EXPECT_EQ(Is_Path_Under_Cifs_Drive_Shared_Folder(0, "/media/x", share), 1);
    EXPECT_STREQ(share, "Media");

    // The external and encrypted flags are tested through the name, in any case, and through the
    // share record.
    HostShare usb;
    usb.strName = "Stick";
    usb.blExternal = true;
    usb.blEncrypted = true;
    ASSERT_EQ(Host_Add_Share(usb), 0);
    EXPECT_EQ(Is_External_Device_Share("Stick", 0, nullptr), 1);
    EXPECT_EQ(Is_External_Device_Share(1, "USBDisk1", 23, nullptr), 1);
    EXPECT_EQ(Is_External_Device_Share("Photos", 0, nullptr), 0);
    EXPECT_EQ(Is_Encrypted_Share("stick"), 1);
    _SHARE_INFO_* info = nullptr;
    // The record is allocated by the call and handed back through info. It is freed with
    // Release_Share_List once read.
    ASSERT_EQ(Get_Samba_Share("photos", &info), 0);
    EXPECT_STREQ(info->pszName, "Photos");
    // This form of the encrypted check takes the record instead of a name.
    EXPECT_EQ(Is_Encrypted_Share(info), 0);
    Release_Share_List(info);

    char device[32];
    // /share/Media resolves to the device of Media's volume.
    ASSERT_EQ(Is_Folder_Mounted("/share/Media", device, sizeof device), 0);
    EXPECT_STREQ(device, "volume2");
    _MOUNT_POINT_NODE_* points = nullptr;
    // One mount point is returned for the device, and the list is freed with its own release call.
    ASSERT_EQ(Get_Mount_Points_Of_Device(device, &points), 1);
    EXPECT_STREQ(points->pszMountPoint, "/volume2");
    Release_Mount_Point_List(points);
    EXPECT_EQ(Is_Folder_Mounted("/share/Nope", device, sizeof device), HOST_E_NO_SHARE);

    // Archive 3 is valid only once its folder exists in the root. /share/Vaultbay3 then resolves
    // to device archive3.
    EXPECT_EQ(Is_Nas_Archive_Id_Valid(3), 0);
    ASSERT_EQ(mkdir(root.path("/archive3").c_str(), 0755), 0);
    EXPECT_EQ(Is_Nas_Archive_Id_Valid(3), 1);
    ASSERT_EQ(Is_Folder_Mounted("/share/Vaultbay3", device, sizeof device), 0);
    EXPECT_STREQ(device, "archive3");
}

}  // namespace
