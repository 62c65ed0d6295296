// The upload core: the request's file part streamed into a temporary file of this process on the
// destination's volume ("/<storage>/.@tmp", mode 1777), then moved into the checked folder by one
// rename relative to that folder's descriptor. Bytes reach the library only by that rename; every
// other path out removes the temporary file (a signal too), and a process killed outright leaves
// it in .@tmp, where the next upload on the volume sweeps it.
#include "transfer/intake/upload_core.h"

#include "base/holders.h"
#include "base/root_path.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/real_path.h"
#include "catalogue/indexing/removal.h"
#include "catalogue/indexing/timezone_log.h"
#include "host/file_lock.h"
#include "host/host_files.h"
#include "host/host_util.h"
#include "host/shares.h"
#include "host/thumbnail.h"
#include "host/user_switch.h"
#include "transfer/intake/upload_folders.h"
#include "transfer/intake/upload_log.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <string>

// Every temporary name starts so; the process ID is the field before the random tail:
// "intake_<tag>_<user>_<pid>_<XXXXXX>".
#define TEMP_PREFIX "intake_"

// The temporary files of this process, for the signal handler (real paths; an empty slot is free).
#define TEMP_SLOTS 8
static char g_tempPaths[TEMP_SLOTS][PATH_MAX];
static volatile sig_atomic_t g_tempUsed[TEMP_SLOTS];

static void remember_temp(const std::string& real)
{
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        if (g_tempUsed[i])
            continue;
        snprintf(g_tempPaths[i], sizeof g_tempPaths[i], "%s", real.c_str());
        g_tempUsed[i] = 1;
        return;
    }
}

void Forget_Upload_Temp_File(const std::string& strPath)
{
    std::string real = Lm_Path(strPath);
    for (int i = 0; i < TEMP_SLOTS; ++i)
        if (g_tempUsed[i] && real == g_tempPaths[i])
            g_tempUsed[i] = 0;
}

static void remove_temps_and_die(int nSignal)
{
    for (int i = 0; i < TEMP_SLOTS; ++i) {
        if (!g_tempUsed[i])
            continue;
        if (unlink(g_tempPaths[i]) != 0 && errno == EISDIR)
            rmdir(g_tempPaths[i]);
        g_tempUsed[i] = 0;
    }
    signal(nSignal, SIG_DFL);
    raise(nSignal);
}

void Remove_Upload_Temp_Files_On_Signal(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temps_and_die;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
        sigaction(sig, &sa, nullptr);
}

static std::string temp_folder(const char* pszStorage)
{
    return std::string("/") + pszStorage + "/.@tmp";
}

int Create_Upload_Temp_File(const char* pszStorage, const char* pszUser, const char* pszTag, std::string& strPath)
{
    if (!pszStorage || !pszUser || !pszTag)
        return -EINVAL;
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string stem = temp_folder(pszStorage) + "/" TEMP_PREFIX + pszTag + "_" + pszUser + "_" +
                       std::to_string(getpid()) + "_";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != (ssize_t)sizeof random)
            return -EIO;
        std::string path = stem;
        for (unsigned char byte : random)
            path += kChars[byte % (sizeof kChars - 1)];
        if (path.size() >= PATH_MAX)
            return -ENAMETOOLONG;
        std::string real = Lm_Path(path);
        int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            remember_temp(real);
            strPath = path;
            return fd;
        }
        if (errno != EEXIST)
            return -errno;
    }
    return -EEXIST;
}

// The process ID of an intake temporary name, or of a thumbnail upload's registration with the
// thumbnail tool ("tnup-<pid>-XXXXXX" and its record beside it, owned by the uploading intake); 0
// when the name is neither.
static pid_t temp_owner(const char* pszName)
{
    if (strncmp(pszName, TN_UPLOAD_PREFIX, sizeof TN_UPLOAD_PREFIX - 1) == 0) {
        const char* start = pszName + sizeof TN_UPLOAD_PREFIX - 1;
        const char* end = start;
        while (*end >= '0' && *end <= '9')
            ++end;
        return end == start || *end != '-' || end - start > 9 ? 0 : (pid_t)atoi(start);
    }
    if (strncmp(pszName, TEMP_PREFIX, sizeof TEMP_PREFIX - 1) != 0)
        return 0;
    const char* tail = strrchr(pszName, '_');
    if (!tail)
        return 0;
    const char* start = tail;
    while (start > pszName && start[-1] >= '0' && start[-1] <= '9')
        --start;
    if (start == tail || start[-1] != '_' || tail - start > 9)
        return 0;
    return (pid_t)atoi(start);
}

