// intake's upload log: one appended entry per call, written as root whatever identity the process
// has at the moment, which it then has again. The log is never rotated here.
#include "transfer/intake/upload_log.h"

#include "base/root_path.h"
#include "host/user_switch.h"

#include <cstdarg>
#include <cstdio>
#include <grp.h>
#include <unistd.h>

#include <vector>

const std::vector<int> g_vipLength = {256, 1080};

namespace {

// The identity of a process switched to a user, taken back after a root-only step.
struct Saved_Identity {
    uid_t euid = geteuid();
    gid_t egid = getegid();
    std::vector<gid_t> groups;

    Saved_Identity()
    {
        int n = getgroups(0, nullptr);
        if (n > 0) {
            groups.resize((size_t)n);
            if (getgroups(n, groups.data()) != n)
                groups.clear();
        }
    }
    void Restore() const
    {
        if (euid == 0 || getuid() != 0)
            return;
        setgroups(groups.size(), groups.data());
        if (setegid(egid) != 0 || seteuid(euid) != 0)
            return;
    }
};

}  // namespace

void Upload_Failed_Log(const char* pszFunction, int nLine, const char* pszFormat, ...)
{
    Saved_Identity saved;
    if (saved.euid != 0)
        ChCurProc_To_Root();
    FILE* log = fopen(Lm_Install_Path("etc/upload_failed.log").c_str(), "a+");
    if (log) {
        fprintf(log, "%s (%d) -->\t\t", pszFunction ? pszFunction : "", nLine);
        va_list args;
        va_start(args, pszFormat);
        vfprintf(log, pszFormat, args);
        va_end(args);
        fclose(log);
    }
    saved.Restore();
}
