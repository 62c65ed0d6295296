// Exiv2's process-wide set-up, run once per process by every reader that opens files with it.
#pragma once

// Lm_Exiv2_Process_Setup (exiv2_compat.h) on the first call; later calls do nothing. Thread-safe.
void Lm_Exiv2_Setup_Once();
