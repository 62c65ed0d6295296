// The checksum daemon's queue. md5sum only ever holds a checksum: duplicate groups are formed from
// every non-empty md5sum with the size, so the queue's own bookkeeping stays in the lease table.
#include "catalogue/indexing/checksum_queue.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/work_queue.h"
#include "host/host_util.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#define LM_MD5_TEXT_LENGTH 32

// Media never handed out come first; then those whose lease ran out, the oldest lease first.
static const char* const next_fresh_sql =
    "SELECT m.`storage`, m.`inFile` FROM LM_Media m WHERE (m.`md5sum` IS NULL OR length(m.md5sum) = 0) AND "
    "NOT EXISTS (SELECT 1 FROM " LM_MD5_LEASE_TABLE " l WHERE l.`storage` = m.`storage` AND l.`inFile` = "
    "m.`inFile`) LIMIT 1;";
static const char* const next_expired_sql =
    "SELECT l.`storage`, l.`inFile` FROM " LM_MD5_LEASE_TABLE " l JOIN LM_Media m ON m.`storage` = l.`storage` "
    "AND m.`inFile` = l.`inFile` WHERE l.`stamp` < ? AND (m.`md5sum` IS NULL OR length(m.md5sum) = 0) "
    "ORDER BY l.`stamp` LIMIT 1;";

static bool is_checksum(const char* text)
{
    if (!text || strlen(text) != LM_MD5_TEXT_LENGTH)
        return false;
    for (const char* p = text; *p; ++p)
        if (!isxdigit((unsigned char)*p))
            return false;
    return true;
}

static int take_lease(sqlite3* db, const std::string& storage, long long inode, long long now)
{
    return Lm_Statement(db, "INSERT OR REPLACE INTO " LM_MD5_LEASE_TABLE " VALUES (?1, ?2, ?3);")
        .Text(1, storage)
        .Int(2, inode)
        .Int(3, now)
        .Run();
}

// The medium lease_next would hand out now (fresh ones first, then those whose lease ran out), on an
// open connection. 1 and its key; 0 none; the query's code.
static int find_next(sqlite3* db, long long now, std::string& storage, long long& inode)
{
    int found = Find_Queue_Item(db, next_fresh_sql, 0, storage, inode);
    if (found == 0)
        found = Find_Queue_Item(db, next_expired_sql, now - LM_QUEUE_RETRY_SECONDS, storage, inode);
    return found;
}

// Chooses the next medium and leases it, in one write transaction on the open connection. 1 and
// its key; 0 none.
static int lease_next(sqlite3* db, std::string& storage, long long& inode)
{
    RAIIful_Sqlite_Transaction txn;
    int rc = txn.Begin(db, "Get_File_Has_Not_Done_Md5");
    if (rc < 0)
        return rc;
    long long now = (long long)time(nullptr);
    int found = find_next(db, now, storage, inode);
    if (found <= 0)
        return found;
    if ((rc = take_lease(db, storage, inode, now)) < 0)
        return rc;
    if ((rc = txn.Commit()) < 0)
        return rc;
    return 1;
}

// The next medium's key, ID and real path, its lease taken, on an open connection. 1; 0 none; the
// lease's, ID's or path's code (a failed path leaves the lease standing).
static int next_on(sqlite3* db, std::string& storage, long long& inode, RAIIful_Char_Pointer& id,
                   RAIIful_Char_Pointer& path)
{
    int rc = lease_next(db, storage, inode);
    if (rc <= 0)
        return rc;
    if ((rc = Queue_Media_ID(storage, inode, id)) < 0)
        return rc;
    if ((rc = Get_File_Path_Inner(db, storage.c_str(), inode, 1, *path.Out())) < 0)
        return rc;
    return path.Get() ? 1 : LM_E_FAILED;
}

int Get_File_Has_Not_Done_Md5(char* pszFileBuf, int cbBuf, char* pszID, int cbIDbuf)
{
    if (!Queue_Gate_Passed())
        return LM_E_NOT_YET;
    // One connection for the lease and the path: each open and close of the catalogue's last
    // connection costs a checkpoint.
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    // The daemon counts with null buffers whenever it is idle: a count that leased would keep a
    // medium back for the whole lease.
    if (!pszFileBuf && !pszID)
        return Md5_Queue_Waiting(db);
    std::string storage;
    long long inode = 0;
    RAIIful_Char_Pointer id, path;
    if ((rc = next_on(db, storage, inode, id, path)) <= 0)
        return rc;
    return Hand_Out_Queue_Item(path, id, pszFileBuf, cbBuf, pszID, cbIDbuf);
}