static int remove_entry(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

void Sweep_Stale_Upload_Temp_Files(const char* pszStorage)
{
    if (!pszStorage)
        return;
    std::string folder = Lm_Path(temp_folder(pszStorage));
    // A volume prepared before .@tmp was part of it gets the folder here (as root).
    if (mkdir(folder.c_str(), 01777) == 0)
        chmod(folder.c_str(), 01777);
    Dir_Holder dir(opendir(folder.c_str()));
    if (!dir)
        return;
    while (struct dirent* entry = readdir(dir.get())) {
        pid_t pid = temp_owner(entry->d_name);
        if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        std::string path = folder + "/" + entry->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        else
            unlink(path.c_str());
    }
}

mode_t Upload_File_Mode(int blShared)
{
    if (!blShared)
        return 0600;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask & ~(mode_t)S_IWOTH;
}

int Set_Aside_Replaced_File(int idAuthType, const char* pszUser, const std::string& strDestination)
{
    struct stat st;
    if (lstat(Lm_Path(strDestination).c_str(), &st) != 0)
        return errno == ENOENT ? 0 : -errno;
    if (!S_ISREG(st.st_mode))
        return -EACCES;
    int bits = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, strDestination.c_str(), &bits) != 0 ||
        !(bits & HOST_PERMISSION_WRITE))
        return -EACCES;
    RAIIful_Char_Pointer storage;
    bool blStorage = Get_Storage_From_Path(strDestination.c_str(), *storage.Out()) == 0;
    // The recycle bins and the catalogue are root's; the process returns to the user after.
    bool blWasUser = geteuid() != 0;
    ChCurProc_To_Root();
    int rc = 0;
    if (Is_Share_Recycle_Bin_Enabled(1, strDestination.c_str()) == 1)
        rc = Recycle_Remove_File(0, idAuthType, pszUser, strDestination.c_str(), 1);
    else if (unlink(Lm_Path(strDestination).c_str()) != 0)
        rc = -errno;
    if (rc == 0 && blStorage)
        Remove_File_Inner(storage, (long long)st.st_ino, true);
    if (blWasUser)
        ChCurProc_Uid_and_Gid(idAuthType, pszUser);
    LM_UPLOAD_LOG("set aside [%s] for its replacement: %d\n", strDestination.c_str(), rc);
    return rc;
}

int Is_Filesystem_Space_Enough(const char* pszPath, int64_t cbBytes)
{
    if (!pszPath)
        return -EINVAL;
    struct statfs fs;
    if (statfs(Lm_Path(pszPath).c_str(), &fs) != 0)
        return -errno;
    unsigned long long free = (unsigned long long)fs.f_frsize * (unsigned long long)fs.f_bavail;
    return cbBytes < 0 || free >= (unsigned long long)cbBytes ? 1 : 0;
}

