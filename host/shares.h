// The host's shares: names, folders, privileges, effective permissions, virtual and
// absolute paths, recycle bins, CIFS and external shares, mounts and archive disks.
#pragma once

// Paths, all logical:
//   share folder    /volume<N>/<Share>          (N from the share's record, 1 when unset)
//   share link      /share/<Share>              (a symbolic link to the share folder)
//   home root       /volume1/home               (HOST_HOME_ROOT); homes /volume1/home/<user>
//   virtual path    /<Share>/a/b.jpg, /home/<user>/a/b.jpg, "/home" alone for the root
//   absolute path   /volume<N>/<Share>/a/b.jpg, /volume1/home/<user>/a/b.jpg
// Share names compare without case; answers carry the share's real name. The home share's
// real name is "home"; "home", "Home" and "User Homes" (any case) all name it.
// Codes: see accounts.h (HOST_E_...).

// The folder of a share's recycle bin, directly under the share's root (for the home share:
// under each user's home).
#define HOST_RECYCLE_BIN_NAME "@Recycle"
// The real name of the home share, and the name it is shown under.
#define HOST_HOME_SHARE_NAME "home"
#define HOST_HOME_SHARE_DISPLAY_NAME "User Homes"

// Privileges of a user on a share.
#define HOST_PRIVILEGE_READ_ONLY 1
#define HOST_PRIVILEGE_READ_WRITE 2
#define HOST_PRIVILEGE_NONE 3
// Effective permission bits on a path.
#define HOST_PERMISSION_READ 1
#define HOST_PERMISSION_WRITE 2

// 1 when the share exists (the home share always does), 0 when it does not, HOST_E_LOOKUP
// when the records cannot be read, -22 for null. Only 0 means "absent".
int Is_Share_Exist(const char* pszShare);

// The share's real name (its own letter case) into pszRealName (cbRealName bytes).
// 0, HOST_E_NO_SHARE, HOST_E_LOOKUP, -22, -75.
int Get_Share_Real_Name(const char* pszShare, char* pszRealName, int cbRealName);

// 1 when the name is the home share's ("home", "Home", "User Homes", any case), else 0.
int Is_Home_Shared_Folder(const char* pszShare);

// The share's folder ("/volume1/Photos"; "/volume1/home" for the home share) into pszBuffer.
// 0, HOST_E_NO_SHARE, HOST_E_LOOKUP, -22, -75.
int Hostapi_Get_Shared_Folder_Path(const char* pszShare, int idReserved, int cbBuffer,
                                   char* pszBuffer, int idReserved2 = 0);
// The same path, for the callers of the utility library.
int Get_Share_Path(const char* pszShare, char* pszBuffer, int cbBuffer);

// The user's privilege on the share that holds a path (blAbsolute 1: an absolute path;
// 0: a virtual path): 2 read-write, 1 read-only, 3 none.
//   - a user listed for the share gets the listed value;
//   - a user not listed gets 2 when an administrator, else 3;
//   - the home share: 2 inside the user's own home and for the home root itself, inside
//     another user's home 2 for an administrator and 3 for others;
//   - a disabled account gets 3 everywhere.
// 0 and *pnPrivilege; HOST_E_SHARE_GONE (path in no share), HOST_E_NO_USER, HOST_E_LOOKUP, -22.
int Hostapi_Get_Share_Privilege(const char* pszUser, int blAbsolute, const char* pszPath,
                                int* pnPrivilege);

// The user's effective permission on an existing path (bit 1 read, 2 write):
//   - privilege 3 gives 0; privilege 1 never gives the write bit;
//   - an administrator (or a uid-0 account) gets what the privilege allows, mode bits aside;
//   - another account needs search (x) permission on every folder from the share's root
//     down to the path's parent, and then gets the read and write bits of the path's mode
//     for its class (owner when the uid matches, group when the gid matches, else other).
// 0 and *pnPermission; -2 when the path does not exist; HOST_E_SHARE_GONE; HOST_E_NO_USER;
// HOST_E_LOOKUP; -22; -errno of stat.
int Hostapi_Get_Effective_Permission(const char* pszUser, int blAbsolute, const char* pszPath,
                                     int* pnPermission);

// Virtual path to absolute path and back (see above). A path with a "." or ".." component,
// or not beginning with "/", gives -22. 0 and the path; HOST_E_SHARE_GONE when the first
// component names no share (or, absolute, the share lies on another volume); HOST_E_LOOKUP;
// -75 when it does not fit. The absolute form of "/Photos" is "/volume1/Photos"; the virtual
// form uses the share's real name. "/share/<Share>/..." is accepted as an absolute path too.
int Hostapi_Virtual_Path_To_Absolute_Path(int idReserved, const char* pszVirtual, int cbBuffer,
                                          char* pszBuffer, int idReserved2 = 0);
int Hostapi_Absolute_Path_To_Virtual_Path(int idReserved, const char* pszAbsolute, int cbBuffer,
                                          char* pszBuffer, int idReserved2 = 0);

// The share of a path (blAbsolute 1: absolute, 0: virtual): its real name into pszShare,
// *pblHomeShare (may be null) 1 for the home share, and *ppszRest (may be null) pointing
// into pszPath at what follows the share's folder ("" or "/a/b"; for the home share
// "/alice/x"). 0, HOST_E_SHARE_GONE, HOST_E_LOOKUP, -22, -75.
int Get_Share_Name_From_Path_Ex(int blAbsolute, const char* pszPath, char* pszShare,
                                int cbShare, int* pblHomeShare = nullptr,
                                const char** ppszRest = nullptr);

