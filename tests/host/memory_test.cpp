// The host's memory figures: the kernel's, or those that hostctl pinned for the root.
#include "host/fixture/fixture.h"
#include "host/memory.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

TEST(HostMemory, KernelFiguresUntilHostctlPinsThem)
{
    TestRoot root;
    ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
    unsigned long long total = 0, available = 0;
    ASSERT_EQ(Get_Total_Available_Memory(&total, &available), 1);
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    EXPECT_EQ(Get_Total_Available_Memory(nullptr, &available), -22);

    ASSERT_EQ(Run_Program({Program("hostctl"), "memory", "set", "4000000", "1100000"}), 0);
    ASSERT_EQ(Get_Total_Available_Memory(&total, &available), 1);
    EXPECT_EQ(total, 4000000u);
    EXPECT_EQ(available, 1100000u);

    // Refused pins leave the record as it was.
    for (auto args : {std::vector<std::string>{"1000", "2000"}, {"x", "1"}, {"1000"}}) {
        std::vector<std::string> argv = {Program("hostctl"), "memory", "set"};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(Run_Program(argv, nullptr, nullptr), 2) << args[0];
    }
    ASSERT_EQ(Get_Total_Available_Memory(&total, &available), 1);
    EXPECT_EQ(available, 1100000u);

    // A record without one figure is no figure at all: the outputs stay.
    Write_File(root.path(HOST_MEMORY_RECORD), "MemTotal: 2000 kB\nMemFree: 1000 kB\n");
    EXPECT_EQ(Get_Total_Available_Memory(&total, &available), -5);
    EXPECT_EQ(total, 4000000u);

    ASSERT_EQ(Run_Program({Program("hostctl"), "memory", "clear"}), 0);
    ASSERT_EQ(Get_Total_Available_Memory(&total, &available), 1);
    EXPECT_NE(total, 2000u);
}