int Md5_Queue_Waiting(sqlite3* pSqlite)
{
    std::string storage;
    long long inode = 0;
    return find_next(pSqlite, (long long)time(nullptr), storage, inode);
}

int Md5_Queue_Next(sqlite3* pSqlite, std::string& strPath, std::string& strStorage, long long& llInode)
{
    RAIIful_Char_Pointer id, path;
    int rc = next_on(pSqlite, strStorage, llInode, id, path);
    if (rc > 0)
        strPath = path.Get();
    return rc;
}

// The checksum's UPDATE; with a file state given, only a row that still records that size and mtime
// is changed. 0, or LM_E_NOT_DONE when no row matched the state; the statement's code.
static int store_checksum(sqlite3* db, const char* storage, long long inode, const char* pszMd5sum,
                          const Lm_File_State* state)
{
    if (!state)
        return Lm_Statement(db, "UPDATE LM_Media SET `md5sum` = ?1 WHERE `storage` = ?2 AND `inFile` = ?3;")
            .Text(1, pszMd5sum)
            .Text(2, storage)
            .Int(3, inode)
            .Run();
    int changed = 0;
    int rc = Lm_Statement(db, "UPDATE LM_Media SET `md5sum` = ?1 WHERE `storage` = ?2 AND `inFile` = ?3 AND "
                          "`size` = ?4 AND `mtime` = ?5;")
             .Text(1, pszMd5sum)
             .Text(2, storage)
             .Int(3, inode)
             .Int(4, state->llSize)
             .Int(5, state->llMtime)
             .Run(&changed);
    if (rc < 0)
        return rc;
    return changed > 0 ? 0 : LM_E_NOT_DONE;
}

// The checksum and the end of the lease, on a transaction the caller holds.
static int store_on(sqlite3* db, const char* storage, long long inode, const char* pszMd5sum,
                    const Lm_File_State* state)
{
    int rc = store_checksum(db, storage, inode, pszMd5sum, state);
    // A stored checksum ends the lease.
    if (rc == 0)
        rc = Lm_Statement(db, "DELETE FROM " LM_MD5_LEASE_TABLE " WHERE `storage` = ?1 AND `inFile` = ?2;")
                 .Text(1, storage)
                 .Int(2, inode)
                 .Run();
    return rc;
}

static int store_result(const char* pszID, const char* pszMd5sum, const Lm_File_State* state)
{
    if (!pszMd5sum || !is_checksum(pszMd5sum))
        return LM_E_INVALID;
    return Store_Queue_Result(pszID, [&](sqlite3* db, const char* storage, long long inode) {
        return store_on(db, storage, inode, pszMd5sum, state);
    });
}

int Md5_Queue_Store(sqlite3* pSqlite, const std::string& strStorage, long long llInode, const char* pszMd5sum,
                    const Lm_File_State* pState)
{
    if (!pszMd5sum || !is_checksum(pszMd5sum))
        return LM_E_INVALID;
    RAIIful_Sqlite_Transaction txn;
    int rc = txn.Begin(pSqlite, "Md5_Queue_Store");
    if (rc < 0)
        return rc;
    if ((rc = store_on(txn, strStorage.c_str(), llInode, pszMd5sum, pState)) < 0)
        return rc;
    return txn.Commit();
}

int Update_File_Md5(const char* pszID, const char* pszMd5sum)
{
    return store_result(pszID, pszMd5sum, nullptr);
}

int Update_File_Md5_If_Unchanged(const char* pszID, const char* pszMd5sum, const Lm_File_State& state)
{
    return store_result(pszID, pszMd5sum, &state);
}

int Md5_Queue_Release_All(sqlite3* pSqlite)
{
    int changed = 0;
    int rc = Lm_Statement(pSqlite, "DELETE FROM " LM_MD5_LEASE_TABLE ";").Run(&changed);
    return rc < 0 ? rc : changed;
}

int Md5_Queue_Release(sqlite3* pSqlite, const std::string& strStorage, long long llInode)
{
    return Lm_Statement(pSqlite, "DELETE FROM " LM_MD5_LEASE_TABLE " WHERE `storage` = ?1 AND `inFile` = ?2;")
        .Text(1, strStorage)
        .Int(2, llInode)
        .Run();
}
