// Exiv2's process-wide set-up, once (see exiv2_setup.h).
#include "catalogue/exiv2/exiv2_setup.h"

#include "catalogue/exiv2/exiv2_compat.h"

#include <mutex>

void Lm_Exiv2_Setup_Once()
{
    static std::once_flag once;
    std::call_once(once, [] { Lm_Exiv2_Process_Setup(); });
}
