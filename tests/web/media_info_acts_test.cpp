// getMediaInfo and pathFromID of lumaro over its CGI interface: the panel of each kind of file (JPEG,
// PNG, HEIC, videos with and without sound, a file that no reader opens), its key order, and who may ask.
#include "tests/support/cgi_replies.h"
#include "tests/support/panel_media.h"
#include "tests/support/share_link_visitor.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Album IDs are "GE:" followed by digits; Album strips the first three characters to use the
// number.
const char kAlbumA[] = "GE:1700000001";
const char kAlbumB[] = "GE:1700000002";

// SetUp adds, next to the common panel media, a JPEG that a test later spoils, a second video, and
// a photo in alice's home.
class MediaInfoActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        Make_Panel_Media(world);
        world.Photo(PANEL_FOLDER "/spoilt.jpg", "2024:03:06 10:00:00");
        Move_To_Panel_Folder(world, Make_Video("silent.mp4", "1"), "silent.mp4");
        world.Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:01 12:00:00");
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        // Every file the tests name must have a catalogue row, or Media_Id would give an empty ID
        // and the queries would test nothing.
        for (const char* name : {"camera.jpg", "spoilt.jpg", "plain.png", "phone.heic", "sound.mp4", "silent.mp4",
                                 "garden.jpg"})
            ASSERT_FALSE(WebWorld::Media_Id(name).empty()) << name;
    }

    void Exec(const std::string& sql)
    {
        RAIIful_Sqlite db;
        // These ASSERTs leave only this helper, so a failed statement is reported and the test
        // goes on.
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        ASSERT_EQ(Sqlite_Exec_Statement(db, sql.c_str()), 0) << sql;
    }

    // A general album of alice holding the named files, with its share bits.
    void Album(const char* id, const char* name, int share, const std::vector<std::string>& files)
    {
        // For example, "GE:1700000001" gives "1700000001", used both as create_time and as the
        // entry added to each file's album list.
        std::string number = std::string(id).substr(3);
        Exec("INSERT INTO LM_Album (albumID, flag, type, name, create_time, user, share) VALUES ('" + std::string(id) +
             "', 4, 'general', '" + name + "', " + number + ", 'alice', " + std::to_string(share) + ");");
        for (const std::string& file : files)
            Exec("UPDATE LM_Media SET general_album = substr(general_album, 1, length(general_album) - 1) || ',' || " +
                 number + " || ']' WHERE name = '" + file + "';");
    }

    // extra appends a timezone or a visitor's share parameters. The caller gets the parsed answer,
    // and every call site hands it to RAIIful_Json.
    json_object* Info(const std::string& name, const std::string& cookie, const std::string& extra = "")
    {
        return world.Json("act=getMediaInfo&mediaId=" + WebWorld::Media_Id(name) + extra, cookie);
    }

    static bool Has(json_object* answer, const char* key)
    {
        json_object* value = nullptr;
        // Json_Dict_Find_Obj returns 0 only when the key is present; the value itself is ignored.
        return Json_Dict_Find_Obj(answer, key, &value) == 0;
    }

    // The answer's keys from "tag" on, in answer order.
    static std::string Tail_Keys(json_object* answer)
    {
        std::string keys;
        bool seen = false;
        // json_object_object_foreach walks keys in the order they were added, so the joined string
        // checks the answer's order.
        json_object_object_foreach(answer, key, value)
        {
            (void)value;
            // seen turns true at "tag" and stays true, so "tag" and every key after it are
            // collected, joined by single spaces.
            seen = seen || std::string(key) == "tag";
            if (seen)
                keys += (keys.empty() ? "" : " ") + std::string(key);
        }
        return keys;
    }

    WebWorld world;
    std::string alice, bob;
};

TEST_F(MediaInfoActs, JpegAnswersCatalogueTagsMetadataAndPathInOrder)
{
    RAIIful_Json answer(Info("camera.jpg", alice));
    EXPECT_EQ(Panel_Text(answer, nullptr, "name"), "camera.jpg") << Json_To_String(answer);
    EXPECT_EQ(Panel_Text(answer, nullptr, "time"), "2024:03:05:10:00:00");
    EXPECT_EQ(Panel_Plain(answer, "tag"), "{\"general\":{\"total\":0,\"items\":[]}}");
    EXPECT_EQ(Panel_Text(answer, nullptr, "mime_type"), "image/jpeg");
    EXPECT_EQ(Panel_Text(answer, "exif", "DateTimeOriginal"), "2024:03:05 10:00:00");
    EXPECT_EQ(Panel_Text(answer, "exif", "Make"), "Fujitsu");
    EXPECT_EQ(Panel_Text(answer, nullptr, "path"), "/Photos/2024/camera.jpg");
    // The full tail of a JPEG; other kinds leave out some of these keys.
    EXPECT_EQ(Tail_Keys(answer), "tag mime_type exif xmp path");

    // The basic "time" is local time of the zone the request names.
    RAIIful_Json east(Info("camera.jpg", alice, "&timezone=" + Url("GMT+08:00")));
    // The catalogued 10:00 is shown as 18:00 once the request names GMT+08:00, eight hours later.
    // Without a zone, no offset is applied.
    EXPECT_EQ(Panel_Text(east, nullptr, "time"), "2024:03:05:18:00:00");
}

