// The host's file helpers of the upload program: the name rule of stored files, folders, links and
// sizes, and the file explorer's folder creation. Paths are logical (rooted on use).
#include "host/host_files.h"

#include "base/root_path.h"
#include "host/shares.h"
#include "host/user_switch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

int Validate_Filename(const char* pszName)
{
    if (!pszName)
        return -EINVAL;
    size_t n = strlen(pszName);
    // The name must be 1 to NAME_MAX bytes and not "." or "..", both of which would point at an
    // existing folder rather than name a new entry.
    if (n == 0 || n > NAME_MAX || strcmp(pszName, ".") == 0 || strcmp(pszName, "..") == 0)
        return -EINVAL;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)pszName[i];
        // Only '/', the control bytes below 0x20 and 0x7f are refused; bytes of 0x80 and above
        // pass, so UTF-8 names are kept.
        if (c == '/' || c < 0x20 || c == 0x7f)
            return -EINVAL;
    }
    return 0;
}

int Create_a_File_Path(const char* pszFolder, const char* pszName, char** ppszPath)
{
    if (!pszFolder || !*pszFolder || !ppszPath)
        return -EINVAL;
    *ppszPath = nullptr;
    if (Validate_Filename(pszName) != 0)
        return -EINVAL;
    std::string path = pszFolder;
    // A '/' is added only when the folder lacks one: "/a" with "b" and "/a/" with "b" both give
    // "/a/b".
    if (path.back() != '/')
        path += '/';
    path += pszName;
    if (path.size() >= PATH_MAX)
        return -ENAMETOOLONG;
    *ppszPath = strdup(path.c_str());
    return *ppszPath ? 0 : -ENOMEM;
}

int Is_Folder(const char* pszPath)
{
    if (!pszPath)
        return -EINVAL;
    struct stat st;
    if (stat(Lm_Path(pszPath).c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? -ENOENT : -errno;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int Settle_Soft_Link(const char* pszLink, const char* pszTarget)
{
    if (!pszLink || !pszTarget || !*pszTarget)
        return -EINVAL;
    std::string link = Lm_Path(pszLink);
    if (symlink(pszTarget, link.c_str()) == 0)
        return 0;
    if (errno != EEXIST)
        return -errno;
    // Only a link gives way: a file or folder of that name stays.
    struct stat st;
    if (lstat(link.c_str(), &st) != 0)
        return -errno;
    if (!S_ISLNK(st.st_mode))
        return -EEXIST;
    // ENOENT is accepted here, for a link that is already gone by the time of the unlink.
    if (unlink(link.c_str()) != 0 && errno != ENOENT)
        return -errno;
    return symlink(pszTarget, link.c_str()) == 0 ? 0 : -errno;
}

int Get_File_Size_Without_Dereference(const char* pszPath, int64_t* pcbSize)
{
    if (!pszPath || !pcbSize)
        return -EINVAL;
    struct stat st;
    if (lstat(Lm_Path(pszPath).c_str(), &st) != 0)
        return -errno;
    *pcbSize = (int64_t)st.st_size;
    return 0;
}

int Convert_String_To_Integer(const char* pszText, int64_t* piValue)
{
    if (!pszText || !piValue)
        return -EINVAL;
    const char* p = pszText;
    // This check comes first because strtoll would accept leading blanks: " 5", "+-5" and "" are
    // refused here.
    if (*p == '+' || *p == '-')
        ++p;
    if (*p < '0' || *p > '9')
        return -EINVAL;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(pszText, &end, 10);
    // ERANGE on overflow and any text after the digits, as in "5x", are both refused.
    if (errno != 0 || !end || *end != '\0')
        return -EINVAL;
    *piValue = (int64_t)v;
    return 0;
}

int File_Explorer_Create_Folder(int idAuthType, const char* pszUser, const T_CREATE_FOLDER_OP* ptOp)
{
    if (!pszUser || !ptOp || !ptOp->pszpFilePath || !ptOp->pszdFoldName)
        return -EINVAL;
    if (Validate_Filename(ptOp->pszdFoldName) != 0)
        return -EINVAL;
    char parent[PATH_MAX];
    int rc = Hostapi_Virtual_Path_To_Absolute_Path(0, ptOp->pszpFilePath, sizeof parent, parent);
    if (rc < 0)
        return rc;
    int privilege = 0, permission = 0;
    // The share must grant read-write, and the effective permission must include write on the
    // parent; either check alone refuses with -EACCES.
    if ((rc = Hostapi_Get_Share_Privilege(pszUser, 1, parent, &privilege)) < 0)
        return rc;
    if (privilege != HOST_PRIVILEGE_READ_WRITE)
        return -EACCES;
    if ((rc = Hostapi_Get_Effective_Permission(pszUser, 1, parent, &permission)) < 0)
        return rc;
    if (!(permission & HOST_PERMISSION_WRITE))
        return -EACCES;
    std::string path = std::string(parent) + "/" + ptOp->pszdFoldName;
    if (path.size() >= PATH_MAX)
        return -ENAMETOOLONG;
    std::string real = Lm_Path(path);
    // The folder is the user's: made under the user's identity, as the file explorer makes it.
    uid_t euid = geteuid();
    // Only root switches identity, so the folder is made and owned as the user; a non-root caller
    // creates it under its own identity.
    if (euid == 0 && (rc = ChCurProc_Uid_and_Gid(idAuthType, pszUser)) < 0)
        return rc;
    rc = mkdir(real.c_str(), 0777) == 0 ? 0 : -errno;
    // Root is taken back after the mkdir whatever its outcome, so the process does not stay under
    // the user's identity.
    if (euid == 0)
        ChCurProc_To_Root();
    return rc;
}
