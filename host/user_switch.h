// Switching the process to a host account and back, and children that run as an account.
// Only a process whose real uid is 0 switches; for any other process the calls do nothing.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "host/accounts.h"
#include "host/processes.h"

// Sets the EFFECTIVE gid, uid and the supplementary groups (just the account's gid) to the
// account's (any numbers; no system account is needed). The real ids stay 0, so
// ChCurProc_To_Root can switch back. A process already switched to another account is
// switched to root first. idAuthType is not looked at.
// 0 on success (also, doing nothing, when the real uid is not 0); HOST_E_NO_USER,
// HOST_E_LOOKUP, -22 for a null name, -errno of a failed set*id (the process is back as root
// then).
int ChCurProc_Uid_and_Gid(int idAuthType, const char* pszUser);

// Back to root: effective uid and gid 0 and the supplementary groups the process had before
// its first switch. 0 (also as a no-op when the real uid is not 0), or -errno.
int ChCurProc_To_Root(void);

// The account's ids, resolved BEFORE a fork (the lookup reads files and allocates).
// 0, HOST_E_NO_USER, HOST_E_LOOKUP, -22.
int Resolve_User_Ids(const char* pszUser, Host_User_Ids& ids);

// Forks a child that drops its ids to the account's for good and runs fnChild; the child
// ends with fnChild's result as exit status (255 when dropping the ids failed, nothing of
// fnChild having run). The parent waits. Result: 0 when the child exited with 0; minus the
// exit status for another status; -(128 + signal) when a signal ended it; HOST_E_NO_USER,
// HOST_E_LOOKUP, -22 before any fork; -errno of fork or wait.
// fnChild runs in the forked copy of this process: keep it to simple work.
int Run_As_User(const char* pszUser, const std::function<int()>& fnChild);

// Runs fnUser in a thread of this process that takes the account's ids for its own life alone
// (Linux keeps credentials per thread; the thread sets them by raw system calls, which the C
// library does not spread to the other threads) and waits for it: what Run_As_User does for a
// question about the file system, without copying the process. fnUser's result; -errno when the
// ids could not be taken (nothing of fnUser having run) or the thread not started; HOST_E_NO_USER,
// HOST_E_LOOKUP, -22 before. fnUser must touch nothing the process shares that its ids could spoil
// (no catalogue connection, no file it creates for others). A process whose real uid is not 0 runs
// it with its own ids, as Run_As_User does.
int Run_As_User_In_Thread(const char* pszUser, const std::function<int()>& fnUser);

// What "mkdir -p REALPATH" run as the account does, in a thread of this process that takes the
// account's ids (as Run_As_User_In_Thread): each missing folder of the real path made with mode
// 0777 under the process's umask, owned by the account. *status (may be null) is mkdir's exit
// status: 0 when the folder is there, 1 when a part could not be made or is no folder (the reason
// on standard error unless quiet). Result as Run_Argv_As_User's: 0 when the attempt was made;
// HOST_E_NO_USER, HOST_E_LOOKUP, -22 before, -errno when the ids could not be taken.
int Make_Folders_As_User(const char* pszUser, const std::string& strRealPath, int* status, bool quiet);

// Runs a program as the account (ids dropped for good in the child before exec) with
// Run_Argv of processes.h: same argv rules (argv[0] logical and rooted on exec, arguments
// unchanged), same status, output and result; options.child_setup runs after the drop.
// HOST_E_NO_USER, HOST_E_LOOKUP, -22 before any child is started.
int Run_Argv_As_User(const char* pszUser, const std::vector<std::string>& argv, int* status,
                     std::string* output, const Run_Options& options = Run_Options());
