// A share that moved to another volume during a full synchronisation: its user data is saved in
// old_tree / old_tree_tag, its old rows are removed, it is catalogued at the new place, and the
// user data comes back. A marker row in old_tree_restore keeps the saved copy until the restore
// has committed, so a killed run is finished by the next one.
#pragma once

#include <string>
#include <vector>

// Before the share is compared at its place (storage pszNewStorage). pszMapStorage / llMapInode
// are the share root the catalogue holds under the share's name (null when none).
//   - an unfinished move of this share (marker present): the rest of its old tree is removed;
//   - a root on another storage: the tree is saved (the copy is checked), the marker written, the
//     old tree removed.
// 0: compare the share now (moved or not); negative: the save or the removal failed, leave the
// share alone in this run (nothing of its old tree was removed unless the copy was complete).
int Prepare_Moved_Share(const char* pszShare, const char* pszNewStorage, const char* pszMapStorage,
                        long long llMapInode);

// After the apply phase, for the moved shares among vCompared (those compared at their new place in
// this run): writes the saved favourites, general albums and places back to the files whose size
// and mtime are unchanged, and the tags to the catalogued files at the same virtual path, then drops
// the marker in the last transaction. 0 or the first failure (the marker stays then, and the next
// run restores again; the restore can be repeated without harm).
int Restore_Moved_Shares(const std::vector<std::string>& vCompared);
