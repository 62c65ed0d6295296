// Long jobs: the worker's start, its System V progress record and its result file.
// A reader trusts the result file first: the record alone cannot tell a finished job from a lost one.
#include "catalogue/ops/long_jobs.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/kill_point.h"
#include "base/root_path.h"
#include "catalogue/core/dbcontrol.h"
#include "host/file_lock.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

int Lm_Job_Hold_MSec()
{
    static const int n = Lm_Env_MSec("LUMARO_JOB_HOLD_MS", LM_JOB_HOLD_MSEC);
    return n;
}

static std::string result_file(int iPid)
{
    return std::string(LM_JOBS_DIR) + "/" + std::to_string(iPid) + ".json";
}

// The longest owner name read back; the host's account names are far shorter.
#define LM_JOB_OWNER_MAX 255

static std::string owner_file(int iPid)
{
    return std::string(LM_JOBS_DIR) + "/" + std::to_string(iPid) + ".owner";
}

// The calling worker's owner, written before anyone can learn its pid. 0 or -errno.
static int record_owner(const char* pszOwner)
{
    mkdir(Lm_Path(LM_JOBS_DIR).c_str(), 0700);
    return Write_File_Atomically(owner_file((int)getpid()).c_str(), pszOwner, strlen(pszOwner), 0600, LM_EPHEMERAL);
}

static void drop_old_results()
{
    std::string dir = Lm_Path(LM_JOBS_DIR);
    Dir_Holder folder(opendir(dir.c_str()));
    if (!folder)
        return;
    time_t oldest = time(nullptr) - LM_JOB_FILE_MAX_AGE_SEC;
    while (struct dirent* entry = readdir(folder.get())) {
        struct stat st;
        if (fstatat(dirfd(folder.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_mtime < oldest)
            unlinkat(dirfd(folder.get()), entry->d_name, 0);
    }
}

static int write_all(int fd, const void* data, size_t cb)
{
    const char* p = (const char*)data;
    while (cb > 0) {
        ssize_t n = write(fd, p, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        cb -= (size_t)n;
    }
    return 0;
}

// The worker's side of the start; never returns.
[[noreturn]] static void run_worker(RAIIful::Pipe& report, const std::function<int()>& fnPrepare,
                                    const std::function<void()>& fnJob, const char* pszOwner)
{
    report.Close_Read();
    // Standard output is the request's answer: a descriptor left open on it would keep the answer
    // from ending, and a file opened after closing it would take its number. Both this and the new
    // session are in place before the parent answers.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (null > STDERR_FILENO)
            close(null);
    }
    setsid();
    int rc = pszOwner ? record_owner(pszOwner) : 0;
    if (rc == 0)
        rc = fnPrepare();
    write_all(report.Write_End(), &rc, sizeof rc);
    report.Close_Write();
    if (rc < 0)
        _exit(0);
    drop_old_results();
    fnJob();
    _exit(0);
}

// Whether a descriptor of this process is open on the catalogue or on its -wal, -shm or -journal.
static bool catalogue_open_here()
{
    std::string catalogue = Lm_Path(LM_DATABASE_PATH);
    char real[PATH_MAX];
    if (realpath(catalogue.c_str(), real))
        catalogue = real;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool open_here = false;
    while (struct dirent* entry = readdir(fds)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (strncmp(target, catalogue.c_str(), catalogue.size()) == 0 &&
            (target[catalogue.size()] == '\0' || target[catalogue.size()] == '-')) {
            open_here = true;
            break;
        }
    }
    closedir(fds);
    return open_here;
}

int Lm_Job_Start(const std::function<int()>& fnPrepare, const std::function<void()>& fnJob, pid_t* pidWorker,
                 const char* pszOwner)
{
    if (!pidWorker)
        return -EINVAL;
    // SQLite keeps one record of each open file for the whole process, locks and the -shm's mapping
    // with it, and a child's new connections share the parent's. The POSIX locks stay with the
    // parent: once it ends, the next connection to open the catalogue finds no reader of the -shm,
    // cuts it back to a few bytes, and the worker's next access through its mapping faults (SIGBUS),
    // ending the job part-way while its record reads every file handled.
    if (catalogue_open_here()) {
        errno = EBUSY;
        return -EBUSY;
    }
    RAIIful::Pipe report;
    int rc = report.Open();
    if (rc < 0) {
        errno = -rc;
        return rc;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        return -err;
    }
    if (pid == 0)
        run_worker(report, fnPrepare, fnJob, pszOwner);
    report.Close_Write();
    int answer = 0;
    size_t got = 0;
    while (got < sizeof answer) {
        ssize_t n = read(report.Read_End(), (char*)&answer + got, sizeof answer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    if (got < sizeof answer)
        answer = -EIO;  // the worker died before it could report
    if (answer < 0) {
        waitpid(pid, nullptr, 0);
        errno = -answer;
        return answer;
    }
    *pidWorker = pid;
    return 0;
}

int Lm_Job_Key(int iPid)
{
    // Process IDs stay below 2^22 (the kernel's largest pid_max); the tag takes the ten bits above.
    std::string root = Lm_Root();
    if (root.empty())
        return iPid;
    uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : root)
        hash = (hash ^ c) * 16777619u;
    return (int)((uint32_t)iPid | (hash % 1023u + 1u) << 22);
}

// The segment of key iKey and size cb, made when missing. A segment of another size under that key
// belongs to a dead worker of another kind of job (process IDs are unique among the living).
static int get_segment(int iKey, size_t cb)
{
    int id = shmget((key_t)iKey, cb, IPC_CREAT | 0600);
    if (id >= 0 || errno != EINVAL)
        return id < 0 ? -errno : id;
    int old = shmget((key_t)iKey, 0, 0);
    if (old < 0 || shmctl(old, IPC_RMID, nullptr) < 0)
        return -EINVAL;
    id = shmget((key_t)iKey, cb, IPC_CREAT | 0600);
    return id < 0 ? -errno : id;
}

int Lm_Job_Record_Create(size_t cbRecord, int& idShm, void** ppRecord)
{
    if (!ppRecord || cbRecord == 0)
        return -EINVAL;
    *ppRecord = nullptr;
    idShm = -1;
    int pid = (int)getpid();
    unlink(Lm_Path(result_file(pid)).c_str());
    int id = get_segment(Lm_Job_Key(pid), cbRecord);
    if (id < 0)
        return id;
    // A segment left behind keeps its creator's mode; this job's record is its owner's alone.
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) == 0 && (ds.shm_perm.mode & 0777) != 0600) {
        ds.shm_perm.mode = (ds.shm_perm.mode & ~0777) | 0600;
        shmctl(id, IPC_SET, &ds);
    }
    void* p = shmat(id, nullptr, 0);
    if (p == (void*)-1)
        return -errno;
    memset(p, 0, cbRecord);
    idShm = id;
    *ppRecord = p;
    return 0;
}

int Lm_Job_Record_Release(int idShm, void** ppRecord)
{
    if (ppRecord && *ppRecord) {
        shmdt(*ppRecord);
        *ppRecord = nullptr;
    }
    if (idShm < 0)
        return 0;
    return shmctl(idShm, IPC_RMID, nullptr) < 0 ? -errno : 0;
}

int Lm_Job_Record_Read(int iPid, size_t cbRecord, void* pRecord, int* pnAttached)
{
    if (iPid < 1 || !pRecord || cbRecord == 0)
        return -EINVAL;
    int id = shmget((key_t)Lm_Job_Key(iPid), cbRecord, 0);
    if (id < 0)
        return -errno;
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) < 0)
        return -errno;
    if (pnAttached)
        *pnAttached = (int)ds.shm_nattch;
    void* p = shmat(id, nullptr, SHM_RDONLY);
    if (p == (void*)-1)
        return -errno;
    memcpy(pRecord, p, cbRecord);
    return shmdt(p) < 0 ? -errno : 0;
}

