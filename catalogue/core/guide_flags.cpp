// First-use guide flags kept in guide_read.json, one entry of five booleans per user.
// Reads and writes hold the lock on the file's path; a missing entry or key reads as true.
#include "catalogue/core/guide_flags.h"

#include "host/file_lock.h"

#include <string.h>

static const char* const guide_keys[] = {
    "first_time_photos",
    "first_time_upload",
    "first_time_folder",
    "first_time_face_recognition",
    "first_time_scene_recognition",
};

static bool is_guide_key(const char* key)
{
    for (const char* known : guide_keys)
        if (strcmp(known, key) == 0)
            return true;
    return false;
}

// Adds every flag the entry lacks, as true, in the order of the table.
static int complete_entry(json_object* entry)
{
    for (const char* key : guide_keys) {
        json_object* value = nullptr;
        if (Json_Dict_Find_Obj(entry, key, &value) == 0)
            continue;
        if (Json_Dict_Add_Bool(entry, key, true) < 0)
            return -12;
    }
    return 0;
}

// The user's entry in the loaded file, or null when it has none.
static json_object* find_entry(json_object* all, const char* user)
{
    json_object* entry = nullptr;
    if (!Json_Is_Dict(all) || Json_Dict_Find_Obj(all, user, &entry) != 0 || !Json_Is_Dict(entry))
        return nullptr;
    return entry;
}

int Get_User_Guid_Read_Status(const char* pszUser, json_object*& pStatus)
{
    if (!pszUser)
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_GUIDE_READ_PATH) != 0)
        return -37;
    RAIIful_Json all(Json_From_File(LM_GUIDE_READ_PATH));
    json_object* entry = find_entry(all, pszUser);
    RAIIful_Json status(entry ? Json_Obj_Dup(entry) : Json_Dict_Init());
    if (!status)
        return -12;
    int rc = complete_entry(status);
    if (rc < 0)
        return rc;
    pStatus = status.Release();
    return 0;
}

int Set_User_Guide_Status(const char* pszUser, const char* pszKey, int blValue)
{
    if (!pszUser || !pszKey || !is_guide_key(pszKey))
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_GUIDE_READ_PATH) != 0)
        return -37;
    RAIIful_Json all(Json_From_File(LM_GUIDE_READ_PATH));
    if (!Json_Is_Dict(all))
        all = Json_Dict_Init();
    if (!all)
        return -12;
    json_object* entry = find_entry(all, pszUser);
    if (!entry) {
        RAIIful_Json fresh(Json_Dict_Init());
        if (!fresh || complete_entry(fresh) < 0)
            return -12;
        entry = fresh.Get();
        if (Json_Dict_Add_Dict(all, pszUser, fresh.Release()) < 0)
            return -12;
    }
    if (Json_Dict_Add_Bool(entry, pszKey, blValue != 0) < 0)
        return -12;
    return Json_To_File(LM_GUIDE_READ_PATH, all, LM_MODE_KEEP_PRIVATE);
}
