// Download staging folders: a fresh private folder of links to the files a user zips together.
// Every file is checked before the folder exists, and the folder is removed without following a link.
#include "catalogue/ops/transfer_files.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "catalogue/core/catalogue_path.h"
#include "catalogue/core/child_programs.h"
#include "catalogue/core/dbcontrol.h"
#include "catalogue/core/media_id.h"
#include "catalogue/ops/access_checks.h"
#include "catalogue/ops/catalogued_file.h"
#include "host/accounts.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/processes.h"
#include "host/shares.h"
#include "host/thumbnail.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

// The user's read right on one file (logical real path): the share privilege and the effective read
// bit when the host answers for the share, else an album shared with the user. 0 or the failure.
static int check_read(const char* user, const char* id, const char* path)
{
    int privilege = 0;
    if (Hostapi_Get_Share_Privilege(user, 1, path, &privilege) == 0 && privilege != HOST_PRIVILEGE_NONE) {
        int permission = 0;
        if (Hostapi_Get_Effective_Permission(user, 1, path, &permission) == 0 && (permission & HOST_PERMISSION_READ))
            return 0;
        return LM_E_ACCESS;
    }
    int rc = Check_File_Login_Share_Permission(id, user);
    if (rc == 1)
        return 0;
    if (rc == 0)
        return LM_E_ACCESS;
    return rc == LM_E_BUSY || rc == LM_E_RETRIES_OUT ? LM_E_RETRIES_OUT : LM_E_FAILED;
}

// The real paths of the listed media, each once and sorted, once every one of them passed the read
// test; the first failure is the result. One catalogue connection serves the whole list.
static int readable_paths(const char* user, json_object* ids, std::set<std::string>& paths)
{
    int count = Json_List_Size(ids);
    if (count < 0)
        return LM_E_INVALID;
    RAIIful_Sqlite db;
    int rc = Sqlite_Open_Lumaro(db.Out());
    if (rc < 0)
        return rc;
    Lm_Path_Finder finder(db);
    for (int i = 0; i < count; ++i) {
        const char* id = Json_Get_String(Json_List_Child(ids, i));
        RAIIful_Char_Pointer storage;
        long long inode = 0;
        if (!id || Check_Valid_Image_ID_And_Get_Storage_Inode(id, storage.Out(), &inode) != 1)
            return LM_E_INVALID;
        std::string catalogue_path;
        if ((rc = finder.File_Path(storage, inode, catalogue_path)) < 0)
            return rc;
        RAIIful_Char_Pointer real;
        if ((rc = Lm_Real_Path_Of(catalogue_path, *real.Out())) < 0)
            return rc;
        if ((rc = check_read(user, id, real)) != 0)
            return rc;
        // zip follows the staging link: it must lead to the row's own file, not through a link
        // put in its place.
        if ((rc = Lm_Check_Catalogued_File(real, inode)) != 0)
            return rc;
        paths.insert(real.Get());
    }
    return 0;
}

// The full-size JPEG thumbnail of a file (logical path): 0 and its logical path when it is ready.
static int orisize_thumbnail(const std::string& path, std::string& thumbnail)
{
    libapp::Thumbnail handle;
    int rc = handle.Load_with_Physical_Path_Non_Blocking(path.c_str());
    if (rc != 0)
        return rc;
    return handle.Find_The_Orisize_Thumbnail_Path(&thumbnail);
}

// The link that stands for one file: 1 and its name and logical target, 0 when the file gets none.
static int link_for(const std::string& path, bool to_jpg, std::string& name, std::string& target)
{
    name = path.substr(path.rfind('/') + 1);
    target = path;
    if (!to_jpg)
        return 1;
    std::string base, extension;
    if (Lm_Name_Base_And_Extension(path.c_str(), base, extension) != 1)
        return 0;
    if (strcasecmp(extension.c_str(), "HEIC") != 0)
        return 1;
    if (orisize_thumbnail(path, target) != 0)
        return 0;
    name = base + ".jpg";
    return 1;
}

// The name of the counter-th retry of a clashing link: "_<counter>" before the last ".", or at the
// end of a name without one.
static std::string clash_name(const std::string& name, int counter)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        dot = name.size();
    return name.substr(0, dot) + "_" + std::to_string(counter) + name.substr(dot);
}

// Links name to the (rooted) target in the folder, numbering the name while it clashes.
static int make_link(int dirfd, const std::string& name, const std::string& target)
{
    std::string real_target = Lm_Path(target);
    std::string tried = name;
    for (int counter = 1;; ++counter) {
        if (symlinkat(real_target.c_str(), dirfd, tried.c_str()) == 0)
            return 0;
        if (errno != EEXIST)
            return -errno;
        tried = clash_name(name, counter);
    }
}

