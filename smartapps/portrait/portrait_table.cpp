// The act table of portrait and its gate: a user's session counts only when the request names it in
// "sid"; the gate's own refusals are bare ("{\"error_code\":5000}", 5301 for an act it does not
// know); the people services must be present before any act is judged.
#include "smartapps/portrait/portrait_acts.h"

#include "smart/facelib.h"

static const Lm_Act kPortraitActs[] = {
    {"face_cover", Download_Face_Cover, LM_ADMITS_USER},
};

// After the upgrade gate, before the act: without the people services no act answers.
static Cgi_Reply check_people_services()
{
    if (Check_AI_Face_Album_Enabled_Exist() == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "disabled");
    return Cgi_Reply();
}

static const Lm_Program kPortrait = {
    kPortraitActs,
    LM_FORM_BARE,
    LM_GATE_SESSION_BY_SID | LM_GATE_SERVES_FILES | LM_GATE_SESSION_BEFORE_BODY | LM_GATE_SMALL_BODY,
    LM_ADMITS_USER,     // an unknown act: the session comes first
    nullptr,            // no default act
    LM_CGI_NO_SESSION,  // a request without an act, before any session check
    LM_CGI_NO_SESSION,  // a disabled account's session
    nullptr,
    nullptr,
    check_people_services,
};

const Lm_Program& Portrait_Program()
{
    return kPortrait;
}
