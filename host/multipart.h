// The host's streaming multipart/form-data reader for the upload program. The form fields before
// the first file part are read by Hostapi_Cgi_Init like query parameters; a file part is then
// streamed in bounded reads into the caller's callbacks, so memory does not grow with its size.
#pragma once

#include <cstdint>
#include <cstddef>

// Handlers of one file part. fStart gets the part's Content-Disposition line; fWrite each piece of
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

// 1 when the next part of the body is a file part (a part whose Content-Disposition has a
// "filename"), reading the form fields before it; a second call stays 1. 0 when no file part
// comes; negative when the body is malformed or not multipart.
int Hostapi_Cgi_Multipart_Parse_Until_Upload(void);
// A parameter of the current file part's Content-Disposition ("name", "filename"), quotes
// removed; null when absent. Valid until the next part is read.
const char* Hostapi_Cgi_Get_Multipart_Content_Disposition_Param(const char* pszName);
// Installs the handlers the next file part is streamed into (copied).
void Hostapi_Cgi_Set_Upload_File_Callback_Perform(const T_MULTIPART_FILE_HANDLER* ptHandler);
// Streams the current file part into the file handlers: 0 when the part ended with its boundary,
// else negative with *pnError set (fError was called once).
int Hostapi_Cgi_Multipart_Parse_One_Part(int* pnError);
// Installs the handler of further parts (copied).
void Hostapi_Cgi_Set_Header_Callback_Perform(const T_MULTIPART_HEADER_HANDLER* ptHandler);
// Streams every part left: file parts into the file handlers, each further part first offered to
// the header handler. 0 at the closing boundary; negative (and *pnError) when a part is refused
// or the body is malformed.
int Hostapi_Cgi_Multipart_Parse_All(int* pnError);
