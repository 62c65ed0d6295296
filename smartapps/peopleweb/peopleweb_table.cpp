// The act table of peopleweb and its gate: the act is judged first (none: 5301, before any session),
// then the session, which counts only when the request names it in "sid", then the upgrade gate,
// then whether the people albums are served at all. Refusals in the error form.
#include "smartapps/peopleweb/peopleweb_acts.h"

#include "smart/facelib.h"

// The last step of the gate, taken before every handler: a switched-off people album refuses each
// act alike.
template <Lm_Act_Handler pfnHandler>
static Cgi_Reply when_enabled(const Lm_Caller& caller)
{
    if (Check_AI_Face_Album_Enabled_Exist() == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "disabled");
    return pfnHandler(caller);
}

static const Lm_Act kPeoplewebActs[] = {
    {"list_group", when_enabled<Cgi_Get_Group_List>, LM_ADMITS_USER},
    {"list_all_group", when_enabled<Cgi_Get_All_Group_List>, LM_ADMITS_USER},
    {"get_timespan", when_enabled<Cgi_Get_Timesapn>, LM_ADMITS_USER},
    {"list_media", when_enabled<Cgi_Get_Media_List>, LM_ADMITS_USER},
    {"list_face", when_enabled<Cgi_Photo_Face_List>, LM_ADMITS_USER},
    {"remove_face", when_enabled<Cgi_Remove_Face_From_Group>, LM_ADMITS_USER, LM_WRITES},
    {"relocate_face", when_enabled<Cgi_Relocate_Face_Group>, LM_ADMITS_USER, LM_WRITES},
    {"merge_group", when_enabled<Cgi_Merge_Group>, LM_ADMITS_USER, LM_WRITES},
    {"name_group", when_enabled<Cgi_Name_Group>, LM_ADMITS_USER, LM_WRITES},
    {"clear_name", when_enabled<Cgi_Clear_Name>, LM_ADMITS_USER, LM_WRITES},
    {"display_status", when_enabled<Cgi_Set_Group_Display_Status>, LM_ADMITS_USER, LM_WRITES},
    {"set_cover", when_enabled<Cgi_Set_Face_Cover>, LM_ADMITS_USER, LM_WRITES},
    {"get_cover", when_enabled<Cgi_Get_Face_Cover>, LM_ADMITS_USER},
    {"search", when_enabled<Cgi_Search>, LM_ADMITS_USER},
};

// The acts take their parameters and nothing more.
static const Lm_Program kPeopleweb = {
    kPeoplewebActs,
    LM_FORM_ERROR,
    LM_GATE_SESSION_BY_SID | LM_GATE_SMALL_BODY,
    LM_ADMITS_USER,     // an unknown act
    nullptr,            // no default act
    LM_CGI_BAD_ACT,     // a request without an act, before any session check
    LM_CGI_NO_SESSION,  // a disabled account's session
    nullptr,
    nullptr,
};

const Lm_Program& Peopleweb_Program()
{
    return kPeopleweb;
}
