// The timeline acts of lumaro over its CGI interface: periods and counts, pages per period with
// their parameter checks, the overview sample, and the `timezone` parameter moving period bounds.
#include "catalogue/core/dbcontrol.h"
#include "tests/web/web_world.h"

#include <gtest/gtest.h>

// Each test gets four photos: a.jpg and b.jpg in December 2019, c.jpg two hours into 2020, and
// d.jpg in April 2023. Every request carries bob's session cookie.
class TimelineActs : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/2019/a.jpg", "2019:12:25 10:00:00");
        world.Photo("/volume1/Photos/2019/b.jpg", "2019:12:31 10:00:00");
        // This is the one photo that a zone west of UTC moves into an earlier period. The zone
        // tests below rely on it sitting only two hours past midnight.
        world.Photo("/volume1/Photos/2020/c.jpg", "2020:01:01 02:00:00");
        world.Photo("/volume1/Photos/2023/d.jpg", "2023:04:02 09:15:00");
        world.Serve();
        cookie = "NAS_SID=" + world.Login("bob");
    }

    // Returns the answer's "time" object as compact JSON text, so a test can compare keys, counts
    // and key order in one string.
    std::string Spans(const std::string& extra)
    {
        RAIIful_Json answer(world.Json("act=timelineSpan" + extra, cookie));
        json_object* time = nullptr;
        EXPECT_EQ(Json_Dict_Find_Obj(answer, "time", &time), 0) << Json_To_String(answer);
        // A missing "time" object fails the expectation above and yields "", so the caller's
        // comparison fails too instead of reading through a null.
        return time ? Json_To_Plain_String(time) : "";
    }

    WebWorld world;
    std::string cookie;
};

TEST_F(TimelineActs, SpanCountsPeriodsInTheRequestedZone)
{
    // The expected text pins the key order as well as the counts, newest period first.
    EXPECT_EQ(Spans("&timeMode=3"), "{\"2023\":1,\"2020\":1,\"2019\":2}");
    EXPECT_EQ(Spans("&timeMode=2"), "{\"2023:04\":1,\"2020:01\":1,\"2019:12\":2}");
    // Five hours west of UTC, 2020-01-01 02:00 UTC is still the last day of 2019.
    EXPECT_EQ(Spans("&timeMode=3&timezone=" + Url("GMT-05:00")), "{\"2023\":1,\"2019\":3}");
    // An offset text that is not one leaves the zone alone.
    EXPECT_EQ(Spans("&timeMode=3&timezone=" + Url("GMT-5:00")), "{\"2023\":1,\"2020\":1,\"2019\":2}");

    // "timespan" counts the periods rather than the photos: three years (2019, 2020, 2023) for
    // four photos.
    RAIIful_Json answer(world.Json("act=timelineSpan&timeMode=3", cookie));
    int periods = 0;
    EXPECT_EQ(Json_Dict_Find_Int(answer, "timespan", &periods), 0);
    EXPECT_EQ(periods, 3);
}

