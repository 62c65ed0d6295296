// Natural-language search behind another process's search lock: the full minute's wait runs out.
#include "host/file_lock.h"
#include "host/fixture/fixture.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "smart/nli_search.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

TEST(NliSearchSlow, ALockNotHadWithinTheMinuteGivesItsErrorAndStillResumesTheDaemon)
{
    TestRoot root;
    ASSERT_EQ(0, Host_Prepare(Program_Dir()));
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t holder = fork();
    if (holder == 0) {
        int fd = -1;
        char ok = Get_File_Lock(LM_NLI_SEARCH_LOCK, 0, fd) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1)
            _exit(1);
        char byte;
        while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    char ok = 'n';
    ASSERT_EQ(1, read(ready[0], &ok, 1));
    ASSERT_EQ('y', ok);

    RAIIful_Json list(Json_List_Init());
    EXPECT_EQ(-37, NLI_Search("alice", "beach", 0, 0, 2000000000, list));
    EXPECT_EQ(std::vector<std::string>{"signal 12 visagent"}, Host_Action_Log_Lines());

    ASSERT_EQ(1, write(done[1], "x", 1));
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}
