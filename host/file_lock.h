// Locks by path between processes, and the pipe holder.
// A path's lock is an flock on a lock file of its own in one folder; the target is never touched.
#pragma once

#include <string>
#include <sys/types.h>

// The folder of all lock files (logical; sticky, mode 1777, so processes that switched to
// a user can lock too). A lock file is named after the logical path it stands for, with
// "%" written "%25" and "/" written "%2F" (long paths end in a hash of the full path).
#define LM_LOCK_DIR "/var/lock/lumaro"

// Wait of RAIIful::Lock::Get when no time-out is given, in ms.
#define LM_LOCK_DEFAULT_TIMEOUT_MS 30000

// That wait as this process uses it: LM_LOCK_DEFAULT_TIMEOUT_MS, or LUMARO_LOCK_WAIT_MS when set
// (tests shorten it to see a wait run out in milliseconds).
int Lm_Lock_Default_Timeout_MSec();

// Takes the exclusive lock of a logical path. nTimeoutMs -1 waits without bound; any
// other value tries every ~10 ms until that many ms have passed (0: one try).
// 0 and the lock's descriptor in fd; -37 when the lock was not obtained in time, -22 for a
// null or empty path, -errno when the lock file cannot be made. fd is -1 on failure.
// Reentrant within a process: a path already locked here gives the same descriptor and
// counts one more hold (so threads of one process do not exclude each other). A child
// made by fork holds none of its parent's locks.
int Get_File_Lock(const char* pszPath, int nTimeoutMs, int& fd);
int Get_File_Lock(const char* pszPath, int nTimeoutMs, int* pfd);
// Gives one hold back; the lock ends with the last. 0, or -22 for a descriptor that is no
// lock of this process.
int Release_File_Lock(int fd);

// The real path of the lock file that stands for a logical path (for tests and tools).
std::string Lock_File_Path(const char* pszPath);

namespace RAIIful {

// One hold of a path's lock, given back when the object ends.
class Lock {
public:
    Lock() = default;
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // 0 when held; -37 when not obtained within the wait (default Lm_Lock_Default_Timeout_MSec(),
    // -1 without bound); other codes as Get_File_Lock. Taking another path first gives
    // back the one held.
    int Get(const char* pszPath, int nTimeoutMs = Lm_Lock_Default_Timeout_MSec());
    int Get(const std::string& strPath, int nTimeoutMs = Lm_Lock_Default_Timeout_MSec())
    {
        return Get(strPath.c_str(), nTimeoutMs);
    }
    void Release();
    bool Is_Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    pid_t pid_ = 0;
};

// A pipe whose ends close when the object ends (both opened close-on-exec).
class Pipe {
public:
    Pipe() = default;
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // 0, or -errno. Closes ends of an earlier pipe first.
    int Open();
    int Read_End() const { return fds_[0]; }
    int Write_End() const { return fds_[1]; }
    void Close_Read();
    void Close_Write();
    void Close();

private:
    int fds_[2] = {-1, -1};
};

}  // namespace RAIIful
