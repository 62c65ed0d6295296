// The face-cover expiry while another process holds the cover index's lock: the run waits the
// host lock's whole time-out, so it is a slow case.
#include "tests/smartapps/visagent_world.h"

#include "host/file_lock.h"
#include "smart/facelib.h"
#include "tests/support/child_lock_holder.h"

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
    Child_Lock_Holder holder([](const Child_Lock_Holder::Hold& hold) {
        RAIIful::Lock lock;
        hold(lock.Get(LM_FACE_COVER_INDEX) == 0);
    });
    ASSERT_TRUE(holder.Held());
    std::string out;
    EXPECT_EQ(Run_Program({Lm_Path(LM_VISAGENT_PROGRAM), "-remove_expired_cache"}, &out), 0);
    holder.Release();
    EXPECT_EQ(Read_File(Lm_Path(LM_FACE_COVER_INDEX)), index);
    EXPECT_EQ(Folder_Names(Lm_Path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping", "v1:7_1_a"}));
}

}  // namespace
