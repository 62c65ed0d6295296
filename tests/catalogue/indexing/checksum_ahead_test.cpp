// Checksums taken ahead: each job's sum is that of the bytes handed over, whatever the caller does with
// its buffer afterwards, in whatever order the sums are taken; the byte bound never holds back a job
// that is alone.
#include "catalogue/indexing/checksum_ahead.h"

#include "host/md5.h"
#include "tests/support/child_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string sum_of(const std::vector<unsigned char>& bytes, size_t size)
{
    Lm_Md5_Stream md5;
    md5.Update(bytes.data(), size);
    char text[LM_MD5_TEXT_SIZE];
    md5.Text(text);
    return text;
}

std::string taken(Checksum_Ahead& ahead, long long job)
{
    char text[LM_MD5_TEXT_SIZE] = "unset";
    EXPECT_TRUE(ahead.Take(job, text)) << job;
    return text;
}

}  // namespace

TEST(Checksum_Ahead, KnownContentsGiveTheirSums)
{
    const struct {
        std::string bytes;
        std::string sum;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    Checksum_Ahead ahead;
    std::vector<long long> jobs;
    for (const auto& c : cases) {
        // A buffer longer than the file: only the file's bytes count.
        std::vector<unsigned char> buffer(c.bytes.begin(), c.bytes.end());
        buffer.resize(buffer.size() + 7, 'x');
        jobs.push_back(ahead.Give(buffer, c.bytes.size()));
    }
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(taken(ahead, jobs[i]), cases[i].sum) << cases[i].bytes;
}

// The indexer reads the next file into the buffer Give leaves it, at once: no sum may see those bytes.
TEST(Checksum_Ahead, BuffersRefilledAfterGivingLeaveEachSumItsOwnAndTakenBackwards)
{
    Checksum_Ahead ahead;
    std::vector<unsigned char> buffer;
    std::vector<long long> jobs;
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        size_t size = 1 + (size_t)i * 4093 % 300000;
        buffer.assign(size, (unsigned char)i);
        buffer[size / 2] = (unsigned char)(i * 7 + 1);
        expected.push_back(sum_of(buffer, size));
        jobs.push_back(ahead.Give(buffer, size));
        // What the caller writes into the buffer it was left must not reach any job.
        if (!buffer.empty())
            buffer.assign(buffer.size(), 0xEE);
    }
    for (int i = 199; i >= 0; --i)
        EXPECT_EQ(taken(ahead, jobs[(size_t)i]), expected[(size_t)i]) << i;
}

TEST(Checksum_Ahead, UnknownAndTakenJobsAnswerFalseWithAnEmptyText)
{
    Checksum_Ahead ahead;
    std::vector<unsigned char> buffer = {'a', 'b', 'c'};
    long long job = ahead.Give(buffer, 3);
    EXPECT_EQ(taken(ahead, job), "900150983cd24fb0d6963f7d28e17f72");
    for (long long number : {job, job + 1, -1LL}) {
        char text[LM_MD5_TEXT_SIZE] = "unset";
        EXPECT_FALSE(ahead.Take(number, text)) << number;
        EXPECT_STREQ(text, "") << number;
    }
}

// A file larger than the bound is taken alone, and the next one waits for it rather than for ever,
// also behind a small file too little to wake the thread by itself.
TEST(Checksum_Ahead, FilesBeyondTheByteBoundAreHashedOneAfterTheOther)
{
    Checksum_Ahead ahead;
    std::vector<long long> jobs;
    std::vector<std::string> expected;
    for (size_t size : {(size_t)5, (size_t)LM_CHECKSUM_AHEAD_BYTES + 1, (size_t)LM_CHECKSUM_AHEAD_BYTES / 2 + 1,
                        (size_t)5}) {
        std::vector<unsigned char> buffer(size, (unsigned char)(size % 251));
        expected.push_back(sum_of(buffer, size));
        jobs.push_back(ahead.Give(buffer, size));
    }
    for (size_t i = 0; i < jobs.size(); ++i)
        EXPECT_EQ(taken(ahead, jobs[i]), expected[i]) << i;
}

// Jobs given and never taken are dropped by the end, which does not wait for them to be asked.
TEST(Checksum_Ahead, EndWithJobsNotTakenReturns)
{
    std::vector<unsigned char> buffer(1 << 20, 'z');
    {
        Checksum_Ahead ahead;
        for (int i = 0; i < 8; ++i) {
            buffer.assign(1 << 20, (unsigned char)i);
            ahead.Give(buffer, buffer.size());
        }
    }
}

// A process that cannot start another thread (at its limit of threads or memory) still gets every
// sum, in any order, from the caller's own thread.
TEST(Checksum_Ahead, WithoutAThreadTheCallerHashesEachJob)
{
    Expect_Check_Holds_Without_A_Thread([]() {
        Checksum_Ahead ahead;
        std::vector<std::vector<unsigned char>> contents;
        std::vector<long long> jobs;
        std::vector<unsigned char> buffer;
        for (int i = 0; i < 40; ++i) {
            buffer.assign(1000 + 37 * i, static_cast<unsigned char>(i));
            contents.push_back(buffer);
            jobs.push_back(ahead.Give(buffer, contents.back().size()));
        }
        for (size_t i = jobs.size(); i-- > 0;) {
            char text[LM_MD5_TEXT_SIZE] = "";
            if (!ahead.Take(jobs[i], text) || sum_of(contents[i], contents[i].size()) != text)
                return 1;
        }
        return 0;
    });
}
