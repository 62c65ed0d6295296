// hostctl outside a root: it refuses every command, whatever LUMARO_ROOT lacks, and says why.
// Only read-only commands are tried here, so a broken refusal cannot write the machine's /etc.
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Hostctl, RefusesToRunWithoutARoot)
{
    TestRoot root;
    // "LUMARO_ROOT" alone takes the variable out of the child's environment.
    for (const char* env : {"LUMARO_ROOT", "LUMARO_ROOT=", "LUMARO_ROOT=/", "LUMARO_ROOT=//"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{"show"}, std::vector<std::string>{}}) {
            std::vector<std::string> argv = {Program("hostctl")};
            argv.insert(argv.end(), args.begin(), args.end());
            std::string out, err;
            EXPECT_EQ(Run_Program(argv, &out, &err, {env}), 2) << env;
            EXPECT_EQ(out, "") << env;
            EXPECT_NE(err.find("LUMARO_ROOT is not set"), std::string::npos) << env << ": " << err;
        }
    }
    // Rooted, the same command runs.
    ASSERT_EQ(Run_Program({Program("hostctl"), "prepare"}), 0);
    std::string out;
    EXPECT_EQ(Run_Program({Program("hostctl"), "show"}, &out), 0);
    EXPECT_NE(out.find("# users"), std::string::npos) << out;
}

// A server's start sets both ports in one call and its end stops two daemons in one: every pair and
// every name is done in order, and an odd pair changes nothing.
TEST(Hostctl, NasSetTakesSeveralPairsAndStopSeveralNames)
{
    TestRoot root;
    ASSERT_EQ(Run_Program({Program("hostctl"), "prepare"}), 0);
    ASSERT_EQ(Run_Program({Program("hostctl"), "nas", "set", "HttpPort", "81", "HttpsPort", "82"}), 0);
    std::string err;
    EXPECT_EQ(Run_Program({Program("hostctl"), "nas", "set", "HttpPort", "83", "HttpsPort"}, nullptr, &err), 2);
    EXPECT_NE(err.find("KEY VALUE [KEY VALUE...]"), std::string::npos) << err;
    std::string out;
    EXPECT_EQ(Run_Program({Program("hostctl"), "show"}, &out), 0);
    EXPECT_NE(out.find("HttpPort = 81\n  HttpsPort = 82\n"), std::string::npos) << out;
    EXPECT_EQ(Run_Program({Program("hostctl"), "stop", "nothing-a", "nothing-b"}, &out), 0);
    EXPECT_EQ(out, "stopped 0\nstopped 0\n");
}
