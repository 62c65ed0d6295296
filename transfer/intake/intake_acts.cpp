// The acts of intake. The program starts as root; the upload core switches it to the user and
// leaves it so, and the steps on the program's own files (settings, folder map, pools, catalogue)
// run as root before that. Folder paths handed to the upload core are always absolute.
#include "transfer/intake/intake_acts.h"

#include "catalogue/core/child_programs.h"
#include "catalogue/core/media_id.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/settings.h"
#include "catalogue/indexing/geocode_queue.h"
#include "catalogue/indexing/indexing.h"
#include "catalogue/indexing/timezone_log.h"
#include "catalogue/ops/lmthumbnail.h"
#include "catalogue/ops/transfer_files.h"
#include "host/cgi.h"
#include "host/file_lock.h"
#include "host/host_files.h"
#include "host/host_session.h"
#include "host/host_util.h"
#include "host/media_format.h"
#include "host/shares.h"
#include "host/user_switch.h"
#include "base/root_path.h"
#include "transfer/intake/thumbnail_upload.h"
#include "transfer/intake/upload_core.h"
#include "transfer/intake/upload_folders.h"
#include "transfer/intake/upload_log.h"
#include "cgi/request_params.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

// Reply codes passed to Cgi_Error and Cgi_Error_Num by this file's acts, next to the LM_CGI_ codes
// that come from the included headers.
#define LM_CGI_USER_SETTING 3001
#define LM_CGI_FORMAT_UNKNOWN 5041
#define LM_CGI_QUOTA 5045
#define LM_CGI_NO_HOME 5050
#define LM_CGI_NAME_TOO_LONG 5602

#define MSG_FORMAT_UNKNOWN "File format is unknown!"

static const char* system_text(int nResult)
{
    // strerror wants a positive code, so a negative result such as -13 gives the same text as 13.
    return strerror(nResult < 0 ? -nResult : nResult);
}

// Each upload act ends here on a nonzero core result, except music uploads, which call it
// directly.
Cgi_Reply Upload_Result_Reply(int nResult, bool blThumbnail)
{
    // The file name case is tested before the switch. For thumbnail uploads the same code falls
    // through to the switch and the default reply.
    if (nResult == LM_UPLOAD_E_FILENAME && !blThumbnail)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "filename");
    // Only the magnitude decides: -30 and 30 both give the read-only reply. Codes not listed fall
    // to the share-not-usable reply after the switch, with the system text for the code.
    switch (nResult < 0 ? -nResult : nResult) {
    case 1:
        return Cgi_Error(LM_CGI_HOST_FAILED, "Some operations(like attributes) are not allowed.");
    case 13:
        return Cgi_Error(LM_CGI_NO_PERMISSION, "lacked_acl.");
    case 28:
    case 105:
        return Cgi_Error(LM_CGI_NO_SPACE, "Destination data volume full.");
    case 30:
        return Cgi_Error(LM_CGI_READ_ONLY, "A read-only file system.");
    case 36:
        return Cgi_Error(LM_CGI_NAME_TOO_LONG, system_text(36));
    case 122:
        return Cgi_Error(LM_CGI_QUOTA, system_text(122));
    case 191:
        return Cgi_Error(LM_CGI_FORMAT_UNKNOWN, MSG_FORMAT_UNKNOWN);
    case 193:
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "size not matched!");
    case 196:
        // This code has its own "thumbnail" text only for the thumbnail acts. Other acts break out
        // to the default reply.
        if (blThumbnail)
            return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "thumbnail");
        break;
    }
    return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, system_text(nResult));
}

// ---- request pieces shared by the file acts ----

// "fileName": a valid name of a known media format.
static Cgi_Reply file_name_and_format(const char*& pszName)
{
    // A reply that tests true is a refusal and is returned as is. An empty Cgi_Reply() means go
    // on. Every helper below follows this pattern.
    if (Cgi_Reply refused = Lm_Param_Text("fileName", pszName, "filename"))
        return refused;
    if (Validate_Filename(pszName) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "filename");
    // nKind starts at -1 and format as empty, so a failing probe that writes nothing still logs
    // defined values.
    int nKind = -1;
    char format[TN_FORMAT_SIZE] = "";
    int rc = TN_File_Format_Type(pszName, nullptr, &nKind, format);
    if (rc < 0 || nKind == TN_KIND_NONE) {
        LM_UPLOAD_LOG("Unsupported file format of [%s]! (return code: %d, type id: %d)\n", pszName, rc, nKind);
        return Cgi_Error(LM_CGI_FORMAT_UNKNOWN, MSG_FORMAT_UNKNOWN);
    }
    LM_UPLOAD_LOG("File format of [%s] (type id: %d, format: %s)\n", pszName, nKind, format);
    return Cgi_Reply();
}

// The device's upload pool, when the request names a file ID and a device: blDuplicate set when
// the device stored the file before.
static Cgi_Reply upload_pool(const char* pszUser, bool& blDuplicate)
{
    // Cleared first, so every early return, including the one without pool parameters, reports
    // "not stored before".
    blDuplicate = false;
    const char* uuid = Lm_Param_Optional("file_uuid");
    const char* device = Lm_Param_Optional("device");
    // The pool is consulted only when both "file_uuid" and "device" are given. With either one
    // missing, the upload goes ahead with no duplicate check.
    if (!uuid || !device)
        return Cgi_Reply();
    int rc = Check_File_UUID_in_Success_Pool(pszUser, device, uuid);
    if (rc < 0)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "create pool file directory failed");
    // Only 1 marks a duplicate. Any other non-negative result counts as a new file.
    if (rc == 1) {
        LM_UPLOAD_LOG("File already in success pool\n");
        blDuplicate = true;
    }
    return Cgi_Reply();
}

