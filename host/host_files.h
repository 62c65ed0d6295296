// The host's file helpers of the upload program: names, folders, links and sizes.
#pragma once

#include <cstdint>

// 0 when pszName can name a file: not empty, ".", ".."; no "/", no control character; at most 255
// bytes. -22 otherwise.
int Validate_Filename(const char* pszName);
// Joins a folder and a name that Validate_Filename accepts: 0 and *ppszPath (malloc'd); a negative
// errno (-22 a bad name, -36 too long).
int Create_a_File_Path(const char* pszFolder, const char* pszName, char** ppszPath);
// 1 when the path is a folder, 0 when it is something else, -2 when missing, another negative errno.
int Is_Folder(const char* pszPath);
// Makes pszLink a symbolic link to pszTarget, replacing a link already there: 0 or a negative errno.
int Settle_Soft_Link(const char* pszLink, const char* pszTarget);
// The size of the entry itself (lstat): 0 and *pcbSize, or a negative errno.
int Get_File_Size_Without_Dereference(const char* pszPath, int64_t* pcbSize);
// The whole text as a decimal int64 (optional sign, no blanks): 0 and *piValue, -22 otherwise.
int Convert_String_To_Integer(const char* pszText, int64_t* piValue);

// A folder to create in the file explorer's way: the parent's virtual path and the new name.
typedef struct _CREATE_FOLDER_OP_ {
    const char* pszpFilePath;  // parent folder, virtual path
    const char* pszdFoldName;  // the new folder's name
} T_CREATE_FOLDER_OP;
// Creates the folder as the user, after the user's share privilege (read-write) and the write right
// on the parent are checked: 0, or a negative errno (-13, -17 exists, -22 bad name, -28, -30, ...).
int File_Explorer_Create_Folder(int idAuthType, const char* pszUser, const T_CREATE_FOLDER_OP* ptOp);
