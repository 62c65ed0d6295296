// The host's streaming multipart/form-data reader for the upload program. The form fields before
// the first file part are read by Hostapi_Cgi_Init like query parameters; a file part is then
// streamed in bounded reads into the caller's callbacks, so memory does not grow with its size.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// Handlers of one file part. fStart gets the value of the part's Content-Disposition; fWrite each piece of
// its bytes (the count written, or a negative result that stops the part); fEnd after its last
// byte; fError once, instead of fEnd, when the part cannot be read whole (truncated body, broken
// boundary, a negative result of fStart or fWrite) or is stopped. sData is handed to each.
typedef struct _MULTIPART_FILE_HANDLER_ {
    int (*fStart)(void* sData, const char* pszContentDisposition);
    int64_t (*fWrite)(void* sData, const char* pbBytes, int64_t cbCount);
    int (*fEnd)(void* sData);
    int (*fError)(void* sData, int nError);
    void* sData;
} T_MULTIPART_FILE_HANDLER;

// Called by Hostapi_Cgi_Multipart_Parse_All for each part left after the ones read; a negative
// result refuses it.
typedef struct _MULTIPART_HEADER_HANDLER_ {
    int (*fCallback)(void* sData);
    void* sData;
} T_MULTIPART_HEADER_HANDLER;

// Limits of a request body.
#define HOST_MULTIPART_READ_SIZE (64 * 1024)
#define HOST_MULTIPART_MAX_BOUNDARY 70
#define HOST_MULTIPART_MAX_PART_HEADERS (8 * 1024)
#define HOST_MULTIPART_MAX_FIELD (64 * 1024)
#define HOST_MULTIPART_MAX_FIELDS (1024 * 1024)
// The most form fields a request keeps (an empty field costs no bytes of the bound above).
#define HOST_MULTIPART_MAX_FIELD_COUNT 4096

// Results, besides a handler's own negative result: -22 not a multipart request, a boundary that
// is missing or not 1 to 70 allowed characters, a broken boundary line, part headers without a
// Content-Disposition with a "name" (or with a parameter twice), a control byte in the headers or a
// NUL byte in a field; -7 CONTENT_LENGTH missing or malformed, or a bound above exceeded; -5 the
// body ends (or CONTENT_LENGTH runs out) before the closing boundary, or cannot be read. A failure
// is final: every later call answers it again, and nothing more is read.

// 1 when the next part of the body is a file part (a part whose Content-Disposition has a
// "filename"), reading the form fields before it; a second call stays 1. 0 when no file part
// comes; negative when the body is malformed or not multipart.
// Form fields after a file part are read (within the bounds) and dropped: the request's parameters
// are the query's and the fields before the first file part.
int Hostapi_Cgi_Multipart_Parse_Until_Upload(void);
// A parameter of the current file part's Content-Disposition ("name", "filename"), quotes
// removed; null when absent. Valid until the next part is read.
const char* Hostapi_Cgi_Get_Multipart_Content_Disposition_Param(const char* pszName);
// Installs the handlers the next file part is streamed into (copied).
void Hostapi_Cgi_Set_Upload_File_Callback_Perform(const T_MULTIPART_FILE_HANDLER* ptHandler);
// Streams the current file part into the file handlers: 0 when the part ended with its boundary,
// else negative with *pnError set (fError was called once). fWrite gets the part's bytes in pieces
// as they arrive; a result other than the count stops the part (a short count as -5). A negative
// result of fEnd is the part's result too. Without a file part next no handler is called and the
// result is negative (-61 when the body has no further file part).
int Hostapi_Cgi_Multipart_Parse_One_Part(int* pnError);
// Installs the handler of further parts (copied).
void Hostapi_Cgi_Set_Header_Callback_Perform(const T_MULTIPART_HEADER_HANDLER* ptHandler);
// Streams every part left: each part (the current file part too, when not yet read) is first
// offered to the header handler, when one is installed; file parts then go into the file handlers,
// fields are read and dropped. 0 at the closing boundary; negative (and *pnError) when a part is
// refused or the body is malformed.
int Hostapi_Cgi_Multipart_Parse_All(int* pnError);

// Where the body is read from: fRead(sData, buffer, count) answers as read(2) does. Null restores
// standard input, the default; Hostapi_Cgi_Reset restores it too. For tests and the fuzz target,
// which choose the sizes of the reads.
typedef ssize_t (*HOST_MULTIPART_READ_FUNCTION)(void* sData, char* pbBuffer, size_t cbCount);
void Hostapi_Cgi_Multipart_Set_Input(HOST_MULTIPART_READ_FUNCTION fRead, void* sData);

// For Hostapi_Cgi_Init, on a POST of multipart/form-data: starts the reader on the body
// (CONTENT_TYPE, CONTENT_LENGTH, the input above) and appends the form fields before the first
// file part, name and raw value, to fields. 0, or the reader's failure.
int Hostapi_Cgi_Multipart_Read_Fields(std::vector<std::pair<std::string, std::string>>& fields);
// Forgets the reader's state and input (Hostapi_Cgi_Reset).
void Hostapi_Cgi_Multipart_Reset(void);

// The reader itself, over any body: the C functions above drive one for the request. Memory is a
// fixed buffer plus the current part's headers, whatever the size of the parts.
class MultipartReader {
public:
    MultipartReader();
    // The body: its content type (the boundary is taken from it), its length, its bytes. 0, -22, -7.
    int Open(const char* pszContentType, int64_t cbBody, HOST_MULTIPART_READ_FUNCTION fRead,
             void* sData);
    // Reads up to the next part's headers: 1 a part is current, 0 the closing boundary was read,
    // negative on failure. The current part's bytes left unread are skipped first.
    int Next_Part();
    // Whether the current part is a file part, and a parameter of its Content-Disposition
    // (unquoted) or its whole value; null when absent.
    bool Is_File() const { return m_blFile; }
    const char* Param(const char* pszName) const;
    const char* Disposition() const { return m_strDisposition.c_str(); }
    // Streams the current part's bytes into fSink (as fWrite above); 0 at the part's end, the
    // sink's negative result, or the reader's failure.
    int Read_Data(int64_t (*fSink)(void* sData, const char* pbBytes, int64_t cbCount), void* sData);
    // Reads the current part whole into strValue: -7 when it has more than cbMax bytes.
    int Read_Field(std::string& strValue, size_t cbMax);
    // The failure that ended the reader, or 0.
    int Error() const { return m_nError; }
    // Ends the reader with this failure (unless it failed already); answers the failure.
    int Stop(int nError);
    // Bytes taken from the input so far.
    int64_t Consumed() const { return m_cbRead; }

private:
    enum class State { Preamble, Data, Delimiter, Closed };
    int scan(int64_t (*fSink)(void*, const char*, int64_t), void* sData);
    int fill();
    int need(size_t cb);
    int read_headers();
    int parse_headers(const char* pb, size_t cb);
    int parse_disposition(const std::string& strValue);

    std::vector<char> m_buffer;
    size_t m_pos = 0, m_end = 0;
    std::string m_strDelimiter;  // CR LF "--" boundary
    int64_t m_cbBody = 0, m_cbRead = 0;
    HOST_MULTIPART_READ_FUNCTION m_fRead = nullptr;
    void* m_sData = nullptr;
    State m_state = State::Closed;
    int m_nError = 0;
    bool m_blFile = false;
    std::string m_strDisposition;
    std::vector<std::pair<std::string, std::string>> m_params;
};
