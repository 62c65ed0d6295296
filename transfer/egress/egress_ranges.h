// egress's byte ranges and the header block that hands a file to the web server: the request's
// Range read, the answer's status decided, and the X-Sendfile line that names what to send.
#pragma once

#include <string>

// The answer to a request for a file of llSize bytes. llLast is resolved (size - 1 for "to the
// end"), so an empty file has llLast -1.
struct Egress_Range {
    int nStatus = 200;  // 200 the whole file, 206 one range, 416 nothing to send
    long long llFirst = 0;
    long long llLast = -1;
    long long llSize = 0;
};

// The first "bytes=<first>-[<last>]" anywhere in the header's value; decimal numbers, leading
// zeros allowed. 0 with llLast -1 when the last byte is not given; -161 when nothing matches or a
// number does not fit in 64 bits.
int Parse_HTTP_Range(const char* pszValue, long long& llFirst, long long& llLast);

// The range answer for a Range header value (null when the request had none) on a file of llSize
// bytes: the whole file without a header or for an empty file, else the first range of the header
// when it lies inside the file, else 416.
Egress_Range Egress_Plan_Range(const char* pszRange, long long llSize);

// What the header block says of the file besides its range.
struct Egress_File_Headers {
    std::string strName;          // the download name, percent-encoded
    std::string strContentType;   // the MIME type; "" for application/octet-stream
    std::string strLastModified;  // the HTTP date of the file's change; "" for none
    std::string strSendPath;      // the physical path, percent-encoded (what the web server opens)
};

// The whole header block of a file answer, ending in its empty line; a 416 is its status line and
// the empty line alone.
std::string Egress_Header_Block(const Egress_Range& range, const Egress_File_Headers& file);

// An HTTP date of Unix seconds: "%a, %d %b %Y %X GMT" of gmtime.
std::string Egress_Http_Date(long long llSeconds);
