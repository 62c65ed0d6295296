// lumaro's gate against hostile requests over real HTTP, sent byte by byte on a socket: NUL bytes
// raw or encoded, and the headers of its JSON answers. (The server reads lumaro's bodies whole
// before it starts the program: a body that never comes is the server's, see serve_scripts_test.)
#include "tests/e2e/e2e_fixture.h"

#include "tests/support/cgi_replies.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

using namespace std::string_literals;

class GateHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Serve();
        server.Start();
        alice = "NAS_SID=" + server.Login("alice");
    }

    // Sends request (the whole HTTP/1.0 text) and reads the whole response, or "(no answer)" when
    // the server did not end it within a minute (a watchdog against a hang, not a speed check).
    std::string Exchange(const std::string& request)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons((uint16_t)server.Port());
        if (connect(fd, (sockaddr*)&addr, sizeof addr) != 0 ||
            send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
            close(fd);
            return "(no connection)";
        }
        std::string response;
        bool blEnded = false;
        for (;;) {
            pollfd pfd = {fd, POLLIN, 0};
            if (poll(&pfd, 1, 60 * 1000) <= 0)
                break;
            char buf[4096];
            ssize_t got = recv(fd, buf, sizeof buf, 0);
            if (got <= 0) {
                blEnded = got == 0;
                break;
            }
            response.append(buf, (size_t)got);
        }
        close(fd);
        return blEnded ? response : "(no answer)";
    }

    // A POST of lumaro with a url-encoded body.
    std::string Post(const std::string& query, const std::string& cookie, const std::string& body)
    {
        return Exchange("POST /apps/lumaro/cgi/lumaro?" + query + " HTTP/1.0\r\n" +
                        "Host: 127.0.0.1\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
                        "Content-Type: application/x-www-form-urlencoded\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    static std::string Body_Of(const std::string& response)
    {
        size_t cut = response.find("\r\n\r\n");
        return cut == std::string::npos ? response : response.substr(cut + 4);
    }

    E2eServer server;
    std::string alice;
};

TEST_F(GateHttp, NulByteRawOrEncodedIsMalformedTheSameWay)
{
    // The status line and the body of a response (its date may differ).
    auto outcome = [](const std::string& response) {
        return response.substr(0, response.find("\r\n")) + " " + Body_Of(response);
    };
    struct Case {
        std::string query;
        std::string body;
    } raw[] = {
        {"act=timelineSpan", "timeMode=2\0junk"s},
        {"act=timelineSpan", "timeMode=2&x=\0"s},
        {"act=timelineSpan&timeMode=2\0junk"s, ""},
    }, encoded[] = {
        {"act=timelineSpan", "timeMode=2%00junk"},
        {"act=timelineSpan", "timeMode=2&x=%00"},
        {"act=timelineSpan&timeMode=2%00junk", ""},
    };
    for (size_t i = 0; i < sizeof raw / sizeof raw[0]; ++i) {
        std::string fromRaw = Post(raw[i].query, alice, raw[i].body);
        std::string fromEncoded = Post(encoded[i].query, alice, encoded[i].body);
        EXPECT_EQ(outcome(fromRaw), outcome(fromEncoded)) << encoded[i].query << " + " << encoded[i].body;
        EXPECT_EQ(fromRaw.find("\"success\": true"), std::string::npos) << fromRaw;
    }
    // In the body lumaro finds the request malformed; in the request line the server refuses it
    // before any program runs.
    EXPECT_EQ(Body_Of(Post(raw[0].query, alice, raw[0].body)), kActError);
    std::string response = Post(raw[2].query, alice, "");
    EXPECT_EQ(response.compare(0, 12, "HTTP/1.0 400"), 0) << response;
}

TEST_F(GateHttp, JsonAnswersForbidSniffing)
{
    for (const std::string& query : {"act=cgi_version"s, "act=noSuchAct"s, ""s}) {
        std::string response = Post(query, alice, "");
        std::string head = response.substr(0, response.find("\r\n\r\n") + 2);
        EXPECT_NE(head.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
    }
}

}  // namespace
