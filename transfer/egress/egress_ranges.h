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
    // A Range header the answer ignores: 200 with the whole file, though the request asked for part.
    // The web server applies a Range header itself to a whole answer, its child's body or a file it
    // sends, unless the answer says "Accept-Ranges: none"; such an answer says so, so the web server
    // neither refuses the header (416) nor answers a part of it.
    bool blIgnored = false;
};

// The range answer for a Range header value (null when the request had none) on a file of llSize
// bytes, as HTTP (RFC 9110, section 14) has it: "bytes=" (the unit in any case) and a list of
// "<first>-<last>", "<first>-" and "-<suffix length>" (the last bytes); a last byte past the end is
// the end. Of several ranges the first that the file satisfies is sent, alone. The whole file
// without a header, for an empty file, and for a header to ignore (blIgnored): another unit, or a
// list that is not well formed (a reversed range among it). 416 when no range of the list starts
// inside the file.
Egress_Range Egress_Plan_Range(const char* pszRange, long long llSize);

// What the header block says of the file besides its range.
struct Egress_File_Headers {
    std::string strName;          // the download name, percent-encoded
    std::string strExtName;       // the same name as UTF-8 (ill-formed bytes as U+FFFD), percent-encoded:
                                  // "filename*" (RFC 6266), which browsers read first; "" for none
    std::string strContentType;   // the MIME type; "" for application/octet-stream
    std::string strLastModified;  // the HTTP date of the file's change; "" for none
    std::string strSendPath;      // the physical path, percent-encoded (what the web server opens); "":
                                  // no send line, the program writes the bytes itself after the block
};

// The whole header block of a file answer, ending in its empty line; a 416 is its status line,
// "Content-Range: bytes */<size>" and the empty line. "Accept-Ranges: none" for an empty file and an
// ignored header, else "bytes".
std::string Egress_Header_Block(const Egress_Range& range, const Egress_File_Headers& file);

// An HTTP date of Unix seconds: "%a, %d %b %Y %X GMT" of gmtime.
std::string Egress_Http_Date(long long llSeconds);
