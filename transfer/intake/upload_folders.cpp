// Automatic uploads: device folders, year and month folders, the device map and the upload pools.
// The device map and the pool folder are each changed only under their host lock, so two first
// uploads of one device find one pool file and one device folder name.
#include "transfer/intake/upload_folders.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/media_sources.h"
#include "catalogue/core/real_path.h"
#include "catalogue/indexing/image_metadata.h"
#include "catalogue/indexing/timezone_log.h"
#include "host/accounts.h"
#include "host/file_lock.h"
#include "host/host_files.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/shares.h"
#include "host/user_switch.h"
#include "transfer/intake/upload_log.h"

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#define KIND_SMART_UPLOAD "SmartUpload"
#define KIND_BACKUP "Backup"
#define UNKNOWN_DEVICE "Unknown device"
// A month folder holding this many entries takes no more files.
#define MONTH_FOLDER_FULL 1000
// Rollover siblings tried before giving up ("MM-1" ... ).
#define MONTH_FOLDER_MAX_SIBLING 9999
#define POOL_FILE_LOCK_MS 1000
// The pool folder's lock covers a whole lookup, which locks each pool file in turn.
#define POOL_FOLDER_LOCK_MS 15000
#define DEVICE_MAP_LOCK_MS 5000

// Switches to root for the pool files and returns to the user when the process ran as one.
class Root_Scope {
public:
    explicit Root_Scope(const char* pszUser) : user_(pszUser), was_user_(geteuid() != 0)
    {
        if (was_user_)
            ChCurProc_To_Root();
    }
    ~Root_Scope()
    {
        if (was_user_ && user_)
            ChCurProc_Uid_and_Gid(-1, user_);
    }
    Root_Scope(const Root_Scope&) = delete;
    Root_Scope& operator=(const Root_Scope&) = delete;

private:
    const char* user_;
    bool was_user_;
};

// Creates a folder and its parents as the user, with umask 0 (the mode is meant as given).
static int settle_as_user(const char* pszUser, const std::string& strFolder, unsigned mode)
{
    int rc = ChCurProc_Uid_and_Gid(-1, pszUser);
    if (rc != 0) {
        ChCurProc_To_Root();
        return rc;
    }
    mode_t old = umask(0);
    rc = Settle_Folder_Recursively(strFolder.c_str(), mode);
    umask(old);
    int back = ChCurProc_To_Root();
    return rc != 0 ? rc : back;
}

// The root of a user's automatic uploads (no trailing "/").
static int upload_root(const char* pszUser, std::string& strRoot, int& blShared)
{
    RAIIful_Char_Pointer share;
    if (Get_User_Defualt_Upload_Destination(pszUser, blShared, share.Out()) != 0 || !share.Get())
        return LM_E_FAILED;
    if (strcasecmp(share.Get(), "Home") == 0) {
        if (Hostapi_Is_Home_Share_Available_For_User(0, -1, pszUser) < 0)
            return -95;
        RAIIful_Char_Pointer home;
        if (Get_User_Home_Default_LM_Path(pszUser, home.Out()) != 0 || !home.Get())
            return LM_E_FAILED;
        strRoot = home.Get();
        return 0;
    }
    char path[256] = "";
    int rc = Hostapi_Get_Shared_Folder_Path(share.Get(), 0, sizeof(path), path);
    if (rc == -6 || rc == -61)
        return -95;
    if (rc != 0)
        return LM_E_FAILED;
    strRoot = std::string(path) + "/";
    if (blShared != 1) {
        strRoot += "ZeDuzov/";
        rc = settle_as_user(pszUser, strRoot, 0777);
        if (rc != 0)
            return rc;
    }
    strRoot += pszUser;
    return 0;
}

// True when a folder name is the device name itself or the name and "-N" (N from 1, no leading
// zero), the names this module gives a device.
static bool is_device_folder_of(const std::string& strFolder, const std::string& strName)
{
    if (strFolder.compare(0, strName.size(), strName) != 0)
        return false;
    std::string rest = strFolder.substr(strName.size());
    if (rest.empty())
        return true;
    if (rest.size() < 2 || rest[0] != '-' || rest[1] < '1' || rest[1] > '9')
        return false;
    return rest.find_first_not_of("0123456789", 1) == std::string::npos;
}

