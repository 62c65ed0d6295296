// Named kill points: places where a process killed outright must leave what it owns repairable. The
// kill tests stop a process at exactly such a place instead of racing a timer.
#pragma once

// With LUMARO_KILL_POINT=<name> (or <name>:<n> for the n-th time it is reached) in the environment,
// the process that reaches that point raises SIGKILL, or the signal LUMARO_KILL_SIGNAL names
// (SIGSTOP holds a process there for a test to look at). Otherwise nothing. The environment is read
// at each call: a worker forked by a test process finds what the test set before the fork.
void Lm_Kill_Point(const char* pszName);
