// The skeleton of an appliance tree under LUMARO_ROOT (see root_tree.h).
#include "root_tree.h"

#include "root_path.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Calls mkdir on each prefix ending before a '/' and on the whole string, so "/a/b" makes "/a" and
// then "/a/b". An existing folder (EEXIST) is accepted; any other error stops the walk and returns
// -errno.
static int make_dirs(const std::string& real, mode_t mode)
{
    std::string part;
    for (size_t i = 1; i <= real.size(); ++i) {
        if (i != real.size() && real[i] != '/')
            continue;
        part = real.substr(0, i);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
            return -errno;
    }
    return 0;
}

// The link lives under the root, but target is checked and linked exactly as given, without
// Lm_Path. A target that is absent or not executable leaves no link and still counts as success.
static int link_tool(const std::string& name, const std::string& target)
{
    std::string where = Lm_Path("/usr/builtin/bin/" + name);
    if (access(target.c_str(), X_OK) != 0)
        return 0; // not built or not installed: callers that need it fail clearly
    // Removes an old entry first, because symlink fails with EEXIST when the name is taken.
    unlink(where.c_str());
    return symlink(target.c_str(), where.c_str()) == 0 ? 0 : -errno;
}

int Lm_Prepare_Root(const std::string& programs_dir)
{
    static const char* const folders[] = {
        LM_INSTALL_ROOT "/etc/fr", LM_INSTALL_ROOT "/bin", LM_INSTALL_ROOT "/face",
        LM_INSTALL_ROOT "/smart-album/run", LM_INSTALL_ROOT "/smart-album/log",
        "/etc", "/share", "/usr/builtin/bin", "/usr/webman/apps", "/volmain/.@tmp",
        "/var/run", "/volume1",
    };
    // The root itself is made first, so the folders below it can be created.
    std::string root = Lm_Root();
    if (!root.empty()) {
        int rc = make_dirs(root, 0755);
        if (rc < 0)
            return rc;
        // mkdir modes are reduced by the umask, and a root that already existed keeps its mode, so
        // the mode is set again here.
        chmod(root.c_str(), 0755);
    }
    for (const char* folder : folders) {
        int rc = make_dirs(Lm_Path(folder), 0755);
        if (rc < 0)
            return rc;
    }
    // Our stand-ins where they are built, Debian's tools for the rest.
    struct { const char* name; std::string target; } tools[] = {
        {"ffmpeg-mini", programs_dir + "/ffmpeg-mini"},
        {"thumbnail", programs_dir + "/thumbnail"},
        {"magick", "/usr/bin/convert"},
        {"zip", "/usr/bin/zip"},
    };
    // Links are made after the folders because /usr/builtin/bin must exist to hold them; the first
    // failing link stops the rest.
    for (auto& tool : tools) {
        int rc = link_tool(tool.name, tool.target);
        if (rc < 0)
            return rc;
    }
    return 0;
}
