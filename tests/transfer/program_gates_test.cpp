// Every row of every CGI program's act table behind the shared gate, run as the web server runs
// the program: no session, a forged one, a visitor of another album, a user where an administrator
// is asked, and a running upgrade, each refused in its program's own words.
#include "tests/support/side_by_side.h"
#include "tests/transfer/egress_world.h"

#include "transfer/egress/egress_acts.h"
#include "transfer/intake/intake_acts.h"
#include "web/act_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char kGateAlbum[] = "GE:1700000001";
const char kGateJsonHeader[] = "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";

struct Gated {
    const char* pszProgram;
    const Lm_Program& (*pfnProgram)();
};

const Lm_Program& linkgate_like()
{
    // linkgate keeps its table in its main: both its acts admit anyone.
    static const Lm_Act kRows[] = {{"get_type", nullptr, LM_ADMITS_ANYONE}, {"check_password", nullptr, LM_ADMITS_ANYONE}};
    static const Lm_Program kLinkgate = {kRows, LM_FORM_ERROR, LM_GATE_BODY_FIRST, LM_ADMITS_ANYONE, "get_type", 0,
                                         LM_CGI_NO_SESSION, nullptr, nullptr};
    return kLinkgate;
}

const Gated kPrograms[] = {
    {"lumaro", Lumaro_Program},
    {"egress", Egress_Program},
    {"intake", Intake_Program},
    {"linkgate", linkgate_like},
};

// The callers a row may not admit, one case each.
enum class Caller { kNoSession, kForgedSession, kVisitorOfAnotherAlbum, kUserWhereAdministratorAsked };

// One served root for the whole program: the accounts, a link album and its visitor's session.
class ProgramGates : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        world = new EgressWorld();
        world->Photo("/volume1/Photos/in.jpg", "2021:06:01 12:00:00");
        world->Serve();
        world->Link_Album(kGateAlbum, {"in.jpg"});
        visitor = new std::string(std::string(kGateAlbum) + "=" + Visitor_Session(kGateAlbum));
        alice = new std::string(world->Login("alice"));
        bob = new std::string(world->Login("bob"));
    }
    static void TearDownTestSuite()
    {
        delete bob;
        delete alice;
        delete visitor;
        delete world;
    }

    // One request of a program (its path): the whole output. extra: more CGI variables, the method
    // among them.
    static std::string Run(const std::string& program, const std::string& query, const std::string& cookie,
                           const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> env = {"QUERY_STRING=" + query, "HTTP_COOKIE=" + cookie};
        bool method = false;
        for (const std::string& e : extra)
            method = method || e.compare(0, 15, "REQUEST_METHOD=") == 0;
        if (!method)
            env.push_back("REQUEST_METHOD=GET");
        env.insert(env.end(), extra.begin(), extra.end());
        std::string out;
        EXPECT_EQ(Run_Program({program}, &out, nullptr, env), 0) << program;
        return out;
    }

    // One run of Run, and the runs of many: each is a process of its own, so they run side by side
    // and their outputs come back in the order asked.
    //
    // path names the gate's way through the program for a refusal: the program, the caller its row
    // admits, the row's effect and what the case sends. The gate judges a row by those alone, never
    // by its handler or its name, so a second request of the same path runs the same steps on
    // another act's name: the first request of each path runs this tree's program, the others the
    // fixture's (Fixture_Program: the normal build's in the sanitizer pass, which checks those steps
    // under the sanitizers once per path instead of once per row; the same program otherwise). Every
    // answer is checked. An empty path: always this tree's program.
    struct Request {
        const char* pszProgram;
        std::string query, cookie;
        std::vector<std::string> extra;
        std::string path;
    };
    static std::vector<std::string> Run_All(const std::vector<Request>& requests)
    {
        std::vector<std::string> programs;
        std::set<std::string> taken;
        for (const Request& request : requests) {
            const bool repeat = !request.path.empty() && !taken.insert(request.path).second;
            programs.push_back(repeat ? Fixture_Program(request.pszProgram) : Program(request.pszProgram));
        }
        return Side_By_Side(requests.size(), [&](size_t i) {
            return Run(programs[i], requests[i].query, requests[i].cookie, requests[i].extra);
        });
    }

    // The gate's path of a row's request (see Request).
    static std::string Path(const char* pszProgram, const Lm_Act& row, const std::string& sent)
    {
        return std::string(pszProgram) + " " + std::to_string(row.eAdmits) + " " + std::to_string(row.eEffect) + " " +
               sent;
    }

    // A refusal of the gate in the program's form.
    static std::string Refusal(const Lm_Program& program, int nCode)
    {
        return std::string(kGateJsonHeader) + (program.eForm == LM_FORM_BARE
                                               ? "{\"error_code\":" + std::to_string(nCode) + "}"
                                               : "{ \"success\": false, \"error_code\": " + std::to_string(nCode) + " }\n");
    }

    // A user's request: the session as the cookie and, for the programs that want it, as "sid".
    static std::string As(const std::string& token, std::string& cookie)
    {
        cookie = "NAS_SID=" + token;
        return "sid=" + token + "&";
    }

    static void Expect_Every_Row_Refuses(Caller caller);
    static void Expect_Every_Write_Refused(const std::vector<std::vector<std::string>>& foreign);

    static EgressWorld* world;
    static std::string *visitor, *alice, *bob;
};

