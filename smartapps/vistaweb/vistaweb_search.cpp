// The natural-language search acts of vistaweb: by text, by an uploaded example image, and the
// thumbnail of that image sent back once. A search may be narrowed to a window of local days.
#include "smartapps/vistaweb/vistaweb_acts.h"

#include "base/root_path.h"
#include "catalogue/ops/timeline.h"
#include "cgi/request_params.h"
#include "host/cgi.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/multipart.h"
#include "host/thumbnail.h"
#include "smart/nli_search.h"

#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

static const Cgi_Answer kSearchFailed[] = {
    {-153, LM_CGI_NOT_SUPPORTED, "NLI search not support."},
    {-61, VW_CGI_NO_SEARCH_IMAGES, "no images available for NLI search."},
    {CGI_BUSY_RESULT, LM_CGI_BUSY, VW_MSG_BUSY},
    {-12, LM_CGI_NO_MEMORY, nullptr},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kWindowFailed[] = {
    {-22, LM_CGI_BAD_PARAMETER, VW_MSG_BAD_MODE},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kThumbnailLoadFailed[] = {
    {-191, VW_CGI_NO_THUMBNAIL, "unsupport file type."},
    {-115, LM_CGI_EXISTS, "thumbnail is adding into progress."},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static const Cgi_Answer kThumbnailFindFailed[] = {
    {-22, LM_CGI_BAD_PARAMETER, "bad parameter."},
    {-2, LM_CGI_NOT_FOUND, "file not exists."},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

static Cgi_Reply unexpected()
{
    return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
}

// The whole time range unless both ends are named; then from the first second of the start's day
// to the last of the end's, in local time.
static Cgi_Reply search_window(long& tStart, long& tEnd)
{
    tStart = 0;
    tEnd = LONG_MAX;
    const char* pszStart = Hostapi_Cgi_Get_Param("startTime");
    const char* pszEnd = Hostapi_Cgi_Get_Param("endTime");
    if (!pszStart || !pszEnd)
        return Cgi_Reply();
    int rc = String_to_Start_End_Time(4, pszStart, 1, tStart);
    if (rc == 0)
        rc = String_to_Start_End_Time(4, pszEnd, 0, tEnd);
    return rc == 0 ? Cgi_Reply() : Cgi_Result(rc, kWindowFailed);
}

// The search and its answer, with the members the act adds before "total".
static Cgi_Reply search(const Lm_Caller& caller, const char* pszKey, int iType, long tStart, long tEnd,
                        const char* pszSearchID)
{
    RAIIful_Json list(Json_List_Init());
    if (!list.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    int rc = NLI_Search(caller.User(), pszKey, iType, tStart, tEnd, list);
    if (rc != 0)
        return Cgi_Result(rc, kSearchFailed);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, LM_MSG_NO_JSON);
    Json_Dict_Add_Bool(answer, "success", true);
    if (pszSearchID)
        Json_Dict_Add_Str(answer, "searchID", pszSearchID);
    Json_Dict_Add_Int(answer, "total", Json_List_Size(list));
    Json_Dict_Add_List(answer, "items", list.Release());
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_NLI_Search_By_Text(const Lm_Caller& caller)
{
    const char* pszKey = Hostapi_Cgi_Get_Param("searchKey");
    if (!pszKey || !*pszKey)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty search keyword");
    Lm_Apply_Timezone_Param();
    long tStart = 0, tEnd = 0;
    if (Cgi_Reply refused = search_window(tStart, tEnd))
        return refused;
    return search(caller, pszKey, 0, tStart, tEnd, nullptr);
}

// The extension of an uploaded file's name that may name a query image: a still image of a format
// the thumbnail service knows (no GIF), and a plain extension; "" when refused.
static std::string query_extension(const char* pszFileName)
{
    const char* pszDot = pszFileName ? strrchr(pszFileName, '.') : nullptr;
    if (!pszDot)
        return std::string();
    int nKind = TN_KIND_NONE;
    char szFormat[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszFileName, nullptr, &nKind, szFormat) < 0 || strcmp(szFormat, "GIF") == 0 ||
        nKind == TN_KIND_NONE || nKind == TN_KIND_VIDEO)
        return std::string();
    std::string ext = pszDot;
    return Vistaweb_Is_Query_Extension(ext) ? ext : std::string();
}

// The query image is kept after the search: getSearchImage sends its thumbnail once, and the
// user's next image search removes it after an hour.
Cgi_Reply Cgi_NLI_Search_By_Image(const Lm_Caller& caller)
{
    const time_t tNow = time(nullptr);
    const std::string id = Vistaweb_Search_ID(caller.strUser, tNow);
    if (Hostapi_Cgi_Multipart_Parse_Until_Upload() != 1)
        return unexpected();
    // The name lives only as long as the part's headers.
    const char* pszFileName = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("filename");
    const std::string name = pszFileName ? pszFileName : "";
    const std::string ext = query_extension(pszFileName ? name.c_str() : nullptr);
    if (ext.empty())
        return Cgi_Error(VW_CGI_BAD_FORMAT, VW_MSG_BAD_FORMAT);
    Vistaweb_Sweep_Old_Query_Images(caller.strUser, tNow);
    const std::string path = VW_QUERY_FOLDER "/" + id + ext;
    int nError = 0;
    if (Vistaweb_Receive_Query_Image(path, &nError) < 0 && nError != 0)
        return nError == -124 ? Cgi_Error(VW_CGI_BAD_FORMAT, VW_MSG_BAD_FORMAT) : unexpected();
    libapp::Thumbnail thumbnail;
    if (thumbnail.Load_with_Physical_Path(path.c_str()) != 0)
        return unexpected();
    Lm_Apply_Timezone_Param();
    long tStart = 0, tEnd = 0;
    if (Cgi_Reply refused = search_window(tStart, tEnd))
        return refused;
    return search(caller, thumbnail.pszpDir, 1, tStart, tEnd, id.c_str());
}

// Sends the thumbnail of the caller's own query image once: the web server sends the file named in
// X-Sendfile (the rooted path, percent-encoded), and the query image is deleted.
Cgi_Reply Cgi_NLI_Get_Search_Image(const Lm_Caller& caller)
{
    const char* pszID = Hostapi_Cgi_Get_Param("searchID");
    if (!pszID || !*pszID)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty search ID.");
    int nSize = 0;
    if (Hostapi_Cgi_Get_Integer_Param("thumbnailSize", &nSize) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "empty thumbnail size.");
    if (nSize != 256 && nSize != 1080)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "unsupported thumbnail size.");
    // Another user's ID, or a name that merely begins like the caller's, finds nothing.
    if (!Vistaweb_Is_Own_Search_ID(caller.strUser, pszID, time(nullptr)))
        return Cgi_Error(LM_CGI_NOT_FOUND, VW_MSG_NO_SEARCH_FILE);
    const std::string path = Vistaweb_Find_Query_Image(pszID);
    if (path.empty())
        return Cgi_Error(LM_CGI_NOT_FOUND, VW_MSG_NO_SEARCH_FILE);
    libapp::Thumbnail thumbnail;
    int rc = thumbnail.Load_with_Physical_Path_Non_Blocking(path.c_str());
    if (rc != 0)
        return Cgi_Result(rc, kThumbnailLoadFailed);
    std::string strThumbnail;
    rc = thumbnail.Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(&strThumbnail,
                                                                            std::to_string(nSize).c_str());
    if (rc != 0)
        return Cgi_Result(rc, kThumbnailFindFailed);
    RAIIful_Char_Pointer pszSendPath;
    if (Url_Encode(Lm_Path(strThumbnail).c_str(), pszSendPath.Out()) != 0 || !pszSendPath.Get())
        return unexpected();
    const std::string strName = strThumbnail.substr(strThumbnail.rfind('/') + 1);
    std::string head = "Content-Disposition: attachment; filename=\"" + strName + "\"\r\n";
    head += std::string("X-Sendfile: ") + pszSendPath.Get() + "\r\n\r\n";
    unlink(Lm_Path(path).c_str());
    return Cgi_Headed(head, "");
}
