// Loading the metadata readers' module on first use (see exiv2_library.h). The module stays loaded to
// the process's end: Exiv2's and MagickWand's set-up is process-wide.
#include "catalogue/indexing/exiv2_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The module's file: the build puts it in lib/ beside the programs' bin/, which CGI links and the
// host's services reach through /proc/self/exe.
std::string module_path()
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = ".";
    if (n > 0) {
        exe[n] = '\0';
        folder = exe;
        size_t slash = folder.rfind('/');
        folder = slash == std::string::npos ? "." : folder.substr(0, slash);
    }
    return folder + "/../lib/liblumaro_exiv2.so";
}

const Exiv2_Readers* load()
{
    std::string path = module_path();
    // RTLD_LOCAL: nothing else in the process binds to the module's names, nor to Exiv2's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "lumaro: cannot load the metadata readers (%s); no image metadata is read\n", dlerror());
        return nullptr;
    }
    using Table_Call = const Exiv2_Readers* (*)();
    auto table = reinterpret_cast<Table_Call>(dlsym(handle, LM_EXIV2_READERS_SYMBOL));
    const Exiv2_Readers* readers = table ? table() : nullptr;
    if (!readers || readers->nVersion != LM_EXIV2_READERS_VERSION) {
        fprintf(stderr, "lumaro: %s is not this build's metadata readers; no image metadata is read\n",
                path.c_str());
        dlclose(handle);
        return nullptr;
    }
    return readers;
}

}  // namespace

const Exiv2_Readers* Exiv2_Library()
{
    static const Exiv2_Readers* const loaded = load();
    return loaded;
}
