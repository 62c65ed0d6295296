// The dispatcher's host commands around the full synchronisation: the status file, the pause and
// resume of the background daemons, the cache clean-up, and forgetting a deleted share.
#pragma once

// The program run after every synchronisation with "-remove_expired_cache" (logical path).
#define LM_VISAGENT_PROGRAM "/usr/local/Pkghub/lumaro/bin/visagent"

// Kinds 33 and 34, in this order whatever the synchronisation returns: "busy" into dbsync_status;
// SIGUSR1 to "visagent", "geocode", "digester"; Start_Media_Source_Sync() (once more after 500 ms
// when it answered -37); "idle"; "visagent -remove_expired_cache" (argument vector, output to
// /dev/null; a missing program is logged and passed over); SIGRTMIN to "visagent"; SIGUSR2 to the
// three. Status changes and the command are logged to the host action log between the signals.
// The synchronisation's result.
int Run_Full_Sync_Wrapper();

// Kind 36: the host deleted the share named pszShare: its catalogue rows and media-source rows go,
// and every user's settings drop it. A share the host says still exists (a stale command) is kept:
// 1. -22 for a null or empty name; otherwise Remove_Share_Folder_From_Conf's result.
int Forget_Deleted_Share(const char* pszShare);
