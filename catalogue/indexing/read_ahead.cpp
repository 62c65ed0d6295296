// Images read ahead (see read_ahead.h). The workers only open, read and hash files whose system
// paths the caller's thread worked out: they touch neither the catalogue, nor the environment, nor
// anything else the caller's thread writes, and hand each file over under the mutex.
#include "catalogue/indexing/read_ahead.h"

#include "base/holders.h"
#include "base/root_path.h"
#include "host/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Workers beside the caller's thread: with two, hashing keeps pace with a caller that parses and
// writes small files, and large files are hashed two at a time.
#define LM_READ_AHEAD_WORKERS 2
// Files read and not yet taken at most, and their bytes (the file the caller waits for is read
// whatever its size).
#define LM_READ_AHEAD_FILES 32
#define LM_READ_AHEAD_BYTES (24u << 20)

ssize_t Lm_Read_Whole_File(int fd, const struct stat& stFile, std::vector<unsigned char>& vBytes)
{
    if (stFile.st_size > LM_INDEX_READ_MAX)
        return -1;
    // One byte more than the size: a read that fills it shows a file that grew.
    size_t want = (size_t)stFile.st_size + 1;
    if (vBytes.size() < want)
        vBytes.resize(want);
    size_t have = 0;
    for (;;) {
        if (have == vBytes.size()) {
            if (vBytes.size() > LM_INDEX_READ_MAX)
                return -1;
            vBytes.resize(vBytes.size() * 2);
        }
        size_t asked = vBytes.size() - have;
        ssize_t n = read(fd, vBytes.data() + have, asked);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        have += (size_t)n;
        // A short read that reached the size fstat gave is the end (the file did not grow
        // meanwhile, or the buffer's spare byte would have been filled).
        if (n == 0 || ((size_t)n < asked && have >= (size_t)stFile.st_size))
            return (ssize_t)have;
    }
}

bool Lm_Same_File_State(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Image_Read_Ahead::~Image_Read_Ahead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void Image_Read_Ahead::Start(const std::vector<std::string>& vFiles)
{
    if (!workers_.empty() || !reads_.empty() || vFiles.empty())
        return;
    reads_.resize(vFiles.size());
    for (size_t i = 0; i < vFiles.size(); ++i) {
        real_.push_back(Lm_Path(vFiles[i]));
        index_.emplace(vFiles[i], i);
    }
    for (int i = 0; i < LM_READ_AHEAD_WORKERS && (size_t)i < vFiles.size(); ++i)
        workers_.emplace_back([this]() { work(); });
}

// As the indexer opens an image: no link followed, no wait on a special file.
void Image_Read_Ahead::read_one(const std::string& strReal, Read& read)
{
    Fd fd(open(strReal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd || fstat(fd.get(), &read.stFile) != 0 || !S_ISREG(read.stFile.st_mode))
        return;
    ssize_t size = Lm_Read_Whole_File(fd.get(), read.stFile, read.vBytes);
    if (size < 0)
        return;
    read.cbSize = (size_t)size;
    Lm_Md5_Stream md5;
    md5.Update(read.vBytes.data(), read.cbSize);
    md5.Text(read.md5);
    read.blRead = true;
}

void Image_Read_Ahead::give_back(std::vector<unsigned char>& vBytes)
{
    held_ -= vBytes.size();
    if (vBytes.capacity() > 0 && spare_.size() < LM_READ_AHEAD_FILES)
        spare_.push_back(std::move(vBytes));
    vBytes = std::vector<unsigned char>();
}

void Image_Read_Ahead::work()
{
    Read read;
    for (;;) {
        size_t i;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this]() {
                return stop_ || next_ >= reads_.size() ||
                       (next_ < taken_ + LM_READ_AHEAD_FILES && (held_ < LM_READ_AHEAD_BYTES || next_ == taken_));
            });
            if (stop_ || next_ >= reads_.size())
                return;
            i = next_++;
            if (!spare_.empty()) {
                read.vBytes = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        read_one(real_[i], read);
        std::lock_guard<std::mutex> lock(mutex_);
        held_ += read.vBytes.size();
        if (i >= taken_)
            reads_[i] = std::move(read);
        else
            give_back(read.vBytes);
        reads_[i].blDone = true;
        read = Read();
        changed_.notify_all();
    }
}

bool Image_Read_Ahead::Take(const std::string& strFile, struct stat& stFile, std::vector<unsigned char>& vBytes, size_t& cbSize,
                            char* pszMd5)
{
    auto found = index_.find(strFile);
    if (found == index_.end())
        return false;
    size_t i = found->second;
    std::unique_lock<std::mutex> lock(mutex_);
    if (i < taken_)
        return false;
    // Files given before this one and not taken are not asked for any more.
    if (next_ < i)
        next_ = i;
    for (; taken_ < i; ++taken_)
        give_back(reads_[taken_].vBytes);
    changed_.notify_all();
    changed_.wait(lock, [this, i]() { return reads_[i].blDone; });
    Read& read = reads_[i];
    taken_ = i + 1;
    changed_.notify_all();
    if (!read.blRead) {
        give_back(read.vBytes);
        return false;
    }
    stFile = read.stFile;
    cbSize = read.cbSize;
    memcpy(pszMd5, read.md5, LM_MD5_TEXT_SIZE);
    // The caller's buffer takes the read one's place among the spare ones.
    held_ -= read.vBytes.size();
    vBytes.swap(read.vBytes);
    held_ += read.vBytes.size();
    give_back(read.vBytes);
    return true;
}
