// Locks by path: exclusion between real processes, reentrancy, lock files kept apart from the
// target, and use by a process that switched to another user. Logical paths under a test root.
#include "host/file_lock.h"
#include "host/host_util.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char* kTarget = "/volume1/Photos/a.jpg";

// Runs fn in a forked child and hands back its exit status (fn's result, 0..255).
static int in_child(const std::function<int()>& fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn() & 255);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child's answer to a short-wait lock request, as a positive number (37 = busy).
static int child_try_lock(const char* path)
{
    return in_child([path] {
        int fd = -1;
        int rc = Get_File_Lock(path, 50, fd);
        if (rc == 0)
            Release_File_Lock(fd);
        return -rc;
    });
}

TEST(FileLock, AnotherProcessIsRefusedWhileHeld)
{
    TestRoot root;
    RAIIful::Lock lock;
    ASSERT_EQ(lock.Get(kTarget), 0);
    EXPECT_EQ(child_try_lock(kTarget), 37);
    EXPECT_EQ(in_child([] {
        RAIIful::Lock mine;
        return -mine.Get(kTarget, 30);
    }), 37);
    // A child's inherited copies hold nothing: releasing them leaves the parent's lock alone.
    int inherited_fd = -1;
    ASSERT_EQ(Get_File_Lock(kTarget, 0, inherited_fd), 0); // second hold, same descriptor
    EXPECT_EQ(in_child([&lock, inherited_fd] {
        lock.Release();
        return -Release_File_Lock(inherited_fd);
    }), 22);
    EXPECT_EQ(child_try_lock(kTarget), 37);
    EXPECT_EQ(Release_File_Lock(inherited_fd), 0);
    lock.Release();
    EXPECT_EQ(child_try_lock(kTarget), 0);
}

TEST(FileLock, ReentrantWithinOneProcess)
{
    TestRoot root;
    int fd1 = -1, fd2 = -1;
    ASSERT_EQ(Get_File_Lock(kTarget, 0, fd1), 0);
    ASSERT_EQ(Get_File_Lock("/volume1//Photos/./a.jpg", 0, &fd2), 0); // the same path
    EXPECT_EQ(fd1, fd2);
    EXPECT_EQ(Release_File_Lock(fd1), 0);
    EXPECT_EQ(child_try_lock(kTarget), 37); // one hold left
    EXPECT_EQ(Release_File_Lock(fd2), 0);
    EXPECT_EQ(child_try_lock(kTarget), 0);
    EXPECT_EQ(Release_File_Lock(fd2), -22);
    EXPECT_EQ(Get_File_Lock("", 0, fd1), -22);
    EXPECT_EQ(fd1, -1);
}

TEST(FileLock, TargetAndItsFolderAreNeverTouched)
{
    TestRoot root;
    mode_t old_mask = umask(077);
    std::string real = root.path(kTarget);
    std::string folder = root.path("/volume1/Photos");
    mkdir(folder.c_str(), 0755);
    Write_File(real, "jpeg bytes");
    struct stat before, after;
    ASSERT_EQ(stat(real.c_str(), &before), 0);
    std::vector<std::string> names = Folder_Names(folder);

    RAIIful::Lock lock, absent;
    ASSERT_EQ(lock.Get(kTarget), 0);
    ASSERT_EQ(absent.Get("/volume1/Photos/not-there.jpg"), 0);
    ASSERT_EQ(stat(real.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtime, before.st_mtime);
    EXPECT_EQ(Read_File(real), "jpeg bytes");
    EXPECT_EQ(Folder_Names(folder), names);

    std::string lock_dir = root.path(LM_LOCK_DIR);
    EXPECT_EQ(Lock_File_Path(kTarget), lock_dir + "/%2Fvolume1%2FPhotos%2Fa.jpg");
    struct stat st;
    ASSERT_EQ(stat(lock_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    ASSERT_EQ(stat(Lock_File_Path(kTarget).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    umask(old_mask);

    // Escaping keeps distinct paths apart; the real form of a path is the same lock.
    EXPECT_NE(Lock_File_Path("/a%2Fb"), Lock_File_Path("/a/b"));
    EXPECT_EQ(Lock_File_Path(Lm_Path(kTarget).c_str()), Lock_File_Path(kTarget));
    std::string long_path = "/volume1/" + std::string(400, 'x');
    std::string long_lock = Lock_File_Path(long_path.c_str());
    EXPECT_LE(long_lock.size() - lock_dir.size() - 1, 255u);
    EXPECT_NE(long_lock, Lock_File_Path((long_path + "y").c_str()));
    RAIIful::Lock long_held;
    EXPECT_EQ(long_held.Get(long_path), 0);
}

TEST(FileLock, ProcessSwitchedToAnotherUserCanLock)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch users";
    TestRoot root;
    {
        RAIIful::Lock made_by_root; // the folder and this lock file belong to root
        ASSERT_EQ(made_by_root.Get(kTarget), 0);
    }
    const char* fresh = "/volume1/Photos/b.jpg";
    EXPECT_EQ(in_child([fresh] {
        if (setegid(12345) != 0 || seteuid(12345) != 0)
            return 90;
        RAIIful::Lock a, b;
        if (a.Get(kTarget, 1000) != 0)
            return 91;
        if (b.Get(fresh, 1000) != 0)
            return 92;
        struct stat st;
        if (stat(Lock_File_Path(fresh).c_str(), &st) != 0 || st.st_uid != 12345 || (st.st_mode & 07777) != 0666)
            return 93;
        return 0;
    }), 0);
    RAIIful::Lock again;
    EXPECT_EQ(again.Get(fresh, 1000), 0); // root uses the lock file the user made
}

TEST(FileLock, WaitingRequestsGetTheLockOnceTheHolderLetsGo)
{
    TestRoot root;
    for (int timeout : {-1, 10000}) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t pid = fork();
        if (pid == 0) {
            int fd = -1;
            if (Get_File_Lock(kTarget, 0, fd) != 0)
                _exit(1);
            (void)!write(ready[1], "x", 1);
            Sleep_MSec(200);
            _exit(0); // the lock ends with the process
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        int fd = -1;
        EXPECT_EQ(Get_File_Lock(kTarget, timeout, fd), 0) << timeout;
        EXPECT_EQ(Release_File_Lock(fd), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(status, 0);
    }
}
