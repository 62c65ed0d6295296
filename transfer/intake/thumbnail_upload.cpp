// Uploads that bring their own thumbnails (see thumbnail_upload.h). The full file and its
// thumbnails are received into a folder that the host's thumbnail tool registers for the
// destination; the file reaches the library only by the final rename (which never replaces a file
// unless the upload asked to overwrite), and the registration, once made, is dropped on every path.
#include "transfer/intake/thumbnail_upload.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "base/run_argv.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/real_path.h"
#include "host/file_lock.h"
#include "host/host_files.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "host/shares.h"
#include "host/user_switch.h"
#include "transfer/intake/upload_folders.h"
#include "transfer/intake/upload_log.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// The host tools are started with argument vectors, never through a shell, so paths and names
// reach them unquoted and unexpanded.
#define THUMBNAIL_TOOL "/usr/builtin/bin/thumbnail"
#define IMAGE_TOOL "/usr/builtin/bin/magick"
// The one answer line read from the thumbnail tool.
#define TOOL_ANSWER_MAX 1024
// The full file and up to four thumbnails.
#define UPLOAD_FILES_MAX 5
// The subfolder of the registered upload folder that receives the thumbnail parts and the
// "attribute" file.
#define THUMBNAIL_FOLDER "@thumbnail"
// The codes below match the header's list: -192 info and parts disagree, -193 a part's size
// differs from the declared one, -196 a thumbnail or image is missing.
#define E_INFO (-192)
#define E_SIZE (-193)
#define E_THUMBNAIL (-196)

// The names a thumbnail part may have.
static const char* const kThumbnailNames[] = {"256.jpg",  "256.png",     "1080.jpg",
                                              "1080.png", "orisize.jpg", "sample.jpg"};

// L * 1.4 truncated: an image needs a real thumbnail of length L only when its short side is above.
static int size_threshold(int nLength)
{
    // Integer arithmetic truncates: a length of 256 gives 3584 / 10 = 358, and a length of 1080
    // gives 1512.
    return nLength * 14 / 10;
}

// Puts the process back as the identity it had when the call began.
class Identity_Restore {
public:
    // Records at construction whether the effective user is root, so the destructor knows which
    // identity to restore. The user pointer is kept, not copied, so it must outlive the object.
    Identity_Restore(int idAuthType, const char* pszUser)
        : auth_(idAuthType), user_(pszUser), was_root_(geteuid() == 0)
    {
    }
    ~Identity_Restore()
    {
        // A caller that entered as root leaves as root, even if a step switched it to the user;
        // any other caller is switched back to the user.
        if (was_root_)
            ChCurProc_To_Root();
        else
            ChCurProc_Uid_and_Gid(auth_, user_);
    }
    // Copying is removed so that only one object restores the identity.
    Identity_Restore(const Identity_Restore&) = delete;
    Identity_Restore& operator=(const Identity_Restore&) = delete;

private:
    int auth_;
    const char* user_;
    bool was_root_;
};

char* Get_Response_Value_of_Key(const char* pszLine, const char* pszKey)
{
    if (!pszLine || !pszKey || !*pszKey)
        return nullptr;
    std::string key;
    for (const char* p = pszKey; *p; ++p) {
        // Regular-expression metacharacters in the key are escaped so that the key matches only
        // literally; "a.b" does not match "axb".
        if (strchr("\\^$.|?*+()[]{}", *p))
            key += '\\';
        key += *p;
    }
    // Group 1 repeats over the "Key: [value], " pairs before the key, and group 3 captures the
    // key's own value. For "Path: [/x], Status: [0, ok]" and key "Status", group 3 is "0, ok". A
    // value cannot contain "]", and a preceding key cannot contain ":".
    std::string expression = "^([^:]+: \\[([^]]*)\\], )*" + key + ": \\[([^]]*)\\](, [^:]+: \\[[^]]*\\])*\\s*$";
    Emulated_Regex re(expression.c_str());
    if (!re.Is_Valid() || re.Regex_Match(pszLine) != 0 || !re.Is_Group_Matched(3))
        return nullptr;
    // The copy belongs to the caller; callers in this file hold it in RAIIful_Char_Pointer.
    return Clone_String(re.Get_Group(3).c_str());
}

// The leading number of a status value ("114, exists"), or -1.
static int status_number(const char* pszValue)
{
    // A number counts only when ", " and more text follow it: "114, exists" gives 114, and a bare
    // "0" gives -1.
    Emulated_Regex re("^([[:digit:]]+), .*$");
    if (!pszValue || re.Regex_Match(pszValue) != 0)
        return -1;
    return atoi(re.Get_Group(1).c_str());
}

