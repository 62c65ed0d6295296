// digester: the checksum daemon. Fills LM_Media's md5sum one file at a time, each file in a child
// of its own at the lowest priority; it starts paused and works only between a resume and a pause.
// The handlers only set flags; the signals stay blocked except inside the one wait (ppoll), so a
// signal that arrives while the loop works is seen at the next wait instead of being slept past.
#include "catalogue/core/dbcontrol.h"
#include "catalogue/indexing/checksum_queue.h"
#include "host/host_util.h"
#include "host/md5.h"
#include "host/processes.h"
#include "base/result_codes.h"
#include "base/root_path.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define DIGESTER_PATH_BUFFER 4096
#define DIGESTER_ID_BUFFER 255
#define DIGESTER_MD5_BUFFER 48

// The child's wait before it hashes and its rest after storing (which spaces the files out), and
// the longest idle wait; the environment may set them (read once at start; the bench sets 0).
#define DIGESTER_START_MSEC 10
#define DIGESTER_REST_MSEC 3000
#define DIGESTER_IDLE_MSEC 600000
// Pause before another fork after one failed, and before asking the queue again after an error.
#define DIGESTER_RETRY_MSEC 1000

static volatile sig_atomic_t g_blKeepGoing = 1;
static volatile sig_atomic_t g_blChild = 0;
static volatile sig_atomic_t g_blHupped = 0;
static volatile sig_atomic_t g_blCleanup = 0;

static void W_Hup_Signal_Handler(int)
{
    g_blHupped = 1;
}

static void W_Exit_Signal_Handler(int)
{
    g_blKeepGoing = 0;
}

static void W_Cleanup_Signal_Handler(int)
{
    g_blCleanup = 1;
}

static void W_USER_SET_KILL(int)
{
    g_blChild = 0;
    g_blHupped = 0;
}

static void W_USER_SET_CONTINUE(int)
{
    g_blChild = 1;
    g_blHupped = 1;
}

struct Handler {
    int signo;
    void (*handler)(int);
};

static const Handler handlers[] = {
    {SIGHUP, W_Hup_Signal_Handler},   {SIGINT, W_Exit_Signal_Handler}, {SIGTERM, W_Exit_Signal_Handler},
    {SIGCHLD, W_Cleanup_Signal_Handler}, {SIGUSR1, W_USER_SET_KILL},  {SIGUSR2, W_USER_SET_CONTINUE},
};

struct Waits {
    int start_ms;
    int rest_ms;
    int idle_ms;
};

// The mask the process had before the daemon's signals were blocked; the wait runs under it.
static sigset_t g_waitMask;

// Installs the handlers and blocks their signals (each handler runs with all of them blocked, so
// pause and resume never interleave). 0 or -errno.
static int install_handlers()
{
    sigset_t ours;
    sigemptyset(&ours);
    for (const Handler& h : handlers)
        sigaddset(&ours, h.signo);
    for (const Handler& h : handlers) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = h.handler;
        sa.sa_mask = ours;
        if (sigaction(h.signo, &sa, nullptr) != 0)
            return -errno;
    }
    return sigprocmask(SIG_BLOCK, &ours, &g_waitMask) == 0 ? 0 : -errno;
}

// Sleeps up to ms with the daemon's signals let through; any of them ends the wait.
static void wait_for_signal(int ms)
{
    struct timespec limit;
    limit.tv_sec = ms / 1000;
    limit.tv_nsec = (long)(ms % 1000) * 1000000L;
    ppoll(nullptr, 0, &limit, &g_waitMask);
}

// Later files opened by the daemon must never become its standard streams.
static void detach_streams()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    for (int target = 0; target <= 2; ++target)
        if (fd != target)
            dup2(fd, target);
    if (fd > 2)
        close(fd);
}

