// egress: the download and streaming program. One request per process: the act, the caller (a
// user by the "sid" session, or a share-link visitor of its album), the upgrade gate, one act.
#include "transfer/egress/egress_acts.h"

#include "host/cgi.h"
#include "host/host_session.h"
#include "cgi/cgi_process.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

// The acts in dispatch order. A handler's empty reply means it wrote its answer itself.
static const Lm_Act kEgressActs[] = {
    {"thumbnail_from_inode", Download_Thumbnail_from_Inode, LM_ADMITS_VISITOR},
    {"slide_from_inode", Download_Video_Slide_from_Inode, LM_ADMITS_VISITOR},
    {"thumbnail_immediate", Download_Generate_Thumbnail_Immediately, LM_ADMITS_VISITOR},
    {"download_single_file", Download_File, LM_ADMITS_VISITOR},
    {"download_multiple_files", Download_Multiple_File, LM_ADMITS_VISITOR},
    {"download_BGM", Download_Music, LM_ADMITS_USER},
    {"get_transcode_status", Get_Video_Transcode_Status, LM_ADMITS_VISITOR},
    {"preview_video", Download_Video_Preview_File, LM_ADMITS_VISITOR},
};

// The gate's two fixed answers.
static const char kNoSession[] = "{\"error_code\":5000}";
static const char kUnknownAct[] = "{\"error_code\":5301}";

// A user's session counts only when the request names it in "sid".
static bool revive_user(Lm_Caller& caller)
{
    if (!Hostapi_Cgi_Get_Param("sid") || Hostapi_Cgi_Revive_Session(0) != 0)
        return false;
    const char* pszUser = Hostapi_Cgi_Get_User();
    if (!pszUser)
        return false;
    caller.strUser = pszUser;
    caller.blAdmin = Hostapi_Cgi_Is_Admin() == 1;
    return true;
}

static Cgi_Reply serve(Lm_Caller& caller, const Lm_Act*& ptAct)
{
    // A stranger is answered from the query and the cookies, before a body is waited for.
    Hostapi_Cgi_Init(0);
    const char* pszAct = Hostapi_Cgi_Get_Param("act");
    if (!pszAct) {
        Hostapi_Cgi_Init(1);
        pszAct = Hostapi_Cgi_Get_Param("act");
    }
    if (!pszAct)
        return Cgi_Body(kNoSession);
    ptAct = Lm_Find_Act(kEgressActs, pszAct);
    // Only the music act is a user's alone; an unknown act admits a visitor, as the known ones do.
    bool blVisitorMay = !ptAct || ptAct->eAdmits == LM_ADMITS_VISITOR;
    if (!revive_user(caller) && (!blVisitorMay || Lm_Revive_Visitor(caller) != 0))
        return Cgi_Body(kNoSession);
    Hostapi_Cgi_Init(1);
    if (Cgi_Reply refused = Lm_Check_Upgrade_Gate())
        return refused;
    if (!ptAct)
        return Cgi_Body(kUnknownAct);
    return ptAct->pfnHandler(caller);
}

int main()
{
    // A request reads a dozen catalogue pages: SQLite's page cache takes memory for each as it
    // comes instead of laying out twenty slots at the first read (every page touched costs a fault).
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    Lm_Cgi_Process_Start();
    Lm_Caller caller;
    const Lm_Act* ptAct = nullptr;
    Cgi_Print_Reply(serve(caller, ptAct));
    fflush(stdout);
    return 0;
}
