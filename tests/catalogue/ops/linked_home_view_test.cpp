// View 1 after a file event named through a link from a share into a home: the home's photo stays
// its owner's, and the share's other users do not see it.
#include "catalogue/indexing/event_dispatcher.h"
#include "catalogue/indexing/file_event.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/ops/timeline.h"
#include "tests/support/read_model_fixture.h"
#include "tests/support/media_maker.h"

#include <unistd.h>

namespace {

// The fixture gives alice and bob read-write on Photos but makes Photos a media source only for
// bob, and puts the one photo in alice's home folder.
class Linked_Home : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        add_user("alice", 2001);
        add_user("bob", 2002);
        add_share("Photos", {{"alice", 2}, {"bob", 2}});
        init_user("alice");
        init_user("bob");
        ASSERT_GE(Add_Database_User_Media_Source("bob", "Photos", "/volume1/Photos"), 0);
        ASSERT_EQ(Host_Make_Folders("/volume1/Photos", 0755), 0);
        ASSERT_EQ(Host_Make_Folders("/volume1/home/alice/ZeDuzov", 0755), 0);
        std::string made = Make_Image("x.jpg", {"-DateTimeOriginal=2021:03:04 05:06:07"});
        // The photo is moved into the home before either folder is batched, so indexing finds it
        // only under the home path.
        ASSERT_EQ(rename(Lm_Path(made).c_str(), Lm_Path("/volume1/home/alice/ZeDuzov/x.jpg").c_str()), 0);
        ASSERT_EQ(Batch_Folder("/volume1/home/alice/ZeDuzov"), 0);
        ASSERT_EQ(Batch_Folder("/volume1/Photos"), 0);
        // The link from Photos into the home is made after both batches, so the share's index has
        // never seen the photo through it.
        ASSERT_EQ(symlink(Lm_Path("/volume1/home/alice/ZeDuzov").c_str(), Lm_Path("/volume1/Photos/alice").c_str()), 0);
    }

    // The year keys of a user's view 1 with their counts.
    static std::string Years(const char* user)
    {
        RAIIful_Json span(json_object_new_object());
        EXPECT_EQ(Timeline_Span(user, 3, 1, span.Get()), 0);
        // Plain output keeps the compared text free of spaces, so an empty view compares as
        // exactly {}.
        return json_object_to_json_string_ext(span.Get(), JSON_C_TO_STRING_PLAIN);
    }
};

TEST_F(Linked_Home, CreateEventThroughTheLinkLeavesThePhotoToItsOwner)
{
    ASSERT_EQ(Years("alice"), "{\"2021\":1}");
    ASSERT_EQ(Years("bob"), "{}");
    struct stat st;
    // The event carries the inode of the file in the home, the same file alice's index already
    // holds.
    ASSERT_EQ(stat(Lm_Path("/volume1/home/alice/ZeDuzov/x.jpg").c_str(), &st), 0);
    libcontent::_file_event_ event;
    libcontent::Initialize_Event(&event);
    event.idEventType = libcontent::idCreate;
    event.idInode = (uint64_t)st.st_ino;
    // The path names the file through the link inside Photos rather than through the home.
    snprintf(event.szFilePath, sizeof event.szFilePath, "%s", "/volume1/Photos/alice/x.jpg");

    EXPECT_EQ(Sync_LM_Database_Event(&event, nullptr), 0);
    EXPECT_EQ(Years("alice"), "{\"2021\":1}");
    EXPECT_EQ(Years("bob"), "{}");
}

}  // namespace
