// What a user may see of the catalogued files and folders: the host's read/write level on a
// catalogued item, and whether a catalogued folder lies on a CIFS drive.
#pragma once

// Levels of Get_User_File_Folder_Permission.
#define LM_LEVEL_NONE 0
#define LM_LEVEL_READ 1
#define LM_LEVEL_READ_WRITE 2

// The user's level on a catalogued file (blFile non-zero) or folder: 2 read and write, 1 read only,
// 0 no read right (also when the host's permission query fails). Negative when the item's path
// cannot be had: the path lookup's code (-22 malformed ID, -61 not catalogued, -219 conversion
// failed, -37 busy, ...), or -61 when the path no longer exists on disk.
int Get_User_File_Folder_Permission(const char* pszUser, const char* pszID, int blFile);

// 1 when the catalogued folder lies on a CIFS drive, 0 when not; -16 when the catalogue was busy
// (-37 or -16), -161 for any other failure.
int Check_If_Folder_Under_CIFS_Drive(const char* pszFolderID);
