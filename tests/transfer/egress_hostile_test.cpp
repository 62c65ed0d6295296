// egress against hostile callers and files, run as the web server runs it: links put where
// catalogued files were, zips whose client leaves or that pile up, bodies that never come, and
// names that no header can carry as they are.
#include "tests/transfer/cgi_child.h"
#include "tests/transfer/egress_world.h"

#include "catalogue/ops/transfer_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kHostileAlbum[] = "GE:1700000005";

class EgressHostile : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/in.jpg", "2021:06:01 12:00:00", "teal");
        world.Photo("/volume1/Photos/sub/two.jpg", "2021:06:02 12:00:00", "navy");
        world.Photo("/volume1/home/alice/ZeDuzov/diary.jpg", "2021:06:03 12:00:00", "pink");
        world.Photo("/volume1/Photos/odd\x01name\xff.jpg", "2021:06:04 12:00:00", "orange");
        world.Serve();
        world.Link_Album(kHostileAlbum, {"in.jpg", "two.jpg"});
        visitor = std::string(kHostileAlbum) + "=" + Visitor_Session(kHostileAlbum);
        alice = world.Sid("alice");
    }

    std::string Id(const std::string& name)
    {
        std::string id = EgressWorld::Media_Id(name);
        EXPECT_FALSE(id.empty()) << name;
        return id;
    }

    // The environment of one egress process.
    std::vector<std::string> Env(const std::string& query, const std::string& cookie = "")
    {
        return {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie};
    }

    // zip stands in as this script (run with the acting user's rights from the staging folder).
    void Zip_Script(const std::string& body)
    {
        std::string zip = world.root.path("/usr/builtin/bin/zip");
        unlink(zip.c_str());
        Write_File(zip, "#!/bin/sh\n" + body);
        ASSERT_EQ(chmod(zip.c_str(), 0755), 0);
    }

    EgressWorld world;
    std::string visitor, alice;
};

const char kZipHead[] = "HTTP/1.1 200 OK\nContent-Type: application/zip\nContent-Transfer-Encoding: binary\n";

TEST_F(EgressHostile, ALinkPutWhereACataloguedFileWasAnswersAsAMissingFile)
{
    world.Make_Thumbnails();
    const std::string in = Id("in.jpg"), two = Id("two.jpg");
    // A writer of the share puts a link to alice's private file where in.jpg was, and makes the
    // folder of two.jpg a link to a folder of hers holding a file of that name.
    const std::string diary = world.root.path("/volume1/home/alice/ZeDuzov/diary.jpg");
    ASSERT_EQ(chmod(diary.c_str(), 0600), 0);
    ASSERT_EQ(unlink(world.root.path("/volume1/Photos/in.jpg").c_str()), 0);
    ASSERT_EQ(symlink(diary.c_str(), world.root.path("/volume1/Photos/in.jpg").c_str()), 0);
    const std::string trap = world.root.path("/volume1/home/alice/ZeDuzov/trap");
    ASSERT_EQ(mkdir(trap.c_str(), 0700), 0);
    Write_File(trap + "/two.jpg", Read_File(diary));
    ASSERT_EQ(rename(world.root.path("/volume1/Photos/sub").c_str(), world.root.path("/volume1/Photos/away").c_str()),
              0);
    ASSERT_EQ(symlink(trap.c_str(), world.root.path("/volume1/Photos/sub").c_str()), 0);

    const std::string share = Visitor_Query(kHostileAlbum);
    for (const std::string& id : {in, two}) {
        const std::string acts[] = {
            "act=download_single_file&imageID=" + id,
            "act=thumbnail_from_inode&preferred_short_side_length=eq256&imageID=" + id,
            "act=thumbnail_immediate&wait_timeout=0&preferred_short_side_length=256&imageID=" + id,
            "act=download_multiple_files&zip_name=z&imageID=" + Url_List({id}),
        };
        for (const std::string& act : acts) {
            EXPECT_EQ(world.Get(act + share, visitor), EgressWorld::Error(5028)) << "visitor " << act;
            EXPECT_EQ(world.Get(alice + act), EgressWorld::Error(5028)) << "alice " << act;
        }
    }
    EXPECT_TRUE(Folder_Names(world.root.path(LM_STAGING_PARENT)).empty());
}

TEST_F(EgressHostile, AReadyThumbnailAnswersAtOnceWithoutAWait)
{
    world.Make_Thumbnails();
    struct stat st;
    ASSERT_EQ(stat(world.root.path("/volume1/Photos/in.jpg").c_str(), &st), 0);
    const std::string thumb = "/volume1/.@thumbnail/" + std::to_string((long long)st.st_ino) + "/256.jpg";
    std::string out = world.Get(alice + "act=thumbnail_immediate&wait_timeout=0&preferred_short_side_length=256&imageID=" +
                                Id("in.jpg"));
    EXPECT_NE(out.find("X-Sendfile: " + Send_Path(thumb) + "\r\n"), std::string::npos) << out;
}