// Called only after a successful upload that was not a duplicate, so the device's pool lists the
// file ID once it is stored.
static void remember_in_pool(const char* pszUser)
{
    const char* uuid = Lm_Param_Optional("file_uuid");
    const char* device = Lm_Param_Optional("device");
    if (uuid && device)
        Add_File_UUID_into_Success_Pool(pszUser, device, uuid);
}

// A virtual folder path made absolute (the upload core and the folder rules take absolute paths).
static int absolute_of(const char* pszVirtual, std::string& strAbsolute)
{
    // The converted path must fit in PATH_MAX bytes. On failure strAbsolute is left untouched and
    // the negative code goes back to the caller.
    char absolute[PATH_MAX];
    int rc = Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtual, sizeof absolute, absolute);
    if (rc < 0)
        return rc;
    strAbsolute = absolute;
    return 0;
}

// The reverse of absolute_of, with the same buffer limit and the same failure rule.
static int virtual_of(const std::string& strAbsolute, std::string& strVirtual)
{
    char path[PATH_MAX];
    int rc = Hostapi_Absolute_Path_To_Virtual_Path(0, strAbsolute.c_str(), sizeof path, path);
    if (rc < 0)
        return rc;
    strVirtual = path;
    return 0;
}

// The folder a folder ID names (absolute, or virtual with blAbsolute 0): the catalogue first, then the
// upload folder map (a folder made for uploads and not catalogued yet). blLog: failures go to the
// upload log.
static Cgi_Reply folder_of_id(const char* pszId, int blAbsolute, std::string& strFolder, const char* pszUnexpected,
                              const char* pszUnexpectedMap, bool blLog)
{
    // path owns the string the lookup hands back and frees it when the function returns.
    RAIIful_Char_Pointer path;
    int rc = Get_Folder_Path_From_Id(pszId, blAbsolute, *path.Out());
    if (rc == 0) {
        strFolder = path.Get();
        return Cgi_Reply();
    }
    if (blLog)
        LM_UPLOAD_LOG("get file path from ID return code: %d\n", rc);
    // Catalogue codes: -22 is a bad ID and -37 or -16 busy. Only -61 goes on to the upload folder
    // map; any other code is the caller's unexpected text.
    if (rc == -22)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "image ID error");
    if (rc == -37 || rc == -16)
        return Cgi_Error(LM_CGI_BUSY, LM_MSG_DB_BUSY);
    if (rc != -61)
        return Cgi_Error(LM_CGI_UNEXPECTED, pszUnexpected);
    char* mapped = nullptr;
    // path takes the mapped string even when the lookup fails, so it is freed on every return.
    rc = Get_Path_From_Mapping(pszId, mapped);
    path.Reset(mapped);
    if (rc == 0) {
        // The map holds virtual paths, so a virtual caller gets the string as stored. An absolute
        // caller needs one more conversion, whose failure code feeds the checks below.
        if (!blAbsolute) {
            strFolder = path.Get();
            return Cgi_Reply();
        }
        // path converts to its held const char* here.
        if ((rc = absolute_of(path, strFolder)) == 0)
            return Cgi_Reply();
    }
    if (blLog)
        LM_UPLOAD_LOG("Get path from mapping %d\n", rc);
    // A failed map lookup or conversion: busy for -37, bad ID for -192, -61 or -22, else the
    // caller's second unexpected text.
    if (rc == -37)
        return Cgi_Error(LM_CGI_BUSY, LM_MSG_DB_BUSY);
    if (rc == -192 || rc == -61 || rc == -22)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "image ID error");
    return Cgi_Error(LM_CGI_UNEXPECTED, pszUnexpectedMap);
}

// The destination folder of an upload, absolute.
static Cgi_Reply chosen_folder(const char* pszId, std::string& strFolder, const char* pszUnexpected,
                               const char* pszUnexpectedMap)
{
    // A request without "folderId" is refused before any lookup. Otherwise the lookup is absolute
    // and logs its failures.
    if (!pszId)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "get destination folder ID failed.");
    return folder_of_id(pszId, 1, strFolder, pszUnexpected, pszUnexpectedMap, true);
}

// "device_name" names a folder: the file name rule holds for it.
static Cgi_Reply device_name(const char*& pszName)
{
    // The parameter is optional: when it is absent pszName is null and no error is given.
    pszName = Lm_Param_Optional("device_name");
    if (pszName && Validate_Filename(pszName) != 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "device_name");
    return Cgi_Reply();
}

