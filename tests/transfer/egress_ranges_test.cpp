// egress's byte ranges and header block, as text: the range forms of HTTP on a 1000-byte file, the
// send line each answer names, whether the web server may apply ranges, and the header block's exact
// form.
#include "transfer/egress/egress_ranges.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct RangeCase {
    const char* header;  // null: no Range header
    long long size;
    int status;
    long long first, last;
    const char* send;  // the send line, "" for a 416
};

const RangeCase kRanges[] = {
    {nullptr, 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=0-", 1000, 206, 0, 999, "X-Sendfile: P\n"},
    {"bytes=100-199", 1000, 206, 100, 199, "X-Sendfile2: P 100-199\n"},
    {"bytes=100-", 1000, 206, 100, 999, "X-Sendfile2: P 100-\n"},
    {"bytes=010-019", 1000, 206, 10, 19, "X-Sendfile2: P 10-19\n"},
    {"bytes=0-999", 1000, 206, 0, 999, "X-Sendfile: P\n"},
    {"bytes=999-999", 1000, 206, 999, 999, "X-Sendfile2: P 999-\n"},
    {"Bytes=5-9", 1000, 206, 5, 9, "X-Sendfile2: P 5-9\n"},
    // The last bytes; more than the file holds is all of it.
    {"bytes=-100", 1000, 206, 900, 999, "X-Sendfile2: P 900-\n"},
    {"bytes=-5000", 1000, 206, 0, 999, "X-Sendfile: P\n"},
    // A last byte past the end is the end, however large.
    {"bytes=0-1000", 1000, 206, 0, 999, "X-Sendfile: P\n"},
    {"bytes=500-18446744073709551616", 1000, 206, 500, 999, "X-Sendfile2: P 500-\n"},
    // Of several ranges the first the file satisfies, alone.
    {"bytes=0-1,5-6", 1000, 206, 0, 1, "X-Sendfile2: P 0-1\n"},
    {"bytes=5000-, 7-8", 1000, 206, 7, 8, "X-Sendfile2: P 7-8\n"},
    {"bytes= 3-4 ,,", 1000, 206, 3, 4, "X-Sendfile2: P 3-4\n"},
    // Nothing of the file: 416.
    {"bytes=1200-", 1000, 416, 0, 0, ""},
    {"bytes=1000-1001", 1000, 416, 0, 0, ""},
    {"bytes=-0", 1000, 416, 0, 0, ""},
    {"bytes=9223372036854775808-", 1000, 416, 0, 0, ""},
    // Headers to ignore: another unit, a malformed or reversed range anywhere in the list.
    {"items=1-2, bytes=-5, bytes=7-8", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=200-100", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=0-1,200-100", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=18446744073709551617-5", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=-", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"bytes=x-1", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    {"", 1000, 200, 0, 999, "X-Sendfile: P\n"},
    // An empty file is sent whole, whatever the header asks.
    {"bytes=0-", 0, 200, 0, -1, "X-Sendfile: P\n"},
    {"bytes=5-9", 0, 200, 0, -1, "X-Sendfile: P\n"},
};

TEST(EgressRanges, EachRangeGivesItsStatusBytesAndSendLine)
{
    Egress_File_Headers file;
    file.strName = "a.bin";
    file.strSendPath = "P";
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(c.header ? c.header : "(none)");
        Egress_Range range = Egress_Plan_Range(c.header, c.size);
        ASSERT_EQ(range.nStatus, c.status);
        std::string block = Egress_Header_Block(range, file);
        if (c.status == 416) {
            EXPECT_EQ(block, "HTTP/1.1 416 Range Not Satisfiable\nContent-Range: bytes */1000\n\n");
            continue;
        }
        EXPECT_EQ(range.llFirst, c.first);
        EXPECT_EQ(range.llLast, c.last);
        // An ignored header, as an empty file, turns the web server's own ranges off.
        if (c.status == 200) {
            bool ranges = c.size > 0 && !(c.header && *c.header);
            EXPECT_NE(block.find(ranges ? "\nAccept-Ranges: bytes\n" : "\nAccept-Ranges: none\n"), std::string::npos)
                << block;
        }
        std::string tail = std::string(c.send) + "\n";
        ASSERT_GE(block.size(), tail.size());
        EXPECT_EQ(block.substr(block.size() - tail.size()), tail) << block;
    }
}

TEST(EgressRanges, HeaderBlocksHaveTheirExactForm)
{
    Egress_File_Headers file;
    file.strName = "a%20b.jpg";
    file.strContentType = "image/jpeg";
    file.strLastModified = Egress_Http_Date(0);
    file.strSendPath = "%2Fr%2Fa%20b.jpg";
    EXPECT_EQ(Egress_Header_Block(Egress_Plan_Range(nullptr, 1000), file),
              "HTTP/1.1 200 OK\n"
              "Content-Disposition: attachment;filename=\"a%20b.jpg\"\n"
              "Accept-Ranges: bytes\n"
              "Content-Length: 1000\n"
              "Content-Type: image/jpeg; charset=binary\n"
              "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\n"
              "X-Sendfile: %2Fr%2Fa%20b.jpg\n\n");
    EXPECT_EQ(Egress_Header_Block(Egress_Plan_Range("bytes=100-199", 1000), file),
              "HTTP/1.1 206 Partial Content\n"
              "Content-Disposition: attachment;filename=\"a%20b.jpg\"\n"
              "Content-Range: bytes 100-199/1000\n"
              "Content-Length: 100\n"
              "Content-Type: image/jpeg; charset=binary\n"
              "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\n"
              "X-Sendfile2: %2Fr%2Fa%20b.jpg 100-199\n\n");
    EXPECT_EQ(Egress_Header_Block(Egress_Plan_Range("bytes=200-100", 1000), file),
              "HTTP/1.1 200 OK\n"
              "Content-Disposition: attachment;filename=\"a%20b.jpg\"\n"
              "Accept-Ranges: none\n"
              "Content-Length: 1000\n"
              "Content-Type: image/jpeg; charset=binary\n"
              "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\n"
              "X-Sendfile: %2Fr%2Fa%20b.jpg\n\n");
    file.strContentType.clear();
    file.strLastModified.clear();
    EXPECT_EQ(Egress_Header_Block(Egress_Plan_Range("bytes=0-", 0), file),
              "HTTP/1.1 200 OK\n"
              "Content-Disposition: attachment;filename=\"a%20b.jpg\"\n"
              "Accept-Ranges: none\n"
              "Content-Length: 0\n"
              "Content-Type: application/octet-stream\n"
              "X-Sendfile: %2Fr%2Fa%20b.jpg\n\n");
}

}  // namespace
