// Paths of catalogued folders and files, rebuilt from the LM_Folder chain of the catalogue:
// "/Photos/a" for a share, "/home/alice/ZeDuzov/a" for a home; real paths on request.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"

#include <sqlite3.h>

#include <map>
#include <string>
#include <utility>

// Longest path handed out, terminator included; a longer one is an error (-75), never cut.
#define LM_PATH_BUFFER_SIZE 4096
// Deepest folder chain followed. A chain this deep cannot fit LM_PATH_BUFFER_SIZE, so reaching it
// means the parent links loop.
#define LM_FOLDER_CHAIN_MAX (LM_PATH_BUFFER_SIZE / 2)

// The catalogue path of a folder (blAbs 0), or its real path (blAbs non-zero). malloc'd output.
// 0, -61 no such folder, -75 too long, -161 a parent loop or SQL failure, -37 busy,
// -219 (blAbs) not convertible, -22 (blAbs) not resolvable, -12 out of memory.
int Get_Folder_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                          char*& pszPath);
// The path of a catalogued media file: its folder's path, a slash and its name. Codes as above.
int Get_File_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                        char*& pszPath);

// The real path of a catalogue path (as Get_Folder_Path_Inner with blAbs): virtual to absolute
// through the host, then resolved on the storage. malloc'd output; 0, -75, -219, -22 or -12.
int Lm_Real_Path_Of(const std::string& strPath, char*& pszPath);

// Folder paths by (storage, inode), as finders learn them.
typedef std::map<std::pair<std::string, long long>, std::string> Lm_Path_Memo;

// Catalogue paths (blAbs 0) of many folders and files on one open connection, for one listing: the
// two lookups are prepared once and every folder's path is remembered, so siblings share the walk up
// to their common parents. Codes as above. Not for use across threads, nor across requests.
// The finders of one listing may share what they learnt (pShared, which outlives them): a folder
// path found by one is not looked up again by the next, on whichever connection.
class Lm_Path_Finder {
public:
    explicit Lm_Path_Finder(sqlite3* pSqlite, Lm_Path_Memo* pShared = nullptr);
    int Folder_Path(const char* pszStorage, long long llInode, std::string& strPath);
    int File_Path(const char* pszStorage, long long llInode, std::string& strPath);
    // The path File_Path gives for a file whose own row was read already: the path of its folder
    // (the row's inPar), a slash and its name (up to a NUL, as the lookup reads it). The row is
    // the one File_Path would find, (storage, inFile) being LM_Media's key.
    int File_Path_Of_Row(const char* pszStorage, long long llFolder, const char* pszName, std::string& strPath);

private:
    bool prepare();

    sqlite3* m_db;
    Lm_Statement m_folder, m_file;
    Lm_Path_Memo m_ownKnown;
    Lm_Path_Memo& m_known;
};

// The same from a media ID on a connection of their own. -22 for a null or invalid ID (the
// catalogue is not opened then); the open's failure.
int Get_Folder_Path_From_Id(const char* pszID, int blAbs, char*& pszPath);
int Get_File_Path_From_Id(const char* pszID, char*& pszPath, int blAbs);

// 1 when the catalogued file lies in a media source of any user (for a home: in the owner's
// ZeDuzov folder), 0 when not or when it is not catalogued; -37 busy, -161 other failures.
int Is_File_In_Media_Source(const char* pszStorage, long long llInode);
