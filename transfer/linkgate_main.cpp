// linkgate: the share-link entry program. A visitor's browser asks it a link's type and passes a
// password link's check here; the session cookie it sets (named after the album) admits the visitor.
// Its two acts admit anyone: the gate checks only the upgrade state.
#include "base/result_codes.h"
#include "catalogue/core/lmsharelib.h"
#include "catalogue/core/share_link_password.h"
#include "catalogue/core/share_link_urls.h"
#include "catalogue/core/share_link_throttle.h"
#include "catalogue/ops/album_sharing.h"
#include "host/cgi.h"
#include "cgi/request_gate.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The entry program's own codes.
#define LM_CGI_NO_SHARE_SESSION 5001  // no session made, or the password check failed otherwise
#define LM_CGI_WRONG_PASSWORD 5014

static const Cgi_Answer kShareStatusAnswers[] = {
    {CGI_BUSY_RESULT, LM_CGI_BUSY, nullptr},
    {CGI_ANY_RESULT, LM_CGI_BAD_PARAMETER, nullptr},
};

static const Cgi_Answer kPasswordAnswers[] = {
    {LM_E_PASSWORD, LM_CGI_WRONG_PASSWORD, nullptr},
    {CGI_ANY_RESULT, LM_CGI_NO_SHARE_SESSION, nullptr},
};

// The throttle's wait and its lock both tell the visitor to come back later.
static const Cgi_Answer kThrottleAnswers[] = {
    {LM_E_NOT_YET, LM_CGI_BUSY, nullptr},
    {CGI_BUSY_RESULT, LM_CGI_BUSY, nullptr},
    {CGI_ANY_RESULT, LM_CGI_NO_SHARE_SESSION, nullptr},
};

