// Automatic uploads and uploads that bring their own thumbnails, over HTTP: curl -F through the
// served lighttpd into intake. Device folders by capture date, the device map, the upload pools
// (each user's own), and thumbnails handed over to the thumbnail tool.
#include "tests/e2e/upload_http_world.h"
#include "tests/support/media_maker.h"

#include "tests/support/cgi_replies.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class AutoUploadHttp : public UploadHttp {
protected:
    // autoUploadFile of a source file under a name (fileName and the part's filename alike).
    E2eAnswer Auto_Upload(const std::string& source, const std::string& name, const std::string& extra)
    {
        return Call_Curl({"-F", "file=@" + source + ";filename=" + name},
                         "act=autoUploadFile&fileName=" + Url(name) + extra, aliceJar);
    }

    // A request without a body.
    E2eAnswer Act(const std::string& query, const std::string& jar) { return Call_Intake(query, jar); }

    // The capture month's folder (the demo photos are of March 2022) of a device folder of alice.
    std::string Month_Folder(const std::string& kind, const std::string& device, const std::string& month = "03")
    {
        return server.root.path("/volume1/home/alice/ZeDuzov/" + kind + "/" + device + "/2022/" + month);
    }

    // uploadFileThumbnail into "Photos/up": the parts (name, source) in order, each sent under its
    // name as both the field's name and its filename.
    E2eAnswer Upload_With_Thumbnails(const std::vector<std::pair<std::string, std::string>>& parts,
                                     const std::string& info)
    {
        std::vector<std::string> args;
        for (const auto& part : parts) {
            args.push_back("-F");
            args.push_back(part.first + "=@" + part.second + ";filename=" + part.first);
        }
        return Call_Curl(args, "act=uploadFileThumbnail&fileName=" + Url(parts[0].first) + "&folderId=" + photosUp +
                                   "&info=" + Url(info),
                         aliceJar);
    }

    // A gradient image of that pixel size outside the shares; its real path.
    std::string Image(const std::string& name, const std::string& size)
    {
        std::string path = server.root.dir() + "/" + name;
        Media_Tool({"/usr/bin/convert", "-size", size, "gradient:red-blue", path});
        return path;
    }

    // "info" of a full file and the thumbnails after it (name and size each).
    static std::string Info(const std::string& name, size_t size, const std::string& pixels,
                            const std::vector<std::pair<std::string, size_t>>& thumbnails = {})
    {
        std::string files = "{\"name\": \"" + name + "\", \"size\": " + std::to_string(size) +
                            ", \"mtime\": 1700000000, " + pixels + ", \"orientation\": 1}";
        for (const auto& thumbnail : thumbnails)
            files += ", {\"name\": \"" + thumbnail.first + "\", \"size\": " + std::to_string(thumbnail.second) + "}";
        return "{\"number\": " + std::to_string(1 + thumbnails.size()) + ", \"file\": [" + files + "]}";
    }
};

TEST_F(AutoUploadHttp, DeviceFoldersByCaptureDateAndTheDeviceMap)
{
    struct Case {
        const char* name;
        const char* extra;
        const char* kind;
        const char* folder;
    } cases[] = {
        {"a.jpg", "&device=D1&device_name=Phone", "SmartUpload", "Phone"},
        {"b.jpg", "&device=D1&device_name=Phone&backup=true", "Backup", "Phone"},
        // Another device of the same name gets the next free numbered folder.
        {"c.jpg", "&device=D2&device_name=Phone", "SmartUpload", "Phone-1"},
        // The numbered folder stays that device's when it sends the plain name again.
        {"d.jpg", "&device=D2&device_name=Phone", "SmartUpload", "Phone-1"},
    };
    for (const Case& c : cases) {
        std::string source = Source_Photo(c.name);
        EXPECT_EQ(Auto_Upload(source, c.name, c.extra).body, kSuccess) << c.name;
        EXPECT_TRUE(Read_File(Month_Folder(c.kind, c.folder) + "/" + c.name) == Read_File(source)) << c.name;
    }
    RAIIful_Json map(Json_From_File(server.root.path("/usr/local/Pkghub/lumaro/etc/device_mapping").c_str()));
    const char* name = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(map.Get(), "D1", &name), 0);
    EXPECT_STREQ(name, "Phone");
    ASSERT_EQ(Json_Dict_Find_Str(map.Get(), "D2", &name), 0);
    EXPECT_STREQ(name, "Phone-1");

    EXPECT_EQ(Auto_Upload(Source_Photo("e.jpg"), "e.jpg", "&device=D3&device_name=..%2F..%2Fx").body,
              Error_Answer(5302, "device_name"));
    EXPECT_EQ(Folder_Names(server.root.path("/volume1/home/alice/ZeDuzov/SmartUpload")),
              (std::vector<std::string>{"Phone", "Phone-1"}));
    EXPECT_EQ(access(server.root.path("/volume1/home/alice/x").c_str(), F_OK), -1);
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

