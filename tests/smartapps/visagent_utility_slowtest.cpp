// The face-cover expiry while another process holds the cover index's lock: the run waits the
// host lock's whole time-out, so it is a slow case.
#include "tests/smartapps/visagent_world.h"

#include "host/file_lock.h"
#include "smart/facelib.h"

#include <ctime>

namespace {

class VisagentUtilitySlow : public VisagentWorld {};

TEST_F(VisagentUtilitySlow, ExpiryWithTheIndexLockedChangesNothingAndStillExitsZero)
{
    std::string index = "{\"v1:7\": {\"checksum\": \"a\", \"atime\": " +
                        std::to_string((long long)time(nullptr) - 3000000) + "}}";
    Write_File(Lm_Path(LM_FACE_COVER_INDEX), index);
    Write_File(Lm_Path(LM_FACE_COVER_DIR "/v1:7_1_a"), "jpeg");
    // The lock is held by a child: this process's own holds would not keep the program out.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        RAIIful::Lock lock;
        char byte = lock.Get(LM_FACE_COVER_INDEX) == 0 ? 1 : 0;
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);
    std::string out;
    EXPECT_EQ(Run_Program({Lm_Path(LM_VISAGENT_PROGRAM), "-remove_expired_cache"}, &out), 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(Read_File(Lm_Path(LM_FACE_COVER_INDEX)), index);
    EXPECT_EQ(Folder_Names(Lm_Path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping", "v1:7_1_a"}));
}

}  // namespace
