// The host's CGI request layer: parameters from QUERY_STRING and url-encoded POST bodies,
// cookies from HTTP_COOKIE, and the content-type header of answers.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

// The largest url-encoded request body read; a larger one makes the request bad.
#define HOST_CGI_MAX_BODY (1024 * 1024)

// A request body must arrive within its deadline: HOST_CGI_BODY_GRACE_MS from the first read of
// it, and one second more for every HOST_CGI_BODY_MIN_RATE bytes that CONTENT_LENGTH announces. A
// body that is not whole by then is cut as the body of a client that stopped sending: the read
// fails (ETIMEDOUT), so a client that trickles its body holds no process longer than that. A
// positive LUMARO_BODY_GRACE_MS in the environment shortens the grace (tests).
#define HOST_CGI_BODY_GRACE_MS (20 * 1000)
#define HOST_CGI_BODY_MIN_RATE (8 * 1024)
// The default content type of answers.
#define HOST_CGI_DEFAULT_CONTENT_TYPE "application/json; charset=utf-8"

// Reads the request once (later calls answer the first result): the parameters of
// QUERY_STRING, then, for REQUEST_METHOD "POST" with CONTENT_TYPE
// "application/x-www-form-urlencoded", those of the body (CONTENT_LENGTH bytes of standard
// input); a body parameter comes after a query parameter of the same name. Names and values are
// percent-decoded ("+" is a blank). For "multipart/form-data" the form fields before the first
// file part become parameters the same way (their values as sent, not decoded), and the rest of
// the body waits for the multipart reader (host/multipart.h), which also gives the failures of a
// multipart body. Any other body is left unread on standard input.
// With blReadBody 0 only QUERY_STRING is read: the getters then answer from the query alone and
// the body waits on standard input until a call with blReadBody 1 reads it (a program decides
// whom it serves before it waits for a body). The getters call Hostapi_Cgi_Init(1) when nothing
// was read yet.
// 0; -7 when the body is larger than HOST_CGI_MAX_BODY or CONTENT_LENGTH is malformed, -5
// when it cannot be read whole, -22 for a malformed percent escape or a NUL byte, raw or
// encoded: the request is then bad and has no parameters at all. idReserved is not looked at.
int Hostapi_Cgi_Init(int blReadBody = 1, int idReserved = 0);
// The most bytes of a body, of any type, a program reads (0: no bound of its own, the default): a
// request whose CONTENT_LENGTH announces more is bad (-7) before a byte of the body is read. Set
// before the body is read.
void Hostapi_Cgi_Set_Body_Limit(size_t cbLimit);

// read(2) of the request body on standard input within the body's deadline: the bytes read, 0 at
// its end, -1 with errno set (ETIMEDOUT once the deadline passed). The deadline starts at the
// first call.
ssize_t Hostapi_Cgi_Read_Body(char* pbBuffer, size_t cbCount);

// 1 when Hostapi_Cgi_Init found what it read of the request bad.
int Hostapi_Cgi_Is_Bad_Request(void);
// Forgets the read request, so the next call reads the environment again (tests).
void Hostapi_Cgi_Reset(void);

// The first value of a parameter, or null when absent or the request is bad. Valid until
// Hostapi_Cgi_Reset, a later read of the body included.
const char* Hostapi_Cgi_Get_Param(const char* pszName);
// The value as an int: the whole text must be a decimal number (optional sign, no blanks)
// within the int range. 0 and *pnValue; -2 when absent; -22 when malformed or out of range
// (*pnValue untouched).
int Hostapi_Cgi_Get_Integer_Param(const char* pszName, int* pnValue);
// "true"/"1" give 1, "false"/"0" give 0 (letters in any case). 0 and *pnValue; -2 absent;
// -22 any other text.
int Hostapi_Cgi_Get_Boolean_Param(const char* pszName, int* pnValue);

// The value of a cookie of HTTP_COOKIE ("a=1; b=2"), or null when absent. Values are taken
// as sent (no decoding). Valid until Hostapi_Cgi_Reset.
const char* Hostapi_Cgi_Get_Cookie(const char* pszName);
// Every value of the cookies of that name, in header order (a browser may send one name twice).
std::vector<std::string> Hostapi_Cgi_Get_Cookies(const char* pszName);

// Prints "Content-Type: <type>\r\n\r\n" on standard output; null gives
// HOST_CGI_DEFAULT_CONTENT_TYPE, the JSON answers, followed by "X-Content-Type-Options: nosniff"
// so that no browser reads an answer as markup. A type with a line break is refused (-22). 0 or -22.
int Hostapi_Cgi_Print_Content_Type_Header(const char* pszType);

// Percent-decodes src (with "+" as a blank when blPlusIsSpace): 0 and the text; -22 for a
// "%" not followed by two hexadecimal digits, or a NUL byte, encoded or raw (a C string would
// cut the value at it).
int Hostapi_Cgi_Url_Decode(const char* pszSrc, size_t cbSrc, bool blPlusIsSpace,
                           std::string& strOut);

// The host's file sender: hands a regular file (logical path; the entry itself must be a regular
// file, lstat, no link followed) to the web server: "Content-Type: <its MIME type>",
// "X-Sendfile: <the rooted path, percent-encoded>" and the empty line on standard output. 0 when
// that answer was written whole; non-zero, nothing written, for anything else (missing, a link,
// a folder, null).
int Download_A_Single_File(const char* pszPath);
