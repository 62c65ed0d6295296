// The upload core of intake: one file part of a multipart request received into a temporary file on
// the destination's volume, checked (space, privilege, size, name), and moved into place by one
// rename; and the callbacks the host's multipart reader streams a part into.
#pragma once

#include "host/multipart.h"

#include <json-c/json.h>

#include <sys/types.h>

#include <cstdint>
#include <string>

// One upload, filled by the act (see the act table of intake_acts.cpp).
typedef struct _LM_FILE_UL_OP_ {
    bool bAutoUpload;          // the file goes into a date folder below pszpPath
    int iPathType;             // not used
    char* pszpPath;            // destination folder path (owned by the caller)
    int iOverwrite;            // 0 skip when the name exists, 1 replace, 2 a numbered name
    int64_t iModifyTime;       // modification time of the stored file; negative: time of receipt
    int64_t iCreateTime;       // creation time the client reports; -1 unknown
    int64_t cbFileSize;        // declared size in bytes; 0 unknown
    int64_t cbFileSizeLimit;   // not used
    json_object* ptjFormatLimit;  // not used
    // The name the request declares ("fileName"); when given, the part's filename must equal it.
    const char* pszExpectedName;
    // The capture-time entry of the stored file (keyed by its final virtual path), written just
    // before the file becomes visible and removed again if the upload then fails: only when
    // blTimeLog. pszTimezone may be null; iLogModifyTime is the client's mtime or -1.
    bool blTimeLog;
    const char* pszTimezone;
    int64_t iLogModifyTime;
    // When given, the received file (the temporary file's logical path) is stored only when this
    // accepts its content; otherwise the upload fails with LM_UPLOAD_E_CONTENT and nothing changes.
    bool (*pfnContentAccepted)(const char* pszPath);
} T_LM_FILE_UL_OP, *PT_LM_FILE_UL_OP;

// The part's filename is missing, breaks the name rule or differs from pszExpectedName; nothing
// was received.
#define LM_UPLOAD_E_FILENAME (-192)
// The received content is not of the kind the act stores.
#define LM_UPLOAD_E_CONTENT (-191)

// What the callbacks write to and count.
typedef struct _FILE_UPLOAD_CALLBACK_ {
    int* piFD;               // the open descriptor; -1 before the part starts
    int64_t* pcbReceived;    // bytes received so far
    int64_t* pcbFileSize;    // bytes expected
    std::string strTempFile; // the file to write
    std::string strFileName;
} T_UPLOAD_CALLBACK, *PT_UPLOAD_CALLBACK;

// Receives the request's file part and stores it (see upload_core.cpp). 0 on success, also for a
// skipped or duplicate file; a negative code otherwise. *ppszName gets the malloc'd stored name.
int Upload_Lumaro_File(int idAuthType, const char* pszUser, int blShared, T_LM_FILE_UL_OP* ptOp,
                       int blDuplicate, char** ppszName);

// The file an overwriting upload replaces (logical absolute path): the uploader needs the write right
// on that very file as the host decides it; then it goes into its share's recycle bin (removed
// where the share keeps none), as a deletion sends it, and its catalogue row goes with it. 0 when
// nothing is there or the file was set aside; -13 without the right, or for a link or anything but
// a regular file there; the move's failure (the file then stays).
int Set_Aside_Replaced_File(int idAuthType, const char* pszUser, const std::string& strDestination);

// The mode of a stored upload: in a shared space the mode the host gives a new file (0666 less the
// process's umask, and never writable by others), else 0600.
mode_t Upload_File_Mode(int blShared);

// 1 when the file system of pszPath has cbBytes free for unprivileged users, 0 when not, the
// negative errno when statfs fails.
int Is_Filesystem_Space_Enough(const char* pszPath, int64_t cbBytes);

// A new temporary file of this process in "/<storage>/.@tmp" (mode 0600, O_EXCL|O_NOFOLLOW), named
// so that its user and process ID can be read back; pszTag is a readable part of the name. The
// descriptor (open for writing) or a negative errno; strPath gets the path.
int Create_Upload_Temp_File(const char* pszStorage, const char* pszUser, const char* pszTag,
                            std::string& strPath);
// Removes, as root, the temporary files and folders of "/<storage>/.@tmp" made by intake processes
// that are gone. Run before an upload; failures are ignored.
void Sweep_Stale_Upload_Temp_Files(const char* pszStorage);
// A temporary file or folder of this process that is gone or renamed: no longer removed on a signal.
void Forget_Upload_Temp_File(const std::string& strPath);
// SIGTERM, SIGINT, SIGHUP and SIGPIPE (a client that left) remove this process's temporary files
// before it ends. Installed once by the program.
void Remove_Upload_Temp_Files_On_Signal(void);

// The capture-time entry of a file about to be stored at pszDestination (logical absolute path),
// when ptOp->blTimeLog: 1 written, 0 none wanted, negative on failure. Forget_Upload_Time_Info
// removes it again.
int Record_Upload_Time_Info(const T_LM_FILE_UL_OP* ptOp, const char* pszDestination);
void Forget_Upload_Time_Info(const char* pszDestination);

// The single-file callbacks (Upload_Lumaro_File).
int Sigle_File_Start_Callback(void* sData, const char* pszContentDisposition);
int64_t Single_File_Write_Callback(void* sData, const char* pbBytes, int64_t cbCount);
int Single_File_End_Callback(void* sData);
int Single_File_Error_Callback(void* sData, int nError);

// The multipart callbacks (the thumbnail uploads): the write stops with -193 once more bytes than
// *pcbFileSize arrived.
int Multipart_File_Start_Callback(void* sData, const char* pszContentDisposition);
int64_t Multipart_File_Write_Callback(void* sData, const char* pbBytes, int64_t cbCount);
int Multipart_File_End_Callback(void* sData);
int Multipart_File_Error_Callback(void* sData, int nError);
int Multipart_Header_Callback(void* sData);
