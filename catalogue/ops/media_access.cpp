// Permission and CIFS tests of catalogued items, on the host's effective permissions. Paths are
// logical throughout; the host layer applies the root.
#include "catalogue/ops/media_access.h"

#include "catalogue/core/catalogue_path.h"
#include "host/host_util.h"
#include "catalogue/core/media_id.h"
#include "host/shares.h"
#include "host/user_switch.h"
#include "base/root_path.h"
#include "catalogue/ops/json_items.h"
#include "catalogue/ops/sql_fragments.h"

#include <sys/stat.h>

#include <cerrno>

static int level_of(int nPermission)
{
    if (!(nPermission & HOST_PERMISSION_READ))
        return LM_LEVEL_NONE;
    return (nPermission & HOST_PERMISSION_WRITE) ? LM_LEVEL_READ_WRITE : LM_LEVEL_READ;
}

// The user's level on an item whose real path was looked up: 0, 1, 2, or -61 when the path is gone.
static int level_on(const char* pszUser, const char* pszPath)
{
    if (!pszPath || Check_File(pszPath) != 1)
        return -61;
    int nPermission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, pszPath, &nPermission) < 0)
        return LM_LEVEL_NONE;
    return level_of(nPermission);
}

int Get_User_File_Folder_Permission(const char* pszUser, const char* pszID, int blFile)
{
    if (!pszUser || !pszID)
        return -22;
    RAIIful_Char_Pointer pszPath;
    int rc = blFile ? Get_File_Path_From_Id(pszID, *pszPath.Out(), 1)
                    : Get_Folder_Path_From_Id(pszID, 1, *pszPath.Out());
    if (rc < 0)
        return rc;
    return level_on(pszUser, pszPath);
}

Lm_Folder_Levels::Lm_Folder_Levels(const char* pszUser, Lm_Listing_Access* pAccess, Lm_Path_Memo* pPaths)
    : m_user(pszUser), m_ownAccess(pszUser), m_access(pAccess ? *pAccess : m_ownAccess), m_known(pPaths)
{
}

int Lm_Folder_Levels::Of(const char* pszFolderID)
{
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    if (!m_user || !pszFolderID || Check_Valid_Image_ID_And_Get_Storage_Inode(pszFolderID, storage.Out(), &inode) != 1)
        return -22;
    if (!m_tried) {
        m_tried = true;
        m_open = Sqlite_Open_Lumaro(m_db.Out());
        if (m_open == 0) {
            // One read for every lookup: a read transaction of its own for each would cost locks
            // and a stat of the catalogue each.
            m_snapshot.emplace(m_db);
            m_paths.reset(new Lm_Path_Finder(m_db, m_known));
        }
    }
    if (m_open != 0)
        return m_open < 0 ? m_open : -161;
    std::string path;
    int rc = m_paths->Folder_Path(storage, inode, path);
    if (rc < 0)
        return rc;
    // A plain path is its own real path and exists: the judge's permission is the host's on it.
    int nPermission = 0;
    if (m_access.Plain_Permission(path, nPermission) == 1)
        return level_of(nPermission);
    RAIIful_Char_Pointer real;
    if ((rc = Lm_Real_Path_Of(path, *real.Out())) < 0)
        return rc;
    return level_on(m_user, real);
}

int Check_If_Folder_Under_CIFS_Drive(const char* pszFolderID)
{
    RAIIful_Char_Pointer pszVirtual;
    int rc = Get_Folder_Path_From_Id(pszFolderID, 0, *pszVirtual.Out());
    if (rc < 0)
        return rc == -37 || rc == -16 ? -16 : -161;
    char szReal[4096];
    if (!pszVirtual || Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtual, sizeof szReal, szReal, 0) < 0)
        return -161;
    rc = CIFS_Info_Utility(szReal);
    if (rc < 0)
        return -161;
    return rc ? 1 : 0;
}

int Lm_Visitor_May_Read_Media(const char* pszImageID, const char* pszAlbumID)
{
    if (!pszImageID || !pszAlbumID)
        return 0;
    return Check_File_In_Valid_Share_Link_Album(pszImageID, pszAlbumID);
}

int Lm_User_May_Know_Media_Path(const char* pszUser, const char* pszVirtualPath)
{
    if (!pszUser || !*pszUser || !pszVirtualPath)
        return 0;
    int permission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 0, pszVirtualPath, &permission) != 0)
        return -1;
    return permission & HOST_PERMISSION_READ ? 1 : 0;
}

static bool is_busy(int rc)
{
    return rc == -37 || rc == -16;
}

// A user without a right of his own through the host may still have received the media in an
// album shared with users.
static int login_share(const char* pszImageID, const char* pszUser)
{
    int rc = Check_File_Login_Share_Permission(pszImageID, pszUser);
    if (rc == 1)
        return 0;
    return is_busy(rc) ? -16 : -13;
}

// The stat as the user: only a refusal (EACCES) counts against him; a missing file is the
// caller's own answer.
static int stat_as_user(const char* pszUser, int nAuthType, const char* pszImageID, const char* pszPath)
{
    if (ChCurProc_Uid_and_Gid(nAuthType, pszUser) < 0)
        return -1;
    struct stat st;
    int rc = stat(Lm_Path(pszPath).c_str(), &st);
    int nErrno = errno;
    if (ChCurProc_To_Root() < 0)
        return -1;
    if (rc != 0 && nErrno == EACCES)
        return login_share(pszImageID, pszUser);
    return 0;
}

int Lm_User_May_Read_Media(const char* pszUser, int nAuthType, Lm_Read_Look eLook, const char* pszImageID,
                           const char* pszPath)
{
    int nPrivilege = HOST_PRIVILEGE_NONE;
    if (Hostapi_Get_Share_Privilege(pszUser, 1, pszPath, &nPrivilege) != 0 || nPrivilege == HOST_PRIVILEGE_NONE)
        return login_share(pszImageID, pszUser);
    if (eLook == LM_READ_STAT)
        return stat_as_user(pszUser, nAuthType, pszImageID, pszPath);
    int nPermission = 0;
    if (Hostapi_Get_Effective_Permission(pszUser, 1, pszPath, &nPermission) != 0 ||
        !(nPermission & HOST_PERMISSION_READ))
        return -13;
    return 0;
}

int Lm_User_Can_Read_Media(Lm_Path_Finder& finder, const char* pszUser, const char* pszStorage, long long llInode)
{
    int rc = Lm_User_Can_Read_File(finder, pszUser, pszStorage, llInode);
    if (rc != 0)
        return rc;
    std::string id;
    if (!Lm_Item_ID(pszStorage, llInode, id))
        return -22;
    rc = Check_File_Login_Share_Permission(id.c_str(), pszUser);
    return rc < 0 ? rc : rc == 1 ? 1 : 0;
}

int Lm_User_May_Remove_In(const char* pszUser, const char* pszPath, const char* pszFolder)
{
    if (!pszUser || !pszPath || !pszFolder)
        return -22;
    if (Is_File_System_Readonly(pszPath) == 1)
        return -30;
    int privilege = 0;
    int rc = Hostapi_Get_Share_Privilege(pszUser, 1, pszPath, &privilege);
    if (rc < 0)
        return rc;
    if (privilege != HOST_PRIVILEGE_READ_WRITE)
        return -13;
    int permission = 0;
    rc = Hostapi_Get_Effective_Permission(pszUser, 1, pszFolder, &permission);
    if (rc < 0)
        return rc;
    return (permission & HOST_PERMISSION_WRITE) ? 0 : -13;
}
