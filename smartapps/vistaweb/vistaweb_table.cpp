// The act table of vistaweb and its gate: "act" and "sid" must both be named (else the act error
// 5301, before any session is looked at), the session is the one "sid" names, no share-link
// visitor is admitted, and the act is read again after the upgrade gate.
#include "smartapps/vistaweb/vistaweb_acts.h"

// In dispatch order; every act is a logged-in user's.
static const Lm_Act kVistawebActs[] = {
    {"cgi_version", Cgi_Version_Answer, LM_ADMITS_USER},
    {"getRecognitionStatus", Cgi_Get_AI_Recognition_Status, LM_ADMITS_USER},
    {"getCover", Cgi_Get_AI_Album_Cover, LM_ADMITS_USER},
    {"albumTimespan", Cgi_Get_AI_Album_Timespan, LM_ADMITS_USER},
    {"listAlbum", Cgi_List_AI_Album, LM_ADMITS_USER},
    {"listSubalbum", Cgi_List_Sub_AI_Album, LM_ADMITS_USER},
    {"listAlbumMedia", Cgi_List_AI_Album_Media, LM_ADMITS_USER},
    {"setSceneCover", Cgi_Set_Scene_Album_Cover, LM_ADMITS_USER, LM_WRITES},
    {"setSceneAlbum", Cgi_Set_Scene_Album_State, LM_ADMITS_USER, LM_WRITES},
    {"setMediaScene", Cgi_Set_Media_Scene_State, LM_ADMITS_USER, LM_WRITES},
    {"nliSearchByText", Cgi_NLI_Search_By_Text, LM_ADMITS_USER},
    {"nliSearchByImage", Cgi_NLI_Search_By_Image, LM_ADMITS_USER},
    {"getSearchImage", Cgi_NLI_Get_Search_Image, LM_ADMITS_USER},
    {"searchAlbum", Cgi_Search_AI_Album, LM_ADMITS_USER},
};

// The image search's body is a multipart upload: only its form fields before the file part are
// read by the gate, and only for a caller the query names with a session.
static const Lm_Program kVistaweb = {
    kVistawebActs,
    LM_FORM_ERROR,
    LM_GATE_SID_WITH_ACT | LM_GATE_SESSION_BY_SID | LM_GATE_SESSION_BEFORE_BODY | LM_GATE_ACT_REREAD,
    LM_ADMITS_USER,     // an unknown act
    nullptr,            // no default act
    LM_CGI_BAD_ACT,     // a request without an act
    LM_CGI_NO_SESSION,  // a disabled account's session
    nullptr,
    nullptr,
};

const Lm_Program& Vistaweb_Program()
{
    return kVistaweb;
}
