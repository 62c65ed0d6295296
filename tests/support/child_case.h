// A check that must run in a process of its own (it lays the heap out, or hands SQLite another
// allocator): it runs in a forked child, whose exit code tells what it found (0 when it held).
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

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