// Failures of the base folder lookup of automatic uploads. -95 and -280 both answer that the user
// home is not available.
static Cgi_Reply base_folder_failure(int rc)
{
    LM_UPLOAD_LOG("get upload folder return code: %d\n", rc);
    switch (rc) {
    case -28:
        return Cgi_Error(LM_CGI_NO_SPACE, system_text(28));
    case -122:
        return Cgi_Error(LM_CGI_QUOTA, system_text(122));
    case -95:
    case -280:
        return Cgi_Error(LM_CGI_NO_HOME, "user home not available");
    case -13:
        return Cgi_Error(LM_CGI_NO_PERMISSION, "no permission.");
    default:
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, system_text(rc));
    }
}

// The device's base folder of the automatic uploads, and whether it lies in a shared space.
static Cgi_Reply device_folder(const char* pszUser, std::string& strBase, int& blShared)
{
    const char* name = nullptr;
    if (Cgi_Reply refused = device_name(name))
        return refused;
    // "backup" defaults to 0. Unlike day_parent, this lookup also passes the request's "device".
    int backup = Lm_Param_Bool_Or("backup", 0);
    int rc = Get_Upload_Base_Folder_Path_Without_Date(pszUser, backup != 0, name, Lm_Param_Optional("device"),
                                                      blShared, strBase);
    if (rc < 0)
        return base_folder_failure(rc);
    // Trailing slashes are dropped but a lone "/" is kept. For example "/a/b//" becomes "/a/b"
    // before the core joins its own parts.
    while (strBase.size() > 1 && strBase.back() == '/')
        strBase.pop_back();
    return Cgi_Reply();
}

// The overwrite flag: "overwrite" when given, else the user's "upload" setting (read as root).
static Cgi_Reply overwrite_flag(const char* pszUser, int& nOverwrite)
{
    // -1 marks "not given", so overwrite=0 in the request still wins over the setting.
    int given = Lm_Param_Bool_Or("overwrite", -1);
    if (given >= 0) {
        nOverwrite = given;
        return Cgi_Reply();
    }
    RAIIful_Char_Pointer value;
    int rc = Get_User_Setting_From_Conf(pszUser, "upload", value.Out());
    if (rc != 0) {
        LM_UPLOAD_LOG("Get user setting from conf. return code: %d\n", rc);
        if (rc == -22)
            return Cgi_Error(LM_CGI_USER_SETTING, "get user upload setting failed.");
        if (rc == -12)
            return Cgi_Error(LM_CGI_NO_SPACE, "no space in this disk.");
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    }
    // Only the exact value "overwrite" gives 1. Any other stored value, the empty string too,
    // gives 0.
    nOverwrite = strcmp(value, "overwrite") == 0 ? 1 : 0;
    return Cgi_Reply();
}

// The times and size of a file act, and its capture-time entry (written by the core under the
// stored file's final virtual path).
static void times_and_size(T_LM_FILE_UL_OP& op, bool blThumbnail)
{
    // Both times default to -1 when absent. The creation time is read for thumbnail acts as well,
    // and thumbnail_time_info uses it later.
    int64_t mtime = Lm_Param_Int64_Or("mtime", -1);
    op.iCreateTime = Lm_Param_Int64_Or("create_time", -1);
    // Thumbnail uploads set no modify time, size or time log here.
    if (blThumbnail)
        return;
    // A missing mtime stores the current time, while iLogModifyTime below keeps the raw value, -1
    // when absent.
    op.iModifyTime = mtime >= 0 ? mtime : (int64_t)time(nullptr);
    op.cbFileSize = Lm_Param_Int64_Or("size", 0);
    const char* zone = Lm_Param_Optional("timezone");
    op.blTimeLog = true;
    // A timezone of invalid format is dropped rather than refused, and the time entry is still
    // written.
    op.pszTimezone = Is_Valid_Timezone_Format(zone) == 1 ? zone : nullptr;
    op.iLogModifyTime = mtime;
}

// "info": a dictionary whose "file" is a non-empty list.
static Cgi_Reply thumbnail_info(RAIIful_Json& info)
{
    const char* text = Lm_Param_Optional("info");
    // info owns the parsed tree. A missing "info" or unparsable text leaves it null, which the
    // check below refuses.
    info.Reset(text ? Json_From_String(text) : nullptr);
    json_object* files = nullptr;
    if (!info.Get() || !json_object_is_type(info.Get(), json_type_object) ||
        !json_object_object_get_ex(info.Get(), "file", &files) || !json_object_is_type(files, json_type_array) ||
        json_object_array_length(files) == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "info");
    return Cgi_Reply();
}

// Shared by every act except the music upload. rc 0 gives the plain success answer; any other rc
// is turned into a reply by Upload_Result_Reply.
static Cgi_Reply after_upload(int rc, const char* pszUser, bool blDuplicate, bool blThumbnail)
{
    if (rc != 0) {
        LM_UPLOAD_LOG("upload file return code: %d\n", rc);
        return Upload_Result_Reply(rc, blThumbnail);
    }
    // A duplicate is already in the pool, so it is not added twice.
    if (!blDuplicate)
        remember_in_pool(pszUser);
    return Cgi_Plain_Success();
}

// ---- the file acts ----

