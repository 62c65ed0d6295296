// The parts of the daemons' work queues that are one idea in both (see work_queue.h). Each queue
// keeps what is its own: the geocode queue's stamps of missing files, the checksum queue's leases.
#include "catalogue/indexing/work_queue.h"

#include "base/result_codes.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/sql_statement.h"
#include "catalogue/indexing/db_upgrade.h"

#include <cstring>

// True only when Is_Database_Upgrading_Complete answers exactly 1; any other answer, a failure
// included, keeps the gate shut.
bool Queue_Gate_Passed()
{
    int target = 0;
    return Is_Database_Upgrading_Complete(target) == 1;
}

// Binds llBind only when the SQL has a parameter. Returns what First gives when that is 0 or less
// (no row, or a failure), LM_E_FAILED when column 0 is NULL, else 1 with the storage from column 0
// and the inode from column 1.
int Find_Queue_Item(sqlite3* pSqlite, const char* pszSql, long long llBind, std::string& strStorage,
                    long long& llInode)
{
    Lm_Statement query;
    if (query.Prepare(pSqlite, pszSql) < 0)
        return LM_E_FAILED;
    if (query.Param_Count() > 0)
        query.Int(1, llBind);
    int rc = query.First();
    if (rc <= 0)
        return rc;
    if (query.Col_Null(0))
        return LM_E_FAILED;
    strStorage = query.Col_Text(0);
    llInode = query.Col_Int(1);
    return 1;
}

// The combined ID counts only when the check answers exactly 1; a failed combine or a null result
// also gives LM_E_INVALID.
int Queue_Media_ID(const std::string& strStorage, long long llInode, RAIIful_Char_Pointer& id)
{
    if (Combine_Storage_Inode_to_Image_ID(strStorage.c_str(), llInode, id.Out()) != 0 || !id.Get())
        return LM_E_INVALID;
    return Check_Valid_Image_ID_And_Get_Storage_Inode(id, nullptr, nullptr) == 1 ? 0 : LM_E_INVALID;
}

// Each given buffer must hold the text and its terminator: "abc" needs at least 4 bytes. A
// too-short ID buffer fails after the path is already copied.
int Hand_Out_Queue_Item(const char* pszPath, const char* pszMediaID, char* pszFileBuf, int cbBuf, char* pszID,
                        int cbIDbuf)
{
    if (pszFileBuf) {
        size_t length = strlen(pszPath);
        if (cbBuf < 0 || length + 1 > (size_t)cbBuf)
            return LM_E_TOO_LONG;
        memcpy(pszFileBuf, pszPath, length + 1);
    }
    if (pszID) {
        size_t length = strlen(pszMediaID);
        if (cbIDbuf < 0 || length + 1 > (size_t)cbIDbuf)
            return LM_E_TOO_LONG;
        memcpy(pszID, pszMediaID, length + 1);
    }
    return 1;
}

// Commits only when work returns 0 or more; a negative result is returned without committing.
int Store_Queue_Result(const char* pszID,
                       const std::function<int(sqlite3* pSqlite, const char* pszStorage, long long llInode)>& work)
{
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    int rc = Get_Storage_Inode_From_File_ID(pszID, storage.Out(), &inode);
    if (rc < 0)
        return rc;
    RAIIful_Sqlite_Transaction txn;
    if ((rc = Sqlite_Open_Transaction_Lumaro(txn.Out())) < 0)
        return rc;
    if ((rc = work(txn, storage, inode)) < 0)
        return rc;
    return txn.Commit();
}
