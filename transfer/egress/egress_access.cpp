// egress's answers and its file-access check: the one media an act names must exist, the
// catalogue's access decision (media_access.h) must let the caller read it, and its path must lead
// to the row's own file, no link.
#include "transfer/egress/egress_acts.h"

#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/catalogued_file.h"
#include "catalogue/ops/media_access.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/json_layer.h"

static Cgi_Reply fixed_unexpected()
{
    return Cgi_Body("{\"error_code\":5052}");
}

Cgi_Reply Egress_Error(int nCode, const char* pszMember, int nValue)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get() || Json_Dict_Add_Int(answer, "error_code", nCode) != 0 ||
        (pszMember && Json_Dict_Add_Int(answer, pszMember, nValue) != 0))
        return fixed_unexpected();
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Egress_Refusal(int nCode)
{
    return Egress_Error(nCode);
}

Cgi_Reply Egress_Error_Act(int nCode, const char* pszAct)
{
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get() || Json_Dict_Add_Int(answer, "error_code", nCode) != 0 ||
        Json_Dict_Add_Str(answer, "act", pszAct) != 0)
        return fixed_unexpected();
    return Cgi_Payload(answer.Release());
}

static bool is_busy(int rc)
{
    return rc == -37 || rc == -16;
}

int Check_Share_Permission(const char* pszImageID, const char* pszAlbumID)
{
    int rc = Lm_Visitor_May_Read_Media(pszImageID, pszAlbumID);
    if (rc < 0)
        return rc;
    return rc == 1 ? 0 : -154;
}

// The answers of the access decision (media_access.h).
static Cgi_Reply check_user(const Lm_Caller& caller, Egress_Look eLook, const char* pszImageID, const char* pszPath)
{
    int rc = Lm_User_May_Read_Media(caller.strUser.c_str(), Hostapi_Cgi_Get_User_Auth_Type(),
                                    eLook == EGRESS_LOOK_STAT ? LM_READ_STAT : LM_READ_BIT, pszImageID, pszPath);
    if (rc == 0)
        return Cgi_Reply();
    if (rc == -1)
        return Egress_Error(LM_CGI_UNEXPECTED);
    return Egress_Error(is_busy(rc) ? LM_CGI_BUSY : LM_CGI_NO_PERMISSION);
}

static Cgi_Reply check_visitor(const char* pszImageID, const char* pszAlbumID)
{
    int rc = Check_Share_Permission(pszImageID, pszAlbumID);
    if (rc == 0)
        return Cgi_Reply();
    if (rc == -62)
        return Egress_Error(LM_CGI_NO_SESSION);
    return Egress_Error(is_busy(rc) ? LM_CGI_BUSY : LM_CGI_NO_PERMISSION);
}

Cgi_Reply Egress_Check_File_Access(const Lm_Caller& caller, Egress_Look eLook, Lm_Media_Param& media,
                                   RAIIful_Char_Pointer& pszPath)
{
    // An ID that names no row is a file not found, as the catalogue's lookup answers it.
    if (Cgi_Reply refused =
            Lm_Param_Media_ID("imageID", media, Egress_Refusal, LM_CGI_MISSING_OPTION, LM_CGI_NOT_FOUND))
        return refused;
    int rc = Get_File_Path_From_Id(media.ID(), *pszPath.Out(), 1);
    if (rc < 0 || !pszPath.Get()) {
        if (is_busy(rc))
            return Egress_Error(LM_CGI_BUSY);
        if (rc == -22 || rc == -61 || rc == -153)
            return Egress_Error(LM_CGI_NOT_FOUND);
        return Egress_Error(LM_CGI_UNEXPECTED);
    }
    if (eLook != EGRESS_LOOK_ANY) {
        rc = Check_File(pszPath);
        if (rc == 0)
            return Egress_Error(LM_CGI_NOT_FOUND);
        if (rc != 1)
            return Egress_Error(LM_CGI_UNEXPECTED);
    }
    Cgi_Reply refused =
        caller.blVisitor ? check_visitor(media.ID(), caller.strShareAlbumID.c_str()) : check_user(caller, eLook, media.ID(), pszPath);
    if (refused)
        return refused;
    // The rights were judged on the path; what is sent, zipped or made a thumbnail of must be the
    // row's own file there, never what a link put in its place leads to.
    if (Lm_Check_Catalogued_File(pszPath, media.key.llInode) != 0)
        return Egress_Error(LM_CGI_NOT_FOUND);
    return Cgi_Reply();
}
