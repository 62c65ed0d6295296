// The daemon's workers: each a forked process in a group of its own (the engine it starts joins
// that group), so one signal to the group stops both. A worker keeps none of the daemon's signal
// handling: SIGINT, SIGTERM and SIGUSR1 only withdraw its own permission to work (which cancels a
// running engine), the other signals change nothing, and the daemon's lock file is never its.
#include "smartapps/visagent/visagent_workers.h"

#include "catalogue/indexing/removed_list.h"
#include "host/file_lock.h"
#include "smart/engine_files.h"
#include "smart/recognition.h"
#include "smartapps/visagent/visagent_daemon.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#define VISAGENT_STEP_MSEC 100

// The worker's permission to work, handed to the engine runner by reference.
static int g_workAllowed = 1;

static void W_Worker_Stop_Handler(int)
{
    g_workAllowed = 0;
}

static void W_Worker_Ignore_Handler(int)
{
}

// In the new process, before any signal is let through: the worker's own handling. Caught, not
// ignored, so the engine started from here gets the default handling back at its exec.
static void become_worker()
{
    struct {
        int signo;
        void (*handler)(int);
    } const handlers[] = {
        {SIGINT, W_Worker_Stop_Handler},    {SIGTERM, W_Worker_Stop_Handler},   {SIGUSR1, W_Worker_Stop_Handler},
        {SIGHUP, W_Worker_Ignore_Handler},  {SIGUSR2, W_Worker_Ignore_Handler}, {SIGRTMIN, W_Worker_Ignore_Handler},
    };
    for (const auto& h : handlers) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = h.handler;
        sa.sa_flags = SA_RESTART;
        sigaction(h.signo, &sa, nullptr);
    }
    signal(SIGCHLD, SIG_DFL);
    g_workAllowed = 1;
    setpgid(0, 0);
}

// Forks with every signal blocked across the fork, so none reaches the child under the daemon's
// handlers; body runs in the child and gives its exit status.
static int fork_worker(int (*body)(void*), void* arg)
{
    sigset_t all, old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t pid = fork();
    if (pid == 0) {
        become_worker();
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        _exit(body(arg));
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0)
        return -1;
    // Also here: the daemon may signal the group before the child got to it.
    setpgid(pid, pid);
    return pid;
}

static void remove_progress_file()
{
    unlink(Lm_Path(LM_AI_PROGRESS_FILE).c_str());
}

static void Face_Clustering()
{
    if (Write_Face_Clustering_Request_File() != 0 || !g_workAllowed)
        return;
    if (Execute_Recognition_Command("clustering", g_workAllowed) < 0 || !g_workAllowed)
        return;
    if (Update_Cluster_Result() >= 0)
        remove_progress_file();
}

// One batch of a kind: request, engine, answers stored, images marked done. 0; -61 nothing to
// recognise; -103 withdrawn; -161.
static int Image_Recognition(const char* pszKind)
{
    std::vector<std::string> storages, thumbnails;
    std::vector<long> inodes;
    int rc = Write_Recognition_Files(pszKind, storages, inodes, thumbnails, g_workAllowed);
    if (rc != 0)
        return rc == -VISAGENT_WORKER_NOTHING ? rc : -161;
    bool face = strcmp(pszKind, "face") == 0;
    if (!g_workAllowed)
        return -103;
    if (Execute_Recognition_Command(pszKind, g_workAllowed) < 0)
        return -161;
    if (!g_workAllowed)
        return -103;
    if ((face ? Update_Face_Result() : Update_Scene_Result()) < 0)
        return -161;
    if (Update_Detect_Done(pszKind, storages, inodes) < 0) {
        usleep(VISAGENT_STEP_MSEC * 1000);
        Update_Detect_Done(pszKind, storages, inodes);
        return -161;
    }
    remove_progress_file();
    if (face)
        Face_Clustering();
    return 0;
}

struct Kinds {
    bool face;
    bool scene;
};

static int recognition_worker(void* arg)
{
    const Kinds& kinds = *(const Kinds*)arg;
    int rf = kinds.face ? Image_Recognition("face") : 0;
    int rs = kinds.scene ? Image_Recognition("scene") : 0;
    usleep(VISAGENT_STEP_MSEC * 1000);
    return rf < 0 ? -rf : abs(rs);
}

int Start_Recognition_Worker(bool face, bool scene)
{
    Kinds kinds = {face, scene};
    return fork_worker(recognition_worker, &kinds);
}

static void remove_taken_list()
{
    RAIIful::Lock lock;
    if (lock.Get(LM_REMOVED_FILE_LIST) == 0)
        unlink(Lm_Path(LM_REMOVED_FILE_LIST_TEMP).c_str());
}

// The engine forgets the removed images; the list taken over goes only when both runs succeeded.
static int Remove_File_From_SA(void*)
{
    int rc = Write_Delete_Request_File();
    if (rc == 0) {
        if (g_workAllowed && Execute_Recognition_Command("delete_face", g_workAllowed) >= 0 &&
            Execute_Recognition_Command("delete_nli", g_workAllowed) >= 0)
            remove_taken_list();
    } else if (rc == -161) {
        remove_taken_list();
    }
    usleep(VISAGENT_STEP_MSEC * 1000);
    return 0;
}

int Start_Deletion_Worker()
{
    return fork_worker(Remove_File_From_SA, nullptr);
}

void Stop_Child_Tree()
{
    if (g_state.pidChild <= 0)
        return;
    long long start = Visagent_Now_MSec();
    while (g_state.pidChild > 0) {
        int group = g_state.pgidChild;
        if (group > 0)
            killpg(group, SIGTERM);
        if (Visagent_Now_MSec() - start >= Visagent_MSec(VISAGENT_STOP_SECONDS)) {
            if (group > 0)
                killpg(group, SIGKILL);
            return;
        }
        usleep(VISAGENT_STEP_MSEC * 1000);
    }
}

void* Stop_Child_Tree_Thread(void*)
{
    Stop_Child_Tree();
    g_state.stopping = false;
    return nullptr;
}

void Stop_And_Reap_Worker()
{
    int pid = g_state.pidChild;
    if (pid <= 0)
        return;
    long long start = Visagent_Now_MSec();
    for (;;) {
        int reaped = waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || reaped < 0)
            break;
        if (Visagent_Now_MSec() - start >= Visagent_MSec(VISAGENT_STOP_SECONDS)) {
            killpg(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        killpg(pid, SIGTERM);
        usleep(VISAGENT_STEP_MSEC * 1000);
    }
    g_state.pidChild = -1;
    g_state.pgidChild = -1;
}
