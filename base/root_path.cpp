// Where every absolute path of the system really lives (see root_path.h).
// The root is read from the environment on every call, so a test may change it.
#include "base/root_path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

static bool under(const std::string& path, const char* top)
{
    size_t n = strlen(top);
    return path.compare(0, n, top) == 0 && (path.size() == n || path[n] == '/');
}

static bool never_rooted(const std::string& path)
{
    return under(path, "/dev") || under(path, "/bin") || under(path, "/usr/bin") ||
           under(path, "/proc") || under(path, "/sys");
}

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
    if (logical.empty() || logical[0] != '/' || never_rooted(logical))
        return logical;
    std::string root = Lm_Root();
    if (root.empty() || under(logical, root.c_str()))
        return logical;
    return root + logical;
}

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

// The kernel's name of a place opened by one walk of the path; false when /proc cannot tell it.
static bool name_by_descriptor(int fd, char* buf, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, size - 1);
    if (n <= 0 || (size_t)n >= size - 1 || buf[0] != '/')
        return false;
    buf[n] = '\0';
    return true;
}

int Lm_Realpath(const std::string& logical, std::string& resolved)
{
    std::string rooted = Lm_Path(logical);
    // realpath() reads every component as a link, each time walking the path again from the top;
    // one open of the place itself resolves it in a single walk.
    char buf[PATH_MAX];
    int fd = open(rooted.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    bool named = name_by_descriptor(fd, buf, sizeof buf);
    close(fd);
    if (!named && !realpath(rooted.c_str(), buf))
        return -errno;
    resolved = Lm_Unroot(buf);
    return 0;
}
