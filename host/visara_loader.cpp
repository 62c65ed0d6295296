// Loading libvisara and looking up its exports (see visara_loader.h).
#include "visara_loader.h"

#include "content_event.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

// Works out where libvisara lies and loads it: each Visara_Library owns one dlopen handle, closed
// on destruction, and Symbol looks exports up only while it is open. The path is the environment
// variable when set and non-empty, else the relative path beside the running program.
static std::string library_path()
{
    const char* env = getenv(LM_VISARA_LIB_ENV);
    if (env && *env)
        return env;
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so one byte is kept for it; a failed read leaves the
    // folder ".".
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = ".";
    if (n > 0) {
        exe[n] = '\0';
        folder = exe;
        size_t slash = folder.rfind('/');
        // For "/opt/x/bin/hostctl" the folder is "/opt/x/bin".
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    }
    return folder + "/" LM_VISARA_LIB_RELATIVE;
}

Visara_Library::Visara_Library()
{
    std::string path = library_path();
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        fprintf(stderr, "hostctl: cannot load %s: %s\n", path.c_str(), dlerror());
}

Visara_Library::~Visara_Library()
{
    if (handle_)
        dlclose(handle_);
}

void* Visara_Library::Symbol(const char* name) const
{
    if (!handle_)
        return nullptr;
    void* found = dlsym(handle_, name);
    if (!found)
        fprintf(stderr, "hostctl: libvisara lacks %s\n", name);
    return found;
}
