// SQLite's memory in a CGI process: small blocks by size class from runs of the heap, each class
// with its own free list; larger blocks from malloc. Opening the catalogue parses its schema into
// some thousands of small blocks, most of them dropped again at once: here a block costs a few
// instructions, where malloc and free cost over a hundred each.
#pragma once

// Hands SQLite these methods (SQLITE_CONFIG_MALLOC). Before SQLite is initialised, in a process
// whose SQLite calls come from one thread; not with the address sanitizer, which must see SQLite's
// blocks as malloc's. 0, or SQLite's result code.
int Lm_Sqlite_Heap_Start();
