// The dispatcher's host commands around the full synchronisation (kinds 33, 34) and the forgetting of
// a deleted share (kind 36). Who runs is known from flocks, which end with their process.
#include "catalogue/indexing/sync_wrapper.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/lmsetting.h"
#include "catalogue/indexing/checksum_queue.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/recognition_files.h"
#include "catalogue/indexing/removal.h"
#include "host/host_util.h"
#include "host/processes.h"
#include "host/shares.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

// Lock files beside the status (logical paths):
//   .lock  held briefly around every change of the status and of who runs;
//   .runs  held shared by every run for its whole life, so a free lock means nobody runs;
//   .sync  held by the run whose synchronisation goes on: the next one waits there.
#define LM_DBSYNC_STATE_LOCK LM_DBSYNC_STATUS_PATH ".lock"
#define LM_DBSYNC_RUNS_LOCK LM_DBSYNC_STATUS_PATH ".runs"
#define LM_DBSYNC_SYNC_LOCK LM_DBSYNC_STATUS_PATH ".sync"

// The daemons a synchronisation pauses, each found through the one file it holds (the platform's
// geocoding daemon through its pid file).
struct Paused_Daemon {
    const char* name;
    const char* file;
};
static const Paused_Daemon paused_daemons[] = {
    {"visagent", LM_VISAGENT_LOCK_FILE},
    {"geocode", "/var/run/geocode.pid"},
    {"digester", LM_INSTALL_ROOT "/" LM_MD5_LEASE_LOCK},
};

// An index this short ("{}\n", what the clean-up leaves once no entry is left) holds no entry.
static const off_t kEntrylessIndexSize = 3;

namespace {

// An flock on an open file description of its own, so two runs of one process exclude each other
// too. Close-on-exec: a child program outliving a killed run must not keep its place.
class Run_Lock {
public:
    // 0 when held; -EWOULDBLOCK when LOCK_NB found it taken; -errno.
    int Take(const char* pszLogical, int nOperation)
    {
        std::string path = Lm_Path(pszLogical);
        fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (!fd_)
            fd_.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));  // a reader that may not create it
        if (!fd_)
            return -errno;
        while (flock(fd_.get(), nOperation) != 0) {
            if (errno != EINTR) {
                int rc = -errno;
                fd_.reset();
                return rc;
            }
        }
        return 0;
    }
    void Release() { fd_.reset(); }

private:
    Fd fd_;
};

// Asked under the state lock: 1 while some run holds its place, 0 when none does, -errno when it
// cannot be told.
int someone_runs()
{
    Run_Lock probe;
    int rc = probe.Take(LM_DBSYNC_RUNS_LOCK, LOCK_EX | LOCK_NB);
    if (rc == 0 || rc == -ENOENT)
        return 0;
    return rc == -EWOULDBLOCK ? 1 : rc;
}

void pause_daemons()
{
    Set_Database_Sync_Status("busy");
    for (const Paused_Daemon& daemon : paused_daemons)
        Signal_Daemon(daemon.name, daemon.file, SIGUSR1);
}

// The face-cover clean-up removes only crops of index entries: without an index that holds one,
// the program's start would be the whole of its work.
bool covers_to_expire()
{
    struct stat st;
    return stat(Lm_Path(LM_FACE_COVER_INDEX).c_str(), &st) == 0 && st.st_size > kEntrylessIndexSize;
}

// "idle" before the resume: the recognition daemon resumes only when the status reads "idle".
void end_runs()
{
    Set_Database_Sync_Status("idle");
    if (covers_to_expire()) {
        int status = -1;
        Run_Options options;
        options.quiet = true;
        Run_Argv({LM_VISAGENT_PROGRAM, "-remove_expired_cache"}, &status, nullptr, options);
    }
    Signal_Daemon("visagent", LM_VISAGENT_LOCK_FILE, SIGRTMIN);
    for (const Paused_Daemon& daemon : paused_daemons)
        Signal_Daemon(daemon.name, daemon.file, SIGUSR2);
}

std::string status_line()
{
    std::ifstream in(Lm_Path(LM_DBSYNC_STATUS_PATH));
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

int Run_Full_Sync_Wrapper()
{
    // Lock failures leave each run to behave as if it were alone: pause, synchronise, resume.
    Run_Lock place;
    {
        Run_Lock state;
        state.Take(LM_DBSYNC_STATE_LOCK, LOCK_EX);
        // The first live run pauses; a "busy" left by a killed run is taken over.
        if (someone_runs() != 1)
            pause_daemons();
        place.Take(LM_DBSYNC_RUNS_LOCK, LOCK_SH);
    }

    int rc;
    {
        Run_Lock sync;
        sync.Take(LM_DBSYNC_SYNC_LOCK, LOCK_EX);
        rc = Start_Media_Source_Sync();
        if (rc == LM_E_RETRIES_OUT) {
            Sleep_MSec(500);
            rc = Start_Media_Source_Sync();
        }
    }

    Run_Lock state;
    state.Take(LM_DBSYNC_STATE_LOCK, LOCK_EX);
    place.Release();
    if (someone_runs() != 1)
        end_runs();
    return rc;
}

std::string Get_Database_Sync_Status()
{
    std::string status = status_line();
    if (status != "busy")
        return status;
    Run_Lock state;
    state.Take(LM_DBSYNC_STATE_LOCK, LOCK_EX);
    status = status_line();
    if (status == "busy" && someone_runs() == 0) {
        end_runs();
        status = status_line();
    }
    return status;
}

int Forget_Deleted_Share(const char* pszShare)
{
    if (!pszShare || !*pszShare)
        return LM_E_INVALID;
    if (Is_Share_Exist(pszShare) == 1)
        return 1;
    Remove_Share_Folder_From_Database(pszShare);
    return Remove_Share_Folder_From_Conf(pszShare);
}
