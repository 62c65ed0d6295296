// The act, session, visitor and upgrade steps of every request, read from the program's act row.
// Nothing here touches the catalogue before the upgrade gate has passed.
#include "cgi/request_gate.h"

#include "cgi/cgi_process.h"
#include "base/kill_point.h"
#include "catalogue/core/lmsharelib.h"
#include "catalogue/indexing/db_upgrade.h"
#include "catalogue/ops/media_access.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/host_util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

const Lm_Act* Lm_Find_Act(const Lm_Act_Table& acts, const char* pszAct)
{
    if (!pszAct)
        return nullptr;
    for (const Lm_Act& act : acts)
        if (strcmp(act.pszAct, pszAct) == 0)
            return &act;
    return nullptr;
}

Lm_Admits Lm_Act_Admits(const Lm_Program& program, const Lm_Act* ptAct)
{
    return ptAct ? ptAct->eAdmits : program.eUnknownAdmits;
}

// A refusal of the gate itself, in the program's form.
static Cgi_Reply refusal(const Lm_Program& program, int nCode)
{
    return program.eForm == LM_FORM_BARE ? Cgi_Bare_Error(nCode) : Cgi_Error(nCode);
}

int Is_Secured()
{
    const char* pszHttps = getenv("HTTPS");
    return pszHttps && strcmp(pszHttps, "on") == 0 ? 1 : 0;
}

// The user of the session just revived; false when there is none.
static bool take_user(Lm_Caller& caller)
{
    const char* pszUser = Hostapi_Cgi_Get_User();
    if (!pszUser)
        return false;
    caller.strUser = pszUser;
    caller.blAdmin = Hostapi_Cgi_Is_Admin() == 1;
    caller.blVisitor = false;
    return true;
}

// A user's session: 0 with the caller taken, else the session's failure (1 for a revived session
// without a user). With LM_GATE_SESSION_BY_SID the request must name it in "sid" too (-2 without).
static int revive_user(const Lm_Program& program, int blAdmin, Lm_Caller& caller)
{
    if ((program.uSteps & LM_GATE_SESSION_BY_SID) && !Hostapi_Cgi_Get_Param("sid"))
        return -2;
    int rc = Hostapi_Cgi_Revive_Session(blAdmin);
    if (rc != 0)
        return rc;
    return take_user(caller) ? 0 : 1;
}

int Lm_Revive_Visitor(Lm_Caller& caller)
{
    const char* pszAlbumID = Hostapi_Cgi_Get_Param("shareAlbumId");
    if (!pszAlbumID || !*pszAlbumID)
        return -1;
    // The album ID is no secret; the link's token is, and every visitor request names it, so that a
    // cookie alone never stands for the link.
    Lm_Link_Record link;
    if (Read_Share_Link_Record(pszAlbumID, link) != 0 ||
        Share_Link_Token_Matches(link, Hostapi_Cgi_Get_Param(LM_VISITOR_TOKEN_PARAMETER)) != 1)
        return -1;
    RAIIful_Char_Pointer pszSessionID;
    if (Revive_Share_Link_Session_From_Cookie(link, Hostapi_Cgi_Get_Cookies(pszAlbumID), pszSessionID.Out()) < 0 ||
        !pszSessionID)
        return -1;
    caller.strUser.clear();
    caller.blAdmin = false;
    caller.blVisitor = true;
    caller.strShareAlbumID = pszAlbumID;
    caller.strShareSession = pszSessionID.Get();
    return 0;
}

// The session step: revives the caller the act admits into caller.
static Cgi_Reply revive_caller(const Lm_Program& program, Lm_Admits eAdmits, Lm_Caller& caller)
{
    int rc = 0;
    switch (eAdmits) {
    case LM_ADMITS_ANYONE:
        return Cgi_Reply();
    case LM_ADMITS_VISITOR:
        if (revive_user(program, 0, caller) == 0 || Lm_Revive_Visitor(caller) == 0)
            return Cgi_Reply();
        return refusal(program, LM_CGI_NO_SESSION);
    case LM_ADMITS_ADMIN:
        if ((rc = revive_user(program, 1, caller)) == 0)
            return Cgi_Reply();
        return refusal(program, rc == -1 ? LM_CGI_NO_PERMISSION : LM_CGI_NO_SESSION);
    case LM_ADMITS_USER:
        break;
    }
    if ((rc = revive_user(program, 0, caller)) == 0)
        return Cgi_Reply();
    return refusal(program, rc == HOST_SESSION_DISABLED ? program.nDisabledCode : LM_CGI_NO_SESSION);
}

