// The recognition utility's stand-in (scripts/visagent-standin.sh) installed where the system runs
// visagent, its "-rotate_bbox" runs read back from the host action log, and its daemons.
#pragma once

#include "base/root_path.h"
#include "catalogue/indexing/recognition_files.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "host/processes.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Copies the stand-in to LM_VISAGENT_PROGRAM of the current root (folders made), executable.
inline void Install_Visagent_Standin()
{
    namespace fs = std::filesystem;
    fs::path program = Lm_Path(LM_VISAGENT_PROGRAM);
    std::error_code ec;
    fs::create_directories(program.parent_path(), ec);
    fs::copy_file(std::string(LUMARO_SOURCE_DIR) + "/scripts/visagent-standin.sh", program,
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_FALSE(ec) << "visagent stand-in not installed: " << ec.message();
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

// The face-box runs of the host action log, in order ("visagent -rotate_bbox v1:12 90").
inline std::vector<std::string> Visagent_Rotate_Runs()
{
    std::vector<std::string> runs;
    for (const std::string& line : Host_Action_Log_Lines())
        if (line.rfind("visagent -rotate_bbox ", 0) == 0)
            runs.push_back(line);
    return runs;
}

// The daemon's lock file, which holds the running daemon's pid.
#define LM_VISAGENT_LOCK LM_VISAGENT_LOCK_FILE

// The running "visagent -daemon" processes of the current root.
inline std::vector<pid_t> Visagent_Daemons()
{
    std::vector<pid_t> found;
    for (pid_t pid : Find_Processes_By_Name("visagent")) {
        std::string cmdline = Read_File("/proc/" + std::to_string(pid) + "/cmdline");
        if (cmdline.find(std::string("\0-daemon\0", 9)) != std::string::npos)
            found.push_back(pid);
    }
    return found;
}

// The pid in the daemon's lock file once it is there and that process runs; 0 after 5 s.
inline pid_t Visagent_Locked_Daemon()
{
    for (int i = 0; i < 500; ++i) {
        pid_t pid = atoi(Read_File(Lm_Path(LM_VISAGENT_LOCK)).c_str());
        if (pid > 0 && Is_Process_Existed(pid))
            return pid;
        usleep(10000);
    }
    return 0;
}

// Waits up to 5 s until no daemon runs and its lock file is gone; true then.
inline bool Visagent_Daemon_Gone()
{
    for (int i = 0; i < 500; ++i) {
        if (Visagent_Daemons().empty() && access(Lm_Path(LM_VISAGENT_LOCK).c_str(), F_OK) != 0)
            return true;
        usleep(10000);
    }
    return false;
}

// Stops every visagent of the current root (a test's clean-up) and waits until none runs; true then.
inline bool Stop_Visagent_Daemons()
{
    Kill_Process("visagent", nullptr, nullptr);
    for (int i = 0; i < 500 && !Visagent_Daemons().empty(); ++i)
        usleep(10000);
    return Visagent_Daemons().empty();
}