// The result file of worker iPid, durable once written. 0 or -errno.
static int write_result(int iPid, int iResult, bool blInterrupted)
{
    mkdir(Lm_Path(LM_JOBS_DIR).c_str(), 0700);
    std::string text = "{\"result\": " + std::to_string(iResult) + (blInterrupted ? ", \"interrupted\": true" : "") +
                       "}\n";
    return Write_File_Atomically(result_file(iPid).c_str(), text.data(), text.size(), 0600);
}

// Judges the record of a dead worker, leaves the verdict as its result file and removes the segment
// (kept when the verdict could not be written, for the next reader to judge). 1 ended with
// *pnResult, 0 cut short.
static int settle_dead_record(int iPid, int idShm, const void* pRecord, Lm_Job_Verdict pfnVerdict, int* pnResult)
{
    int result = 0;
    int ended = pfnVerdict ? pfnVerdict(pRecord, &result) : 0;
    if (ended != 1)
        result = 0;
    if (write_result(iPid, result, ended != 1) == 0)
        shmctl(idShm, IPC_RMID, nullptr);
    *pnResult = result;
    return ended == 1 ? 1 : 0;
}

void Lm_Job_Finish(int iResult)
{
    write_result((int)getpid(), iResult, false);
    Lm_Kill_Point("job_result_written");
    int hold = Lm_Job_Hold_MSec();
    if (hold > 0)
        Sleep_MSec((unsigned int)hold);
}