// 1 when the virtual path is a share's recycle-bin folder or lies under it, 0 when not,
// HOST_E_SHARE_GONE when it lies in no share, HOST_E_LOOKUP, -22.
int Is_Path_The_Recycle_Bin_Dir_Or_Under_It(const char* pszVirtualPath);

// 1 when the share holding the path has its recycle bin on (the home share's always is),
// 0 when off; negative like Get_Share_Name_From_Path_Ex.
int Is_Share_Recycle_Bin_Enabled(int blAbsolute, const char* pszPath);

// Moves a file into the recycle bin of its share, keeping its folder path below the share
// root ("/volume1/Photos/a/b.jpg" goes to "/volume1/Photos/@Recycle/a/b.jpg"; in the home
// share below "<home>/@Recycle"); an existing entry of that name gets a " (N)" suffix.
// Folders of the bin that are missing are made (0777 & ~umask). 0 on success; -22, -2 when
// the file is missing, -21 for a folder, HOST_E_SHARE_GONE, -errno of the move. A share's record
// may hold a pause before each move and a result given instead of moving (records.h).
int Recycle_Remove_File(int idReserved, int idAuthType, const char* pszUser, const char* pszPath,
                        int blAbsolute);

// 1 when the path lies on a file system mounted read-only (or in a share whose record marks it
// read-only), 0 when not, -errno of statvfs.
int Is_File_System_Readonly(const char* pszPath);

// A share's record. Owned by the list; free with Release_Share_List.
struct _SHARE_INFO_ {
    _SHARE_INFO_* ptNext;
    char* pszName;     // real name
    char* pszPath;     // share folder
    int nVolume;
    int blEncrypted;
    int blExternal;
    int blCifs;
    int blRecycleBin;
};
// 0 and the record of one share; HOST_E_NO_SHARE, HOST_E_LOOKUP, -22, -12.
int Get_Samba_Share(const char* pszShare, _SHARE_INFO_** pptShare);
// The records of every share in the host's order (not the home share); 0 or a code.
int Get_All_Samba_Shares(_SHARE_INFO_** pptList);
void Release_Share_List(_SHARE_INFO_* ptList);

// 1 for an encrypted share, 0 for another one; codes of Get_Samba_Share for a name.
int Is_Encrypted_Share(const char* pszShare);
int Is_Encrypted_Share(const _SHARE_INFO_* ptShare);

// 1 for a share on an external device (marked so, or a name beginning with "USB", "eSATA"
// or "SAS"), 0 for another or no share; the device name ("external" for such a name, else
// "volume<N>") is copied into pszDevice when given; HOST_E_LOOKUP. Two call forms of the host library; blByName is not looked at.
int Is_External_Device_Share(const char* pszShare, int cbDevice, char* pszDevice);
int Is_External_Device_Share(int blByName, const char* pszShare, int cbDevice, char* pszDevice);

// CIFS: the host's cached answer. 1 when the path lies in a share mounted from a CIFS drive,
// 0 when not; the share's real name is copied into pszShare (256 bytes) when given. Negative
// like Get_Share_Name_From_Path_Ex, and -11 when the answer is not cached: the stand-in
// always knows it, unless the file HOST_CIFS_UNCACHED_FLAG exists (a fixture switch), which
// makes every answer of this function -11; the utility below still answers.
int Is_Path_Under_Cifs_Drive_Shared_Folder(int blAbsolute, const char* pszPath, char* pszShare);
#define HOST_CIFS_UNCACHED_FLAG "/etc/hostfix/cifs_uncached"
// The CIFS utility object of the host: it finds the answer, cached or not.
class O_FE_CIFS_HELPER {
public:
    O_FE_CIFS_HELPER(int blAbsolute, const char* pszPath);
    // As Is_Path_Under_Cifs_Drive_Shared_Folder, but never -11.
    int Is_Path_Under_Cifs_Drive(const char* pszPath, char* pszShare);

private:
    int blAbsolute_;
};
// The utility call of the web service: 1 CIFS, 0 not, negative on failure; absolute path.
int CIFS_Info_Utility(const char* pszAbsolutePath);

// The device mounted at a share's link "/share/<Share>": "volume<N>" for a share folder on
// a volume, "archive<N>" for an archive-disk share "Vaultbay<N>". 0 and the name
// (cbDevice bytes); HOST_E_NO_SHARE, HOST_E_LOOKUP, -22 (not a "/share/" path), -75.
int Is_Folder_Mounted(const char* pszFolder, char* pszDevice, int cbDevice);

struct _MOUNT_POINT_NODE_ {
    _MOUNT_POINT_NODE_* ptNext;
    char* pszMountPoint;
};
// The mount points of a device of Is_Folder_Mounted ("/volume1" for "volume1"): the count
// (at least 1) and the list; -2 for an unknown device, -22, -12.
int Get_Mount_Points_Of_Device(const char* pszDevice, _MOUNT_POINT_NODE_** pptList);
void Release_Mount_Point_List(_MOUNT_POINT_NODE_* ptList);

// 1 when the archive disk of that number is present (the folder "/archive<N>" exists,
// 1 <= N <= 9999), else 0.
int Is_Nas_Archive_Id_Valid(int nArchiveId);
