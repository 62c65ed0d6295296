// The dispatcher's host commands around the full synchronisation: the status file, the pause and
// resume of the background daemons, the cache clean-up, and forgetting a deleted share.
#pragma once

#include <string>

// The program run after every synchronisation with "-remove_expired_cache" (logical path).
#define LM_VISAGENT_PROGRAM "/usr/local/Pkghub/lumaro/bin/visagent"

// Kinds 33 and 34. The first of overlapping runs writes "busy" into dbsync_status and sends SIGUSR1
// to the daemons "visagent", "geocode", "digester" (each found through the file it holds, see
// Signal_Daemon); each run then waits for the synchronisation before it and runs
// Start_Media_Source_Sync() (once more after 500 ms when it answered -37); the last run to end
// writes "idle", runs "visagent -remove_expired_cache" when the face-cover index holds an entry
// (argument vector, output to /dev/null; a missing program is passed over), sends SIGRTMIN to
// "visagent" and SIGUSR2 to the three. So with
// runs that overlap, "idle" and the resume come once, after the last run's writes. A run holds
// its place with locks the kernel drops when the process dies: a killed run owns nothing, and the
// next start or status read ends its "busy" (Get_Database_Sync_Status).
// The synchronisation's result.
int Run_Full_Sync_Wrapper();

// The first line of dbsync_status ("busy", "idle"; "" when it cannot be read). A "busy" that no
// live run owns any more (its run was killed) is ended first as the last run ends one: "idle", the
// clean-up, the resume signals, once whoever reads it. For readers that must not report a
// synchronisation that is gone.
std::string Get_Database_Sync_Status();

// Kind 36: the host deleted the share named pszShare: its catalogue rows and media-source rows go,
// and every user's settings drop it. A share the host says still exists (a stale command) is kept:
// 1. -22 for a null or empty name; otherwise Remove_Share_Folder_From_Conf's result.
int Forget_Deleted_Share(const char* pszShare);
