// A 3 GiB upload over HTTP (above 2^31 bytes): it arrives byte for byte while intake stays under
// 32 MB, sampled from /proc as it runs. The body is made as it is sent, by the in-process client,
// and the stored file is checked against the same bytes: no source file is written or read.
#include "tests/e2e/upload_http_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// VmHWM of a process in kB; 0 when it is gone.
long Peak_Kb(pid_t pid)
{
    std::string status = Read_File("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? 0 : atol(status.c_str() + at + 6);
}

// The bytes of the upload: each 8-byte word tells its own offset, so a lost, repeated or moved
// block anywhere shows.
uint64_t Word_At(uint64_t word) { return (word * 0x9E3779B97F4A7C15ULL) ^ (word >> 7) ^ 0x5A5A5A5A5A5A5A5AULL; }

// The upload's bytes [offset, offset + n) into `into`: whole words in a loop of their own, so that
// making 3 GiB twice (sent, then checked) costs about what reading them does.
void Upload_Bytes(long long offset, char* into, size_t n)
{
    uint64_t word = (uint64_t)offset / 8;
    size_t skip = (size_t)offset % 8;
    if (skip) {
        uint64_t value = Word_At(word++);
        size_t take = std::min(n, 8 - skip);
        memcpy(into, (const char*)&value + skip, take);
        into += take;
        n -= take;
    }
    for (; n >= 8; n -= 8, into += 8) {
        uint64_t value = Word_At(word++);
        memcpy(into, &value, 8);
    }
    if (n) {
        uint64_t value = Word_At(word);
        memcpy(into, &value, n);
    }
}

// Where the file first differs from the upload's bytes in [from, to): where its bytes end when they
// end sooner, `to` when they are equal.
long long First_Difference_In(int fd, long long from, long long to)
{
    const size_t block = 4 << 20;
    std::string got(block, '\0'), want(block, '\0');
    long long at = from;
    while (at < to) {
        ssize_t n = pread(fd, &got[0], (size_t)std::min<long long>((long long)block, to - at), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        Upload_Bytes(at, &want[0], (size_t)n);
        if (memcmp(got.data(), want.data(), (size_t)n) != 0) {
            size_t i = 0;
            while (got[i] == want[i])
                ++i;
            return at + (long long)i;
        }
        at += n;
    }
    return at;
}

// Where the file first differs from the upload's bytes (its length when it is a prefix of them,
// `size` when its first `size` bytes equal them); -1 when it cannot be read. Four quarters are read
// and compared side by side.
long long First_Difference(const std::string& real_path, long long size)
{
    int fd = open(real_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int parts = 4;
    long long ends[parts + 1], found[parts];
    for (int k = 0; k <= parts; ++k)
        ends[k] = size / parts / 8 * 8 * k;
    ends[parts] = size;
    std::vector<std::thread> readers;
    for (int k = 0; k < parts; ++k)
        readers.emplace_back([&, k] { found[k] = First_Difference_In(fd, ends[k], ends[k + 1]); });
    for (std::thread& reader : readers)
        reader.join();
    close(fd);
    for (int k = 0; k < parts; ++k)
        if (found[k] < ends[k + 1])
            return found[k];
    return size;
}

TEST_F(UploadHttp, ThreeGibArriveWithIntakeUnder32Mb)
{
    const long long size = 3LL << 30;
    struct statvfs fs;
    ASSERT_EQ(statvfs(server.root.dir().c_str(), &fs), 0);
    if ((unsigned long long)fs.f_bavail * fs.f_frsize < (4ULL << 30))
        GTEST_SKIP() << "less than 4 GiB free for a 3 GiB upload";
    // The watcher would index the 3 GiB file once it arrives, reading it whole, which this test does
    // not look at and which held its end for tens of seconds.
    server.Stop_Watch();

    Http_Request request;
    request.url = server.Cgi_Url("intake", "act=uploadFile&fileName=huge.jpg&size=" + std::to_string(size) +
                                               "&folderId=" + photosUp);
    request.cookies_from = aliceJar;
    request.form_file.name = "file";
    request.form_file.filename = "huge.jpg";
    request.form_file.size = size;
    request.form_file.bytes = Upload_Bytes;
    Http_Result result;
    std::atomic<bool> sent{false};
    std::thread client([&] {
        result = Http_Send(request);
        sent = true;
    });
    long peak = 0;
    pid_t intake = -1;
    while (!sent) {
        if (intake <= 0)
            intake = Running_Intake();
        if (intake > 0) {
            long now = Peak_Kb(intake);
            peak = now > peak ? now : peak;
        }
        usleep(20000);
    }
    client.join();
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_GT(intake, 0) << "intake never seen running";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 32 * 1024) << "intake peak kB";
    EXPECT_EQ(result.body.substr(0, result.body.find('\n') + 1), "{ \"success\": true }\n");
    std::string stored = server.root.path("/volume1/Photos/up/huge.jpg");
    struct stat st;
    ASSERT_EQ(stat(stored.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_EQ(First_Difference(stored, size), size) << "the first byte that differs";
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

}  // namespace
