// Videos probed ahead: the videos a synchronisation is about to add are probed in a thread of their
// own, many to a run of the probe tool, while the caller reads and hashes the files before them.
#pragma once

#include "catalogue/indexing/video_probe.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Files given to one run of the probe tool at most. A run starts the tool once (most of its cost) and
// keeps every input open until it ends.
#define LM_PROBE_AHEAD_BATCH 128

class Video_Probe_Ahead {
public:
    Video_Probe_Ahead() = default;
    ~Video_Probe_Ahead();  // starts no further run, and waits for the one in progress
    Video_Probe_Ahead(const Video_Probe_Ahead&) = delete;
    Video_Probe_Ahead& operator=(const Video_Probe_Ahead&) = delete;

    // Starts probing the files (logical paths), in the order given, LM_PROBE_AHEAD_BATCH to a run.
    // Only regular files are given to the tool. Once only; a later call does nothing.
    void Start(std::vector<std::string> vFiles);
    // The answer for a file given to Start, taken once, with the file's lstat just before the run that
    // answered for it: waits for that run. False when the file was not given, or no run answered for
    // it as Get_Video_Properties answers (a probe of its own must tell).
    bool Take(const std::string& strFile, struct stat& stBefore, Video_Property& property);

private:
    struct Answer {
        bool blAnswered = false;
        struct stat stBefore;
        Video_Property property;
    };
    void run();
    void probe_range(size_t nFrom, size_t nTo);

    std::vector<std::string> files_;
    std::map<std::string, size_t> index_;  // the first place of each file in files_
    std::vector<Answer> answers_;          // written by the thread below index done_ only
    std::mutex mutex_;
    std::condition_variable ready_;
    size_t done_ = 0;  // files_[0, done_) have their answers (guarded by mutex_)
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
