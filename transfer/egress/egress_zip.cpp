// egress's zip of several media: a staging folder of links to the files the acting user may read,
// zipped by the host's zip program, relayed onto the answer in batches, and removed before the
// process ends.
#include "transfer/egress/egress_acts.h"

#include "base/holders.h"
#include "base/root_path.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/album_edits.h"
#include "catalogue/ops/transfer_files.h"
#include "host/cgi.h"
#include "host/host_session.h"
#include "host/json_layer.h"
#include "host/user_switch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// The pipe size asked for the archive stream, on both pipes it passes: the most an unprivileged
// process may set by default.
#define EGRESS_ZIP_PIPE_BYTES (1024 * 1024)

// How long the relay lets zip fill its pipe before it passes the archive on, when it found the pipe
// less than half full. zip writes 16 kB at a time; each hand-over wakes the web server's side
// (fcgiwrap, lighttpd, the client), and on a shared core those wake-ups, not the bytes, are most of
// what the stream costs beside zip itself. At zip's pace (tens of MB/s) a pause gathers a few
// hundred kB, well within the pipe, so zip never waits for it.
#define EGRESS_ZIP_GATHER_NS (10 * 1000 * 1000)

// The host's zip, run from the staging folder, writing the archive on its standard output.
#define EGRESS_ZIP_PROGRAM "/usr/builtin/bin/zip"

// The most zips that one user, or the visitors of one album together, stream at once; the folder
// of their slots.
#define EGRESS_ZIPS_PER_CALLER 2
#define EGRESS_ZIP_SLOTS LM_INSTALL_ROOT "/etc/zip_slots"

// How long the relay waits for a web server that takes nothing of the archive before it ends zip.
#define EGRESS_ZIP_STALL_MS (60 * 1000)

