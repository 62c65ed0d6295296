// Upgrade status file and the upgrade gate every program asks before it touches the catalogue.
// Kept apart from the version chain so that a program that only asks the gate links no upgrade step.
#include "catalogue/indexing/db_upgrade.h"

#include "base/result_codes.h"
#include "host/file_lock.h"
#include "host/json_layer.h"

#include <cstring>

// The status file is only read or written under the host lock on its own path.

int Get_Database_Upgrade_Status(json_object*& ptjoStatusBuf)
{
    ptjoStatusBuf = nullptr;
    RAIIful::Lock lock;
    if (lock.Get(LM_DB_UPGRADE_STATUS_PATH) != 0)
        return LM_E_RETRIES_OUT;
    ptjoStatusBuf = Json_From_File(LM_DB_UPGRADE_STATUS_PATH);
    return 0;
}

int Update_Database_Upgrade_Status(const char* pszStatus, int nTargetVersion)
{
    if (!pszStatus)
        return LM_E_INVALID;
    RAIIful::Lock lock;
    if (lock.Get(LM_DB_UPGRADE_STATUS_PATH) != 0)
        return LM_E_RETRIES_OUT;
    RAIIful_Json status(Json_From_File(LM_DB_UPGRADE_STATUS_PATH));
    if (!Json_Is_Dict(status))
        status = Json_Dict_Init();
    if (!status)
        return LM_E_FAILED;
    if (Json_Dict_Add_Str(status, LM_UPGRADE_KEY_STATUS, pszStatus) < 0 ||
        Json_Dict_Add_Int(status, LM_UPGRADE_KEY_TARGET, nTargetVersion) < 0 ||
        Json_Dict_Add_Int(status, LM_UPGRADE_KEY_LATEST, LM_DATABASE_CURRENT_VERSION) < 0)
        return LM_E_FAILED;
    return Json_To_File(LM_DB_UPGRADE_STATUS_PATH, status) == 0 ? 0 : LM_E_FAILED;
}

int Is_Database_Upgrading_Complete(int& nTargetVersion)
{
    nTargetVersion = 0;
    RAIIful_Json status;
    if (Get_Database_Upgrade_Status(*status.Out()) != 0)
        return LM_E_NOT_YET;
    const char* text = nullptr;
    int target = 0;
    if (Json_Dict_Find_Str(status, LM_UPGRADE_KEY_STATUS, &text) != 0 ||
        Json_Dict_Find_Int(status, LM_UPGRADE_KEY_TARGET, &target) != 0)
        return LM_E_FAILED;
    nTargetVersion = target;
    if (strcmp(text, LM_UPGRADE_STATUS_FAILED) == 0)
        return LM_E_UNREADABLE;
    if (target == 0)
        return LM_E_FAILED;
    if (strcmp(text, LM_UPGRADE_STATUS_COMPLETE) == 0 && target == LM_DATABASE_CURRENT_VERSION)
        return 1;
    return 0;
}
