// Checksums taken beside the indexer (see checksum_ahead.h): one thread hashes the jobs in the order
// they were given; the caller waits only for a checksum it needs that is not ready yet.
#include "catalogue/indexing/checksum_ahead.h"

#include "host/md5.h"

#include <cstring>
#include <system_error>
#include <utility>

// Hashed buffers kept for reuse, as many as can wait between two wakes, within a byte bound: a
// buffer that already has a file's size is read into without being allocated and cleared again
// (clearing fresh buffers cost the reading thread more than a tenth of the hashing it handed over).
static const size_t kSpareBuffers = 40;
static const size_t kSpareBytes = 16 << 20;
// The thread is woken once this many jobs or bytes wait, or when a sum is asked for: a wake for each
// small file cost a switch of threads each, more than hashing the file.
static const long long kWakeJobs = 16;
static const size_t kWakeBytes = 1 << 20;

Checksum_Ahead::~Checksum_Ahead()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    given_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

long long Checksum_Ahead::Give(std::vector<unsigned char>& vBytes, size_t nBytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // One job is always taken, however large: the bound holds the others back, never the first.
    auto room = [&] { return pending_ == 0 || pending_ + nBytes <= LM_CHECKSUM_AHEAD_BYTES; };
    if (!room()) {
        // The jobs before may be too few to have woken the thread.
        wanted_ = next_ - 1;
        given_.notify_one();
        hashed_.wait(lock, room);
    }
    long long number = next_++;
    Job& job = jobs_[number];
    job.vBytes.swap(vBytes);
    job.nBytes = nBytes;
    pending_ += nBytes;
    vBytes.clear();
    if (!spare_.empty()) {
        vBytes.swap(spare_.back());
        spare_.pop_back();
        spare_bytes_ -= vBytes.capacity();
    }
    if (!thread_.joinable() && !alone_) {
        try {
            thread_ = std::thread([this]() { run(); });
        } catch (const std::system_error&) {
            // No thread to be had (the process is at its limit of threads or memory): the caller
            // hashes each job as it gives it, as it would a large file.
            alone_ = true;
        }
    }
    if (alone_) {
        hash_next(lock);
        return number;
    }
    bool wake = work_waits();
    lock.unlock();
    if (wake)
        given_.notify_one();
    return number;
}

bool Checksum_Ahead::Take(long long nJob, char* pszText)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto found = jobs_.find(nJob);
    if (found == jobs_.end()) {
        pszText[0] = '\0';
        return false;
    }
    if (!found->second.blDone) {
        wanted_ = nJob;
        given_.notify_one();
        hashed_.wait(lock, [&] { return found->second.blDone; });
    }
    memcpy(pszText, found->second.szText, LM_MD5_TEXT_SIZE);
    jobs_.erase(found);
    return true;
}

void Checksum_Ahead::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        given_.wait(lock, [&] { return stop_ || work_waits(); });
        // Once awake, the thread hashes every job given until none is left.
        while (!stop_ && done_ < next_)
            hash_next(lock);
        if (stop_)
            return;
        wanted_ = -1;
    }
}

// Under the lock: hashes job done_, the oldest not hashed, letting the lock go while it reads the bytes.
void Checksum_Ahead::hash_next(std::unique_lock<std::mutex>& lock)
{
    // Jobs are numbered in the order given and none is taken before it is hashed, so the next one is
    // there; its place in the map stays while the lock is let go.
    Job& job = jobs_.at(done_);
    lock.unlock();
    Lm_Md5_Stream md5;
    md5.Update(job.vBytes.data(), job.nBytes);
    char text[LM_MD5_TEXT_SIZE];
    md5.Text(text);
    lock.lock();
    memcpy(job.szText, text, sizeof text);
    job.blDone = true;
    pending_ -= job.nBytes;
    if (spare_.size() < kSpareBuffers && spare_bytes_ + job.vBytes.capacity() <= kSpareBytes) {
        spare_bytes_ += job.vBytes.capacity();
        spare_.push_back(std::move(job.vBytes));
    }
    job.vBytes = std::vector<unsigned char>();
    ++done_;
    hashed_.notify_all();
}

bool Checksum_Ahead::work_waits() const
{
    if (done_ >= next_)
        return false;
    return wanted_ >= done_ || next_ - done_ >= kWakeJobs || pending_ >= kWakeBytes;
}
