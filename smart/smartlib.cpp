// Smart albums of libvisara on the smart-album database: one manager per call, built before any
// argument is judged, and each manager result judged by its absolute value (0 and 101 success).
#include "smart/smartlib.h"

#include "catalogue/core/catalogue_path.h"
#include "host/host_util.h"
#include "host/shares.h"

int Check_File_Read_Permission(const char* pszUser, const char* pszImgID)
{
    RAIIful_Char_Pointer path;
    int rc = Get_File_Path_From_Id(pszImgID, *path.Out(), 1);
    if (rc < 0)
        return rc;
    if (Check_File(path) != 1)
        return -61;
    int permission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, path, &permission) < 0)
        return -1;
    return (permission & 1) ? 0 : -1;
}
