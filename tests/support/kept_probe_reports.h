// The host's probe stand-in (ffmpeg-mini) keeps ffmpeg's reports under the build folder while this is
// held, keyed by the probed files' bytes and their paths below the root: a test that probes the same
// videos again, or in another root, reads the report ffmpeg gave instead of starting ffmpeg again.
#pragma once

#include "tests/support/media_cache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

class Kept_Probe_Reports {
public:
    Kept_Probe_Reports()
    {
        const std::string folder = Media_Cache_Dir() + "/../probe";
        mkdir(Media_Cache_Dir().substr(0, Media_Cache_Dir().rfind('/')).c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        setenv("FFMPEG_MINI_KEEP", folder.c_str(), 1);
    }
    ~Kept_Probe_Reports() { unsetenv("FFMPEG_MINI_KEEP"); }
    Kept_Probe_Reports(const Kept_Probe_Reports&) = delete;
    Kept_Probe_Reports& operator=(const Kept_Probe_Reports&) = delete;
};
