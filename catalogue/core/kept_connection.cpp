// The idle catalogue connection of a long-lived process: lent to one holder at a time, checked
// against the catalogue file on disk before every loan, never used by a child process.
#include "catalogue/core/kept_connection.h"

#include "catalogue/core/dbcontrol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

// Device and inode of the catalogue file and of its -shm; {0, 0} for a file that is not there.
struct File_Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    dev_t shmDev = 0;
    ino_t shmIno = 0;

    bool operator==(const File_Identity& o) const
    {
        return dev == o.dev && ino == o.ino && shmDev == o.shmDev && shmIno == o.shmIno;
    }
};

// The catalogue's identity, or false when the file or its -shm is missing. While the kept
// connection holds both open their inodes cannot be given to a new file, so an equal identity means
// the very files the connection uses.
bool identity_of(const std::string& real, File_Identity& id)
{
    struct stat st;
    if (stat(real.c_str(), &st) != 0)
        return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    if (stat((real + "-shm").c_str(), &st) != 0)
        return false;
    id.shmDev = st.st_dev;
    id.shmIno = st.st_ino;
    return true;
}

struct Kept {
    std::mutex lock;
    bool keeping = false;
    sqlite3* db = nullptr;
    bool lent = false;
    pid_t pid = 0;
    std::string real;
    File_Identity id;
    unsigned int verified = 0;  // see Kept_Connection_Verified

    // Closes the connection when this process opened it; a parent's is only forgotten, since a
    // child closing it would act on locks and a checkpoint that are the parent's. The last close of
    // a file that was replaced would checkpoint into the old file and then remove the -wal and -shm
    // by name, which are the new file's now: that close skips its checkpoint and leaves both.
    void Close()
    {
        if (db && pid == getpid()) {
            File_Identity now;
            if (!identity_of(real, now) || !(now == id))
                sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            sqlite3_close_v2(db);
        }
        db = nullptr;
        lent = false;
        verified = 0;
    }
    ~Kept()
    {
        // At exit the kept connection is the last close, which checkpoints as the per-operation
        // closes used to.
        Close();
    }
};

Kept& kept()
{
    static Kept k;
    return k;
}

}  // namespace

void Lm_Keep_Catalogue_Connection()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    k.keeping = true;
}

void Lm_Drop_Kept_Connection()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    k.keeping = false;
    if (!k.lent)
        k.Close();
}

int Lm_Keeps_Catalogue_Connection()
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    return k.keeping ? 1 : 0;
}

Lm_Kept_Connection_Scope::Lm_Kept_Connection_Scope()
{
    if (!Lm_Keeps_Catalogue_Connection()) {
        Lm_Keep_Catalogue_Connection();
        started_ = true;
    }
}

Lm_Kept_Connection_Scope::~Lm_Kept_Connection_Scope()
{
    if (started_)
        Lm_Drop_Kept_Connection();
}

int Kept_Connection_Lend(const char* pszReal, sqlite3** ppSqlite)
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.db || k.lent)
        return 0;
    File_Identity now;
    if (!k.keeping || k.pid != getpid() || k.real != pszReal || !identity_of(k.real, now) || !(now == k.id)) {
        k.Close();
        return 0;
    }
    k.lent = true;
    *ppSqlite = k.db;
    return 1;
}

void Kept_Connection_Adopt(const char* pszReal, sqlite3* pSqlite)
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!k.keeping || !pSqlite)
        return;
    if (k.db && !k.lent)
        k.Close();  // one that Lend found no longer the catalogue's
    if (k.db)
        return;
    File_Identity id;
    if (!identity_of(pszReal, id))
        return;
    k.db = pSqlite;
    k.lent = true;
    k.pid = getpid();
    k.real = pszReal;
    k.id = id;
    k.verified = 0;
}

unsigned int* Kept_Connection_Verified(sqlite3* pSqlite)
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!pSqlite || pSqlite != k.db || !k.lent || k.pid != getpid())
        return nullptr;
    return &k.verified;
}

int Kept_Connection_Return(sqlite3* pSqlite)
{
    Kept& k = kept();
    std::lock_guard<std::mutex> guard(k.lock);
    if (!pSqlite || pSqlite != k.db || !k.lent || k.pid != getpid())
        return 0;
    k.lent = false;
    // A holder that left a transaction or a statement behind gave back a connection that would hold
    // a read snapshot or the write lock while idle: it is closed instead.
    if (!sqlite3_get_autocommit(pSqlite))
        Sqlite_End_Transaction(pSqlite, 0);
    if (!k.keeping || !sqlite3_get_autocommit(pSqlite) || sqlite3_next_stmt(pSqlite, nullptr))
        k.Close();
    return 1;
}