// The session's album is the only album a visitor's request may open; read once the whole request
// is, so that an album named in the body counts too.
static Cgi_Reply check_visitor_album(const Lm_Caller& caller)
{
    if (!caller.blVisitor)
        return Cgi_Reply();
    const char* pszNamed = Hostapi_Cgi_Get_Param("albumId");
    if (pszNamed && caller.strShareAlbumID != pszNamed)
        return Cgi_Error(LM_CGI_NO_SESSION);
    return Cgi_Reply();
}

Cgi_Reply Lm_Check_Upgrade_Gate()
{
    int nTarget = 0;
    switch (Is_Database_Upgrading_Complete(nTarget)) {
    case 1:
        return Cgi_Reply();
    case 0:
        return Cgi_Error_Num(LM_CGI_UPGRADING, "target_version", nTarget);
    case -11:
        return Cgi_Error(LM_CGI_UPGRADE_LOCK);
    case -162:
        return Cgi_Error_Num(LM_CGI_UPGRADE_FAILED, "target_version", nTarget);
    default:
        return Cgi_Error(LM_CGI_UNEXPECTED);
    }
}

int Lm_Caller_May_Name_Album(const Lm_Caller& caller, const char* pszAlbumID)
{
    if (!caller.blVisitor)
        return 1;
    return pszAlbumID && caller.strShareAlbumID == pszAlbumID ? 1 : 0;
}

int Lm_Caller_May_Name_Media(const Lm_Caller& caller, const char* pszMediaID)
{
    if (!caller.blVisitor)
        return 1;
    if (!pszMediaID)
        return 0;
    return Lm_Visitor_May_Read_Media(pszMediaID, caller.strShareAlbumID.c_str());
}

static const Cgi_Answer kMediaCheckFailed[] = {
    {CGI_BUSY_RESULT, LM_CGI_BUSY, LM_MSG_DB_BUSY_SHORT},
    {-22, LM_CGI_BAD_PARAMETER, "image ID error."},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, "unexpected error: share permission", true},
};

// The visitor's media step, after the upgrade gate: a media a visitor names (`mediaId`) must lie
// in the album of its session.
static Cgi_Reply check_visitor_media(const Lm_Caller& caller)
{
    if (!caller.blVisitor)
        return Cgi_Reply();
    const char* pszMediaID = Hostapi_Cgi_Get_Param("mediaId");
    if (!pszMediaID)
        return Cgi_Reply();
    int rc = Lm_Caller_May_Name_Media(caller, pszMediaID);
    if (rc == 1)
        return Cgi_Reply();
    if (rc == 0)
        return Cgi_Error(LM_CGI_NO_PERMISSION, "no permission");
    return Cgi_Result(rc, kMediaCheckFailed);
}

// The method step: "Allow" names what the program takes.
static Cgi_Reply check_method(const Lm_Program& program)
{
    const char* pszMethod = getenv("REQUEST_METHOD");
    const bool blFiles = program.uSteps & LM_GATE_SERVES_FILES;
    // A run without a web server (no method at all) is a GET.
    if (!pszMethod || strcmp(pszMethod, "GET") == 0 || strcmp(pszMethod, "POST") == 0 ||
        (blFiles && strcmp(pszMethod, "HEAD") == 0))
        return Cgi_Reply();
    return Cgi_Headed(blFiles ? "Status: 405 Method Not Allowed\r\nAllow: GET, HEAD, POST\r\n\r\n"
                              : "Status: 405 Method Not Allowed\r\nAllow: GET, POST\r\n\r\n",
                      "");
}

// "scheme://host[:port]" lower-cased, the port left out when it is the scheme's default; empty
// for a text that names no http or https origin ("null" included).
static std::string origin_of(const std::string& strUrl)
{
    std::string text;
    for (char c : strUrl)
        text += (char)tolower((unsigned char)c);
    size_t at = text.find("://");
    if (at == std::string::npos)
        return "";
    const std::string scheme = text.substr(0, at);
    if (scheme != "http" && scheme != "https")
        return "";
    size_t end = text.find_first_of("/?#", at + 3);
    std::string host = text.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    // Credentials before the host make another origin look like this one to a careless reader.
    if (host.empty() || host.find('@') != std::string::npos)
        return "";
    const std::string default_port = scheme == "https" ? ":443" : ":80";
    const size_t n = default_port.size();
    if (host.size() > n && host.compare(host.size() - n, n, default_port) == 0)
        host.erase(host.size() - n);
    return scheme + "://" + host;
}