static bool same_state(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The checksum of one file, stored only when the file did not change while it was read and the
// catalogue still records the size and mtime it had.
static void Do_Md5sum(const char* pszPath, const char* pszID)
{
    std::string real = Lm_Path(pszPath);
    struct stat before, after;
    if (stat(real.c_str(), &before) != 0)
        return;
    char checksum[DIGESTER_MD5_BUFFER] = "";
    if (Get_File_Md5sum(pszPath, checksum, sizeof checksum) != 0)
        return;
    if (stat(real.c_str(), &after) != 0 || !same_state(before, after))
        return;
    Lm_File_State state;
    state.llSize = (long long)after.st_size;
    state.llMtime = (long long)after.st_mtim.tv_sec;
    Update_File_Md5_If_Unchanged(pszID, checksum, state);
}

// The child's whole life. Its signals stay blocked: what the daemon is sent by name reaches the
// child too and must not change what it does.
static void run_child(const char* pszPath, const char* pszID, const Waits& waits)
{
    Sleep_MSec((unsigned)waits.start_ms);
    Do_Md5sum(pszPath, pszID);
    Sleep_MSec((unsigned)waits.rest_ms);
    _exit(0);
}

static bool work_pending_now()
{
    return Get_File_Has_Not_Done_Md5(nullptr, 0, nullptr, 0) > 0;
}

// Reaps every ended child; clears child when it was among them.
static void collect(pid_t& child)
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        if (pid == child)
            child = -1;
}

static int run_daemon(const Waits& waits)
{
    pid_t child = -1;
    // A connection the daemon holds while its child works, so that neither the child's store nor
    // the next hand-out closes the catalogue's last connection (that close checkpoints the log and
    // removes it, the next open makes it again). Opened after a fork and closed before the next
    // one: no connection crosses a fork.
    sqlite3* keep = nullptr;
    // A file taken from the queue whose child could not be forked yet: tried again, not dropped.
    char path[DIGESTER_PATH_BUFFER] = "";
    char id[DIGESTER_ID_BUFFER] = "";
    bool held = false;
    while (g_blKeepGoing) {
        if (g_blCleanup) {
            g_blCleanup = 0;
            collect(child);
        }
        if (!g_blHupped && work_pending_now())
            g_blHupped = 1;
        int retry = 0;
        if (g_blHupped && g_blChild && child < 0) {
            int rc = held ? 1 : Get_File_Has_Not_Done_Md5(path, sizeof path, id, sizeof id);
            if (rc > 0) {
                held = true;
                Sqlite_Close_Lumaro(keep);
                pid_t pid = fork();
                if (pid == 0)
                    run_child(path, id, waits);
                if (pid > 0) {
                    child = pid;
                    held = false;
                    if (Sqlite_Open_Lumaro(&keep) < 0)
                        Sqlite_Close_Lumaro(keep);
                } else {
                    retry = 1;
                }
            } else if (rc < 0 && rc != LM_E_NOT_YET) {
                // A failed path lookup leaves its file leased, so the next call hands out the
                // next file; a pause keeps a failing catalogue from being asked in a tight loop.
                retry = 1;
            } else {
                g_blHupped = 0;
            }
        }
        if (!g_blKeepGoing)
            break;
        if (child < 0)
            Sqlite_Close_Lumaro(keep);
        if (child > 0 || !g_blHupped || !g_blChild)
            wait_for_signal(waits.idle_ms);
        else if (retry)
            wait_for_signal(DIGESTER_RETRY_MSEC);
    }
    Sqlite_Close_Lumaro(keep);
    return 0;
}

int main(int argc, char** argv)
{
    bool debug = argc > 1 && strcasecmp(argv[1], "-debug") == 0;
    int rc = install_handlers();
    if (rc < 0) {
        fprintf(stderr, "digester: signal handlers: %d\n", rc);
        return 1;
    }
    if (!debug) {
        pid_t pid = fork();
        if (pid < 0)
            return -errno;
        if (pid > 0)
            return 0;
        setsid();
        detach_streams();
    }
    Kill_Process("digester", nullptr, nullptr);
    errno = 0;
    if (nice(19) == -1 && errno != 0 && debug)
        fprintf(stderr, "digester: nice: %s\n", strerror(errno));
    Waits waits;
    waits.start_ms = Lm_Env_MSec("LUMARO_DIGESTER_START_MS", DIGESTER_START_MSEC);
    waits.rest_ms = Lm_Env_MSec("LUMARO_DIGESTER_REST_MS", DIGESTER_REST_MSEC);
    waits.idle_ms = Lm_Env_MSec("LUMARO_DIGESTER_IDLE_MS", DIGESTER_IDLE_MSEC);
    if (work_pending_now())
        g_blHupped = 1;
    return run_daemon(waits);
}