TEST_F(TimelineActs, ShowlistPagesEachPeriodWithItsOwnSizeAndOffset)
{
    std::string base = "act=timelineShowlist&timeMode=2&showlist=" + Url("[\"2019:12\",\"2023:04\"]");
    // Page sizes pair with periods by position: 2019:12 gets at most 1 item, 2023:04 at most 5.
    RAIIful_Json answer(world.Json(base + "&showNumber=" + Url("[1,5]"), cookie));
    json_object* first = nullptr;
    json_object* second = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019:12", &first), 0) << Json_To_String(answer);
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "2023:04", &second), 0);
    // The default order 0 is newest first.
    EXPECT_EQ(Item_Names(first, "items"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(Item_Names(second, "items"), std::vector<std::string>{"d.jpg"});
    // "total" reads 1 here although December 2019 holds two photos. The test pins it to the page's
    // item count, not to the period's photo count.
    int total = 0;
    EXPECT_EQ(Json_Dict_Find_Int(first, "total", &total), 0);
    EXPECT_EQ(total, 1);

    // Offsets also pair by position. An offset of 1 in 2019:12 skips the newest photo, b.jpg, and
    // leaves a.jpg.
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

// Every case leaves out or breaks one parameter. All of them answer 5302, and only the message
// tells them apart.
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

// The overview takes one bare period key and a plain number, not JSON lists. With a size of 10,
// both 2019 photos come back.
TEST_F(TimelineActs, OverviewSamplesOnePeriod)
{
    RAIIful_Json answer(world.Json("act=timelineOverview&timeMode=3&showlist=2019&showNumber=10", cookie));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0) << Json_To_String(answer);
    EXPECT_EQ(Json_List_Size(items), 2);

    // The overview needs showNumber, and the span needs timeMode. Each missing one is named by its
    // own message.
    answer = world.Json("act=timelineOverview&timeMode=3&showlist=2019", cookie);
    EXPECT_EQ(Error_Msg(answer), "get timeline number of medias shown error.");
    answer = world.Json("act=timelineSpan", cookie);
    EXPECT_EQ(Error_Msg(answer), "get timeline show mode error.");
}

// A JSON list of n texts of period keys: days of mode 1 from 2000-01-01 on, all different.
static std::string day_keys(int n)
{
    // Each i maps to a distinct date: days 1 to 28, twelve months, and 336 keys a year. For
    // example, i = 1000 gives year 2002, month 1 + 35 % 12 = 12, day 1 + 1000 % 28 = 21, so
    // "2002:12:21". No key has an invalid day.
    std::string list = "[";
    for (int i = 0; i < n; ++i) {
        char key[32];
        snprintf(key, sizeof key, "\"%04d:%02d:%02d\"", 2000 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
        list += (i ? "," : "") + std::string(key);
    }
    return list + "]";
}

// A JSON list of n copies of the same value text, such as "[1,1,1]" for n = 3.
static std::string numbers(int n, const std::string& value)
{
    std::string list = "[";
    for (int i = 0; i < n; ++i)
        list += (i ? "," : "") + value;
    return list + "]";
}

TEST_F(TimelineActs, ShowlistTakesAThousandPeriodsAndRefusesMoreBeforeReadingTheCatalogue)
{
    std::string query = "act=timelineShowlist&timeMode=1&showlist=";
    RAIIful_Json answer(world.Json(query + Url(day_keys(1000)) + "&showNumber=" + Url(numbers(1000, "1")), cookie));
    // The answer has one key per period plus one more, so a size of 1000 is accepted in full.
    EXPECT_EQ(json_object_object_length(answer), 1001) << Error_Msg(answer);

    // From here on the catalogue cannot be read: only the refusals come before it.
    Write_File(world.root.path(LM_DATABASE_PATH), "not a catalogue");
    struct Case {
        std::string query;
        int code;
        const char* msg;
    } cases[] = {
        {Url(day_keys(1001)) + "&showNumber=" + Url(numbers(1001, "1")), 5302, "parameter error."},
        {Url(day_keys(1000)) + "&showNumber=" + Url(numbers(1001, "1")), 5302, "parameter error."},
        {Url(day_keys(1)) + "&showNumber=" + Url(numbers(1, "1")) + "&offset=" + Url(numbers(1001, "0")), 5302,
         "parameter error."},
        {Url(day_keys(1)) + "&showNumber=" + Url(numbers(1, "1")), 5052, "unexpected error."},
    };
    for (const Case& c : cases) {
        RAIIful_Json refused(world.Json(query + c.query, cookie));
        EXPECT_EQ(Error_Code(refused), c.code) << c.query.substr(0, 200);
        EXPECT_EQ(Error_Msg(refused), c.msg) << c.query.substr(0, 200);
    }
}

// The bad values are 2^31 and -2^31 - 1 (just outside a 32-bit int), a fraction, null, a boolean,
// a non-numeric string and a nested list. Each is refused with 5302.
TEST_F(TimelineActs, ShowlistPageSizesAreIntegersOfThirtyTwoBits)
{
    std::string query = "act=timelineShowlist&timeMode=3&showlist=" + Url("[\"2019\"]") + "&showNumber=";
    for (const char* bad : {"[2147483648]", "[-2147483649]", "[1.5]", "[null]", "[true]", "[\"many\"]", "[[1]]"}) {
        RAIIful_Json answer(world.Json(query + Url(bad), cookie));
        EXPECT_EQ(Error_Code(answer), 5302) << bad;
        EXPECT_EQ(Error_Msg(answer), "parameter error.") << bad;
    }
    // A negative size still means no limit.
    for (const char* good : {"[-1]", "[-2147483648]", "[2147483647]", "[\"5\"]"}) {
        RAIIful_Json answer(world.Json(query + Url(good), cookie));
        json_object* year = nullptr;
        ASSERT_EQ(Json_Dict_Find_Obj(answer, "2019", &year), 0) << good << ": " << Json_To_String(answer);
        EXPECT_EQ(Item_Names(year, "items"), (std::vector<std::string>{"b.jpg", "a.jpg"})) << good;
    }
}

// The keys are out-of-range parts, an impossible month or hour, markup, invalid UTF-8, a leading
// space and a trailing separator. The showlist act answers every one with the same 5052 body.
TEST_F(TimelineActs, ShowlistKeyOfAnotherFormOrOutOfBoundsIsAFailedConversion)
{
    struct Case {
        int mode;
        std::string key;
    } cases[] = {
        {2, "2147483647:2147483647"}, {1, "-2147483648:-5:-7"}, {2, "2019:13"},  {1, "2019:12:25:24"},
        {3, "<b>2019</b>"},           {3, "2019\xff\xfe"},       {3, " 2019"},   {2, "2019:12:"},
    };
    for (const Case& c : cases) {
        // The raw body is compared rather than the parsed answer, so the whole error text and its
        // trailing newline are pinned.
        std::string body = world.Body("act=timelineShowlist&timeMode=" + std::to_string(c.mode) + "&showlist=" +
                                          Url("[\"" + c.key + "\"]") + "&showNumber=" + Url("[5]"),
                                      cookie);
        EXPECT_EQ(body, "{ \"success\": false, \"error_code\": 5052, \"error_msg\": \"unexpected error.\" }\n") << c.key;
    }
    // A period that holds nothing is no failure.
    RAIIful_Json answer(world.Json("act=timelineOverview&timeMode=3&showlist=" + Url("<b>") + "&showNumber=3", cookie));
    json_object* items = nullptr;
    ASSERT_EQ(Json_Dict_Find_Obj(answer, "items", &items), 0) << Json_To_String(answer);
    EXPECT_EQ(Json_List_Size(items), 0);
}