static bool map_has_value(json_object* ptjoMap, const std::string& strName)
{
    json_object_object_foreach(ptjoMap, key, value)
    {
        (void)key;
        const char* text = Json_Get_String(value);
        if (text && strName == text)
            return true;
    }
    return false;
}

// The device's folder name from the device map, recording a new or numbered one. The map is read,
// changed and written (atomically) under its lock.
static int device_folder_name(const std::string& strKindFolder, const char* pszName, const char* pszId,
                              std::string& strFolder)
{
    RAIIful::Lock lock;
    int rc = lock.Get(LM_DEVICE_MAPPING_FILE, DEVICE_MAP_LOCK_MS);
    if (rc != 0) {
        LM_UPLOAD_LOG("lock device map failed (%d)\n", rc);
        return rc;
    }
    RAIIful_Json map(Json_From_File(LM_DEVICE_MAPPING_FILE));
    if (!Json_Is_Dict(map))
        map = Json_Dict_Init();
    if (!map.Get())
        return LM_E_NO_MEMORY;
    std::string name = pszName;
    const char* known = nullptr;
    if (Json_Dict_Find_Str(map, pszId, &known) == 0 && known && is_device_folder_of(known, name)) {
        strFolder = known;
        return 0;
    }
    strFolder = name;
    if (map_has_value(map, name)) {
        for (int n = 1; Is_Folder((strKindFolder + strFolder).c_str()) == 1; ++n)
            strFolder = name + "-" + std::to_string(n);
    }
    if (Json_Dict_Add_Str(map, pszId, strFolder.c_str()) != 0)
        return LM_E_NO_MEMORY;
    rc = Json_To_File(LM_DEVICE_MAPPING_FILE, map, 0644);
    if (rc != 0)
        LM_UPLOAD_LOG("write device map failed (%d)\n", rc);
    return rc;
}

int Get_Upload_Base_Folder_Path_Without_Date(const char* pszUser, bool blBackup, const char* pszDeviceName,
                                             const char* pszDeviceId, int& blShared, std::string& strBase)
{
    if (!pszUser || !*pszUser)
        return LM_E_INVALID;
    // The name becomes a path component (and part of a map value): the file-name rule holds.
    if (pszDeviceName && Validate_Filename(pszDeviceName) != 0)
        return LM_E_INVALID;
    blShared = 0;
    std::string root;
    int rc = upload_root(pszUser, root, blShared);
    if (rc != 0)
        return rc;
    std::string kind = root + "/" + (blBackup ? KIND_BACKUP : KIND_SMART_UPLOAD) + "/";
    std::string device;
    if (!pszDeviceId || !*pszDeviceId || !pszDeviceName) {
        device = pszDeviceName ? pszDeviceName : UNKNOWN_DEVICE;
    } else {
        rc = device_folder_name(kind, pszDeviceName, pszDeviceId, device);
        if (rc != 0)
            return rc;
    }
    strBase = kind + device + "/";
    if (Is_Folder(strBase.c_str()) != -2)
        return 0;
    return settle_as_user(pszUser, strBase, blShared ? 0777 : 0700);
}

// Year and month the file goes under: its capture date, else the first known of the client's
// creation time, the client's modification time, the received file's time and now.
static void upload_month(const char* pszReceivedFile, int64_t iCreateTime, int64_t iModifyTime, int& nYear,
                         int& nMonth)
{
    int gmt = 0;
    if (Get_Image_Time(pszReceivedFile, nYear, nMonth, gmt) == 0 && nMonth >= 1 && nMonth <= 12)
        return;
    time_t when = time(nullptr);
    struct stat st;
    if (iCreateTime > 0)
        when = (time_t)iCreateTime;
    else if (iModifyTime > 0)
        when = (time_t)iModifyTime;
    else if (lstat(Lm_Path(pszReceivedFile).c_str(), &st) == 0)
        when = st.st_mtime;
    struct tm local;
    localtime_r(&when, &local);
    nYear = local.tm_year + 1900;
    nMonth = local.tm_mon + 1;
}

