// The start of a CGI process of the system: one request, one thread, and as a rule the catalogue's
// only connection. Every program's main calls it first, before anything opens the catalogue.
#pragma once

// The heap on one huge page (heap_page.h), SQLite's blocks included, which SQLite takes by size
// class (sqlite_heap.h); SQLite without its mutexes and memory statistics (there is one thread); and the catalogue's write-ahead log and its index kept
// on disk between requests (Sqlite_Keep_Log_Files).
void Lm_Cgi_Process_Start();

// Ends the answer for the web server once it is printed: standard output is flushed and then
// points at /dev/null, and what the process prints after it goes nowhere.
void Lm_Cgi_Hand_Over_Answer();
