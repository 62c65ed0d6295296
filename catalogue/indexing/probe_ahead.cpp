// Videos probed ahead (see probe_ahead.h). The thread only runs the probe tool and reads its reports:
// it touches neither the catalogue nor anything the caller's thread writes, and hands each batch's
// answers over under the mutex.
#include "catalogue/indexing/probe_ahead.h"

#include "base/root_path.h"

#include <algorithm>
#include <system_error>

Video_Probe_Ahead::~Video_Probe_Ahead()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

void Video_Probe_Ahead::Start(std::vector<std::string> vFiles)
{
    if (thread_.joinable() || !files_.empty())
        return;
    files_ = std::move(vFiles);
    answers_.assign(files_.size(), Answer());
    for (size_t i = 0; i < files_.size(); ++i)
        index_.emplace(files_[i], i);
    if (files_.empty())
        return;
    try {
        thread_ = std::thread([this]() { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: nothing is probed ahead, and each video is probed alone when it comes.
        files_.clear();
        answers_.clear();
        index_.clear();
    }
}

void Video_Probe_Ahead::run()
{
    for (size_t from = 0; from < files_.size(); from += LM_PROBE_AHEAD_BATCH) {
        size_t to = std::min(files_.size(), from + LM_PROBE_AHEAD_BATCH);
        if (!stop_)
            probe_range(from, to);
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = to;
        ready_.notify_all();
    }
}

// One run for files_[nFrom, nTo). The tool stops at the first input it cannot read: the inputs after
// that one get another run, so one broken video costs one run more, not a probe for each file after
// it. The input it stopped at is left to a probe of its own, which tells what is wrong with it.
void Video_Probe_Ahead::probe_range(size_t nFrom, size_t nTo)
{
    std::vector<size_t> left;
    for (size_t i = nFrom; i < nTo; ++i)
        left.push_back(i);
    while (left.size() >= 2 && !stop_) {
        std::vector<std::string> given;
        std::vector<struct stat> stats;
        std::vector<size_t> places;
        for (size_t i : left) {
            struct stat st;
            if (lstat(Lm_Path(files_[i]).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            given.push_back(files_[i]);
            stats.push_back(st);
            places.push_back(i);
        }
        if (given.size() < 2)
            return;  // one file is probed when it is added, as alone
        std::vector<Video_Property> properties;
        std::vector<bool> probed;
        if (Get_Video_Properties(given, properties, probed) < 0)
            return;
        size_t stopped = 0;  // the input after the last one answered
        for (size_t k = 0; k < given.size(); ++k) {
            if (!probed[k])
                continue;
            Answer& answer = answers_[places[k]];
            answer.blAnswered = true;
            answer.stBefore = stats[k];
            answer.property = properties[k];
            stopped = k + 1;
        }
        left.assign(places.begin() + (long)std::min(stopped + 1, places.size()), places.end());
    }
}

bool Video_Probe_Ahead::Take(const std::string& strFile, struct stat& stBefore, Video_Property& property)
{
    auto found = index_.find(strFile);
    if (found == index_.end())
        return false;
    size_t i = found->second;
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [this, i]() { return done_ > i; });
    Answer& answer = answers_[i];
    if (!answer.blAnswered)
        return false;
    answer.blAnswered = false;
    stBefore = answer.stBefore;
    property = std::move(answer.property);
    return true;
}
