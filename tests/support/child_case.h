// A check that must run in a process of its own (it lays the heap out, or hands SQLite another
// allocator): it runs in a forked child, whose exit code tells what it found (0 when it held).
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

inline void Expect_Child_Check_Holds(int (*fnCheck)())
{
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(fnCheck());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// For a child's check, which ends by _exit (the threads parked here stay): caps the process's address
// space a little above what it maps now, so that a new thread's stack (8 MB) cannot be had while small
// allocations still can. False if a thread still starts. AddressSanitizer reserves terabytes of shadow
// up front, so a sanitized build cannot run such a check.
inline bool Leave_No_Room_For_A_Thread()
{
    // A thread's stack is taken from those the C library kept of ended threads (the forked parent's
    // among them) before any is mapped: parked threads hold every kept one first.
    for (int i = 0; i < 16; ++i)
        std::thread([]() {
            for (;;)
                pause();
        }).detach();
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return false;
    char line[256];
    unsigned long kib = 0;
    while (fgets(line, sizeof line, status) != nullptr)
        if (strncmp(line, "VmSize:", 7) == 0)
            kib = strtoul(line + 7, nullptr, 10);
    fclose(status);
    if (kib == 0)
        return false;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = (kib + 2048) * 1024;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    // The cap must be what stops a thread here, or the check would prove nothing.
    try {
        std::thread([]() {}).join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

// Runs fnCheck in a forked child that cannot start another thread (Leave_No_Room_For_A_Thread); its
// exit code tells what it found, as for Expect_Child_Check_Holds. Skipped in a sanitized build.
inline void Expect_Check_Holds_Without_A_Thread(int (*fnCheck)())
{
#if defined(__SANITIZE_ADDRESS__)
    (void)fnCheck;
    GTEST_SKIP() << "the address space cannot be capped under AddressSanitizer";
#else
    // The child is a copy of this process: it finds the check here.
    static int (*check)() = nullptr;
    check = fnCheck;
    Expect_Child_Check_Holds([]() { return Leave_No_Room_For_A_Thread() ? check() : 2; });
#endif
}
