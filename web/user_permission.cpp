// Permission and CIFS tests of catalogued items, on the host's effective permissions. Paths are
// logical throughout; the host layer applies the root.
#include "web/user_permission.h"

#include "catalogue/core/catalogue_path.h"
#include "host/host_util.h"
#include "catalogue/core/media_id.h"
#include "host/shares.h"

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
