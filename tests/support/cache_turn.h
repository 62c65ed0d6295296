// A turn at making what a cache of the build folder keeps under one key: the cases of a pass start
// side by side and ask for the same things, and one that finds another making it waits for that one
// and takes what it kept, rather than making it beside it. Held from construction to destruction
// (an flock on a lock file of the key, which stays; a process that dies lets go of it).
#pragma once

#include "tests/support/test_root.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

class Cache_Turn {
public:
    // Waits for the turn on lock_path (made when missing, with the folders above it). Without a lock
    // file (a folder that cannot be made) the turn is taken at once: each maker makes its own.
    explicit Cache_Turn(const std::string& lock_path)
    {
        Make_Folders(lock_path.substr(0, lock_path.rfind('/')));
        fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~Cache_Turn()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Cache_Turn(const Cache_Turn&) = delete;
    Cache_Turn& operator=(const Cache_Turn&) = delete;

private:
    int fd_ = -1;
};
