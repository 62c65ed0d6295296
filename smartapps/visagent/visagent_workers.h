// The daemon's worker processes (recognition, deletion) and the stop of a running worker's group.
#pragma once

// Forks the recognition worker for the kinds asked (it runs face, then scene, in a process group of
// its own). The worker's pid, or -1 when no process could be made.
int Start_Recognition_Worker(bool face, bool scene);

// Forks the deletion worker for the removed-file list the daemon took over. Pid or -1.
int Start_Deletion_Worker();

// Sends the running worker's group SIGTERM every 100 ms until the main loop has collected it, and
// SIGKILL once the stop wait has passed. Body of the detached stop thread.
void Stop_Child_Tree();
void* Stop_Child_Tree_Thread(void*);

// Stops the worker and collects it before the daemon ends: a worker, and the engine in its group,
// must not outlive the daemon that started it.
void Stop_And_Reap_Worker();
