// Media sources on the catalogue side: adding and removing a user's sources (catalogue rows and the
// settings together), the users of a share, and the list of a user's sources with their root folders.
#pragma once

#include <json-c/json.h>

// Appends every user who has the share among his media sources. 0, -22 null, or a catalogue error.
int Get_User_List_Set_This_Share_As_Media_Source(const char* pszShare, json_object* ptjlUserBuf);

// Adds each share named in the list as a media source of the user: catalogue rows, the share's root
// folder row, then the settings. Stops at the first failure; shares before it stay added.
// The last settings result (0 or more), -22, or the first failure.
int Add_Media_Source(const char* pszUser, json_object* ptjlSource);

// Removes each listed share from the user's media sources. The whole list is checked first and
// nothing is removed when "Home" or the user's upload destination is in it (-154), or else a share
// that is not among the user's sources (-61). 0, -22, -154, -61, or the first failure of a removal;
// sources removed before such a failure stay removed.
int Delete_Media_Source(const char* pszUser, json_object* ptjlSource);

// The source list below is read in source_list.cpp.

// One folder item per source of the user ("id" when its root folder is catalogued, "name",
// "is_home"), "Home" first, then by name ("natcompare"). Missing default sources are created first.
int List_Source_Name(const char* pszUser, json_object* ptjSourceBuf);

// The root folders of the user's sources with "media_num", "is_home", "cover" (a list with the root's
// first media by name, listable or not, or empty) and "subfolder_number". pszOrder null, "name" or
// "time". 0, -22, or a catalogue error of the main query.
int List_Source_Folder_Info(const char* pszUser, const char* pszOrder, json_object* ptjSourceBuf);
