// The removed-file list etc/fr/removed_file_list: one JSON array of {"storage", "inode"} objects,
// the queue through which the recognition program learns which media left the catalogue.
#pragma once

#include "base/root_path.h"

#include <string>
#include <vector>

#define LM_REMOVED_FILE_LIST LM_INSTALL_ROOT "/etc/fr/removed_file_list"

// One entry of the list.
struct LM_Removed_File {
    std::string strStorage;
    long long llInode = 0;
};

// Appends a batch under the host lock on the list's own path and writes the list once, atomically
// (readers, and the recognition program's move of the file, see the old or the new list whole).
// Entries with no storage or an inode below 1 are left out. A missing or empty file stands for an
// empty array. 0 (also for an empty batch); -37 lock not granted; -74 the file holds something
// other than a JSON array (left unchanged); -12; -errno of the write. The batch is dropped on failure.
int Add_Removed_FileIDs_To_File(const std::vector<LM_Removed_File>& vBatch);

// One entry: a batch of one; failures drop it silently.
void Add_Removed_FileID_To_File(const char* pszStorage, long long llInode);
