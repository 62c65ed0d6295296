// Media sources and upload destination in the settings: per-user "path" lists, "@General" as
// their union, and the upload keys. Every change of a list ends with a reload of "lmsync".
#include "catalogue/core/media_sources.h"

#include "catalogue/core/conf_sections.h"
#include "catalogue/core/settings.h"
#include "host/file_lock.h"
#include "host/processes.h"
#include "host/shares.h"

#include <string.h>

#include <functional>
#include <string>

#define LM_SYNC_PROCESS "lmsync"

// The section's "path" list. 0; -42 key absent; -193 not a JSON list.
static int section_path_list(T_STR_SECT_NODE* sect, RAIIful_Json& list)
{
    const char* text = nullptr;
    int rc = Get_Pair_String_Buffer(sect, "path", &text);
    if (rc < 0)
        return rc;
    // A "path" text that Conf_Name_List_Parse cannot turn into a list leaves list null and is
    // reported as -193, so callers can tell it from an absent key (-42).
    list = Conf_Name_List_Parse(text);
    return list ? 0 : -193;
}

// Turns the list back into text and stores it as the section's "path" value; the first failing
// step's code is returned and nothing is stored when the text cannot be built.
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
    return Change_User_Section(pszSection, 0, [pszShare](T_STR_SECT_NODE* sect) {
        RAIIful_Json list;
        int rc = section_path_list(sect, list);
        // A section without "path" starts from an empty list, so adding the first share creates
        // the key.
        if (rc == -42)
            list = Json_List_Init();
        else if (rc < 0)
            return CONF_UNCHANGED; // a list we cannot read is left as it is
        if (!list)
            return -12;
        // A share the list already names returns CONF_UNCHANGED, so no share is listed twice.
        if (Conf_Name_List_Find(list, pszShare) >= 0)
            return CONF_UNCHANGED;
        if (Json_List_Add_Str(list, pszShare) < 0)
            return -12;
        return store_path_list(sect, list);
    });
}

int Remove_Media_Source_Inner(const char* pszSection, const char* pszShare)
{
    if (!pszSection || !pszShare)
        return -22;
    Conf_Change_Rules rules;
    // Both rule codes are -193, and the section step also answers -193 for an absent or unreadable
    // list, so removing never creates a "path" key.
    rules.nMissing = rules.nUnreadable = -193;
    return Conf_Change_Section(LM_SETTING_CONF_PATH, pszSection, rules, [pszShare](T_STR_SECT_NODE* sect) {
        RAIIful_Json list;
        if (section_path_list(sect, list) < 0)
            return -193;
        int idx = Conf_Name_List_Find(list, pszShare);
        // A share the list does not name leaves it as it was, but the list is still stored back.
        if (idx >= 0 && Json_List_Remove(list, idx) < 0)
            return -12;
        return store_path_list(sect, list);
    });
}

