// Where every absolute path of the system really lives (see root_path.h).
// The root is read from the environment on every call, so a test may change it.
#include "root_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

// True when path is top itself or lies below it; the '/' test keeps "/devices" from counting as
// under "/dev". For example, top "/usr/bin" matches "/usr/bin/zip" because the character at index
// 8 is '/'.
static bool under(const std::string& path, const char* top)
{
    size_t n = strlen(top);
    return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

// Device, binary and kernel trees are shared with the host, so Lm_Path returns them without the
// root.
static bool never_rooted(const std::string& path)
{
    return under(path, "/dev") || under(path, "/bin") || under(path, "/usr/bin") ||
           under(path, "/proc") || under(path, "/sys");
}

// Trailing slashes are stripped, so "/tmp/r//" becomes "/tmp/r". An unset, empty or "/" value
// gives "", which callers read as no redirection.
std::string Lm_Root()
{
    const char* env = getenv("LUMARO_ROOT");
    if (!env || !*env)
        return std::string();
    std::string root(env);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root == "/" ? std::string() : root;
}

std::string Lm_Path(const std::string& logical)
{
    // Empty and relative paths pass unchanged, because only absolute paths are redirected.
    if (logical.empty() || logical[0] != '/' || never_rooted(logical))
        return logical;
    std::string root = Lm_Root();
    // A path already under the root is returned as is, so mapping twice never doubles the prefix.
    // With root "/tmp/r", "/etc/x" becomes "/tmp/r/etc/x", and that result maps to itself.
    if (root.empty() || under(logical, root.c_str()))
        return logical;
    return root + logical;
}

// Inverse of Lm_Path: the root's own path maps to "/", and paths outside the root come back
// unchanged.
std::string Lm_Unroot(const std::string& real)
{
    std::string root = Lm_Root();
    if (root.empty() || !under(real, root.c_str()))
        return real;
    std::string rest = real.substr(root.size());
    return rest.empty() ? std::string("/") : rest;
}

std::string Lm_Install_Path(const std::string& rel)
{
    return Lm_Path(std::string(LM_INSTALL_ROOT "/") + rel);
}

// Resolves the rooted path, so links are followed in the real tree, then hands back the logical
// form; a failure gives -errno.
int Lm_Realpath(const std::string& logical, std::string& resolved)
{
    char buf[PATH_MAX];
    if (!realpath(Lm_Path(logical).c_str(), buf))
        return -errno;
    resolved = Lm_Unroot(buf);
    return 0;
}
