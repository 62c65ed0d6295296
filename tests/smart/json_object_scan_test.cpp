// The JSON object scanner: strict syntax only, and the spans of the top-level members.
#include "smart/json_object_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drops the closing-brace offset so the two loops below compare only the return code: 0 for an
// accepted object, -22 for a rejected one.
int scan(const std::string& text, std::vector<Json_Member_Span>& members)
{
    size_t close = 0;
    return Json_Object_Members(text.data(), text.size(), members, close);
}

TEST(JsonObjectScan, AcceptsExactlyOneStrictObject)
{
    const char* valid[] = {
        "{}", " {\n} \n", "{\"a\":1}", "{\"a\":{\"b\":[1,-2.5e+3,0.0,true,false,null,\"x\\u00e9\\n\"]},\"c\":{}}",
        "{\"\":\"\\\"\\\\\\/\\b\\f\\r\\t\"}", "{\"a\":[]}", "{\"a\":[[{}]]}",
    };
    for (const char* text : valid) {
        std::vector<Json_Member_Span> members;
        EXPECT_EQ(0, scan(text, members)) << text;
    }
    // Seventy arrays nested under one member; the test expects this depth to be refused like the
    // syntax errors beside it.
    std::string deep = "{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}";
    // Each entry breaks strict JSON in one place. The last one is built with length 8 so that a
    // NUL byte after a valid object stays in the text, and the test expects that to be rejected as
    // trailing content.
    const std::string invalid[] = {
        "", "[]", "{", "{}}", "{} {}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{,}", "{a:1}", "{'a':1}",
        "{\"a\":01}", "{\"a\":1.}", "{\"a\":.5}", "{\"a\":-}", "{\"a\":1e}", "{\"a\":tru}", "{\"a\":\"\\x\"}",
        "{\"a\":\"\\u12g4\"}", "{\"a\":\"tab\there\"}", "{\"a\":1 /* c */}", "{\"a\":[1,]}", "{\"a\":NaN}",
        "{\"a\":\"open}", deep, std::string("{\"a\":1}\0", 8),
    };
    for (const std::string& text : invalid) {
        std::vector<Json_Member_Span> members;
        EXPECT_EQ(-22, scan(text, members)) << text;
    }
    std::vector<Json_Member_Span> members;
    size_t close = 0;
    // A null buffer of length zero is rejected with the same -22 as bad syntax.
    EXPECT_EQ(-22, Json_Object_Members(nullptr, 0, members, close));
}

TEST(JsonObjectScan, LocatesEachMemberAndTheClosingBrace)
{
    // Whitespace around the colon and comma, an escaped quote inside a key, the key v1:5 given
    // twice, and a newline after the closing brace.
    std::string text = "{ \"v1:5\" : {\"atime\":1} ,\"v1:6\":\"x\",\"k\\\"\":[1],\"v1:5\":2 }\n";
    std::vector<Json_Member_Span> members;
    size_t close = 0;
    ASSERT_EQ(0, Json_Object_Members(text.data(), text.size(), members, close));
    ASSERT_EQ(4u, members.size());
    std::vector<std::string> keys, values;
    for (const Json_Member_Span& m : members) {
        // Spans are [begin, end) offsets into the text; key spans leave out the surrounding
        // quotes.
        keys.push_back(text.substr(m.keyBegin, m.keyEnd - m.keyBegin));
        values.push_back(text.substr(m.valueBegin, m.valueEnd - m.valueBegin));
    }
    // Both v1:5 members are reported, so duplicates are not merged. The escaped key comes back
    // raw, as written, and only blKeyEscaped tells it apart.
    EXPECT_EQ((std::vector<std::string>{"v1:5", "v1:6", "k\\\"", "v1:5"}), keys);
    EXPECT_EQ((std::vector<std::string>{"{\"atime\":1}", "\"x\"", "[1]", "2"}), values);
    EXPECT_FALSE(members[0].blKeyEscaped);
    EXPECT_TRUE(members[2].blKeyEscaped);
    // The text ends in '}' followed by '\n', so size - 2 is the brace itself, past the trailing
    // whitespace.
    EXPECT_EQ(text.size() - 2, close);
}

}  // namespace
