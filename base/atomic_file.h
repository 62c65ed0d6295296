// Whole-file writes that readers see complete or not at all.
#pragma once

#include <stddef.h>
#include <sys/types.h>
#include <sys/uio.h>

// Mode argument of the writers: keep the mode (and owner) of the existing file; a new
// file gets 0644 (LM_MODE_KEEP) or 0600 (LM_MODE_KEEP_PRIVATE, for files that hold users'
// data). Any other value is applied to the file whatever existed before.
#define LM_MODE_KEEP ((mode_t)-1)
#define LM_MODE_KEEP_PRIVATE ((mode_t)-2)

// What a writer owes a crash of the machine. LM_DURABLE: the new content is on disk when the
// write returns. LM_EPHEMERAL: readers still see the old or the new content, never a mix, but a
// crash may bring back older content; for files whose loss costs only a repeat (sessions), where
// the two syncs would be most of a request's time. LM_DISPOSABLE: as LM_EPHEMERAL, but a crash
// may also leave the file empty; the new file takes the old one's place by an exchange of the two
// names rather than a rename over it, which ext4 makes wait for the new content's write-out
// (milliseconds, on every write).
enum Lm_Durability { LM_DURABLE, LM_EPHEMERAL, LM_DISPOSABLE };

// Writes a whole file so that readers see the old or the new content, never a mix:
// a temporary file in the same folder, fsync (LM_DURABLE), rename over the target (LM_DISPOSABLE:
// exchanged with it), fsync of the folder (LM_DURABLE). The temporary file is named
// ".lmtmp.<base name>.<pid>.<random>"; folder walks skip it with Is_Atomic_Temp_Name. Temporary files
// of the same target whose writer no longer runs (it was killed before its rename) are removed first.
// Logical path. 0 or -errno (-22 for null arguments).
int Write_File_Atomically(const char* pszPath, const void* pData, size_t cbData,
                          mode_t mode = LM_MODE_KEEP, Lm_Durability eDurability = LM_DURABLE);
// The same with the content given as pieces written one after the other (views into other
// buffers, so that a file made mostly of another file's text needs no copy of it).
int Write_File_Pieces_Atomically(const char* pszPath, const struct iovec* ptPieces, size_t nPieces,
                                 mode_t mode = LM_MODE_KEEP, Lm_Durability eDurability = LM_DURABLE);
// True when a base name (no folder part) has the form of Write_File_Atomically's
// temporary files.
bool Is_Atomic_Temp_Name(const char* pszBaseName);
