// The module's export: the readers' table (see catalogue/indexing/exiv2_library.h). Everything else of
// the module is hidden at its link (catalogue/CMakeLists.txt), so none of its names meets the loading
// program's own.
#include "catalogue/exiv2/exiv2_readers.h"
#include "catalogue/indexing/exiv2_library.h"

extern "C" __attribute__((visibility("default"))) const Exiv2_Readers* Lm_Exiv2_Readers();

const Exiv2_Readers* Lm_Exiv2_Readers()
{
    static const Exiv2_Readers readers = {
        LM_EXIV2_READERS_VERSION,
        lm_exiv2::Image_Metadata_Process_Setup,
        lm_exiv2::Read_Image_Measures,
        lm_exiv2::Get_Image_Resolution_Orientation,
        lm_exiv2::Get_Image_Time,
        lm_exiv2::LM_Read_Image_Metadata,
        lm_exiv2::LM_Read_Image_Metadata_From_Bytes,
        lm_exiv2::Read_Image_Pixel_Size,
        lm_exiv2::Dump_Media_Metadata,
    };
    return &readers;
}
