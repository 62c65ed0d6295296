// The tests' HTTP client, in the test's own process through libcurl: a request as the curl program
// sends it for "curl -s -g [-b jar] [-c jar] [-H line] [--data-binary @file] [--path-as-is] url"
// (the same library, the same default headers, the same cookie engine on the same Netscape-format
// jar files), and the answer as curl's "-D headers -o body -w %{http_code}" would have it.
#pragma once

#include <functional>
#include <string>
#include <vector>

// A multipart/form-data POST of one file part whose bytes a function makes as they are sent, as
// "curl -F name=@FILE;filename=NAME" sends a FILE of that size (the same library builds the body:
// boundary, part headers, the type guessed from the filename), with no file behind it.
struct Http_Form_File {
    std::string name;
    std::string filename;
    long long size = 0;
    // Fills n bytes of the part's data from offset on; called in order, as the body is sent.
    std::function<void(long long offset, char* into, size_t n)> bytes;
};

struct Http_Request {
    std::string url;
    bool post = false;                 // a POST of body (curl's --data-binary), else a GET
    std::string body;
    std::string cookies_from;          // a jar whose cookies are sent (curl's -b FILE)
    std::string cookies_to;            // a jar the cookies are written back to (curl's -c FILE)
    std::vector<std::string> headers;  // request header lines (curl's -H)
    std::string body_file;             // when given, the answer's body goes there byte for byte (-o)
    bool path_as_is = false;           // "/../" and "/./" sent as written (--path-as-is)
    long timeout_ms = 0;               // the whole transfer's bound (-m); 0: none
    Http_Form_File form_file;          // sent as the body when its name is given (curl's -F)
};

struct Http_Result {
    bool ok = false;                   // the transfer ended without error (curl's exit status 0)
    std::string error;                 // else why
    int status = 0;                    // the last answer's HTTP status; 0 when none came
    std::string headers;               // every header line received, as curl -D writes them
    std::string body;                  // the body, unless it went to body_file
};

Http_Result Http_Send(const Http_Request& request);