// The staging parent, made root's (the caller's) with mode 0711 when missing: anyone may reach a
// folder in it by name, nobody may list it.
static int settle_staging_parent()
{
    std::string parent = Lm_Path(LM_STAGING_PARENT);
    struct stat st;
    if (lstat(parent.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? 0 : LM_E_NOT_FOLDER;
    if (errno != ENOENT)
        return -errno;
    int rc = Settle_Folder_Recursively(LM_INSTALL_ROOT "/etc", 0755);
    if (rc != 0)
        return rc;
    if (mkdir(parent.c_str(), 0711) != 0)
        return errno == EEXIST ? 0 : -errno;
    return chmod(parent.c_str(), 0711) == 0 ? 0 : -errno;
}

// A new folder "<pid>-XXXXXX" of mode 0700 under the parent, given to the user when the process
// can give it: 0 and its logical path.
static int make_staging_folder(uid_t uid, gid_t gid, std::string& folder)
{
    int rc = settle_staging_parent();
    if (rc != 0)
        return rc;
    std::string name = std::to_string(getpid()) + "-XXXXXX";
    std::string real = Lm_Path(LM_STAGING_PARENT "/" + name);
    if (!mkdtemp(&real[0]))
        return -errno;
    folder = LM_STAGING_PARENT "/" + real.substr(real.rfind('/') + 1);
    if (getuid() == 0 && chown(real.c_str(), uid, gid) != 0) {
        rc = -errno;
        rmdir(real.c_str());
        folder.clear();
        return rc;
    }
    return 0;
}

// The links of the sorted paths in the folder: the number made, or the first failure.
static int fill_staging_folder(const std::string& folder, const std::set<std::string>& paths, bool to_jpg)
{
    Fd dir(open(Lm_Path(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return -errno;
    int made = 0;
    for (const std::string& path : paths) {
        std::string name, target;
        if (link_for(path, to_jpg, name, target) != 1)
            continue;
        int rc = make_link(dir.get(), name, target);
        if (rc != 0)
            return rc;
        ++made;
    }
    return made;
}

int Build_Files_Link_Folder(int idAuthType, const char* pszUser, bool blTransfer_to_JPG,
                            json_object* ptjlImageID, std::string& strTmpFolder)
{
    (void)idAuthType;
    strTmpFolder.clear();
    if (!pszUser || !ptjlImageID)
        return LM_E_INVALID;
    uid_t uid = 0;
    gid_t gid = 0;
    int rc = Hostapi_Get_User_Ids(pszUser, &uid, &gid);
    if (rc != 0)
        return rc;
    std::set<std::string> paths;
    if ((rc = readable_paths(pszUser, ptjlImageID, paths)) != 0)
        return rc;
    std::string folder;
    if ((rc = make_staging_folder(uid, gid, folder)) != 0)
        return rc;
    int made = fill_staging_folder(folder, paths, blTransfer_to_JPG);
    if (made < 0) {
        Remove_Files_Link_Folder(folder);
        return made;
    }
    strTmpFolder = folder;
    return made;
}

int Lm_Folder_Entry_Names(int dirfd, std::vector<std::string>& vstrNames)
{
    vstrNames.clear();
    int fd = dup(dirfd);
    if (fd < 0)
        return -errno;
    Dir_Holder dir(fdopendir(fd));
    if (!dir) {
        int rc = -errno;
        close(fd);
        return rc;
    }
    // The copy shares the caller's offset: start from the first entry whatever was read before.
    rewinddir(dir.get());
    while (struct dirent* entry = readdir(dir.get()))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            vstrNames.push_back(entry->d_name);
    return 0;
}

// Removes the folder name of the parent folder: its entries unlinked (a link is removed, never
// followed; a folder inside is left and fails the removal), then the folder. 0 or the first -errno.
static int remove_folder_at(int parentfd, const char* name)
{
    Fd dir(openat(parentfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return -errno;
    std::vector<std::string> entries;
    int rc = Lm_Folder_Entry_Names(dir.get(), entries);
    for (const std::string& entry : entries)
        if (unlinkat(dir.get(), entry.c_str(), 0) != 0 && rc == 0)
            rc = -errno;
    dir.reset();
    if (unlinkat(parentfd, name, AT_REMOVEDIR) != 0 && rc == 0)
        rc = -errno;
    return rc;
}

int Remove_Files_Link_Folder(const std::string& strFolder)
{
    size_t slash = strFolder.rfind('/');
    if (slash == std::string::npos || strFolder.compare(0, slash, LM_STAGING_PARENT) != 0)
        return LM_E_INVALID;
    std::string name = strFolder.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return LM_E_INVALID;
    Fd parent(open(Lm_Path(LM_STAGING_PARENT).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return -errno;
    return remove_folder_at(parent.get(), name.c_str());
}

// The process ID a staging folder's name begins with ("<pid>-XXXXXX", or the bare "<pid>" of
// older folders); 0 for any other name.
static pid_t owner_pid(const char* name)
{
    long long pid = 0;
    const char* p = name;
    for (; *p >= '0' && *p <= '9' && pid <= 0x7fffffff; ++p)
        pid = pid * 10 + (*p - '0');
    if (p == name || (*p != '\0' && *p != '-') || pid > 0x7fffffff)
        return 0;
    return (pid_t)pid;
}

int Sweep_Stale_Link_Folders()
{
    Fd parent(open(Lm_Path(LM_STAGING_PARENT).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names;
    if (!parent || Lm_Folder_Entry_Names(parent.get(), names) != 0)
        return 0;
    std::vector<std::string> stale;
    for (const std::string& name : names) {
        pid_t pid = owner_pid(name.c_str());
        struct stat st;
        if (pid > 0 && !Is_Process_Existed(pid) &&
            fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            stale.push_back(name);
    }
    int removed = 0;
    for (const std::string& name : stale)
        if (remove_folder_at(parent.get(), name.c_str()) == 0)
            ++removed;
    return removed;
}
