// The host thumbnail queue as the re-scheduling job sees it: its count, the hold that keeps the worker
// off it, and the tool's own line in the host action log for every run.
#include "tests/support/media_maker.h"

#include "base/root_path.h"
#include "host/fixture/fixture.h"
#include "host/fixture/thumbnail_switches.h"
#include "host/processes.h"
#include "host/records.h"
#include "host/thumbnail.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each test gets a fresh TestRoot with the host prepared and /volume1/Photos/sub made before any
// image is placed there.
class ThumbnailQueueHold : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Host_Prepare(Program_Dir()), 0);
        ASSERT_EQ(Host_Make_Folders("/volume1/Photos/sub", 0755), 0);
    }

    // Makes a source image named "src-" plus the counter plus the extension of name, then renames
    // it into /volume1/Photos; e.g. a second call with "b.png" makes "src-2.png". "sub/c.jpg"
    // lands in the subfolder.
    static std::string Image(const std::string& name)
    {
        std::string dest = "/volume1/Photos/" + name;
        EXPECT_EQ(rename(Lm_Path(Make_Image("src-" + std::to_string(++made_) + name.substr(name.rfind('.')))).c_str(), Lm_Path(dest).c_str()), 0);
        return dest;
    }

    // Passing null as the first argument asks Stat_Thumbnail_Schedule for the count with no volume
    // named; -1 remains if the call leaves count unset.
    static long long Queued()
    {
        long long count = -1;
        EXPECT_EQ(Stat_Thumbnail_Schedule(nullptr, &count), 0);
        return count;
    }

    TestRoot root_;
    // Static, so it keeps counting across every test in the process and source names never repeat.
    static int made_;
};
int ThumbnailQueueHold::made_ = 0;

TEST_F(ThumbnailQueueHold, AHeldQueueIsCountedAndLeftAloneUntilReleased)
{
    EXPECT_EQ(Queued(), 0);  // no volume has a queue yet
    ASSERT_EQ(Schedule_Thumbnail(Image("a.jpg").c_str(), nullptr), 0);
    ASSERT_EQ(Schedule_Thumbnail(Image("b.png").c_str(), nullptr), 0);
    EXPECT_EQ(Queued(), 2);

    // With the hold set, a worker pass handles nothing and both entries stay queued.
    ASSERT_EQ(Host_Set_Thumbnail_Hold(true), 0);
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 0);
    EXPECT_EQ(Queued(), 2);

    ASSERT_EQ(Host_Set_Thumbnail_Hold(false), 0);
    // Once released, the same pass handles both entries, returns 2 and empties the queue.
    EXPECT_EQ(Thumbnail_Work_Queue(nullptr), 2);
    EXPECT_EQ(Queued(), 0);
    // Both arguments null is refused with -22.
    EXPECT_EQ(Stat_Thumbnail_Schedule(nullptr, nullptr), -22);
}

TEST_F(ThumbnailQueueHold, EveryToolRunIsLoggedWithItsArguments)
{
    std::string file = Image("a b.jpg");
    Image("sub/c.jpg");
    // The pace is set to 1 for these runs and put back to 0 at the end; a negative pace is refused
    // with -22.
    ASSERT_EQ(Host_Set_Thumbnail_Pace(1), 0);
    EXPECT_EQ(Run_Program({Program("thumbnail"), "-schedule", file}), 0);
    EXPECT_EQ(Run_Program({Program("thumbnail"), "-batch", "/volume1/Photos/sub"}), 0);
    // -status on a file that does not exist exits 1, yet its run is still logged.
    EXPECT_EQ(Run_Program({Program("thumbnail"), "-status", "/volume1/Photos/none.jpg"}), 1);
    // Each line is the tool name and its arguments joined by spaces; the space inside "a b.jpg" is
    // kept as it is.
    std::vector<std::string> expected = {"thumbnail -schedule /volume1/Photos/a b.jpg",
                                         "thumbnail -batch /volume1/Photos/sub",
                                         "thumbnail -status /volume1/Photos/none.jpg"};
    EXPECT_EQ(Host_Action_Log_Lines(), expected);
    // The two queued entries come from the -schedule and -batch runs.
    EXPECT_EQ(Queued(), 2);
    EXPECT_EQ(Host_Set_Thumbnail_Pace(-1), -22);
    EXPECT_EQ(Host_Set_Thumbnail_Pace(0), 0);
}

} // namespace
