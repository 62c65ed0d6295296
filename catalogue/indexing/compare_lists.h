// The bucket lists of the folder comparison: the catalogued files and subfolders of the folder being
// compared, keyed by inode, from which what is found on disk is taken away.
#pragma once

#define LM_HASH_FILE_BUCKETS 512
#define LM_HASH_FOLDER_BUCKETS 64

// Result of Delete_or_Update_Hash_File_Node when no node matches.
#define LM_E_NO_HASH_NODE (-200)

// One catalogued file of the folder being compared. Strings are malloc'd and owned by the node.
typedef struct _file_check_info_ {
    long long inFile;
    long long inPar;
    long isMtime;
    long cbSize;
    char* pszName;
    char* pszType;       // "image" or "video" from the catalogue; may be null
    char* pszPreserved;  // "M" once the file was found on disk with another mtime or size
    struct _file_check_info_* ptNext;
    struct _file_check_info_* ptPrev;
} T_FILE_CHECK_INFO, *PT_FILE_CHECK_INFO;

// One catalogued subfolder of the folder being compared.
typedef struct _folder_check_info_ {
    long long inFile;
    long long inPar;
    long isMtime;  // the catalogue's `time`
    char* pszName;
    char* pszPreserved;
    struct _folder_check_info_* ptNext;
    struct _folder_check_info_* ptPrev;
} T_FOLDER_CHECK_INFO, *PT_FOLDER_CHECK_INFO;

// Bucket lists keyed by inode: ptFileCheck / ptFolderCheck point at the zeroed sentinel heads
// (512 and 64 of them); real nodes hang after the sentinel of bucket inode mod the bucket count.
typedef struct _hash_file_list_ {
    int nFileNum;
    PT_FILE_CHECK_INFO ptFileCheck;
} T_HASH_FILE_LIST, *PT_HASH_FILE_LIST;

typedef struct _hash_folder_list_ {
    int nFolderNum;
    PT_FOLDER_CHECK_INFO ptFolderCheck;
} T_HASH_FOLDER_LIST, *PT_HASH_FOLDER_LIST;

// Zero every field. 0 (-22 for null).
int Init_File_Check_Info(PT_FILE_CHECK_INFO ptNode);
int Init_Folder_Check_Info(PT_FOLDER_CHECK_INFO ptNode);
// Free the node, its strings and every node after it through ptNext. 0.
int Release_File_Check_Info(PT_FILE_CHECK_INFO ptNode);
int Release_Folder_Check_Info(PT_FOLDER_CHECK_INFO ptNode);
// The list itself is malloc'd by the caller; init allocates the sentinels (0, -22, -12) and release
// frees every chain, the sentinels and the list (0).
int Init_Hash_File_List(PT_HASH_FILE_LIST ptList);
int Init_Hash_Folder_List(PT_HASH_FOLDER_LIST ptList);
int Release_Hash_File_List(PT_HASH_FILE_LIST ptList);
int Release_Hash_Folder_List(PT_HASH_FOLDER_LIST ptList);

// Row callbacks of Sqlite_Query_With_Callback, context the list. Columns by name: inFile, inPar,
// name, type (kept when non-empty), mtime, size, preserved (kept when non-empty) for files; inFile,
// inPar, name, time, preserved for folders. 0, or 1 (stops the query) when out of memory.
int Callback_Hash_Files(void* pContext, int nColumns, char** ppszValues, char** ppszNames);
int Callback_Hash_Folders(void* pContext, int nColumns, char** ppszValues, char** ppszNames);

// The same rows read by column: a node with copies of the texts (type kept when non-empty, a null
// name read as ""). 0, -22 without a list, -12 out of memory.
int Add_Hash_File_Node(PT_HASH_FILE_LIST ptList, long long llInode, long long llParent, const char* pszName,
                       const char* pszType, long isMtime, long cbSize);
int Add_Hash_Folder_Node(PT_HASH_FOLDER_LIST ptList, long long llInode, long long llParent, const char* pszName,
                         long isTime);

// A file found on disk (inode, name, mtime and size in ptDisk) against the list: an unchanged node
// (same mtime and size) is unlinked and freed; a changed one takes the disk's mtime and size and
// the mark "M". 0; -22 null; LM_E_NO_HASH_NODE when no node has that inode and name.
int Delete_or_Update_Hash_File_Node(PT_HASH_FILE_LIST ptList, PT_FILE_CHECK_INFO ptDisk);

// The subfolder node of an inode, or null.
PT_FOLDER_CHECK_INFO Find_Hash_Folder_Node(PT_HASH_FOLDER_LIST ptList, long long llInode);
// Unlinks a node of the list and frees it.
void Delete_Hash_Folder_Node(PT_HASH_FOLDER_LIST ptList, PT_FOLDER_CHECK_INFO ptNode);
