// The timeline acts of lumaro over its CGI interface: periods and counts, pages per period with
// their parameter checks, the overview sample, and the `timezone` parameter moving period bounds.
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

class TimelineActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/2019/a.jpg", "2019:12:25 10:00:00");
        world.Photo("/volume1/Photos/2019/b.jpg", "2019:12:31 10:00:00");
        world.Photo("/volume1/Photos/2020/c.jpg", "2020:01:01 02:00:00");
        world.Photo("/volume1/Photos/2023/d.jpg", "2023:04:02 09:15:00");
        world.Serve();
        cookie = "NAS_SID=" + world.Login("bob");
    }

    std::string Spans(const std::string& extra)
    {
        RAIIful_Json answer(world.Json("act=timelineSpan" + extra, cookie));
        json_object* time = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0) << Json_To_String(answer);
        return time ? Json_To_Plain_String(time) : "";
    }

    WebWorld world;
    std::string cookie;
};

TEST_F(TimelineActs, SpanCountsPeriodsInTheRequestedZone)
{
    EXPECT_EQ(Spans("&timeMode=3"), "{\"2023\":1,\"2020\":1,\"2019\":2}");
    EXPECT_EQ(Spans("&timeMode=2"), "{\"2023:04\":1,\"2020:01\":1,\"2019:12\":2}");
    // Five hours west of UTC, 2020-01-01 02:00 UTC is still the last day of 2019.
    EXPECT_EQ(Spans("&timeMode=3&timezone=" + Url("GMT-05:00")), "{\"2023\":1,\"2019\":3}");
    // An offset text that is not one leaves the zone alone.
    EXPECT_EQ(Spans("&timeMode=3&timezone=" + Url("GMT-5:00")), "{\"2023\":1,\"2020\":1,\"2019\":2}");

    RAIIful_Json answer(world.Json("act=timelineSpan&timeMode=3", cookie));
    int periods = 0;
    EXPECT_EQ(Json_Dict_Find_Int(answer, "timespan", &periods), 0);
    EXPECT_EQ(periods, 3);
}

TEST_F(TimelineActs, ShowlistPagesEachPeriodWithItsOwnSizeAndOffset)
{
    std::string base = "act=timelineShowlist&timeMode=2&showlist=" + Url("[\"2019:12\",\"2023:04\"]");
    RAIIful_Json answer(world.Json(base + "&showNumber=" + Url("[1,5]"), cookie));
    json_object* first = nullptr;
    json_object* second = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019:12", &first), 0) << Json_To_String(answer);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2023:04", &second), 0);
    // The default order 0 is newest first.
    EXPECT_EQ(Item_Names(first, "items"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(Item_Names(second, "items"), std::vector<std::string>{"d.jpg"});
    int total = 0;
    EXPECT_EQ(Json_Dict_Find_Int(first, "total", &total), 0);
    EXPECT_EQ(total, 1);

    answer = world.Json(base + "&showNumber=" + Url("[1,5]") + "&offset=" + Url("[1,0]"), cookie);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019:12", &first), 0);
    EXPECT_EQ(Item_Names(first, "items"), std::vector<std::string>{"a.jpg"});

    // An offset that is no list means offset 0 everywhere.
    answer = world.Json(base + "&showNumber=" + Url("[1,1]") + "&offset=" + Url("{\"a\":1}"), cookie);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019:12", &first), 0);
    EXPECT_EQ(Item_Names(first, "items"), std::vector<std::string>{"b.jpg"});

    // In the west zone the new year's photo belongs to December 2019.
    answer = world.Json(base + "&showNumber=" + Url("[5,5]") + "&order=1&timezone=" + Url("GMT-05:00"), cookie);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019:12", &first), 0);
    EXPECT_EQ(Item_Names(first, "items"), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

TEST_F(TimelineActs, ShowlistRefusesBadParametersWithTheirMessages)
{
    std::string two = "&showlist=" + Url("[\"2019:12\",\"2023:04\"]");
    struct Case {
        std::string query;
        const char* msg;
    } cases[] = {
        {"&timeMode=2&showNumber=" + Url("[1]"), "get timeline show region error."},
        {"&timeMode=2&showlist=" + Url("[\"2019") + "&showNumber=" + Url("[1]"), "get timeline show region error."},
        {"&timeMode=2&showlist=" + Url("\"2019\"") + "&showNumber=" + Url("[1]"),
         "timeline show region is NOT json list."},
        {two + "&showNumber=" + Url("[1,2]"), "get timeline show mode error."},
        {two + "&timeMode=2", "get timeline number of medias shown error."},
        {two + "&timeMode=2&showNumber=" + Url("{}"), "timeline show number is NOT json list."},
        {two + "&timeMode=2&showNumber=" + Url("[1,2,3]"), "the number of showlist and show number not equal."},
    };
    for (const Case& c : cases) {
        RAIIful_Json answer(world.Json("act=timelineShowlist" + c.query, cookie));
        EXPECT_EQ(Error_Code(answer), 5302) << c.query;
        EXPECT_EQ(Error_Msg(answer), c.msg) << c.query;
    }
}

TEST_F(TimelineActs, OverviewSamplesOnePeriod)
{
    RAIIful_Json answer(world.Json("act=timelineOverview&timeMode=3&showlist=2019&showNumber=10", cookie));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0) << Json_To_String(answer);
    EXPECT_EQ(Json_List_Size(items), 2);

    answer = world.Json("act=timelineOverview&timeMode=3&showlist=2019", cookie);
    EXPECT_EQ(Error_Msg(answer), "get timeline number of medias shown error.");
    answer = world.Json("act=timelineSpan", cookie);
    EXPECT_EQ(Error_Msg(answer), "get timeline show mode error.");
}
