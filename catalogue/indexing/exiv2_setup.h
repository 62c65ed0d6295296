// Exiv2's process-wide set-up, run once per process by every reader that opens files with it.
// A file of its own, apart from the MagickWand readers: a program that reads one thumbnail's size
// with Exiv2 links Exiv2 alone.
#pragma once

// Lm_Exiv2_Process_Setup (exiv2_compat.h) on the first call; later calls do nothing. Thread-safe.
void Lm_Exiv2_Setup_Once();
