// Switching to host accounts: the effective ids follow the records' uid and gid and come
// back to root; children drop their ids for good. Needs root (skipped otherwise).
#include "host/fixture/fixture.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"
#include "host/user_switch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class UserSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (getuid() != 0)
            GTEST_SKIP() << "user switching needs root";
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        for (auto [name, id] : {std::pair<const char*, unsigned>{"alice", 2001}, {"bob", 2002}}) {
            HostUser u;
            u.strName = name;
            u.uid = id;
            u.gid = id + 1000;
            ASSERT_EQ(Host_Add_User(u), 0);
        }
        // A folder only root may write into.
        ASSERT_EQ(mkdir(root.path("/rootonly").c_str(), 0755), 0);
    }

    void TearDown() override { ChCurProc_To_Root(); }

    static std::vector<gid_t> Groups()
    {
        std::vector<gid_t> groups(getgroups(0, nullptr));
        getgroups(groups.size(), groups.data());
        return groups;
    }

    TestRoot root;
};

TEST_F(UserSwitch, EffectiveIdsFollowTheAccountAndComeBack)
{
    std::vector<gid_t> rootGroups = Groups();
    ASSERT_EQ(ChCurProc_Uid_and_Gid(-1, "alice"), 0);
    EXPECT_EQ(geteuid(), 2001u);
    EXPECT_EQ(getegid(), 3001u);
    EXPECT_EQ(getuid(), 0u);
    EXPECT_EQ(Groups(), std::vector<gid_t>{3001});
    // The switch is real: root's folder is closed now.
    EXPECT_NE(mkdir(Lm_Path("/rootonly/x").c_str(), 0755), 0);
    EXPECT_EQ(errno, EACCES);

    // From one account straight to another.
    ASSERT_EQ(ChCurProc_Uid_and_Gid(1, "bob"), 0);
    EXPECT_EQ(geteuid(), 2002u);
    EXPECT_EQ(getegid(), 3002u);

    ASSERT_EQ(ChCurProc_To_Root(), 0);
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
    EXPECT_EQ(Groups(), rootGroups);
    EXPECT_EQ(mkdir(Lm_Path("/rootonly/x").c_str(), 0755), 0);

    EXPECT_EQ(ChCurProc_Uid_and_Gid(-1, "nobody"), HOST_E_NO_USER);
    EXPECT_EQ(geteuid(), 0u);
}

TEST_F(UserSwitch, ChildDropsItsIdsForGood)
{
    std::string home = Lm_Path("/volume1/home/alice/made");
    int rc = Run_As_User("alice", [&]() -> int {
        if (getuid() != 2001 || geteuid() != 2001 || getgid() != 3001)
            return 10;
        if (setuid(0) == 0 || seteuid(0) == 0)
            return 11;
        // Without a real uid of 0 the switch calls do nothing.
        if (ChCurProc_Uid_and_Gid(-1, "bob") != 0 || geteuid() != 2001)
            return 12;
        if (mkdir(home.c_str(), 0755) != 0)
            return 13;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 2001u);
    EXPECT_EQ(st.st_gid, 3001u);
    EXPECT_EQ(Run_As_User("alice", [] { return 7; }), -7);
    EXPECT_EQ(Run_As_User("nobody", [] { return 0; }), HOST_E_NO_USER);

    // The same through a program, also from a process switched to another account.
    ASSERT_EQ(ChCurProc_Uid_and_Gid(-1, "bob"), 0);
    int status = -1;
    std::string out;
    ASSERT_EQ(Run_Argv_As_User("alice", {"/usr/bin/id", "-u", "-r"}, &status, &out), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "2001\n");
    ASSERT_EQ(ChCurProc_To_Root(), 0);
    EXPECT_EQ(geteuid(), 0u);
}

TEST_F(UserSwitch, ThreadTakesTheAccountsIdsWhileTheProcessKeepsItsOwn)
{
    // From a process switched to another account, as a caller in the middle of a user's work.
    ASSERT_EQ(ChCurProc_Uid_and_Gid(-1, "bob"), 0);
    std::string made = Lm_Path("/volume1/home/alice/made-in-thread");
    std::string closed = Lm_Path("/rootonly/x");
    int rc = Run_As_User_In_Thread("alice", [&]() -> int {
        if (getuid() != 2001 || geteuid() != 2001 || getgid() != 3001 || Groups() != std::vector<gid_t>{3001})
            return 10;
        if (mkdir(closed.c_str(), 0755) == 0 || errno != EACCES)
            return 11;
        return mkdir(made.c_str(), 0755) == 0 ? 0 : 12;
    });
    EXPECT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 2001u);
    EXPECT_EQ(st.st_gid, 3001u);
    EXPECT_EQ(getuid(), 0u);
    EXPECT_EQ(geteuid(), 2002u);
    EXPECT_EQ(Groups(), std::vector<gid_t>{3002});
    ASSERT_EQ(ChCurProc_To_Root(), 0);
    EXPECT_EQ(mkdir(closed.c_str(), 0755), 0);

    EXPECT_EQ(Run_As_User_In_Thread("alice", [] { return 7; }), 7);
    EXPECT_EQ(Run_As_User_In_Thread("nobody", [] { return 0; }), HOST_E_NO_USER);
}

// mkdir -p as the account: missing parents made and owned by it, what is there kept, and a part
// that is no folder or not the account's to write refused with mkdir's status 1, nothing made.
TEST_F(UserSwitch, FoldersMadeAsTheAccountAsMkdirParentsMakesThem)
{
    ASSERT_EQ(mkdir(Lm_Path("/volume1/home/alice/kept").c_str(), 0700), 0);
    FILE* file = fopen(Lm_Path("/volume1/home/alice/file").c_str(), "w");
    ASSERT_NE(file, nullptr);
    fclose(file);
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/volume1/home/alice/a/b//c/", 0},
        {"/volume1/home/alice/kept", 0},
        {"/volume1/home/alice/file", 1},
        {"/volume1/home/alice/file/under", 1},
        {"/rootonly/x/y", 1},
    };
    for (const auto& c : cases) {
        int status = -1;
        EXPECT_EQ(Make_Folders_As_User("alice", Lm_Path(c.path), &status, true), 0) << c.path;
        EXPECT_EQ(status, c.status) << c.path;
    }
    for (const char* made : {"/volume1/home/alice/a", "/volume1/home/alice/a/b/c"}) {
        struct stat st;
        ASSERT_EQ(stat(Lm_Path(made).c_str(), &st), 0) << made;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
        EXPECT_EQ(st.st_uid, 2001u) << made;
        EXPECT_EQ(st.st_gid, 3001u) << made;
    }
    struct stat st;
    EXPECT_NE(stat(Lm_Path("/rootonly/x").c_str(), &st), 0);
    EXPECT_EQ(Make_Folders_As_User("nobody", Lm_Path("/volume1/x"), nullptr, true), HOST_E_NO_USER);
}

}  // namespace
