// Loading the metadata readers' module on first use (see exiv2_library.h). The module stays loaded to
// the process's end: Exiv2's and MagickWand's set-up is process-wide.
#include "catalogue/indexing/exiv2_library.h"

#include "base/run_argv.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

namespace {

#define LM_EXIV2_MODULE "liblumaro_exiv2.so"

// The module's file: beside the shared library that holds this loader (libvisara, wherever the host
// or a daemon's copy of its program loads it from), else in lib/ beside the program's own bin/ (CGI
// links to the programs resolve to the programs' folder).
std::string module_path()
{
    Dl_info info;
    link_map* holder = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&Exiv2_Library), &info, reinterpret_cast<void**>(&holder),
                RTLD_DL_LINKMAP) != 0 &&
        holder && holder->l_name && holder->l_name[0]) {
        std::string library = holder->l_name;
        size_t slash = library.rfind('/');
        return (slash == std::string::npos ? std::string(".") : library.substr(0, slash)) + "/" LM_EXIV2_MODULE;
    }
    std::string folder = Lm_Own_Folder();
    return (folder.empty() ? std::string(".") : folder) + "/../lib/" LM_EXIV2_MODULE;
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
