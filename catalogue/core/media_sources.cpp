// Media sources and upload destination in the settings: per-user "path" lists, "@General" as
// their union, and the upload keys. Every change of a list ends with a reload of "lmsync".
#include "catalogue/core/lmsetting.h"

#include "catalogue/core/conf_sections.h"
#include "host/file_lock.h"
#include "host/processes.h"
#include "host/shares.h"

#include <string.h>

#include <string>

#define LM_SYNC_PROCESS "lmsync"

// The section's "path" list. 0; -42 key absent; -193 not a JSON list.
static int section_path_list(T_STR_SECT_NODE* sect, RAIIful_Json& list)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(sect, "path", &text);
    if (rc < 0)
        return rc;
    list = Conf_Name_List_Parse(text);
    return list ? 0 : -193;
}

static int store_path_list(T_STR_SECT_NODE* sect, json_object* list)
{
    std::string text;
    int rc = Conf_Name_List_Text(list, text);
    if (rc < 0)
        return rc;
    return Set_Pair_String_Value(sect, "path", text.c_str());
}

int Add_Media_Source_Inner(const char* pszSection, const char* pszShare)
{
    if (!pszSection || !pszShare)
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    RAIIful_Sect_List sect;
    int rc = Get_User_Section_Create_If_Not_Exists(pszSection, sect.Out());
    if (rc < 0)
        return rc;
    RAIIful_Json list;
    rc = section_path_list(sect, list);
    if (rc == -42)
        list = Json_List_Init();
    else if (rc < 0)
        return 0; // a list we cannot read is left as it is
    if (!list)
        return -12;
    if (Conf_Name_List_Find(list, pszShare) >= 0)
        return 0;
    if (Json_List_Add_Str(list, pszShare) < 0)
        return -12;
    if ((rc = store_path_list(sect, list)) < 0)
        return rc;
    return Update_Conf_File_Section(LM_SETTING_CONF_PATH, pszSection, sect);
}

int Remove_Media_Source_Inner(const char* pszSection, const char* pszShare)
{
    if (!pszSection || !pszShare)
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    RAIIful_Sect_List sect;
    if (Get_Conf_File_Section(LM_SETTING_CONF_PATH, pszSection, sect.Out()) != 0)
        return -193;
    RAIIful_Json list;
    if (section_path_list(sect, list) < 0)
        return -193;
    int idx = Conf_Name_List_Find(list, pszShare);
    if (idx >= 0 && Json_List_Remove(list, idx) < 0)
        return -12;
    int rc = store_path_list(sect, list);
    if (rc < 0)
        return rc;
    return Update_Conf_File_Section(LM_SETTING_CONF_PATH, pszSection, sect);
}

int Add_Media_Source_To_Conf(const char* pszUser, const char* pszShare)
{
    if (!pszUser || !pszShare || Is_Share_Exist(pszShare) != 1)
        return -22;
    {
        RAIIful::Lock lock;
        if (lock.Get(LM_SETTING_CONF_PATH) != 0)
            return -37;
        if (Check_File(LM_SETTING_CONF_PATH) != 1) {
            int rc = Initialize_Configure();
            if (rc < 0)
                return rc;
        }
        if (Add_Media_Source_Inner(LM_SETTING_GENERAL, pszShare) != 0)
            return -161;
        if (Add_Media_Source_Inner(pszUser, pszShare) != 0)
            return -161;
    }
    Reload_All_Process(LM_SYNC_PROCESS);
    return 0;
}

int Remove_Media_Source_From_Conf(const char* pszUser, const char* pszShare)
{
    if (!pszUser || !pszShare || Is_Share_Exist(pszShare) != 1)
        return -22;
    {
        RAIIful::Lock lock;
        if (lock.Get(LM_SETTING_CONF_PATH) != 0)
            return -37;
        if (Check_File(LM_SETTING_CONF_PATH) != 1)
            return -193;
        if (Remove_Media_Source_Inner(pszUser, pszShare) != 0)
            return -161;
        // An unreadable answer leaves "@General" as it is.
        if (Is_Share_Media_Source_of_Any_User(pszShare) != 0)
            return 0;
        if (Remove_Media_Source_Inner(LM_SETTING_GENERAL, pszShare) != 0)
            return -161;
    }
    Reload_All_Process(LM_SYNC_PROCESS);
    return 0;
}

// Adds the share to, or removes its first occurrence from, every section's list.
static int change_every_section(const char* share, bool add)
{
    if (!share)
        return -22;
    if (Check_File(LM_SETTING_CONF_PATH) != 1)
        return -193;
    {
        RAIIful::Lock lock;
        if (lock.Get(LM_SETTING_CONF_PATH) != 0)
            return -37;
        RAIIful_Sect_List all;
        int rc = Read_Conf_File(LM_SETTING_CONF_PATH, all.Out());
        if (rc < 0)
            return rc;
        bool changed = false;
        for (T_STR_SECT_NODE* s = all; s; s = s->ptNext) {
            RAIIful_Json list;
            if (section_path_list(s, list) < 0)
                return -193;
            int idx = Conf_Name_List_Find(list, share);
            if (add == (idx >= 0))
                continue;
            rc = add ? Json_List_Add_Str(list, share) : Json_List_Remove(list, idx);
            if (rc < 0)
                return rc;
            if ((rc = store_path_list(s, list)) < 0)
                return rc;
            changed = true;
        }
        if (changed && (rc = Update_Conf_File(LM_SETTING_CONF_PATH, all)) < 0)
            return rc;
    }
    Reload_All_Process(LM_SYNC_PROCESS);
    return 0;
}

