// Paths of catalogued folders and files, rebuilt from the LM_Folder chain (see catalogue_path.h).
// The chain is followed to a bounded depth, so rows whose parents loop cannot hang a request.
#include "catalogue_path.h"

#include "dbcontrol.h"
#include "host_util.h"
#include "media_id.h"
#include "real_path.h"
#include "shares.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

namespace {
// Filled by add_link, one entry per row of the recursive folder query.
struct Chain {
    std::vector<std::string> names;  // from the topmost folder down
    bool blTooDeep = false;
};
}  // namespace

// Row callback for Sqlite_Query_With_Callback: values[0] is the folder name and values[1] its
// depth; returns 1 when a row has fewer than two columns, else 0.
static int add_link(void* context, int n, char** values, char**)
{
    auto* chain = static_cast<Chain*>(context);
    if (n < 2)
        return 1;
    // The query stops climbing at depth LM_FOLDER_CHAIN_MAX, so a row at that depth means the
    // chain loops or is deeper than the cap.
    if (values[1] && atoi(values[1]) >= LM_FOLDER_CHAIN_MAX)
        chain->blTooDeep = true;
    // A null name is kept as an empty component, which gives "//" in the built path.
    chain->names.push_back(values[0] ? values[0] : "");
    return 0;
}

// A path of the catalogue turned into a real path: virtual to absolute through the host, then
// resolved on the storage.
static int real_from_virtual(const std::string& virtual_path, char*& pszPath)
{
    char absolute[LM_PATH_BUFFER_SIZE];
    if (Hostapi_Virtual_Path_To_Absolute_Path(0, virtual_path.c_str(), sizeof absolute, absolute, 0) < 0)
        return -219;
    // A result of -12 is passed on as is; any other failure frees whatever was left in pszPath,
    // resets it to null and returns -22.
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
    // The length limit is checked before either branch, so relative and absolute results share it.
    if (path.size() >= LM_PATH_BUFFER_SIZE)
        return -75;
    if (blAbs)
        return real_from_virtual(path, pszPath);
    pszPath = Clone_String(path.c_str());
    return pszPath ? 0 : -12;
}

static int folder_path(sqlite3* db, const char* storage, long long inode, std::string& path)
{
    // The query starts at the folder itself (depth 1) and climbs inPar within the same storage;
    // DESC puts the topmost folder first, so c under b under a gives rows a(3), b(2), c(1) and the
    // path "/a/b/c".
    char* sql = sqlite3_mprintf(
        "WITH RECURSIVE get_path(storage, inFile, inPar, name, depth) AS ("
        " SELECT storage, inFile, inPar, name, 1 FROM LM_Folder WHERE storage = '%q' AND inFile = %lld"
        " UNION ALL"
        " SELECT info.storage, info.inFile, info.inPar, info.name, get_path.depth + 1"
        " FROM LM_Folder AS info INNER JOIN get_path"
        " ON info.inFile = get_path.inPar AND info.storage = get_path.storage"
        " WHERE get_path.depth < %d)"
        " SELECT name, depth FROM get_path ORDER BY depth DESC;",
        storage, inode, LM_FOLDER_CHAIN_MAX);
    if (!sql)
        return -12;
    Chain chain;
    int rc = Sqlite_Query_With_Callback(db, sql, add_link, &chain);
    sqlite3_free(sql);
    if (rc < 0)
        return rc;
    // No row at all means the inode has no LM_Folder entry.
    if (chain.names.empty())
        return -61;
    // A path that hit the depth cap is refused rather than returned cut short.
    if (chain.blTooDeep)
        return -161;
    path.clear();
    for (const std::string& name : chain.names) {
        path += '/';
        path += name;
        // The length is checked after each name, so an overlong chain stops early.
        if (path.size() >= LM_PATH_BUFFER_SIZE)
            return -75;
    }
    return 0;
}