int Is_File_a_Image(const char* pszPath)
{
    if (!pszPath)
        return 1;
    Run_Options options;
    options.quiet = true;
    int status = -1;
    // The image counts as recognised only when "identify" ran and exited with 0; a tool that could
    // not be started counts the file as not an image.
    if (Run_Argv({IMAGE_TOOL, "identify", Lm_Path(pszPath)}, &status, nullptr, options) == 0 && status == 0)
        return 1;
    LM_UPLOAD_LOG("%s is not an image file!\n", pszPath);
    return 0;
}

// Runs the thumbnail tool as root with an argument vector. The tool's exit status (negative when
// it could not run) and, after status 0, its first answer line.
static int run_thumbnail_tool(const char* pszMode, const std::string& strDestination, std::string& strLine)
{
    strLine.clear();
    // The tool runs as root, and the process stays root after this call returns. Callers that must
    // continue as the user switch back themselves, as upload_registered does after placing
    // thumbnails.
    ChCurProc_To_Root();
    RAIIful::Pipe pipe;
    int rc = pipe.Open();
    if (rc < 0)
        return rc;
    execpp::ExecObejct exec;
    exec.strExecutablePath = THUMBNAIL_TOOL;
    exec.vArgument = {pszMode, strDestination};
    exec.fdOut = pipe.Write_End();
    rc = exec.Run();
    // The parent's write end is closed so that the read below returns what the tool wrote and does
    // not wait on a write end this process still holds.
    pipe.Close_Write();
    if (rc < 0)
        return rc;
    // The last recorded exit code is taken; a positive result is the tool's own exit status, and a
    // negative one means the pipe or the run failed.
    int status = exec.vExitCode.empty() ? -1 : exec.vExitCode.back();
    if (status != 0)
        return status;
    char buf[TOOL_ANSWER_MAX + 1];
    // Only one read is made, of at most TOOL_ANSWER_MAX bytes. A failed read leaves an empty line,
    // and only the text before the first newline is kept.
    ssize_t n = read(pipe.Read_End(), buf, TOOL_ANSWER_MAX);
    buf[n > 0 ? n : 0] = '\0';
    strLine.assign(buf, strcspn(buf, "\n"));
    return 0;
}

// The tool's status number of a run, or -1 when the answer has none.
static int tool_status(const char* pszMode, const std::string& strDestination, int& nExit)
{
    std::string line;
    // When the run fails, nExit carries the reason and the status is -1 without any parsing.
    nExit = run_thumbnail_tool(pszMode, strDestination, line);
    if (nExit != 0)
        return -1;
    RAIIful_Char_Pointer status(Get_Response_Value_of_Key(line.c_str(), "Status"));
    return status_number(status.Get());
}

// Registers the destination with the thumbnail tool: 0 and the upload folder, or -n for the tool's
// status n, or -161.
static int register_folder(const std::string& strDestination, std::string& strFolder)
{
    std::string line;
    // A failed run or a non-zero exit status gives LM_E_FAILED, whatever the tool wrote.
    if (run_thumbnail_tool("-register", strDestination, line) != 0)
        return LM_E_FAILED;
    RAIIful_Char_Pointer path(Get_Response_Value_of_Key(line.c_str(), "Path"));
    // A non-empty "Path" means the registration succeeded and names the folder to receive into;
    // "Status" is consulted only when it is missing.
    if (path.Get() && *path.Get()) {
        strFolder = path.Get();
        return 0;
    }
    RAIIful_Char_Pointer status(Get_Response_Value_of_Key(line.c_str(), "Status"));
    int n = status_number(status.Get());
    // A status of 114 becomes -114, which the caller compares with -EALREADY; a missing or zero
    // status gives LM_E_FAILED.
    return n > 0 ? -n : LM_E_FAILED;
}

static void place_thumbnails(const std::string& strDestination)
{
    int exit_status = 0;
    // The result is only logged, so a failed placement does not stop the upload.
    int n = tool_status("-place", strDestination, exit_status);
    if (exit_status != 0)
        LM_UPLOAD_LOG("return %d\n", exit_status);
    else
        LM_UPLOAD_LOG("Place [%s] thumbnail return status: %d\n", strDestination.c_str(), n);
}

static void unregister_folder(const std::string& strDestination)
{
    int exit_status = 0;
    int n = tool_status("-unregister", strDestination, exit_status);
    // A status the answer lacked is logged as LM_E_FAILED.
    LM_UPLOAD_LOG("unregister return %d\n", n < 0 ? (int)LM_E_FAILED : n);
}

