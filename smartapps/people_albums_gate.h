// The gate step shared by the programs that serve people albums (peopleweb, portrait): once the
// upgrade gate has passed and before the act is judged, people albums that are not served refuse
// every act alike.
#pragma once

#include "cgi/answers.h"
#include "smart/facelib.h"

inline Cgi_Reply Cgi_Check_People_Albums_Served()
{
    if (Check_AI_Face_Album_Enabled_Exist() == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "disabled");
    return Cgi_Reply();
}