int Get_Folder_Path_Inner(sqlite3* pSqlite, const char* pszStorage, long long llInode, int blAbs,
                          char*& pszPath)
{
    // pszPath is nulled first, so callers see null on every error return.
    pszPath = nullptr;
    if (!pSqlite || !pszStorage)
        return -22;
    std::string path;
    int rc = folder_path(pSqlite, pszStorage, llInode, path);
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
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(pSqlite, "SELECT `inPar`, `name` FROM LM_Media WHERE `storage` = ? AND `inFile` = ?;", -1,
                           stmt.Out(), nullptr) != SQLITE_OK)
        return -161;
    sqlite3_bind_text(stmt, 1, pszStorage, -1, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, llInode);
    int rc = Sqlite_Step_With_Retry(stmt);
    if (rc < 0)
        return rc;
    // When no row is found (the step did not return SQLITE_ROW) or the name column is null, the
    // result is -61.
    const char* name = rc == SQLITE_ROW ? (const char*)sqlite3_column_text(stmt, 1) : nullptr;
    if (!name)
        return -61;
    std::string file_name = name;
    long long parent = sqlite3_column_int64(stmt, 0);
    std::string path;
    // The file's parent inode must itself resolve through LM_Folder; a missing parent row also
    // yields -61.
    if ((rc = folder_path(pSqlite, pszStorage, parent, path)) < 0)
        return rc;
    path += '/';
    path += file_name;
    return hand_out(path, blAbs, pszPath);
}

typedef int (*Path_Inner)(sqlite3*, const char*, long long, int, char*&);

// Decodes the ID into storage and inode, opens the catalogue for this one call, and hands both to
// the folder or file resolver.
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

// The parameter order differs from Get_Folder_Path_From_Id: pszPath comes before blAbs.
int Get_File_Path_From_Id(const char* pszID, char*& pszPath, int blAbs)
{
    return path_from_id(pszID, blAbs, pszPath, Get_File_Path_Inner);
}

// Returns -161 if the open, prepare or step fails, otherwise the number of LM_Media_Source rows
// with this share name.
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

// Returns 1 when the file lies in a media source, 0 when it does not or its path cannot be placed
// in a share, and a negative code on other errors.
int Is_File_In_Media_Source(const char* pszStorage, long long llInode)
{
    RAIIful_Char_Pointer id;
    if (Combine_Storage_Inode_to_Image_ID(pszStorage, llInode, id.Out()) < 0)
        return 0;
    RAIIful_Char_Pointer path;
    // The relative catalogue path (blAbs 0) is enough to find the share name.
    int rc = Get_File_Path_From_Id(id, *path.Out(), 0);
    if (rc == -61)
        return 0;
    if (rc == -37)
        return -37;
    // Errors other than -61 and -37 are all reported as -161.
    if (rc < 0)
        return -161;
    char share[256];
    int blHome = 0;
    const char* rest = nullptr;
    if (Get_Share_Name_From_Path_Ex(0, path, share, sizeof share, &blHome, &rest) < 0)
        return 0;
    // Any share except "Home" (compared case-insensitively) counts only if LM_Media_Source has a
    // row with its name.
    if (strcasecmp(share, "Home") != 0) {
        rc = count_sources(share);
        return rc < 0 ? rc : (rc > 0 ? 1 : 0);
    }
    // In a home only the owner's ZeDuzov folder is a media source ("Home").
    if (!rest || *rest != '/')
        return 0;
    // For rest "/alice/ZeDuzov/a.jpg", slash is the one after "alice"; an empty user segment
    // ("//ZeDuzov") is rejected.
    const char* slash = strchr(rest + 1, '/');
    if (!slash || slash == rest + 1 || strncmp(slash + 1, "ZeDuzov", 7) != 0)
        return 0;
    // slash[8] is the character just after the seven letters of "ZeDuzov", so "ZeDuzov2" is
    // refused while "ZeDuzov" and "ZeDuzov/..." are accepted.
    char after = slash[8];
    return (after == '/' || after == '\0') ? 1 : 0;
}
