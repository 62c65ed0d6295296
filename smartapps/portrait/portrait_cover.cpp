// act "face_cover": the group's cover record, the read check on its photo, then the cached crop, or
// a new one cut from the photo's 1080 thumbnail, handed to the web server.
#include "smartapps/portrait/portrait_acts.h"

#include "base/result_codes.h"
#include "catalogue/core/catalogue_path.h"
#include "cgi/request_params.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/thumbnail.h"
#include "smart/facelib.h"
#include "smart/recognition.h"
#include "smart/smartlib.h"

#include <algorithm>
#include <cstdint>
#include <string>

// A photo whose short side is at most this many pixels has a 1080 thumbnail of its own size.
#define PORTRAIT_FULL_SIZE_SIDE 1079

static const Cgi_Answer kCoverAnswers[] = {
    {LM_E_NO_MEMORY, LM_CGI_NO_MEMORY, nullptr},
    {LM_E_NO_ROW, LM_CGI_BAD_PARAMETER, "no data"},
    {LM_E_RETRIES_OUT, LM_CGI_BUSY, "database"},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected"},
};

static const Cgi_Answer kThumbnailAnswers[] = {
    {LM_E_NOT_FOUND, LM_CGI_NOT_FOUND, "tmb"},
    {LM_E_INVALID, LM_CGI_BAD_PARAMETER, "tmb"},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "tmb"},
};

// The record's face box (pixels of the full-size photo).
static Portrait_Box face_box(json_object* ptjCover)
{
    Portrait_Box box;
    Json_Dict_Find_Int(ptjCover, "locx", &box.nX);
    Json_Dict_Find_Int(ptjCover, "locy", &box.nY);
    Json_Dict_Find_Int(ptjCover, "width", &box.nW);
    Json_Dict_Find_Int(ptjCover, "height", &box.nH);
    return box;
}

// From the photo's thumbnail facts: the crop box in its 1080 thumbnail, and that thumbnail's path.
static Cgi_Reply thumbnail_crop(const char* pszPhoto, json_object* ptjCover, Portrait_Box& crop,
                                std::string& strThumbnail)
{
    libapp::Thumbnail thumbnail;
    if (thumbnail.Load_with_Physical_Path_Non_Blocking(pszPhoto) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, "unexpected");
    int nWidth = 0, nHeight = 0, nOrientation = 0;
    if (thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(pszPhoto, &nWidth, &nHeight, &nOrientation) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, "tmb");
    const int nShort = std::min(nWidth, nHeight);
    double dRatio = 1.0;
    if (nShort > PORTRAIT_FULL_SIZE_SIDE) {
        // A thumbnail whose size cannot be read would give a ratio of no meaning.
        const int nThumbnailShort = Get_1080_File_Short_Side(thumbnail.pszpDir);
        if (nThumbnailShort <= 0)
            return Cgi_Error(LM_CGI_UNEXPECTED, "tmb");
        dRatio = (double)nShort / nThumbnailShort;
    }
    Count_Thumbnail_Cover_BBox(dRatio, face_box(ptjCover), crop);
    int rc = thumbnail.Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(&strThumbnail, "ge1080");
    if (rc != 0)
        return Cgi_Result(rc, kThumbnailAnswers);
    return Cgi_Reply();
}

Cgi_Reply Download_Face_Cover(const Lm_Caller& caller)
{
    int nGid = 0;
    if (Cgi_Reply refused = Lm_Param_Int("gid", nGid, nullptr))
        return refused;
    RAIIful_Json cover;
    int rc = Get_User_Group_Cover(caller.User(), (uint64_t)(int64_t)nGid, *cover.Out());
    if (rc != 0)
        return Cgi_Result(rc, kCoverAnswers);
    const char* pszImageID = nullptr;
    if (Json_Dict_Find_Str(cover, "image_id", &pszImageID) != 0 || !pszImageID)
        return Cgi_Result(LM_E_NO_ROW, kCoverAnswers);
    RAIIful_Char_Pointer pszPhoto;
    if (Get_File_Path_From_Id(pszImageID, *pszPhoto.Out(), 1) < 0 || !pszPhoto)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "path");
    // Checked on the photo, not on the crop: a user who may no longer read it loses its cover too.
    if (Check_File_Read_Permission(caller.User(), pszImageID) != 0)
        return Cgi_Error(LM_CGI_NO_PERMISSION, "perm");

    int nFid = 0;
    const char* pszChecksum = "";
    Json_Dict_Find_Int(cover, "fid", &nFid);
    Json_Dict_Find_Str(cover, "checksum", &pszChecksum);
    std::string strName;
    const std::string strCrop = Face_Cover_Cache_Path(pszImageID, nFid, pszChecksum ? pszChecksum : "", strName);
    if (strCrop.empty())
        return Cgi_Error(LM_CGI_UNEXPECTED, "crop");
    // Without a checksum the photo may have changed under the same name: crop it again.
    if (pszChecksum && *pszChecksum && Is_Regular_File(strCrop.c_str()) == 1)
        return Send_File(strCrop.c_str(), strName.c_str());

    Portrait_Box crop;
    std::string strThumbnail;
    if (Cgi_Reply refused = thumbnail_crop(pszPhoto, cover, crop, strThumbnail))
        return refused;
    if (Crop_File(strThumbnail, crop, strCrop) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, "crop");
    return Send_File(strCrop.c_str(), strName.c_str());
}
