// The recognition daemon: its lock, its signals, the watcher of the thumbnail flag and the main
// loop that decides when a worker runs. The handlers only note what was asked and write a byte
// into a pipe; the main loop and the watcher thread apply the changes under the mutex and read the
// flag files, and every wait of either polls its pipe, so no signal is slept past.
#include "smartapps/visagent/visagent_daemon.h"

#include "base/detach_streams.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/removed_list.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "host/thumbnail.h"
#include "smart/engine_files.h"
#include "smart/recognition.h"
#include "smartapps/visagent/visagent_workers.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

Visagent_State g_state;

// Read ends polled by the main loop (every signal) and by the watcher (a stop); write ends written
// by the handlers.
static int g_wakeMain[2] = {-1, -1};
static int g_wakeWatch[2] = {-1, -1};

long long Visagent_Now_MSec()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static bool reads_idle(const char* pszLogical)
{
    int fd = open(Lm_Path(pszLogical).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[64];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n < 4)
        return false;
    std::string first(text, (size_t)n);
    first = first.substr(0, first.find('\n'));
    return first == "idle";
}

bool Is_Thumbnail_Busy()
{
    return !reads_idle(TN_BUSY_FLAG);
}

bool Is_Database_Sync_Processing()
{
    return !reads_idle(LM_DBSYNC_STATUS_PATH);
}

static void wake(int fd)
{
    int saved = errno;
    char byte = 1;
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
    errno = saved;
}

static void drain(int fd)
{
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

static void W_Hup_Signal_Handler(int)
{
    g_state.hupped = 1;
    wake(g_wakeMain[1]);
}

static void W_Exit_Signal_Handler(int)
{
    g_state.keepGoing = 0;
    g_state.child = 0;
    wake(g_wakeMain[1]);
    wake(g_wakeWatch[1]);
}

static void W_Cleanup_Signal_Handler(int)
{
    g_state.cleanup = 1;
    wake(g_wakeMain[1]);
}

// Work stops at once; the rest of the pause is applied by the loop.
static void W_USER_SET_KILL(int)
{
    g_state.child = 0;
    g_state.request = 1;
    wake(g_wakeMain[1]);
}

static void W_USER_SET_CONTINUE(int)
{
    g_state.request = 2;
    wake(g_wakeMain[1]);
}

static void W_Extra_Signal_Handler(int)
{
    g_state.doExtra = 1;
    wake(g_wakeMain[1]);
}

static void daemon_signals(sigset_t& set)
{
    sigemptyset(&set);
    for (int signo : {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGRTMIN})
        sigaddset(&set, signo);
}

static int install_handlers()
{
    struct {
        int signo;
        void (*handler)(int);
    } const handlers[] = {
        {SIGHUP, W_Hup_Signal_Handler},     {SIGINT, W_Exit_Signal_Handler}, {SIGTERM, W_Exit_Signal_Handler},
        {SIGCHLD, W_Cleanup_Signal_Handler}, {SIGUSR1, W_USER_SET_KILL},     {SIGUSR2, W_USER_SET_CONTINUE},
        {SIGRTMIN, W_Extra_Signal_Handler},
    };
    sigset_t all;
    daemon_signals(all);
    for (const auto& h : handlers) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = h.handler;
        sa.sa_mask = all;
        // The catalogue and file calls of the loop go on after a signal; the waits poll the pipe.
        sa.sa_flags = SA_RESTART;
        if (sigaction(h.signo, &sa, nullptr) != 0)
            return -errno;
    }
    // A starter that held some of them back must not keep them from the daemon.
    return sigprocmask(SIG_UNBLOCK, &all, nullptr) == 0 ? 0 : -errno;
}

int Visagent_Sleep(long long ms)
{
    long long until = Visagent_Now_MSec() + ms;
    for (;;) {
        long long left = until - Visagent_Now_MSec();
        if (left <= 0)
            return 0;
        struct pollfd p = {g_wakeMain[0], POLLIN, 0};
        int rc = poll(&p, 1, (int)left);
        if (rc > 0) {
            drain(g_wakeMain[0]);
            return -EINTR;
        }
    }
}

void Visagent_Apply_Pause()
{
    std::lock_guard<std::mutex> hold(g_state.mutex);
    g_state.child = 0;
    g_state.hupped = 0;
    g_state.allowChildMs = -1;
}

