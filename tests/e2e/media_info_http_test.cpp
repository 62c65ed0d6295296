// getMediaInfo and pathFromID over real HTTP on the demo's root: each kind of file's panel, who may ask
// (owner, recipient of a shared album, link visitor, nobody), and lumaro linked without the metadata libraries.
#include "tests/e2e/e2e_fixture.h"

#include "host/json_layer.h"
#include "tests/support/cgi_replies.h"
#include "tests/support/kept_probe_reports.h"
#include "tests/support/panel_media.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char kAlbumA[] = "GE:1700000001";
const char kAlbumB[] = "GE:1700000002";

class MediaInfoHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        Make_Panel_Media(server);
        server.Prepare_Demo_Root();  // also garden.jpg and clip.mp4 (no sound) in alice's home
        server.Start();
        alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    json_object* Info(const std::string& name, const std::string& jar, const std::string& extra = "")
    {
        std::string body = server.Get("act=getMediaInfo&mediaId=" + server.Media_Id(name) + extra, jar);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << body;
        return parsed;
    }

    // The videos' reports, probed by the synchronisation and by lumaro behind the server, are kept.
    Kept_Probe_Reports probes;
    E2eServer server;
    std::string alice, bob;
};

TEST_F(MediaInfoHttp, PanelOfEachKindOfFile)
{
    RAIIful_Json jpeg(Info("camera.jpg", alice));
    EXPECT_EQ(Panel_Text(jpeg, nullptr, "mime_type"), "image/jpeg") << Json_To_String(jpeg);
    EXPECT_EQ(Panel_Text(jpeg, "exif", "DateTimeOriginal"), "2024:03:05 10:00:00");
    EXPECT_EQ(Panel_Text(jpeg, "exif", "Make"), "Fujitsu");
    EXPECT_EQ(Panel_Text(jpeg, nullptr, "name"), "camera.jpg");
    EXPECT_EQ(Panel_Text(jpeg, nullptr, "time"), "2024:03:05:10:00:00");
    EXPECT_NE(Panel_Plain(jpeg, "tag"), "<absent>");
    EXPECT_EQ(Panel_Text(jpeg, nullptr, "path"), "/Photos/2024/camera.jpg");

    RAIIful_Json png(Info("plain.png", alice));
    EXPECT_EQ(Panel_Plain(png, "exif"), "{}") << Json_To_String(png);

    RAIIful_Json heic(Info("phone.heic", alice));
    EXPECT_EQ(Panel_Text(heic, "exif", "DateTimeOriginal"), "2022:02:03 04:05:06") << Json_To_String(heic);
    EXPECT_EQ(Panel_Plain(heic, "xmp"), "{}");
    EXPECT_EQ(Panel_Plain(heic, "mime_type"), "<absent>");

    RAIIful_Json sound(Info("sound.mp4", alice));
    EXPECT_EQ(Panel_Text(sound, nullptr, "video_codec"), "h264") << Json_To_String(sound);
    EXPECT_EQ(Panel_Text(sound, nullptr, "audio_codec"), "aac");
    RAIIful_Json silent(Info("clip.mp4", alice));
    EXPECT_EQ(Panel_Plain(silent, "video_codec"), "<absent>") << Json_To_String(silent);
    EXPECT_EQ(Panel_Plain(silent, "audio_codec"), "<absent>");
}

