// A 3 GiB upload over HTTP (above 2^31 bytes; its source a sparse file): it arrives byte for byte
// while intake stays under 32 MB, sampled from /proc as it runs.
#include "tests/e2e/upload_http_world.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <sys/wait.h>

#include <string>

namespace {

// VmHWM of a process in kB; 0 when it is gone.
long Peak_Kb(pid_t pid)
{
    std::string status = Read_File("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

TEST_F(UploadHttp, ThreeGibArriveWithIntakeUnder32Mb)
{
    const long long size = 3LL << 30;
    struct statvfs fs;
    ASSERT_EQ(statvfs(server.root.dir().c_str(), &fs), 0);
    if ((unsigned long long)fs.f_bavail * fs.f_frsize < (4ULL << 30))
        GTEST_SKIP() << "less than 4 GiB free for a 3 GiB upload";
    std::string source = server.root.dir() + "/huge.jpg";
    ASSERT_EQ(Run_Program({"/usr/bin/truncate", "-s", std::to_string(size), source}), 0);
    Write_File(server.root.dir() + "/head", "head of a sparse file");
    ASSERT_EQ(Run_Program({"/bin/dd", "if=" + server.root.dir() + "/head", "of=" + source, "conv=notrunc",
                           "status=none"}),
              0);
    pid_t curl = Start_Curl({"-o", server.root.dir() + "/answer", "-F", "file=@" + source + ";filename=huge.jpg"},
                            "act=uploadFile&fileName=huge.jpg&size=" + std::to_string(size) + "&folderId=" + photosUp,
                            aliceJar);
    long peak = 0;
    pid_t intake = -1;
    int status = 0;
    while (waitpid(curl, &status, WNOHANG) == 0) {
        if (intake <= 0)
            intake = Running_Intake();
        if (intake > 0) {
            long now = Peak_Kb(intake);
            peak = now > peak ? now : peak;
        }
        usleep(20000);
    }
    EXPECT_EQ(status, 0);
    EXPECT_GT(intake, 0) << "intake never seen running";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 32 * 1024) << "intake peak kB";
    std::string answer = Read_File(server.root.dir() + "/answer");
    EXPECT_EQ(answer.substr(0, answer.find('\n') + 1), "{ \"success\": true }\n");
    std::string stored = server.root.path("/volume1/Photos/up/huge.jpg");
    EXPECT_EQ(Run_Program({"/usr/bin/cmp", source, stored}), 0);
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

}  // namespace
