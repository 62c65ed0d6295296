// Images read ahead: the images a synchronisation is about to add are read whole and hashed by worker
// threads while the caller parses and writes the files before them. Hashing is most of an image's
// cost; the workers do nothing else, so each file's metadata, time and row are learnt as before.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Larger images are read by their readers from the file, as a single file's indexing reads them.
#define LM_INDEX_READ_MAX (64 << 20)

// The whole content of an open regular file whose fstat is stFile into vBytes (kept from call to
// call, at least one byte larger than the content): its size, or -1 when it cannot be read or is
// larger than LM_INDEX_READ_MAX.
ssize_t Lm_Read_Whole_File(int fd, const struct stat& stFile, std::vector<unsigned char>& vBytes);

// Two files are the same and unchanged when device, inode, size, mtime and ctime agree.
bool Lm_Same_File_State(const struct stat& a, const struct stat& b);

class Image_Read_Ahead {
public:
    Image_Read_Ahead() = default;
    ~Image_Read_Ahead();  // starts no further read, and waits for the reads in progress
    Image_Read_Ahead(const Image_Read_Ahead&) = delete;
    Image_Read_Ahead& operator=(const Image_Read_Ahead&) = delete;

    // Starts reading the files (logical paths), in the order given, a little ahead of the caller's
    // Take: symbolic links and other kinds are left unread, as the indexer leaves them. Once only.
    void Start(const std::vector<std::string>& vFiles);
    // A file given to Start, read whole, taken once (waits for it): its fstat just before the read,
    // its size, its content in vBytes (swapped in: the buffer given is kept for a later read, so
    // buffers are reused, not mapped and unmapped file by file) and its checksum text
    // (LM_MD5_TEXT_SIZE bytes). Files given before it and not taken are dropped. False when the file
    // was not given or could not be read whole.
    bool Take(const std::string& strFile, struct stat& stFile, std::vector<unsigned char>& vBytes, size_t& cbSize,
              char* pszMd5);

private:
    struct Read {
        bool blDone = false;
        bool blRead = false;
        struct stat stFile;
        std::vector<unsigned char> vBytes;
        size_t cbSize = 0;
        char md5[48] = "";
    };
    void work();
    void read_one(const std::string& strReal, Read& read);
    void give_back(std::vector<unsigned char>& vBytes);  // under mutex_

    std::vector<std::string> real_;       // the files' paths as the system names them
    std::map<std::string, size_t> index_;  // logical path -> place
    std::vector<Read> reads_;             // written by a worker before blDone, under mutex_ after
    std::vector<std::vector<unsigned char>> spare_;  // buffers for the next reads (guarded by mutex_)
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t next_ = 0;    // the next file a worker takes (guarded by mutex_)
    size_t taken_ = 0;   // files before it were taken or dropped (guarded by mutex_)
    size_t held_ = 0;    // bytes read and not taken yet (guarded by mutex_)
    bool stop_ = false;  // guarded by mutex_
    std::vector<std::thread> workers_;
};
