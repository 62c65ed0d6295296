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
#include "base/detach_streams.h"
#include "base/holders.h"
#include "base/kill_point.h"
#include "catalogue/indexing/work_queue.h"

#include <nettle/md5.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The child's wait before it hashes and its rest after storing (which spaces the files out), and
// the longest idle wait; the environment may set them (read once at start; the bench sets 0).
#define DIGESTER_START_MSEC 10
#define DIGESTER_REST_MSEC 3000
#define DIGESTER_IDLE_MSEC 600000
// Pause before another fork after one failed, and before asking the queue again after an error;
// the environment may set it too.
#define DIGESTER_RETRY_MSEC 1000
// How long a starting daemon waits for the older one it stopped to let go of the lease lock; the
// environment may set it too. Past it, the daemon works and takes the lock when it comes free.
#define DIGESTER_LOCK_MSEC 10000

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
    int retry_ms;
    int lock_ms;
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

// Sleeps up to ms with the daemon's signals let through; any of them ends the wait, and so does
// the running child's result on fd (when fd is not -1).
static void wait_for_signal(int ms, int fd)
{
    struct timespec limit;
    limit.tv_sec = ms / 1000;
    limit.tv_nsec = (long)(ms % 1000) * 1000000L;
    struct pollfd result;
    result.fd = fd;
    result.events = POLLIN;
    result.revents = 0;
    ppoll(&result, fd >= 0 ? 1 : 0, &limit, &g_waitMask);
}

// What a child sends the daemon down its pipe, in one write (below PIPE_BUF, so never split): a
// checksum and the state the file kept while it was read. A child that has none writes nothing.
struct Child_Result {
    char checksum[LM_MD5_TEXT_SIZE];
    long long llSize;
    long long llMtime;
};

// The child runs in the daemon's memory (clone with CLONE_VM, as posix_spawn starts its child): a
// fork would copy the daemon's page tables and then fault on every page either side writes, which
// costs more than hashing a photo. The daemon's memory is shared, not copied, so the child may
// write only its own stack and the block below, and must not touch what the daemon's thread owns:
// no heap, no stdio, no errno (the child has the daemon's thread pointer, so errno is the
// daemon's). It therefore calls the kernel directly, and libnettle's MD5, which keeps all its
// state in the caller's context. Never two children at once, so one stack and one block serve all.
#if defined(__x86_64__)
static long raw_call(long n, long a = 0, long b = 0, long c = 0, long d = 0)
{
    long ret;
    register long r10 __asm__("r10") = d;
    __asm__ volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return ret;
}
#elif defined(__aarch64__)
static long raw_call(long n, long a = 0, long b = 0, long c = 0, long d = 0)
{
    register long x8 __asm__("x8") = n;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}
#else
#error "digester's child calls the kernel directly: add this processor's system call sequence"
#endif

#define DIGESTER_CHILD_STACK (256 * 1024)
#define DIGESTER_READ_BLOCK (64 * 1024)

// What the child is given; the daemon changes none of it while the child lives.
struct Child_Start {
    const char* pszReal;
    int fdResult;
    int fdUnused;
    int fdLeaseLock;  // the daemon's; a child outliving a killed daemon must not hold it
    int start_ms;
    int rest_ms;
};

alignas(64) static unsigned char g_block[DIGESTER_READ_BLOCK];

static void child_sleep(int ms)
{
    struct timespec left;
    left.tv_sec = ms / 1000;
    left.tv_nsec = (long)(ms % 1000) * 1000000L;
    // Relative, resumed with what is left after a stop: the child's signals stay blocked.
    while (left.tv_sec > 0 || left.tv_nsec > 0) {
        struct timespec rest = left;
        if (raw_call(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, (long)&rest, (long)&left) != -EINTR)
            break;
    }
}

static bool same_state(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

static void hex_text(const unsigned char* digest, char* text)
{
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < MD5_DIGEST_SIZE; ++i) {
        text[2 * i] = hex[digest[i] >> 4];
        text[2 * i + 1] = hex[digest[i] & 15];
    }
    text[2 * MD5_DIGEST_SIZE] = '\0';
}