// Whether the request names a page of another origin than its own (HTTPS and HTTP_HOST): its
// Origin, or without one its Referer. A request naming neither was sent by no page.
static bool from_foreign_page(void)
{
    const char* pszOrigin = getenv("HTTP_ORIGIN");
    const char* pszNamed = pszOrigin && *pszOrigin ? pszOrigin : getenv("HTTP_REFERER");
    if (!pszNamed || !*pszNamed)
        return false;
    const char* pszHost = getenv("HTTP_HOST");
    if (!pszHost || !*pszHost)
        return true;
    const std::string own = origin_of(std::string(Is_Secured() ? "https://" : "http://") + pszHost);
    const std::string named = origin_of(pszNamed);
    return own.empty() || named != own;
}

// The origin step of a write act: a refusal when another origin's page sent it.
static Cgi_Reply check_write_origin(const Lm_Program& program, const Lm_Act* ptAct)
{
    if (ptAct && ptAct->eEffect == LM_WRITES && from_foreign_page())
        return refusal(program, LM_CGI_NO_PERMISSION);
    return Cgi_Reply();
}

// The act of the request as read so far (the program's default when it names none), and its row.
static const char* read_act(const Lm_Program& program, const Lm_Act*& ptAct)
{
    const char* pszAct = Hostapi_Cgi_Get_Param("act");
    if (!pszAct)
        pszAct = program.pszDefaultAct;
    ptAct = Lm_Find_Act(program.acts, pszAct);
    return pszAct;
}

// The gate's steps in order; an empty reply when ptAct's handler may run.
static Cgi_Reply pass_gate(const Lm_Program& program, const Lm_Act*& ptAct, Lm_Caller& caller)
{
    if (Cgi_Reply refused = check_method(program))
        return refused;
    const bool blBodyFirst = program.uSteps & LM_GATE_BODY_FIRST;
    if (program.uSteps & LM_GATE_SMALL_BODY)
        Hostapi_Cgi_Set_Body_Limit(LM_GATE_SMALL_BODY_BYTES);
    Hostapi_Cgi_Init(blBodyFirst ? 1 : 0);
    const char* pszAct = read_act(program, ptAct);
    // An act sent in the body needs the body first.
    if (!pszAct && !blBodyFirst) {
        if (program.uSteps & LM_GATE_SESSION_BEFORE_BODY) {
            Cgi_Reply refused = revive_caller(program, program.eUnknownAdmits, caller);
            if (refused && program.nNoActCode)
                return refusal(program, program.nNoActCode);
            if (refused)
                return refused;
        }
        Hostapi_Cgi_Init(1);
        pszAct = read_act(program, ptAct);
    }
    if (!pszAct && program.nNoActCode)
        return refusal(program, program.nNoActCode);
    if ((program.uSteps & LM_GATE_SID_WITH_ACT) && !Hostapi_Cgi_Get_Param("sid"))
        return refusal(program, LM_CGI_BAD_ACT);
    if (Cgi_Reply refused = revive_caller(program, Lm_Act_Admits(program, ptAct), caller))
        return refused;
    // Before a body is read: a page of another origin costs no more than its refusal.
    if (Cgi_Reply refused = check_write_origin(program, ptAct))
        return refused;
    Hostapi_Cgi_Init(1);
    const bool blVisitorNames = program.uSteps & LM_GATE_VISITOR_NAMES;
    if (blVisitorNames) {
        if (Cgi_Reply refused = check_visitor_album(caller))
            return refused;
    }
    if (Cgi_Reply refused = Lm_Check_Upgrade_Gate())
        return refused;
    if (program.pfnAfterUpgrade) {
        if (Cgi_Reply refused = program.pfnAfterUpgrade())
            return refused;
    }
    if ((program.uSteps & LM_GATE_ACT_REREAD) && !read_act(program, ptAct))
        return refusal(program, LM_CGI_BAD_ACT);
    if (blVisitorNames) {
        if (Cgi_Reply refused = check_visitor_media(caller))
            return refused;
    }
    if (!ptAct || !ptAct->pfnHandler)
        return refusal(program, LM_CGI_BAD_ACT);
    // Again for an act read anew from the body.
    return check_write_origin(program, ptAct);
}

void Lm_Serve_Request(const Lm_Program& program)
{
    const Lm_Act* ptAct = nullptr;
    Lm_Caller caller;
    Cgi_Reply reply = pass_gate(program, ptAct, caller);
    if (!reply)
        reply = ptAct->pfnHandler(caller);
    Cgi_Print_Reply(reply);
    fflush(stdout);
}

int Lm_Cgi_Main(const Lm_Program& program)
{
    if (program.pfnPrepare)
        program.pfnPrepare();
    Lm_Cgi_Process_Start();
    Lm_Serve_Request(program);
    Lm_Cgi_Hand_Over_Answer();
    Lm_Kill_Point("cgi_answer_handed_over");
    if (program.pfnFinish)
        program.pfnFinish();
    return 0;
}