void Visagent_Apply_Resume()
{
    std::lock_guard<std::mutex> hold(g_state.mutex);
    g_state.child = !Is_Thumbnail_Busy() && !Is_Database_Sync_Processing();
    g_state.hupped = 1;
    g_state.allowChildMs = Visagent_Now_MSec();
}

void Visagent_Apply_Request()
{
    int request = g_state.request.exchange(0);
    if (request == 1)
        Visagent_Apply_Pause();
    else if (request == 2)
        Visagent_Apply_Resume();
}

bool Visagent_Start_Thread(void* (*body)(void*), bool detached, unsigned long* pThread)
{
    sigset_t all, old;
    daemon_signals(all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    pthread_t thread;
    bool ok = pthread_create(&thread, nullptr, body, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (ok && detached)
        pthread_detach(thread);
    if (ok && pThread)
        *pThread = (unsigned long)thread;
    return ok;
}

// The watcher's view of the flag: busy pauses, idle resumes, through the daemon's own handlers.
static void signal_flag_state()
{
    kill(getpid(), Is_Thumbnail_Busy() ? SIGUSR1 : SIGUSR2);
}

static void Handle_Thumbnail_Lock_Status(const struct inotify_event& event)
{
    if (event.mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO)) {
        signal_flag_state();
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
        Visagent_Apply_Resume();
        wake(g_wakeMain[1]);
    }
}

void* Inotify_Thread(void*)
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string folder = Lm_Path("/var/run");
    int wd = inotify_add_watch(fd, folder.c_str(), IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                                        IN_MOVE_SELF);
    if (wd < 0) {
        close(fd);
        return nullptr;
    }
    const char* name = strrchr(TN_BUSY_FLAG, '/') + 1;
    signal_flag_state();
    while (g_state.keepGoing) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {g_wakeWatch[0], POLLIN, 0}};
        int rc = poll(p, 2, (int)Visagent_MSec(VISAGENT_WATCH_SECONDS));
        if (rc < 0 && errno != EINTR)
            break;
        if (rc <= 0)
            continue;
        if (p[1].revents)
            drain(g_wakeWatch[0]);
        if (!(p[0].revents & POLLIN))
            continue;
        alignas(struct inotify_event) char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        for (ssize_t at = 0; n > 0 && at + (ssize_t)sizeof(struct inotify_event) <= n;) {
            const struct inotify_event& event = *(const struct inotify_event*)(buffer + at);
            if (event.len > 0 && strcmp(event.name, name) == 0)
                Handle_Thumbnail_Lock_Status(event);
            at += (ssize_t)sizeof(struct inotify_event) + event.len;
        }
    }
    inotify_rm_watch(fd, wd);
    close(fd);
    return nullptr;
}

static bool recognition_waits()
{
    return Get_Number_Of_Files_Not_Recognition_Exists("face", nullptr) ||
           Get_Number_Of_Files_Not_Recognition_Exists("scene", nullptr);
}

// Takes the removed-file list over when no earlier one waits, then starts the deletion worker.
static void deletion_step(bool& running)
{
    if (Is_Regular_File(LM_REMOVED_FILE_LIST_TEMP) != 1 && Is_Regular_File(LM_REMOVED_FILE_LIST) == 1) {
        if (Visagent_Sleep(Visagent_MSec(VISAGENT_RETRY_SECONDS)) != 0)
            return;
        RAIIful::Lock lock;
        if (lock.Get(LM_REMOVED_FILE_LIST) == 0)
            rename(Lm_Path(LM_REMOVED_FILE_LIST).c_str(), Lm_Path(LM_REMOVED_FILE_LIST_TEMP).c_str());
    }
    if (Is_Regular_File(LM_REMOVED_FILE_LIST_TEMP) == 1) {
        int pid = Start_Deletion_Worker();
        if (pid > 0) {
            g_state.pgidChild = pid;
            g_state.pidChild = pid;
            running = true;
        }
    } else if (Is_Regular_File(LM_REMOVED_FILE_LIST) != 1) {
        g_state.doExtra = 0;
    }
}

