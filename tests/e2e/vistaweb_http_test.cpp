// vistaweb over HTTP through lighttpd on the demo's root: its gate and version answer as the server
// passes them on, the smart albums, the album pages per period, the search window and its refusals,
// and the image search whose query image thumbnail the server sends once. Every request names its
// session in "sid"; the switches and the smart-album rows are written as the daemon would leave them.
#include "tests/e2e/e2e_fixture.h"

#include "base/root_path.h"
#include "catalogue/core/settings.h"
#include "catalogue/indexing/db_upgrade.h"
#include "host/tools/ai_engine.h"
#include "tests/support/media_maker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

// The boundary Search_Image names in its Content-Type header and also writes around its single
// part, so the two must stay identical.
const char kVwBoundary[] = "vistawebHttpBoundary";

// Each test gets a freshly prepared demo root with the server started, a session for alice, both
// smart albums switched on, and scene and face rows written straight into the catalogue.
class VistawebHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Prepare_Demo_Root();
        server.Start();
        // Ends in "&" so that tests can append "act=..." directly; a query without this prefix
        // carries no session, which is how the gate test gets 5301.
        sid = "sid=" + server.Login("alice") + "&";
        ASSERT_EQ(0, Set_AI_Album_Enabled("face", 1));
        ASSERT_EQ(0, Set_AI_Album_Enabled("scene", 1));
        // Run through hostctl after the server has started and before the first vistaweb request;
        // the two numbers are passed as they stand.
        server.Hostctl({"memory", "set", "4000000", "4000000"});
        // The first request makes the smart-album tables; then the rows a recognition run leaves.
        ASSERT_EQ(200, server.Call("vistaweb", sid + "act=getRecognitionStatus").status);
        // Each call returns the query's text output, which is pasted unquoted into the SQL below
        // as a number.
        const std::string beach = Inode("beach.jpg"), spring = Inode("spring.jpg"), christmas = Inode("christmas.jpg");
        // Beach holds beach.jpg and spring.jpg, which is why searchAlbum later reports a count of
        // 2 for it and each period page finds 1. Sea holds only beach.jpg, and Snow only
        // christmas.jpg.
        std::string rows = "INSERT INTO scene VALUES ('volume1', " + beach + ", 'Beach', 0.1), ('volume1', " + beach +
                           ", 'Sea', 0.2), ('volume1', " + spring + ", 'Beach', 0.3), ('volume1', " + christmas +
                           ", 'Snow', 0.1);";
        // Five groups of two faces each (a group of one face is not listed).
        for (int group = 1; group <= 5; ++group)
            rows += "INSERT INTO face VALUES ('volume1', " + beach + ", " + std::to_string(group) + ", " +
                    std::to_string(group) + ", 0.9, 10, 10, 20, 20), ('volume1', " + (group % 2 ? spring : christmas) +
                    ", " + std::to_string(10 + group) + ", " + std::to_string(group) + ", 0.9, 10, 10, 20, 20);";
        // All the INSERT statements go to the database in one Sql call.
        server.Sql(rows);
        // Both beach.jpg and spring.jpg carry the word "holiday", which gives the totals of 2
        // expected by the text and image searches.
        Write_File(Lm_Path(AI_ENGINE_STORE_FILE), "{\"images\":{\"volume1:" + beach +
                                                      "\":{\"words\":[\"holiday\"],\"hash\":\"0000000000000000\"},"
                                                      "\"volume1:" + spring +
                                                      "\":{\"words\":[\"holiday\"],\"hash\":\"0000000000000000\"}}}");
    }

    std::string Inode(const std::string& name)
    {
        return server.Sql("SELECT inFile FROM LM_Media WHERE name = '" + name + "';");
    }

    E2eAnswer Get(const std::string& query) { return server.Call("vistaweb", query); }

    // The body of a GET, parsed.
    json_object* Json(const std::string& query)
    {
        // The parsed object belongs to the caller (the tests wrap it in RAIIful_Json). On an
        // unparsable body the expectation fails, the body is printed, and null is still returned.
        std::string body = Get(query).body;
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(nullptr, parsed) << query << " -> " << body;
        return parsed;
    }

    // An image search posted as the browser posts it.
    E2eAnswer Search_Image(const std::string& user_sid, const std::string& filename, const std::string& bytes)
    {
        E2eRequest request;
        request.headers = {std::string("Content-Type: multipart/form-data; boundary=") + kVwBoundary};
        // A single part named "file" with CRLF line ends, closed by the boundary followed by "--".
        // The session and act travel in the query string, not in the form.
        request.body = std::string("--") + kVwBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" +
                       kVwBoundary + "--\r\n";
        return server.Call("vistaweb", user_sid + "act=nliSearchByImage", request);
    }

    static int Int(json_object* dict, const char* key)
    {
        // The lookup's return code is ignored, so -1 is what comes back if the lookup leaves the
        // value unset.
        int value = -1;
        Json_Dict_Find_Int(dict, key, &value);
        return value;
    }

    // Image search writes its query image here as "<searchID>.jpg"; the tests list this folder and
    // plant links in it.
    std::string Query_Folder() const { return server.root.path("/volmain/.@tmp"); }

    E2eServer server;
    std::string sid;
};