int Lm_Job_Read_Result(int iPid, int* piResult, bool* pblInterrupted)
{
    if (iPid < 1 || !piResult)
        return -EINVAL;
    std::string path = result_file(iPid);
    struct stat st;
    if (stat(Lm_Path(path).c_str(), &st) < 0)
        return errno == ENOENT ? 0 : -errno;
    RAIIful_Json result(Json_From_File(path.c_str()));
    int value = 0;
    if (!result.Get() || Json_Dict_Find_Int(result, "result", &value) < 0)
        return -EIO;
    *piResult = value;
    if (pblInterrupted) {
        *pblInterrupted = false;  // kept when the key is absent
        Json_Dict_Find_Bool(result, "interrupted", pblInterrupted);
    }
    return 1;
}

int Lm_Job_Owner(int iPid, std::string& strOwner)
{
    if (iPid < 1)
        return -EINVAL;
    Fd file(open(Lm_Path(owner_file(iPid)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file)
        return errno == ENOENT ? 0 : -errno;
    char name[LM_JOB_OWNER_MAX + 1];
    ssize_t n;
    do
        n = read(file.get(), name, sizeof name);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -errno;
    if (n == 0 || n > LM_JOB_OWNER_MAX)
        return -EIO;
    strOwner.assign(name, (size_t)n);
    return 1;
}

int Lm_Job_Progress(int iPid, size_t cbRecord, void* pRecord, Lm_Job_State* peState, int* pnResult,
                    Lm_Job_Verdict pfnVerdict)
{
    if (!peState || !pnResult)
        return -EINVAL;
    bool interrupted = false;
    int rc = Lm_Job_Read_Result(iPid, pnResult, &interrupted);
    if (rc < 0)
        return rc;
    if (rc == 1) {
        *peState = interrupted ? LM_JOB_INTERRUPTED : LM_JOB_ENDED;
        return 0;
    }
    int attached = 0;
    rc = Lm_Job_Record_Read(iPid, cbRecord, pRecord, &attached);
    if (rc < 0 && rc != -ENOENT)
        return rc;
    bool gone = rc == -ENOENT;
    bool lost = !gone && (Check_Process(iPid) != 0 || attached == 0);
    if (!gone && !lost) {
        *peState = LM_JOB_RUNNING;
        return 0;
    }
    // The worker may have written its result and left since the first look.
    rc = Lm_Job_Read_Result(iPid, pnResult, &interrupted);
    if (rc < 0)
        return rc;
    if (rc == 1) {
        *peState = interrupted ? LM_JOB_INTERRUPTED : LM_JOB_ENDED;
        return 0;
    }
    if (gone) {
        *peState = LM_JOB_UNKNOWN;
        return 0;
    }
    int id = shmget((key_t)Lm_Job_Key(iPid), cbRecord, 0);
    bool ended = id >= 0 && settle_dead_record(iPid, id, pRecord, pfnVerdict, pnResult) == 1;
    *peState = ended ? LM_JOB_ENDED : LM_JOB_INTERRUPTED;
    return 0;
}

int Lm_Job_Sweep_Dead_Records(size_t cbRecord, Lm_Job_Verdict pfnVerdict)
{
    // key shmid perms size cpid lpid nattch uid ...: a worker's record has its creator's key (Lm_Job_Key).
    FILE* list = fopen("/proc/sysvipc/shm", "r");
    if (!list)
        return -errno;
    std::vector<std::pair<int, int>> dead;  // worker ID, segment ID
    char line[512];
    if (!fgets(line, sizeof line, list))
        line[0] = '\0';  // the heading
    while (fgets(line, sizeof line, list)) {
        long long key = 0, id = 0, perms = 0, size = 0, cpid = 0, lpid = 0, attached = 0, uid = 0;
        if (sscanf(line, "%lld %lld %llo %lld %lld %lld %lld %lld", &key, &id, &perms, &size, &cpid, &lpid, &attached,
                   &uid) != 8)
            continue;
        if ((size_t)size == cbRecord && cpid > 0 && cpid <= INT32_MAX && (int)key == Lm_Job_Key((int)cpid) &&
            attached == 0 && uid == (long long)geteuid() && Check_Process((pid_t)cpid) != 0)
            dead.emplace_back((int)cpid, (int)id);
    }
    fclose(list);
    int removed = 0;
    std::vector<char> record(cbRecord);
    for (const auto& entry : dead) {
        void* p = shmat(entry.second, nullptr, SHM_RDONLY);
        if (p == (void*)-1)
            continue;
        memcpy(record.data(), p, cbRecord);
        shmdt(p);
        int result = 0;
        settle_dead_record(entry.first, entry.second, record.data(), pfnVerdict, &result);
        removed += shmget((key_t)Lm_Job_Key(entry.first), 0, 0) < 0;
    }
    return removed;
}
