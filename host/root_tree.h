// The skeleton of an appliance tree under LUMARO_ROOT: the folders every program expects
// and the host programs under /usr/builtin/bin, linked to their stand-ins.
#pragma once

#include <string>

// Creates the standard folders under the current root (mode 0755, so programs that
// switched to a user can reach them) and links the host tools. programs_dir is the
// folder of our own built programs (the stand-ins of the host tools live there).
// 0 or -errno.
int Lm_Prepare_Root(const std::string& programs_dir);
