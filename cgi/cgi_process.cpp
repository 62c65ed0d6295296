// The start of a CGI process: what SQLite and the catalogue's connections are told before the
// first open. sqlite3_config is refused once SQLite is initialised, so this comes first in main.
#include "cgi/cgi_process.h"

#include "catalogue/core/dbcontrol.h"
#include "base/heap_page.h"
#include "cgi/sqlite_heap.h"

#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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

void Lm_Cgi_Hand_Over_Answer()
{
    fflush(stdout);
    // The web server ends the answer when the last descriptor of its pipe closes, which would
    // otherwise wait for the exit and its unmapping of the process. Pointed at /dev/null rather
    // than closed, so that no file opened later takes descriptor 1.
    int fd = open("/dev/null", O_WRONLY);
    if (fd < 0)
        return;
    if (fd != STDOUT_FILENO) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}
