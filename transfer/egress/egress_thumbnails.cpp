// egress's thumbnail acts: a media's thumbnail of a requested size, a video's slide image, and a
// thumbnail waited for; each found through the host's thumbnail handle and sent by its file sender.
#include "transfer/egress/egress_acts.h"

#include "host/cgi.h"
#include "host/media_format.h"
#include "host/thumbnail.h"

#include <unistd.h>

#include <cstring>
#include <string>

// The longest a request waits for a thumbnail or a transcode, in one-second rounds.
#define EGRESS_MAX_WAIT_ROUNDS 60

// A load's answer; empty when the thumbnail is ready.
static Cgi_Reply load_answer(int rc)
{
    if (rc == 0)
        return Cgi_Reply();
    if (rc == -115)
        return Egress_Error(EGRESS_STILL_MAKING);
    if (rc == -191)
        return Egress_Error(EGRESS_NOT_SUPPORTED);
    return Egress_Error_Act(LM_CGI_UNEXPECTED, "load");
}

// The thumbnail a size request names for the last loaded file, handed to the web server.
static Cgi_Reply send_thumbnail(libapp::Thumbnail& handle, const char* pszLength)
{
    std::string strThumb;
    int rc = handle.Find_The_Proper_Thumbnail_By_Preferred_Short_Side_Length(&strThumb, pszLength);
    if (rc == -2)
        return Egress_Error(LM_CGI_NOT_FOUND);
    if (rc == -22)
        return Egress_Error(LM_CGI_BAD_PARAMETER);
    if (rc != 0)
        return Egress_Error_Act(LM_CGI_UNEXPECTED, "thumbnail");
    if (Download_A_Single_File(strThumb.c_str()) != 0)
        return Egress_Error_Act(LM_CGI_UNEXPECTED, "download");
    return Cgi_Reply();
}

static Cgi_Reply send_slide(const libapp::Thumbnail& handle)
{
    if (!handle.pszpDir[0])
        return Egress_Error(LM_CGI_UNEXPECTED);
    std::string strSlide = std::string(handle.pszpDir) + "/slides.jpg";
    if (Download_A_Single_File(strSlide.c_str()) != 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    return Cgi_Reply();
}

// "eq" asks for one of the two thumbnails the host makes; the sizes the front end asks for map to
// them. Other comparison words pass on as the request wrote them.
static Cgi_Reply size_request(std::string& strLength)
{
    const char* pszLength = nullptr;
    if (Cgi_Reply refused =
            Lm_Param_Text("preferred_short_side_length", pszLength, Egress_Refusal, LM_CGI_MISSING_OPTION))
        return refused;
    libapp::Preferred_Short_Side_Length_Parser parser;
    if (parser.Parse(pszLength) != 0)
        return Egress_Error(LM_CGI_BAD_PARAMETER);
    strLength = pszLength;
    if (parser.Preferred != "eq")
        return Cgi_Reply();
    switch (parser.Value) {
    case 128:
    case 256:
    case 512:
        strLength = "256";
        return Cgi_Reply();
    case 720:
    case 1080:
    case 2160:
        strLength = "1080";
        return Cgi_Reply();
    default:
        return Egress_Error(LM_CGI_BAD_PARAMETER);
    }
}

Cgi_Reply Download_Thumbnail_from_Inode(const Lm_Caller& caller)
{
    Lm_Media_Param media;
    RAIIful_Char_Pointer pszPath;
    if (Cgi_Reply refused = Egress_Check_File_Access(caller, EGRESS_LOOK_EXISTING, media, pszPath))
        return refused;
    std::string strLength;
    if (Cgi_Reply refused = size_request(strLength))
        return refused;
    libapp::Thumbnail handle;
    if (Cgi_Reply refused = load_answer(handle.Load_with_Physical_Path_Non_Blocking(pszPath)))
        return refused;
    return send_thumbnail(handle, strLength.c_str());
}

// The file-access check of the media the request names, then its media kind; an error answer when
// the caller may not read it or the host cannot tell its kind.
static Cgi_Reply checked_media(const Lm_Caller& caller, RAIIful_Char_Pointer& pszPath, int& nKind)
{
    Lm_Media_Param media;
    if (Cgi_Reply refused = Egress_Check_File_Access(caller, EGRESS_LOOK_EXISTING, media, pszPath))
        return refused;
    char szFormat[TN_FORMAT_SIZE] = "";
    if (TN_File_Format_Type(pszPath, nullptr, &nKind, szFormat) < 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    return Cgi_Reply();
}

Cgi_Reply Download_Video_Slide_from_Inode(const Lm_Caller& caller)
{
    RAIIful_Char_Pointer pszPath;
    int nKind = TN_KIND_NONE;
    if (Cgi_Reply refused = checked_media(caller, pszPath, nKind))
        return refused;
    if (nKind != TN_KIND_VIDEO)
        return Egress_Error(EGRESS_NOT_SUPPORTED);
    libapp::Thumbnail handle;
    int rc = handle.Load_with_Physical_Path_Non_Blocking(pszPath);
    if (rc == -115)
        return Egress_Error(EGRESS_STILL_MAKING);
    if (rc == -191)
        return Egress_Error(EGRESS_NOT_SUPPORTED);
    if (rc != 0)
        return Egress_Error(LM_CGI_UNEXPECTED, "return", rc);
    return send_slide(handle);
}

// The rounds a request may wait: the request's "wait_timeout" below the limit, else the limit.
static int wait_rounds()
{
    int nWait = Lm_Param_Int_Or("wait_timeout", EGRESS_MAX_WAIT_ROUNDS);
    return nWait < EGRESS_MAX_WAIT_ROUNDS ? nWait : EGRESS_MAX_WAIT_ROUNDS;
}

Cgi_Reply Download_Generate_Thumbnail_Immediately(const Lm_Caller& caller)
{
    RAIIful_Char_Pointer pszPath;
    int nKind = TN_KIND_NONE;
    if (Cgi_Reply refused = checked_media(caller, pszPath, nKind))
        return refused;
    if (nKind == TN_KIND_NONE)
        return Egress_Error(EGRESS_NOT_SUPPORTED);
    int nRounds = wait_rounds();
    libapp::Thumbnail handle;
    handle.lo.bIgnoreThumbnailSchedule = true;
    // A ready thumbnail answers at once; only one still being made is waited for, a second a round.
    int rc = handle.Load_with_Physical_Path_Non_Blocking(pszPath);
    for (int i = 0; i < nRounds && rc == -115; ++i) {
        sleep(1);
        rc = handle.Load_with_Physical_Path_Non_Blocking(pszPath);
    }
    if (Cgi_Reply refused = load_answer(rc))
        return refused;
    if (const char* pszLength = Lm_Param_Optional("preferred_short_side_length"))
        return send_thumbnail(handle, pszLength);
    if (nKind == TN_KIND_IMAGE || nKind == TN_KIND_RAW)
        return Egress_Error(LM_CGI_MISSING_OPTION);
    return send_slide(handle);
}
