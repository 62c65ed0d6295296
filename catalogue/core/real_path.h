// Real paths on the storages and what they belong to: the /share mount view turned into
// /volume<N> and /archive<N> paths, file IDs of existing files, recycle bins, shares and homes.
#pragma once

#include <fcntl.h>

#include <string>

// The canonical path of an existing file or folder on a storage (logical form). A relative path
// is taken from the folder dirfd (or the working directory with AT_FDCWD); the working directory
// is never changed. malloc'd output, null first.
//   /volume...           the resolved path, which must itself lie on a volume or archive disk
//   /archive<N>/Vaultbay the resolved path, under the same rule
//   /share/<Share>/...   the share's storage path ("/volume1/Photos/a", "/archive3/Vaultbay/a",
//                        "/volume1/home/bob/x" for "User Homes"), built from the resolved rest;
//                        a share on an external device (USB, eSATA, SAS) hands out the resolved
//                        path and gives -153
// 0, -22 null or no volume mount point, -153 not a storage path or resolved outside the storage,
// -12 out of memory, the host's failure, -errno of the resolution.
int Content_Real_Path(int dirfd, const char* pszPath, char*& pszRealPath);

// The media ID of the existing file or folder at a virtual path. malloc'd output.
// 0; the host's failure of the conversion; -22 not resolvable or not on a storage; -12;
// -errno of lstat; -161 composition failure.
int Get_Exits_File_ID(const char* pszVirtualPath, char** ppszID);
// Storage (malloc'd) and inode of the existing file or folder at an absolute path; codes as above.
int Get_Exits_File_ID_From_Physical_Path(const char* pszAbsolutePath, char** ppszStorage, long long* pllInode);

// 1 when the item is a recycle-bin folder or lies under one, 0 when not, -161 when its path
// cannot be resolved or converted.
int If_File_Under_Recycle_Bin(int dirfd, const char* pszPath);

// The share of an absolute path (malloc'd into pszShare); for the home share also the user whose
// home holds it (malloc'd into *ppszUser when given) and blPureUserHome (1: the home folder itself).
// For other shares *ppszUser and blPureUserHome are left as they were.
// 0, -192 in no share or no user part, -281 a user name longer than 128 bytes, -22, -12.
int Get_Share_Name_And_User_Name_If_Home_From_Path(int blAbsPath, const char* pszPath, char*& pszShare,
                                                    char** ppszUser, int& blPureUserHome);

// The user's "ZeDuzov" folder (the media source "Home") and ".@lm3_music" folder (background
// music) in the user's home. malloc'd output. 0, -22 null or a name with "/", -87 no such user;
// the home root not found: -161 (ZeDuzov), the host's code (music); the host's lookup failure.
int Get_User_Home_Default_LM_Path(const char* pszUser, char** ppszPath);
int Get_User_Home_BGM_Path(const char* pszUser, char** ppszPath);
// The "ZeDuzov" folder of an account the caller has just had answered for by the host (an
// available home): the same path without asking the host about the account again. 0, -22, -161.
int Get_Known_User_Home_Default_LM_Path(const char* pszUser, std::string& strPath);

// True for "Vaultbay<N>" when the host knows archive disk N; false for null.
bool Is_Share_Name_Valid_Archive(const char* pszShare);
