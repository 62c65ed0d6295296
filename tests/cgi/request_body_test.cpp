// The gate and the request body, in real lumaro runs: a caller the session step refuses is answered
// before any body is read, the body still counts once the caller is admitted, and a NUL byte, raw
// or encoded, makes the request malformed wherever it is.
#include "tests/web/web_world.h"

#include "host/json_layer.h"
#include "tests/support/share_link_visitor.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

const char kActError[] = "{ \"success\": false, \"error_code\": 5301 }\n";
const char kSessionError[] = "{ \"success\": false, \"error_code\": 5000 }\n";
const char kNotAdmin[] = "{ \"success\": false, \"error_code\": 5025 }\n";
const char kHeader[] = "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

// The environment of a url-encoded POST to lumaro.
std::vector<std::string> Post_Env(const std::string& query, const std::string& cookie, size_t cbBody)
{
    return {"REQUEST_METHOD=POST", "CONTENT_TYPE=application/x-www-form-urlencoded",
            "CONTENT_LENGTH=" + std::to_string(cbBody), "QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie};
}

// lumaro on a request that announces a body of 1 MiB and never sends a byte of it: its standard
// input is a pipe held open. The whole output, or "(no answer)" when none came within a minute
// (a watchdog against a hang, not a speed check; the process is then killed).
std::string Answer_Without_Body(const std::string& query, const std::string& cookie)
{
    std::vector<std::string> env = Post_Env(query, cookie, 1024 * 1024);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return "(no pipe)";
    std::string program = Program("lumaro");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (auto& e : env)
            putenv(const_cast<char*>(e.c_str()));
        execl(program.c_str(), program.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    std::string text;
    bool blEnded = false;
    for (;;) {
        pollfd pfd = {out[0], POLLIN, 0};
        int n = poll(&pfd, 1, 60 * 1000);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        char buf[4096];
        ssize_t got = read(out[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            blEnded = true;
            break;
        }
        text.append(buf, (size_t)got);
    }
    if (!blEnded)
        kill(pid, SIGKILL);
    close(in[1]);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!blEnded)
        return "(no answer)";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << query << ": status " << status;
    return text;
}

class RequestBody : public ::testing::Test {
protected:
    void SetUp() override
    {
        world.Serve();
        alice = "NAS_SID=" + world.Login("alice");
        bob = "NAS_SID=" + world.Login("bob");
    }

    // One url-encoded POST to lumaro; the answer's body after its header.
    std::string Post(const std::string& query, const std::string& cookie, const std::string& body)
    {
        std::string out;
        EXPECT_EQ(Run_Program({Program("lumaro")}, &out, nullptr, Post_Env(query, cookie, body.size()), &body), 0);
        EXPECT_EQ(out.compare(0, sizeof kHeader - 1, kHeader), 0) << out;
        return out.substr(std::min(out.size(), sizeof kHeader - 1));
    }

    static bool Succeeded(const std::string& answer)
    {
        RAIIful_Json parsed(Json_From_String(answer.c_str()));
        bool blSuccess = false;
        return parsed.Get() && Json_Dict_Find_Bool(parsed, "success", &blSuccess) == 0 && blSuccess;
    }

    WebWorld world;
    std::string alice, bob;
};

TEST_F(RequestBody, RefusedCallerIsAnsweredWithoutWaitingForTheBody)
{
    std::string visitor = "GE:1700000001=" + Visitor_Session("GE:1700000001");
    struct Case {
        std::string query;
        std::string cookie;
        const char* answer;
    } cases[] = {
        {"act=timelineSpan&timeMode=2", "", kSessionError},
        {"act=timelineSpan&timeMode=2", "NAS_SID=" + std::string(64, 'a'), kSessionError},
        {"act=timelineSpan&sid=not-a-token", "", kSessionError},
        {"act=noSuchAct", "", kSessionError},
        {"act=setFRstatus", bob, kNotAdmin},
        {"act=listAlbumMedia", "", kSessionError},
        {"act=listAlbumMedia" + Visitor_Query("GE:1700000002"), visitor, kSessionError},
        // A request the query alone makes malformed needs no body either.
        {"act=timelineSpan&x=%00", alice, kActError},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Answer_Without_Body(c.query, c.cookie), kHeader + std::string(c.answer)) << c.query;
}

TEST_F(RequestBody, AdmittedCallerGetsTheParametersOfTheBody)
{
    // Without timeMode the act refuses: the body's value is what makes each of these succeed.
    EXPECT_FALSE(Succeeded(Post("act=timelineSpan", alice, "")));
    EXPECT_TRUE(Succeeded(Post("act=timelineSpan", alice, "timeMode=2")));
    EXPECT_TRUE(Succeeded(Post("", alice, "act=timelineSpan&timeMode=2")));
    EXPECT_TRUE(Succeeded(Post("", "", "act=timelineSpan&timeMode=2&sid=" + world.Login("bob"))));
    // An act in the query string takes its session from the query string and the cookies only.
    EXPECT_EQ(Post("act=timelineSpan", "", "timeMode=2&sid=" + world.Login("bob")), kSessionError);
    EXPECT_EQ(Post("", "", "act=timelineSpan&timeMode=2"), kSessionError);
}

TEST_F(RequestBody, VisitorNamingAnotherAlbumInTheBodyIsRefused)
{
    std::string cookie = "GE:1700000001=" + Visitor_Session("GE:1700000001");
    Visitor_Session("GE:1700000002");
    const std::string query = "act=albumTimespan" + Visitor_Query("GE:1700000001");
    EXPECT_EQ(Post(query, cookie, "albumId=GE:1700000002"), kSessionError);
    // Its own album passes the gate and reaches the act's own parameter checks.
    EXPECT_EQ(Post(query, cookie, "albumId=GE:1700000001"),
              "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"get timeline show mode error.\" }\n");
}

TEST_F(RequestBody, NulByteRawOrEncodedMakesTheRequestMalformed)
{
    using namespace std::string_literals;
    struct Case {
        std::string query;
        std::string body;
    } cases[] = {
        {"act=timelineSpan", "timeMode=2\0junk"s},
        {"act=timelineSpan", "timeMode=2%00junk"},
        {"act=timelineSpan", "timeMode=2&na\0me=x"s},
        {"act=timelineSpan", "timeMode=2&na%00me=x"},
        {"", "act=timelineSpan&timeMode=2\0"s},
        {"", "act=timelineSpan&timeMode=2%00"},
        {"act=timelineSpan&timeMode=2%00junk", ""},
        {"act=timelineSpan&timeMode=2", "x=\0"s},
        {"act=timelineSpan&timeMode=2", "x=%00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Post(c.query, alice, c.body), kActError) << c.query << " + " << c.body.size() << " bytes";
    // Without the NUL byte the same request is served.
    EXPECT_TRUE(Succeeded(Post("act=timelineSpan", alice, "timeMode=2")));
}

}  // namespace
