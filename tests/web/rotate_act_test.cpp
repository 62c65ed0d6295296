// rotateMedia through lumaro's CGI interface on a synchronised root: the parameter refusals, the
// skip list of a read-only user, the library's failures as answers, and who may ask at all.
#include "tests/web/web_world.h"

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "tests/support/media_maker.h"
#include "tests/support/share_link_visitor.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

class RotateAct : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/a.jpg", "2023:08:14 16:40:00");
        // A 400x300 gradient made with convert, so a turn shows in the stored width and height.
        Media_Tool({"/usr/bin/convert", "-size", "400x300", "gradient:red-blue", world.root.path("/volume1/Photos/wide.png")});
        world.Serve();
        Install_Visagent_Standin();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
        jpeg = WebWorld::Media_Id("a.jpg");
        png = WebWorld::Media_Id("wide.png");
        ASSERT_FALSE(jpeg.empty());
        ASSERT_FALSE(png.empty());
    }

    static std::string Row(const std::string& name, const char* columns)
    {
        RAIIful_Sqlite db;
        EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
        Lm_Statement q(db, std::string("SELECT ") + columns + " FROM LM_Media WHERE name = ?1;");
        return q.Text(1, name).First() == 1 ? q.Col_Text(0) : "<none>";
    }

    // The answer of a rotateMedia request with these IDs and extra parameters.
    json_object* Rotate(const std::vector<std::string>& ids, const std::string& extra, const std::string& cookie)
    {
        std::string list = "[";
        for (const std::string& id : ids)
            list += std::string(list.size() > 1 ? "," : "") + "\"" + id + "\"";
        return world.Json("act=rotateMedia&mediaId=" + Url(list + "]") + extra, cookie);
    }

    // The "skip" list of a successful answer; a failed answer fails the test.
    static std::vector<std::string> Skipped(json_object* answer)
    {
        // The checks are non-fatal: a failed answer is reported, and whatever list was found is
        // still returned.
        bool success = false;
        EXPECT_EQ(Json_Dict_Find_Bool(answer, "success", &success), 0);
        EXPECT_TRUE(success) << Json_To_String(answer);
        json_object* skip = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "skip", &skip), 0) << Json_To_String(answer);
        std::vector<std::string> ids;
        for (int i = 0; i < Json_List_Size(skip); ++i)
            ids.push_back(Json_Get_String(Json_List_Child(skip, i)));
        return ids;
    }

    WebWorld world;
    std::string alice, bob, jpeg, png;
};

TEST_F(RotateAct, TurnsImagesAndAnswersAnEmptySkipList)
{
    RAIIful_Json turned(Rotate({jpeg}, "&degree=90", alice));
    EXPECT_TRUE(Skipped(turned).empty());
    // The JPEG's turn is kept as orientation 6, while the PNG's stored size swaps from 400x300 to
    // 300x400.
    EXPECT_EQ(Row("a.jpg", "orientation"), "6");
    RAIIful_Json wide(Rotate({png}, "&degree=-90", alice));
    EXPECT_TRUE(Skipped(wide).empty());
    EXPECT_EQ(Row("wide.png", "width || 'x' || height"), "300x400");
    // visagent runs once per image, with its ID and the signed degree.
    EXPECT_EQ(Visagent_Rotate_Runs(), (std::vector<std::string>{"visagent -rotate_bbox " + jpeg + " 90",
                                                                 "visagent -rotate_bbox " + png + " -90"}));
    // All three are accepted degrees, and together they add nothing.
    for (const char* degree : {"-270", "0", "270"}) {
        RAIIful_Json answer(Rotate({jpeg}, std::string("&degree=") + degree, alice));
        EXPECT_TRUE(Skipped(answer).empty()) << degree;
    }
    EXPECT_EQ(Row("a.jpg", "orientation"), "6");  // 90 - 270 + 0 + 270
}