int Add_Media_Source_To_Conf(const char* pszUser, const char* pszShare)
{
    if (!pszUser || !pszShare || Is_Share_Exist(pszShare) != 1)
        return -22;
    {
        RAIIful::Lock lock;
        int rc = Hold_Settings_File(lock);
        if (rc < 0)
            return rc;
        // "@General" is changed before the user's section, both under the one settings lock;
        // either failure answers -161.
        if (Add_Media_Source_Inner(LM_SETTING_GENERAL, pszShare) != 0)
            return -161;
        if (Add_Media_Source_Inner(pszUser, pszShare) != 0)
            return -161;
    }
    // The reload runs only after the block has closed, so lmsync is told after the lock is
    // released.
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
    int rc = Conf_Change_File(LM_SETTING_CONF_PATH, Conf_Change_Rules(), [share, add](T_STR_SECT_NODE** all) {
        bool changed = false;
        for (T_STR_SECT_NODE* s = *all; s; s = s->ptNext) {
            RAIIful_Json list;
            // One section whose "path" is absent or unreadable fails the whole pass with -193.
            if (section_path_list(s, list) < 0)
                return -193;
            int idx = Conf_Name_List_Find(list, share);
            // Skips sections where the share's presence already matches the wanted result: adding
            // to a list that has it, or removing from one that lacks it.
            if (add == (idx >= 0))
                continue;
            int step = add ? Json_List_Add_Str(list, share) : Json_List_Remove(list, idx);
            if (step < 0)
                return step;
            if ((step = store_path_list(s, list)) < 0)
                return step;
            changed = true;
        }
        // CONF_UNCHANGED when no section needed a change; every section that did is stored by its
        // own store_path_list call.
        return changed ? 0 : CONF_UNCHANGED;
    });
    if (rc < 0)
        return rc;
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
        // Held past the write: "@General" is corrected from the file as just written.
        RAIIful::Lock lock;
        if (lock.Get(LM_SETTING_CONF_PATH) != 0)
            return -37;
        RAIIful_Json former;
        Conf_Change_Rules rules;
        rules.nMissing = -193;
        // Unlinks the user's section and keeps its "path" list in former; a user with no section,
        // or a section without a readable list, fails with -193.
        int rc = Conf_Change_File(LM_SETTING_CONF_PATH, rules, [pszUser, &former](T_STR_SECT_NODE** all) {
            RAIIful_Sect_List gone;
            *gone.Out() = Conf_Unlink_Section(all, pszUser);
            return gone && section_path_list(gone, former) == 0 ? 0 : -193;
        });
        if (rc < 0)
            return rc;
        // Each share the removed user listed leaves "@General" only when no remaining user lists
        // it; entries that are not strings are skipped.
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

// Sets the upload keys' defaults ("Home", not shared) where the section lacks them: 0 to have
// the section stored, CONF_UNCHANGED when they could not be set.
static int upload_defaults(T_STR_SECT_NODE* sect)
{
    // Set_Pair_String_Value_If_Not_Exist keeps a destination that is already there.
    if (Set_Pair_String_Value_If_Not_Exist(sect, "upload_destination", "Home") < 0)
        return CONF_UNCHANGED;
    bool flag = false;
    // False is written only when the flag is absent (-42); a present flag, whatever its value, is
    // kept.
    if (Get_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", &flag) == -42 &&
        Set_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", false) < 0)
        return CONF_UNCHANGED;
    return 0;
}

// Looks at the user's upload keys under the settings lock; when look finds one absent (-42)
// the defaults are stored. Results as Change_User_Section; a failed store changes no answer
// of the readers below.
static int look_at_upload_keys(const char* user, int nReadFailure,
                               const std::function<int(const T_STR_SECT_NODE* sect)>& look)
{
    return Change_User_Section(user, nReadFailure, [&look](T_STR_SECT_NODE* sect) {
        // Only a look that found a key absent stores defaults; any other answer returns
        // CONF_UNCHANGED, so reading does not store the section.
        return look(sect) == -42 ? upload_defaults(sect) : CONF_UNCHANGED;
    });
}

// The user's upload keys. 0; -42 when one was absent; another read error.
static int read_upload_keys(const T_STR_SECT_NODE* sect, std::string& dest, bool& shared)
{
    const char* text = nullptr;
    // Stops at the first key that fails: dest is set only when the destination reads, and the flag
    // is read only after it.
    int rc = Get_Pair_String_Buffer(sect, "upload_destination", &text);
    if (rc == 0)
        dest = text;
    if (rc == 0)
        rc = Get_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", &shared);
    return rc;
}

int Is_Default_Upload_Destinaiton_Home(const char* pszUser)
{
    if (!pszUser)
        return -161;
    // Starts at 1 and changes only when both keys read, so any failure, absent keys included,
    // answers Home; the result of look_at_upload_keys is not used.
    int home = 1;
    look_at_upload_keys(pszUser, 0, [&home](const T_STR_SECT_NODE* sect) {
        std::string dest;
        bool shared = false;
        int rc = read_upload_keys(sect, dest, shared);
        if (rc == 0)
            home = shared ? 0 : Is_Home_Shared_Folder(dest.c_str()) == 1 ? 1 : 0;
        return rc;
    });
    return home;
}

int Is_Default_Upload_Destinaiton_Public_Share_Space(const char* pszUser)
{
    if (!pszUser)
        return -161;
    int inShared = 0;
    look_at_upload_keys(pszUser, 0, [&inShared](const T_STR_SECT_NODE* sect) {
        bool shared = false;
        int rc = Get_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", &shared);
        // A missing flag or a read failure answers 0, as does a false flag.
        inShared = rc == 0 && shared ? 1 : 0;
        return rc;
    });
    return inShared;
}

int Get_User_Defualt_Upload_Destination(const char* pszUser, int& blShared, char** ppszShare)
{
    if (!pszUser || !ppszShare)
        return -22;
    std::string dest;
    bool shared = false;
    // keys keeps the look's own answer, apart from rc, which is Change_User_Section's result.
    int keys = 0;
    int rc = look_at_upload_keys(pszUser, -161, [&](const T_STR_SECT_NODE* sect) {
        return keys = read_upload_keys(sect, dest, shared);
    });
    // An absent key answers "Home" before rc is checked, so a failed store of the defaults still
    // answers "Home"; blShared is left as the caller set it.
    if (keys == -42) {
        *ppszShare = Clone_String("Home");
        return *ppszShare ? 0 : -12;
    }
    if (rc < 0)
        return rc;
    if (keys < 0)
        return keys;
    blShared = shared ? 1 : 0;
    // The shared space is the share "Photos", whatever the destination key says.
    *ppszShare = Clone_String(shared ? "Photos" : dest.c_str());
    return *ppszShare ? 0 : -12;
}

int Set_User_Defualt_Upload_Destination(const char* pszUser, int blShared, const char* pszShare)
{
    if (!pszUser || !pszShare)
        return -22;
    return Change_User_Section(pszUser, -161, [blShared, pszShare](T_STR_SECT_NODE* sect) {
        RAIIful_Json list;
        // An absent or unreadable "path" list answers -161.
        if (section_path_list(sect, list) < 0)
            return -161;
        // The destination must be one of the user's own media sources, otherwise -163 and nothing
        // is set.
        if (Conf_Name_List_Find(list, pszShare) < 0)
            return -163;
        int rc = Set_Pair_String_Value(sect, "upload_destination", pszShare);
        // The flag is written only after the destination was set, and the first failure is
        // returned.
        if (rc == 0)
            rc = Set_Pair_Boolean_Value(sect, "is_upload_dest_shared_space", blShared != 0);
        return rc;
    });
}