bool Is_Valid_Filename(const char* pszName)
{
    size_t n = pszName ? strlen(pszName) : 0;
    if (n < 1 || n > 255 || strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
        return false;
    if (pszName[0] == ' ' || pszName[n - 1] == ' ')
        return false;
    return strpbrk(pszName, "<>:\"/\\|?*\n\r\t") == nullptr;
}

// The staging folder, removed in-process when the act ends whatever happened; the process leaves
// it first, having zipped from inside it.
class Staging_Folder {
public:
    ~Staging_Folder()
    {
        if (strFolder.empty())
            return;
        if (chdir("/") != 0)
            perror("egress: chdir");
        Remove_Files_Link_Folder(strFolder);
    }
    std::string strFolder;
};

// Who the zip runs as: the user, or for a visitor the album's creator.
static Cgi_Reply acting_user(const Lm_Caller& caller, std::string& strUser)
{
    if (!caller.blVisitor) {
        strUser = caller.strUser;
        return Cgi_Reply();
    }
    RAIIful_Char_Pointer pszCreator;
    int rc = Get_General_Album_Creator(caller.strShareAlbumID.c_str(), *pszCreator.Out());
    if (rc == -37 || rc == -16)
        return Egress_Error(LM_CGI_BUSY);
    if (rc < 0 || !pszCreator.Get())
        return Egress_Error(LM_CGI_UNEXPECTED);
    strUser = pszCreator.Get();
    return Cgi_Reply();
}

// The creator's rights would reach any file he can read: a visitor's list must lie in its album.
static Cgi_Reply check_visitor_list(const Lm_Caller& caller, json_object* ptjlIDs)
{
    if (!caller.blVisitor)
        return Cgi_Reply();
    for (int i = 0; i < Json_List_Size(ptjlIDs); ++i) {
        const char* pszID = json_object_get_string(Json_List_Child(ptjlIDs, i));
        int rc = Check_File_In_Valid_Share_Link_Album(pszID, caller.strShareAlbumID.c_str());
        if (rc == 1)
            continue;
        return Egress_Error(rc == -37 || rc == -16 ? LM_CGI_BUSY : LM_CGI_NO_PERMISSION);
    }
    return Cgi_Reply();
}

static int count_entries(const std::string& strFolder)
{
    DIR* dir = opendir(Lm_Path(strFolder).c_str());
    if (!dir)
        return -1;
    int n = 0;
    while (struct dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            ++n;
    closedir(dir);
    return n;
}

static Cgi_Reply build_answer(int rc)
{
    if (rc == -16 || rc == -37)
        return Egress_Error(LM_CGI_BUSY);
    if (rc == -13)
        return Egress_Error(LM_CGI_NO_PERMISSION);
    if (rc == -22 || rc == -61)
        return Egress_Error(LM_CGI_NOT_FOUND);
    return Egress_Error(LM_CGI_UNEXPECTED);
}

static Cgi_Reply stage(const std::string& strUser, bool blJpeg, json_object* ptjlIDs, Staging_Folder& staging)
{
    Sweep_Stale_Link_Folders();
    int rc = Build_Files_Link_Folder(Hostapi_Cgi_Get_User_Auth_Type(), strUser.c_str(), blJpeg, ptjlIDs,
                                     staging.strFolder);
    if (rc < 0)
        return build_answer(rc);
    // An archive without entries is no answer to send after a 200.
    if (count_entries(staging.strFolder) < 1)
        return Egress_Error(LM_CGI_NOT_FOUND);
    if (chdir(Lm_Path(staging.strFolder).c_str()) != 0)
        return Egress_Error(EGRESS_TRANSFER_FAILED);
    return Cgi_Reply();
}

// zip, run as the acting user from the staging folder, writing the archive into fdOut and holding
// no other descriptor of this process (not the web server's socket, not the zip slot): its pid, or
// -errno. Standard input and error are /dev/null.
static pid_t start_zip(const Host_User_Ids& ids, int fdOut)
{
    std::string strProgram = Lm_Path(EGRESS_ZIP_PROGRAM);
    pid_t pid = fork();
    if (pid != 0)
        return pid < 0 ? -errno : pid;
    int fdNull = open("/dev/null", O_RDWR);
    if (fdNull < 0 || dup2(fdNull, STDIN_FILENO) < 0 || dup2(fdOut, STDOUT_FILENO) < 0 ||
        dup2(fdNull, STDERR_FILENO) < 0)
        _exit(127);
    close_range(3, ~0U, 0);
    if (Drop_Ids_For_Good(ids) < 0)
        _exit(126);
    execl(strProgram.c_str(), EGRESS_ZIP_PROGRAM, "-q", "-r", "-", ".", (char*)nullptr);
    _exit(127);
}

// Waits until fd is ready for nEvents: 1 ready, 0 when they did not come within nTimeoutMs, -1
// when the other end is gone (a web server that closed the answer) or poll failed.
static int await(int fd, short nEvents, int nTimeoutMs)
{
    for (;;) {
        struct pollfd one = {fd, nEvents, 0};
        int rc = poll(&one, 1, nTimeoutMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        if (rc == 0)
            return 0;
        if (one.revents & nEvents)
            return 1;
        return -1;
    }
}

// Writes all bytes to standard output (non-blocking), waiting for room at most the stall time at a
// time. false when the web server stopped taking them.
static bool write_all(const char* pData, size_t cb)
{
    while (cb > 0) {
        ssize_t n = write(STDOUT_FILENO, pData, cb);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            if (await(STDOUT_FILENO, POLLOUT, EGRESS_ZIP_STALL_MS) != 1)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        pData += n;
        cb -= (size_t)n;
    }
    return true;
}

// Moves one batch of what the pipe holds to standard output: spliced (no copy) when both ends
// allow it, else read and written. The bytes moved, 0 at the end of the archive, -1 when the web
// server stopped taking the archive (it left, or took nothing for the stall time).
static ssize_t pass_batch(int fdIn, bool& blSplice, std::vector<char>& buffer)
{
    for (;;) {
        // zip's own pace is not bounded here: it ends when its files are read. A closed pipe is
        // ready too: the read below then finds the archive's end.
        await(fdIn, POLLIN, -1);
        if (blSplice && await(STDOUT_FILENO, POLLOUT, EGRESS_ZIP_STALL_MS) != 1)
            return -1;
        ssize_t n = blSplice ? splice(fdIn, nullptr, STDOUT_FILENO, nullptr, EGRESS_ZIP_PIPE_BYTES,
                                      SPLICE_F_MOVE | SPLICE_F_NONBLOCK)
                             : read(fdIn, buffer.data(), buffer.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0 && blSplice && errno == EINVAL) {
            blSplice = false;
            buffer.resize(EGRESS_ZIP_PIPE_BYTES);
            continue;
        }
        if (n <= 0 || blSplice)
            return n;
        return write_all(buffer.data(), (size_t)n) ? n : -1;
    }
}

// Relays the archive from zip's pipe to standard output until zip's end closes it, in batches:
// after a batch that left the pipe less than half full it pauses while zip writes on. True when the
// whole archive went out; false when the web server stopped taking it.
static bool relay_archive(int fdIn, int nPipeBytes)
{
    bool blSplice = true;
    std::vector<char> buffer;
    for (;;) {
        ssize_t n = pass_batch(fdIn, blSplice, buffer);
        if (n <= 0)
            return n == 0;
        if (n < nPipeBytes / 2) {
            struct timespec pause = {0, EGRESS_ZIP_GATHER_NS};
            nanosleep(&pause, nullptr);
        }
    }
}

// zip's archive through a pipe of this process to the web server. zip is ended as soon as the web
// server stops taking the archive (a client that left or reads nothing): nothing of it outlives
// the request. True when zip succeeded and its whole archive went out.
static bool zip_to_answer(const std::string& strUser)
{
    Host_User_Ids ids;
    if (Resolve_User_Ids(strUser.c_str(), ids) != 0)
        return false;
    Fd fdRead, fdWrite;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    fdRead.reset(fds[0]);
    fdWrite.reset(fds[1]);
    int nPipeBytes = fcntl(fdWrite.get(), F_SETPIPE_SZ, EGRESS_ZIP_PIPE_BYTES);
    if (nPipeBytes < 0)
        nPipeBytes = fcntl(fdWrite.get(), F_GETPIPE_SZ);
    pid_t pid = start_zip(ids, fdWrite.get());
    if (pid < 0)
        return false;
    fdWrite.reset();
    // A web server that stops reading ends the relay with an error, not this process: the staging
    // folder is still removed.
    signal(SIGPIPE, SIG_IGN);
    int nFlags = fcntl(STDOUT_FILENO, F_GETFL);
    if (nFlags >= 0)
        fcntl(STDOUT_FILENO, F_SETFL, nFlags | O_NONBLOCK);
    bool blRelayed = relay_archive(fdRead.get(), nPipeBytes);
    if (nFlags >= 0)
        fcntl(STDOUT_FILENO, F_SETFL, nFlags);
    fdRead.reset();
    if (!blRelayed)
        kill(pid, SIGKILL);
    int nRaw = 0;
    while (waitpid(pid, &nRaw, 0) < 0 && errno == EINTR) {
    }
    return blRelayed && WIFEXITED(nRaw) && WEXITSTATUS(nRaw) == 0;
}

// FNV-1a of a text: a file name for any caller name, whatever bytes it holds.
static unsigned long long name_hash(const std::string& strText)
{
    unsigned long long h = 1469598103934665603ULL;
    for (unsigned char c : strText) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// One of the zip slots of the caller (a user, or the visitors of one album): an exclusive lock on
// one of EGRESS_ZIPS_PER_CALLER files named after it, held until the process ends (the kernel drops
// it with the process, however that ends). false when every slot is taken.
static bool take_zip_slot(const Lm_Caller& caller, Fd& slot)
{
    std::string strKey = caller.blVisitor ? "album:" + caller.strShareAlbumID : "user:" + caller.strUser;
    std::string strFolder = Lm_Path(EGRESS_ZIP_SLOTS);
    if (mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    char szHash[17];
    snprintf(szHash, sizeof szHash, "%016llx", name_hash(strKey));
    for (int i = 0; i < EGRESS_ZIPS_PER_CALLER; ++i) {
        std::string strSlot = strFolder + "/" + szHash + "." + std::to_string(i);
        Fd fd(open(strSlot.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd)
            return false;
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            slot = std::move(fd);
            return true;
        }
    }
    return false;
}

Cgi_Reply Download_Multiple_File(const Lm_Caller& caller)
{
    // "imageID": a JSON list of media IDs, at least one.
    RAIIful_Json ids;
    if (Cgi_Reply refused = Lm_Param_Text_List("imageID", ids, Egress_Refusal, LM_CGI_MISSING_OPTION))
        return refused;
    const char* pszZipName = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("zip_name", pszZipName, Egress_Refusal, LM_CGI_BAD_PARAMETER))
        return refused;
    if (!Is_Valid_Filename(pszZipName))
        return Egress_Error(LM_CGI_BAD_PARAMETER);
    bool blJpeg = Lm_Param_Bool_Or("transfer_jpg", 0) == 1;
    std::string strUser, strZipName;
    if (Cgi_Reply refused = acting_user(caller, strUser))
        return refused;
    if (Cgi_Reply refused = check_visitor_list(caller, ids))
        return refused;
    RAIIful_Char_Pointer pszEncoded;
    if (Url_Encode(pszZipName, pszEncoded.Out()) != 0 || !pszEncoded.Get())
        return Egress_Error(EGRESS_TRANSFER_FAILED);
    Fd slot;
    if (!take_zip_slot(caller, slot))
        return Egress_Error(LM_CGI_BUSY);
    Staging_Folder staging;
    if (Cgi_Reply refused = stage(strUser, blJpeg, ids, staging))
        return refused;
    printf("HTTP/1.1 200 OK\nContent-Type: application/zip\nContent-Transfer-Encoding: binary\n"
           "Content-Disposition: attachment;filename=\"%s.zip\"\n\n",
           pszEncoded.Get());
    fflush(stdout);
    // A larger pipe to the web server takes a whole batch at once (a failure leaves the default size).
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, EGRESS_ZIP_PIPE_BYTES);
    // After the headers only an appended object can tell the failure.
    if (!zip_to_answer(strUser)) {
        fputs("{ \"error_code\": 5011 }", stdout);
        fflush(stdout);
    }
    return Cgi_Reply();
}