Cgi_Reply Cgi_Uploading(const Lm_Caller& caller)
{
    const char* user = caller.User();
    LM_UPLOAD_LOG("Start Cgi_Uploading...\n");
    const char* fileName = nullptr;
    bool duplicate = false;
    std::string folder;
    int overwrite = 0;
    // Order: name and format, pool, destination, times, overwrite. Any refusal stops the act
    // before the core runs.
    if (Cgi_Reply refused = file_name_and_format(fileName))
        return refused;
    if (Cgi_Reply refused = upload_pool(user, duplicate))
        return refused;
    if (Cgi_Reply refused = chosen_folder(Lm_Param_Optional("folderId"), folder, "unexpected error. #2997",
                                          "unexpected error. #3015"))
        return refused;
    // Zero-initialised, so members this act does not set reach the core as zero or null.
    T_LM_FILE_UL_OP op = {};
    times_and_size(op, false);
    if (Cgi_Reply refused = overwrite_flag(user, overwrite))
        return refused;
    // The core gets a writable pointer into folder, which lives until this function returns.
    op.pszpPath = &folder[0];
    op.iOverwrite = overwrite;
    op.pszExpectedName = fileName;
    RAIIful_Char_Pointer stored;
    // The third argument is 1 here. Auto uploads pass whether the user's default destination is a
    // public share space, and music passes 0.
    int rc = Upload_Lumaro_File(Hostapi_Cgi_Get_User_Auth_Type(), user, 1, &op, duplicate, stored.Out());
    LM_UPLOAD_LOG("End function. file name [%s], return code: %d\n", stored.Get() ? stored.Get() : "", rc);
    return after_upload(rc, user, duplicate, false);
}

Cgi_Reply Cgi_Auto_Upload(const Lm_Caller& caller)
{
    const char* user = caller.User();
    LM_UPLOAD_LOG("Start Cgi_Auto_Upload.....\n");
    const char* type = getenv("CONTENT_TYPE");
    const char* method = getenv("REQUEST_METHOD");
    LM_UPLOAD_LOG("CONTENT_TYPE: %s; REQUEST_METHOD: %s\n", type ? type : "", method ? method : "");
    // Applied before any work, so the date logic that follows in this act runs with the request's
    // timezone.
    Lm_Apply_Timezone_Param();
    const char* fileName = nullptr;
    bool duplicate = false;
    std::string base;
    int shared = 0;
    // Unlike the manual act, the pool is checked before the file name.
    if (Cgi_Reply refused = upload_pool(user, duplicate))
        return refused;
    if (Cgi_Reply refused = file_name_and_format(fileName))
        return refused;
    if (Cgi_Reply refused = device_folder(user, base, shared))
        return refused;
    T_LM_FILE_UL_OP op = {};
    times_and_size(op, false);
    op.bAutoUpload = true;
    op.pszpPath = &base[0];
    // Auto uploads always use overwrite mode 2, whatever the request or the user setting says.
    op.iOverwrite = 2;
    op.pszExpectedName = fileName;
    RAIIful_Char_Pointer stored;
    int rc = Upload_Lumaro_File(Hostapi_Cgi_Get_User_Auth_Type(), user,
                                Is_Default_Upload_Destinaiton_Public_Share_Space(user) == 1, &op, duplicate,
                                stored.Out());
    LM_UPLOAD_LOG("End function file name [%s], return code: %d\n", stored.Get() ? stored.Get() : "", rc);
    return after_upload(rc, user, duplicate, false);
}

// The capture-time entry of a thumbnail upload: under the folder it was sent to and its name.
static void thumbnail_time_info(const std::string& strFolder, const char* pszFileName, int64_t iCreateTime)
{
    std::string folder;
    // The core keeps time entries by virtual path, so the absolute folder is converted back. If
    // that fails, no entry is written and the upload still succeeds.
    if (virtual_of(strFolder, folder) != 0)
        return;
    const char* zone = Lm_Param_Optional("timezone");
    Add_Upload_File_Time_Info(folder.c_str(), pszFileName, Is_Valid_Timezone_Format(zone) == 1 ? zone : nullptr, 0,
                              iCreateTime);
}

// The two thumbnail acts after their folder is known.
static Cgi_Reply upload_with_thumbnails(const char* pszUser, bool blAuto, std::string& strFolder, int blShared,
                                        const char* pszFileName)
{
    T_LM_FILE_UL_OP op = {};
    // With blThumbnail true this fills only iCreateTime.
    times_and_size(op, true);
    RAIIful_Json info;
    if (Cgi_Reply refused = thumbnail_info(info))
        return refused;
    // Auto uploads keep 2. Manual thumbnail uploads read the flag like Cgi_Uploading.
    int overwrite = 2;
    if (!blAuto) {
        if (Cgi_Reply refused = overwrite_flag(pszUser, overwrite))
            return refused;
    }
    op.bAutoUpload = blAuto;
    op.pszpPath = &strFolder[0];
    op.iOverwrite = overwrite;
    op.pszExpectedName = pszFileName;
    int rc = Upload_File_and_Thumbnails(info.Get(), Hostapi_Cgi_Get_User_Auth_Type(), pszUser, blShared, &op,
                                        pszFileName);
    LM_UPLOAD_LOG("end function, file name [%s], return code: %d\n", pszFileName, rc);
    // The capture-time entry is written only after a successful store, here rather than by the
    // core as in the plain uploads.
    if (rc == 0)
        thumbnail_time_info(strFolder, pszFileName, op.iCreateTime);
    // blDuplicate is false here: the callers have already answered duplicates, so a success always
    // records the file ID in the pool.
    return after_upload(rc, pszUser, false, true);
}

