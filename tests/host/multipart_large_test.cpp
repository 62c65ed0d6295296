// The multipart reader over a file part larger than 4 GiB: the count is exact (64-bit sizes) and
// the memory the reading takes does not grow with the part.
#include "host/cgi.h"
#include "host/multipart.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The delimiter the reader looks for is CR LF, "--", then these seven characters; the data pattern
// below shares its first six and then differs.
const char kLargeBoundary[] = "xX5GiBx";

// The body made as it is read: head, cbPart bytes of a pattern with near-matches, tail.
struct Generated {
    std::string head, tail;
    int64_t cbPart = 0, off = 0;
};

ssize_t generated_read(void* sData, char* pb, size_t cb)
{
    // Built once; the 15-byte unit "\r\n--xX5GiB-data" repeats, so each copy presents a near-match
    // of the delimiter every 15 bytes, and the length of at least HOST_MULTIPART_READ_SIZE + 15
    // keeps a copy of one read starting at any offset below 15 inside the string.
    static const std::string pattern = [] {
        std::string p;
        while (p.size() < HOST_MULTIPART_READ_SIZE + 15)
            p += "\r\n--xX5GiB-data";
        return p;
    }();
    Generated* g = (Generated*)sData;
    int64_t cbBody = (int64_t)g->head.size() + g->cbPart + (int64_t)g->tail.size();
    // Capping each read at HOST_MULTIPART_READ_SIZE is what keeps the pattern copy in bounds; the
    // second cap stops at the end of the body, returning 0 once it is all given out.
    size_t cbAsked = std::min(cb, (size_t)HOST_MULTIPART_READ_SIZE);
    size_t n = (size_t)std::min<int64_t>((int64_t)cbAsked, cbBody - g->off);
    for (size_t i = 0; i < n;) {
        // at is the offset into the part data: negative while still in the head, at least cbPart
        // once in the tail.
        int64_t at = g->off - (int64_t)g->head.size();
        size_t k;
        if (at < 0) {
            k = std::min(n - i, (size_t)-at);
            memcpy(pb + i, g->head.data() + g->off, k);
        } else if (at >= g->cbPart) {
            // The tail branch copies the rest of the read in one go, which fits because n never
            // exceeds the bytes left in the body.
            k = n - i;
            memcpy(pb + i, g->tail.data() + (at - g->cbPart), k);
        } else {
            k = (size_t)std::min<int64_t>((int64_t)(n - i), g->cbPart - at);
            // Since the pattern repeats every 15 bytes, pattern[at % 15 + j] is the byte at part
            // offset at + j.
            memcpy(pb + i, pattern.data() + at % 15, k);
        }
        i += k;
        g->off += (int64_t)k;
    }
    return (ssize_t)n;
}

// Counts every chunk into the int64_t behind sData and reports it all as written.
int64_t count_bytes(void* sData, const char*, int64_t cb)
{
    *(int64_t*)sData += cb;
    return cb;
}

// ru_maxrss is the peak resident size in kilobytes on Linux, so it only grows and the difference
// bounds what the parse added.
long peak_kib()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

TEST(MultipartLarge, PartOverFourGiBCountsExactlyInBoundedMemory)
{
    Generated g;
    g.head = std::string("--") + kLargeBoundary +
             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n";
    g.tail = std::string("\r\n--") + kLargeBoundary + "--\r\n";
    // 5 GiB plus 7 bytes: past any 32-bit count, and not a multiple of the read size.
    g.cbPart = (int64_t(5) << 30) + 7;
    int64_t cbBody = (int64_t)g.head.size() + g.cbPart + (int64_t)g.tail.size();
    Hostapi_Cgi_Reset();
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", (std::string("multipart/form-data; boundary=") + kLargeBoundary).c_str(), 1);
    setenv("CONTENT_LENGTH", std::to_string(cbBody).c_str(), 1);
    Hostapi_Cgi_Multipart_Set_Input(generated_read, &g);
    long before = peak_kib();
    // 1 here means the headers of the file part have been read and its data is next.
    ASSERT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 1);
    int64_t cbSeen = 0;
    // Only the write handler is given; the count it keeps must equal cbPart exactly.
    T_MULTIPART_FILE_HANDLER h = {nullptr, count_bytes, nullptr, nullptr, &cbSeen};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&h);
    int nError = 1;
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_One_Part(&nError), 0);
    EXPECT_EQ(cbSeen, g.cbPart);
    EXPECT_EQ(Hostapi_Cgi_Multipart_Parse_Until_Upload(), 0);
    // Under 4 MiB of peak growth while over 5 GiB passes through.
    EXPECT_LT(peak_kib() - before, 4 * 1024);
    Hostapi_Cgi_Reset();
}

}  // namespace
