// Settings, guide and view acts (being written).
#include "web/lm_acts.h"

Cgi_Reply Cgi_Get_Guide_Read_Flag(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Set_Guide_Read_Flag(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Get_User_Settings(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Setting_Set_User_Setting(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Viewer_Set_User_View_Mode(const Lm_Caller&) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Setting_Set_AI_Album_Status(const Lm_Caller&, const char*) { return Cgi_Error(LM_CGI_BAD_ACT); }
Cgi_Reply Cgi_Set_Face_Album_Status(const Lm_Caller& caller) { return Cgi_Setting_Set_AI_Album_Status(caller, "face"); }
Cgi_Reply Cgi_Set_Scene_Album_Status(const Lm_Caller& caller) { return Cgi_Setting_Set_AI_Album_Status(caller, "scene"); }
