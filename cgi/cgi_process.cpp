// The start of a CGI process: what SQLite and the catalogue's connections are told before the
// first open. sqlite3_config is refused once SQLite is initialised, so this comes first in main.
#include "cgi/cgi_process.h"

#include "catalogue/core/dbcontrol.h"
#include "base/heap_page.h"
#include "cgi/sqlite_heap.h"

#include <sqlite3.h>

void Lm_Cgi_Process_Start()
{
    // SQLite takes its memory from the same heap, so the request's one huge page serves both.
    Lm_Heap_On_Huge_Page();
    // Its blocks by size class, most of them cut from that page.
    Lm_Sqlite_Heap_Start();
    // A CGI process never starts a thread: SQLite's mutexes and its memory counters guard nothing.
    sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    Sqlite_Keep_Log_Files();
}
