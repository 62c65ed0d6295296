// The act table of egress and its gate: a user's session counts only when the request names it in
// "sid"; the gate's refusals are bare ("{\"error_code\":5000}"). No act takes a body beyond its
// parameters, and none is read for a caller without a session.
#include "transfer/egress/egress_acts.h"

#include <sqlite3.h>

// Only the music act is a user's alone; an unknown act admits a visitor, as the known ones do.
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

// A request reads a dozen catalogue pages: SQLite's page cache takes memory for each as it comes
// instead of laying out twenty slots at the first read (every page touched costs a fault).
static void page_cache_on_demand()
{
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
}

static const Lm_Program kEgress = {
    kEgressActs,
    LM_FORM_BARE,
    LM_GATE_SESSION_BY_SID | LM_GATE_SERVES_FILES | LM_GATE_SESSION_BEFORE_BODY | LM_GATE_SMALL_BODY,
    LM_ADMITS_VISITOR,  // an unknown act
    nullptr,            // no default act
    LM_CGI_NO_SESSION,  // a request without an act, before any session check
    LM_CGI_NO_SESSION,  // a disabled account's session
    page_cache_on_demand,
    nullptr,
};

const Lm_Program& Egress_Program()
{
    return kEgress;
}
