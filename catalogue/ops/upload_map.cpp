// The upload folder map etc/upload.json: folder media ID -> virtual path, for later uploads that
// name their destination by ID. A missing map is empty; one that cannot be read is never rewritten.
#include "catalogue/ops/transfer_files.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/media_id.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/user_switch.h"

#include <json-c/json.h>

static int check_id(const char* pszID)
{
    if (!pszID)
        return LM_E_INVALID;
    return Check_Valid_Image_ID_And_Get_Storage_Inode(pszID, nullptr, nullptr) == 1 ? 0 : LM_E_NO_PLACE;
}

// The map as a dictionary: 0 and the map (empty when there is no file), -161 when the file exists
// but cannot be read or holds no dictionary.
static int read_map(RAIIful_Json& map)
{
    map = Json_From_File(LM_UPLOAD_MAP_PATH);
    if (map.Get())
        return Json_Is_Dict(map) ? 0 : LM_E_FAILED;
    if (Check_File(LM_UPLOAD_MAP_PATH) != 0)
        return LM_E_FAILED;
    map = Json_Dict_Init();
    return map.Get() ? 0 : LM_E_NO_MEMORY;
}

static int write_map(json_object* map)
{
    return Json_To_File(LM_UPLOAD_MAP_PATH, map) == 0 ? 0 : LM_E_FAILED;
}

static int add_entry(const char* pszID, const char* pszVirtualPath)
{
    RAIIful_Json map;
    int rc = read_map(map);
    if (rc != 0)
        return rc;
    if (Json_Dict_Add_Str(map, pszID, pszVirtualPath) != 0)
        return LM_E_FAILED;
    return write_map(map);
}

int Add_ID_Path_Mapping(int idAuthType, const char* pszUser, const char* pszID, const char* pszVirtualPath)
{
    int rc = check_id(pszID);
    if (rc != 0)
        return rc;
    if (!pszUser || !pszVirtualPath)
        return LM_E_INVALID;
    ChCurProc_To_Root();
    rc = add_entry(pszID, pszVirtualPath);
    ChCurProc_Uid_and_Gid(idAuthType, pszUser);
    return rc;
}

int Remove_From_ID_Path_Mapping(const char* pszID)
{
    int rc = check_id(pszID);
    if (rc != 0)
        return rc;
    RAIIful_Json map;
    if ((rc = read_map(map)) != 0)
        return rc;
    if (!json_object_object_get_ex(map, pszID, nullptr))
        return 0;
    json_object_object_del(map, pszID);
    return write_map(map);
}

int Get_Path_From_Mapping(const char* pszID, char*& pszPathBuf)
{
    pszPathBuf = nullptr;
    int rc = check_id(pszID);
    if (rc != 0)
        return rc;
    RAIIful::Lock lock;
    if (lock.Get(LM_UPLOAD_MAP_PATH) != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Json map;
    if ((rc = read_map(map)) != 0)
        return rc;
    const char* path = nullptr;
    rc = Json_Dict_Find_Str(map, pszID, &path);
    if (rc == LM_E_NOT_FOUND)
        return LM_E_NO_ROW;
    if (rc != 0)
        return LM_E_FAILED;
    pszPathBuf = Clone_String(path);
    return pszPathBuf ? 0 : LM_E_NO_MEMORY;
}