TEST_F(MediaInfoActs, EachKindOfFileAnswersItsOwnKeys)
{
    RAIIful_Json png(Info("plain.png", alice));
    EXPECT_EQ(Panel_Text(png, nullptr, "mime_type"), "image/png");
    EXPECT_EQ(Panel_Plain(png, "exif"), "{}");
    EXPECT_EQ(Panel_Text(png, nullptr, "path"), "/Photos/2024/plain.png");

    RAIIful_Json heic(Info("phone.heic", alice));
    EXPECT_EQ(Panel_Text(heic, "exif", "DateTimeOriginal"), "2022:02:03 04:05:06") << Json_To_String(heic);
    EXPECT_EQ(Panel_Text(heic, "exif", "Make"), "Phonemaker");
    EXPECT_EQ(Panel_Plain(heic, "xmp"), "{}");
    // A HEIC answers no mime_type key at all, so its tail starts with exif.
    EXPECT_FALSE(Has(heic, "mime_type"));
    EXPECT_EQ(Tail_Keys(heic), "tag exif xmp path");

    RAIIful_Json sound(Info("sound.mp4", alice));
    EXPECT_EQ(Panel_Text(sound, nullptr, "video_codec"), "h264") << Json_To_String(sound);
    EXPECT_EQ(Panel_Text(sound, nullptr, "audio_codec"), "aac");
    EXPECT_EQ(Panel_Text(sound, nullptr, "path"), "/Photos/2024/sound.mp4");

    RAIIful_Json silent(Info("silent.mp4", alice));
    // The video made without sound answers neither codec key, though it still carries exif.
    EXPECT_FALSE(Has(silent, "video_codec")) << Json_To_String(silent);
    EXPECT_FALSE(Has(silent, "audio_codec"));
    EXPECT_TRUE(Has(silent, "exif"));
}

TEST_F(MediaInfoActs, FileNoReaderOpensAnswersCatalogueAndAnEmptyExif)
{
    // The catalogued file is overwritten after the synchronisation: the metadata program fails.
    Write_File(world.root.path(PANEL_FOLDER "/spoilt.jpg"), std::string(4000, 'x'));
    // The 4000 bytes of 'x' keep the catalogue row while no reader can parse the file.
    RAIIful_Json answer(Info("spoilt.jpg", alice));
    EXPECT_EQ(Panel_Text(answer, nullptr, "name"), "spoilt.jpg") << Json_To_String(answer);
    EXPECT_EQ(Panel_Plain(answer, "exif"), "{}");
    // Only tag and an empty exif follow: no xmp and no path.
    EXPECT_EQ(Tail_Keys(answer), "tag exif");
}

