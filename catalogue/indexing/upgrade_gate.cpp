// Upgrade status file and the upgrade gate every program asks before it touches the catalogue.
// Kept apart from the version chain so that a program that only asks the gate links no upgrade step.
#include "catalogue/indexing/db_upgrade.h"

#include "host/file_lock.h"
#include "host/json_layer.h"

#include <cstring>

// The status file is only read or written under the host lock on its own path.

int Get_Database_Upgrade_Status(json_object*& ptjoStatusBuf)
{
    ptjoStatusBuf = nullptr;
    RAIIful::Lock lock;
    if (lock.Get(LM_DB_UPGRADE_STATUS_PATH) != 0)
        return -37;
    ptjoStatusBuf = Json_From_File(LM_DB_UPGRADE_STATUS_PATH);
    return 0;
}

int Update_Database_Upgrade_Status(const char* pszStatus, int nTargetVersion)
{
    if (!pszStatus)
        return -22;
    RAIIful::Lock lock;
    if (lock.Get(LM_DB_UPGRADE_STATUS_PATH) != 0)
        return -37;
    RAIIful_Json status(Json_From_File(LM_DB_UPGRADE_STATUS_PATH));
    if (!Json_Is_Dict(status))
        status = Json_Dict_Init();
    if (!status)
        return -161;
    if (Json_Dict_Add_Str(status, LM_UPGRADE_KEY_STATUS, pszStatus) < 0 ||
        Json_Dict_Add_Int(status, LM_UPGRADE_KEY_TARGET, nTargetVersion) < 0 ||
        Json_Dict_Add_Int(status, LM_UPGRADE_KEY_LATEST, LM_DATABASE_CURRENT_VERSION) < 0)
        return -161;
    return Json_To_File(LM_DB_UPGRADE_STATUS_PATH, status) == 0 ? 0 : -161;
}

int Is_Database_Upgrading_Complete(int& nTargetVersion)
{
    nTargetVersion = 0;
    RAIIful_Json status;
    if (Get_Database_Upgrade_Status(*status.Out()) != 0)
        return -11;
    const char* text = nullptr;
    int target = 0;
    if (Json_Dict_Find_Str(status, LM_UPGRADE_KEY_STATUS, &text) != 0 ||
        Json_Dict_Find_Int(status, LM_UPGRADE_KEY_TARGET, &target) != 0)
        return -161;
    nTargetVersion = target;
    if (strcmp(text, LM_UPGRADE_STATUS_FAILED) == 0)
        return -162;
    if (target == 0)
        return -161;
    if (strcmp(text, LM_UPGRADE_STATUS_COMPLETE) == 0 && target == LM_DATABASE_CURRENT_VERSION)
        return 1;
    return 0;
}
