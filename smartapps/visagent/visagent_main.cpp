// visagent: the recognition daemon ("-daemon") and two one-shot utilities of the smart albums.
// Other programs signal every process of this name (pauses, resumes, deletions, reloads, and a stop
// when recognition is switched off), so a one-shot run ignores the daemon's signals from its start
// and holds SIGTERM over its write: a stop ends it, but never half-way through.
#include "smart/facelib.h"
#include "smartapps/visagent/visagent_daemon.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static int Usage()
{
    printf("visagent utility.\n"
           "Usage:\n"
           "    visagent -daemon\n"
           "    visagent -rotate_bbox $file_id $degree\n"
           "    visagent -remove_expired_cache\n");
    return 0;
}

static void ignore_daemon_signals()
{
    for (int signo : {SIGUSR1, SIGUSR2, SIGRTMIN, SIGHUP})
        signal(signo, SIG_IGN);
}

// SIGTERM waits while held; released, a pending one ends the program there.
static void hold_stop(bool hold)
{
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &term, nullptr);
}

// A decimal int: white space and a sign before it allowed, anything after it ignored.
static bool parse_degree(const char* psz, int& nDegree)
{
    char* end = nullptr;
    errno = 0;
    long value = strtol(psz, &end, 10);
    if (end == psz || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    nDegree = (int)value;
    return true;
}

static int Rotate_BBox(const char* pszID, const char* pszDegree)
{
    int nDegree = 0;
    if (!parse_degree(pszDegree, nDegree)) {
        printf("Invalid degree! %s\n", pszDegree);
        return -1;
    }
    hold_stop(true);
    int rc = Update_BBox_After_Rotate(pszID, nDegree);
    hold_stop(false);
    printf("Update %s done. (%d)\n", pszID, rc);
    return 0;
}

static int Remove_Expired_Cache()
{
    hold_stop(true);
    Remove_Expired_Cover();
    hold_stop(false);
    return 0;
}

int main(int argc, char** argv)
{
    // Work is allowed at start only while the thumbnail service and the synchronisation are idle.
    g_state.child = !Is_Thumbnail_Busy() && !Is_Database_Sync_Processing();
    if (argc == 2 && strcmp(argv[1], "-daemon") == 0)
        return Visagent_Daemon();
    bool rotate = argc == 4 && strcmp(argv[1], "-rotate_bbox") == 0;
    bool expired = argc == 2 && strcmp(argv[1], "-remove_expired_cache") == 0;
    if (!rotate && !expired)
        return Usage();
    ignore_daemon_signals();
    return rotate ? Rotate_BBox(argv[2], argv[3]) : Remove_Expired_Cache();
}
