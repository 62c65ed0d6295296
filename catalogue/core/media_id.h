// Media IDs and storage names: "v12:345" names inode 345 on storage "volume12", "a2:77" inode 77
// on "archive2". Also the one include for the paths of catalogue rows and of the file system.
#pragma once

// Longest storage number: four digits ("volume9999", "archive9999").
#define LM_STORAGE_NUMBER_MAX 9999

// The storage of a logical path: "volume<N>" for a path beginning with "/volume", "archive<N>" for
// one beginning with "/archive", N the decimal number that follows (0 when none). The output is
// malloc'd (null on failure). 0, -22 null, -153 other prefix, -75 a number of more than four digits,
// -12 out of memory.
int Get_Storage_From_Path(const char* pszPath, char*& pszStorage);

// The media ID of a storage and an inode: "%c%d:%lld", v for "volume<N>", a for "archive<N>".
// 0, -22 null, -153 a storage that is not "volume" or "archive" followed by a number from 1 to
// 9999, -12 out of memory.
int Combine_Storage_Inode_to_Image_ID(const char* pszStorage, long long llInode, char** ppszID);

// Storage and inode of a media ID: the letter, the storage number, a colon and the inode, nothing
// else (an ID names one row: "v1:5abc" or "v1:5/../x" is no ID). The outputs are written only when
// both are given (the storage malloc'd). Checks in this order: a colon, a non-zero inode that ends
// the text, the letter v or a, a storage number from 1 to 9999 that ends at the colon.
// 0, -22 null, -192 malformed (no colon, inode 0, out of range or followed by text, storage number
// 0, out of range or followed by text), -153 a first letter other than v or a, -12 out of memory.
int Get_Storage_Inode_From_File_ID(const char* pszID, char** ppszStorage, long long* pllInode);

// The same checks as a yes/no answer: 1 valid (outputs written when both are given), 0 invalid,
// -22 null or empty, -12 out of memory. Never -153.
int Check_Valid_Image_ID_And_Get_Storage_Inode(const char* pszID, char** ppszStorage, long long* pllInode);

#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/real_path.h"
