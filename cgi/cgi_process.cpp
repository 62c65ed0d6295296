// The start of a CGI process: what SQLite and the catalogue's connections are told before the
// first open. sqlite3_config is refused once SQLite is initialised, so this comes first in main.
#include "cgi/cgi_process.h"

#include "catalogue/core/dbcontrol.h"
#include "cgi/sqlite_region.h"

#include <sqlite3.h>

void Lm_Cgi_Process_Start()
{
    // A CGI process never starts a thread: SQLite's mutexes and its memory counters guard nothing.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Lm_Cgi_Sqlite_Region();
    Sqlite_Keep_Log_Files();
}