// Recognition only after the hold since the latest resume; a kind with a large backlog at once,
// otherwise after one more hold.
static void recognition_step(bool& running)
{
    long long allowed;
    {
        std::lock_guard<std::mutex> hold(g_state.mutex);
        allowed = g_state.allowChildMs;
    }
    if (allowed < 1 || Visagent_Now_MSec() - allowed < Visagent_MSec(VISAGENT_HOLD_SECONDS)) {
        Visagent_Sleep(Visagent_MSec(VISAGENT_RETRY_SECONDS));
        return;
    }
    int nFR = 0, nSR = 0;
    Get_Number_Of_Files_Not_Recognition_Exists("face", &nFR);
    Get_Number_Of_Files_Not_Recognition_Exists("scene", &nSR);
    if (nFR == 0 && nSR == 0) {
        g_state.hupped = 0;
        return;
    }
    bool face = nFR > VISAGENT_BATCH_AT_ONCE, scene = nSR > VISAGENT_BATCH_AT_ONCE;
    if (!face && !scene) {
        if (Visagent_Sleep(Visagent_MSec(VISAGENT_HOLD_SECONDS)) != 0)
            return;
        face = nFR > 0;
        scene = nSR > 0;
    }
    int pid = Start_Recognition_Worker(face, scene);
    if (pid > 0) {
        g_state.pgidChild = pid;
        g_state.pidChild = pid;
        running = true;
    }
}

// Collects the ended workers; true when the next pass should begin at once.
static bool collect(bool& running)
{
    g_state.cleanup = 0;
    int status = 0;
    int pid;
    // Only a worker that ended is let go: a stopped one still holds its engine.
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        if (pid == g_state.pidChild) {
            g_state.pidChild = -1;
            g_state.pgidChild = -1;
            running = false;
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == VISAGENT_WORKER_NOTHING)
            g_state.hupped = 0;
    }
    return ((g_state.doExtra || g_state.hupped) && g_state.child) || g_state.cleanup;
}

static void main_loop()
{
    bool running = false;
    while (true) {
        Visagent_Apply_Request();
        if (!g_state.keepGoing)
            break;
        if (!g_state.child && g_state.pidChild > 0 && !g_state.stopping.exchange(true)) {
            if (!Visagent_Start_Thread(Stop_Child_Tree_Thread, true, nullptr))
                g_state.stopping = false;
        }
        if (!g_state.hupped && recognition_waits())
            g_state.hupped = 1;
        bool idle = !g_state.hupped && !g_state.doExtra;
        if (!idle && g_state.child && !running) {
            if (g_state.doExtra)
                deletion_step(running);
            else if (g_state.hupped)
                recognition_step(running);
        }
        Visagent_Apply_Request();
        if (g_state.cleanup) {
            if (collect(running))
                continue;
        } else if (!idle && (g_state.hupped || g_state.doExtra) && g_state.child && !running) {
            continue;
        }
        if (!g_state.keepGoing)
            break;
        Visagent_Sleep(Visagent_MSec(VISAGENT_IDLE_SECONDS));
    }
}

static bool make_pipe(int ends[2])
{
    return pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0;
}

int Visagent_Daemon()
{
    g_state.secondMs = Lm_Env_MSec(VISAGENT_SECOND_ENV, 1000);
    // The handlers come before the pid is written: whoever reads the pid may signal it at once
    // (a reload's SIGHUP would otherwise end the daemon).
    if (!make_pipe(g_wakeMain) || !make_pipe(g_wakeWatch) || install_handlers() != 0)
        return 0;
    std::string lockPath = Lm_Path(VISAGENT_LOCK_FILE);
    int fdLock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (fdLock < 0)
        return 0;
    if (lockf(fdLock, F_TLOCK, 0) != 0) {
        close(fdLock);
        return 0;
    }
    // Orphans of an earlier daemon (its workers carry its arguments), never a one-shot run. Swept as
    // soon as the lock is ours and before the pid is published: an earlier daemon's workers were all
    // forked before it let the lock go, while a second daemon started by someone who read the pid
    // must find the lock taken and end on its own (exit 0), not by this signal.
    Kill_Process("visagent", "-daemon", nullptr);
    char pid[32];
    int cb = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
    if (ftruncate(fdLock, 0) != 0 || pwrite(fdLock, pid, (size_t)cb, 0) != cb)
        return 0;
    unsigned long watcher = 0;
    bool watching = Visagent_Start_Thread(Inotify_Thread, false, &watcher);
    Lm_Detach_Standard_Streams();
    // Not lowered (no error is possible upward): the work goes on at the priority it was given.
    int priority = nice(19);
    (void)priority;
    if (recognition_waits())
        g_state.hupped = 1;
    main_loop();
    Stop_And_Reap_Worker();
    if (watching)
        pthread_join((pthread_t)watcher, nullptr);
    unlink(lockPath.c_str());
    return 0;
}