// The lower-cased extension (1 to 5 characters after the last ".", not the whole name): 0, -22
// when the name has none, -161 when the expression cannot be compiled.
static int file_extension(const char* pszFileName, std::string& strExtension)
{
    // At least one character must come before the last dot. "a.tar.gz" gives "gz", ".bashrc" does
    // not match, and a six-character tail such as "x.abcdef" does not match either.
    Emulated_Regex re(".+\\.([^.]{1,5})$");
    if (!re.Is_Valid())
        return LM_E_FAILED;
    if (re.Regex_Match(pszFileName) != 0)
        return LM_E_INVALID;
    strExtension = re.Get_Group(1);
    for (char& c : strExtension)
        c = (char)tolower((unsigned char)c);
    return 0;
}

static bool path_exists(const std::string& strPath)
{
    struct stat st;
    // lstat does not follow symbolic links, so a dangling link still counts as present.
    return lstat(Lm_Path(strPath).c_str(), &st) == 0;
}

int Check_Thumbnail_Files_and_Make_Link(int nWidth, int nHeight, const char* pszFileName, std::string strFolder)
{
    if (!pszFileName)
        return LM_E_INVALID;
    // The full file must already lie in the registered folder under its own name; every thumbnail
    // check below is relative to that folder.
    std::string full = strFolder + "/" + pszFileName;
    if (!path_exists(full)) {
        LM_UPLOAD_LOG("Lack upload file! %s\n", full.c_str());
        return E_THUMBNAIL;
    }
    std::string ext;
    int rc = file_extension(pszFileName, ext);
    if (rc != 0) {
        if (rc == LM_E_INVALID)
            LM_UPLOAD_LOG("File name not match extension! %s\n", pszFileName);
        return rc;
    }
    bool png = ext == "png";
    // Any extension other than png, jpg, jpeg or jpe counts as raw. "IMG.CR2" is raw and uses
    // ".jpg" thumbnails, while "a.PNG" uses ".png" thumbnails.
    bool raw = !png && ext != "jpg" && ext != "jpeg" && ext != "jpe";
    const char* suffix = png ? ".png" : ".jpg";
    std::string thumbnails = strFolder + "/" THUMBNAIL_FOLDER "/";
    std::string sample = thumbnails + "sample.jpg";
    // A raw file cannot serve as its own thumbnail source, so an uploaded sample.jpg that the
    // image tool recognises is required.
    if (raw && (!path_exists(sample) || !Is_File_a_Image(sample.c_str()))) {
        LM_UPLOAD_LOG("Lack of file [%s]\n", "sample.jpg");
        return E_THUMBNAIL;
    }
    std::string orisize = thumbnails + "orisize" + suffix;
    // An uploaded orisize thumbnail is kept if it is an image. Otherwise a hard link to the full
    // file, or to the sample for raw files, stands in for it, and both lie in the same folder.
    if (path_exists(orisize)) {
        if (!Is_File_a_Image(orisize.c_str()))
            return E_THUMBNAIL;
    } else if (link(Lm_Path(raw ? sample : full).c_str(), Lm_Path(orisize).c_str()) != 0) {
        LM_UPLOAD_LOG("Link orisize file failed. (%d)\n", -errno);
        return LM_E_FAILED;
    }
    int short_side = nWidth < nHeight ? nWidth : nHeight;
    for (int length : g_vipLength) {
        std::string thumbnail = thumbnails + std::to_string(length) + suffix;
        // Only a short side above the threshold requires an uploaded thumbnail. If g_vipLength
        // held 256 and 1080, a 1000 x 3000 image would need 256.jpg (1000 > 358), while 1080.jpg
        // would be linked to orisize (1000 <= 1512).
        if (short_side > size_threshold(length)) {
            if (!path_exists(thumbnail)) {
                LM_UPLOAD_LOG("Lack of file [%s]\n", thumbnail.c_str());
                return E_THUMBNAIL;
            }
            continue;
        }
        // EEXIST is tolerated, so an uploaded thumbnail of that length is kept instead of the
        // link; either way it must pass the image check.
        if (link(Lm_Path(orisize).c_str(), Lm_Path(thumbnail).c_str()) != 0 && errno != EEXIST) {
            LM_UPLOAD_LOG("Link orisize file failed. %s -> %s (%d)\n", orisize.c_str(), thumbnail.c_str(), -errno);
            return LM_E_FAILED;
        }
        if (!Is_File_a_Image(thumbnail.c_str()))
            return E_THUMBNAIL;
    }
    return 0;
}

