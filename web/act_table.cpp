// The one act table of lumaro, in the dispatch order of the web API. Rows are added as their
// handlers land; the numbers are the positions of the full table.
#include "web/act_table.h"

#include "web/lm_acts.h"

#include <cstring>

static const Lm_Act kActs[] = {
    {"cgi_version", Cgi_Version},                          // 1
    {"timelineSpan", Cgi_Get_Timeline_Time_Span},          // 17
    {"timelineShowlist", Cgi_Timeline_Showlist},           // 18
    {"timelineOverview", Cgi_Timeline_Overview},           // 19
    {"listSourceFolder", Cgi_List_Source_Folder_Info},     // 31
    {"listFolderTreePanel", Cgi_List_Folder_Tree},         // 32
    {"listFolderItem", Cgi_List_Folder_Item},              // 33
    {"listSubfolders", Cgi_List_Folder_Subfolders},        // 34
    {"listFolderFiles", Cgi_List_Folder_Files},            // 35
    {"folderInfoFromName", Cgi_Get_Folder_Info_From_Name}, // 36
};

const Lm_Act* Lm_Find_Act(const char* pszAct)
{
    if (!pszAct)
        return nullptr;
    for (const Lm_Act& act : kActs)
        if (strcmp(act.pszAct, pszAct) == 0)
            return &act;
    return nullptr;
}
