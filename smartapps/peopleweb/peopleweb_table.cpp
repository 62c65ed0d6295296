// The act table of peopleweb and its gate: the act is judged first (none: 5301, before any session),
// then the session, which counts only when the request names it in "sid", then the upgrade gate,
// then whether the people albums are served at all. Refusals in the error form.
#include "smartapps/peopleweb/peopleweb_acts.h"

#include "smartapps/people_albums_gate.h"

static const Lm_Act kPeoplewebActs[] = {
    {"list_group", Cgi_Get_Group_List, LM_ADMITS_USER},
    {"list_all_group", Cgi_Get_All_Group_List, LM_ADMITS_USER},
    {"get_timespan", Cgi_Get_Timesapn, LM_ADMITS_USER},
    {"list_media", Cgi_Get_Media_List, LM_ADMITS_USER},
    {"list_face", Cgi_Photo_Face_List, LM_ADMITS_USER},
    {"remove_face", Cgi_Remove_Face_From_Group, LM_ADMITS_USER, LM_WRITES},
    {"relocate_face", Cgi_Relocate_Face_Group, LM_ADMITS_USER, LM_WRITES},
    {"merge_group", Cgi_Merge_Group, LM_ADMITS_USER, LM_WRITES},
    {"name_group", Cgi_Name_Group, LM_ADMITS_USER, LM_WRITES},
    {"clear_name", Cgi_Clear_Name, LM_ADMITS_USER, LM_WRITES},
    {"display_status", Cgi_Set_Group_Display_Status, LM_ADMITS_USER, LM_WRITES},
    {"set_cover", Cgi_Set_Face_Cover, LM_ADMITS_USER, LM_WRITES},
    {"get_cover", Cgi_Get_Face_Cover, LM_ADMITS_USER},
    {"search", Cgi_Search, LM_ADMITS_USER},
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
    Cgi_Check_People_Albums_Served,
};

const Lm_Program& Peopleweb_Program()
{
    return kPeopleweb;
}
