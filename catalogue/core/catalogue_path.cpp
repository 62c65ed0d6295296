// Paths of catalogued folders and files, rebuilt from the LM_Folder chain (see catalogue_path.h).
// The chain is followed to a bounded depth, so rows whose parents loop cannot hang a request.
#include "catalogue/core/catalogue_path.h"

#include "catalogue/core/dbcontrol.h"
#include "host/host_util.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/real_path.h"
#include "host/shares.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

int Lm_Real_Path_Of(const std::string& virtual_path, char*& pszPath)
{
    pszPath = nullptr;
    if (virtual_path.size() >= LM_PATH_BUFFER_SIZE)
        return -75;
    char absolute[LM_PATH_BUFFER_SIZE];
    if (Hostapi_Virtual_Path_To_Absolute_Path(0, virtual_path.c_str(), sizeof absolute, absolute, 0) < 0)
        return -219;
    int rc = Content_Real_Path(AT_FDCWD, absolute, pszPath);
    if (rc == -12)
        return rc;
    if (rc < 0) {
        free(pszPath);
        pszPath = nullptr;
        return -22;
    }
    return 0;
}

static int hand_out(const std::string& path, int blAbs, char*& pszPath)
{
    if (path.size() >= LM_PATH_BUFFER_SIZE)
        return -75;
    if (blAbs)
        return Lm_Real_Path_Of(path, pszPath);
    pszPath = Clone_String(path.c_str());
    return pszPath ? 0 : -12;
}

Lm_Path_Finder::Lm_Path_Finder(sqlite3* pSqlite) : m_db(pSqlite) {}

bool Lm_Path_Finder::prepare()
{
    if (m_prepared)
        return true;
    if (!m_db ||
        sqlite3_prepare_v2(m_db, "SELECT `inPar`, `name` FROM LM_Folder WHERE `storage` = ? AND `inFile` = ?;", -1,
                           m_folder.Out(), nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(m_db, "SELECT `inPar`, `name` FROM LM_Media WHERE `storage` = ? AND `inFile` = ?;", -1,
                           m_file.Out(), nullptr) != SQLITE_OK)
        return false;
    m_prepared = true;
    return true;
}

// The row of (storage, inode) through one of the lookups: 1 and its parent and name, 0 none, or an error.
static int step_row(sqlite3_stmt* stmt, const char* storage, long long inode, long long& parent, std::string& name)
{
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, storage, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, inode);
    int rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    if (rc != SQLITE_ROW)
        return rc == SQLITE_DONE ? 0 : -161;
    parent = sqlite3_column_int64(stmt, 0);
    const char* text = (const char*)sqlite3_column_text(stmt, 1);
    name = text ? text : "";
    sqlite3_reset(stmt);
    return 1;
}

int Lm_Path_Finder::Folder_Path(const char* pszStorage, long long llInode, std::string& strPath)
{
    if (!pszStorage)
        return -22;
    if (!prepare())
        return -161;
    // Up the chain to its topmost folder or to a folder already known, then down again, remembering
    // every folder's path. A chain of LM_FOLDER_CHAIN_MAX folders can only be a loop.
    std::vector<std::pair<long long, std::string>> chain;  // inode and name, from the folder up
    std::string prefix;
    long long inode = llInode;
    for (;;) {
        auto known = m_known.find({pszStorage, inode});
        if (known != m_known.end()) {
            prefix = known->second;
            break;
        }
        if (chain.size() >= LM_FOLDER_CHAIN_MAX)
            return -161;
        long long parent = 0;
        std::string name;
        int rc = step_row(m_folder, pszStorage, inode, parent, name);
        if (rc < 0)
            return rc;
        if (rc == 0) {
            if (chain.empty())
                return -61;
            break;
        }
        chain.emplace_back(inode, std::move(name));
        inode = parent;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        prefix += '/';
        prefix += link->second;
        if (prefix.size() >= LM_PATH_BUFFER_SIZE)
            return -75;
        m_known[{pszStorage, link->first}] = prefix;
    }
    strPath = prefix;
    return 0;
}

int Lm_Path_Finder::File_Path(const char* pszStorage, long long llInode, std::string& strPath)
{
    if (!pszStorage)
        return -22;
    if (!prepare())
        return -161;
    long long parent = 0;
    std::string name;
    int rc = step_row(m_file, pszStorage, llInode, parent, name);
    if (rc <= 0)
        return rc < 0 ? rc : -61;
    if ((rc = Folder_Path(pszStorage, parent, strPath)) < 0)
        return rc;
    strPath += '/';
    strPath += name;
    return strPath.size() >= LM_PATH_BUFFER_SIZE ? -75 : 0;
}

int Get_Folder_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                          char*& pszPath)
{
    pszPath = nullptr;
    if (!pSqlite || !pszStorage)
        return -22;
    std::string path;
    int rc = Lm_Path_Finder(pSqlite).Folder_Path(pszStorage, llInode, path);
    if (rc < 0)
        return rc;
    return hand_out(path, blAbs, pszPath);
}

int Get_File_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                        char*& pszPath)
{
    pszPath = nullptr;
    if (!pSqlite || !pszStorage)
        return -22;
    std::string path;
    int rc = Lm_Path_Finder(pSqlite).File_Path(pszStorage, llInode, path);
    if (rc < 0)
        return rc;
    return hand_out(path, blAbs, pszPath);
}

typedef int (*Path_Inner)(sqlite3*, const char*, long long, int, char*&);

static int path_from_id(const char* id, int blAbs, char*& path, Path_Inner inner)
{
    path = nullptr;
    if (!id)
        return -22;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    if (Check_Valid_Image_ID_And_Get_Storage_Inode(id, storage.Out(), &inode) != 1)
        return -22;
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

static int count_sources(const char* share)
{
    RAIIful_Sqlite db;
    if (Sqlite_Open_Lumaro(db.Out()) < 0)
        return -161;
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM LM_Media_Source WHERE `source_name` = ?;", -1, stmt.Out(),
                           nullptr) != SQLITE_OK)
        return -161;
    sqlite3_bind_text(stmt, 1, share, -1, SQLITE_STATIC);
    if (Sqlite_Step_With_Retry(stmt) != SQLITE_ROW)
        return -161;
    return sqlite3_column_int(stmt, 0);
}

int Is_File_In_Media_Source(const char* pszStorage, long long llInode)
{
    RAIIful_Char_Pointer id;
    if (Combine_Storage_Inode_to_Image_ID(pszStorage, llInode, id.Out()) < 0)
        return 0;
    RAIIful_Char_Pointer path;
    int rc = Get_File_Path_From_Id(id, *path.Out(), 0);
    if (rc == -61)
        return 0;
    if (rc == -37)
        return -37;
    if (rc < 0)
        return -161;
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
    const char* slash = strchr(rest + 1, '/');
    if (!slash || slash == rest + 1 || strncmp(slash + 1, "ZeDuzov", 7) != 0)
        return 0;
    char after = slash[8];
    return (after == '/' || after == '\0') ? 1 : 0;
}
