// The timeline over HTTP as the host's privileges change under a user, and the showlist's refusals
// of hostile requests: more periods than a request may ask for, keys that are no period keys.
#include "tests/e2e/e2e_fixture.h"

#include "catalogue/core/media_sources.h"
#include "catalogue/core/user_init.h"
#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// SetUp gives bob the share Family at privilege "2" and one dated photo in each of four places. It
// then registers Family as bob's source in the conf and the database. View reads a view's span and
// then every page that span names.
class TimelineAccessHttp : public ::testing::Test {
protected:
    // bob (read-only on "Photos") has "Photos", a second share "Family" and his home as sources.
    void SetUp() override
    {
        server.Hostctl({"share", "add", "Family", "--volume", "1"});
        server.Hostctl({"share", "privilege", "Family", "bob", "2"});
        server.Photo("/volume1/Photos/2019/christmas.jpg", "2019:12:25 10:00:00", "firebrick");
        server.Photo("/volume1/Photos/2023/spring.jpg", "2023:04:02 09:15:00", "seagreen");
        server.Photo("/volume1/Family/2021/garden.jpg", "2021:06:01 12:00:00", "olive");
        server.Photo("/volume1/home/bob/ZeDuzov/bike.jpg", "2022:05:05 12:00:00", "navy");
        // Opening /volume1 to all must succeed for the setup to go on.
        ASSERT_EQ(Open_To_All({server.root.path("/volume1")}), 0);
        server.Serve();
        // Family is written both to bob's conf and to his database sources, and both must return
        // 0.
        ASSERT_EQ(Add_Media_Source_To_Conf("bob", "Family"), 0);
        ASSERT_EQ(Add_Database_User_Media_Source("bob", "Family", "/volume1/Family"), 0);
        server.Hostctl({"event", "34", "/"});
        server.Start();
        bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    }

    // The caller owns the returned object, and each caller wraps it in RAIIful_Json. A body that
    // is not JSON gives nullptr, and the failure names both the query and the body.
    json_object* Json(const std::string& query)
    {
        std::string body = server.Get(query, bob);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return parsed;
    }

    // The period keys of a view's span (mode 3) and the names its pages list for them.
    std::pair<std::string, std::set<std::string>> View(int view)
    {
        std::string v = "&viewType=" + std::to_string(view);
        RAIIful_Json answer(Json("act=timelineSpan&timeMode=3" + v));
        json_object* time = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0) << Json_To_String(answer);
        // Parallel lists: each key of "time" gets size -1. For example, {"2023":1,"2022":1} gives
        // ["2023","2022"] and [-1,-1].
        std::string keys = "[", sizes = "[";
        json_object_object_foreach(time, key, value)
        {
            (void)value;
            keys += std::string(keys.size() > 1 ? "," : "") + "\"" + key + "\"";
            sizes += std::string(sizes.size() > 1 ? "," : "") + "-1";
        }
        // Asks for the pages of every period the span listed, all in one showlist request.
        RAIIful_Json pages(Json("act=timelineShowlist&timeMode=3" + v + "&showlist=" + Url(keys + "]") +
                                "&showNumber=" + Url(sizes + "]")));
        std::set<std::string> names;
        json_object_object_foreach(pages, period, page)
        {
            // The answer's "success" member is no period and is skipped. Every other member is
            // read as a page holding "items".
            if (std::string(period) == "success")
                continue;
            for (const std::string& name : Item_Names(page, "items"))
                names.insert(name);
        }
        // The span goes back as plain JSON text, so it is compared with span1 as a string, key
        // order included.
        return {Json_To_Plain_String(time), names};
    }

    E2eServer server;
    std::string bob;
};

TEST_F(TimelineAccessHttp, ASourceBobCannotReadNowLeavesHisViewsAndComesBack)
{
    using Names = std::set<std::string>;
    // Each step sets one privilege on both shares, then checks view 1's span text and the names in
    // views 1, 2 and 3.
    struct Step {
        const char* privilege;  // on "Photos" and "Family"
        const char* span1;
        Names view1, view2, view3;
    } steps[] = {
        {"2", "{\"2023\":1,\"2022\":1,\"2021\":1,\"2019\":1}", {"spring.jpg", "bike.jpg", "garden.jpg", "christmas.jpg"},
         {"bike.jpg", "garden.jpg"}, {"spring.jpg", "christmas.jpg"}},
        {"1", "{\"2023\":1,\"2022\":1,\"2021\":1,\"2019\":1}", {"spring.jpg", "bike.jpg", "garden.jpg", "christmas.jpg"},
         {"bike.jpg", "garden.jpg"}, {"spring.jpg", "christmas.jpg"}},
        {"3", "{\"2022\":1}", {"bike.jpg"}, {"bike.jpg"}, {}},
        {"2", "{\"2023\":1,\"2022\":1,\"2021\":1,\"2019\":1}", {"spring.jpg", "bike.jpg", "garden.jpg", "christmas.jpg"},
         {"bike.jpg", "garden.jpg"}, {"spring.jpg", "christmas.jpg"}},
    };
    for (const Step& step : steps) {
        // The privilege changes through hostctl while the server keeps running, between one step's
        // views and the next.
        server.Hostctl({"share", "privilege", "Photos", "bob", step.privilege});
        server.Hostctl({"share", "privilege", "Family", "bob", step.privilege});
        auto view1 = View(1);
        EXPECT_EQ(view1.first, step.span1) << "privilege " << step.privilege;
        EXPECT_EQ(view1.second, step.view1) << "privilege " << step.privilege;
        EXPECT_EQ(View(2).second, step.view2) << "privilege " << step.privilege;
        EXPECT_EQ(View(3).second, step.view3) << "privilege " << step.privilege;
    }
}

TEST_F(TimelineAccessHttp, HostileShowlistsAreRefusedBeforeAnyWork)
{
    // Sixty thousand periods in a form body of about 700 KB (JSON needs no escapes in a form).
    std::string keys = "[", sizes = "[";
    // 60000 identical keys "2019:12", each with a count of 1.
    for (int i = 0; i < 60000; ++i) {
        keys += std::string(i ? "," : "") + "\"2019:12\"";
        sizes += std::string(i ? "," : "") + "1";
    }
    Http_Request request;
    request.url = server.Cgi_Url("lumaro", "");
    request.post = true;
    request.body = "act=timelineShowlist&timeMode=2&showlist=" + keys + "]&showNumber=" + sizes + "]";
    request.cookies_from = bob;
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    Http_Result sent = Http_Send(request);
    ASSERT_TRUE(sent.ok) << sent.error;
    // The oversized list gets one 5302 "parameter error." answer.
    EXPECT_EQ(sent.body, "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"parameter error.\" }\n");

    // Keys whose fields would overflow the period arithmetic, or that are no keys at all.
    for (auto [mode, key] : std::vector<std::pair<int, std::string>>{
             {2, "2147483647:2147483647"}, {1, "-2147483648:-5:-7"}, {3, "<script>2019</script>"}}) {
        // Receives the HTTP status, so the refusal can be told apart from a transport error.
        int status = 0;
        std::string body = server.Get("act=timelineShowlist&timeMode=" + std::to_string(mode) + "&showlist=" +
                                          Url("[\"" + key + "\"]") + "&showNumber=" + Url("[5]"),
                                      bob, false, &status);
        // Each of the three keys, in its own mode, is refused with status 200 and 5052 in the
        // body.
        EXPECT_EQ(status, 200) << key;
        EXPECT_EQ(body, "{ \"success\": false, \"error_code\": 5052, \"error_msg\": \"unexpected error.\" }\n") << key;
    }
}
