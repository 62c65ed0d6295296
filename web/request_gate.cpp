// The session, visitor and upgrade steps of every lumaro request. Nothing here touches the
// catalogue before the upgrade gate has passed.
#include "web/request_gate.h"

#include "catalogue/ops/access_checks.h"
#include "web/answers.h"
#include "host/cgi.h"
#include "catalogue/indexing/db_upgrade.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "catalogue/core/lmsharelib.h"

#include <cstdlib>
#include <cstring>

// The acts a share-link visitor may use, and the administrator acts.
static const char* const kShareLinkActs[] = {"albumTimespan", "listAlbumMedia", "getMediaInfo"};
// Both lists are matched exactly and case by case; any act in neither list, including a misspelt
// one, falls to the logged-in user class.
static const char* const kAdminActs[] = {"setFRstatus", "setSRstatus"};

Lm_Session_Class Get_Act_Session_Class(const char* pszAct)
{
    // A request with no act still needs a logged-in user's session.
    if (!pszAct)
        return LM_SESSION_USER;
    for (const char* name : kShareLinkActs)
        if (strcmp(pszAct, name) == 0)
            return LM_SESSION_SHARE_LINK;
    for (const char* name : kAdminActs)
        if (strcmp(pszAct, name) == 0)
            return LM_SESSION_ADMIN;
    return LM_SESSION_USER;
}

int Is_Secured()
{
    // An absent HTTPS variable, or any other value such as "ON" or "1", gives 0.
    const char* pszHttps = getenv("HTTPS");
    return pszHttps && strcmp(pszHttps, "on") == 0 ? 1 : 0;
}

// A missing user name becomes the empty string, and the visitor flag is cleared, so a revived user
// session never keeps a visitor's album binding.
static void take_user(Lm_Caller& caller)
{
    const char* pszUser = Hostapi_Cgi_Get_User();
    caller.strUser = pszUser ? pszUser : "";
    caller.blAdmin = Hostapi_Cgi_Is_Admin() == 1;
    caller.blVisitor = false;
}

// The visitor's session: the album's cookie must name a live session of that very album.
static int revive_visitor(Lm_Caller& caller)
{
    // An absent shareAlbumId and an empty one both refuse, before any cookie is read.
    const char* pszAlbumID = Hostapi_Cgi_Get_Param("shareAlbumId");
    if (!pszAlbumID || !*pszAlbumID)
        return -1;
    RAIIful_Char_Pointer pszSessionID;
    // The session ID comes from the request's header for that album; a failed lookup or a null ID
    // both refuse.
    if (Get_AlbumID_SessionID_From_HTTP_Header(pszAlbumID, pszSessionID.Out()) < 0 || !pszSessionID)
        return -1;
    if (Revive_Share_Link_Session(pszAlbumID, pszSessionID) < 0)
        return -1;
    // The session's album is the only album this request may open.
    const char* pszNamed = Hostapi_Cgi_Get_Param("albumId");
    // The check runs only when albumId is sent; a request without it passes, bound to its
    // session's album.
    if (pszNamed && strcmp(pszNamed, pszAlbumID) != 0)
        return -1;
    // The user name is cleared as well as the flag set, so handlers that test strUser.empty()
    // refuse a visitor too.
    caller.strUser.clear();
    caller.blAdmin = false;
    caller.blVisitor = true;
    caller.strShareAlbumID = pszAlbumID;
    return 0;
}

int Lm_Revive_Caller(const char* pszAct, Lm_Caller& caller)
{
    // For a share-link act, a logged-in user's session is tried first; only when it fails is the
    // visitor cookie tried, so a user who also holds a share cookie is treated as a user.
    switch (Get_Act_Session_Class(pszAct)) {
    case LM_SESSION_SHARE_LINK:
        if (Hostapi_Cgi_Revive_Session(0) == 0) {
            take_user(caller);
            return 0;
        }
        if (revive_visitor(caller) == 0)
            return 0;
        Cgi_Print_Session_Error();
        return -1;
    case LM_SESSION_ADMIN: {
        int rc = Hostapi_Cgi_Revive_Session(1);
        if (rc == 0) {
            take_user(caller);
            return 0;
        }
        // A revive result of -1 answers 5000 no permission; every other failure answers the
        // session error.
        if (rc == -1)
            Cgi_Print_Error(LM_CGI_NO_PERMISSION);
        else
            Cgi_Print_Session_Error();
        return -1;
    }
    // The user class leaves the switch and takes the common path below.
    case LM_SESSION_USER:
        break;
    }
    if (Hostapi_Cgi_Revive_Session(0) != 0) {
        Cgi_Print_Session_Error();
        return -1;
    }
    take_user(caller);
    return 0;
}

int Lm_Check_Upgrade_Gate()
{
    int nTarget = 0;
    // Result 1 lets the request go on; 0, -11 and -162 each print their own answer, the 0 and -162
    // answers carrying nTarget as target_version.
    int rc = Is_Database_Upgrading_Complete(nTarget);
    switch (rc) {
    case 1:
        return 0;
    case 0:
        Cgi_Print_Error_Msg_Num(LM_CGI_UPGRADING, "target_version", nTarget);
        break;
    case -11:
        Cgi_Print_Error(LM_CGI_UPGRADE_LOCK);
        break;
    case -162:
        Cgi_Print_Error_Msg_Num(LM_CGI_UPGRADE_FAILED, "target_version", nTarget);
        break;
    default:
        Cgi_Print_Error(LM_CGI_UNEXPECTED);
        break;
    }
    return -1;
}

int Lm_Caller_May_Name_Album(const Lm_Caller& caller, const char* pszAlbumID)
{
    // A logged-in user may name any album here; the handler checks the user's own rights.
    if (!caller.blVisitor)
        return 1;
    return pszAlbumID && caller.strShareAlbumID == pszAlbumID ? 1 : 0;
}

int Lm_Caller_May_Name_Media(const Lm_Caller& caller, const char* pszMediaID)
{
    if (!caller.blVisitor)
        return 1;
    // A visitor naming no media is refused rather than passed.
    if (!pszMediaID)
        return 0;
    // The library's result is handed back as it is: 1, 0 or a negative error.
    return Check_File_In_Valid_Share_Link_Album(pszMediaID, caller.strShareAlbumID.c_str());
}

int Lm_Check_Visitor_Media(const Lm_Caller& caller)
{
    // Only visitors are checked, and a visitor request without mediaId passes this step.
    if (!caller.blVisitor)
        return 0;
    const char* pszMediaID = Hostapi_Cgi_Get_Param("mediaId");
    if (!pszMediaID)
        return 0;
    int rc = Lm_Caller_May_Name_Media(caller, pszMediaID);
    if (rc == 1)
        return 0;
    // 0 answers no permission; a busy result, -22 and any other error each get their own answer,
    // the last with the result as its number.
    if (rc == 0)
        Cgi_Print_Error_Msg(LM_CGI_NO_PERMISSION, "no permission");
    else if (Cgi_Is_Busy_Result(rc))
        Cgi_Print_Error_Msg(LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT);
    else if (rc == -22)
        Cgi_Print_Error_Msg(LM_CGI_BAD_PARAMETER, "image ID error.");
    else
        Cgi_Print_Error_Msg_Num(LM_CGI_UNEXPECTED, "unexpected error: share permission", rc);
    return -1;
}
