// Paths of catalogued folders and files, rebuilt from the LM_Folder chain (see catalogue_path.h).
// The chain is followed to a bounded depth, so rows whose parents loop cannot hang a request.
#include "catalogue/core/catalogue_path.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/real_path.h"
#include "catalogue/core/sql_statement.h"
#include "host/host_util.h"
#include "host/shares.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

// Length is checked before the host conversion, which writes into a fixed LM_PATH_BUFFER_SIZE
// buffer. Any failure of the resolve other than running out of memory is reported as LM_E_INVALID,
// with the output freed and nulled.
int Lm_Real_Path_Of(const std::string& virtual_path, char*& pszPath)
{
    pszPath = nullptr;
    if (virtual_path.size() >= LM_PATH_BUFFER_SIZE)
        return LM_E_TOO_LONG;
    char absolute[LM_PATH_BUFFER_SIZE];
    if (Hostapi_Virtual_Path_To_Absolute_Path(0, virtual_path.c_str(), sizeof absolute, absolute, 0) < 0)
        return LM_E_NO_REAL_PATH;
    int rc = Content_Real_Path(AT_FDCWD, absolute, pszPath);
    if (rc == LM_E_NO_MEMORY)
        return rc;
    if (rc < 0) {
        free(pszPath);
        pszPath = nullptr;
        return LM_E_INVALID;
    }
    return 0;
}

// Both modes reject a path of LM_PATH_BUFFER_SIZE characters or more, so a caller sees the same
// limit whether or not blAbs is set.
static int hand_out(const std::string& path, int blAbs, char*& pszPath)
{
    if (path.size() >= LM_PATH_BUFFER_SIZE)
        return LM_E_TOO_LONG;
    if (blAbs)
        return Lm_Real_Path_Of(path, pszPath);
    pszPath = Clone_String(path.c_str());
    return pszPath ? 0 : LM_E_NO_MEMORY;
}

// m_known is bound once, to the shared memo when one is given and otherwise to this finder's own
// map, so a finder given pShared must not outlive it.
Lm_Path_Finder::Lm_Path_Finder(sqlite3* pSqlite, Lm_Path_Memo* pShared)
    : m_db(pSqlite), m_known(pShared ? *pShared : m_ownKnown)
{
}

// The two lookups are prepared on first use and kept. Without a connection, or when either prepare
// fails, the caller gets false and reports LM_E_FAILED.
bool Lm_Path_Finder::prepare()
{
    if (m_folder.Prepared() && m_file.Prepared())
        return true;
    return m_db &&
           m_folder.Prepare(m_db, "SELECT `inPar`, `name` FROM LM_Folder WHERE `storage` = ? AND `inFile` = ?;") == 0 &&
           m_file.Prepare(m_db, "SELECT `inPar`, `name` FROM LM_Media WHERE `storage` = ? AND `inFile` = ?;") == 0;
}

// The row of (storage, inode) through one of the lookups: 1 and its parent and name, 0 none, or an error.
// The lookup is reset after a row, so that it holds no read lock between lookups.
static int step_row(Lm_Statement& lookup, const char* storage, long long inode, long long& parent, std::string& name)
{
    // This reset clears whatever an earlier call left behind, since the error and no-row paths
    // below return without resetting.
    lookup.Reset();
    int rc = lookup.Text(1, storage).Int(2, inode).First();
    if (rc <= 0)
        return rc;
    parent = lookup.Col_Int(0);
    name = lookup.Col_Text(1);
    lookup.Reset();
    return 1;
}

int Lm_Path_Finder::Folder_Path(const char* pszStorage, long long llInode, std::string& strPath)
{
    if (!pszStorage)
        return LM_E_INVALID;
    if (!prepare())
        return LM_E_FAILED;
    // Up the chain to its topmost folder or to a folder already known, then down again, remembering
    // every folder's path. A chain of LM_FOLDER_CHAIN_MAX folders can only be a loop.
    std::vector<std::pair<long long, std::string>> chain;  // inode and name, from the folder up
    std::string prefix;
    long long inode = llInode;
    // Example: folder 30 "c" has parent 20 "b", whose parent is 10 "a", whose parent has no row.
    // The chain becomes (30,c),(20,b),(10,a) with an empty prefix. The descent then remembers 10
    // as "/a", 20 as "/a/b" and 30 as "/a/b/c". Had 20 been known already, only 30's row would be
    // read.
    for (;;) {
        auto known = m_known.find({pszStorage, inode});
        if (known != m_known.end()) {
            prefix = known->second;
            break;
        }
        if (chain.size() >= LM_FOLDER_CHAIN_MAX)
            return LM_E_FAILED;
        long long parent = 0;
        std::string name;
        int rc = step_row(m_folder, pszStorage, inode, parent, name);
        if (rc < 0)
            return rc;
        if (rc == 0) {
            // A missing row on the very first step means the requested folder itself is not
            // catalogued. Further up, a missing row only marks the top of the chain.
            if (chain.empty())
                return LM_E_NO_ROW;
            break;
        }
        chain.emplace_back(inode, std::move(name));
        inode = parent;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        prefix += '/';
        prefix += link->second;
        // The check runs at each step, so the descent stops at the first folder whose path is too
        // long. Folders remembered before that point keep their valid paths.
        if (prefix.size() >= LM_PATH_BUFFER_SIZE)
            return LM_E_TOO_LONG;
        m_known[{pszStorage, link->first}] = prefix;
    }
    strPath = prefix;
    return 0;
}

