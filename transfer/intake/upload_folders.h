// Automatic uploads: the device folders below the user's upload destination, the year and month
// folders of each file, the device map, the upload pools (which files a device already stored) and
// the capture-time entries of uploaded files.
#pragma once

#include <cstdint>
#include <string>

// 0 and strBase = root + "/" + ("Backup" or "SmartUpload") + "/" + device folder + "/", made when
// missing; or a negative code (-22, -95 no home, -161, a folder step's result).
int Get_Upload_Base_Folder_Path_Without_Date(const char* pszUser, bool blBackup,
                                             const char* pszDeviceName, const char* pszDeviceId,
                                             int& blShared, std::string& strBase);
// 0 and strFolder, the year and month folder below pszBase for the received file (made when
// missing; a full month folder rolls over to "MM-1", "MM-2", ...); or a negative code.
int Get_Auto_Upload_Folder(const char* pszUser, const char* pszReceivedFile, const char* pszFileName,
                           int64_t iCreateTime, int64_t iModifyTime, const char* pszBase,
                           std::string& strFolder);

// 1 and *ppszFile (malloc'd) the pool file of the user and device; 0 when there is none; -161.
int Get_Device_User_Upload_Success_Log_File(const char* pszUser, const char* pszDevice,
                                            char** ppszFile);
// 1 when the device's pool records the file ID, 0 when not, -161 on failure.
int Check_File_UUID_in_Success_Pool(const char* pszUser, const char* pszDevice, const char* pszFileUuid);
// Records the file ID in the device's pool; failures are logged.
void Add_File_UUID_into_Success_Pool(const char* pszUser, const char* pszDevice, const char* pszFileUuid);

// Records the client's time zone and times of an uploaded file in the capture-time log; failures
// are logged.
void Add_Upload_File_Time_Info(const char* pszFolder, const char* pszFileName, const char* pszTimezone,
                               int64_t iModifyTime, int64_t iCreateTime);

// The pool folder and the device map (paths of the root).
#define LM_UPLOAD_POOL_FOLDER "/usr/local/Pkghub/lumaro/etc/upload_pool"
#define LM_DEVICE_MAPPING_FILE "/usr/local/Pkghub/lumaro/etc/device_mapping"
