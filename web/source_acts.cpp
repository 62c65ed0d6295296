// Media-source acts (being written).
#include "web/lm_acts.h"

Cgi_Reply Cgi_Add_Media_Source(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Delete_Media_Source(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_List_Media_Source(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Set_Default_Upload_Source(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