int Add_Default_Media_Source(const char* pszShare)
{
    return change_every_section(pszShare, true);
}

int Remove_Share_Folder_From_Conf(const char* pszShare)
{
    return change_every_section(pszShare, false);
}

int Remove_User_From_Conf(const char* pszUser)
{
    if (!pszUser)
        return -22;
    bool generalChanged = false;
    {
        RAIIful::Lock lock;
        if (lock.Get(LM_SETTING_CONF_PATH) != 0)
            return -37;
        RAIIful_Sect_List all;
        int rc = Read_Conf_File(LM_SETTING_CONF_PATH, all.Out());
        if (rc == -2)
            return -193;
        if (rc < 0)
            return rc;
        RAIIful_Sect_List gone;
        *gone.Out() = Conf_Unlink_Section(all.Slot(), pszUser);
        RAIIful_Json former;
        if (!gone || section_path_list(gone, former) < 0)
            return -193;
        if ((rc = Update_Conf_File(LM_SETTING_CONF_PATH, all)) < 0)
            return rc;
        int count = Json_List_Size(former);
        for (int i = 0; i < count; ++i) {
            const char* share = Json_Get_String(Json_List_Child(former, i));
            if (!share || Is_Share_Media_Source_of_Any_User(share) != 0)
                continue;
            if (Remove_Media_Source_Inner(LM_SETTING_GENERAL, share) != 0)
                return -161;
            generalChanged = true;
        }
    }
    if (generalChanged)
        Reload_All_Process(LM_SYNC_PROCESS);
    return 0;
}

// Stores the upload keys' defaults ("Home", not shared) where the section lacks them.
static int store_upload_defaults(const char* user, T_STR_SECT_NODE* sect)
{
    int rc = Set_Pair_String_Value_If_Not_Exist(sect, "upload_destination", "Home");
    if (rc < 0)
        return rc;
    bool flag = false;
    if (Get_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", &flag) == -42 &&
        (rc = Set_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", false)) < 0)
        return rc;
    return Update_Conf_File_Section(LM_SETTING_CONF_PATH, user, sect);
}

// The user's upload keys. 0; -42 when one was absent (its default is then stored); another
// read error.
static int read_upload_keys(const char* user, T_STR_SECT_NODE* sect, std::string& dest, bool& shared)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(sect, "upload_destination", &text);
    if (rc == 0)
        dest = text;
    if (rc == 0)
        rc = Get_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", &shared);
    if (rc == -42)
        store_upload_defaults(user, sect);
    return rc;
}

int Is_Default_Upload_Destinaiton_Home(const char* pszUser)
{
    if (!pszUser)
        return -161;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return 1;
    RAIIful_Sect_List sect;
    if (Get_User_Section_Create_If_Not_Exists(pszUser, sect.Out()) != 0)
        return 1;
    std::string dest;
    bool shared = false;
    if (read_upload_keys(pszUser, sect, dest, shared) != 0)
        return 1;
    if (shared)
        return 0;
    return Is_Home_Shared_Folder(dest.c_str()) == 1 ? 1 : 0;
}

int Is_Default_Upload_Destinaiton_Public_Share_Space(const char* pszUser)
{
    if (!pszUser)
        return -161;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return 0;
    RAIIful_Sect_List sect;
    if (Get_User_Section_Create_If_Not_Exists(pszUser, sect.Out()) != 0)
        return 0;
    bool shared = false;
    int rc = Get_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", &shared);
    if (rc == -42)
        store_upload_defaults(pszUser, sect);
    return rc == 0 && shared ? 1 : 0;
}

int Get_User_Defualt_Upload_Destination(const char* pszUser, int& blShared, char** ppszShare)
{
    if (!pszUser || !ppszShare)
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    RAIIful_Sect_List sect;
    if (Get_User_Section_Create_If_Not_Exists(pszUser, sect.Out()) != 0)
        return -161;
    std::string dest;
    bool shared = false;
    int rc = read_upload_keys(pszUser, sect, dest, shared);
    if (rc == -42) {
        *ppszShare = Clone_String("Home");
        return *ppszShare ? 0 : -12;
    }
    if (rc < 0)
        return rc;
    blShared = shared ? 1 : 0;
    // The shared space is the share "Photos", whatever the destination key says.
    *ppszShare = Clone_String(shared ? "Photos" : dest.c_str());
    return *ppszShare ? 0 : -12;
}

int Set_User_Defualt_Upload_Destination(const char* pszUser, int blShared, const char* pszShare)
{
    if (!pszUser || !pszShare)
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_SETTING_CONF_PATH) != 0)
        return -37;
    RAIIful_Sect_List sect;
    if (Get_User_Section_Create_If_Not_Exists(pszUser, sect.Out()) != 0)
        return -161;
    RAIIful_Json list;
    if (section_path_list(sect, list) < 0)
        return -161;
    if (Conf_Name_List_Find(list, pszShare) < 0)
        return -163;
    int rc = Set_Pair_String_Value(sect, "upload_destination", pszShare);
    if (rc == 0)
        rc = Set_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", blShared != 0);
    if (rc < 0)
        return rc;
    return Update_Conf_File_Section(LM_SETTING_CONF_PATH, pszUser, sect);
}