// What a month-folder candidate is: 1 take it, 0 pass it over, negative an error to give back.
static int month_candidate(const std::string& strFolder, const char* pszFileName, int blShared)
{
    int is = Is_Folder(strFolder.c_str());
    if (is == -2) {
        mode_t old = umask(0);
        int rc = Settle_Folder_Recursively(strFolder.c_str(), blShared ? 0777 : 0700);
        umask(old);
        if (rc == 0)
            return 1;
        return rc == -114 || rc == -22 ? 0 : rc;
    }
    if (is != 1)
        return 0;
    Dir_Holder dir(opendir(Lm_Path(strFolder).c_str()));
    if (!dir) {
        int rc = -errno;
        return rc == -114 || rc == -22 ? 0 : rc;
    }
    int count = 0;
    while (struct dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "lost+found"))
            continue;
        struct stat st;
        if (fstatat(dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (strcasecmp(name, pszFileName) == 0)
            return 0;
        if (++count >= MONTH_FOLDER_FULL)
            return 0;
    }
    return 1;
}

int Get_Auto_Upload_Folder(const char* pszUser, const char* pszReceivedFile, const char* pszFileName,
                           int64_t iCreateTime, int64_t iModifyTime, const char* pszBase, std::string& strFolder)
{
    if (!pszUser || !pszReceivedFile || !pszFileName || !pszBase)
        return LM_E_INVALID;
    int year = 0, month = 0;
    upload_month(pszReceivedFile, iCreateTime, iModifyTime, year, month);
    int shared = 0;
    RAIIful_Char_Pointer share;
    {
        // The settings are root's alone; the caller runs as the user here.
        Root_Scope root(pszUser);
        if (Get_User_Defualt_Upload_Destination(pszUser, shared, share.Out()) != 0)
            return LM_E_FAILED;
    }
    std::string base = pszBase;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    char month_name[16];
    snprintf(month_name, sizeof(month_name), "%02d", month);
    std::string year_folder = base + "/" + std::to_string(year) + "/";
    for (int k = 0; k <= MONTH_FOLDER_MAX_SIBLING; ++k) {
        std::string candidate = year_folder + month_name + (k ? "-" + std::to_string(k) : "");
        int rc = month_candidate(candidate, pszFileName, shared);
        if (rc < 0)
            return rc;
        if (rc == 1) {
            strFolder = candidate;
            return 0;
        }
    }
    return LM_E_FAILED;
}

// The pool file of a user and device; the caller holds the pool folder's lock.
static int find_pool_file(const char* pszUser, const char* pszDevice, std::string& strFile)
{
    if (Settle_Folder_Recursively(LM_UPLOAD_POOL_FOLDER, 0755) != 0)
        return LM_E_FAILED;
    Dir_Holder dir(opendir(Lm_Path(LM_UPLOAD_POOL_FOLDER).c_str()));
    if (!dir)
        return LM_E_FAILED;
    while (struct dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "lost+found") ||
            Is_Atomic_Temp_Name(name))
            continue;
        std::string path = std::string(LM_UPLOAD_POOL_FOLDER "/") + name;
        RAIIful::Lock lock;
        if (lock.Get(path, POOL_FILE_LOCK_MS) != 0)
            return LM_E_FAILED;
        RAIIful_Json pool(Json_From_File(path.c_str()));
        const char* device = nullptr;
        const char* user = nullptr;
        if (Json_Dict_Find_Str(pool, "device", &device) == 0 && Json_Dict_Find_Str(pool, "user_name", &user) == 0 &&
            device && user && !strcmp(device, pszDevice) && !strcmp(user, pszUser)) {
            strFile = path;
            return 1;
        }
    }
    return 0;
}

int Get_Device_User_Upload_Success_Log_File(const char* pszUser, const char* pszDevice, char** ppszFile)
{
    if (!pszUser || !pszDevice || !ppszFile)
        return LM_E_FAILED;
    Root_Scope root(pszUser);
    RAIIful::Lock folder;
    if (folder.Get(LM_UPLOAD_POOL_FOLDER, POOL_FOLDER_LOCK_MS) != 0)
        return LM_E_FAILED;
    std::string file;
    int rc = find_pool_file(pszUser, pszDevice, file);
    if (rc != 1)
        return rc;
    *ppszFile = Clone_String(file.c_str());
    return *ppszFile ? 1 : LM_E_FAILED;
}

