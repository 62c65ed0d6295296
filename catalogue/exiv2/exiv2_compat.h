// The one place where the Exiv2 0.27 and 0.28 interfaces differ: owning pointer, integer values, error type.
// Everything else of the system names Exiv2 through these; error codes are named, never numbered.
#pragma once

#include <exiv2/exiv2.hpp>

#include <memory>
#include <string>

#if EXIV2_TEST_VERSION(0, 28, 0)
#define LM_EXIV2_ERROR(name) Exiv2::ErrorCode::name
using Lm_Exiv2_Error = Exiv2::Error;
#else
#define LM_EXIV2_ERROR(name) Exiv2::name
using Lm_Exiv2_Error = Exiv2::AnyError;
#endif

// Owning pointer to an opened image in both versions (0.27 hands out a std::auto_ptr).
using Exiv2_Image_Ptr = std::unique_ptr<Exiv2::Image>;

inline Exiv2_Image_Ptr Lm_Exiv2_Open(const std::string& path)
{
#if EXIV2_TEST_VERSION(0, 28, 0)
    return Exiv2::ImageFactory::open(path, true);
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return Exiv2_Image_Ptr(Exiv2::ImageFactory::open(path, true).release());
#pragma GCC diagnostic pop
#endif
}

// True when a caught error carries the named code.
template <typename Code>
inline bool Lm_Exiv2_Error_Is(const Lm_Exiv2_Error& e, Code code)
{
    return e.code() == code;
}

// A datum's value as an integer (toLong in 0.27, toInt64 in 0.28).
inline long Lm_Exiv2_To_Long(const Exiv2::Metadatum& datum)
{
#if EXIV2_TEST_VERSION(0, 28, 0)
    return (long)datum.toInt64();
#else
    return datum.toLong();
#endif
}

// Process-wide set-up for both versions: BMFF (HEIC, AVIF) on, the XMP toolkit initialised, the log muted
// (0.27 writes warnings about odd files to standard error). Not thread-safe: callers run it once.
inline void Lm_Exiv2_Process_Setup()
{
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true);
#endif
    Exiv2::XmpParser::initialize();
}
