// The host's probe stand-in (ffmpeg-mini) keeps ffmpeg's reports under the build folder while this is
// held, keyed by the probed files' bytes and their paths below the root: a test that probes the same
// videos again, or in another root, reads the report ffmpeg gave instead of starting ffmpeg again. A
// served root started meanwhile passes the setting on to its programs (it is a LUMARO_ setting).
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <string>

// The folder of the kept reports: test-cache/probe under the build folder.
inline std::string Kept_Probe_Folder()
{
    return std::string(LUMARO_BUILD_DIR) + "/test-cache/probe";
}

class Kept_Probe_Reports {
public:
    // folder: where the reports are kept (another than the shared one for a test that must know
    // how the reports it reads were made).
    explicit Kept_Probe_Reports(const std::string& folder = Kept_Probe_Folder())
    {
        mkdir(folder.substr(0, folder.rfind('/')).c_str(), 0755);
        mkdir(folder.c_str(), 0755);
        setenv("LUMARO_FFMPEG_MINI_KEEP", folder.c_str(), 1);
    }
    ~Kept_Probe_Reports() { unsetenv("LUMARO_FFMPEG_MINI_KEEP"); }
    Kept_Probe_Reports(const Kept_Probe_Reports&) = delete;
    Kept_Probe_Reports& operator=(const Kept_Probe_Reports&) = delete;
};
