// The demo as a newcomer meets it: every command line it prints, run in the printed order, answers
// what its comment says (the demo's own check), and nothing it started outlives it.
#include "tests/e2e/e2e_fixture.h"

#include "host/processes.h"

#include <gtest/gtest.h>

TEST(DemoScript, EveryPrintedLineAnswersAsItsCommentSaysAndNothingOutlivesIt)
{
    TestRoot scratch;
    std::string folder = scratch.dir() + "/demo";
    int port = E2e_Free_Port_Pair();
    std::string out, err;
    // The demo serves this build's programs (the suite built them) and keeps its media beside them;
    // the recognition daemon's second lasts a millisecond, so its holds pass at once.
    int rc = Run_Program({"/usr/bin/timeout", "900", "/bin/bash", std::string(LUMARO_SOURCE_DIR) + "/scripts/demo.sh",
                          folder},
                         &out, &err,
                         {"LUMARO_DEMO_PORT=" + std::to_string(port), "LUMARO_DEMO_CHECK=1",
                          "LUMARO_DEMO_BIN=" + Program_Dir(), "LUMARO_VISAGENT_SECOND_MS=1"});
    EXPECT_EQ(rc, 0) << err << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_NE(out.find("demo: every printed line answered as its comment says"), std::string::npos) << out;
    // The share links the demo prints name the port it serves.
    EXPECT_NE(out.find("127.0.0.1:" + std::to_string(port) + "/apps/lumaro?albumId="), std::string::npos);

    // The demo's root is the processes' root: none of its programs, daemons or workers is left.
    setenv("LUMARO_ROOT", folder.c_str(), 1);
    std::string left;
    for (int i = 0; i < 500; ++i) {
        left.clear();
        for (const char* name : {"lighttpd", "fcgiwrap", "thumbnail", "hostctl", "digester", "visagent"})
            if (!Find_Processes_By_Name(name).empty())
                left += std::string(" ") + name;
        if (left.empty())
            break;
        usleep(10000);
    }
    EXPECT_EQ(left, "") << "outlived the demo";
    setenv("LUMARO_ROOT", scratch.dir().c_str(), 1);
}
