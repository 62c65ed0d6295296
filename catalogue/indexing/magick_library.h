// ImageMagick's MagickWand, loaded on the first call that needs an image's pixels or its ping, not at
// program start: its ~38 libraries cost a process more than most events do, and few events read an
// image ImageMagick must look at. Only this module names the library; nothing links it.
#pragma once

#include "catalogue/indexing/magick_compat.h"

// The MagickWand calls the readers make, resolved from the loaded library.
struct Magick_Calls {
    decltype(&::NewMagickWand) NewMagickWand;
    decltype(&::DestroyMagickWand) DestroyMagickWand;
    decltype(&::MagickRelinquishMemory) MagickRelinquishMemory;
    decltype(&::MagickSetFormat) MagickSetFormat;
    decltype(&::MagickPingImage) MagickPingImage;
    decltype(&::MagickPingImageFile) MagickPingImageFile;
    decltype(&::MagickGetImageWidth) MagickGetImageWidth;
    decltype(&::MagickGetImageHeight) MagickGetImageHeight;
    decltype(&::MagickGetImageOrientation) MagickGetImageOrientation;
    decltype(&::MagickGetImageProfile) MagickGetImageProfile;
    decltype(&::MagickGetImageProperty) MagickGetImageProperty;
    decltype(&::MagickGetImageProperties) MagickGetImageProperties;
};

// The library's calls, loaded and set up (MagickWandGenesis, no message handlers: readers judge
// results) by the first call in the process, from any thread; later calls return the same. nullptr
// when the library cannot be loaded or lacks a call: the reason goes to standard error once, and the
// readers treat every image as one ImageMagick cannot read.
const Magick_Calls* Magick_Library();
