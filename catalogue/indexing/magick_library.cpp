// Loading MagickWand on first use (see magick_library.h). The library stays loaded to the process's end:
// wands and texts it handed out may outlive any one reader.
#include "catalogue/indexing/magick_library.h"

#include <dlfcn.h>

#include <cstdio>

// The library's run-time name (its soname), set by the build from the library it was configured with.
#ifndef LM_MAGICKWAND_LIBRARY
#error "LM_MAGICKWAND_LIBRARY names the MagickWand shared library (catalogue/CMakeLists.txt)"
#endif

namespace {

template <typename Call>
bool resolve(void* handle, const char* name, Call& call)
{
    call = reinterpret_cast<Call>(dlsym(handle, name));
    if (!call)
        fprintf(stderr, "lumaro: %s lacks %s; images are read without ImageMagick\n", LM_MAGICKWAND_LIBRARY, name);
    return call != nullptr;
}

// Only the set-up calls, which the readers never make themselves.
struct Setup_Calls {
    decltype(&::MagickWandGenesis) MagickWandGenesis;
    decltype(&::SetWarningHandler) SetWarningHandler;
    decltype(&::SetErrorHandler) SetErrorHandler;
};

const Magick_Calls* load()
{
    // RTLD_LOCAL: nothing else in the process may bind to the library's names by accident.
    void* handle = dlopen(LM_MAGICKWAND_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fprintf(stderr, "lumaro: cannot load %s (%s); images are read without ImageMagick\n", LM_MAGICKWAND_LIBRARY,
                dlerror());
        return nullptr;
    }
    static Magick_Calls calls;
    Setup_Calls setup;
    bool found = resolve(handle, "NewMagickWand", calls.NewMagickWand) &&
                 resolve(handle, "DestroyMagickWand", calls.DestroyMagickWand) &&
                 resolve(handle, "MagickRelinquishMemory", calls.MagickRelinquishMemory) &&
                 resolve(handle, "MagickSetFormat", calls.MagickSetFormat) &&
                 resolve(handle, "MagickPingImage", calls.MagickPingImage) &&
                 resolve(handle, "MagickPingImageFile", calls.MagickPingImageFile) &&
                 resolve(handle, "MagickGetImageWidth", calls.MagickGetImageWidth) &&
                 resolve(handle, "MagickGetImageHeight", calls.MagickGetImageHeight) &&
                 resolve(handle, "MagickGetImageOrientation", calls.MagickGetImageOrientation) &&
                 resolve(handle, "MagickGetImageProfile", calls.MagickGetImageProfile) &&
                 resolve(handle, "MagickGetImageProperty", calls.MagickGetImageProperty) &&
                 resolve(handle, "MagickGetImageProperties", calls.MagickGetImageProperties) &&
                 resolve(handle, "MagickWandGenesis", setup.MagickWandGenesis) &&
                 resolve(handle, "SetWarningHandler", setup.SetWarningHandler) &&
                 resolve(handle, "SetErrorHandler", setup.SetErrorHandler);
    if (!found) {
        dlclose(handle);
        return nullptr;
    }
    setup.MagickWandGenesis();
    // MagickCore's default handlers print to standard error; the readers look at results instead.
    setup.SetWarningHandler(nullptr);
    setup.SetErrorHandler(nullptr);
    return &calls;
}

}  // namespace

const Magick_Calls* Magick_Library()
{
    static const Magick_Calls* const loaded = load();
    return loaded;
}