TEST_F(EgressHostile, ANameNoHeaderCarriesIsSentByteForByteUnderItsUtf8Name)
{
    const std::string file = "/volume1/Photos/odd\x01name\xff.jpg";
    const std::string bytes = Read_File(world.root.path(file));
    std::string out = world.Get(alice + "act=download_single_file&imageID=" + Id("odd\x01name\xff.jpg"));
    size_t end = out.find("\n\n");
    ASSERT_NE(end, std::string::npos) << out;
    std::string head = out.substr(0, end + 1);
    EXPECT_EQ(head.find("X-Sendfile"), std::string::npos) << head;
    EXPECT_NE(head.find("\nContent-Disposition: attachment;filename=\"odd%01name%FF.jpg\";"
                        "filename*=UTF-8''odd%01name%EF%BF%BD.jpg\n"),
              std::string::npos)
        << head;
    EXPECT_NE(head.find("\nContent-Length: " + std::to_string(bytes.size()) + "\n"), std::string::npos) << head;
    EXPECT_TRUE(out.substr(end + 2) == bytes) << "the body differs from the file";
    // A range of it, and a range past its end.
    std::vector<std::string> range = {"HTTP_RANGE=bytes=-10"};
    std::string tail = world.Get(alice + "act=download_single_file&imageID=" + Id("odd\x01name\xff.jpg"), "", range);
    EXPECT_EQ(tail.compare(0, 29, "HTTP/1.1 206 Partial Content\n"), 0) << tail;
    EXPECT_TRUE(tail.substr(tail.find("\n\n") + 2) == bytes.substr(bytes.size() - 10));
}

TEST_F(EgressHostile, AZipWhoseClientLeavesEndsWithItsZipAndFolderAndHoldsNoForeignDescriptor)
{
    // zip notes whether it got a descriptor of the web server's (number 7 here), then writes on
    // forever, as a zip of large files writes to a client that no longer reads.
    // zip runs as alice: its notes go into a folder anyone may write.
    const std::string folder = world.root.path("/zip-notes");
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const std::string notes = folder + "/notes";
    Zip_Script("if [ -e /proc/$$/fd/7 ]; then echo leaked >> " + notes + "; fi\necho $$ >> " + notes +
               "\nexec /bin/cat /dev/zero\n");
    int fdServer = open(world.root.path("/").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fdServer, 0);
    Cgi_Child egress(Program("egress"),
                     Env(alice + "act=download_multiple_files&zip_name=z&imageID=" + Url_List({Id("in.jpg")})), fdServer,
                     7);
    close(fdServer);
    ASSERT_TRUE(egress.Read_Until(kZipHead, 30000)) << egress.out;
    ASSERT_TRUE(egress.Read_At_Least(1 << 20, 30000)) << "the archive never came";
    egress.Close_Output();
    EXPECT_TRUE(egress.Ended_Within(30000)) << "egress stayed after its client left";
    std::string noted = Read_File(notes);
    EXPECT_EQ(noted.find("leaked"), std::string::npos) << noted;
    pid_t zip = (pid_t)atoi(noted.c_str());
    ASSERT_GT(zip, 0) << noted;
    EXPECT_TRUE(kill(zip, 0) != 0 && errno == ESRCH) << "zip outlived its request";
    EXPECT_TRUE(Folder_Names(world.root.path(LM_STAGING_PARENT)).empty());
}

TEST_F(EgressHostile, ZipsOfOneCallerAreBoundedAndOthersStillZip)
{
    // Each zip waits until the test lets it end.
    const std::string release = world.root.path("/release");
    Zip_Script("while [ ! -e " + release + " ]; do /bin/sleep 0.05; done\necho done\n");
    const std::string query = alice + "act=download_multiple_files&zip_name=z&imageID=" + Url_List({Id("in.jpg")});
    Cgi_Child first(Program("egress"), Env(query)), second(Program("egress"), Env(query));
    ASSERT_TRUE(first.Read_Until(kZipHead, 30000)) << first.out;
    ASSERT_TRUE(second.Read_Until(kZipHead, 30000)) << second.out;
    Cgi_Child third(Program("egress"), Env(query));
    EXPECT_TRUE(third.Read_Until(EgressWorld::Error(5022), 20000)) << third.out;
    // The visitors of an album count apart from its owner.
    Cgi_Child visiting(Program("egress"), Env("act=download_multiple_files&zip_name=z" + Visitor_Query(kHostileAlbum) +
                                                  "&imageID=" + Url_List({Id("in.jpg")}),
                                              visitor));
    EXPECT_TRUE(visiting.Read_Until(kZipHead, 30000)) << visiting.out;
    Write_File(release, "");
    EXPECT_TRUE(visiting.Read_Until("done", 30000));
    EXPECT_TRUE(first.Read_Until("done", 30000));
    EXPECT_TRUE(second.Read_Until("done", 30000));
    EXPECT_TRUE(first.Ended_Within(30000));
    EXPECT_TRUE(second.Ended_Within(30000));
    // Their slots are free again.
    EXPECT_EQ(world.Get(query).compare(0, sizeof kZipHead - 1, kZipHead), 0);
}

TEST_F(EgressHostile, BodiesThatNeverComeHoldNoProcess)
{
    const std::string form = "CONTENT_TYPE=application/x-www-form-urlencoded";
    struct Case {
        std::string query, length, answer;
    } cases[] = {
        // A stranger with the act in the body: refused before any byte of it is read.
        {"", "1000", "{\"error_code\":5000}"},
        // A user's body larger than any act's parameters: not read at all.
        {alice + "act=download_single_file", "1000000", EgressWorld::Error(5303)},
        // A user's body that stops: cut at its deadline.
        {alice + "act=download_single_file", "100", EgressWorld::Error(5303)},
    };
    for (const Case& c : cases) {
        Cgi_Child egress(Program("egress"), {"REQUEST_METHOD=POST", "QUERY_STRING=" + c.query, "HTTP_COOKIE=", form,
                                             "CONTENT_LENGTH=" + c.length, "LUMARO_BODY_GRACE_MS=300"});
        egress.Write("imageID=v1");
        EXPECT_TRUE(egress.Read_Until(c.answer, 20000)) << c.query << " " << c.length << ": " << egress.out;
        EXPECT_TRUE(egress.Ended_Within(20000)) << c.query;
    }
}

}  // namespace
