// The catalogue side of the checksum daemon's queue: the next medium without a checksum, handed
// out with a lease, and storing a checksum. The lease lives beside LM_Media, never in md5sum.
#pragma once

#include <sqlite3.h>

#include <string>

// The lease table: one row per medium handed out and not yet given a checksum. A leased medium is
// not handed out again before LM_QUEUE_RETRY_SECONDS (work_queue.h) have passed, so a file that
// cannot be read never holds the queue up; storing its checksum ends the lease.
// A work table of the schema step (Sqlite_Create_Lumaro_Work_Tables).
#define LM_MD5_LEASE_TABLE "LM_Md5_Lease"
// The file whose lock (flock, exclusive) the checksum daemon holds while it runs, and the only taker
// of leases: a daemon that gets the lock knows that every lease in the table belongs to a daemon
// that no longer runs (only one runs at a time; a starting one stops the older ones). Once it has
// the lock, the daemon also holds a POSIX record lock on the file with its pid written in it, so
// that it is found and signalled through this file (Signal_Daemon).
#define LM_MD5_LEASE_LOCK "etc/digester.lock"

// These are exported by libvisara with exactly these names and parameter types (C++ linkage).

// The next medium whose md5sum is NULL or empty and not under lease: its lease is taken, then
// 1 with its real path in pszFileBuf and media ID in pszID (each only when given); 0 none left;
// -11 gate not passed; -75 a text does not fit; -22 a malformed ID; the path's error (e.g. -61;
// the lease stands, so the next call hands out the next medium); the open's or query's code.
// With both buffers null it only tells (1 or 0) whether such a medium waits, and leases nothing.
int Get_File_Has_Not_Done_Md5(char* pszFileBuf, int cbBuf, char* pszID, int cbIDbuf);

// Stores a checksum (32 hexadecimal digits) and ends the medium's lease, in one transaction.
// -22 null or not a checksum; the ID parser's code; 0 or the statement's or commit's code.
int Update_File_Md5(const char* pszID, const char* pszMd5sum);

// A file's size and modification time (seconds), as LM_Media records them.
struct Lm_File_State {
    long long llSize = 0;
    long long llMtime = 0;
};

// Update_File_Md5 for a checksum computed while the file was in this state (read before and after
// hashing, and equal both times): stored only when the row still records that size and mtime.
// -154 (nothing stored, the lease stands) when the row records another state; else as above.
int Update_File_Md5_If_Unchanged(const char* pszID, const char* pszMd5sum, const Lm_File_State& state);

// The same queue on a connection its caller keeps open: a long-lived daemon hands out and stores
// every medium on one connection (each open runs the schema step, each close of the catalogue's last
// connection a checkpoint). The gate is the caller's to check (Queue_Gate_Passed, work_queue.h).

// 1 when a medium waits, 0 when none does; nothing is leased. The query's code.
int Md5_Queue_Waiting(sqlite3* pSqlite);

// The next medium, its lease taken: 1 with its real path and key; 0 none left; the codes of
// Get_File_Has_Not_Done_Md5 (a failed path leaves the lease standing).
int Md5_Queue_Next(sqlite3* pSqlite, std::string& strPath, std::string& strStorage, long long& llInode);

// Update_File_Md5 (pState null) or Update_File_Md5_If_Unchanged for the medium's key, in one write
// transaction on the connection. Codes as those.
int Md5_Queue_Store(sqlite3* pSqlite, const std::string& strStorage, long long llInode, const char* pszMd5sum,
                    const Lm_File_State* pState);

// Ends every lease: for the daemon that starts holding LM_MD5_LEASE_LOCK, when every lease left was
// taken by a process that no longer runs. The number of leases ended, or the statement's code.
int Md5_Queue_Release_All(sqlite3* pSqlite);

// Ends a medium's lease without a checksum, so the next hand-out may give it at once (a daemon that
// stops before its child's checksum came). 0 or the statement's code.
int Md5_Queue_Release(sqlite3* pSqlite, const std::string& strStorage, long long llInode);