int Lm_Path_Finder::File_Path(const char* pszStorage, long long llInode, std::string& strPath)
{
    if (!pszStorage)
        return LM_E_INVALID;
    if (!prepare())
        return LM_E_FAILED;
    long long parent = 0;
    std::string name;
    int rc = step_row(m_file, pszStorage, llInode, parent, name);
    // step_row gives 0 for a file that has no row, which is turned into LM_E_NO_ROW here.
    if (rc <= 0)
        return rc < 0 ? rc : LM_E_NO_ROW;
    return File_Path_Of_Row(pszStorage, parent, name.c_str(), strPath);
}

int Lm_Path_Finder::File_Path_Of_Row(const char* pszStorage, long long llFolder, const char* pszName,
                                     std::string& strPath)
{
    if (!pszStorage || !pszName)
        return LM_E_INVALID;
    int rc = Folder_Path(pszStorage, llFolder, strPath);
    if (rc < 0)
        return rc;
    strPath += '/';
    strPath += pszName;
    // The length is checked after the append, so on LM_E_TOO_LONG strPath still holds the
    // over-long text.
    return strPath.size() >= LM_PATH_BUFFER_SIZE ? LM_E_TOO_LONG : 0;
}

typedef int (Lm_Path_Finder::*Finder_Lookup)(const char*, long long, std::string&);

// The path that one lookup of a fresh finder gives, handed out malloc'd (its real path with blAbs).
static int path_inner(sqlite3* db, const char* storage, long long inode, int blAbs, char*& out, Finder_Lookup lookup)
{
    // out is nulled first, so a caller sees null after every early error.
    out = nullptr;
    if (!db || !storage)
        return LM_E_INVALID;
    std::string path;
    // A fresh finder with its own memo, so nothing learnt is shared between calls.
    Lm_Path_Finder finder(db);
    int rc = (finder.*lookup)(storage, inode, path);
    if (rc < 0)
        return rc;
    return hand_out(path, blAbs, out);
}

int Get_Folder_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                          char*& pszPath)
{
    return path_inner(pSqlite, pszStorage, llInode, blAbs, pszPath, &Lm_Path_Finder::Folder_Path);
}

int Get_File_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                        char*& pszPath)
{
    return path_inner(pSqlite, pszStorage, llInode, blAbs, pszPath, &Lm_Path_Finder::File_Path);
}

typedef int (*Path_Inner)(sqlite3*, const char*, long long, int, char*&);

static int path_from_id(const char* id, int blAbs, char*& path, Path_Inner inner)
{
    path = nullptr;
    if (!id)
        return LM_E_INVALID;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    // Only a result of exactly 1 counts as a valid ID. Any other result is rejected before the
    // catalogue is opened.
    if (Check_Valid_Image_ID_And_Get_Storage_Inode(id, storage.Out(), &inode) != 1)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    return inner(db, storage, inode, blAbs, path);
}

int Get_Folder_Path_From_Id(const char* pszID, int blAbs, char*& pszPath)
{
    return path_from_id(pszID, blAbs, pszPath, Get_Folder_Path_Inner);
}

int Get_File_Path_From_Id(const char* pszID, char*& pszPath, int blAbs)
{
    return path_from_id(pszID, blAbs, pszPath, Get_File_Path_Inner);
}

// Counts the LM_Media_Source rows named for the share, on a connection of its own.
static int count_sources(const char* share)
{
    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) < 0)
        return LM_E_FAILED;
    Lm_Statement count(db, "SELECT count(*) FROM LM_Media_Source WHERE `source_name` = ?;");
    // A missing row and a failed step are both reported as LM_E_FAILED.
    if (count.Text(1, share).First() != 1)
        return LM_E_FAILED;
    return (int)count.Col_Int(0);
}

int Is_File_In_Media_Source(const char* pszStorage, long long llInode)
{
    RAIIful_Char_Pointer id;
    if (Combine_Storage_Inode_to_Image_ID(pszStorage, llInode, id.Out()) < 0)
        return 0;
    RAIIful_Char_Pointer path;
    // The catalogue path (blAbs 0) is used, not the real path, and the share name is read from it.
    int rc = Get_File_Path_From_Id(id, *path.Out(), 0);
    if (rc == LM_E_NO_ROW)
        return 0;
    if (rc == LM_E_RETRIES_OUT)
        return LM_E_RETRIES_OUT;
    if (rc < 0)
        return LM_E_FAILED;
    char share[256];
    int blHome = 0;
    const char* rest = nullptr;
    if (Get_Share_Name_From_Path_Ex(0, path, share, sizeof share, &blHome, &rest) < 0)
        return 0;
    if (strcasecmp(share, "Home") != 0) {
        rc = count_sources(share);
        return rc < 0 ? rc : (rc > 0 ? 1 : 0);
    }
    // In a home only the owner's ZeDuzov folder is a media source ("Home").
    if (!rest || *rest != '/')
        return 0;
    // For a rest of "/alice/ZeDuzov/x", slash is the one after "alice". A slash right at rest+1
    // means an empty user part, which is rejected.
    const char* slash = strchr(rest + 1, '/');
    if (!slash || slash == rest + 1 || strncmp(slash + 1, "ZeDuzov", 7) != 0)
        return 0;
    // slash[0] is '/' and slash[1..7] are "ZeDuzov", which the strncmp proved non-NUL, so slash[8]
    // lies within the string. "/alice/ZeDuzovX" is rejected here.
    char after = slash[8];
    return (after == '/' || after == '\0') ? 1 : 0;
}
