// Files the full synchronisation could not read, remembered between its runs by size and mtime, so
// that an unchanged one is not read (a child program for a video) again at every run.
#pragma once

#include "base/root_path.h"

#include <map>
#include <string>
#include <tuple>

// The synchronisation's own record of them, beside its status file; the catalogue never holds it.
// A missing or damaged record only means that every such file is read once more.
#define LM_SYNC_UNREADABLE_PATH LM_INSTALL_ROOT "/etc/dbsync_unreadable"

// One run's view of the record: the list the last run left, and the list this run will leave, which
// holds only files met again unchanged (Known) or that failed now (Add). Files waiting for their
// thumbnail are never added: they are read until the thumbnail exists.
class Sync_Unreadable_Files {
public:
    // Reads the last run's list.
    void Load();
    // True when the file failed to read with this very size and mtime; it then stays in the list.
    bool Known(const std::string& strStorage, long long llInode, const std::string& strName, long long llSize,
               long long llMtime);
    // A file that failed to read with this size and mtime.
    void Add(const std::string& strStorage, long long llInode, const std::string& strName, long long llSize,
             long long llMtime);
    // Writes this run's list (mode 0600: it names users' files) when it differs from the last one.
    // 0 or -errno.
    int Save() const;

private:
    typedef std::tuple<std::string, long long, std::string> Key;  // storage, inode, name
    typedef std::pair<long long, long long> Facts;                // size, mtime
    std::map<Key, Facts> previous_;
    std::map<Key, Facts> next_;
};
