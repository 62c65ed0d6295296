// MagickWand's header in ImageMagick 6 and 7; the calls used here are the same in both.
// Set-up happens once per process through Image_Metadata_Process_Setup (image_metadata.h).
#pragma once

#if __has_include(<MagickWand/MagickWand.h>)
#include <MagickWand/MagickWand.h>
#else
#include <wand/MagickWand.h>
#endif
