// Web-module resources and background music (being written).
#include "web/lm_acts.h"

Cgi_Reply Cgi_Resource_Provider(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_LM_BGM_List(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Remove_BGM_File(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Set_Default_BGM(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
