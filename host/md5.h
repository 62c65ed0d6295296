// The host's file checksum: the MD5 of a file's content as 32 lower-case hexadecimal digits.
// Read in large blocks.
#pragma once

// Bytes a checksum text needs with its NUL.
#define LM_MD5_TEXT_SIZE 33

// The checksum of the file at a logical path (links followed) into pszBuffer. 0; -22 for null
// arguments or a path that is no regular file; -75 when cbBuffer is below LM_MD5_TEXT_SIZE;
// -errno when the file cannot be read. The buffer is "" on failure.
int Get_File_Md5sum(const char* pszPath, char* pszBuffer, int cbBuffer);