Cgi_Reply Cgi_Upload_Files_Thumbnail(const Lm_Caller& caller)
{
    const char* user = caller.User();
    // The multipart body must be parsed up to the upload part before any parameter is read. Any
    // result other than 1 refuses the request.
    if (Hostapi_Cgi_Multipart_Parse_Until_Upload() != 1)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "parser");
    const char* fileName = nullptr;
    bool duplicate = false;
    std::string folder;
    if (Cgi_Reply refused = file_name_and_format(fileName))
        return refused;
    if (Cgi_Reply refused = upload_pool(user, duplicate))
        return refused;
    // A file the device already stored is answered with success without being sent on to the core.
    if (duplicate)
        return Cgi_Plain_Success();
    if (Cgi_Reply refused = chosen_folder(Lm_Param_Optional("folderId"), folder, "unexpected error. #2997",
                                          "unexpected error. #3015"))
        return refused;
    // The manual thumbnail act always passes 1 as blShared.
    return upload_with_thumbnails(user, false, folder, 1, fileName);
}

Cgi_Reply Cgi_Auto_Upload_Files_Thumbnail(const Lm_Caller& caller)
{
    const char* user = caller.User();
    struct timeval now;
    gettimeofday(&now, nullptr);
    LM_UPLOAD_LOG("Start Cgi_Auto_Upload_Files_Thumbnail, time: %f .....\n", now.tv_sec + now.tv_usec / 1e6);
    Lm_Apply_Timezone_Param();
    if (Hostapi_Cgi_Multipart_Parse_Until_Upload() != 1)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "parser");
    const char* fileName = nullptr;
    bool duplicate = false;
    std::string base;
    int shared = 0;
    if (Cgi_Reply refused = upload_pool(user, duplicate))
        return refused;
    // Here the duplicate answer comes before the file name is even checked.
    if (duplicate)
        return Cgi_Plain_Success();
    if (Cgi_Reply refused = file_name_and_format(fileName))
        return refused;
    if (Cgi_Reply refused = device_folder(user, base, shared))
        return refused;
    // blShared is whether the user's default upload destination is a public share space. The
    // shared value from device_folder is not what is passed.
    return upload_with_thumbnails(user, true, base, Is_Default_Upload_Destinaiton_Public_Share_Space(user) == 1,
                                  fileName);
}

// Background music is audio by its content, whatever its name says.
static bool is_audio(const char* pszPath)
{
    std::string type;
    // compare(0, 6, "audio/") tests the MIME prefix, so "audio/mpeg" passes and "video/mp4" does
    // not. A failed MIME lookup counts as not audio.
    return Get_File_Mime_Type(pszPath, type) == 0 && (type.compare(0, 6, "audio/") == 0 || type == "application/ogg");
}

Cgi_Reply Cgi_Upload_Music(const Lm_Caller& caller)
{
    const char* user = caller.User();
    RAIIful_Char_Pointer folder;
    if (Get_User_Home_BGM_Path(user, folder.Out()) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
    // A missing music folder is made as the user. A positive failure code becomes -EIO so the
    // reply always carries a negative number.
    if (Is_Folder(folder) != 1) {
        int rc = Make_Folders_As_User(user, Lm_Path(folder.Get()), nullptr, false);
        if (rc != 0) {
            int err = rc < 0 ? rc : -EIO;
            return Cgi_Error_Num(LM_CGI_SHARE_NOT_USABLE, system_text(err), err);
        }
    }
    std::string virtualFolder;
    // The folder must also have a virtual path, or the upload is refused before anything is
    // stored.
    if (virtual_of(folder.Get(), virtualFolder) != 0)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "music folder");
    T_LM_FILE_UL_OP op = {};
    // Music always overwrites, and its modify time is the moment of the upload.
    op.pszpPath = folder;
    op.iOverwrite = 1;
    op.iModifyTime = (int64_t)time(nullptr);
    op.pszExpectedName = Lm_Param_Optional("fileName");
    // The core gets is_audio as its check on the file content, so the file is judged by that
    // content rather than by its name.
    op.pfnContentAccepted = is_audio;
    RAIIful_Char_Pointer stored;
    int rc = Upload_Lumaro_File(Hostapi_Cgi_Get_User_Auth_Type(), user, 0, &op, 0, stored.Out());
    if (rc != 0)
        return Upload_Result_Reply(rc, false);
    // stored is the name the core gave the file inside the music folder.
    std::string file = std::string(folder.Get()) + "/" + stored.Get();
    struct stat st;
    if (stat(Lm_Path(file).c_str(), &st) == 0) {
        // A link named after the file's inode number points to the stored name: inode 4242 gives
        // "<folder>/4242". A failed stat skips the link and the act still succeeds.
        std::string link = std::string(folder.Get()) + "/" + std::to_string((unsigned long)st.st_ino);
        Settle_Soft_Link(link.c_str(), stored.Get());
    }
    return Cgi_Plain_Success();
}

// ---- folders ----

// The parent folder a new folder's ID names, virtual.
static Cgi_Reply mapped_parent(const char* pszId, std::string& strParent)
{
    // Virtual, with failures unlogged and both unexpected texts the generic message.
    return folder_of_id(pszId, 0, strParent, LM_MSG_UNEXPECTED, LM_MSG_UNEXPECTED, false);
}