// Writes all bytes (a pipe or disk may take fewer at once): the count, or -errno.
static int64_t write_all(int fd, const char* pbBytes, int64_t cbCount)
{
    int64_t done = 0;
    while (done < cbCount) {
        ssize_t n = write(fd, pbBytes + done, (size_t)(cbCount - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        done += n;
    }
    return done;
}

static int close_part_file(T_UPLOAD_CALLBACK* data)
{
    if (data->piFD && *data->piFD >= 0) {
        close(*data->piFD);
        *data->piFD = -1;
    }
    return 0;
}

int Sigle_File_Start_Callback(void* sData, const char* pszContentDisposition)
{
    T_UPLOAD_CALLBACK* data = (T_UPLOAD_CALLBACK*)sData;
    LM_UPLOAD_LOG("Content-Disposition: %s\n", pszContentDisposition ? pszContentDisposition : "");
    // The core hands an open temporary file; a caller that did not gets one made here, never a
    // file that was there before.
    if (*data->piFD < 0) {
        *data->piFD = open(Lm_Path(data->strTempFile).c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*data->piFD < 0)
            return -errno;
    }
    LM_UPLOAD_LOG("open temp path [%s]\n", data->strTempFile.c_str());
    return 0;
}

// Writeback of a large upload starts a step at a time while it arrives, so that the disk writes it
// alongside the transfer and the fsync before the rename finds little left to write. Several
// uploads at once would otherwise each leave their whole file to that fsync, where they then wait
// on one another's writes. Only when the writeback starts changes; the file is durable and visible
// at the same points as before.
#define WRITEBACK_STEP (8LL << 20)

static void start_writeback(int fd, int64_t cbBefore, int64_t cbAfter)
{
    int64_t from = cbBefore / WRITEBACK_STEP * WRITEBACK_STEP;
    int64_t to = cbAfter / WRITEBACK_STEP * WRITEBACK_STEP;
    if (to > from)
        sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

int64_t Single_File_Write_Callback(void* sData, const char* pbBytes, int64_t cbCount)
{
    T_UPLOAD_CALLBACK* data = (T_UPLOAD_CALLBACK*)sData;
    // More than declared ends the part at once; a negative declared size at its first byte.
    int64_t declared = data->pcbFileSize ? *data->pcbFileSize : 0;
    if (declared != 0 && *data->pcbReceived + cbCount > declared) {
        LM_UPLOAD_LOG("write data failed: %d\n", -193);
        return -193;
    }
    int64_t n = write_all(*data->piFD, pbBytes, cbCount);
    if (n < 0) {
        LM_UPLOAD_LOG("write data failed: %d\n", (int)n);
        return n;
    }
    start_writeback(*data->piFD, *data->pcbReceived, *data->pcbReceived + n);
    *data->pcbReceived += n;
    return n;
}

int Single_File_End_Callback(void* sData)
{
    T_UPLOAD_CALLBACK* data = (T_UPLOAD_CALLBACK*)sData;
    LM_UPLOAD_LOG("close %d\n", *data->piFD);
    return close_part_file(data);
}

int Single_File_Error_Callback(void* sData, int nError)
{
    (void)nError;
    T_UPLOAD_CALLBACK* data = (T_UPLOAD_CALLBACK*)sData;
    LM_UPLOAD_LOG("close %d\n", *data->piFD);
    return close_part_file(data);
}

int Multipart_File_Start_Callback(void* sData, const char* pszContentDisposition)
{
    (void)sData;
    LM_UPLOAD_LOG("Content-Disposition: %s\n", pszContentDisposition ? pszContentDisposition : "");
    return 0;
}

int64_t Multipart_File_Write_Callback(void* sData, const char* pbBytes, int64_t cbCount)
{
    T_UPLOAD_CALLBACK* data = (T_UPLOAD_CALLBACK*)sData;
    *data->pcbReceived += cbCount;
    if (*data->pcbReceived > *data->pcbFileSize) {
        LM_UPLOAD_LOG("write callback: %d\n", -193);
        return -193;
    }
    int64_t n = write_all(*data->piFD, pbBytes, cbCount);
    if (n < 0)
        LM_UPLOAD_LOG("write callback: %d\n", (int)n);
    return n;
}

int Multipart_File_End_Callback(void* sData)
{
    return close_part_file((T_UPLOAD_CALLBACK*)sData);
}

int Multipart_File_Error_Callback(void* sData, int nError)
{
    close_part_file((T_UPLOAD_CALLBACK*)sData);
    LM_UPLOAD_LOG("close with error!\n");
    return nError;
}

int Multipart_Header_Callback(void* sData)
{
    (void)sData;
    LM_UPLOAD_LOG("SetHeaderCallback: get in this only if any form-data left.\n");
    return -1;
}

int Record_Upload_Time_Info(const T_LM_FILE_UL_OP* ptOp, const char* pszDestination)
{
    if (!ptOp || !ptOp->blTimeLog)
        return 0;
    char virtualPath[PATH_MAX];
    int rc = Hostapi_Absolute_Path_To_Virtual_Path(0, pszDestination, sizeof virtualPath, virtualPath);
    if (rc < 0)
        return rc;
    rc = Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log(virtualPath, ptOp->pszTimezone,
                                                             (long)ptOp->iLogModifyTime, (long)ptOp->iCreateTime);
    if (rc != 0) {
        LM_UPLOAD_LOG("file [%s] add timezone info failed!, return code: %d\n", virtualPath, rc);
        return rc < 0 ? rc : -EIO;
    }
    return 1;
}

void Forget_Upload_Time_Info(const char* pszDestination)
{
    char virtualPath[PATH_MAX];
    if (Hostapi_Absolute_Path_To_Virtual_Path(0, pszDestination, sizeof virtualPath, virtualPath) == 0)
        Remove_File_From_Temp_Time_Log(virtualPath);
}

namespace {

// One call of Upload_Lumaro_File: what the clean-up must undo.
struct Upload {
    int idAuthType = -1;
    const char* pszUser = nullptr;
    T_LM_FILE_UL_OP* ptOp = nullptr;
    std::string strReal;     // the checked folder (chosen folder, or the base of automatic uploads)
    std::string strStorage;
    Fd folder;               // the destination folder, opened once it is checked
    std::string strFolder;   // its path
    std::string strTemp;     // the temporary file, until it is renamed
    Fd file;                 // the temporary file
    std::string strName;     // the stored name
    std::string strLogged;   // the path whose capture-time entry was written, until the rename

    ~Upload()
    {
        if (!strLogged.empty())
            Forget_Upload_Time_Info(strLogged.c_str());
        if (!strTemp.empty()) {
            unlink(Lm_Path(strTemp).c_str());
            Forget_Upload_Temp_File(strTemp);
        }
    }
};

}  // namespace

static int user_may_write(const char* pszUser, const char* pszFolder)
{
    int bits = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, pszFolder, &bits) != 0 || !(bits & HOST_PERMISSION_WRITE))
        return -EACCES;
    return 0;
}

static int open_folder(const std::string& strPath, Fd& folder)
{
    folder.reset(open(Lm_Path(strPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder ? 0 : -errno;
}

// Steps before any byte is read: space, privilege, the real folder and its storage, the write right
// of a chosen folder, the sweep of stale temporary files; then the process becomes the user.
static int prepare(Upload& up)
{
    T_LM_FILE_UL_OP* op = up.ptOp;
    if (!op->pszpPath)
        return -EINVAL;
    if (op->cbFileSize > 0) {
        int rc = Is_Filesystem_Space_Enough(op->pszpPath, op->cbFileSize);
        if (rc == 0)
            return -ENOSPC;
        if (rc < 0)
            return rc;
    }
    int privilege = 0;
    if (Hostapi_Get_Share_Privilege(up.pszUser, 1, op->pszpPath, &privilege) != 0 ||
        privilege != HOST_PRIVILEGE_READ_WRITE)
        return -EACCES;
    RAIIful_Char_Pointer real, storage;
    if (Content_Real_Path(AT_FDCWD, op->pszpPath, *real.Out()) != 0 || Get_Storage_From_Path(real, *storage.Out()) != 0)
        return -161;
    up.strReal = real.Get();
    up.strStorage = storage.Get();
    if (!op->bAutoUpload) {
        if (user_may_write(up.pszUser, real) != 0)
            return -EACCES;
        up.strFolder = up.strReal;
        int rc = open_folder(up.strFolder, up.folder);
        if (rc < 0)
            return rc;
    }
    if (geteuid() == 0)
        Sweep_Stale_Upload_Temp_Files(storage);
    int rc = ChCurProc_Uid_and_Gid(up.idAuthType, up.pszUser);
    if (rc != 0) {
        LM_UPLOAD_LOG("change pid/gid failed: %d\n", rc);
        return rc;
    }
    return 0;
}

// The part's name must be a valid file name equal to the one the request declared.
static int check_part_name(Upload& up)
{
    const char* name = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("filename");
    const char* expected = up.ptOp->pszExpectedName;
    if (!name || Validate_Filename(name) != 0 || (expected && strcmp(name, expected) != 0)) {
        LM_UPLOAD_LOG("receive file no name or an unexpected one [%s]\n", name ? name : "");
        return LM_UPLOAD_E_FILENAME;
    }
    up.strName = name;
    return 0;
}

// The pipe the web server writes the body into, widened from its default 64 kB: the server passes
// on more while this process waits for the processor or the disk, and a read finds more waiting.
// Not a pipe, or a limit of the host: it stays as it is.
#define BODY_PIPE_BYTES (1 << 20)

static int receive_upload_file(Upload& up, int blShared)
{
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, BODY_PIPE_BYTES);
    LM_UPLOAD_LOG("Parse Until Upload\n");
    if (Hostapi_Cgi_Multipart_Parse_Until_Upload() != 1) {
        LM_UPLOAD_LOG("Parse Until Upload failed.\n");
        return -EINVAL;
    }
    LM_UPLOAD_LOG("After Parse Until Upload\n");
    int rc = check_part_name(up);
    if (rc < 0)
        return rc;
    rc = Create_Upload_Temp_File(up.strStorage.c_str(), up.pszUser, "upload", up.strTemp);
    if (rc < 0) {
        LM_UPLOAD_LOG("Create temp file for %s failed! (%d)\n", up.strName.c_str(), rc);
        return rc;
    }
    up.file.reset(rc);
    LM_UPLOAD_LOG("upload file temp path [%s]\n", up.strTemp.c_str());

    // The callbacks close their own descriptor at the part's end; the core keeps its own for the
    // mode, the size, the time and fsync.
    int fdPart = dup(up.file.get());
    if (fdPart < 0)
        return -errno;
    int64_t cbReceived = 0;
    T_UPLOAD_CALLBACK data;
    data.piFD = &fdPart;
    data.pcbReceived = &cbReceived;
    data.pcbFileSize = &up.ptOp->cbFileSize;
    data.strTempFile = up.strTemp;
    data.strFileName = up.strName;
    T_MULTIPART_FILE_HANDLER handler = {Sigle_File_Start_Callback, Single_File_Write_Callback,
                                        Single_File_End_Callback, Single_File_Error_Callback, &data};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&handler);
    LM_UPLOAD_LOG("Set Upload File Callback Perform\n");
    int nError = 0;
    rc = Hostapi_Cgi_Multipart_Parse_One_Part(&nError);
    if (fdPart >= 0)
        close(fdPart);
    if (rc < 0) {
        rc = nError < 0 ? nError : rc;
        LM_UPLOAD_LOG("parse one part failed: %d\n", rc);
        return rc;
    }
    if (fchmod(up.file.get(), Upload_File_Mode(blShared)) != 0)
        return -errno;
    LM_UPLOAD_LOG(" Parse One Part\n");
    return 0;
}

// The folder the file goes into: the checked one, or the date folder of an automatic upload.
static int pick_folder(Upload& up)
{
    T_LM_FILE_UL_OP* op = up.ptOp;
    if (!op->bAutoUpload)
        return 0;
    std::string folder;
    int rc = Get_Auto_Upload_Folder(up.pszUser, up.strTemp.c_str(), up.strName.c_str(), op->iCreateTime,
                                    op->iModifyTime, op->pszpPath, folder);
    if (rc < 0) {
        LM_UPLOAD_LOG("get receive file [%s] date failed! %d\n", up.strTemp.c_str(), rc);
        return rc;
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (user_may_write(up.pszUser, folder.c_str()) != 0)
        return -EACCES;
    up.strFolder = folder;
    return open_folder(up.strFolder, up.folder);
}

// Size, modification time and durability of the temporary file before it is renamed.
static int settle_file(Upload& up)
{
    T_LM_FILE_UL_OP* op = up.ptOp;
    LM_UPLOAD_LOG("check file [%s] size...\n", up.strName.c_str());
    struct stat st;
    if (fstat(up.file.get(), &st) != 0)
        return -errno;
    if (op->cbFileSize != 0 && (int64_t)st.st_size != op->cbFileSize) {
        LM_UPLOAD_LOG("file size not match! ptULOP->cbFileSize != i64Upload %ld %ld\n", (long)op->cbFileSize,
                      (long)st.st_size);
        return -193;
    }
    LM_UPLOAD_LOG("check file [%s] size done\n", up.strName.c_str());
    if (op->iModifyTime >= 0) {
        struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)op->iModifyTime, 0}};
        if (futimens(up.file.get(), times) != 0)
            return -errno;
    }
    return fsync(up.file.get()) == 0 ? 0 : -errno;
}