TEST_F(VistawebHttp, GateVersionAndUpgradeAnswers)
{
    // Without "sid", every act gets the same 5301 answer, whichever act it is.
    const std::string bad_act = "{ \"success\": false, \"error_code\": 5301 }\n";
    EXPECT_EQ(bad_act, Get("act=cgi_version").body);
    EXPECT_EQ(bad_act, Get("act=listAlbum").body);

    E2eAnswer version = Get(sid + "act=cgi_version");
    EXPECT_EQ(200, version.status);
    EXPECT_TRUE(version.Header("Content-Type").empty());
    EXPECT_EQ("{ \"success\": true, \"cgi_version\": \"1.1.0\" }\n", version.body);

    // Once the upgrade status reads "upgrading" with target 9, listAlbum answers 6013 naming that
    // target instead of listing.
    ASSERT_EQ(0, Update_Database_Upgrade_Status("upgrading", 9));
    EXPECT_EQ("{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n",
              Get(sid + "act=listAlbum").body);
}

TEST_F(VistawebHttp, SmartAlbumsAndTheirPagesPerPeriod)
{
    RAIIful_Json plain(Json(sid + "act=listAlbum"));
    // The scene album is listed only when the client says it supports scenes: 1 without the flag,
    // 2 with it.
    EXPECT_EQ(1, Int(plain, "total"));
    RAIIful_Json both(Json(sid + "act=listAlbum&client_support_scene=true"));
    EXPECT_EQ(2, Int(both, "total"));

    RAIIful_Json faces(Json(sid + "act=getCover&albumId=DE:face"));
    const char* type = nullptr;
    json_object *items = nullptr, *covers = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(faces, "type", &type));
    EXPECT_STREQ("face", type);
    ASSERT_EQ(0, Json_Dict_Find_Obj(faces, "items", &items));
    ASSERT_EQ(0, Json_Dict_Find_Obj(items, "cover", &covers));
    EXPECT_EQ(4, Json_List_Size(covers)) << Json_To_Plain_String(faces);
    for (int i = 0; i < Json_List_Size(covers); ++i)
        EXPECT_EQ(2, Int(Json_List_Child(covers, i), "count")) << i;

    EXPECT_EQ(Error_Answer(5302, "get album order type error."),
              Get(sid + "act=listSubalbum&albumType=scene&albumOrder=size").body);

    const std::string pages = sid + "act=listAlbumMedia&albumId=DE:scene:Beach&timeMode=2&showlist=" +
                              Url_List({"2023:08", "2023:04"});
    // The showlist names two periods, so a showNumber list of one element is refused.
    EXPECT_EQ(Error_Answer(5302, "the number of showlist and show number not equal."),
              Get(pages + "&showNumber=" + Url("[10]")).body);
    // The offset leaves each period's total at 1. Keys come back in showlist order, followed by
    // "success".
    for (const std::string& offset : {std::string(), std::string("&offset=3")}) {
        RAIIful_Json answer(Json(pages + "&showNumber=" + Url("[10,10]") + offset));
        std::vector<std::string> keys;
        json_object_object_foreach(answer, key, value)
        {
            keys.push_back(key);
            if (std::string(key) != "success") {
                EXPECT_EQ(1, Int(value, "total")) << key << offset;
            }
        }
        EXPECT_EQ((std::vector<std::string>{"2023:08", "2023:04", "success"}), keys) << offset;
    }

    // albumId must be a JSON list, and a missing "set" is refused next.
    EXPECT_EQ(Error_Answer(5302, "album id not JSON list."), Get(sid + "act=setSceneAlbum&set=0&albumId=DE:scene:Sea").body);
    EXPECT_EQ(Error_Answer(5302, "get show state error."),
              Get(sid + "act=setSceneAlbum&albumId=" + Url_List({"DE:scene:Sea"})).body);
    // The key "strand" does not appear in the name "Beach", yet that album is returned with its
    // count of 2.
    EXPECT_EQ("{ \"success\": true, \"scene\": [ { \"albumID\": \"DE:scene:Beach\", \"name\": \"Beach\", \"count\": 2 } ], "
              "\"face\": [ ] }",
              Get(sid + "act=searchAlbum&searchKey=strand").body);
}

