// SQLite's memory in a CGI process, cut from one region that the kernel may back with 2 MB pages.
#pragma once

// Gives SQLite the region's allocator (sqlite3_config, so before SQLite is initialised). Blocks the
// region cannot hold come from malloc; with the address sanitizer SQLite keeps malloc.
void Lm_Cgi_Sqlite_Region();
