// The host's CGI request layer: query and POST parameters, percent-decoding, strict integer
// and boolean parsing, the body bound, cookies and the content-type header (hostprobe child).
#include "host/cgi.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs hostprobe with the asks as its arguments, the given environment and, when body is set, that
// body handed to Run_Program, and returns everything the child printed; each ask gives one output
// line, as the expected strings below show.
std::string Probe(const std::vector<std::string>& asks, const std::vector<std::string>& env,
                  const std::string* body = nullptr)
{
    std::vector<std::string> argv = {Program("hostprobe")};
    argv.insert(argv.end(), asks.begin(), asks.end());
    std::string out;
    // EXPECT rather than ASSERT, so a nonzero exit is recorded but the output is still returned
    // and the caller's comparison still runs.
    EXPECT_EQ(Run_Program(argv, &out, nullptr, env, body), 0);
    return out;
}

TEST(Cgi, QueryParametersArePercentDecoded)
{
    TestRoot root;
    // name appears twice and the first value is the one read; a key with an empty value and a bare
    // key with no "=" both read as empty text, while an absent key prints (null). Keys are decoded
    // too, so a%20b is asked as "a b"; "+" turns into a space and %C3%A9 into those two raw bytes.
    std::string out = Probe({"p:name", "p:path", "p:empty", "p:flag", "p:absent", "p:a b"},
                            {"REQUEST_METHOD=GET",
                             "QUERY_STRING=name=Caf%C3%A9+au+lait&path=%2FPhotos%2Fa%26b.jpg&empty=&flag"
                             "&name=second&a%20b=%3D"});
    EXPECT_EQ(out,
              "p:name Caf\xC3\xA9 au lait\n"
              "p:path /Photos/a&b.jpg\n"
              "p:empty \n"
              "p:flag \n"
              "p:absent (null)\n"
              "p:a b =\n");
}

TEST(Cgi, IntegersAndBooleansParseWholeTextOnly)
{
    TestRoot root;
    // Each case is a query, one ask and the line expected back, printed as ask, result code,
    // value. Every refusal prints -12345 as the value, so 12abc does not leak its leading 12.
    // 2147483647 is accepted and 2147483648, one past the int32 top, is -22; %2012 decodes to a
    // leading space and is refused; an absent key is -2, apart from the -22 of malformed text.
    // Booleans take true in any case and 1, but not yes.
    struct Case {
        const char* query;
        const char* ask;
        const char* line;
    } cases[] = {
        {"n=42", "i:n", "i:n 0 42"},
        {"n=-7", "i:n", "i:n 0 -7"},
        {"n=2147483647", "i:n", "i:n 0 2147483647"},
        {"n=2147483648", "i:n", "i:n -22 -12345"},
        {"n=12abc", "i:n", "i:n -22 -12345"},
        {"n=", "i:n", "i:n -22 -12345"},
        {"n=%2012", "i:n", "i:n -22 -12345"},
        {"n=1.5", "i:n", "i:n -22 -12345"},
        {"x=1", "i:n", "i:n -2 -12345"},
        {"b=true", "b:b", "b:b 0 1"},
        {"b=FALSE", "b:b", "b:b 0 0"},
        {"b=1", "b:b", "b:b 0 1"},
        {"b=yes", "b:b", "b:b -22 -12345"},
        {"x=1", "b:b", "b:b -2 -12345"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Probe({c.ask}, {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + c.query}),
                  std::string(c.line) + "\n")
            << c.query;
}

TEST(Cgi, PostBodyAddsParametersAndIsBounded)
{
    TestRoot root;
    std::string body = "title=Summer%20%26%20sea&count=3";
    std::vector<std::string> env = {"REQUEST_METHOD=POST",
                                    "CONTENT_TYPE=application/x-www-form-urlencoded; charset=UTF-8",
                                    "CONTENT_LENGTH=" + std::to_string(body.size()), "QUERY_STRING=act=save"};
    EXPECT_EQ(Probe({"init", "p:act", "p:title", "i:count"}, env, &body),
              "init 0\np:act save\np:title Summer & sea\ni:count 0 3\n");

    // Larger than the bound: a bad request without any parameter, the query's included.
    std::string big(HOST_CGI_MAX_BODY + 1, 'a');
    // env[2] is the CONTENT_LENGTH entry, so the order in which env was built above matters to
    // every later change.
    env[2] = "CONTENT_LENGTH=" + std::to_string(big.size());
    EXPECT_EQ(Probe({"init", "p:act"}, env, &big), "init -7\np:act (null)\n");

    // A body shorter than announced, and a malformed length, are bad requests too.
    env[2] = "CONTENT_LENGTH=100";
    // The announced 100 bytes exceed the 32-byte body, giving -5 rather than the -7 of an
    // oversized or malformed length.
    EXPECT_EQ(Probe({"init", "p:title"}, env, &body), "init -5\np:title (null)\n");
    env[2] = "CONTENT_LENGTH=12x";
    EXPECT_EQ(Probe({"init"}, env, &body), "init -7\n");

    // A multipart body gives its form fields before the first file part, values as sent; one that
    // is not multipart at all is a bad request.
    std::string form = "--xyz\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nSummer%20sea\r\n"
                       "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.jpg\"\r\n\r\n"
                       "JPG\r\n--xyz\r\nContent-Disposition: form-data; name=\"late\"\r\n\r\n1\r\n--xyz--\r\n";
    env[1] = "CONTENT_TYPE=multipart/form-data; boundary=xyz";
    env[2] = "CONTENT_LENGTH=" + std::to_string(form.size());
    // act still comes from the query alongside the multipart fields.
    EXPECT_EQ(Probe({"init", "p:act", "p:title", "p:late"}, env, &form),
              "init 0\np:act save\np:title Summer%20sea\np:late (null)\n");
    env[2] = "CONTENT_LENGTH=" + std::to_string(body.size());
    // The urlencoded body sent under a multipart content type is the not-multipart case: -5, and
    // the query's act is dropped as well.
    EXPECT_EQ(Probe({"init", "p:act"}, env, &body), "init -5\np:act (null)\n");
}

TEST(Cgi, MalformedEscapesMakeTheRequestBad)
{
    TestRoot root;
    // Non-hex digits, a cut-off escape, a lone % and an escape that decodes to a NUL byte each
    // make init -22 and leave the parameter unreadable.
    for (const char* query : {"a=%zz", "a=%4", "a=%", "a=x%00y"})
        EXPECT_EQ(Probe({"init", "p:a"}, {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + query}),
                  "init -22\np:a (null)\n")
            << query;
}

TEST(Cgi, CookiesAndContentTypeHeader)
{
    TestRoot root;
    // Cookie names may hold a colon, and only the first "=" splits a pair, so the value's trailing
    // == is kept; pairs are split on ";" with or without a following space. No REQUEST_METHOD is
    // set, yet cookies are still read.
    EXPECT_EQ(Probe({"c:GE:1700000000", "c:theme", "c:none"},
                    {"HTTP_COOKIE=theme=dark;GE:1700000000=abcDEF123==; empty="}),
              "c:GE:1700000000 abcDEF123==\nc:theme dark\nc:none (null)\n");
    // With an empty environment the header block is the JSON content type and nosniff, each ended
    // by CRLF, closed by an empty line.
    EXPECT_EQ(Probe({"header"}, {}),
              "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n");
}

}  // namespace