EgressWorld* ProgramGates::world = nullptr;
std::string* ProgramGates::visitor = nullptr;
std::string* ProgramGates::alice = nullptr;
std::string* ProgramGates::bob = nullptr;

void ProgramGates::Expect_Every_Row_Refuses(Caller caller)
{
    const std::string forged(64, 'f');
    std::vector<Request> requests;
    std::vector<std::string> expected, labels;
    for (const Gated& gated : kPrograms) {
        const Lm_Program& program = gated.pfnProgram();
        for (const Lm_Act& row : program.acts) {
            if (row.eAdmits == LM_ADMITS_ANYONE)
                continue;
            const std::string act = std::string("act=") + row.pszAct;
            const std::string label = std::string(gated.pszProgram) + " " + row.pszAct;
            const std::string path = Path(gated.pszProgram, row, "");
            std::string cookie, sid;
            switch (caller) {
            case Caller::kNoSession:
                requests.push_back({gated.pszProgram, act, "", {}, path});
                labels.push_back(label + ": no session");
                break;
            case Caller::kForgedSession:
                sid = As(forged, cookie);
                requests.push_back({gated.pszProgram, sid + act, cookie, {}, path});
                labels.push_back(label + ": a forged session");
                break;
            case Caller::kVisitorOfAnotherAlbum:
                // The cookie names a live session of kGateAlbum, the request another album.
                requests.push_back({gated.pszProgram, act + Visitor_Query("GE:1700000009"), *visitor, {}, path});
                labels.push_back(label + ": a visitor of another album");
                break;
            case Caller::kUserWhereAdministratorAsked:
                if (row.eAdmits != LM_ADMITS_ADMIN)
                    continue;
                sid = As(*bob, cookie);
                requests.push_back({gated.pszProgram, sid + act, cookie, {}, path});
                labels.push_back(label + ": not an administrator");
                break;
            }
            expected.push_back(Refusal(program, caller == Caller::kUserWhereAdministratorAsked ? LM_CGI_NO_PERMISSION
                                                                                                : LM_CGI_NO_SESSION));
        }
    }
    EXPECT_FALSE(requests.empty());
    const std::vector<std::string> outs = Run_All(requests);
    for (size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(outs[i], expected[i]) << labels[i];
}

TEST_F(ProgramGates, EveryRowRefusesARequestWithoutASession)
{
    Expect_Every_Row_Refuses(Caller::kNoSession);
}

TEST_F(ProgramGates, EveryRowRefusesAForgedSession)
{
    Expect_Every_Row_Refuses(Caller::kForgedSession);
}

TEST_F(ProgramGates, EveryRowRefusesAVisitorOfAnotherAlbum)
{
    Expect_Every_Row_Refuses(Caller::kVisitorOfAnotherAlbum);
}

TEST_F(ProgramGates, EveryAdministratorsRowRefusesAUser)
{
    Expect_Every_Row_Refuses(Caller::kUserWhereAdministratorAsked);
}

TEST_F(ProgramGates, MethodsOtherThanGetAndPostAnswer405BeforeAnything)
{
    std::vector<Request> requests;
    std::vector<std::string> allowed;
    std::vector<bool> head_sends;
    for (const Gated& gated : kPrograms) {
        const Lm_Program& program = gated.pfnProgram();
        const bool files = program.uSteps & LM_GATE_SERVES_FILES;
        std::string cookie;
        const std::string query = As(*alice, cookie) + "act=" + program.acts.begin()->pszAct;
        for (const char* method :
             {"PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "PROPFIND", "CONNECT", "get", "HEAD"}) {
            const bool sends = files && std::string(method) == "HEAD";
            // Every method the program does not take is refused by the same step; HEAD, where taken,
            // goes on to the act.
            requests.push_back({gated.pszProgram, query, cookie, {std::string("REQUEST_METHOD=") + method},
                                std::string(gated.pszProgram) + (sends ? " sends" : " 405")});
            allowed.push_back(std::string("Status: 405 Method Not Allowed\r\nAllow: ") +
                              (files ? "GET, HEAD, POST" : "GET, POST") + "\r\n\r\n");
            head_sends.push_back(sends);
        }
    }
    const std::vector<std::string> outs = Run_All(requests);
    for (size_t i = 0; i < outs.size(); ++i) {
        const std::string label = std::string(requests[i].pszProgram) + " " + requests[i].extra[0];
        if (head_sends[i])
            EXPECT_EQ(outs[i].find("Status: 405"), std::string::npos) << label;
        else
            EXPECT_EQ(outs[i], allowed[i]) << label;
    }
}

TEST_F(ProgramGates, TheCookieWinsOverASidInTheQuery)
{
    // Before, a made-up sid turned the browser's valid cookie into no session, and bob's sid with
    // alice's cookie acted as bob (here: no administrator).
    const std::string forged(64, 'f');
    const struct {
        const char* program;
        const Lm_Program& (*pfnProgram)();
        std::string act;
    } cases[] = {
        {"lumaro", Lumaro_Program, "act=cgi_version"},
        {"lumaro", Lumaro_Program, "act=setFRstatus"},
        {"egress", Egress_Program, "act=download_BGM&id=1"},
        {"intake", Intake_Program, "act=event"},
    };
    const std::string cookie = "NAS_SID=" + *alice;
    std::vector<Request> requests;
    std::vector<const Lm_Program*> programs;
    for (const auto& c : cases) {
        for (const std::string& sid : {forged, *bob}) {
            requests.push_back({c.program, "sid=" + sid + "&" + c.act, cookie, {}, ""});
            programs.push_back(&c.pfnProgram());
        }
    }
    const std::vector<std::string> outs = Run_All(requests);
    for (size_t i = 0; i < outs.size(); ++i) {
        EXPECT_NE(outs[i], Refusal(*programs[i], LM_CGI_NO_SESSION)) << requests[i].pszProgram << " " << requests[i].query;
        EXPECT_NE(outs[i], Refusal(*programs[i], LM_CGI_NO_PERMISSION)) << requests[i].pszProgram << " " << requests[i].query;
    }
}

// Every writing row of every program sent with these headers of a foreign page: each refused.
void ProgramGates::Expect_Every_Write_Refused(const std::vector<std::vector<std::string>>& foreign)
{
    int writes = 0;
    std::vector<Request> requests;
    std::vector<std::string> expected, labels;
    for (const Gated& gated : kPrograms) {
        const Lm_Program& program = gated.pfnProgram();
        for (const Lm_Act& row : program.acts) {
            if (row.eEffect != LM_WRITES)
                continue;
            ++writes;
            std::string cookie;
            const std::string query = As(*alice, cookie) + "act=" + row.pszAct;
            for (size_t page = 0; page < foreign.size(); ++page) {
                const std::vector<std::string>& env = foreign[page];
                requests.push_back({gated.pszProgram, query, cookie, env, Path(gated.pszProgram, row, std::to_string(page))});
                expected.push_back(Refusal(program, LM_CGI_NO_PERMISSION));
                labels.push_back(std::string(gated.pszProgram) + " " + row.pszAct + " " + env.back());
            }
        }
    }
    EXPECT_GT(writes, 40);
    const std::vector<std::string> outs = Run_All(requests);
    for (size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(outs[i], expected[i]) << labels[i];
}

TEST_F(ProgramGates, AWriteSentFromAnotherHostOrPortIsRefused)
{
    Expect_Every_Write_Refused({
        {"HTTP_HOST=nas.example:8080", "HTTP_ORIGIN=http://evil.example"},
        {"HTTP_HOST=nas.example:8080", "HTTP_ORIGIN=http://nas.example:8081"},
    });
}

TEST_F(ProgramGates, AWriteSentFromAnotherSchemeOrANullOriginIsRefused)
{
    Expect_Every_Write_Refused({
        {"HTTP_HOST=nas.example:8080", "HTTP_ORIGIN=https://nas.example:8080"},
        {"HTTP_HOST=nas.example:8080", "HTTP_ORIGIN=null"},
    });
}

TEST_F(ProgramGates, AWriteSentFromAnotherSitesRefererIsRefused)
{
    Expect_Every_Write_Refused({
        {"HTTP_HOST=nas.example:8080", "HTTP_REFERER=http://evil.example/nas.example:8080/"},
        {"HTTP_HOST=nas.example:8080", "HTTP_REFERER=http://nas.example:8080@evil.example/"},
    });
}

TEST_F(ProgramGates, AWriteWhoseOriginIsForeignOrWhoseHostIsUnnamedIsRefused)
{
    Expect_Every_Write_Refused({
        {"HTTP_HOST=nas.example", "HTTP_ORIGIN=http://evil.example", "HTTP_REFERER=http://nas.example/"},
        {"HTTP_ORIGIN=http://nas.example"},
    });
}

TEST_F(ProgramGates, AWriteFromTheSameOriginAndAReadFromAnyPagePass)
{
    // The same origin (its default port written or not), no page named, and reads from any page pass.
    std::string cookie;
    const std::string write = As(*alice, cookie) + "act=setViewMode";
    const std::string refused = Refusal(Lumaro_Program(), LM_CGI_NO_PERMISSION);
    std::vector<Request> requests;
    for (const std::vector<std::string>& env : std::vector<std::vector<std::string>>{
             {"HTTP_HOST=nas.example:8080", "HTTP_ORIGIN=http://NAS.example:8080"},
             {"HTTP_HOST=nas.example", "HTTP_ORIGIN=http://nas.example:80"},
             {"HTTP_HOST=nas.example:443", "HTTPS=on", "HTTP_REFERER=https://nas.example/apps/lumaro/"},
             {"HTTP_HOST=nas.example"},
         })
        requests.push_back({"lumaro", write, cookie, env, ""});
    requests.push_back({"lumaro", As(*alice, cookie) + "act=cgi_version", cookie,
                        {"HTTP_HOST=nas.example", "HTTP_ORIGIN=http://evil.example"}, ""});
    const std::vector<std::string> outs = Run_All(requests);
    for (size_t i = 0; i < outs.size(); ++i)
        EXPECT_NE(outs[i], refused) << requests[i].query << " " << requests[i].extra.back();
}

TEST_F(ProgramGates, EveryRowAnswersTheRunningUpgradeToThoseItAdmits)
{
    world->Set_Upgrade_Status("upgrading", 9);
    const std::string running =
        std::string(kGateJsonHeader) + "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n";
    std::vector<Request> requests;
    for (const Gated& gated : kPrograms) {
        for (const Lm_Act& row : gated.pfnProgram().acts) {
            std::string cookie;
            const std::string sid = As(*alice, cookie);
            requests.push_back({gated.pszProgram, sid + "act=" + row.pszAct, cookie, {}, Path(gated.pszProgram, row, "")});
        }
    }
    const std::vector<std::string> outs = Run_All(requests);
    for (size_t i = 0; i < outs.size(); ++i)
        EXPECT_EQ(outs[i], running) << requests[i].pszProgram << " " << requests[i].query;
    world->Set_Upgrade_Status(LM_UPGRADE_STATUS_COMPLETE, 9);
}

}  // namespace
