// rotateMedia behind lighttpd, checked from outside: the files with identify, the
// catalogue itself, the face boxes that the installed visagent turns, and the checksum of a turned file
// after the host's events.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/indexing/sync_wrapper.h"

#include "host/json_layer.h"
#include "tests/support/image_orientation.h"
#include "tests/support/media_maker.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

namespace {

#define PHOTO "/volume1/Photos/2019/christmas.jpg"
#define PICTURE "/volume1/Photos/2023/wide.png"
#define CLIP "/volume1/Photos/2023/film.mp4"
#define PORTRAIT "/volume1/Photos/2023/portrait.jpg"

class RotationHttp : public ::testing::Test {
protected:
    // The demo's root with a portrait served; with others, also a PNG and a video (the one case
    // that turns them makes them: a video costs every synchronisation an ffmpeg run).
    void Serve(bool others)
    {
        ASSERT_EQ(Make_Folders(server.root.path("/volume1/Photos/2023")), 0);
        if (others) {
            Media_Tool({"/usr/bin/convert", "-size", "400x300", "gradient:red-blue", server.root.path(PICTURE)});
            server.Video(CLIP, "2023-06-01T12:00:00Z");
        }
        Media_Tool({"/usr/bin/convert", "-size", "400x300", "xc:tan", server.root.path(PORTRAIT)});
        server.Prepare_Demo_Root();
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        photo = server.Media_Id("christmas.jpg");
        if (others) {
            picture = server.Media_Id("wide.png");
            clip = server.Media_Id("film.mp4");
        }
        portrait = server.Media_Id("portrait.jpg");
        // A turn by 0 changes no box; the utility makes the smart-album tables as every smart-album
        // call does.
        std::string out;
        ASSERT_EQ(Run_Program({server.root.path(LM_VISAGENT_PROGRAM), "-rotate_bbox", portrait, "0"}, &out), 0);
        ASSERT_EQ(out, "Update " + portrait + " done. (0)\n");
    }

    // A face (x, y, w, h) on the image, and its box as stored.
    void Put_Face(const std::string& name, const char* box)
    {
        server.Sql("INSERT INTO face (storage, inode, face_id, group_id, quality, locx, locy, width, height) "
                   "SELECT storage, inFile, 1, -1, 0.9, " + std::string(box) + " FROM LM_Media WHERE name = '" +
                   name + "';");
    }
    std::string Face(const std::string& name)
    {
        return server.Sql("SELECT locx || '|' || locy || '|' || width || '|' || height FROM face WHERE inode = "
                          "(SELECT inFile FROM LM_Media WHERE name = '" + name + "');");
    }

    std::string Row(const std::string& name, const char* columns)
    {
        return server.Sql(std::string("SELECT ") + columns + " FROM LM_Media WHERE name = '" + name + "';");
    }