TEST_F(AutoUploadHttp, ThePoolKeepsOneCopyPerFileOfItsOwnUser)
{
    std::string source = Source_Photo("a.jpg");
    const std::string device = "&device=D1&device_name=Phone&file_uuid=u1";
    EXPECT_EQ(Auto_Upload(source, "a.jpg", device).body, kSuccess);
    EXPECT_EQ(Auto_Upload(source, "a.jpg", device).body, kSuccess);
    // bob has no pool of that device: his clearing leaves alice's.
    EXPECT_EQ(Act("act=clearPoolAll&device=D1", bobJar).body, kSuccess);
    EXPECT_EQ(Auto_Upload(source, "a.jpg", device).body, kSuccess);
    std::string year = server.root.path("/volume1/home/alice/ZeDuzov/SmartUpload/Phone/2022");
    EXPECT_EQ(Folder_Names(year), std::vector<std::string>{"03"});
    EXPECT_EQ(Folder_Names(year + "/03"), std::vector<std::string>{"a.jpg"});

    // Forgotten, the file comes again; its month folder holds the name already, so the next one takes it.
    EXPECT_EQ(Act("act=removeFromPool&device=D1&file_uuid=" + Url_List({"u1"}), aliceJar).body, kSuccess);
    EXPECT_EQ(Auto_Upload(source, "a.jpg", device).body, kSuccess);
    EXPECT_EQ(Folder_Names(year), (std::vector<std::string>{"03", "03-1"}));
    EXPECT_TRUE(Read_File(Month_Folder("SmartUpload", "Phone", "03-1") + "/a.jpg") == Read_File(source));
}

TEST_F(AutoUploadHttp, ASmallImageIsItsOwnThumbnail)
{
    std::string source = Image("a.jpg", "300x200");
    std::string data = Read_File(source);
    EXPECT_EQ(Upload_With_Thumbnails({{"a.jpg", source}}, Info("a.jpg", data.size(), "\"width\": 300, \"height\": 200"))
                  .body,
              kSuccess);
    std::string stored = server.root.path("/volume1/Photos/up/a.jpg");
    EXPECT_TRUE(Read_File(stored) == data);
    struct stat st;
    ASSERT_EQ(stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1700000000);
    std::string item = server.root.path("/volume1/.@thumbnail/" + std::to_string((unsigned long long)st.st_ino));
    EXPECT_TRUE(Read_File(item + "/256.jpg") == data);
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

TEST_F(AutoUploadHttp, RefusedThumbnailUploadsStoreNothing)
{
    std::string source = Image("b.jpg", "300x200"), thumbnail = Image("256.jpg", "256x192");
    size_t size = Read_File(source).size(), thumbnailSize = Read_File(thumbnail).size();
    struct Case {
        std::string info;
        std::string answer;
    } cases[] = {
        // A 4000 x 3000 image needs its own 1080 thumbnail too.
        {Info("b.jpg", size, "\"width\": 4000, \"height\": 3000", {{"256.jpg", thumbnailSize}}),
         Error_Answer(5019, "thumbnail")},
        {"{\"number\": 1, \"file\": []}", Error_Answer(5302, "info")},
        {"not json", Error_Answer(5302, "info")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Upload_With_Thumbnails({{"b.jpg", source}, {"256.jpg", thumbnail}}, c.info).body, c.answer) << c.info;
        EXPECT_EQ(Folder_Names(server.root.path("/volume1/Photos/up")), std::vector<std::string>{}) << c.info;
        // Neither a temporary file nor a registered folder stays.
        EXPECT_EQ(server_temp(), std::vector<std::string>{}) << c.info;
    }
}

}  // namespace