static Cgi_Reply day_folder_failure(int rc)
{
    if (rc == -95)
        return Cgi_Error(LM_CGI_NO_HOME, "user home failed.");
    if (rc == -13)
        return Cgi_Error(LM_CGI_NO_PERMISSION, "no permission.");
    if (rc == -122)
        return Cgi_Error(LM_CGI_QUOTA, system_text(122));
    return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, system_text(rc));
}

// Makes the day folder as the user (umask 0, the mode of the space), then back to root.
static int make_day_folder(const char* pszUser, const std::string& strFolder, int blShared)
{
    // The first argument is -1. The folder is made with the user's identity, and failure returns
    // before umask is touched.
    int rc = ChCurProc_Uid_and_Gid(-1, pszUser);
    if (rc != 0)
        return rc;
    // umask 0 makes the modes exact: 0777 in a shared space, else 0700. The old mask is restored
    // before returning to root.
    mode_t old = umask(0);
    rc = Settle_Folder_Recursively(strFolder.c_str(), blShared ? 0777 : 0700);
    umask(old);
    int back = ChCurProc_To_Root();
    // Root is restored even when making the folder failed. A folder error outranks the switch-back
    // result: if making the folder gives -13, -13 is returned.
    return rc < 0 ? rc : back;
}

// The device's folder of the day, made and registered in the upload folder map once.
static Cgi_Reply day_parent(const Lm_Caller& caller, std::string& strParent)
{
    const char* name = nullptr;
    if (Cgi_Reply refused = device_name(name))
        return refused;
    int backup = Lm_Param_Bool_Or("backup", 0);
    int fd = -1;
    // The map lock is waited for with a 15000 argument, and failure answers busy. The Release
    // guard frees the lock on every return below.
    if (Get_File_Lock(LM_UPLOAD_MAP_PATH, 15000, fd) != 0)
        return Cgi_Error(LM_CGI_BUSY, "lock path mapping file failed.");
    struct Release {
        int fd;
        ~Release() { Release_File_Lock(fd); }
    } release{fd};
    const char* user = caller.User();
    if (!user || !*user)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, system_text(22));
    std::string base;
    int shared = 0;
    // No device is passed here, unlike device_folder.
    int rc = Get_Upload_Base_Folder_Path_Without_Date(user, backup != 0, name, nullptr, shared, base);
    if (rc < 0)
        return day_folder_failure(rc);
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The path is base/year/month with no leading zero: tm_mon 2 gives "3", unlike the "03" names
    // of default_folder_name.
    std::string day = base + "/" + std::to_string(local.tm_year + 1900) + "/" + std::to_string(local.tm_mon + 1);
    // An existing month folder is only converted to its virtual path. It is not made again or
    // mapped again.
    if (Is_Folder(day.c_str()) == 1) {
        if (virtual_of(day, strParent) != 0)
            return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
        return Cgi_Reply();
    }
    struct stat st;
    if ((rc = make_day_folder(user, day, shared)) < 0)
        return day_folder_failure(rc);
    // The new folder is checked with lstat before its path is converted and mapped. A failure
    // gives -errno.
    if (lstat(Lm_Path(day).c_str(), &st) != 0)
        return day_folder_failure(-errno);
    if ((rc = virtual_of(day, strParent)) < 0)
        return day_folder_failure(rc);
    RAIIful_Char_Pointer id;
    // The catalogue ID of the new folder is the key of the map entry.
    if (Get_Exits_File_ID(strParent.c_str(), id.Out()) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, "get created folder ID failed.");
    rc = Add_ID_Path_Mapping(Hostapi_Cgi_Get_User_Auth_Type(), user, id, strParent.c_str());
    // Called whatever the mapping call left the process as, before its result is checked.
    ChCurProc_To_Root();
    if (rc != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, "add file mapping error.");
    return Cgi_Reply();
}

// The month "MM", then "MM_1", "MM_2" ... : the first that is no entry of the parent yet.
static std::string default_folder_name(const std::string& strParentAbsolute)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char name[32];
    snprintf(name, sizeof name, "%02d", local.tm_mon + 1);
    // With a parent holding "03" and "03_1", the loop tries "03", then "03_1", and returns "03_2".
    // The count stops at 99999 suffixes.
    for (int n = 1; n < 100000 && Check_File((strParentAbsolute + "/" + name).c_str()) != 0; ++n)
        snprintf(name, sizeof name, "%02d_%d", local.tm_mon + 1, n);
    return name;
}

static Cgi_Reply create_folder_failure(int rc)
{
    // Each reply carries rc as its number. -17 answers that the entry exists.
    switch (rc) {
    case -13:
        return Cgi_Error(LM_CGI_NO_PERMISSION, "no permission.");
    case -17:
        return Cgi_Error_Num(LM_CGI_EXISTS, system_text(rc), rc);
    case -28:
        return Cgi_Error_Num(LM_CGI_NO_SPACE, system_text(rc), rc);
    case -30:
        return Cgi_Error_Num(LM_CGI_READ_ONLY, system_text(rc), rc);
    case -36:
        return Cgi_Error_Num(LM_CGI_NAME_TOO_LONG, system_text(rc), rc);
    case -122:
        return Cgi_Error_Num(LM_CGI_QUOTA, system_text(rc), rc);
    default:
        return Cgi_Error_Num(LM_CGI_SHARE_NOT_USABLE, system_text(rc), rc);
    }
}