TEST_F(VistawebHttp, TextSearchWindowAndItsRefusals)
{
    RAIIful_Json whole(Json(sid + "act=nliSearchByText&searchKey=holiday&startTime=2024:01:01"));
    EXPECT_EQ(2, Int(whole, "total"));
    // A one-day window keeps one of the two "holiday" images; an endTime without the year is
    // refused as a bad show mode.
    RAIIful_Json narrow(Json(sid + "act=nliSearchByText&searchKey=holiday&startTime=2023:08:14&endTime=2023:08:14"));
    EXPECT_EQ(1, Int(narrow, "total"));
    EXPECT_EQ(Error_Answer(5302, "get timeline show mode error."),
              Get(sid + "act=nliSearchByText&searchKey=holiday&startTime=2023:01:01&endTime=08:14").body);
    Write_File(Lm_Path(AI_ENGINE_STORE_FILE), "{\"images\":{}}");
    EXPECT_EQ(Error_Answer(5005, "no images available for NLI search."),
              Get(sid + "act=nliSearchByText&searchKey=holiday").body);
    // The store is already empty here, yet the answer is 3202 and not 5005, so the switch is
    // checked before the store's contents.
    ASSERT_EQ(0, Set_AI_Album_Enabled("scene", 0));
    EXPECT_EQ(Error_Answer(3202, "NLI search not support."), Get(sid + "act=nliSearchByText&searchKey=holiday").body);
}

TEST_F(VistawebHttp, ImageSearchAndItsQueryImageSentOnce)
{
    const std::string jpeg_path = server.root.dir() + "/query.jpg";
    Media_Tool({"/usr/bin/convert", "-size", "320x240", "xc:teal", jpeg_path});
    const std::string jpeg = Read_File(jpeg_path);

    const std::vector<std::string> before = Folder_Names(Query_Folder());
    // Names ending in .gif or .mp4, or with no extension, are refused even though the bytes are a
    // JPEG. The unchanged folder listing shows that nothing was written.
    for (const char* name : {"query.gif", "clip.mp4", "query"})
        EXPECT_EQ(Error_Answer(5041, "unsupported file format."), Search_Image(sid, name, jpeg).body) << name;
    EXPECT_EQ(before, Folder_Names(Query_Folder()));

    // A link planted at every name the next seconds' searches could take keeps its target.
    const std::string target = server.root.path("/etc/kept.txt");
    Write_File(target, "kept");
    const long long now = (long long)time(nullptr);
    // Links for each second from now to now+4; the failing search with 5052 and the unchanged
    // "kept" show the server did not write through a link. They are removed so the next search can
    // succeed.
    for (long long t = now; t < now + 5; ++t)
        ASSERT_EQ(0, symlink(target.c_str(), (Query_Folder() + "/nli-alice" + std::to_string(t) + ".jpg").c_str()));
    EXPECT_EQ(Error_Answer(5052, "unexpected error."), Search_Image(sid, "q.jpg", jpeg).body);
    EXPECT_EQ("kept", Read_File(target));
    for (long long t = now; t < now + 5; ++t)
        unlink((Query_Folder() + "/nli-alice" + std::to_string(t) + ".jpg").c_str());

    RAIIful_Json answer(Json_From_String(Search_Image(sid, "q.jpg", jpeg).body.c_str()));
    const char* id = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(answer, "searchID", &id)) << Json_To_Plain_String(answer);
    const std::string search_id = id;
    EXPECT_EQ(2, Int(answer, "total"));
    const std::string image = Query_Folder() + "/" + search_id + ".jpg";
    struct stat st;
    // The thumbnail folder is named after the query image's inode, so it must be read with lstat
    // while the image still exists.
    ASSERT_EQ(0, lstat(image.c_str(), &st));
    const std::string thumbnail = server.root.path("/volmain/.@thumbnail/" + std::to_string((long long)st.st_ino) + "/256.jpg");

    const std::string bob = "sid=" + server.Login("bob") + "&";
    // Bob's session cannot reach alice's search ID, and size 512 is refused. Neither refusal
    // removes the query image, as the access check confirms.
    EXPECT_EQ(Error_Answer(5028, "File not found for search ID."),
              Get(bob + "act=getSearchImage&thumbnailSize=256&searchID=" + search_id).body);
    EXPECT_EQ(Error_Answer(5302, "unsupported thumbnail size."),
              Get(sid + "act=getSearchImage&thumbnailSize=512&searchID=" + search_id).body);
    EXPECT_EQ(0, access(image.c_str(), F_OK));

    // The thumbnail is read after this fetch, so it outlives the query image. The image is gone
    // afterwards, and a second fetch finds nothing.
    E2eAnswer sent = Get(sid + "act=getSearchImage&thumbnailSize=256&searchID=" + search_id);
    EXPECT_EQ(200, sent.status);
    EXPECT_EQ(Read_File(thumbnail), sent.body);
    EXPECT_FALSE(sent.body.empty());
    EXPECT_NE(0, access(image.c_str(), F_OK));
    EXPECT_EQ(Error_Answer(5028, "File not found for search ID."),
              Get(sid + "act=getSearchImage&thumbnailSize=256&searchID=" + search_id).body);
}

}  // namespace