TEST_F(MediaInfoActs, RefusalsOfTheMediaId)
{
    const struct {
        const char* query;
        std::string body;
    } cases[] = {
        {"act=getMediaInfo", Error_Answer(5302, "get image ID error.")},
        {"act=getMediaInfo&mediaId=v1:999999", Error_Answer(5302, "image ID error.")},
        {"act=getMediaInfo&mediaId=%2Fvolume1%2FPhotos%2F2024%2Fcamera.jpg", Error_Answer(5302, "image ID error.")},
        {"act=getMediaInfo&mediaId=v1:12x", Error_Answer(5302, "image ID error.")},
        {"act=pathFromID", Error_Answer(5302, "get image ID error.")},
        {"act=pathFromID&mediaId=v1:999999", Error_Answer(5302, "image ID error")},
        {"act=pathFromID&mediaId=v1:12x", Error_Answer(5302, "image ID error")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(world.Body(c.query, alice), c.body) << c.query;
}

TEST_F(MediaInfoActs, UserNeedsAReadRightOrASharedAlbum)
{
    RAIIful_Json own(Info("garden.jpg", alice));
    EXPECT_EQ(Panel_Text(own, nullptr, "path"), "/home/alice/ZeDuzov/garden.jpg") << Json_To_String(own);
    EXPECT_EQ(world.Body("act=getMediaInfo&mediaId=" + WebWorld::Media_Id("garden.jpg"), bob),
              Error_Answer(5025, "no permission"));
    // A user-shared album of alice holding the file opens it to bob; a link-only one does not.
    Album(kAlbumB, "Link only", 2, {"garden.jpg"});
    EXPECT_EQ(world.Body("act=getMediaInfo&mediaId=" + WebWorld::Media_Id("garden.jpg"), bob),
              Error_Answer(5025, "no permission"));
    // Share 1 together with an LM_Share row naming bob is what opens the file to him.
    Album(kAlbumA, "Garden", 1, {"garden.jpg"});
    Exec(std::string("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('") + kAlbumA +
         "', 'alice', '[0,\"bob\"]', 0);");
    RAIIful_Json shared(Info("garden.jpg", bob));
    EXPECT_EQ(Panel_Text(shared, nullptr, "name"), "garden.jpg") << Json_To_String(shared);
    EXPECT_EQ(Panel_Text(shared, "exif", "DateTimeOriginal"), "2021:06:01 12:00:00");
}

TEST_F(MediaInfoActs, VisitorIsKeptToItsAlbum)
{
    // Each album holds one file, so a visitor of A can reach camera.jpg but not plain.png.
    Album(kAlbumA, "Trip", 2, {"camera.jpg"});
    Album(kAlbumB, "Other", 2, {"plain.png"});
    std::string cookieA = std::string(kAlbumA) + "=" + Visitor_Session(kAlbumA);
    Visitor_Session(kAlbumB);
    const std::string inA = "act=getMediaInfo" + Visitor_Query(kAlbumA) + "&mediaId=";

    RAIIful_Json answer(world.Json(inA + WebWorld::Media_Id("camera.jpg"), cookieA));
    EXPECT_EQ(Panel_Text(answer, "exif", "Make"), "Fujitsu") << Json_To_String(answer);
    // The answer comes from A's album, but it carries no favourite mark.
    EXPECT_FALSE(Has(answer, "favorite"));  // a visitor has no marks of its own
    EXPECT_EQ(world.Body(inA + WebWorld::Media_Id("plain.png"), cookieA), Error_Answer(5025, "no permission"));
    // Album B's ID with A's session, no session at all, and pathFromID (users only) revive no one.
    EXPECT_EQ(world.Body("act=getMediaInfo" + Visitor_Query(kAlbumB) + "&mediaId=" +
                             WebWorld::Media_Id("plain.png"),
                         std::string(kAlbumB) + "=" + cookieA.substr(cookieA.find('=') + 1)),
              kSessionError);
    EXPECT_EQ(world.Body(inA + WebWorld::Media_Id("camera.jpg")), kSessionError);
    EXPECT_EQ(world.Body("act=pathFromID" + Visitor_Query(kAlbumA) + "&mediaId=" +
                             WebWorld::Media_Id("camera.jpg"),
                         cookieA),
              kSessionError);
}

TEST_F(MediaInfoActs, PanelGivesPathAndChecksumOnlyToWhomPathFromIdWould)
{
    // Gives garden.jpg a checksum so the panel has one to show or hide.
    Exec("UPDATE LM_Media SET md5sum = 'a6c1f8e0b3d24e7f9a1b2c3d4e5f6a7b' WHERE name = 'garden.jpg';");
    RAIIful_Json own(Info("garden.jpg", alice));
    EXPECT_EQ(Panel_Text(own, nullptr, "path"), "/home/alice/ZeDuzov/garden.jpg");
    EXPECT_EQ(Panel_Text(own, nullptr, "md5sum"), "a6c1f8e0b3d24e7f9a1b2c3d4e5f6a7b");

    // bob, who received the file in an album shared with him, and a visitor of a link to it see the
    // panel, but pathFromID refuses them the path: so does the panel, and the checksum with it.
    Album(kAlbumA, "Garden", 3, {"garden.jpg"});
    Exec(std::string("INSERT INTO LM_Share (albumID, user, share_to, \"all\") VALUES ('") + kAlbumA +
         "', 'alice', '[0,\"bob\"]', 0);");
    EXPECT_EQ(world.Body("act=pathFromID&mediaId=" + WebWorld::Media_Id("garden.jpg"), bob),
              Error_Answer(5025, "has no privilege"));
    const std::string visitor = std::string(kAlbumA) + "=" + Visitor_Session(kAlbumA);
    // Both answers, one for bob and one for the visitor, must show the panel without path or
    // md5sum.
    for (json_object* seen : {Info("garden.jpg", bob), Info("garden.jpg", visitor, Visitor_Query(kAlbumA))}) {
        RAIIful_Json answer(seen);
        EXPECT_EQ(Panel_Text(answer, nullptr, "name"), "garden.jpg") << Json_To_String(answer);
        EXPECT_FALSE(Has(answer, "path")) << Json_To_String(answer);
        EXPECT_FALSE(Has(answer, "md5sum")) << Json_To_String(answer);
    }
}

TEST_F(MediaInfoActs, PathFromIdNeedsTheReadRight)
{
    RAIIful_Json answer(world.Json("act=pathFromID&mediaId=" + WebWorld::Media_Id("camera.jpg"), bob));
    // bob reads "Photos", so pathFromID answers him with the path relative to the volume.
    EXPECT_EQ(Json_To_Plain_String(answer), std::string("{\"success\":true,\"path\":\"/Photos/2024/camera.jpg\"}"));
    EXPECT_EQ(world.Body("act=pathFromID&mediaId=" + WebWorld::Media_Id("garden.jpg"), bob),
              Error_Answer(5025, "has no privilege"));
    RAIIful_Json own(world.Json("act=pathFromID&mediaId=" + WebWorld::Media_Id("garden.jpg"), alice));
    EXPECT_EQ(Panel_Text(own, nullptr, "path"), "/home/alice/ZeDuzov/garden.jpg");
}

}  // namespace
