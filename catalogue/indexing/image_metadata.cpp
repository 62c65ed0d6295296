// The metadata readers of image_metadata.h, called through their module (exiv2_library.h). Without the
// module each answers as for a file no reader can open.
#include "catalogue/indexing/image_metadata.h"

#include "base/result_codes.h"
#include "catalogue/indexing/exiv2_library.h"

// When the module is not available, setup does nothing.
void Image_Metadata_Process_Setup()
{
    if (const Exiv2_Readers* readers = Exiv2_Library())
        readers->Setup();
}

void Read_Image_Measures(const char* pszFile, Lm_Image_Measures& tMeasures)
{
    // Reset first, so without the module the caller gets default measures.
    tMeasures = Lm_Image_Measures();
    if (const Exiv2_Readers* readers = Exiv2_Library())
        readers->Read_Image_Measures(pszFile, tMeasures);
}

int Get_Image_Resolution_Orientation(const char* pszpFile, int& ipWidthBuf, int& ipHeightBuf,
                                     int& idOrientationBuf)
{
    const Exiv2_Readers* readers = Exiv2_Library();
    if (readers)
        return readers->Get_Image_Resolution_Orientation(pszpFile, ipWidthBuf, ipHeightBuf, idOrientationBuf);
    // Without the module the outputs are set to 0, 0 and -1, and LM_E_UNREADABLE is returned.
    ipWidthBuf = 0;
    ipHeightBuf = 0;
    idOrientationBuf = -1;
    return LM_E_UNREADABLE;
}

int Get_Image_Time(const char* pszFile, int& nYear, int& nMonth, int& bTimezone)
{
    const Exiv2_Readers* readers = Exiv2_Library();
    // Without the module, LM_E_NO_ROW is returned and the outputs are left untouched.
    return readers ? readers->Get_Image_Time(pszFile, nYear, nMonth, bTimezone) : LM_E_NO_ROW;
}

int LM_Read_Image_Metadata(const char* pszFile, int idReadMetadataType, LM_Image_Metadata& oInfo)
{
    // The null check runs before the module is loaded, so a null path gives LM_E_INVALID either
    // way.
    if (!pszFile)
        return LM_E_INVALID;
    if (const Exiv2_Readers* readers = Exiv2_Library())
        return readers->Read_Image_Metadata(pszFile, idReadMetadataType, oInfo);
    oInfo = LM_Image_Metadata();
    return LM_E_UNREADABLE;
}

int LM_Read_Image_Metadata_From_Bytes(const char* pszFile, int idReadMetadataType, const unsigned char* pData,
                                      size_t cbData, LM_Image_Metadata& oInfo)
{
    // Both the name and the bytes must be given. cbData is passed on unchecked.
    if (!pszFile || !pData)
        return LM_E_INVALID;
    if (const Exiv2_Readers* readers = Exiv2_Library())
        return readers->Read_Image_Metadata_From_Bytes(pszFile, idReadMetadataType, pData, cbData, oInfo);
    oInfo = LM_Image_Metadata();
    return LM_E_UNREADABLE;
}

int Read_Image_Pixel_Size(const char* pszRealPath, int& nWidth, int& nHeight)
{
    const Exiv2_Readers* readers = Exiv2_Library();
    // Without the module, LM_E_FAILED is returned and the width and height are left untouched.
    return readers ? readers->Read_Image_Pixel_Size(pszRealPath, nWidth, nHeight) : LM_E_FAILED;
}