TEST_F(MediaInfoHttp, WhoMayAsk)
{
    // bob reads "Photos" but not alice's home, until an album of hers holding the file is shared with him.
    const std::string garden = "act=getMediaInfo&mediaId=" + server.Media_Id("garden.jpg");
    EXPECT_EQ(server.Get(garden, bob), Error_Answer(5025, "no permission"));
    server.Sql("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES "
               "('GE:1700000001', 4, 'general', 'Garden', 1700000001, 'alice', 3), "
               "('GE:1700000002', 4, 'general', 'Other', 1700000002, 'alice', 2);");
    server.Sql("UPDATE LM_Media SET general_album = '[0,1700000001]' WHERE name = 'garden.jpg';");
    server.Sql("UPDATE LM_Media SET general_album = '[0,1700000002]' WHERE name = 'camera.jpg';");
    EXPECT_EQ(server.Get(garden, bob), Error_Answer(5025, "no permission"));
    server.Sql("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('GE:1700000001', 'alice', "
               "'[0,\"bob\"]', 0);");
    // He sees the panel, but not where the file lies: pathFromID would not tell him either.
    RAIIful_Json shared(Info("garden.jpg", bob));
    EXPECT_EQ(Panel_Text(shared, nullptr, "name"), "garden.jpg") << Json_To_String(shared);
    EXPECT_EQ(Panel_Text(shared, nullptr, "path"), "<absent>") << Json_To_String(shared);

    // alice by her session cookie alone, and by "sid" alone.
    RAIIful_Json own(Info("garden.jpg", alice));
    EXPECT_EQ(Panel_Text(own, nullptr, "name"), "garden.jpg") << Json_To_String(own);
    RAIIful_Json bySid(Info("garden.jpg", "", "&sid=" + server.Login("alice")));
    EXPECT_EQ(Panel_Text(bySid, nullptr, "name"), "garden.jpg") << Json_To_String(bySid);

    // A link visitor of album A: its media, nothing outside it, and album B revives no one.
    std::string sessions[2] = {Visitor_Session(kAlbumA), Visitor_Session(kAlbumB)};
    std::string visitor = server.Jar("visitor", {{kAlbumA, sessions[0]}});
    RAIIful_Json seen(Info("garden.jpg", visitor, Visitor_Query(kAlbumA)));
    EXPECT_EQ(Panel_Text(seen, "exif", "DateTimeOriginal"), "2021:06:01 12:00:00") << Json_To_String(seen);
    EXPECT_EQ(server.Get("act=getMediaInfo" + Visitor_Query(kAlbumA) + "&mediaId=" + server.Media_Id("camera.jpg"),
                         visitor),
              Error_Answer(5025, "no permission"));
    EXPECT_EQ(server.Get("act=getMediaInfo" + Visitor_Query(kAlbumB) + "&mediaId=" + server.Media_Id("camera.jpg"),
                         visitor),
              kSessionError);
    // Neither a login nor a live session of the album named.
    EXPECT_EQ(server.Get(garden), kSessionError);
    EXPECT_EQ(server.Get(garden + Visitor_Query(kAlbumA)), kSessionError);
}

TEST_F(MediaInfoHttp, PathFromId)
{
    EXPECT_EQ(server.Get("act=pathFromID&mediaId=" + server.Media_Id("camera.jpg"), alice),
              "{ \"success\": true, \"path\": \"/Photos/2024/camera.jpg\" }");
    EXPECT_EQ(server.Get("act=pathFromID&mediaId=" + server.Media_Id("garden.jpg"), bob),
              Error_Answer(5025, "has no privilege"));
    EXPECT_EQ(server.Get("act=pathFromID&mediaId=v1:999999", alice), Error_Answer(5302, "image ID error"));
    EXPECT_EQ(server.Get("act=pathFromID", alice), Error_Answer(5302, "get image ID error."));
}

TEST_F(MediaInfoHttp, MetadataLibrariesLiveInTheirOwnProgramOutsideCgiBin)
{
    // Neither links Exiv2 nor ImageMagick: the metadata program loads the readers' module, and the
    // module ImageMagick, at its first read that needs them.
    for (const char* name : {"lumaro", "lumaro_metadata"}) {
        std::string out;
        ASSERT_EQ(Run_Program({"/usr/bin/readelf", "-d", Program(name)}, &out), 0) << name;
        EXPECT_EQ(out.find("[libexiv2"), std::string::npos) << name << "\n" << out;
        EXPECT_EQ(out.find("[libMagick"), std::string::npos) << name << "\n" << out;
    }
    E2eAnswer answer = server.Call("lumaro_metadata", "");
    EXPECT_EQ(answer.status, 404) << answer.body;
}

}  // namespace