// A folder the act made but could not record goes again.
static Cgi_Reply undo_folder(const std::string& strAbsolute, const char* pszMsg)
{
    // The result of rmdir is ignored: the answer is the unexpected error either way.
    rmdir(Lm_Path(strAbsolute).c_str());
    return Cgi_Error(LM_CGI_UNEXPECTED, pszMsg);
}

Cgi_Reply Cgi_Create_Dir(const Lm_Caller& caller)
{
    const char* user = caller.User();
    Lm_Apply_Timezone_Param();
    std::string parent;
    const char* id = Lm_Param_Optional("folderId");
    // With "folderId" the parent comes from the catalogue or the map. Without it, the device's
    // month folder is made and mapped under its own map lock.
    if (id) {
        LM_UPLOAD_LOG("get parent folder parameter, id: %s\n", id);
        if (Cgi_Reply refused = mapped_parent(id, parent))
            return refused;
    } else if (Cgi_Reply refused = day_parent(caller, parent)) {
        return refused;
    }
    std::string name;
    if (const char* given = Lm_Param_Optional("name")) {
        LM_UPLOAD_LOG("get folder name parameter: %s\n", given);
        name = given;
    } else {
        // A default name needs the absolute parent to exist as a folder, since the taken names are
        // probed on disk.
        std::string parentAbsolute;
        if (absolute_of(parent.c_str(), parentAbsolute) != 0 || Is_Folder(parentAbsolute.c_str()) != 1)
            return Cgi_Error(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED);
        name = default_folder_name(parentAbsolute);
    }
    LM_UPLOAD_LOG("folder: %s, name: %s\n", parent.c_str(), name.c_str());
    RAIIful_Char_Pointer newPath;
    // This only builds the new virtual path. A negative result refuses the name before the folder
    // is made.
    int rc = Create_a_File_Path(parent.c_str(), name.c_str(), newPath.Out());
    if (rc < 0)
        return Cgi_Error_Num(LM_CGI_BAD_PARAMETER, system_text(rc), rc);
    // The map lock is held from making the folder until it is mapped, so both happen under one
    // lock.
    RAIIful::Lock mapLock;
    if (mapLock.Get(LM_UPLOAD_MAP_PATH) != 0)
        return Cgi_Error(LM_CGI_BUSY, "lock path mapping file failed.");
    T_CREATE_FOLDER_OP folderOp = {parent.c_str(), name.c_str()};
    // A failed create has made nothing, so nothing is undone.
    if ((rc = File_Explorer_Create_Folder(Hostapi_Cgi_Get_User_Auth_Type(), user, &folderOp)) < 0)
        return create_folder_failure(rc);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, "Can't create the json object.");
    std::string absolute;
    if (absolute_of(newPath, absolute) != 0)
        return Cgi_Error(LM_CGI_UNEXPECTED, "get file path failed");
    RAIIful_Char_Pointer folderId;
    // After creation, a missing ID or a failed map entry removes the folder again.
    if (Get_Exits_File_ID(newPath, folderId.Out()) != 0)
        return undo_folder(absolute, "get created folder ID failed.");
    rc = Add_ID_Path_Mapping(Hostapi_Cgi_Get_User_Auth_Type(), user, folderId, newPath);
    // Called whatever the mapping call left the process as, before rc is checked, as in
    // day_parent.
    ChCurProc_To_Root();
    if (rc != 0)
        return undo_folder(absolute, "add file mapping error.");
    // The lock is released before the catalogue insert. An insert failure answers an error but
    // keeps the folder and its map entry.
    mapLock.Release();
    rc = Insert_Folder(absolute.c_str());
    if (rc == -22)
        return Cgi_Error_Num(LM_CGI_BAD_PARAMETER, "image ID error", rc);
    if (rc == -16 || rc == -37)
        return Cgi_Error_Num(LM_CGI_BUSY, LM_MSG_DB_BUSY, rc);
    if (rc < 0)
        return Cgi_Error_Num(LM_CGI_UNEXPECTED, LM_MSG_UNEXPECTED, rc);
    Json_Dict_Add_Bool(answer.Get(), "success", true);
    Json_Dict_Add_Str(answer.Get(), "folderId", folderId);
    return Cgi_Payload(answer.Release());
}

// ---- progress ----

Cgi_Reply Cgi_Thumbnail_Event_Number_Progress(const Lm_Caller& caller)
{
    long long number = 0, base = 0;
    int pid = 0;
    int rc = Get_Thumbnail_Queue_And_Reschedule_Base_Number(caller.User(), number, pid, base);
    if (rc < 0)
        return Cgi_Error_Num(LM_CGI_BUSY, "cache file busy", rc);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, "Can't create the json object.");
    json_object* dict = answer.Get();
    Json_Dict_Add_Bool(dict, "success", true);
    // A zero count answers "complete" even when rc is 115.
    if (number == 0) {
        Json_Dict_Add_Str(dict, "status", "complete");
        Json_Dict_Add_Int64(dict, "number", 0);
    } else if (rc == 115) {
        Json_Dict_Add_Int64(dict, "number", number);
        Json_Dict_Add_Str(dict, "status", "reschedule");
        Json_Dict_Add_Int(dict, "pid", pid);
        Json_Dict_Add_Int64(dict, "base_number", base > number ? base : number);
    } else {
        Json_Dict_Add_Int64(dict, "number", number);
        Json_Dict_Add_Str(dict, "status", "sync");
    }
    return Cgi_Payload(answer.Release());
}

