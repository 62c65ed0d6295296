// Holder of a conf-file section list, and the JSON name lists that conf values carry.
// Source lists ("path") and recipient lists ("share_to") are compact JSON lists of names.
#pragma once

#include "host/conf_file.h"
#include "host/json_layer.h"

#include <string>

// Unlinks the first section of that name from a list and hands it out alone (ptNext null;
// the caller frees it), or null when there is none.
T_STR_SECT_NODE* Conf_Unlink_Section(T_STR_SECT_NODE** pptList, const char* pszName);

// Parses a name list text: the list (caller owns it), or null when the text is no JSON list.
json_object* Conf_Name_List_Parse(const char* pszText);
// Index of the first element equal to the name (exact, case-sensitive), -1 when absent.
int Conf_Name_List_Find(json_object* pList, const char* pszName);
// Compact text of a list into strText. 0, or -12.
int Conf_Name_List_Text(json_object* pList, std::string& strText);