static int rename_result(int nErrno)
{
    switch (nErrno) {
    case EROFS:
        return -30;
    case EPERM:
        return -1;
    case EACCES:
        return -13;
    case ENAMETOOLONG:
        return -36;
    case EDQUOT:
        return -122;
    default:
        return -154;
    }
}

// "IMG_1.jpg" numbered n: "IMG_1-(n).jpg"; a name without "." gets "-(n)" at its end.
static std::string numbered_name(const std::string& strName, int n)
{
    size_t dot = strName.rfind('.');
    std::string tag = "-(" + std::to_string(n) + ")";
    if (dot == std::string::npos)
        return strName + tag;
    return strName.substr(0, dot) + tag + strName.substr(dot);
}

static bool name_taken(int dirfd, const std::string& strName)
{
    struct stat st;
    return fstatat(dirfd, strName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// The final move. Uploads into one folder take turns here (the host lock on the folder's path), so
// a name checked free stays free until the rename, and the capture-time entry written for it is
// this file's. 0 stored or skipped; a negative code.
static int store(Upload& up)
{
    T_LM_FILE_UL_OP* op = up.ptOp;
    RAIIful::Lock turn;
    int rc = turn.Get(up.strFolder, 60000);
    if (rc < 0)
        return rc;
    int dirfd = up.folder.get();
    std::string name = up.strName;
    if (op->iOverwrite == 0 && name_taken(dirfd, name))
        return 0;
    for (int n = 1; op->iOverwrite == 2 && name_taken(dirfd, name); ++n)
        name = numbered_name(up.strName, n);
    if (name.size() > NAME_MAX)
        return -36;
    std::string destination = up.strFolder + "/" + name;
    if (op->iOverwrite == 1 && (rc = Set_Aside_Replaced_File(up.idAuthType, up.pszUser, destination)) < 0)
        return rc;
    rc = Record_Upload_Time_Info(op, destination.c_str());
    if (rc < 0)
        return rc;
    if (rc == 1)
        up.strLogged = destination;
    LM_UPLOAD_LOG("rename to [%s]\n", destination.c_str());
    std::string real = Lm_Path(up.strTemp);
    // A replaced file was set aside just before: no mode replaces a file here.
    if (renameat2(AT_FDCWD, real.c_str(), dirfd, name.c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        LM_UPLOAD_LOG("rename [%s] to [%s] failed (%d)\n", up.strTemp.c_str(), destination.c_str(), err);
        // Only a writer outside intake can take the name meanwhile: a skip for mode 0.
        if (err == EEXIST && op->iOverwrite == 0)
            return 0;
        return rename_result(err);
    }
    Forget_Upload_Temp_File(up.strTemp);
    up.strTemp.clear();
    up.strLogged.clear();
    up.strName = name;
    return fsync(dirfd) == 0 ? 0 : -errno;
}

int Upload_Lumaro_File(int idAuthType, const char* pszUser, int blShared, T_LM_FILE_UL_OP* ptOp, int blDuplicate,
                       char** ppszName)
{
    if (!pszUser || !ptOp || !ppszName)
        return -EINVAL;
    *ppszName = nullptr;
    fflush(stdout);
    int rc = 0;
    {
        Upload up;
        up.idAuthType = idAuthType;
        up.pszUser = pszUser;
        up.ptOp = ptOp;
        if ((rc = prepare(up)) == 0 && (rc = receive_upload_file(up, blShared)) == 0) {
            LM_UPLOAD_LOG("receive file [%s] return %d\n", up.strName.c_str(), rc);
            if (blDuplicate) {
                LM_UPLOAD_LOG("Upload_File: File already in success pool\n");
            } else if ((rc = pick_folder(up)) == 0 && (rc = settle_file(up)) == 0) {
                if (ptOp->pfnContentAccepted && !ptOp->pfnContentAccepted(up.strTemp.c_str()))
                    rc = LM_UPLOAD_E_CONTENT;
                else
                    rc = store(up);
            }
        }
        if (!up.strName.empty() && !(*ppszName = strdup(up.strName.c_str())) && rc == 0)
            rc = -161;
    }
    LM_UPLOAD_LOG("exit...\n");
    return rc;
}
