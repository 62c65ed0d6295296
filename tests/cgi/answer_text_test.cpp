// The text of lumaro's answers in real runs: valid UTF-8 whatever a request or a file name held
// (the header every answer carries is checked by each run's Body).
#include "tests/web/web_world.h"

#include "host/json_layer.h"

#include <gtest/gtest.h>

#include <json-c/json_tokener.h>

#include <sys/stat.h>

#include <string>

namespace {

// Parsed by json-c with its own UTF-8 check: null unless the text is JSON and valid UTF-8.
json_object* Strict_Json(const std::string& text)
{
    json_tokener* tok = json_tokener_new();
    json_tokener_set_flags(tok, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
    json_object* parsed = json_tokener_parse_ex(tok, text.c_str(), (int)text.size() + 1);
    json_tokener_free(tok);
    return parsed;
}

const char kReplacement[] = "\xEF\xBF\xBD";

class AnswerText : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Photo("/volume1/Photos/2023/d.jpg", "2023:04:02 09:15:00");
        world.Photo("/volume1/Photos/caf\xE9/e.jpg", "2023:04:03 09:15:00");
        world.Serve();
        cookie = "NAS_SID=" + world.Login("bob");
    }

    WebWorld world;
    std::string cookie;
};

TEST_F(AnswerText, PeriodKeysNotInUtf8AreNotEchoedRaw)
{
    for (const char* key : {"2023\xFF<b>", "2023:04\xC3", "2023\xED\xA0\x80", "2023\xC0\xAF"}) {
        std::string showlist = std::string("[\"") + key + "\"]";
        std::string answer = world.Body("act=timelineShowlist&timeMode=3&showNumber=" + Url("[5]") +
                                        "&showlist=" + Url(showlist), cookie);
        RAIIful_Json parsed(Strict_Json(answer));
        EXPECT_NE(parsed.Get(), nullptr) << answer;
        EXPECT_EQ(answer.find(key), std::string::npos) << answer;
    }
}

TEST_F(AnswerText, FolderNamesInAnotherEncodingComeOutReplaced)
{
    RAIIful_Json sources(world.Json("act=listSourceFolder", cookie));
    std::string photos = Item_ID(sources, "items", "Photos");
    ASSERT_FALSE(photos.empty());

    std::string answer = world.Body("act=listSubfolders&folderOrder=name&folderId=" + photos, cookie);
    RAIIful_Json listing(Strict_Json(answer));
    ASSERT_NE(listing.Get(), nullptr) << answer;
    EXPECT_EQ(Item_Names(listing, "folder_items"), (std::vector<std::string>{"2023", std::string("caf") + kReplacement}));

    // The name as the request gives it finds the folder; the answer still holds no raw byte of it.
    answer = world.Body("act=folderInfoFromName&folderId=" + photos + "&name=caf%E9", cookie);
    RAIIful_Json info(Strict_Json(answer));
    ASSERT_NE(info.Get(), nullptr) << answer;
    EXPECT_NE(answer.find(std::string("caf") + kReplacement), std::string::npos) << answer;
}

}  // namespace
