// The apply phase of the full synchronisation: pairs moved files and folders, removes what
// vanished, adds what is new and only then stores the compared folders' new times.
#pragma once

#include <sqlite3.h>

// Runs the apply phase on an open plain connection (foreign keys on), in short batches.
// Individual failures are passed over so one bad file never stops the run. 0, or -161 when a
// phase could not read its work rows.
int Apply_Sync_Work(sqlite3* pSqlite);

// Subtree of a folder that moved inside its storage: shifts the levels of every folder below it by
// nLevelDelta, gives those folders the user, and gives every media row in the folder or below it
// the share and user. Runs on the caller's connection (inside the caller's transaction). 0 or a
// statement's failure.
int Sync_Update_Moved_Subtree(sqlite3* pSqlite, const char* pszStorage, long long llFolder, int nLevelDelta,
                              const char* pszShare, const char* pszUser);