// MD5 of what is left to read of fd. False when a read fails.
static bool hash_descriptor(long fd, char* text)
{
    struct md5_ctx ctx;
    md5_init(&ctx);
    for (;;) {
        long n = raw_call(SYS_read, fd, (long)g_block, sizeof g_block);
        if (n == -EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        md5_update(&ctx, (size_t)n, g_block);
    }
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    hex_text(digest, text);
    return true;
}

// The checksum of one file, when the file did not change while it was read: the same inode, size
// and mtime through the descriptor before and after, and at the path after.
static bool hash_file(const char* pszReal, Child_Result& result)
{
    long fd = raw_call(SYS_openat, AT_FDCWD, (long)pszReal, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat before, after, now;
    bool ok = raw_call(SYS_fstat, fd, (long)&before) == 0 && S_ISREG(before.st_mode);
    if (ok) {
        raw_call(SYS_fadvise64, fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        ok = hash_descriptor(fd, result.checksum) && raw_call(SYS_fstat, fd, (long)&after) == 0 &&
             raw_call(SYS_newfstatat, AT_FDCWD, (long)pszReal, (long)&now, 0) == 0 && same_state(before, after) &&
             same_state(after, now);
    }
    raw_call(SYS_close, fd);
    if (!ok)
        return false;
    result.llSize = (long long)after.st_size;
    result.llMtime = (long long)after.st_mtim.tv_sec;
    return true;
}

// The child's whole life: it only hashes, and the daemon stores what it sends (so a pause does not
// lose a running child's checksum). Its signals stay blocked, as the daemon's were when it was
// started: what the daemon is sent by name reaches the child too and must not change what it does.
static int run_child(void* arg)
{
    const Child_Start& start = *(const Child_Start*)arg;
    raw_call(SYS_close, start.fdUnused);
    if (start.fdLeaseLock >= 0)
        raw_call(SYS_close, start.fdLeaseLock);
    child_sleep(start.start_ms);
    Child_Result result;
    if (hash_file(start.pszReal, result))
        raw_call(SYS_write, start.fdResult, (long)&result, sizeof result);
    child_sleep(start.rest_ms);
    return 0;
}

// The child's stack, made once; null when it cannot be had.
static void* child_stack_top()
{
    static void* top = nullptr;
    if (top)
        return top;
    void* base = mmap(nullptr, DIGESTER_CHILD_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED)
        return nullptr;
    // The lowest page is a guard: a child that overran its stack faults instead of writing below.
    mprotect(base, 4096, PROT_NONE);
    top = (char*)base + DIGESTER_CHILD_STACK;
    return top;
}

// Binds libnettle's MD5 entry points before any child runs: a first call through a lazily bound
// entry runs the dynamic linker, which the child must not.
static void bind_md5()
{
    char text[LM_MD5_TEXT_SIZE];
    struct md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, sizeof g_block, g_block);
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_digest(&ctx, sizeof digest, digest);
    hex_text(digest, text);
}

// The daemon's one catalogue connection, kept from one file to the next while it works (an open
// runs the schema step, the last close a checkpoint) and closed when it goes idle. The child never
// uses it.
static void drop_catalogue(RAIIful_Sqlite& db)
{
    sqlite3* c = db.Release();
    Sqlite_Close_Lumaro(c);
}

static sqlite3* catalogue(RAIIful_Sqlite& db)
{
    if (!db.Get() && Sqlite_Open_Lumaro(db.Out()) < 0)
        drop_catalogue(db);
    return db.Get();
}

// The lease lock (LM_MD5_LEASE_LOCK), held from when it is got until the daemon ends; -1 until then.
static int g_fdLeaseLock = -1;
// Set when the lock was got: the leases in the table are of daemons that no longer run.
static bool g_blStaleLeases = false;

// Tries to get the lease lock, for up to ms. True once it is held.
static bool get_lease_lock(int ms)
{
    if (g_fdLeaseLock >= 0)
        return true;
    Fd fd(open(Lm_Install_Path(LM_MD5_LEASE_LOCK).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd)
        return false;
    for (int waited = 0;; waited += 10) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            break;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waited >= ms)
            return false;
        usleep(10000);
    }
    // The same file names the running daemon to those that signal it (Signal_Daemon): a record
    // lock, which the children made without CLONE_FILES neither take nor drop, and the pid.
    if (lockf(fd.get(), F_TLOCK, 0) == 0) {
        char pid[32];
        int cb = snprintf(pid, sizeof pid, "%d\n", (int)getpid());
        // The lock alone names the daemon; the pid is for the reader of the file.
        bool written = ftruncate(fd.get(), 0) == 0 && pwrite(fd.get(), pid, (size_t)cb, 0) == cb;
        (void)written;
    }
    g_fdLeaseLock = fd.release();
    g_blStaleLeases = true;
    return true;
}

// Ends the leases of the daemons before this one, once it holds the lock and the gate is passed.
static void release_stale_leases(sqlite3* c)
{
    if (!g_blStaleLeases)
        get_lease_lock(0);
    if (g_blStaleLeases && c && Md5_Queue_Release_All(c) >= 0)
        g_blStaleLeases = false;
}

static bool work_pending_now(RAIIful_Sqlite& db)
{
    if (!Queue_Gate_Passed())
        return false;
    sqlite3* c = catalogue(db);
    release_stale_leases(c);
    return c && Md5_Queue_Waiting(c) > 0;
}

// The file the running child hashes, and the read end of its pipe until its result is taken.
struct Job {
    pid_t child = -1;
    int fdResult = -1;
    std::string strReal;
    std::string strStorage;
    long long llInode = 0;
};

// The next file, leased: as Get_File_Has_Not_Done_Md5 on the kept connection.
static int next_file(RAIIful_Sqlite& db, Job& job)
{
    if (!Queue_Gate_Passed())
        return LM_E_NOT_YET;
    sqlite3* c = catalogue(db);
    if (!c)
        return LM_E_FAILED;
    release_stale_leases(c);
    std::string path;
    int rc = Md5_Queue_Next(c, path, job.strStorage, job.llInode);
    if (rc > 0) {
        job.strReal = Lm_Path(path);
        Lm_Kill_Point("digester_leased");
    }
    return rc;
}

// Takes the running child's result when it has come: stores the checksum (only for a row that
// still records the state the file kept), or nothing when the child ended without one.
static void take_result(RAIIful_Sqlite& db, Job& job)
{
    Child_Result result;
    ssize_t n = read(job.fdResult, &result, sizeof result);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    close(job.fdResult);
    job.fdResult = -1;
    if (n != (ssize_t)sizeof result)
        return;
    result.checksum[LM_MD5_TEXT_SIZE - 1] = '\0';
    Lm_File_State state;
    state.llSize = result.llSize;
    state.llMtime = result.llMtime;
    sqlite3* c = catalogue(db);
    if (c && Md5_Queue_Store(c, job.strStorage, job.llInode, result.checksum, &state) == LM_E_FAILED)
        drop_catalogue(db);
}

// Starts the child for the job's file. 0, or -errno when no pipe or process could be made.
static int start_child(Job& job, Child_Start& start, const Waits& waits)
{
    void* stack = child_stack_top();
    if (!stack)
        return -ENOMEM;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -errno;
    start.pszReal = job.strReal.c_str();
    start.fdResult = fds[1];
    start.fdUnused = fds[0];
    start.fdLeaseLock = g_fdLeaseLock;
    start.start_ms = waits.start_ms;
    start.rest_ms = waits.rest_ms;
    pid_t pid = clone(run_child, stack, CLONE_VM | SIGCHLD, &start);
    int error = errno;
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -error;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    job.child = pid;
    job.fdResult = fds[0];
    return 0;
}

// Reaps every ended child; clears the job's when it was among them.
static void collect(Job& job)
{
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
        if (pid == job.child)
            job.child = -1;
}

// In the foreground (-debug) the daemon says on standard error what it waits in ("paused", "idle",
// "child", "retry") each time it goes into a wait, and names each file it hands to a child: a test
// reads there that nothing more happens until a signal, instead of waiting to see nothing happen.
static bool g_blTrace = false;

static void trace(const char* pszWhat, const char* pszDetail = "")
{
    if (g_blTrace)
        fprintf(stderr, "digester: %s%s%s\n", pszWhat, *pszDetail ? " " : "", pszDetail);
}

static int run_daemon(const Waits& waits)
{
    RAIIful_Sqlite db;
    Job job;
    Child_Start start;
    bind_md5();
    // A file taken from the queue whose child could not be forked yet: tried again, not dropped.
    bool held = false;
    while (g_blKeepGoing) {
        if (job.fdResult >= 0)
            take_result(db, job);
        if (g_blCleanup) {
            g_blCleanup = 0;
            collect(job);
        }
        if (!g_blHupped && work_pending_now(db))
            g_blHupped = 1;
        int retry = 0;
        bool busy = job.child > 0 || job.fdResult >= 0;
        if (g_blHupped && g_blChild && !busy) {
            int rc = held ? 1 : next_file(db, job);
            if (rc > 0) {
                held = true;
                if (start_child(job, start, waits) == 0) {
                    held = false;
                    trace("hashes", job.strReal.c_str());
                } else {
                    retry = 1;
                }
            } else if (rc < 0 && rc != LM_E_NOT_YET) {
                // A failed path lookup leaves its file leased, so the next call hands out the
                // next file; a pause keeps a failing catalogue from being asked in a tight loop.
                retry = 1;
                drop_catalogue(db);
            } else {
                g_blHupped = 0;
            }
        }
        if (!g_blKeepGoing)
            break;
        busy = job.child > 0 || job.fdResult >= 0;
        if (!busy && (!g_blHupped || !g_blChild))
            drop_catalogue(db);
        if (busy || !g_blHupped || !g_blChild) {
            trace(busy ? "waits child" : !g_blChild ? "waits paused" : "waits idle");
            wait_for_signal(waits.idle_ms, job.fdResult);
        } else if (retry) {
            trace("waits retry");
            wait_for_signal(waits.retry_ms, -1);
        }
    }
    // A child still hashing outlives the daemon, with nobody to store its checksum: its file's
    // lease ends, so the next daemon hands it out at once instead of after the lease.
    if (job.fdResult >= 0)
        take_result(db, job);
    if (job.fdResult >= 0) {
        close(job.fdResult);
        sqlite3* c = catalogue(db);
        if (c)
            Md5_Queue_Release(c, job.strStorage, job.llInode);
    }
    return 0;
}

int main(int argc, char** argv)
{
    bool debug = argc > 1 && strcasecmp(argv[1], "-debug") == 0;
    g_blTrace = debug;
    int rc = install_handlers();
    if (rc < 0) {
        fprintf(stderr, "digester: signal handlers: %d\n", rc);
        return 1;
    }
    // The newest runs alone. The older ones are stopped before the fork: a child stopping them
    // could stop its own starter before that returned, and the start would read as a failure.
    Kill_Process("digester", nullptr, nullptr);
    if (!debug) {
        pid_t pid = fork();
        if (pid < 0)
            return -errno;
        if (pid > 0)
            return 0;
        setsid();
        Lm_Detach_Standard_Streams();
    }
    errno = 0;
    if (nice(19) == -1 && errno != 0 && debug)
        fprintf(stderr, "digester: nice: %s\n", strerror(errno));
    Waits waits;
    waits.start_ms = Lm_Env_MSec("LUMARO_DIGESTER_START_MS", DIGESTER_START_MSEC);
    waits.rest_ms = Lm_Env_MSec("LUMARO_DIGESTER_REST_MS", DIGESTER_REST_MSEC);
    waits.idle_ms = Lm_Env_MSec("LUMARO_DIGESTER_IDLE_MS", DIGESTER_IDLE_MSEC);
    waits.retry_ms = Lm_Env_MSec("LUMARO_DIGESTER_RETRY_MS", DIGESTER_RETRY_MSEC);
    waits.lock_ms = Lm_Env_MSec("LUMARO_DIGESTER_LOCK_MS", DIGESTER_LOCK_MSEC);
    // The older daemons were told to stop; each lets go of the lock as it ends. A daemon that
    // still runs keeps its leases.
    get_lease_lock(waits.lock_ms);
    {
        RAIIful_Sqlite db;
        if (work_pending_now(db))
            g_blHupped = 1;
    }
    return run_daemon(waits);
}
