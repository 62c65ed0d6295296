// Real paths on the storages and what they belong to (see real_path.h).
// Every answer is built from the resolved path, so ".." and links cannot lead out of a storage.
#include "catalogue/core/real_path.h"

#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/media_id.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/shares.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// The decimal number of one to four digits at p, or -1.
static int small_number(const char* p)
{
    int value = 0, digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 4)
            return -1;
        value = value * 10 + (*p - '0');
    }
    return digits ? value : -1;
}

static bool begins(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

// "/<word><digits>" followed by "/" or the end.
static bool is_numbered_top(const std::string& path, const char* word)
{
    size_t n = strlen(word);
    if (path.size() < n + 2 || path[0] != '/' || path.compare(1, n, word) != 0)
        return false;
    size_t i = n + 1;
    size_t start = i;
    while (i < path.size() && path[i] >= '0' && path[i] <= '9')
        ++i;
    return i > start && (i == path.size() || path[i] == '/');
}

// The component after the top folder ("a" of "/top/a/b"); "" when none.
static std::string second_component(const std::string& path)
{
    size_t start = path.find('/', 1);
    if (start == std::string::npos)
        return std::string();
    size_t end = path.find('/', start + 1);
    return path.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// A resolved path that lies on a volume, or in the Vaultbay folder of an archive disk.
static bool on_storage(const std::string& resolved)
{
    if (is_numbered_top(resolved, "volume"))
        return true;
    return is_numbered_top(resolved, "archive") && begins(second_component(resolved), "Vaultbay");
}

// realpath without changing the working directory: a relative path below a folder descriptor is
// resolved through the descriptor's /proc link.
static int resolve(int dirfd, const char* path, std::string& resolved)
{
    std::string logical = path;
    if (path[0] != '/' && dirfd != AT_FDCWD)
        logical = "/proc/self/fd/" + std::to_string(dirfd) + "/" + path;
    return Lm_Realpath(logical, resolved);
}

static int hand_out(const std::string& text, char*& out)
{
    out = Clone_String(text.c_str());
    return out ? 0 : LM_E_NO_MEMORY;
}

// The first mount point of a device of the form "/volume<N>".
static int volume_mount_point(const char* device, std::string& mount)
{
    _MOUNT_POINT_NODE_* list = nullptr;
    int rc = Get_Mount_Points_Of_Device(device, &list);
    if (rc < 0)
        return rc;
    rc = LM_E_INVALID;
    for (_MOUNT_POINT_NODE_* node = list; node; node = node->ptNext) {
        std::string point = node->pszMountPoint ? node->pszMountPoint : "";
        if (is_numbered_top(point, "volume") && point.find('/', 1) == std::string::npos) {
            mount = point;
            rc = 0;
            break;
        }
    }
    Release_Mount_Point_List(list);
    return rc;
}

// A path of the /share mount view: the share's storage path for the resolved rest below it.
static int share_real_path(const std::string& share, const std::string& resolved, char*& out)
{
    std::string link = "/share/" + share;
    char device[32];
    int rc = Is_Folder_Mounted(link.c_str(), device, sizeof device);
    if (rc < 0)
        return rc;
    if (begins(share, "USB") || begins(share, "eSATA") || begins(share, "SAS")) {
        rc = hand_out(resolved, out);
        return rc < 0 ? rc : LM_E_REFUSED;
    }
    // The rest is taken from the resolved path, relative to the resolved share folder.
    std::string root;
    if ((rc = Lm_Realpath(link, root)) < 0)
        return rc;
    if (resolved != root && !(begins(resolved, root.c_str()) && resolved[root.size()] == '/')) {
        // A link that leads out of the share: the place it leads to, when that is on a storage.
        if (!on_storage(resolved))
            return LM_E_REFUSED;
        return hand_out(resolved, out);
    }
    std::string rest = resolved.substr(root.size());
    if (begins(share, "Vaultbay")) {
        int number = small_number(share.c_str() + 8);
        if (number < 1)
            return LM_E_REFUSED;
        return hand_out("/archive" + std::to_string(number) + "/Vaultbay" + rest, out);
    }
    std::string mount;
    if ((rc = volume_mount_point(device, mount)) < 0)
        return rc;
    std::string folder = begins(share, "User Homes") ? std::string("home") : share;
    return hand_out(mount + "/" + folder + rest, out);
}

int Content_Real_Path(int dirfd, const char* pszPath, char*& pszRealPath)
{
    pszRealPath = nullptr;
    if (!pszPath)
        return LM_E_INVALID;
    std::string resolved;
    int rc = resolve(dirfd, pszPath, resolved);
    if (rc < 0)
        return rc;
    if (resolved.find('/', 1) == std::string::npos)
        return LM_E_REFUSED;
    // An absolute path is judged by what it names, a relative one by where it resolved to.
    std::string named = pszPath[0] == '/' ? std::string(pszPath) : resolved;
    if (begins(named, "/volume") || begins(named, "/archive")) {
        if (begins(named, "/archive") && !begins(second_component(named), "Vaultbay"))
            return LM_E_REFUSED;
        if (!on_storage(resolved))
            return LM_E_REFUSED;
        return hand_out(resolved, pszRealPath);
    }
    if (begins(named, "/share/")) {
        std::string share = second_component(named);
        if (share.empty())
            return LM_E_REFUSED;
        return share_real_path(share, resolved, pszRealPath);
    }
    return LM_E_REFUSED;
}

// Real path and lstat of the file at an absolute path.
static int stat_absolute(const char* absolute, std::string& real, struct stat& st)
{
    RAIIful_Char_Pointer resolved;
    int rc = Content_Real_Path(AT_FDCWD, absolute, *resolved.Out());
    if (rc == LM_E_NO_MEMORY)
        return rc;
    if (rc < 0)
        return LM_E_INVALID;
    real = resolved.Get();
    if (lstat(Lm_Path(real).c_str(), &st) != 0)
        return -errno;
    return 0;
}

int Get_Exits_File_ID_From_Physical_Path(const char* pszAbsolutePath, char** ppszStorage, long long* pllInode)
{
    if (!pszAbsolutePath || !ppszStorage || !pllInode)
        return LM_E_INVALID;
    *ppszStorage = nullptr;
    std::string real;
    struct stat st;
    int rc = stat_absolute(pszAbsolutePath, real, st);
    if (rc < 0)
        return rc;
    RAIIful_Char_Pointer storage;
    if (Get_Storage_From_Path(real.c_str(), *storage.Out()) < 0)
        return LM_E_INVALID;
    *ppszStorage = storage.Release();
    *pllInode = (long long)st.st_ino;
    return 0;
}

int Get_Exits_File_ID(const char* pszVirtualPath, char** ppszID)
{
    if (!pszVirtualPath || !ppszID)
        return LM_E_INVALID;
    *ppszID = nullptr;
    char absolute[4096];
    int rc = Hostapi_Virtual_Path_To_Absolute_Path(0, pszVirtualPath, sizeof absolute, absolute, 0);
    if (rc < 0)
        return rc;
    RAIIful_Char_Pointer storage;
    long long inode = 0;
    if ((rc = Get_Exits_File_ID_From_Physical_Path(absolute, storage.Out(), &inode)) < 0)
        return rc;
    return Combine_Storage_Inode_to_Image_ID(storage, inode, ppszID) < 0 ? LM_E_FAILED : 0;
}

int If_File_Under_Recycle_Bin(int dirfd, const char* pszPath)
{
    RAIIful_Char_Pointer real;
    if (Content_Real_Path(dirfd, pszPath, *real.Out()) < 0)
        return LM_E_FAILED;
    char virtual_path[4096];
    if (Hostapi_Absolute_Path_To_Virtual_Path(0, real, sizeof virtual_path, virtual_path, 0) < 0)
        return LM_E_FAILED;
    for (size_t n = strlen(virtual_path); n > 1 && virtual_path[n - 1] == '/'; --n)
        virtual_path[n - 1] = '\0';
    int rc = Is_Path_The_Recycle_Bin_Dir_Or_Under_It(virtual_path);
    return (rc != 0 && rc != HOST_E_SHARE_GONE) ? 1 : 0;
}

int Get_Share_Name_And_User_Name_If_Home_From_Path(int blAbsPath, const char* pszPath, char*& pszShare,
                                                    char** ppszUser, int& blPureUserHome)
{
    pszShare = nullptr;
    if (!pszPath)
        return LM_E_INVALID;
    char share[256];
    int blHome = 0;
    const char* rest = nullptr;
    int rc = Get_Share_Name_From_Path_Ex(blAbsPath, pszPath, share, sizeof share, &blHome, &rest);
    if (rc < 0)
        return LM_E_NO_PLACE;
    RAIIful_Char_Pointer user;
    int blPure = 0;
    if (blHome) {
        const char* name = rest ? rest : "";
        while (*name == '/')
            ++name;
        size_t length = strcspn(name, "/");
        if (length == 0)
            return LM_E_NO_PLACE;
        if (length > 128)
            return LM_E_NAME_TOO_LONG;
        const char* after = name + length;
        while (*after == '/')
            ++after;
        blPure = *after == '\0' ? 1 : 0;
        user = strndup(name, length);
        if (!user.Get())
            return LM_E_NO_MEMORY;
    }
    pszShare = Clone_String(share);
    if (!pszShare)
        return LM_E_NO_MEMORY;
    if (blHome) {
        if (ppszUser)
            *ppszUser = user.Release();
        blPureUserHome = blPure;
    }
    return rc;
}

// The folder in the home of an account known to exist: root_failure (or the host's code) when the
// home root is not found.
static int known_user_home_folder(const char* user, const char* folder, int root_failure, std::string& out)
{
    if (!user || !*user || strchr(user, '/'))
        return LM_E_INVALID;
    char root[512];
    int rc = Hostapi_Get_Home_Root_Dir_Path(sizeof root, root);
    if (rc < 0)
        return root_failure ? root_failure : rc;
    out = std::string(root) + "/" + user + "/" + folder;
    return 0;
}

static int user_home_folder(const char* user, const char* folder, int root_failure, char** out)
{
    if (!user || !out || !*user || strchr(user, '/'))
        return LM_E_INVALID;
    *out = nullptr;
    std::string path;
    int rc = known_user_home_folder(user, folder, root_failure, path);
    if (rc < 0)
        return rc;
    rc = Get_Nas_User_Ids(-1, user, nullptr, nullptr);
    if (rc == HOST_E_NO_USER)
        return LM_E_NO_USER;
    if (rc < 0)
        return rc;
    *out = Clone_String(path.c_str());
    return *out ? 0 : LM_E_NO_MEMORY;
}

int Get_Known_User_Home_Default_LM_Path(const char* pszUser, std::string& strPath)
{
    return known_user_home_folder(pszUser, "ZeDuzov", LM_E_FAILED, strPath);
}

int Get_User_Home_Default_LM_Path(const char* pszUser, char** ppszPath)
{
    return user_home_folder(pszUser, "ZeDuzov", LM_E_FAILED, ppszPath);
}

int Get_User_Home_BGM_Path(const char* pszUser, char** ppszPath)
{
    return user_home_folder(pszUser, ".@lm3_music", 0, ppszPath);
}

bool Is_Share_Name_Valid_Archive(const char* pszShare)
{
    if (!pszShare || strncmp(pszShare, "Vaultbay", 8) != 0)
        return false;
    int number = small_number(pszShare + 8);
    return number > 0 && Is_Nas_Archive_Id_Valid(number) == 1;
}
