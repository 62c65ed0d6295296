// JSON name lists kept as conf values: parsing, lookup and their compact text.
// Membership is exact and case-sensitive; elements that are not strings never match.
#include "catalogue/core/conf_sections.h"

#include <string.h>

T_STR_SECT_NODE* Conf_Unlink_Section(T_STR_SECT_NODE** pptList, const char* pszName)
{
    if (!pptList || !pszName)
        return nullptr;
    for (T_STR_SECT_NODE** link = pptList; *link; link = &(*link)->ptNext) {
        if (strcmp((*link)->szName, pszName) != 0)
            continue;
        T_STR_SECT_NODE* found = *link;
        *link = found->ptNext;
        found->ptNext = nullptr;
        return found;
    }
    return nullptr;
}

json_object* Conf_Name_List_Parse(const char* pszText)
{
    json_object* list = Json_From_String(pszText);
    if (list && !Json_Is_List(list)) {
        Json_Free(list);
        return nullptr;
    }
    return list;
}

int Conf_Name_List_Find(json_object* pList, const char* pszName)
{
    if (!pszName)
        return -1;
    int count = Json_List_Size(pList);
    for (int i = 0; i < count; ++i) {
        const char* name = Json_Get_String(Json_List_Child(pList, i));
        if (name && strcmp(name, pszName) == 0)
            return i;
    }
    return -1;
}

int Conf_Name_List_Text(json_object* pList, std::string& strText)
{
    const char* text = Json_To_Plain_String(pList);
    if (!text)
        return -12;
    strText = text;
    return 0;
}
