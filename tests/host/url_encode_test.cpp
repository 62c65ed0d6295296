// Percent-encoding: the in-tree encoder gives byte for byte what libcurl's escape gives, which
// the web server's decoding of X-Sendfile values expects.
#include "host/host_util.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// libcurl's escape is the reference. A null result becomes "(null)", so a failure still compares
// as text.
static std::string by_curl(const std::string& text)
{
    CURL* handle = curl_easy_init();
    char* out = curl_easy_escape(handle, text.c_str(), (int)text.size());
    std::string result = out ? out : "(null)";
    curl_free(out);
    curl_easy_cleanup(handle);
    return result;
}

// Url_Encode allocates into the wrapper through Out(). A nonzero code is shown as "(rc)", which
// curl's output never equals.
static std::string by_us(const std::string& text)
{
    RAIIful_Char_Pointer out;
    int rc = Url_Encode(text.c_str(), out.Out());
    return rc == 0 ? std::string(out.Get()) : "(" + std::to_string(rc) + ")";
}

TEST(UrlEncode, MatchesCurlOnEveryByteAndOnUtf8Names)
{
    std::vector<std::string> texts = {"", "a b%41.jpg", "/volume1/Photos/2024 Été/ü€😀.HEIC", "-._~",
                                      "A-Za-z0-9", "line\nfeed\r\t", "100% \"quoted\" <tag> & 'x'+y=z?#",
                                      "\xff\xfe invalid UTF-8 \xc3"};
    // Every byte from 1 to 255 alone, because 0 cannot pass through c_str, plus all of them
    // together in descending order.
    for (int c = 1; c < 256; ++c)
        texts.push_back(std::string(1, (char)c));
    std::string all;
    for (int c = 255; c >= 1; --c)
        all += (char)c;
    texts.push_back(all);
    for (const std::string& text : texts)
        EXPECT_EQ(by_us(text), by_curl(text)) << text;
    // A space becomes %20 and "%" becomes %25, while "." stays as it is.
    EXPECT_EQ(by_us("a b%41.jpg"), "a%20b%2541.jpg");
    // "/" is encoded as %2F, and é is encoded byte by byte from its UTF-8 bytes C3 A9.
    EXPECT_EQ(by_us("/é"), "%2F%C3%A9");
}

TEST(UrlEncode, RefusesNullArgumentsLeavingTheOutputAlone)
{
    // out points at a literal; a refused call must not write through it.
    char* out = (char*)"kept";
    EXPECT_EQ(Url_Encode(nullptr, &out), -22);
    EXPECT_STREQ(out, "kept");
    EXPECT_EQ(Url_Encode("x", nullptr), -22);
}
