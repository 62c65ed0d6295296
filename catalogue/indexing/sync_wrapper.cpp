// The dispatcher's host commands around the full synchronisation (kinds 33, 34) and the forgetting of
// a deleted share (kind 36).
#include "catalogue/indexing/sync_wrapper.h"

#include "base/result_codes.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/removal.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "host/shares.h"

#include <csignal>
#include <cstdio>
#include <string>

static const char* const paused_daemons[] = {"visagent", "geocode", "digester"};

int Run_Full_Sync_Wrapper()
{
    Set_Database_Sync_Status("busy");
    for (const char* name : paused_daemons)
        Signal_Process_By_Name(name, SIGUSR1);

    int rc = Start_Media_Source_Sync();
    if (rc == LM_E_RETRIES_OUT) {
        Sleep_MSec(500);
        rc = Start_Media_Source_Sync();
    }

    // "idle" before the resume: the recognition daemon resumes only when the status reads "idle".
    Set_Database_Sync_Status("idle");

    int status = -1;
    Run_Options options;
    options.quiet = true;
    Run_Argv({LM_VISAGENT_PROGRAM, "-remove_expired_cache"}, &status, nullptr, options);

    Signal_Process_By_Name("visagent", SIGRTMIN);
    for (const char* name : paused_daemons)
        Signal_Process_By_Name(name, SIGUSR2);
    return rc;
}

int Forget_Deleted_Share(const char* pszShare)
{
    if (!pszShare || !*pszShare)
        return LM_E_INVALID;
    if (Is_Share_Exist(pszShare) == 1)
        return 1;
    Remove_Share_Folder_From_Database(pszShare);
    return Remove_Share_Folder_From_Conf(pszShare);
}
