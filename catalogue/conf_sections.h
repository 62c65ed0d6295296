// Holder of a conf-file section list, and the JSON name lists that conf values carry.
// Source lists ("path") and recipient lists ("share_to") are compact JSON lists of names.
#pragma once

#include "conf_file.h"
#include "json_layer.h"

#include <string>

// Owns a section list and frees it with Release_Sect_List.
class RAIIful_Sect_List {
public:
    RAIIful_Sect_List() = default;
    ~RAIIful_Sect_List() { Release_Sect_List(p_); }
    RAIIful_Sect_List(const RAIIful_Sect_List&) = delete;
    RAIIful_Sect_List& operator=(const RAIIful_Sect_List&) = delete;

    T_STR_SECT_NODE* Get() const { return p_; }
    operator T_STR_SECT_NODE*() const { return p_; }
    T_STR_SECT_NODE** Out()
    {
        Release_Sect_List(p_);
        p_ = nullptr;
        return &p_;
    }
    // The holder's own slot, for walking and unlinking sections in place.
    T_STR_SECT_NODE** Slot() { return &p_; }
    T_STR_SECT_NODE* Release()
    {
        T_STR_SECT_NODE* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T_STR_SECT_NODE* p_ = nullptr;
};

// Unlinks the first section of that name from a list and hands it out alone (ptNext null;
// the caller frees it), or null when there is none.
T_STR_SECT_NODE* Conf_Unlink_Section(T_STR_SECT_NODE** pptList, const char* pszName);

// Parses a name list text: the list (caller owns it), or null when the text is no JSON list.
json_object* Conf_Name_List_Parse(const char* pszText);
// Index of the first element equal to the name (exact, case-sensitive), -1 when absent.
int Conf_Name_List_Find(json_object* pList, const char* pszName);
// Compact text of a list into strText. 0, or -12.
int Conf_Name_List_Text(json_object* pList, std::string& strText);