TEST_F(RotateAct, RefusesBadParametersBeforeTouchingAnything)
{
    std::string good = Url("[\"" + jpeg + "\"]");
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"&degree=90", "get image ID error."},
        {"&mediaId=nojson&degree=90", "get image ID error."},
        {"&mediaId=" + Url("{\"a\":1}") + "&degree=90", "get image ID error."},
        {"&mediaId=" + Url("[]") + "&degree=90", "get image ID error."},
        {"&mediaId=" + good, "rotate degree."},
        {"&mediaId=" + good + "&degree=ninety", "rotate degree."},
        {"&mediaId=" + good + "&degree=45", "bad degree."},
        {"&mediaId=" + good + "&degree=360", "bad degree."},
        {"&mediaId=" + good + "&degree=-360", "bad degree."},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json("act=rotateMedia" + c.query, alice));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }
    // Nothing changed: the orientation is still 1 and visagent never ran.
    EXPECT_EQ(Row("a.jpg", "orientation"), "1");
    EXPECT_TRUE(Visagent_Rotate_Runs().empty());
}

TEST_F(RotateAct, AReadOnlyUserGetsTheSkipListOrARefusal)
{
    std::string bytes = Read_File(world.root.path("/volume1/Photos/a.jpg"));
    RAIIful_Json skipped(Rotate({jpeg, png}, "&degree=90", bob));
    // bob may not write the photos, so by default both IDs come back skipped.
    EXPECT_EQ(Skipped(skipped), (std::vector<std::string>{jpeg, png}));
    for (const char* off : {"false", "0"}) {
        RAIIful_Json refused(Rotate({jpeg}, std::string("&degree=90&skip_no_permission=") + off, bob));
        EXPECT_EQ(Error_Code(refused), 5025) << off;
        EXPECT_EQ(Error_Msg(refused), "get privilege error.") << off;
    }
    // The file's bytes were read before the requests and are compared after them.
    EXPECT_EQ(Read_File(world.root.path("/volume1/Photos/a.jpg")), bytes);
    EXPECT_EQ(Row("a.jpg", "orientation"), "1");
    EXPECT_TRUE(Visagent_Rotate_Runs().empty());
}

TEST_F(RotateAct, LibraryFailuresAnswerByTheActsTable)
{
    // With skipping off a malformed ID is refused; with skipping on, the same ID is only skipped.
    RAIIful_Json malformed(Rotate({"nonsense"}, "&degree=90&skip_no_permission=false", alice));
    EXPECT_EQ(Error_Code(malformed), 5302);
    EXPECT_EQ(Error_Msg(malformed), "image ID error.");
    RAIIful_Json skipped(Rotate({"nonsense", jpeg}, "&degree=90", alice));
    EXPECT_EQ(Skipped(skipped), std::vector<std::string>{"nonsense"});

    // Without the recognition program the image is turned but the request fails.
    std::filesystem::remove(Lm_Path(LM_VISAGENT_PROGRAM));
    RAIIful_Json no_program(Rotate({jpeg}, "&degree=90", alice));
    EXPECT_EQ(Error_Code(no_program), 5052);
    EXPECT_EQ(Error_Msg(no_program), "unexpected error.");
    // 3 follows two quarter turns in this test: the one in the skipped request and this one.
    EXPECT_EQ(Row("a.jpg", "orientation"), "3");
}

TEST_F(RotateAct, VisitorsAndCallersWithoutASessionAreTurnedAway)
{
    std::string session = Visitor_Session("GE:1700000001");
    const std::string refused = "{ \"success\": false, \"error_code\": 5000 }\n";
    std::string query = "act=rotateMedia&degree=90&mediaId=" + Url("[\"" + jpeg + "\"]");
    // Without a session, and with a visitor's share-link session, the answer is 5000 with no
    // message.
    EXPECT_EQ(world.Body(query), refused);
    EXPECT_EQ(world.Body(query + Visitor_Query("GE:1700000001"), "GE:1700000001=" + session), refused);
    EXPECT_EQ(Row("a.jpg", "orientation"), "1");
}

}  // namespace
