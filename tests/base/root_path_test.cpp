// The path root: logical paths map under LUMARO_ROOT, system trees never do.
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

// Rooted cases gain the test root's folder in front, so "/etc/nas.conf" becomes root.dir() +
// "/etc/nas.conf"; device, system-binary, /proc and relative paths come back unchanged, and
// Lm_Unroot must turn either result back into the logical path.
TEST(RootPath, MapsLogicalPathsUnderTheRootAndBack)
{
    TestRoot root;
    struct { const char* logical; bool rooted; } cases[] = {
        {"/usr/local/Pkghub/lumaro/etc/lumaro.db", true},
        {"/etc/nas.conf", true},
        {"/volume1/Photos/a.jpg", true},
        {"/share/Photos", true},
        {"/usr/builtin/bin/thumbnail", true},
        {"/var/run/thumbnail-busy-lock", true},
        {"/dev/null", false},
        {"/bin/stat", false},
        {"/usr/bin/killall", false},
        {"/proc/self/stat", false},
        {"relative/path", false},
    };
    for (auto& c : cases) {
        std::string real = Lm_Path(c.logical);
        EXPECT_EQ(real, c.rooted ? root.dir() + c.logical : std::string(c.logical)) << c.logical;
        EXPECT_EQ(Lm_Unroot(real), c.logical) << c.logical;
    }
    // Lm_Install_Path takes a name relative to the install folder, and that folder itself lies
    // under the root.
    EXPECT_EQ(Lm_Install_Path("etc/setting.conf"), root.dir() + "/usr/local/Pkghub/lumaro/etc/setting.conf");
}

TEST(RootPath, UnsetRootUsesTheRealPaths)
{
    // The value is copied because unsetenv may invalidate the string getenv returned; it is set
    // again only if it was set, so later tests keep the root they started with.
    const char* old = getenv("LUMARO_ROOT");
    std::string saved = old ? old : "";
    unsetenv("LUMARO_ROOT");
    EXPECT_EQ(Lm_Path("/volume1/x"), "/volume1/x");
    EXPECT_EQ(Lm_Unroot("/volume1/x"), "/volume1/x");
    if (old)
        setenv("LUMARO_ROOT", saved.c_str(), 1);
}

TEST(RootPath, RealpathComesBackLogical)
{
    TestRoot root;
    mkdir(root.path("/volume1/Photos").c_str(), 0755);
    std::string resolved;
    // The ".." is resolved on the real folder, yet the answer is the logical path without the
    // root's prefix; a missing path gives a negative result.
    ASSERT_EQ(Lm_Realpath("/volume1/Photos/../Photos", resolved), 0);
    EXPECT_EQ(resolved, "/volume1/Photos");
    EXPECT_LT(Lm_Realpath("/volume1/missing", resolved), 0);

    // Links anywhere on the way are followed; a file is no folder.
    mkdir(root.path("/volume1/Photos/trip").c_str(), 0755);
    Write_File(root.path("/volume1/Photos/trip/a.jpg"), "x");
    // Both link targets are relative, "Photos/trip" from /volume1 and "a.jpg" from its own folder,
    // so "/volume1/Link/b.jpg" reaches a.jpg through two links.
    ASSERT_EQ(symlink("Photos/trip", root.path("/volume1/Link").c_str()), 0);
    ASSERT_EQ(symlink("a.jpg", root.path("/volume1/Photos/trip/b.jpg").c_str()), 0);
    struct { const char* path; const char* expected; int rc; } cases[] = {
        {"/volume1/Link", "/volume1/Photos/trip", 0},
        {"/volume1/Link/a.jpg", "/volume1/Photos/trip/a.jpg", 0},
        {"/volume1/Link/b.jpg", "/volume1/Photos/trip/a.jpg", 0},
        {"/volume1/Photos/trip/a.jpg/", nullptr, -ENOTDIR},
        {"/volume1/Link/missing", nullptr, -ENOENT},
    };
    for (const auto& c : cases) {
        resolved.clear();
        EXPECT_EQ(Lm_Realpath(c.path, resolved), c.rc) << c.path;
        if (c.expected) {
            EXPECT_EQ(resolved, c.expected) << c.path;
        }
    }
}

TEST(RootPath, TestRootIsTraversableByEveryone)
{
    TestRoot root;
    struct stat st;
    ASSERT_EQ(stat(root.dir().c_str(), &st), 0);
    // The root must be 0755 so another account can traverse it, as the reach test running as alice
    // needs.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(stat(root.path("/usr/local/Pkghub/lumaro/etc").c_str(), &st), 0);
}
