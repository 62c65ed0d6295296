// Checksums taken beside the indexer: the MD5 of an image's bytes is computed in a thread of its own
// while the caller reads and measures the next files and writes the rows of those before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Bytes handed over and not hashed yet at most: Give waits beyond it, so that large files do not
// pile up in memory while the caller is ahead (a single file larger than this is still taken).
#define LM_CHECKSUM_AHEAD_BYTES (64 << 20)
// Files larger than this are hashed by the caller as it reads them. Handed over, camera-size photos
// (3 MB) took the same time but nearly twice the processor time of hashing them in turn: the overlap
// pays for the many small files, whose reading and writing are as dear as their hashing.
#define LM_CHECKSUM_AHEAD_FILE_MAX (1 << 20)

class Checksum_Ahead {
public:
    Checksum_Ahead() = default;
    // Waits for the job in progress; jobs not started are dropped.
    ~Checksum_Ahead();
    Checksum_Ahead(const Checksum_Ahead&) = delete;
    Checksum_Ahead& operator=(const Checksum_Ahead&) = delete;

    // Hands over the first nBytes of vBytes, a file's whole content, to be hashed in the order given;
    // vBytes is left holding a spare buffer (or none) for the caller's next read. The job's number.
    long long Give(std::vector<unsigned char>& vBytes, size_t nBytes);
    // The checksum text of job nJob (Get_File_Md5sum's form) into pszText, of at least
    // LM_MD5_TEXT_SIZE bytes, once it is taken: waits for it. Each job is taken once, in any order.
    // False, with pszText "", for a number not given or already taken.
    bool Take(long long nJob, char* pszText);

private:
    struct Job {
        std::vector<unsigned char> vBytes;
        size_t nBytes = 0;
        bool blDone = false;
        char szText[40] = "";
    };
    void run();
    void hash_next(std::unique_lock<std::mutex>& lock);
    // Under the lock: enough is waiting for the thread to be woken (it then hashes all of it).
    bool work_waits() const;

    std::mutex mutex_;
    std::condition_variable given_;  // a job was given, or the end came
    std::condition_variable hashed_;  // a job was hashed
    std::map<long long, Job> jobs_;  // given and not taken; a job's place stays while it is hashed
    long long next_ = 0;             // the number of the next job given
    long long done_ = 0;             // jobs below this number are hashed
    size_t pending_ = 0;             // bytes given and not hashed yet
    long long wanted_ = -1;          // a job Take waits for, or -1
    std::vector<std::vector<unsigned char>> spare_;  // hashed buffers, handed back by Give
    size_t spare_bytes_ = 0;                         // their capacity
    bool stop_ = false;
    bool alone_ = false;  // no thread could be started: Give hashes each job itself
    std::thread thread_;
};
