// The recognition utility's stand-in (scripts/visagent-standin.sh) installed where the system runs
// visagent, and its "-rotate_bbox" runs read back from the host action log.
#pragma once

#include "base/root_path.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "host/processes.h"

#include <gtest/gtest.h>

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
