// The embedded metadata of one media file (see media_metadata_dump.h), read by the metadata readers'
// module (catalogue/indexing/exiv2_library.h).
#include "catalogue/ops/media_metadata_dump.h"

#include "base/result_codes.h"
#include "catalogue/indexing/exiv2_library.h"

int Dump_Media_Metadata(const char* pszFile, int blHeic, json_object* ptjoOut)
{
    if (!pszFile || !ptjoOut)
        return LM_E_INVALID;
    const Exiv2_Readers* readers = Exiv2_Library();
    return readers ? readers->Dump_Media_Metadata(pszFile, blHeic, ptjoOut) : LM_E_UNREADABLE;
}
