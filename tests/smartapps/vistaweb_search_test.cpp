// vistaweb's natural-language search run as the web server runs it, against the stand-in engine:
// the window and the search answers, and the query image of an image search, which only its own
// user may fetch (once) and which is never written through a planted link.
#include "tests/smartapps/vistaweb_world.h"

#include "host/host_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

class VistawebSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/beach.jpg", "2023:04:02 09:15:00");
        world.Photo("/volume1/Photos/snow.jpg", "2023:05:20 10:00:00");
        world.Serve();
        world.Hostctl({"memory", "set", "4000000", "4000000"});
        world.Kinds(true, true);
        world.Engine_Store({{"beach.jpg", "holiday"}, {"snow.jpg", "winter holiday"}});
        alice = world.Sid("alice");
        bob = world.Sid("bob");
    }

    // The logical path of a query image.
    static std::string Query(const std::string& name) { return std::string(VW_TEST_QUERY_FOLDER "/") + name; }

    std::string Real(const std::string& name) { return world.root.path(Query(name)); }

    // "total" of an answer, -1 when it has none.
    static int Total(json_object* answer)
    {
        int total = -1;
        Json_Dict_Find_Int(answer, "total", &total);
        return total;
    }

    VistawebWorld world;
    std::string alice, bob;
};

TEST_F(VistawebSearch, TextSearchWindowAndItsRefusals)
{
    struct Case {
        std::string extra;
        int total;
    } cases[] = {
        {"", 2},
        {"&startTime=2024:01:01", 2},  // one end alone: the whole range
        {"&endTime=2023:01:01", 2},
        {"&startTime=2023:05:20&endTime=2023:05:20", 1},  // whole local days
        {"&startTime=2024:01:01&endTime=2024:12:31", 0},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Parsed(alice + "act=nliSearchByText&searchKey=holiday" + c.extra));
        EXPECT_EQ(c.total, Total(answer)) << c.extra << " " << Json_To_Plain_String(answer);
    }
    RAIIful_Json winter(world.Parsed(alice + "act=nliSearchByText&searchKey=winter"));
    EXPECT_EQ(world.Media_Id("snow.jpg"), Item_ID(winter, "items", "snow.jpg"));

    Write_File(Lm_Path(AI_ENGINE_STORE_FILE), "{\"images\":{}}");
    EXPECT_EQ(Error_Answer(5005, "no images available for NLI search."),
              world.Answer(alice + "act=nliSearchByText&searchKey=holiday"));
    world.Kinds(true, false);
    EXPECT_EQ(Error_Answer(3202, "NLI search not support."), world.Answer(alice + "act=nliSearchByText&searchKey=holiday"));
}