// "GE:" and digits, the only album IDs the share-link store records. The ID names the cookie, so
// no other request text reaches a header line.
static bool is_link_album_id(const char* pszAlbumID)
{
    if (strncmp(pszAlbumID, "GE:", 3) != 0 || !pszAlbumID[3])
        return false;
    for (const char* p = pszAlbumID + 3; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}

static Cgi_Reply album_param(const char*& pszAlbumID)
{
    pszAlbumID = Hostapi_Cgi_Get_Param("albumId");
    return pszAlbumID && is_link_album_id(pszAlbumID) ? Cgi_Reply() : Cgi_Error(LM_CGI_BAD_PARAMETER);
}

// The link the request names by album ID and token, read once for every later check. Each guess
// counts against the client as a wrong password does, so that links cannot be found by trying;
// an unknown album and a wrong token answer alike (5302), as an album without a link does.
static Cgi_Reply enter_link(const char* pszAlbumID, const std::string& strClient, Lm_Link_Record& link)
{
    const char* pszToken = Hostapi_Cgi_Get_Param(LM_SHARE_LINK_TOKEN_PARAMETER);
    if (!pszToken)
        return Cgi_Error(LM_CGI_BAD_PARAMETER);
    int rc = Share_Link_Guess_Allowed(strClient.c_str());
    if (rc < 0)
        return Cgi_Result(rc, kThrottleAnswers);
    if (Read_Share_Link_Record(pszAlbumID, link) == 0 && Share_Link_Token_Matches(link, pszToken) == 1)
        return Cgi_Reply();
    // A guess that cannot be counted is refused all the same.
    Share_Link_Guess_Wrong(strClient.c_str());
    return Cgi_Error(LM_CGI_BAD_PARAMETER);
}

static bool is_link_type(const std::string& strType)
{
    return strType == "public" || strType == "password";
}

// A link a visitor may enter: live, of type "public" or "password", and the album's link bit set.
static Cgi_Reply check_link(const char* pszAlbumID, const Lm_Link_Record& link)
{
    if (!is_link_type(link.strType))
        return Cgi_Error(LM_CGI_BAD_PARAMETER);
    if (link.blExpired)
        return Cgi_Error(LM_CGI_NO_SESSION);
    int nShare = Get_Album_Share_Status(pszAlbumID);
    if (nShare < 0)
        return Cgi_Result(nShare, kShareStatusAnswers);
    if (!(nShare & 2))
        return Cgi_Error(LM_CGI_BAD_PARAMETER);
    return Cgi_Reply();
}

// A live session of the link that the request's cookie names, refreshed; else a new one for the
// client.
static int keep_or_open_session(const char* pszAlbumID, const Lm_Link_Record& link, const std::string& strClient,
                                RAIIful_Char_Pointer& pszSessionID)
{
    if (Revive_Share_Link_Session_From_Cookie(link, Hostapi_Cgi_Get_Cookies(pszAlbumID), pszSessionID.Out()) == 0 &&
        pszSessionID.Get())
        return 0;
    return Open_Share_Link_Session(link, strClient.c_str(), pszSessionID.Out());
}

// The cookie's attributes, the same on the session cookie and on the expiring one so that the
// latter clears the former.
static std::string cookie_attributes()
{
    std::string strAttributes = "; Path=" LM_SHARE_COOKIE_PATH "; HttpOnly; SameSite=Lax";
    if (Is_Secured())
        strAttributes += "; Secure";
    return strAttributes;
}

// A success: the album's cookie ("<album>=<session>" or the expiring "<album>=; expires=...") and
// the body, under their own status line.
static Cgi_Reply entry(const std::string& strCookie, const char* pszBody)
{
    return Cgi_Headed("HTTP/1.1 200 OK\nContent-Type: text/plain; charset=utf-8\nX-Content-Type-Options: nosniff\n"
                      "Set-Cookie: " + strCookie + cookie_attributes() + "\n\n",
                      pszBody);
}

// The album and its link as the request names them, entered and checked.
static Cgi_Reply named_link(const char*& pszAlbumID, const std::string& strClient, Lm_Link_Record& link)
{
    if (Cgi_Reply refused = album_param(pszAlbumID))
        return refused;
    if (Cgi_Reply refused = enter_link(pszAlbumID, strClient, link))
        return refused;
    return check_link(pszAlbumID, link);
}

static Cgi_Reply get_type(const Lm_Caller&)
{
    const std::string strClient = Share_Fail_Client(getenv("REMOTE_ADDR"));
    const char* pszAlbumID = nullptr;
    Lm_Link_Record link;
    if (Cgi_Reply refused = named_link(pszAlbumID, strClient, link))
        return refused;
    if (link.strType == "password") {
        // Clears the browser's earlier cookie of the album; the visitor passes check_password next.
        return entry(std::string(pszAlbumID) + "=; expires=Thu, 01 Jan 1970 00:00:00 GMT",
                     "{ \"success\": true, \"type\": \"password\" }\n");
    }
    RAIIful_Char_Pointer pszSessionID;
    if (keep_or_open_session(pszAlbumID, link, strClient, pszSessionID) < 0 || !pszSessionID.Get())
        return Cgi_Error(LM_CGI_NO_SHARE_SESSION);
    return entry(std::string(pszAlbumID) + "=" + pszSessionID.Get(), "{ \"success\": true, \"type\": \"public\" }\n");
}

// The password compared only when the client's throttle allows it; the attempt counts as wrong
// until the comparison clears it.
static Cgi_Reply check_throttled(const char* pszAlbumID, const std::string& strClient, const Lm_Link_Record& link,
                                 const char* pszPassword)
{
    int rc = Share_Password_Attempt(pszAlbumID, strClient.c_str());
    if (rc < 0)
        return Cgi_Result(rc, kThrottleAnswers);
    // A password link without a stored password never opens.
    if (!Share_Password_Matches(pszPassword, link.strPassword.c_str()))
        return Cgi_Result(LM_E_PASSWORD, kPasswordAnswers);
    // Should the count stay (its file unwritable), the next right password clears it.
    Share_Password_Attempt_Passed(pszAlbumID, strClient.c_str());
    return Cgi_Reply();
}

static Cgi_Reply check_password(const Lm_Caller&)
{
    const std::string strClient = Share_Fail_Client(getenv("REMOTE_ADDR"));
    const char* pszPassword = Hostapi_Cgi_Get_Param("password");
    if (!pszPassword)
        return Cgi_Error(LM_CGI_BAD_PARAMETER);
    // An expired or switched-off link opens no session, whatever the password.
    const char* pszAlbumID = nullptr;
    Lm_Link_Record link;
    if (Cgi_Reply refused = named_link(pszAlbumID, strClient, link))
        return refused;
    // A public link passes any password; only a password link has one to guess.
    if (link.strType == "password") {
        if (Cgi_Reply refused = check_throttled(pszAlbumID, strClient, link, pszPassword))
            return refused;
    }
    // Always a new session: a password is never a way to take over a session named in a cookie.
    RAIIful_Char_Pointer pszSessionID;
    if (Open_Share_Link_Session(link, strClient.c_str(), pszSessionID.Out()) < 0 || !pszSessionID.Get())
        return Cgi_Error(LM_CGI_NO_SHARE_SESSION);
    return entry(std::string(pszAlbumID) + "=" + pszSessionID.Get(), "{ \"success\": true }\n");
}

// A request without an act asks the link's type.
static const Lm_Act kLinkActs[] = {
    {"get_type", get_type, LM_ADMITS_ANYONE},
    {"check_password", check_password, LM_ADMITS_ANYONE},
};

static const Lm_Program kLinkgate = {
    kLinkActs,
    LM_FORM_ERROR,
    LM_GATE_BODY_FIRST,
    LM_ADMITS_ANYONE,  // an unknown act
    "get_type",        // a request without an act
    0,
    LM_CGI_NO_SESSION,  // no session is looked at
    nullptr,
    nullptr,
};

int main()
{
    return Lm_Cgi_Main(kLinkgate);
}
