// egress's answers and its file-access check: who may read the one media an act names, a user by
// the host's rights or an album shared with him, a visitor only within its link album.
#include "transfer/egress/egress_acts.h"

#include "base/root_path.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/ops/access_checks.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/json_layer.h"
#include "host/shares.h"
#include "host/user_switch.h"

#include <sys/stat.h>

#include <cerrno>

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
    int rc = Check_File_In_Valid_Share_Link_Album(pszImageID, pszAlbumID);
    if (rc < 0)
        return rc;
    return rc == 1 ? 0 : -154;
}

// A user without a right of his own through the host may still have received the media in an
// album shared with users.
static Cgi_Reply check_login_share(const char* pszImageID, const char* pszUser)
{
    int rc = Check_File_Login_Share_Permission(pszImageID, pszUser);
    if (rc == 1)
        return Cgi_Reply();
    return Egress_Error(is_busy(rc) ? LM_CGI_BUSY : LM_CGI_NO_PERMISSION);
}

// The stat as the user: only a refusal (EACCES) counts against him; a missing file is the
// transcode state's answer.
static Cgi_Reply stat_as_user(const char* pszImageID, const char* pszUser, const char* pszPath)
{
    if (ChCurProc_Uid_and_Gid(Hostapi_Cgi_Get_User_Auth_Type(), pszUser) < 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    struct stat st;
    int rc = stat(Lm_Path(pszPath).c_str(), &st);
    int nErrno = errno;
    if (ChCurProc_To_Root() < 0)
        return Egress_Error(LM_CGI_UNEXPECTED);
    if (rc != 0 && nErrno == EACCES)
        return check_login_share(pszImageID, pszUser);
    return Cgi_Reply();
}

static Cgi_Reply check_user(const char* pszUser, Egress_Look eLook, const char* pszImageID, const char* pszPath)
{
    int nPrivilege = HOST_PRIVILEGE_NONE;
    if (Hostapi_Get_Share_Privilege(pszUser, 1, pszPath, &nPrivilege) != 0 || nPrivilege == HOST_PRIVILEGE_NONE)
        return check_login_share(pszImageID, pszUser);
    if (eLook == EGRESS_LOOK_STAT)
        return stat_as_user(pszImageID, pszUser, pszPath);
    int nPermission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, pszPath, &nPermission) != 0 ||
        !(nPermission & HOST_PERMISSION_READ))
        return Egress_Error(LM_CGI_NO_PERMISSION);
    return Cgi_Reply();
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

Cgi_Reply Egress_Check_File_Access(const Lm_Caller& caller, Egress_Look eLook, const char*& pszImageID,
                                   RAIIful_Char_Pointer& pszPath)
{
    pszImageID = Hostapi_Cgi_Get_Param("imageID");
    if (!pszImageID)
        return Egress_Error(LM_CGI_MISSING_OPTION);
    int rc = Get_File_Path_From_Id(pszImageID, *pszPath.Out(), 1);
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
    if (!caller.blVisitor)
        return check_user(caller.strUser.c_str(), eLook, pszImageID, pszPath);
    return check_visitor(pszImageID, caller.strShareAlbumID.c_str());
}
