// How the host's services reach the system: they load libvisara at run time and look its
// exports up by (mangled) name, as the content-event service and the geocoding daemon do.
#pragma once

// The library is taken from $LUMARO_VISARA_LIB, else from ../lib/libvisara.so beside the
// running program (LM_VISARA_LIB_ENV and LM_VISARA_LIB_RELATIVE in content_event.h).
class Visara_Library {
public:
    // Loads the library; a failure is said on standard error and leaves Loaded() false.
    Visara_Library();
    ~Visara_Library();
    Visara_Library(const Visara_Library&) = delete;
    Visara_Library& operator=(const Visara_Library&) = delete;

    bool Loaded() const { return handle_ != nullptr; }
    // The export of that name, or null (said on standard error) when it or the library is missing.
    void* Symbol(const char* name) const;
    template <typename F>
    F Find(const char* name) const
    {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    void* handle_ = nullptr;
};
