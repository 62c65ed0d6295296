// portrait over HTTP through lighttpd: a person group's cover face cut from its photo's 1080
// thumbnail and sent by the server from the face-cover cache, and the program's refusals.
#include "tests/e2e/e2e_fixture.h"

#include "host/processes.h"
#include "tests/support/media_maker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kPortraitFaces[] = "/usr/local/Pkghub/lumaro/face";

class PortraitHttp : public ::testing::Test {
protected:
    // "face.jpg" (1000 x 800) and "other.jpg" in "Photos", "garden.jpg" in alice's home, served with
    // their thumbnails made; group 5 has its best face 100 x 50 at (500, 400) on face.jpg, group 9
    // lies in alice's home alone.
    void SetUp() override
    {
        Media_Tool({"/usr/bin/convert", "-size", "1000x800", "gradient:red-blue",
                    server.root.path("/volume1/Photos/face.jpg")});
        server.Photo("/volume1/Photos/other.jpg", "2020:01:01 02:00:00");
        server.Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:01 12:00:00");
        ASSERT_EQ(Open_To_All({server.root.path("/volume1/Photos")}), 0);
        ASSERT_NO_FATAL_FAILURE(server.Serve());
        std::string err;
        ASSERT_EQ(Run_Program({Program("thumbnail"), "-work", "--no-report"}, nullptr, &err), 0) << err;
        server.Start();
        alice = "sid=" + server.Login("alice") + "&";
        // The first request of the people services makes their tables.
        EXPECT_EQ(server.Call("portrait", alice + "act=face_cover&gid=5").body, No_Data());
        Face("face.jpg", 1, 5, 0.9, "500, 400, 100, 50");
        Face("other.jpg", 1, 5, 0.1, "1, 1, 10, 10");
        Face("garden.jpg", 1, 9, 0.5, "1, 1, 10, 10");
        Face("garden.jpg", 2, 9, 0.5, "20, 20, 10, 10");
    }

    void Face(const std::string& name, int fid, int gid, double quality, const std::string& box)
    {
        server.Sql("INSERT INTO face SELECT storage, inFile, " + std::to_string(fid) + ", " + std::to_string(gid) +
                   ", " + std::to_string(quality) + ", " + box + " FROM LM_Media WHERE name = '" + name + "';");
    }

    static std::string No_Data() { return Error_Answer(5302, "no data"); }

    // The image tool's runs so far.
    static size_t Tool_Runs(const std::string& with = "")
    {
        size_t n = 0;
        for (const std::string& line : Host_Action_Log_Lines())
            n += line.compare(0, 7, "magick ") == 0 && line.find(with) != std::string::npos;
        return n;
    }

    // face_cover of group 5 for alice, its body written to a file: the answer, and the body's bytes.
    E2eAnswer Cover(std::string& bytes)
    {
        E2eRequest request;
        request.body_file = server.root.dir() + "/cover.jpg";
        E2eAnswer answer = server.Call("portrait", alice + "act=face_cover&gid=5", request);
        bytes = Read_File(request.body_file);
        return answer;
    }

    E2eServer server;
    std::string alice;
};

TEST_F(PortraitHttp, CoverIsCutOnceAndThenSentFromTheCache)
{
    const std::string id = server.Media_Id("face.jpg");
    const std::string checksum = server.Sql("SELECT md5sum FROM LM_Media WHERE name = 'face.jpg';");
    ASSERT_FALSE(checksum.empty()) << "the indexer gives the photo its checksum";
    const std::string name = id + "_1_" + checksum;
    const std::string crop = server.root.path(std::string(kPortraitFaces) + "/" + name);
    std::string bytes;
    E2eAnswer answer = Cover(bytes);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), std::vector<std::string>{"image/jpeg; charset=binary"});
    EXPECT_EQ(answer.Header("Content-Disposition"),
              std::vector<std::string>{"attachment;filename=\"" + id.substr(0, 2) + "%3A" + name.substr(3) + "\""});
    EXPECT_EQ(Tool_Runs(" -auto-orient -crop 180x180+460+335 "), 1u);
    EXPECT_EQ(bytes.compare(0, 3, "\xFF\xD8\xFF"), 0);
    EXPECT_TRUE(bytes == Read_File(crop)) << "the answer is not the crop of the cache";

    // The photo keeps its checksum: the crop is sent as it is.
    EXPECT_EQ(Cover(bytes).status, 200);
    EXPECT_EQ(Tool_Runs(), 1u);
    EXPECT_TRUE(bytes == Read_File(crop)) << "the answer is not the crop of the cache";
}

TEST_F(PortraitHttp, RefusalsOfTheGateAndOfTheGroup)
{
    const std::string bob = "sid=" + server.Login("bob") + "&";
    struct Case {
        std::string query;
        std::string body;
    } cases[] = {
        {"act=face_cover&gid=5", "{\"error_code\":5000}"},
        {alice + "act=foo&gid=5", "{\"error_code\":5301}"},
        {alice + "act=face_cover", "{ \"success\": false, \"error_code\": 5302 }\n"},
        {bob + "act=face_cover&gid=9", No_Data()},
    };
    for (const Case& c : cases) {
        E2eAnswer answer = server.Call("portrait", c.query);
        EXPECT_EQ(answer.body, c.body) << c.query;
        EXPECT_EQ(answer.Header("Content-Type"), std::vector<std::string>{"application/json; charset=utf-8"});
    }
    EXPECT_EQ(Tool_Runs(), 0u);
}

}  // namespace
