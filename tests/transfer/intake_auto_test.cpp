// intake's device uploads run directly: the device folders by capture date, the pools that keep a
// device from storing a file twice, the device names, and the uploads that bring their thumbnails.
#include "tests/transfer/intake_world.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each test gets a photo captured on 2024-03-10, made outside the volume. Its bytes, kept in
// march, are the body of every upload.
class IntakeAuto : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/src/march.jpg", "2024:03:10 12:00:00", "teal");
        march = Read_File(world.root.path("/src/march.jpg"));
        world.Serve();
        alice = world.Sid("alice");
        bob = world.Sid("bob");
    }

    // params is appended after "&". The query's fileName and the body's filename are both name.
    std::string Auto(const std::string& sid, const std::string& params, const std::string& name = "march.jpg")
    {
        return world.Answer(sid + "act=autoUploadFile&fileName=" + name + "&" + params,
                            Multipart_Body({}, name, march));
    }

    std::vector<std::string> Names(const std::string& logical) { return Folder_Names(world.root.path(logical)); }

    IntakeWorld world;
    std::string march, alice, bob;
    const std::string smart = "/volume1/home/alice/ZeDuzov/SmartUpload";
};

// The folder comes from the photo's capture date: Phone/2024/03.
TEST_F(IntakeAuto, DeviceUploadsGoByCaptureDateOnceEach)
{
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    EXPECT_EQ(Read_File(world.root.path(smart + "/Phone/2024/03/march.jpg")), march);
    // The same file ID again: success, no second copy.
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    EXPECT_EQ(Names(smart + "/Phone/2024"), std::vector<std::string>{"03"});
    EXPECT_EQ(Names(smart + "/Phone/2024/03"), std::vector<std::string>{"march.jpg"});
    // Forgotten by the pool, it comes again: the month folder holds its name, so the next one takes it.
    EXPECT_EQ(world.Answer(alice + "act=removeFromPool&device=D1&file_uuid=" + Url("[\"u1\"]")), kIntakeSuccess);
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    // Once the pool forgets u1, the same upload is stored again. Since "march.jpg" is taken in 03,
    // it goes to a new folder 03-1, with a hyphen rather than createDir's underscore.
    EXPECT_EQ(Read_File(world.root.path(smart + "/Phone/2024/03-1/march.jpg")), march);
    // A backup goes beside, under "Backup".
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&backup=true"), kIntakeSuccess);
    EXPECT_EQ(Read_File(world.root.path("/volume1/home/alice/ZeDuzov/Backup/Phone/2024/03/march.jpg")), march);
    EXPECT_EQ(world.Volume_Temp(), std::vector<std::string>{});
}

TEST_F(IntakeAuto, DeviceNamesAndPoolsStayTheirOwn)
{
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    // A second device asking for the name "Phone" is given "Phone-1", and device_mapping records
    // that name.
    EXPECT_EQ(Auto(alice, "device=D2&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    EXPECT_EQ(Read_File(world.root.path(smart + "/Phone-1/2024/03/march.jpg")), march);
    std::string map = Read_File(world.root.path("/usr/local/Pkghub/lumaro/etc/device_mapping"));
    EXPECT_NE(map.find("\"Phone-1\""), std::string::npos) << map;
    EXPECT_EQ(Auto(alice, "device=D3&device_name=..%2F..%2Fx"), Intake_Error(5302, "device_name"));
    // bob clears his own pool of D1; alice's stays and still refuses the copy.
    EXPECT_EQ(world.Answer(bob + "act=clearPoolAll&device=D1"), kIntakeSuccess);
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    EXPECT_EQ(Names(smart + "/Phone/2024/03"), std::vector<std::string>{"march.jpg"});
    EXPECT_EQ(world.Answer(alice + "act=clearPoolAll&device=D1"), kIntakeSuccess);
    EXPECT_EQ(Auto(alice, "device=D1&device_name=Phone&file_uuid=u1"), kIntakeSuccess);
    // Once alice clears her own pool, the copy is stored in a second month folder.
    EXPECT_EQ(Names(smart + "/Phone/2024").size(), 2u);
}

TEST_F(IntakeAuto, ThumbnailUploadChecksItsInfo)
{
    world.Photo("/src/small.jpg", "2024:03:10 12:00:00", "olive");
    std::string small = Read_File(world.root.path("/src/small.jpg"));
    ASSERT_EQ(Run_Program({"/bin/mkdir", "-m", "0777", "-p", world.root.path("/volume1/Photos/thumbs")}), 0);
    world.Hostctl({"event", "34", "/"});
    // The folder ID is taken after the host event is sent for "/".
    std::string folder = IntakeWorld::Folder_Id("/volume1/Photos/thumbs");
    std::string info = "{\"number\": 1, \"file\": [{\"name\": \"small.jpg\", \"size\": " +
                       std::to_string(small.size()) + ", \"mtime\": 1700000000, \"width\": 64, \"height\": 48, "
                       "\"orientation\": 1}]}";
    std::string query = alice + "act=uploadFileThumbnail&fileName=small.jpg&folderId=" + folder;
    // info must be an object with a non-empty "file" list. Both "[1]" and an empty list give 5302
    // "info" and store nothing.
    EXPECT_EQ(world.Answer(query, Multipart_Body({{"info", "[1]"}}, "small.jpg", small, "small.jpg")),
              Intake_Error(5302, "info"));
    EXPECT_EQ(world.Answer(query, Multipart_Body({{"info", "{\"file\": []}"}}, "small.jpg", small, "small.jpg")),
              Intake_Error(5302, "info"));
    EXPECT_EQ(Names("/volume1/Photos/thumbs"), std::vector<std::string>{});
    // If the upload fails, the upload_failed.log contents are printed.
    EXPECT_EQ(world.Answer(query, Multipart_Body({{"info", info}}, "small.jpg", small, "small.jpg")), kIntakeSuccess)
        << Read_File(world.root.path("/usr/local/Pkghub/lumaro/etc/upload_failed.log"));
    EXPECT_EQ(Read_File(world.root.path("/volume1/Photos/thumbs/small.jpg")), small);
    struct stat st;
    ASSERT_EQ(stat(world.root.path("/volume1/Photos/thumbs/small.jpg").c_str(), &st), 0);
    // The stored thumbnail, found under .@thumbnail/<inode>/256.jpg, holds exactly the uploaded
    // bytes.
    EXPECT_EQ(Read_File(world.root.path("/volume1/.@thumbnail/" + std::to_string((unsigned long long)st.st_ino) +
                                        "/256.jpg")),
              small);
}

}  // namespace
