// The checksum daemon's queue. md5sum only ever holds a checksum: duplicate groups are formed from
// every non-empty md5sum with the size, so the queue's own bookkeeping stays in the lease table.
#include "catalogue/indexing/checksum_queue.h"

#include "catalogue/core/catalogue_path.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/indexing/geocode_queue.h"
#include "host/host_util.h"
#include "catalogue/core/media_id.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <string>

#define LM_MD5_TEXT_LENGTH 32

static const char* const create_lease_table =
    "CREATE TABLE IF NOT EXISTS " LM_MD5_LEASE_TABLE " (`storage` VARCHAR NOT NULL, `inFile` INTEGER NOT NULL, "
    "`stamp` INTEGER NOT NULL, PRIMARY KEY (`storage`, `inFile`), FOREIGN KEY (`storage`, `inFile`) "
    "REFERENCES LM_Media (`storage`, `inFile`) ON DELETE CASCADE);";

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
    RAIIful_Sqlite_Stmt stmt;
    if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO " LM_MD5_LEASE_TABLE " VALUES (?, ?, ?);", -1, stmt.Out(),
                           nullptr) != SQLITE_OK)
        return -161;
    sqlite3_bind_text(stmt, 1, storage.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, inode);
    sqlite3_bind_int64(stmt, 3, now);
    int rc = Sqlite_Step_With_Retry(stmt);
    return rc < 0 ? rc : rc == SQLITE_DONE ? 0 : -161;
}

// Chooses the next medium and leases it, in one write transaction. 1 and its key; 0 none.
static int lease_next(std::string& storage, long long& inode)
{
    RAIIful_Sqlite_Transaction txn;
    int rc = Sqlite_Open_Transaction_Lumaro(txn.Out());
    if (rc < 0)
        return rc;
    if ((rc = Sqlite_Exec_Statement(txn, create_lease_table)) < 0)
        return rc;
    long long now = (long long)time(nullptr);
    int found = Find_Queue_Item(txn, next_fresh_sql, 0, storage, inode);
    if (found == 0)
        found = Find_Queue_Item(txn, next_expired_sql, now - LM_QUEUE_RETRY_SECONDS, storage, inode);
    if (found <= 0)
        return found;
    if ((rc = take_lease(txn, storage, inode, now)) < 0)
        return rc;
    if ((rc = txn.Close(1)) < 0)
        return rc;
    return 1;
}

int Get_File_Has_Not_Done_Md5(char* pszFileBuf, int cbBuf, char* pszID, int cbIDbuf)
{
    int target = 0;
    if (Is_Database_Upgrading_Complete(target) != 1)
        return -11;
    std::string storage;
    long long inode = 0;
    int rc = lease_next(storage, inode);
    if (rc <= 0)
        return rc;
    RAIIful_Char_Pointer id;
    if (Combine_Storage_Inode_to_Image_ID(storage.c_str(), inode, id.Out()) != 0 || !id.Get() ||
        Check_Valid_Image_ID_And_Get_Storage_Inode(id, nullptr, nullptr) != 1)
        return -22;
    RAIIful_Sqlite db;
    if ((rc = Sqlite_Open_Lumaro(db.Out())) < 0)
        return rc;
    RAIIful_Char_Pointer path;
    if ((rc = Get_File_Path_Inner(db, storage.c_str(), inode, 1, *path.Out())) < 0)
        return rc;
    if (!path.Get())
        return -161;
    return Hand_Out_Queue_Item(path, id, pszFileBuf, cbBuf, pszID, cbIDbuf);
}

int Update_File_Md5(const char* pszID, const char* pszMd5sum)
{
    if (!pszMd5sum || !is_checksum(pszMd5sum))
        return -22;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    int rc = Get_Storage_Inode_From_File_ID(pszID, storage.Out(), &inode);
    if (rc < 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = Sqlite_Open_Transaction_Lumaro(txn.Out())) < 0)
        return rc;
    if ((rc = Sqlite_Exec_Statement(txn, create_lease_table)) < 0)
        return rc;
    const char* const statements[] = {
        "UPDATE LM_Media SET `md5sum` = ? WHERE `storage` = ? AND `inFile` = ?;",
        "DELETE FROM " LM_MD5_LEASE_TABLE " WHERE `storage` = ? AND `inFile` = ?;",
    };
    for (const char* sql : statements) {
        RAIIful_Sqlite_Stmt stmt;
        if (sqlite3_prepare_v2(txn, sql, -1, stmt.Out(), nullptr) != SQLITE_OK)
            return -161;
        int index = 1;
        if (sqlite3_bind_parameter_count(stmt) == 3)
            sqlite3_bind_text(stmt, index++, pszMd5sum, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, index++, storage.Get(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, index, inode);
        rc = Sqlite_Step_With_Retry(stmt);
        if (rc < 0)
            return rc;
        if (rc != SQLITE_DONE)
            return -161;
    }
    return txn.Close(1);
}
