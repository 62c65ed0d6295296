// intake against hostile callers, run as the web server runs it: uploads that overwrite files the
// uploader may not write, and bodies that never come.
#include "tests/transfer/cgi_child.h"
#include "tests/transfer/intake_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class IntakeHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/up/private.jpg", "2020:01:01 10:00:00", "navy");
        world.Photo("/volume1/Photos/up/open.jpg", "2020:01:02 10:00:00", "teal");
        world.Serve();
        // bob writes Photos too; alice's private.jpg is hers alone, open.jpg anybody's.
        world.Hostctl({"share", "privilege", "Photos", "bob", "2"});
        ASSERT_EQ(chmod(world.root.path("/volume1/Photos/up").c_str(), 0777), 0);
        ASSERT_EQ(chown(world.root.path("/volume1/Photos/up/private.jpg").c_str(), 2001, 2001), 0);
        ASSERT_EQ(chmod(world.root.path("/volume1/Photos/up/private.jpg").c_str(), 0600), 0);
        ASSERT_EQ(chmod(world.root.path("/volume1/Photos/up/open.jpg").c_str(), 0666), 0);
        bob = world.Sid("bob");
        up = IntakeWorld::Folder_Id("/volume1/Photos/up");
    }

    std::string Overwrite(const std::string& name, const std::string& data)
    {
        return world.Answer(bob + "act=uploadFile&overwrite=true&fileName=" + Url(name) +
                                "&size=" + std::to_string(data.size()) + "&folderId=" + Url(up),
                            Multipart_Body({}, name, data));
    }

    long long Inode(const std::string& logical)
    {
        struct stat st;
        return lstat(world.root.path(logical).c_str(), &st) == 0 ? (long long)st.st_ino : -1;
    }

    IntakeWorld world;
    std::string bob, up;
};

TEST_F(IntakeHostile, AnOverwriteNeedsTheWriteRightOnTheFileAndSendsItToTheRecycleBin)
{
    const std::string mine = Read_File(world.root.path("/volume1/Photos/up/private.jpg"));
    EXPECT_EQ(Overwrite("private.jpg", "bob's bytes"), Intake_Error(5025, "lacked_acl."));
    EXPECT_TRUE(Read_File(world.root.path("/volume1/Photos/up/private.jpg")) == mine);

    const std::string old = Read_File(world.root.path("/volume1/Photos/up/open.jpg"));
    const long long oldInode = Inode("/volume1/Photos/up/open.jpg");
    ASSERT_EQ(WebWorld::Sql("SELECT count(*) FROM LM_Media WHERE inFile = " + std::to_string(oldInode) + ";"), "1");
    EXPECT_EQ(Overwrite("open.jpg", "bob's bytes"), kIntakeSuccess);
    EXPECT_EQ(Read_File(world.root.path("/volume1/Photos/up/open.jpg")), "bob's bytes");
    // The replaced file lies in the share's recycle bin, as a deletion leaves it, and its row went
    // with it: the catalogue holds no second row beside the one of the new file.
    EXPECT_TRUE(Read_File(world.root.path("/volume1/Photos/@Recycle/up/open.jpg")) == old);
    EXPECT_EQ(WebWorld::Sql("SELECT count(*) FROM LM_Media WHERE inFile = " + std::to_string(oldInode) + ";"), "0");
    // A new file of a shared space gets the host's mode of new files: nobody else may write it.
    struct stat st;
    ASSERT_EQ(stat(world.root.path("/volume1/Photos/up/open.jpg").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask & ~(mode_t)S_IWOTH);
}

TEST_F(IntakeHostile, BodiesThatNeverComeHoldNoProcess)
{
    const std::string type = std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kIntakeBoundary;
    struct Case {
        std::string query, answer;
    } cases[] = {
        // A stranger: refused before any byte of the body is read, the act in the query or not.
        {"act=uploadFile&fileName=a.jpg&folderId=" + up, Intake_Error(5000)},
        {"", Intake_Error(5000)},
        // A user whose upload stops: cut at the body's deadline, nothing left behind.
        {bob + "act=uploadFile&fileName=a.jpg&folderId=" + up, "\"success\": false"},
    };
    for (const Case& c : cases) {
        Cgi_Child intake(Program("intake"), {"REQUEST_METHOD=POST", "QUERY_STRING=" + c.query, "HTTP_COOKIE=", type,
                                             "CONTENT_LENGTH=1000", "LUMARO_BODY_GRACE_MS=300"});
        intake.Write(std::string("--") + kIntakeBoundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n\r\nfirst bytes");
        EXPECT_TRUE(intake.Read_Until(c.answer, 20000)) << c.query << ": " << intake.out;
        EXPECT_TRUE(intake.Ended_Within(20000)) << c.query;
    }
    EXPECT_EQ(world.Volume_Temp(), std::vector<std::string>{});
    EXPECT_NE(access(world.root.path("/volume1/Photos/up/a.jpg").c_str(), F_OK), 0);
}

}  // namespace