namespace {

// What the receiving steps hand on.
struct Upload_State {
    // Set by the caller before receiving; auto uploads choose a date folder below it.
    std::string strReal;         // real path of the destination folder given
    std::string strTemp;         // the full file while it is still in .@tmp
    std::string strDestination;  // where the file is stored
    std::string strFolder;       // the registered upload folder
    // The count of info entries, the full file included, taken from the info's "number".
    int nNumber = 0;
    // Orientation defaults to 1 when the info has none.
    int nWidth = 0, nHeight = 0, nOrientation = 1;
};

} // namespace

static json_object* info_entry(json_object* ptjoInfo, int idx)
{
    json_object* files = nullptr;
    // Any entry that is missing or is not a dictionary gives null, which the callers treat as
    // E_INFO.
    if (Json_Dict_Find_Obj(ptjoInfo, "file", &files) != 0 || !Json_Is_List(files))
        return nullptr;
    json_object* entry = Json_List_Child(files, idx);
    return Json_Is_Dict(entry) ? entry : nullptr;
}

// An entry's "name" and "size", and the next part, which must be a file part of that name.
static int entry_part(json_object* ptjoEntry, const char*& pszName, int64_t& cbSize)
{
    // The size is read before the name; a missing size or name, or a name that Validate_Filename
    // rejects, all give E_INFO.
    if (Json_Dict_Find_Int64(ptjoEntry, "size", &cbSize) != 0) {
        LM_UPLOAD_LOG("unexpected info: size\n");
        return E_INFO;
    }
    if (Json_Dict_Find_Str(ptjoEntry, "name", &pszName) != 0 || !pszName) {
        LM_UPLOAD_LOG("unexpected info: name\n");
        return E_INFO;
    }
    int rc = Validate_Filename(pszName);
    if (rc != 0) {
        LM_UPLOAD_LOG("Invalid data: name(%d)\n", rc);
        return E_INFO;
    }
    return 0;
}

static int next_part_named(const char* pszName)
{
    // Anything other than 1, that is, no further file part or a parse failure, ends the upload as
    // E_INFO.
    if (Hostapi_Cgi_Multipart_Parse_Until_Upload() != 1) {
        LM_UPLOAD_LOG("Multipart parse fail!\n");
        return E_INFO;
    }
    const char* part = Hostapi_Cgi_Get_Multipart_Content_Disposition_Param("name");
    // The part's form field "name", not its "filename", must equal the entry's name, so parts must
    // arrive in the order the info lists them.
    if (!part || strcmp(part, pszName) != 0) {
        LM_UPLOAD_LOG("Unexpected file! %s != %s\n", part ? part : "", pszName);
        return E_INFO;
    }
    return 0;
}

// Streams the current part into an open descriptor (closed by the callbacks) and checks its size.
static int receive_part(int fd, const std::string& strPath, const char* pszName, int64_t cbSize)
{
    // A local copy is handed to the callbacks, which close it and set it to -1; if the part never
    // started, it is still open here and is closed after parsing.
    int descriptor = fd;
    int64_t received = 0, expected = cbSize;
    T_UPLOAD_CALLBACK data;
    data.piFD = &descriptor;
    data.pcbReceived = &received;
    data.pcbFileSize = &expected;
    data.strTempFile = strPath;
    data.strFileName = pszName;
    T_MULTIPART_FILE_HANDLER handler = {Multipart_File_Start_Callback, Multipart_File_Write_Callback,
                                        Multipart_File_End_Callback, Multipart_File_Error_Callback, &data};
    Hostapi_Cgi_Set_Upload_File_Callback_Perform(&handler);
    int error = 0;
    int rc = Hostapi_Cgi_Multipart_Parse_One_Part(&error);
    // The callbacks close the descriptor (and mark it so) once the part started.
    if (descriptor >= 0)
        close(descriptor);
    if (rc < 0) {
        LM_UPLOAD_LOG("ParseOnePart fail!\n");
        // The callbacks' error is preferred to the parser's return value when one was set.
        return error < 0 ? error : rc;
    }
    // The write callback already rejects more bytes than declared, so this check catches a part
    // that ended short.
    if (received != cbSize) {
        LM_UPLOAD_LOG("file size not match! expected: %ld, received: %ld\n", (long)cbSize, (long)received);
        return E_SIZE;
    }
    return 0;
}

static int write_permitted(const char* pszUser, const std::string& strFolder)
{
    int bits = 0;
    // The user needs bit value 2 in the folder's effective permission; any failure to query the
    // permission counts as a refusal.
    if (Hostapi_Get_Effective_Permission(pszUser, 1, strFolder.c_str(), &bits) == 0 && (bits & 2))
        return 0;
    LM_UPLOAD_LOG("dest. path %s no perm!\n", strFolder.c_str());
    return LM_E_ACCESS;
}

