// The answers every CGI program shares: an act's rows come first, one busy row answers both busy
// results, a result no row answers gets the shared default, and what is printed is valid UTF-8.
#include "cgi/answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

static std::string printed(const Cgi_Reply& reply)
{
    testing::internal::CaptureStdout();
    Cgi_Print_Reply(reply);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string header =
        "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    EXPECT_EQ(out.compare(0, header.size(), header), 0) << out;
    return out.size() >= header.size() ? out.substr(header.size()) : out;
}

TEST(CgiAnswers, ActRowsComeFirstAndTheSharedDefaultAnswersTheRest)
{
    static const Cgi_Answer kRows[] = {
        {-22, LM_CGI_BAD_PARAMETER, "bad folder ID."},
        {CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT},
        {-61, LM_CGI_NOT_FOUND, "can not find \"it\"", true},
    };
    struct Case {
        int result;
        const char* body;
    } cases[] = {
        {-22, "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"bad folder ID.\" }\n"},
        {-37, "{ \"success\": false, \"error_code\": 5022, \"error_msg\": \"database busy\" }\n"},
        {-16, "{ \"success\": false, \"error_code\": 5022, \"error_msg\": \"database busy\" }\n"},
        {-61, "{ \"success\": false, \"error_code\": 5028, \"error_msg\": \"can not find \\\"it\\\" (-61)\" }\n"},
        {-13, "{ \"success\": false, \"error_code\": 5025 }\n"},
        {-12, "{ \"success\": false, \"error_code\": 5402, \"error_msg\": \"can't create the json object.\" }\n"},
        {-5, "{ \"success\": false, \"error_code\": 5052, \"error_msg\": \"unexpected error.\" }\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(printed(Cgi_Result(c.result, kRows)), c.body) << c.result;

    // Without rows of its own, an act answers busy at length.
    EXPECT_EQ(printed(Cgi_Result(-16)),
              "{ \"success\": false, \"error_code\": 5022, \"error_msg\": \"database busy, try again later.\" }\n");
    // A row for every result leaves nothing to the default.
    static const Cgi_Answer kEveryResult[] = {{CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected 4"}};
    EXPECT_EQ(printed(Cgi_Result(-13, kEveryResult)),
              "{ \"success\": false, \"error_code\": 5052, \"error_msg\": \"unexpected 4\" }\n");
}

TEST(CgiAnswers, TextThatIsNotUtf8IsPrintedWithReplacementCharacters)
{
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"caf\xC3\xA9 \xF0\x9F\x93\xB7 \xE2\x82\xAC", "caf\xC3\xA9 \xF0\x9F\x93\xB7 \xE2\x82\xAC"},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
        {"<b>\xFF</b>", "<b>\xEF\xBF\xBD</b>"},
        // A cut character is one replacement; an overlong form, a surrogate and a code point past
        // U+10FFFF are one per byte.
        {"x\xE2\x82", "x\xEF\xBF\xBD"},
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // Long ASCII runs around characters and bad bytes, at and across eight-byte boundaries.
        {"0123456\xC3\xA9" "abcdefghijklmn\xFF" "opqrstuv\xE2\x82",
         "0123456\xC3\xA9" "abcdefghijklmn\xEF\xBF\xBD" "opqrstuv\xEF\xBF\xBD"},
        {"abcdefgh\xF0\x9F\x93\xB7ijklmnop\xED\xA0\x80qrstuvwx",
         "abcdefgh\xF0\x9F\x93\xB7ijklmnop\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDqrstuvwx"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printed(Cgi_Error(LM_CGI_UNEXPECTED, c.text)),
                  std::string("{ \"success\": false, \"error_code\": 5052, \"error_msg\": \"") + c.printed +
                      "\" }\n")
            << c.text;
        RAIIful_Json answer(Json_Dict_Init());
        Json_Dict_Add_Str(answer, "name", c.text);
        EXPECT_EQ(printed(Cgi_Payload(answer.Release())), std::string("{ \"name\": \"") + c.printed + "\" }")
            << c.text;
    }
}
