// The act handlers of peopleweb, the people-album program: each reads its own parameters, calls one
// people service of libvisara and hands back its one answer; the caller is the user the gate revived.
#pragma once

#include "cgi/request_gate.h"

#include <cstdint>
#include <vector>

// peopleweb as the request gate runs it: its act table and its gate's steps.
const Lm_Program& Peopleweb_Program();

// The comma-separated IDs of one parameter: each piece optional white space and then decimal digits
// within 64 bits, nothing after; empty pieces are skipped and any other piece (a word, a sign, a
// trailing space, a number past 64 bits) is dropped. The kept IDs in their order, duplicates kept.
std::vector<uint64_t> String_To_Vector(const char* pszText, char cSeparator = ',');

// A group ID, read as an int and handed to the services widened with its sign: absent, malformed or
// beyond the int range (never wrapped into it), the plain 5302 answer.
Cgi_Reply Peopleweb_Param_Group(const char* pszName, uint64_t& idGroup);

// The reads: group lists, a group's periods, media and cover, the faces of one photo, name search.
Cgi_Reply Cgi_Get_Group_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_All_Group_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Timesapn(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Media_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Photo_Face_List(const Lm_Caller& caller);
Cgi_Reply Cgi_Get_Face_Cover(const Lm_Caller& caller);
Cgi_Reply Cgi_Search(const Lm_Caller& caller);

// The user's edits of faces and groups.
Cgi_Reply Cgi_Remove_Face_From_Group(const Lm_Caller& caller);
Cgi_Reply Cgi_Relocate_Face_Group(const Lm_Caller& caller);
Cgi_Reply Cgi_Merge_Group(const Lm_Caller& caller);
Cgi_Reply Cgi_Name_Group(const Lm_Caller& caller);
Cgi_Reply Cgi_Clear_Name(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Group_Display_Status(const Lm_Caller& caller);
Cgi_Reply Cgi_Set_Face_Cover(const Lm_Caller& caller);