    std::string Tool(const std::vector<std::string>& argv)
    {
        std::string out;
        Run_Program(argv, &out);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // The file's EXIF orientation by identify, a reader other than the exiftool that turns it.
    std::string File_Orientation(const char* logical)
    {
        std::string size, orientation;
        EXPECT_TRUE(Identify_Image(server.root.path(logical), &size, &orientation)) << logical;
        return orientation;
    }
    // "<width>x<height> <orientation number>" of each file by one run of identify (a run is a start of
    // ImageMagick: files read at the same point share one).
    std::vector<std::string> Files_Read(const std::vector<const char*>& logicals)
    {
        std::vector<std::string> reals;
        for (const char* logical : logicals)
            reals.push_back(server.root.path(logical));
        std::vector<std::string> lines =
            Lines_Per_File({"/usr/bin/identify", "-regard-warnings", "-format", "%wx%h %[orientation]\n"}, reals);
        for (std::string& line : lines) {
            size_t space = line.find(' ');
            if (space != std::string::npos)
                line = line.substr(0, space + 1) + Orientation_Number(line.substr(space + 1));
        }
        return lines;
    }

    struct stat Stat(const char* logical)
    {
        struct stat st {};
        EXPECT_EQ(stat(server.root.path(logical).c_str(), &st), 0) << logical;
        return st;
    }

    std::string Query(const std::vector<std::string>& ids, const std::string& extra)
    {
        std::string list = "[";
        for (const std::string& id : ids)
            list += std::string(list.size() > 1 ? "," : "") + "\"" + id + "\"";
        return "act=rotateMedia&mediaId=" + Url(list + "]") + extra;
    }

    // The file's MD5 by the system's own tool.
    std::string Real_Md5(const char* logical)
    {
        std::string out = Tool({"/usr/bin/md5sum", server.root.path(logical)});
        return out.substr(0, out.find(' '));
    }

    // The checksum queue worked off through libvisara, as the checksum daemon works it: one file a
    // call until none is handed out.
    void Hash_Queue()
    {
        for (int i = 0; i < 100; ++i) {
            if (server.Hostctl({"checksum", "fill"}).find("id ") == std::string::npos)
                return;
        }
        ADD_FAILURE() << "the checksum queue did not empty";
    }

    // The answer of a rotateMedia request.
    json_object* Rotate(const std::vector<std::string>& ids, const std::string& extra, const std::string& jar)
    {
        std::string body = server.Get(Query(ids, extra), jar);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << body;
        return parsed;
    }

    // The "skip" list of a successful answer.
    static std::vector<std::string> Skipped(json_object* answer)
    {
        bool success = false;
        Json_Dict_Find_Bool(answer, "success", &success);
        EXPECT_TRUE(success) << Json_To_String(answer);
        json_object* skip = nullptr;
        Json_Dict_Find_Obj(answer, "skip", &skip);
        std::vector<std::string> ids;
        for (int i = 0; i < Json_List_Size(skip); ++i)
            ids.push_back(Json_Get_String(Json_List_Child(skip, i)));
        return ids;
    }

    E2eServer server;
    std::string alice, bob, photo, picture, clip, portrait;
};

TEST_F(RotationHttp, AliceTurnsAJpegByOrientationAndAPngByItsPixels)
{
    ASSERT_NO_FATAL_FAILURE(Serve(true));
    ASSERT_EQ(Row("christmas.jpg", "orientation"), "1");
    ino_t inode = Stat(PHOTO).st_ino;
    RAIIful_Json turned(Rotate({photo}, "&degree=90", alice));
    EXPECT_TRUE(Skipped(turned).empty());
    EXPECT_EQ(Row("christmas.jpg", "orientation"), "6");
    struct stat st = Stat(PHOTO);
    EXPECT_EQ(st.st_ino, inode);
    EXPECT_EQ(Row("christmas.jpg", "mtime || ' ' || size"),
              std::to_string((long long)st.st_mtime) + " " + std::to_string((long long)st.st_size));

    ASSERT_EQ(Row("wide.png", "width || 'x' || height"), "400x300");
    RAIIful_Json wide(Rotate({picture}, "&degree=-90", alice));
    EXPECT_TRUE(Skipped(wide).empty());
    EXPECT_EQ(Row("wide.png", "width || 'x' || height"), "300x400");
    // The JPEG's file as its turn left it (the PNG's turn did not touch it), the PNG's by its pixels.
    std::vector<std::string> read = Files_Read({PHOTO, PICTURE});
    EXPECT_EQ(read[0].substr(read[0].find(' ') + 1), "6") << read[0];
    EXPECT_EQ(read[1].substr(0, read[1].find(' ')), "300x400") << read[1];

    // A video in the list is neither turned nor skipped.
    std::string clip_bytes = Read_File(server.root.path(CLIP));
    RAIIful_Json with_video(Rotate({clip, photo}, "&degree=-270", alice));
    EXPECT_TRUE(Skipped(with_video).empty());
    EXPECT_EQ(Read_File(server.root.path(CLIP)), clip_bytes);

    for (const char* degree : {"0", "270"}) {
        RAIIful_Json answer(Rotate({photo}, std::string("&degree=") + degree, alice));
        EXPECT_TRUE(Skipped(answer).empty()) << degree;
    }
    EXPECT_EQ(Row("christmas.jpg", "orientation"), "6");  // 90 - 270 + 0 + 270
    EXPECT_EQ(File_Orientation(PHOTO), "6");
}

// The row of a turned file never keeps the checksum of the bytes it had, through the host's modify
// event for the copy over the original and a full synchronisation after it (both find the size and
// mtime the rotation wrote); the checksum queue then hashes the turned bytes.
TEST_F(RotationHttp, ATurnedJpegIsHashedAgainAfterTheEventsThatFollow)
{
    ASSERT_NO_FATAL_FAILURE(Serve(false));
    Hash_Queue();
    std::string before = Real_Md5(PHOTO);
    ASSERT_EQ(Row("christmas.jpg", "md5sum"), before);
    RAIIful_Json turned(Rotate({photo}, "&degree=90", alice));
    EXPECT_TRUE(Skipped(turned).empty());
    std::string after = Real_Md5(PHOTO);
    ASSERT_NE(after, before);

    server.Hostctl({"event", "4", PHOTO});
    EXPECT_EQ(Row("christmas.jpg", "md5sum"), "");
    server.Hostctl({"event", "34", "/"});
    EXPECT_EQ(Row("christmas.jpg", "md5sum"), "");
    Hash_Queue();
    EXPECT_EQ(Row("christmas.jpg", "md5sum"), after);
}

TEST_F(RotationHttp, AQuarterTurnOfAJpegTurnsItsFaceBox)
{
    ASSERT_NO_FATAL_FAILURE(Serve(false));
    Put_Face("portrait.jpg", "10, 20, 30, 40");
    RAIIful_Json turned(Rotate({portrait}, "&degree=90", alice));
    EXPECT_TRUE(Skipped(turned).empty());
    EXPECT_EQ(Row("portrait.jpg", "orientation"), "6");
    EXPECT_EQ(Face("portrait.jpg"), "240|10|40|30");
}

TEST_F(RotationHttp, BadDegreesReadOnlyUsersAndStrangersChangeNothing)
{
    ASSERT_NO_FATAL_FAILURE(Serve(false));
    Put_Face("christmas.jpg", "10, 20, 30, 20");
    struct Case {
        std::string extra;
        const char* msg;
    } cases[] = {
        {"&degree=45", "bad degree."},
        {"&degree=360", "bad degree."},
        {"", "rotate degree."},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(Rotate({photo}, c.extra, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.extra;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.extra;
    }

    std::string bytes = Read_File(server.root.path(PHOTO));
    RAIIful_Json skipped(Rotate({photo}, "&degree=90", bob));
    EXPECT_EQ(Skipped(skipped), std::vector<std::string>{photo});
    RAIIful_Json refused(Rotate({photo}, "&degree=90&skip_no_permission=false", bob));
    EXPECT_EQ(Error_Code(refused), 5025);
    EXPECT_EQ(Error_Msg(refused), "get privilege error.");

    const std::string no_session = "{ \"success\": false, \"error_code\": 5000 }\n";
    EXPECT_EQ(server.Get(Query({photo}, "&degree=90")), no_session);
    std::string session = Visitor_Session("GE:1700000001");
    std::string visitor = server.Jar("visitor", {{"GE:1700000001", session}});
    EXPECT_EQ(server.Get(Query({photo}, "&degree=90" + Visitor_Query("GE:1700000001")), visitor), no_session);

    EXPECT_EQ(Read_File(server.root.path(PHOTO)), bytes);
    EXPECT_EQ(Row("christmas.jpg", "orientation"), "1");
    EXPECT_EQ(Face("christmas.jpg"), "10|20|30|20");
}

TEST_F(RotationHttp, TwoRotationsOfOneJpegAtOnceAddUp)
{
    ASSERT_NO_FATAL_FAILURE(Serve(false));
    // A cookie jar each: a request writes its jar back when it ends.
    std::string again = server.Jar("alice-again", {{"NAS_SID", server.Login("alice")}});
    Put_Face("christmas.jpg", "10, 20, 30, 20");
    std::string bodies[2];
    std::thread first([&] { bodies[0] = server.Get(Query({photo}, "&degree=90"), alice); });
    std::thread second([&] { bodies[1] = server.Get(Query({photo}, "&degree=90"), again); });
    first.join();
    second.join();
    for (const std::string& body : bodies) {
        RAIIful_Json answer(Json_From_String(body.c_str()));
        EXPECT_TRUE(Skipped(answer).empty()) << body;
    }
    EXPECT_EQ(Row("christmas.jpg", "orientation"), "3");
    EXPECT_EQ(File_Orientation(PHOTO), "3");
    // Turned twice, by the program each rotation ran after its row update: a half turn of 64 x 48.
    EXPECT_EQ(Face("christmas.jpg"), "24|8|30|20");
}

}  // namespace
