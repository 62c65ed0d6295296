// Natural-language search behind another process's search lock: the full minute's wait runs out.
#include "host/file_lock.h"
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "smart/nli_search.h"
#include "tests/support/child_lock_holder.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// No wait override is set here, so NLI_Search waits out its full minute behind the child's lock
// before returning -37.
TEST(NliSearchSlow, ALockNotHadWithinTheMinuteGivesItsErrorAndStillResumesTheDaemon)
{
    TestRoot root;
    ASSERT_EQ(0, Host_Prepare(Program_Dir()));
    // Held() is asserted before searching, so the child already owns the lock when the search asks
    // for it.
    Child_Lock_Holder holder([](const Child_Lock_Holder::Hold& hold) {
        int fd = -1;
        hold(Get_File_Lock(LM_NLI_SEARCH_LOCK, 0, fd) == 0);
    });
    ASSERT_TRUE(holder.Held());

    RAIIful_Json list(Json_List_Init());
    EXPECT_EQ(-37, NLI_Search("alice", "beach", 0, 0, 2000000000, list));
    // Only the resume signal is logged; the pause is never sent, but the resume still is.
    EXPECT_EQ(std::vector<std::string>{"signal 12 visagent"}, Host_Action_Log_Lines());
}