TEST_F(VistawebSearch, AnImageSearchKeepsItsQueryImageForItsUserToFetchOnce)
{
    const std::string jpeg = VistawebWorld::Query_Jpeg();
    RAIIful_Json answer(Json_From_String(
        VistawebWorld::Strip_Header(world.Search_Image(alice + "act=nliSearchByImage", "query.JPG", jpeg)).c_str()));
    const char* id = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(answer, "searchID", &id)) << Json_To_Plain_String(answer);
    const std::string search_id = id;
    EXPECT_EQ(0u, search_id.find("nli-alice"));
    EXPECT_LE(atoll(search_id.c_str() + 9), (long long)time(nullptr));
    EXPECT_EQ(2, Total(answer));
    const std::string name = search_id + ".JPG";
    struct stat st;
    ASSERT_EQ(0, lstat(Real(name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(jpeg, Read_File(Real(name)));

    // Only its own user reaches it, and only with a size the act knows.
    EXPECT_EQ(Error_Answer(5028, "File not found for search ID."),
              world.Answer(bob + "act=getSearchImage&thumbnailSize=256&searchID=" + search_id));
    EXPECT_EQ(Error_Answer(5302, "unsupported thumbnail size."),
              world.Answer(alice + "act=getSearchImage&thumbnailSize=512&searchID=" + search_id));
    ASSERT_EQ(0, lstat(Real(name).c_str(), &st));

    // Headers of its own, no content type; the web server sends the 256 thumbnail.
    const std::string thumbnail = "/volmain/.@thumbnail/" + std::to_string((long long)st.st_ino) + "/256.jpg";
    RAIIful_Char_Pointer encoded;
    ASSERT_EQ(0, Url_Encode(Lm_Path(thumbnail).c_str(), encoded.Out()));
    EXPECT_EQ(std::string("Content-Disposition: attachment; filename=\"256.jpg\"\r\nX-Sendfile: ") + encoded.Get() +
                  "\r\n\r\n",
              world.Get(alice + "act=getSearchImage&thumbnailSize=256&searchID=" + search_id));
    EXPECT_EQ(0, access(Lm_Path(thumbnail).c_str(), R_OK));
    EXPECT_NE(0, lstat(Real(name).c_str(), &st)) << "the query image is deleted once sent";
    EXPECT_EQ(Error_Answer(5028, "File not found for search ID."),
              world.Answer(alice + "act=getSearchImage&thumbnailSize=256&searchID=" + search_id));

    // The other size of the act: the 1080 thumbnail of the next search's image.
    RAIIful_Json next(Json_From_String(
        VistawebWorld::Strip_Header(world.Search_Image(alice + "act=nliSearchByImage", "query.jpg", jpeg)).c_str()));
    ASSERT_EQ(0, Json_Dict_Find_Str(next, "searchID", &id)) << Json_To_Plain_String(next);
    const std::string sent = world.Get(alice + "act=getSearchImage&thumbnailSize=1080&searchID=" + std::string(id));
    EXPECT_EQ(0u, sent.find("Content-Disposition: attachment; filename=\"1080.jpg\"\r\nX-Sendfile: ")) << sent;
}

TEST_F(VistawebSearch, RefusedUploadsWriteNothing)
{
    const std::vector<std::string> before = world.Query_Folder();
    for (const char* name : {"query.gif", "clip.mp4", "query", "query.txt", ""})
        EXPECT_EQ(Error_Answer(5041, "unsupported file format."),
                  VistawebWorld::Strip_Header(
                      world.Search_Image(alice + "act=nliSearchByImage", name, VistawebWorld::Query_Jpeg())))
            << name;
    EXPECT_EQ(before, world.Query_Folder());
}

TEST_F(VistawebSearch, ASearchIDNamesOnlyItsOwnUsersImages)
{
    const long long now = (long long)time(nullptr);
    const std::string past = std::to_string(now - 100);
    // Images of alice, and of users whose names begin with "bob" ("bob1", "bob0").
    const std::vector<std::string> others = {"nli-alice" + past + ".jpg", "nli-bob1" + past + ".jpg",
                                             "nli-bob0" + past + ".jpg"};
    for (const std::string& name : others)
        Write_File(Real(name), "image");
    Write_File(Real("nli-bob" + past + ".png"), "image");
    const std::vector<std::string> refused = {
        "nli-alice" + past, "nli-bob1" + past,  // a time past 2286 for bob
        "nli-bob0" + past,                      // a leading zero
        "nli-bob" + std::to_string(now + 100000), "nli-bob", "nli-bob" + past + ".png", "nli-bob*", "../etc/x",
    };
    for (const std::string& id : refused)
        EXPECT_EQ(Error_Answer(5028, "File not found for search ID."),
                  world.Answer(bob + "act=getSearchImage&thumbnailSize=256&searchID=" + Url(id)))
            << id;
    for (const std::string& name : others)
        EXPECT_EQ("image", Read_File(Real(name))) << name;
    // bob's own ID reaches his file: its thumbnail is only queued yet.
    EXPECT_EQ(Error_Answer(5008, "thumbnail is adding into progress."),
              world.Answer(bob + "act=getSearchImage&thumbnailSize=256&searchID=nli-bob" + past));
    EXPECT_EQ("image", Read_File(Real("nli-bob" + past + ".png")));
}

TEST_F(VistawebSearch, TheQueryImageReplacesOnlyARegularFileAndOldOnesOfItsUserGo)
{
    const long long now = (long long)time(nullptr);
    const std::string target = world.root.path("/etc/kept.txt");
    Write_File(target, "kept");
    // The search may start in any of the next seconds: each name is taken by a link.
    for (long long t = now; t < now + 5; ++t)
        ASSERT_EQ(0, symlink(target.c_str(), Real("nli-alice" + std::to_string(t) + ".jpg").c_str()));
    EXPECT_EQ(Error_Answer(5052, "unexpected error."),
              VistawebWorld::Strip_Header(
                  world.Search_Image(alice + "act=nliSearchByImage", "q.jpg", VistawebWorld::Query_Jpeg())));
    EXPECT_EQ("kept", Read_File(target));
    for (long long t = now; t < now + 5; ++t)
        unlink(Real("nli-alice" + std::to_string(t) + ".jpg").c_str());

    // Earlier regular files of the names are the user's own: replaced. Of his other images those
    // older than an hour go; other users' stay.
    for (long long t = now; t < now + 5; ++t)
        Write_File(Real("nli-alice" + std::to_string(t) + ".jpg"), "earlier");
    const std::string old_own = "nli-alice" + std::to_string(now - 7200) + ".png";
    const std::string recent_own = "nli-alice" + std::to_string(now - 60) + ".png";
    const std::string old_bob = "nli-bob" + std::to_string(now - 7200) + ".png";
    for (const std::string& name : {old_own, recent_own, old_bob})
        Write_File(Real(name), "image");
    RAIIful_Json answer(Json_From_String(
        VistawebWorld::Strip_Header(world.Search_Image(alice + "act=nliSearchByImage", "q.jpg", VistawebWorld::Query_Jpeg()))
            .c_str()));
    const char* id = nullptr;
    ASSERT_EQ(0, Json_Dict_Find_Str(answer, "searchID", &id)) << Json_To_Plain_String(answer);
    EXPECT_EQ(VistawebWorld::Query_Jpeg(), Read_File(Real(std::string(id) + ".jpg")));
    EXPECT_NE(0, access(Real(old_own).c_str(), F_OK));
    EXPECT_EQ("image", Read_File(Real(recent_own)));
    EXPECT_EQ("image", Read_File(Real(old_bob)));
}

}  // namespace
