// Folder browsing: child folders with the path up to the root, the folders and media of one folder
// (whole or a page at a time, covers included), one child folder by name, and the cover of a folder.
#pragma once

#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/folder_rows.h"

#include <json-c/json.h>

#include <string>

// Page limits.
#define LM_FOLDER_PAGE_MAX 500
#define LM_FILE_PAGE_MAX 1000

// Orders: folders "name", "time" (the folder's time), "recently" and "photo_time" (latest capture
// time of the folder's listable media); media "name", "time" (mtime), "photo_time" (capture time),
// "recently" (import time). Names compare with "natcompare"; blAsc non-zero ascending.

// Child folders of a folder (with "media_num" and "folder_num") ordered by pszOrder (null, "name" or
// "time") ascending, and the path object's new lists "name" and "id" from the folder up to its
// top-most catalogued ancestor. 0, -22, -61 no such folder, or a catalogue error.
int List_Source_Tree_Panel(const char* pszFolderID, const char* pszOrder, json_object* ptjlSubfolder,
                           json_object* ptjoPath);

// All child folders (with covers when there are at most 500) and all listable media of a folder.
// 0, -22, or a catalogue error; covers that cannot be chosen leave their folder without "cover".
// The covers' read rights are judged by pAccess when given (the caller's judge of this listing), and
// the folder paths found on the way are added to pPaths when given (the caller's, for this listing).
int List_Folder_Items(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                      json_object* ptjlFolders, json_object* ptjlFiles, Lm_Listing_Access* pAccess = nullptr,
                      Lm_Path_Memo* pPaths = nullptr);

// One page of child folders with covers (nLimit cut to 500; a negative one means no limit; a
// negative offset is 0) and the number of all child folders. 0, -22, or a catalogue error.
// pAccess and pPaths as for List_Folder_Items.
int List_Folder_Subfolder(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                          int nOffset, int nLimit, json_object* ptjlFolders, int& nTotalSubfolder,
                          Lm_Listing_Access* pAccess = nullptr, Lm_Path_Memo* pPaths = nullptr);
// The same page as text rows, for an answer (rows made without a list).
int List_Folder_Subfolder(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                          int nOffset, int nLimit, Lm_Folder_Rows& rows, int& nTotalSubfolder,
                          Lm_Listing_Access* pAccess = nullptr, Lm_Path_Memo* pPaths = nullptr);

// One page of the folder's listable media (nLimit cut to 1000) and their number. 0, -22, or a
// catalogue error.
int List_Folder_Files(const char* pszUser, const char* pszFolderID, const char* pszOrder, int blAsc,
                      int nOffset, int nLimit, json_object* ptjlFiles, int& nTotalFile);

// The child folder named exactly pszName (with "media_num" and "subfolder_number") when the user may
// read it; the caller owns the object handed out. 0, -22, -61 not exactly one such folder, -13 no
// read right, -161, or the path lookup's code.
int Get_Folder_Info_With_Name(const char* pszUser, const char* pszFolderID, const char* pszName,
                              json_object*& ptjoFolderBuf);

// Appends to the list the first media of the folder (cover order) that the user may read.
// 0 (also when none is readable), -22, or a catalogue error.
int Get_Folder_Cover(const char* pszFolderID, const char* pszUser, json_object*& ptjCoverBuf);

// The SQL of a folder's listable media in a media order (parameters :storage, :inode, :user; append
// " LIMIT :limit OFFSET :offset" for a page), for the listings and for plan checks.
std::string Lm_Folder_Media_Sql(const char* pszOrder, int blAsc);
// The SQL of a folder's child folders in a folder order (parameters :storage, :inode), for the
// listings and for plan checks.
std::string Lm_Child_Folders_Sql(const char* pszOrder, int blAsc);
