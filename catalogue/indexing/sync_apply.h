// The apply phase of the full synchronisation: pairs moved files and folders, removes what
// vanished, adds what is new and only then stores the compared folders' new times.
#pragma once

#include <sqlite3.h>

// Runs the apply phase on an open plain connection (foreign keys on), in short batches.
// Individual failures are passed over so one bad file never stops the run. 0, or -161 when a
// phase could not read its work rows.
int Apply_Sync_Work(sqlite3* pSqlite);

