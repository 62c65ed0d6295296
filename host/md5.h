// The host's file checksum: the MD5 of a file's content as 32 lower-case hexadecimal digits.
// Read in large blocks.
#pragma once

// Bytes a checksum text needs with its NUL.
#define LM_MD5_TEXT_SIZE 33

// The checksum of the file at a logical path (links followed) into pszBuffer. 0; -22 for null
// arguments or a path that is no regular file; -75 when cbBuffer is below LM_MD5_TEXT_SIZE;
// -errno when the file cannot be read. The buffer is "" on failure.
int Get_File_Md5sum(const char* pszPath, char* pszBuffer, int cbBuffer);

#include <nettle/md5.h>

#include <cstddef>

// A checksum fed piece by piece, for a caller that reads the file itself and needs its bytes for
// more than the checksum (the indexer reads an image once for its metadata and its checksum).
// Text() gives the same text as Get_File_Md5sum of the same bytes.
class Lm_Md5_Stream {
public:
    Lm_Md5_Stream() { md5_init(&ctx_); }
    void Update(const void* pData, size_t cbData) { md5_update(&ctx_, cbData, static_cast<const uint8_t*>(pData)); }
    // Ends the stream: the checksum text into pszBuffer (LM_MD5_TEXT_SIZE bytes); the stream
    // starts anew.
    void Text(char* pszBuffer);

private:
    struct md5_ctx ctx_;
};