// Receives the full file into a temporary file of this process and picks its destination. Runs as
// the user and ends as root.
static int receive_first_file(json_object* ptjoInfo, int idAuthType, const char* pszUser, T_LM_FILE_UL_OP* ptOp,
                              const char* pszFileName, Upload_State& st)
{
    json_object* entry = info_entry(ptjoInfo, 0);
    const char* name = nullptr;
    int64_t size = 0;
    int rc = entry ? entry_part(entry, name, size) : E_INFO;
    if (rc != 0)
        return rc;
    RAIIful_Char_Pointer storage;
    if (Get_Storage_From_Path(st.strReal.c_str(), *storage.Out()) != 0) {
        LM_UPLOAD_LOG("File path not support!? [%s]\n", st.strReal.c_str());
        return LM_E_FAILED;
    }
    // The sweep runs while the process is still root, so it can create .@tmp and remove the files
    // of dead processes.
    Sweep_Stale_Upload_Temp_Files(storage.Get());
    // From here on the file is received as the user. The early returns below leave the process as
    // the user, and Identity_Restore in the caller resets it.
    rc = ChCurProc_Uid_and_Gid(idAuthType, pszUser);
    if (rc != 0) {
        LM_UPLOAD_LOG("Change process uid/gid failed!: [%s] (%d)\n", pszUser, rc);
        return rc;
    }
    if ((rc = next_part_named(name)) != 0)
        return rc;
    // The info's first entry must also name the file the request was made for.
    if (strcmp(name, pszFileName) != 0) {
        LM_UPLOAD_LOG("Unexpected file! %s != %s\n", name, pszFileName);
        return E_INFO;
    }
    // Named "intake_thumbnail_<user>_<pid>_XXXXXX" in .@tmp, so a later upload's sweep can remove
    // it if this process dies.
    int fd = Create_Upload_Temp_File(storage.Get(), pszUser, "thumbnail", st.strTemp);
    if (fd < 0) {
        LM_UPLOAD_LOG("Create temp file for %s failed! (%d)\n", name, fd);
        // Cleared so that the caller's final clean-up does not unlink a file that was never
        // created.
        st.strTemp.clear();
        return fd;
    }
    if ((rc = receive_part(fd, st.strTemp, name, size)) != 0)
        return rc;
    LM_UPLOAD_LOG("tmp file %s\n", st.strTemp.c_str());
    int64_t mtime = 0;
    // A missing mtime is an error, but 0 or a negative value leaves the file's time as it is.
    if (Json_Dict_Find_Int64(entry, "mtime", &mtime) != 0) {
        LM_UPLOAD_LOG("no mtime info\n");
        return E_INFO;
    }
    if (mtime > 0) {
        // The access time is left unchanged and the modification time is set to mtime; the call's
        // result is ignored.
        struct timespec times[2] = {{0, UTIME_OMIT}, {(time_t)mtime, 0}};
        utimensat(AT_FDCWD, Lm_Path(st.strTemp).c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    std::string folder = st.strReal;
    if (ptOp->bAutoUpload) {
        rc = Get_Auto_Upload_Folder(pszUser, st.strTemp.c_str(), pszFileName, ptOp->iCreateTime, mtime,
                                    st.strReal.c_str(), folder);
        if (rc != 0) {
            LM_UPLOAD_LOG("get receive file [%s] date failed! %d\n", st.strTemp.c_str(), rc);
            return rc;
        }
    }
    if ((rc = write_permitted(pszUser, folder)) != 0)
        return rc;
    // The stored name is the info's name, which the check above made equal to pszFileName.
    st.strDestination = folder + "/" + name;
    if (Json_Dict_Find_Int(entry, "width", &st.nWidth) != 0) {
        LM_UPLOAD_LOG("no width info\n");
        return E_INFO;
    }
    if (Json_Dict_Find_Int(entry, "height", &st.nHeight) != 0) {
        LM_UPLOAD_LOG("no height info\n");
        return E_INFO;
    }
    // Width and height are required, but orientation is optional.
    if (Json_Dict_Find_Int(entry, "orientation", &st.nOrientation) != 0)
        st.nOrientation = 1;
    LM_UPLOAD_LOG("receive file done, file path: %s\n", st.strDestination.c_str());
    rc = ChCurProc_To_Root();
    if (rc != 0)
        LM_UPLOAD_LOG("change to root failed.\n");
    LM_UPLOAD_LOG("return: %d\n", rc);
    return rc;
}

// The info's count and list: "number" 1 to UPLOAD_FILES_MAX entries, each a dictionary with "size".
// The sum of the sizes in cbTotal.
static int check_info_list(json_object* ptjoInfo, int& nNumber, int64_t& cbTotal)
{
    json_object* files = nullptr;
    // "number" must be between 1 and UPLOAD_FILES_MAX, and the list must have exactly that many
    // entries; "number" 3 with four entries gives E_INFO.
    if (Json_Dict_Find_Int(ptjoInfo, "number", &nNumber) != 0 || nNumber < 1 || nNumber > UPLOAD_FILES_MAX ||
        Json_Dict_Find_Obj(ptjoInfo, "file", &files) != 0 || !Json_Is_List(files) ||
        Json_List_Size(files) != nNumber)
        return E_INFO;
    cbTotal = 0;
    for (int i = 0; i < nNumber; ++i) {
        int64_t size = 0;
        json_object* entry = info_entry(ptjoInfo, i);
        if (!entry || Json_Dict_Find_Int64(entry, "size", &size) != 0 || size < 0)
            return E_INFO;
        // The total includes the full file already received, since everything is checked against
        // the registered folder's space.
        cbTotal += size;
    }
    return 0;
}

static bool accepted_thumbnail_name(const char* pszName)
{
    for (const char* name : kThumbnailNames)
        if (strcmp(name, pszName) == 0)
            return true;
    return false;
}

// One thumbnail part into "@thumbnail", through a temporary file that keeps the process ID.
static int receive_thumbnail(json_object* ptjoEntry, const std::string& strThumbnails, int nIndex)
{
    const char* name = nullptr;
    int64_t size = 0;
    int rc = entry_part(ptjoEntry, name, size);
    if (rc != 0)
        return rc;
    // Only the six names in kThumbnailNames are accepted, compared exactly and case-sensitively.
    if (!accepted_thumbnail_name(name)) {
        LM_UPLOAD_LOG("unexpected info: name; received name: %s\n", name);
        return E_INFO;
    }
    if ((rc = next_part_named(name)) != 0)
        return rc;
    // The temporary name keeps the process ID and a mkstemp tail, so two intakes cannot write the
    // same file.
    std::string pattern = Lm_Path(strThumbnails + "/" + name + "-" + std::to_string(getpid()) + "-XXXXXX");
    int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        rc = -errno;
        LM_UPLOAD_LOG("Create temp file for %s failed! (%d)\n", name, rc);
        return rc;
    }
    rc = receive_part(fd, Lm_Unroot(pattern), name, size);
    // The rename replaces a part of the same name, so a name listed twice keeps the later part.
    if (rc == 0 && rename(pattern.c_str(), Lm_Path(strThumbnails + "/" + name).c_str()) != 0) {
        rc = -errno;
        LM_UPLOAD_LOG("rename file failed! (%d)\n", rc);
    }
    if (rc != 0) {
        unlink(pattern.c_str());
        return rc;
    }
    LM_UPLOAD_LOG("receive %d-th file done: %s\n", nIndex, name);
    return 0;
}

static int write_attribute(const std::string& strThumbnails, const Upload_State& st)
{
    RAIIful_Json attribute(Json_Dict_Init());
    if (!attribute.Get())
        return LM_E_NO_MEMORY;
    Json_Dict_Add_Int(attribute, "width", st.nWidth);
    Json_Dict_Add_Int(attribute, "height", st.nHeight);
    Json_Dict_Add_Int(attribute, "orientation", st.nOrientation);
    // Written into "@thumbnail" with mode 0644 before any thumbnail arrives; a failed write gives
    // LM_E_FAILED.
    return Json_To_File((strThumbnails + "/attribute").c_str(), attribute, 0644) == 0 ? 0 : LM_E_FAILED;
}

// Receives the thumbnails into the registered folder's "@thumbnail" and reads the request to its end.
static int receive_thumbnails(json_object* ptjoInfo, Upload_State& st)
{
    // The folder the tool returned must exist as a folder; anything else gives LM_E_INVALID.
    if (Is_Folder(st.strFolder.c_str()) != 1) {
        LM_UPLOAD_LOG("upload file temp path [%s] (%d)\n", st.strFolder.c_str(), (int)LM_E_INVALID);
        return LM_E_INVALID;
    }
    int64_t total = 0;
    int rc = check_info_list(ptjoInfo, st.nNumber, total);
    if (rc != 0)
        return rc;
    if (Is_Filesystem_Space_Enough(st.strFolder.c_str(), total) != 1)
        return -ENOSPC;
    std::string thumbnails = st.strFolder + "/" THUMBNAIL_FOLDER;
    // mkdir fails when "@thumbnail" is already present, so a reused folder ends the upload with
    // that errno.
    if (mkdir(Lm_Path(thumbnails).c_str(), 0775) != 0) {
        rc = -errno;
        LM_UPLOAD_LOG("Create folder \"@thumbnail\" failed!\n");
        return rc;
    }
    if ((rc = write_attribute(thumbnails, st)) != 0)
        return rc;
    // Entry 0 is the full file, so thumbnails start at entry 1; the logged index counts the full
    // file as the first part.
    for (int i = 1; i < st.nNumber; ++i)
        if ((rc = receive_thumbnail(info_entry(ptjoInfo, i), thumbnails, i + 1)) != 0)
            return rc;
    // The header callback returns -1, so any form field left after the thumbnails fails the final
    // parse and gives E_INFO.
    T_MULTIPART_HEADER_HANDLER header = {Multipart_Header_Callback, nullptr};
    Hostapi_Cgi_Set_Header_Callback_Perform(&header);
    int error = 0;
    if (Hostapi_Cgi_Multipart_Parse_All(&error) < 0) {
        LM_UPLOAD_LOG("!!! Still has data left.\n");
        return E_INFO;
    }
    return 0;
}

static int rename_result(int nErrno)
{
    switch (nErrno) {
    // The listed errno values are returned negated as they stand; any other value, EEXIST in mode
    // 2 among them, gives LM_E_NOT_DONE.
    case EROFS: return -30;
    case EPERM: return -1;
    case EACCES: return -13;
    case ENAMETOOLONG: return -36;
    case EDQUOT: return -122;
    default: return LM_E_NOT_DONE;
    }
}

static void sync_path(const std::string& strPath, int nFlags)
{
    // Symbolic links are not followed; if the open fails, the fsync is skipped without an error.
    Fd fd(open(Lm_Path(strPath).c_str(), nFlags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd)
        fsync(fd.get());
}

// Moves the received file to its destination. Only overwrite 1 replaces a file that is there: set
// aside first (upload_core.h), so the rename itself never replaces one; with 0 the upload ends as
// skipped.
static int store_file(int idAuthType, const char* pszUser, const Upload_State& st, const T_LM_FILE_UL_OP* ptOp,
                      const char* pszFileName)
{
    std::string from = st.strFolder + "/" + pszFileName;
    // The received file is flushed to disk before the rename, so the stored name never points to
    // data that is not yet on disk.
    sync_path(from, 0);
    int rc = ptOp->iOverwrite == 1 ? Set_Aside_Replaced_File(idAuthType, pszUser, st.strDestination) : 0;
    if (rc < 0)
        return rc;
    if (renameat2(AT_FDCWD, Lm_Path(from).c_str(), AT_FDCWD, Lm_Path(st.strDestination).c_str(), RENAME_NOREPLACE) != 0) {
        int err = errno;
        // In mode 0, a file that appeared at the destination ends the upload as skipped with 0.
        if (err == EEXIST && ptOp->iOverwrite == 0)
            return 0;
        LM_UPLOAD_LOG("rename [%s] to [%s] failed (%d)\n", from.c_str(), st.strDestination.c_str(), err);
        return rename_result(err);
    }
    // The destination always contains "/", so the parent folder is synced to make the new entry
    // durable.
    sync_path(st.strDestination.substr(0, st.strDestination.rfind('/')), O_DIRECTORY);
    return 0;
}

// Steps after the registration: the file into the registered folder, the thumbnails, the checks
// and the final rename. Runs as root at entry.
static int upload_registered(json_object* ptjoInfo, int idAuthType, const char* pszUser, int blShared,
                             T_LM_FILE_UL_OP* ptOp, const char* pszFileName, Upload_State& st)
{
    LM_UPLOAD_LOG("upload file temp path [%s]\n", st.strFolder.c_str());
    // Opened to everyone while the process is still root, so that the user can receive into a
    // folder the tool created.
    if (chmod(Lm_Path(st.strFolder).c_str(), 0777) != 0) {
        int rc = -errno;
        LM_UPLOAD_LOG("chmod %s: [%s] (%d)\n", st.strFolder.c_str(), strerror(-rc), rc);
        return rc;
    }
    int rc = ChCurProc_Uid_and_Gid(idAuthType, pszUser);
    if (rc != 0) {
        LM_UPLOAD_LOG("Change process uid/gid failed!: [%s] (%d)\n", pszUser, rc);
        return rc;
    }
    std::string received = st.strFolder + "/" + pszFileName;
    // The temporary file moves into the registered folder under the upload's own name; clearing
    // strTemp afterwards prevents the caller's clean-up from deleting it.
    if (rename(Lm_Path(st.strTemp).c_str(), Lm_Path(received).c_str()) != 0) {
        rc = -errno;
        LM_UPLOAD_LOG("rename file %s -> %s failed! (%d)\n", st.strTemp.c_str(), received.c_str(), rc);
        return rc;
    }
    st.strTemp.clear();
    // The result is ignored; the mode follows the share flag through Upload_File_Mode.
    chmod(Lm_Path(received).c_str(), Upload_File_Mode(blShared));
    if ((rc = receive_thumbnails(ptjoInfo, st)) != 0) {
        LM_UPLOAD_LOG("Receive fail! (%d)\n", rc);
        return rc;
    }
    // Checked only after all parts are read, so the request is consumed in full; mode 0 then skips
    // the upload before anything is placed.
    if (path_exists(st.strDestination) && ptOp->iOverwrite == 0)
        return 0;
    int threshold = size_threshold(g_vipLength.front());
    // Thumbnails are checked and placed only when some were uploaded or a side is at or below the
    // first length's threshold. With 256 first, a single 4000 x 3000 upload skips this step, while
    // a 300 x 2000 one links every length to orisize.
    if (st.nNumber >= 2 || st.nWidth <= threshold || st.nHeight <= threshold) {
        rc = Check_Thumbnail_Files_and_Make_Link(st.nWidth, st.nHeight, pszFileName, st.strFolder);
        if (rc < 0) {
            LM_UPLOAD_LOG("Check and link thumbnails failed! (%d)\n", rc);
            return rc;
        }
        place_thumbnails(st.strDestination);
        // place_thumbnails left the process as root, so the final move runs as the user again.
        rc = ChCurProc_Uid_and_Gid(idAuthType, pszUser);
        if (rc != 0) {
            LM_UPLOAD_LOG("Change process uid/gid failed!: [%s] (%d)\n", pszUser, rc);
            LM_UPLOAD_LOG("Place thumbnails failed! (%d)\n", rc);
            return rc;
        }
    }
    return store_file(idAuthType, pszUser, st, ptOp, pszFileName);
}

int Upload_File_and_Thumbnails(json_object* ptjoInfo, int idAuthType, const char* pszUser, int blShared,
                               T_LM_FILE_UL_OP* ptOp, const char* pszFileName)
{
    // idAuthType must lie between -1 and 2; every other argument must be non-null.
    if (!pszUser || idAuthType < -1 || idAuthType > 2 || !pszFileName || !ptOp || !ptOp->pszpPath)
        return LM_E_INVALID;
    Identity_Restore identity(idAuthType, pszUser);
    fflush(stdout);
    int privilege = 0;
    // Only share privilege 2 is accepted, and any failed query gives LM_E_ACCESS.
    if (Hostapi_Get_Share_Privilege(pszUser, 1, ptOp->pszpPath, &privilege) != 0 || privilege != 2)
        return LM_E_ACCESS;
    RAIIful_Char_Pointer real;
    if (Content_Real_Path(AT_FDCWD, ptOp->pszpPath, *real.Out()) != 0 || !real.Get()) {
        LM_UPLOAD_LOG("File path not support!? [%s]\n", ptOp->pszpPath);
        return LM_E_FAILED;
    }
    Upload_State st;
    st.strReal = real.Get();
    int rc = receive_first_file(ptjoInfo, idAuthType, pszUser, ptOp, pszFileName, st);
    if (rc != 0) {
        LM_UPLOAD_LOG("Receive 1st failed! (%d)\n", rc);
    } else {
        rc = register_folder(st.strDestination, st.strFolder);
        // In mode 0, a destination the tool reports as already registered is a skip, not a
        // failure.
        if (rc == -EALREADY && ptOp->iOverwrite == 0) {
            rc = 0;
        } else if (rc != 0) {
            LM_UPLOAD_LOG("%s Upload temp folder failed.\n", st.strDestination.c_str());
            rc = LM_E_FAILED;
        } else {
            // Unregistration follows whatever upload_registered returned, so a registration once
            // made is always dropped.
            rc = upload_registered(ptjoInfo, idAuthType, pszUser, blShared, ptOp, pszFileName, st);
            LM_UPLOAD_LOG("remove folder [%s]\n", st.strFolder.c_str());
            unregister_folder(st.strDestination);
        }
    }
    // strTemp is still set only when the file never reached the registered folder. The process
    // switches to root, whatever identity the failed step left, before removing it.
    if (!st.strTemp.empty()) {
        ChCurProc_To_Root();
        unlink(Lm_Path(st.strTemp).c_str());
    }
    return rc;
}