int Check_File_UUID_in_Success_Pool(const char* pszUser, const char* pszDevice, const char* pszFileUuid)
{
    RAIIful_Char_Pointer file;
    int rc = Get_Device_User_Upload_Success_Log_File(pszUser, pszDevice, file.Out());
    if (rc < 0) {
        LM_UPLOAD_LOG("Check_File_UUID_in_Success_Pool: Find user-device upload log file failed.\n");
        return LM_E_FAILED;
    }
    if (rc == 0 || !pszFileUuid)
        return 0;
    Root_Scope root(pszUser);
    RAIIful::Lock lock;
    if (lock.Get(file.Get(), POOL_FILE_LOCK_MS) != 0) {
        LM_UPLOAD_LOG("Lock success pool failed\n");
        return LM_E_FAILED;
    }
    RAIIful_Json pool(Json_From_File(file.Get()));
    json_object* uuids = nullptr;
    if (Json_Dict_Find_Obj(pool, "file_uuid", &uuids) != 0 || !Json_Is_Dict(uuids))
        return 0;
    return json_object_object_get_ex(uuids, pszFileUuid, nullptr) ? 1 : 0;
}

// A new pool file of the user and device, named by mkstemp in the pool folder.
static int create_pool_file(std::string& strFile)
{
    std::string pattern = Lm_Path(LM_UPLOAD_POOL_FOLDER "/XXXXXX");
    Fd fd(mkstemp(&pattern[0]));
    if (!fd)
        return -errno;
    strFile = Lm_Unroot(pattern);
    return 0;
}

void Add_File_UUID_into_Success_Pool(const char* pszUser, const char* pszDevice, const char* pszFileUuid)
{
    if (!pszUser || !pszDevice || !pszFileUuid)
        return;
    Root_Scope root(pszUser);
    // Lookup and creation under one hold of the folder's lock: a concurrent first upload of the
    // same device finds the file made here.
    RAIIful::Lock folder;
    if (folder.Get(LM_UPLOAD_POOL_FOLDER, POOL_FOLDER_LOCK_MS) != 0) {
        LM_UPLOAD_LOG("Add_File_UUID_into_Success_Pool: Find user-device upload log file failed.\n");
        return;
    }
    std::string file;
    int rc = find_pool_file(pszUser, pszDevice, file);
    if (rc < 0) {
        LM_UPLOAD_LOG("Add_File_UUID_into_Success_Pool: Find user-device upload log file failed.\n");
        return;
    }
    if (rc == 0) {
        LM_UPLOAD_LOG("Add_File_UUID_into_Success_Pool: no user-device upload log file. create one...\n");
        rc = create_pool_file(file);
        if (rc != 0) {
            LM_UPLOAD_LOG("create pool file failed (%d)\n", rc);
            return;
        }
    }
    RAIIful::Lock lock;
    if (lock.Get(file, POOL_FILE_LOCK_MS) != 0) {
        LM_UPLOAD_LOG("Lock success pool to write log failed\n");
        return;
    }
    RAIIful_Json pool(Json_From_File(file.c_str()));
    if (!Json_Is_Dict(pool)) {
        pool = Json_Dict_Init();
        if (!pool.Get() || Json_Dict_Add_Str(pool, "device", pszDevice) != 0 ||
            Json_Dict_Add_Str(pool, "user_name", pszUser) != 0)
            return;
    }
    json_object* uuids = nullptr;
    if (Json_Dict_Find_Obj(pool, "file_uuid", &uuids) != 0 || !Json_Is_Dict(uuids)) {
        uuids = Json_Dict_Init();
        if (!uuids || Json_Dict_Add_Dict(pool, "file_uuid", uuids) != 0)
            return;
    }
    if (Json_Dict_Add_Str(uuids, pszFileUuid, "") != 0)
        return;
    rc = Json_To_File(file.c_str(), pool, LM_MODE_KEEP_PRIVATE);
    if (rc != 0)
        LM_UPLOAD_LOG("write pool file [%s] failed (%d)\n", file.c_str(), rc);
}

void Add_Upload_File_Time_Info(const char* pszFolder, const char* pszFileName, const char* pszTimezone,
                               int64_t iModifyTime, int64_t iCreateTime)
{
    RAIIful_Char_Pointer path;
    if (Create_a_File_Path(pszFolder, pszFileName, path.Out()) != 0 || !path.Get())
        return;
    int rc = Add_File_Time_Offset_and_Timestamp_to_Temp_Time_Log(path.Get(), pszTimezone, (long)iModifyTime,
                                                                (long)iCreateTime);
    if (rc != 0)
        LM_UPLOAD_LOG("file [%s] add timezone info failed!, return code: %d\n", path.Get(), rc);
}
