// The album media acts: an album's periods with their counts and its pages per period, for a user
// or a share-link visitor of the album (the gate has bound a visitor to its session's album).
#include "catalogue/ops/album_media.h"
#include "host/json_layer.h"
#include "cgi/answers.h"
#include "cgi/request_params.h"
#include "web/lm_acts.h"
#include "cgi/period_pages.h"

// The refusal text Lm_Param_Int gives for timeMode.
#define MSG_BAD_MODE "get timeline show mode error."

// Shared by both acts. -61 answers "no such album." here, and -153 answers an album whose type is
// not a media list.
static const Cgi_Answer kAlbumMediaFailed[] = {
    kCgiBusyRow,
    {-22, LM_CGI_BAD_PARAMETER, "bad album ID."},
    {-13, LM_CGI_NO_PERMISSION, "no privilege"},
    {-61, LM_CGI_BAD_PARAMETER, "no such album."},
    {-153, LM_CGI_BAD_PARAMETER, "the album type is not list media."},
    {CGI_ANY_RESULT, LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED},
};

Cgi_Reply Cgi_Album_Time_Span(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszAlbumID, "get album id error."))
        return refused;
    int nMode = 0;
    if (Cgi_Reply refused = Lm_Param_Int("timeMode", nMode, MSG_BAD_MODE))
        return refused;
    // The timezone parameter is applied only after the other parameters pass, and before the
    // library call.
    Lm_Apply_Timezone_Param();

    // The lambda holds caller, pszAlbumID and nMode by reference. Since it is a temporary, it can
    // only be called before Lm_Answer_Timespan returns, while they are still alive.
    return Lm_Answer_Timespan(
        [&](json_object* ptjTime) { return Album_Timeline_Span(caller.User(), pszAlbumID, nMode, ptjTime); },
        kAlbumMediaFailed);
}

Cgi_Reply Cgi_Album_List_Medias(const Lm_Caller& caller)
{
    const char* pszAlbumID = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("albumId", pszAlbumID, "album ID."))
        return refused;
    Lm_Album_Page_Params params;
    if (Cgi_Reply refused = Lm_Param_Album_Pages(params))
        return refused;
    Lm_Apply_Timezone_Param();

    Lm_Period_Pages request = Lm_Album_Pages_Request(params, kAlbumMediaFailed);
    // Each page the helper asks for is read by its time range, count and offset, in params.nOrder.
    return Lm_Answer_Period_Pages(request, [&](long tStart, long tEnd, int nNumber, int nOffset, json_object* ptjPage) {
        return List_Media_In_Album_By_Time(caller.User(), pszAlbumID, tStart, tEnd, params.nOrder, nNumber, nOffset,
                                           ptjPage);
    });
}
