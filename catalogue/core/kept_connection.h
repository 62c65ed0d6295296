// The one idle catalogue connection a long-lived process keeps between its operations (the event
// dispatcher inside the host's event service, a synchronisation), and lends to Sqlite_Open_Lumaro.
#pragma once

// Why: SQLite checkpoints the WAL, syncs it and removes the -wal and -shm files when the last
// connection to the catalogue closes. A process that opened and closed its own connection per
// event paid that on every event. While one connection stays open no close is the last, and an
// operation that asks for a plain connection gets the open one back instead of a new open.
//
// The kept connection is lent to one holder at a time (a second open in the meantime gets a
// connection of its own, closed as before). It goes back to idle only as it was lent: in autocommit,
// no statement left; otherwise it is closed. Before each loan the catalogue file and its -shm are
// compared, by device and inode, with those the connection opened: an upgrade or a restore that
// replaced them (or a new root) closes it, and the open that follows opens the new file. A child
// process never uses its parent's connection.

#include <sqlite3.h>

// From now on this process keeps a catalogue connection between its operations. Idempotent.
void Lm_Keep_Catalogue_Connection();
// Stops keeping: the kept connection is closed (when not lent, else when it comes back).
void Lm_Drop_Kept_Connection();
// 1 while this process keeps a connection, else 0.
int Lm_Keeps_Catalogue_Connection();

// Keeps a connection for the life of the scope unless the process keeps one already; a scope that
// turned keeping on turns it off again (closing the connection, the last close that checkpoints).
class Lm_Kept_Connection_Scope {
public:
    Lm_Kept_Connection_Scope();
    ~Lm_Kept_Connection_Scope();
    Lm_Kept_Connection_Scope(const Lm_Kept_Connection_Scope&) = delete;
    Lm_Kept_Connection_Scope& operator=(const Lm_Kept_Connection_Scope&) = delete;

private:
    bool started_ = false;
};

// For dbcontrol's plain open and closes only.
// Lends the idle kept connection of the catalogue at pszReal: 1 with *ppSqlite set, 0 when there is
// none to lend.
int Kept_Connection_Lend(const char* pszReal, sqlite3** ppSqlite);
// The data version at which the schema step last found the catalogue of the kept connection
// complete (Sqlite_Create_Lumaro_Tables_Again), for its holder only: null when pSqlite is not the
// kept connection lent to this process. Forgotten when the connection closes.
unsigned int* Kept_Connection_Verified(sqlite3* pSqlite);
// A plain connection just opened on the catalogue at pszReal becomes the kept one (lent to its
// opener) when the process keeps one and has none.
void Kept_Connection_Adopt(const char* pszReal, sqlite3* pSqlite);
// 1 when pSqlite is the kept connection: it is idle again, or closed here when it could not be
// (the caller closes it no more); 0 when it is another connection, which the caller closes as before.
int Kept_Connection_Return(sqlite3* pSqlite);