Cgi_Reply Cgi_Metadata_Task_Progress(const Lm_Caller& caller)
{
    (void)caller;
    // Both counts come from one call, and any negative result answers busy.
    int geocode = 0, md5 = 0;
    int rc = Get_Number_Of_Files_Has_Not_Done_Smart(geocode, md5);
    if (rc < 0)
        return Cgi_Error_Num(LM_CGI_BUSY, "busy", rc);
    RAIIful_Json answer(Json_Dict_Init());
    if (!answer.Get())
        return Cgi_Error(LM_CGI_NO_MEMORY, "Can't create the json object.");
    Json_Dict_Add_Bool(answer.Get(), "success", true);
    Json_Dict_Add_Int(answer.Get(), "md5", md5);
    Json_Dict_Add_Int(answer.Get(), "geocode", geocode);
    return Cgi_Payload(answer.Release());
}

// ---- upload pools ----

// The pool file of the caller's device, locked as root: nFound 1 with its path and the lock held, 0
// when the device has none; or the answer to give.
static Cgi_Reply lock_pool_file(const char* pszUser, const char* pszDevice, RAIIful_Char_Pointer& file,
                                RAIIful::Lock& lock, int& nFound)
{
    // A negative result is a failure, 0 means the device has no pool file, and a positive value
    // means a path was found.
    nFound = Get_Device_User_Upload_Success_Log_File(pszUser, pszDevice, file.Out());
    if (nFound < 0)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "get log file path failed.");
    // Without a file, no lock is taken and nFound 0 tells the caller there is nothing to change.
    if (nFound == 0)
        return Cgi_Reply();
    // The lock is taken as root with a wait of 1000, and the caller's lock object holds it until
    // that object goes out of scope.
    ChCurProc_To_Root();
    if (lock.Get(file.Get(), 1000) != 0)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "get pool file lock failed");
    return Cgi_Reply();
}

Cgi_Reply Cgi_Clear_Upload_Pool(const Lm_Caller& caller)
{
    const char* device = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("device", device, "device"))
        return refused;
    RAIIful_Char_Pointer file;
    RAIIful::Lock lock;
    int found = 0;
    if (Cgi_Reply refused = lock_pool_file(caller.User(), device, file, lock, found))
        return refused;
    // A device with no pool file is already clear, so the answer is success.
    if (found == 0)
        return Cgi_Plain_Success();
    // The file is removed while its lock is still held. A failure carries -errno.
    if (unlink(Lm_Path(file.Get()).c_str()) != 0)
        return Cgi_Error_Num(LM_CGI_SHARE_NOT_USABLE, "get pool file lock failed", -errno);
    return Cgi_Plain_Success();
}

Cgi_Reply Cgi_Remove_File_From_Upload_Pool(const Lm_Caller& caller)
{
    const char* device = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("device", device, "device"))
        return refused;
    const char* uuids = nullptr;
    if (Cgi_Reply refused = Lm_Param_Text("file_uuid", uuids, "file uuid"))
        return refused;
    // The pool folder is made as root with mode 0755 before the list is parsed.
    ChCurProc_To_Root();
    if (Settle_Folder_Recursively(LM_UPLOAD_POOL_FOLDER, 0755) != 0)
        return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "settle pool folder failed");
    RAIIful_Json ids;
    // "file_uuid" must parse as a JSON list, and an empty list is refused.
    if (Cgi_Reply refused = Lm_Param_Json_List("file_uuid", ids, "file uuid format", "file uuid format"))
        return refused;
    if (json_object_array_length(ids.Get()) == 0)
        return Cgi_Error(LM_CGI_BAD_PARAMETER, "file uuid format");
    RAIIful_Char_Pointer file;
    RAIIful::Lock lock;
    int found = 0;
    if (Cgi_Reply refused = lock_pool_file(caller.User(), device, file, lock, found))
        return refused;
    if (found == 0)
        return Cgi_Plain_Success();
    RAIIful_Json pool(Json_From_File(file.Get()));
    json_object* known = nullptr;
    // A pool that does not parse, or has no "file_uuid" dictionary, is left as it is and answered
    // with success.
    if (pool.Get() && json_object_object_get_ex(pool.Get(), "file_uuid", &known) &&
        json_object_is_type(known, json_type_object)) {
        size_t n = json_object_array_length(ids.Get());
        for (size_t i = 0; i < n; ++i) {
            const char* uuid = json_object_get_string(json_object_array_get_idx(ids.Get(), i));
            // Each listed ID is removed as a key. IDs the pool does not hold change nothing.
            if (uuid)
                json_object_object_del(known, uuid);
        }
        // The file is rewritten while its lock is still held.
        if (Json_To_File(file.Get(), pool.Get()) != 0)
            return Cgi_Error(LM_CGI_SHARE_NOT_USABLE, "get pool file lock failed");
    }
    return Cgi_Plain_Success();
}
