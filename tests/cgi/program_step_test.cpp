// A program's own gate step: it runs once the caller is admitted and the upgrade gate has passed,
// and before the act is judged, so a feature switched off refuses known and unknown acts alike.
#include "tests/web/web_world.h"

#include "cgi/request_gate.h"
#include "host/cgi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

bool g_blSwitchedOff = false;

Cgi_Reply step_known_act(const Lm_Caller&)
{
    return Cgi_Plain_Success();
}

Cgi_Reply switched_off()
{
    return g_blSwitchedOff ? Cgi_Error(LM_CGI_BAD_PARAMETER, "disabled") : Cgi_Reply();
}

const Lm_Act kStepRows[] = {{"known", step_known_act, LM_ADMITS_USER}};
const Lm_Program kStepProgram = {
    kStepRows, LM_FORM_BARE, LM_GATE_SESSION_BY_SID, LM_ADMITS_USER, nullptr, LM_CGI_NO_SESSION, LM_CGI_NO_SESSION,
    nullptr, nullptr, switched_off,
};

// One GET request served in this process: the body after the JSON header.
std::string Step_Get(const std::string& query)
{
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    Hostapi_Cgi_Reset();
    testing::internal::CaptureStdout();
    Lm_Serve_Request(kStepProgram);
    std::string out = testing::internal::GetCapturedStdout();
    const std::string header =
        "Content-Type: application/json; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n\r\n";
    EXPECT_EQ(out.compare(0, header.size(), header), 0) << out;
    return out.size() >= header.size() ? out.substr(header.size()) : out;
}

TEST(ProgramStep, ComesAfterTheSessionAndTheUpgradeGateAndBeforeTheAct)
{
    WebWorld world;
    world.Serve();
    const std::string sid = "sid=" + world.Login("alice") + "&";
    const std::string disabled = "{ \"success\": false, \"error_code\": 5302, \"error_msg\": \"disabled\" }\n";

    g_blSwitchedOff = false;
    EXPECT_EQ(Step_Get(sid + "act=known"), "{ \"success\": true }\n");
    EXPECT_EQ(Step_Get(sid + "act=other"), "{\"error_code\":5301}");

    g_blSwitchedOff = true;
    EXPECT_EQ(Step_Get("act=known"), "{\"error_code\":5000}");
    EXPECT_EQ(Step_Get(sid + "act=known"), disabled);
    EXPECT_EQ(Step_Get(sid + "act=other"), disabled);
    world.Set_Upgrade_Status("running", 9);
    EXPECT_EQ(Step_Get(sid + "act=known"),
              "{ \"success\": false, \"error_code\": 6013, \"error_msg\": \"target_version (9)\" }\n");
    g_blSwitchedOff = false;
    unsetenv("QUERY_STRING");
    unsetenv("REQUEST_METHOD");
    Hostapi_Cgi_Reset();
}

}  // namespace
