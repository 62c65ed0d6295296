// The host's shares answered from the share records (fixture.h): folders, privileges,
// effective permissions, path forms, recycle bins, CIFS and external shares, mounts.
#include "host/shares.h"

#include "host/accounts.h"
#include "host/host_util.h"
#include "host/records.h"
#include "base/root_path.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Where a path lies: its share, the share's folder and the components below it.
struct Located {
    // When set, strFolder is HOST_HOME_ROOT, share stays default-constructed, and vRest begins
    // with a user's folder name.
    bool blHome = false;
    HostShare share;                 // when not the home share
    std::string strFolder;           // absolute folder of the share
    std::vector<std::string> vRest;  // components below that folder
};

}  // namespace

// Copies text with its terminating NUL, so the text needs size+1 <= cb: "home" needs cb >= 5.
// Nothing is written when it does not fit.
static int copy_out(const std::string& text, char* buf, int cb)
{
    if (!buf || cb <= 0)
        return HOST_E_BAD_ARG;
    if (text.size() + 1 > (size_t)cb)
        return HOST_E_TOO_LONG;
    memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

// The components of an absolute path; "." and ".." are refused so that no path can leave
// the share it names.
static int split_components(const char* path, std::vector<std::string>& comps)
{
    // Repeated slashes collapse and a trailing slash adds no component, so "//Photos/a/" gives
    // {"Photos","a"} and "/" gives none.
    comps.clear();
    if (!path || path[0] != '/')
        return HOST_E_BAD_ARG;
    const char* p = path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char* start = p;
        while (*p && *p != '/')
            ++p;
        if (p == start)
            break;
        std::string c(start, p - start);
        if (c == "." || c == "..")
            return HOST_E_BAD_ARG;
        comps.push_back(c);
    }
    return 0;
}

// "volume<N>" with 1 <= N <= 9999; the number or 0.
static int volume_number(const std::string& comp, const char* word)
{
    size_t n = strlen(word);
    // Allows one to four digits after word, so "volume", "volume12345" and "volume1a" all give 0;
    // "volume0" also gives 0, the same as no number.
    if (comp.compare(0, n, word) != 0 || comp.size() == n || comp.size() > n + 4)
        return 0;
    int v = 0;
    for (size_t i = n; i < comp.size(); ++i) {
        if (comp[i] < '0' || comp[i] > '9')
            return 0;
        v = v * 10 + (comp[i] - '0');
    }
    return v;
}

static bool is_home_name(const char* name)
{
    // A null name is never the home share; both names compare without case.
    return name && (strcasecmp(name, HOST_HOME_SHARE_NAME) == 0 ||
                    strcasecmp(name, HOST_HOME_SHARE_DISPLAY_NAME) == 0);
}

static std::string share_folder(const HostShare& share)
{
    // For example, nVolume 1 and "Photos" give "/volume1/Photos".
    return "/volume" + std::to_string(share.nVolume) + "/" + share.strName;
}

static int locate_share_name(const std::string& name, Located& loc)
{
    // Home names are answered without reading the share records.
    if (is_home_name(name.c_str())) {
        loc.blHome = true;
        loc.strFolder = HOST_HOME_ROOT;
        return 0;
    }
    int rc = Host_Find_Share(name.c_str(), loc.share);
    // A missing share becomes HOST_E_SHARE_GONE, so path-based callers report a path in no share;
    // other lookup errors pass through.
    if (rc == HOST_E_NO_SHARE)
        return HOST_E_SHARE_GONE;
    if (rc < 0)
        return rc;
    loc.strFolder = share_folder(loc.share);
    return 0;
}

static int locate_virtual(const char* path, Located& loc)
{
    std::vector<std::string> comps;
    int rc = split_components(path, comps);
    if (rc < 0)
        return rc;
    // "/" names no share; "/home" alone locates the home share with an empty vRest.
    if (comps.empty())
        return HOST_E_SHARE_GONE;
    if ((rc = locate_share_name(comps[0], loc)) < 0)
        return rc;
    loc.vRest.assign(comps.begin() + 1, comps.end());
    return 0;
}

// Absolute paths name the share with their first two components: "/share/<Share>",
// "/volume<N>/<Share>" or the home root.
static int locate_absolute(const char* path, Located& loc)
{
    std::vector<std::string> comps;
    int rc = split_components(path, comps);
    if (rc < 0)
        return rc;
    if (comps.size() < 2)
        return HOST_E_SHARE_GONE;
    // "/share/<name>" trusts the name lookup, which compares without case.
    if (comps[0] == "share") {
        if ((rc = locate_share_name(comps[1], loc)) < 0)
            return rc;
    } else if (std::string("/") + comps[0] + "/" + comps[1] == HOST_HOME_ROOT) {
        loc.blHome = true;
        loc.strFolder = HOST_HOME_ROOT;
    } else {
        int volume = volume_number(comps[0], "volume");
        if (volume == 0)
            return HOST_E_SHARE_GONE;
        rc = Host_Find_Share(comps[1].c_str(), loc.share);
        // Host_Find_Share ignores case, so the record must also match the name exactly and sit on
        // the named volume. For a share "Photos" on volume 1, both "/volume2/Photos" and
        // "/volume1/photos" give HOST_E_SHARE_GONE.
        if (rc == HOST_E_NO_SHARE || (rc == 0 && (loc.share.strName != comps[1] || loc.share.nVolume != volume)))
            return HOST_E_SHARE_GONE;
        if (rc < 0)
            return rc;
        loc.strFolder = share_folder(loc.share);
    }
    loc.vRest.assign(comps.begin() + 2, comps.end());
    return 0;
}

static int locate(int blAbsolute, const char* path, Located& loc)
{
    return blAbsolute ? locate_absolute(path, loc) : locate_virtual(path, loc);
}

// base takes each component from index from onward: "/volume1/Photos" with {"a","b.jpg"} gives
// "/volume1/Photos/a/b.jpg".
static std::string join_rest(std::string base, const std::vector<std::string>& rest, size_t from = 0)
{
    for (size_t i = from; i < rest.size(); ++i)
        base += "/" + rest[i];
    return base;
}

static std::string share_real_name(const Located& loc)
{
    return loc.blHome ? std::string(HOST_HOME_SHARE_NAME) : loc.share.strName;
}

// What follows the first n components of a path, pointing into it.
static const char* skip_components(const char* path, int n)
{
    // Returns a pointer into path, at the slash before the next component or at its end:
    // "/Photos/a/b" with n 1 gives "/a/b", and "/volume1/Photos" with n 2 gives "".
    const char* p = path;
    for (int i = 0; i < n; ++i) {
        while (*p == '/')
            ++p;
        while (*p && *p != '/')
            ++p;
    }
    return p;
}

int Is_Share_Exist(const char* pszShare)
{
    if (!pszShare)
        return HOST_E_BAD_ARG;
    if (is_home_name(pszShare))
        return 1;
    HostShare share;
    int rc = Host_Find_Share(pszShare, share);
    // Only a missing record means absent; read errors stay negative, so callers must not treat
    // every non-1 answer as 0.
    if (rc == HOST_E_NO_SHARE)
        return 0;
    return rc < 0 ? rc : 1;
}

int Get_Share_Real_Name(const char* pszShare, char* pszRealName, int cbRealName)
{
    if (!pszShare || !*pszShare)
        return HOST_E_BAD_ARG;
    if (is_home_name(pszShare))
        return copy_out(HOST_HOME_SHARE_NAME, pszRealName, cbRealName);
    HostShare share;
    int rc = Host_Find_Share(pszShare, share);
    if (rc < 0)
        return rc;
    return copy_out(share.strName, pszRealName, cbRealName);
}

int Is_Home_Shared_Folder(const char* pszShare)
{
    return is_home_name(pszShare) ? 1 : 0;
}

int Hostapi_Get_Shared_Folder_Path(const char* pszShare, int idReserved, int cbBuffer,
                                   char* pszBuffer, int idReserved2)
{
    (void)idReserved;
    (void)idReserved2;
    if (!pszShare || !*pszShare)
        return HOST_E_BAD_ARG;
    Located loc;
    int rc = locate_share_name(pszShare, loc);
    // Here the caller named a share, not a path, so locate_share_name's HOST_E_SHARE_GONE is
    // turned back into HOST_E_NO_SHARE.
    if (rc == HOST_E_SHARE_GONE)
        return HOST_E_NO_SHARE;
    if (rc < 0)
        return rc;
    return copy_out(loc.strFolder, pszBuffer, cbBuffer);
}

int Get_Share_Path(const char* pszShare, char* pszBuffer, int cbBuffer)
{
    return Hostapi_Get_Shared_Folder_Path(pszShare, 0, cbBuffer, pszBuffer, 0);
}

static int privilege_of(const HostUser& user, const Located& loc)
{
    // A disabled account is checked first, so not even an administrator entry grants it anything.
    if (user.blDisabled)
        return HOST_PRIVILEGE_NONE;
    if (loc.blHome) {
        // In the home share vRest[0] is the home's owner. Read-write goes to the owner when the
        // account has a home, to administrators anywhere, and to the home root for any account
        // with a home.
        bool own = !loc.vRest.empty() && loc.vRest[0] == user.strName && user.blHome;
        if (own || user.blAdmin || (loc.vRest.empty() && user.blHome))
            return HOST_PRIVILEGE_READ_WRITE;
        return HOST_PRIVILEGE_NONE;
    }
    // A listed value wins even for an administrator; only unlisted administrators get read-write
    // by default.
    auto it = loc.share.mapPrivilege.find(user.strName);
    if (it != loc.share.mapPrivilege.end())
        return it->second;
    return user.blAdmin ? HOST_PRIVILEGE_READ_WRITE : HOST_PRIVILEGE_NONE;
}

int Hostapi_Get_Share_Privilege(const char* pszUser, int blAbsolute, const char* pszPath,
                                int* pnPrivilege)
{
    if (!pszUser || !pszPath || !pnPrivilege)
        return HOST_E_BAD_ARG;
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    Located loc;
    if ((rc = locate(blAbsolute, pszPath, loc)) < 0)
        return rc;
    *pnPrivilege = privilege_of(user, loc);
    return 0;
}

// The rwx bits of a mode that apply to an account.
static int class_bits(const struct stat& st, const HostUser& user)
{
    // Exactly one class applies, in owner, group, other order. Mode 0750 gives 7 to the owner, 5
    // to the group and 0 to others, even when other bits would allow more.
    if (st.st_uid == user.uid)
        return (st.st_mode >> 6) & 7;
    if (st.st_gid == user.gid)
        return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

int Hostapi_Get_Effective_Permission(const char* pszUser, int blAbsolute, const char* pszPath,
                                     int* pnPermission)
{
    if (!pszUser || !pszPath || !pnPermission)
        return HOST_E_BAD_ARG;
    HostUser user;
    int rc = Host_Find_User(pszUser, user);
    if (rc < 0)
        return rc;
    std::string absolute = pszPath;
    // A virtual path is first turned into its absolute form, so both forms go through the same
    // resolution below.
    if (!blAbsolute) {
        Located vloc;
        if ((rc = locate_virtual(pszPath, vloc)) < 0)
            return rc;
        absolute = join_rest(vloc.strFolder, vloc.vRest);
    }
    // Judge the place the path really leads to, so a link cannot lend another share's rights.
    std::string resolved;
    if ((rc = Lm_Realpath(absolute, resolved)) < 0)
        return rc;
    Located loc;
    // The share is judged again from the resolved path, not from the caller's path.
    if ((rc = locate_absolute(resolved.c_str(), loc)) < 0)
        return rc;
    int privilege = privilege_of(user, loc);
    if (privilege == HOST_PRIVILEGE_NONE) {
        *pnPermission = 0;
        return 0;
    }
    // The share privilege caps the result: read-only never lets the mode's write bit through.
    int allowed = HOST_PERMISSION_READ | (privilege == HOST_PRIVILEGE_READ_WRITE ? HOST_PERMISSION_WRITE : 0);
    // Administrators and uid 0 get the cap directly; no mode bits are read.
    if (user.blAdmin || user.uid == 0) {
        *pnPermission = allowed;
        return 0;
    }
    struct stat st;
    std::string folder = loc.strFolder;
    // Walks from the share folder down one component per pass, stat-ing each through Lm_Path.
    // Every folder above the final path needs the class's x bit. For vRest {"a","b.jpg"}, it
    // checks x on the share folder and on "a", then stops at "b.jpg" with its stat kept.
    for (size_t i = 0; i <= loc.vRest.size(); ++i) {
        if (i > 0)
            folder += "/" + loc.vRest[i - 1];
        if (stat(Lm_Path(folder).c_str(), &st) < 0)
            return -errno;
        if (i == loc.vRest.size())
            break;
        if (!(class_bits(st, user) & 1)) {
            *pnPermission = 0;
            return 0;
        }
    }
    int bits = class_bits(st, user);
    // The read and write bits (4 and 2) of the final path's mode map to the permission bits, e.g.
    // mode class bits 6 give read and write before the cap.
    int permission = ((bits & 4) ? HOST_PERMISSION_READ : 0) | ((bits & 2) ? HOST_PERMISSION_WRITE : 0);
    *pnPermission = permission & allowed;
    return 0;
}

int Hostapi_Virtual_Path_To_Absolute_Path(int idReserved, const char* pszVirtual, int cbBuffer,
                                          char* pszBuffer, int idReserved2)
{
    (void)idReserved;
    (void)idReserved2;
    Located loc;
    int rc = locate_virtual(pszVirtual, loc);
    if (rc < 0)
        return rc;
    return copy_out(join_rest(loc.strFolder, loc.vRest), pszBuffer, cbBuffer);
}

int Hostapi_Absolute_Path_To_Virtual_Path(int idReserved, const char* pszAbsolute, int cbBuffer,
                                          char* pszBuffer, int idReserved2)
{
    (void)idReserved;
    (void)idReserved2;
    Located loc;
    int rc = locate_absolute(pszAbsolute, loc);
    if (rc < 0)
        return rc;
    // The virtual form uses the real name, so "/share/photos/x" becomes "/Photos/x" and the home
    // root becomes "/home/...".
    return copy_out(join_rest("/" + share_real_name(loc), loc.vRest), pszBuffer, cbBuffer);
}

int Get_Share_Name_From_Path_Ex(int blAbsolute, const char* pszPath, char* pszShare, int cbShare,
                                int* pblHomeShare, const char** ppszRest)
{
    Located loc;
    int rc = locate(blAbsolute, pszPath, loc);
    if (rc < 0)
        return rc;
    if ((rc = copy_out(share_real_name(loc), pszShare, cbShare)) < 0)
        return rc;
    if (pblHomeShare)
        *pblHomeShare = loc.blHome ? 1 : 0;
    // *ppszRest points into the caller's own string and lives only as long as it. Absolute paths
    // skip two components and virtual ones one, so "/share/Photos/a" gives "/a".
    if (ppszRest)
        *ppszRest = skip_components(pszPath, blAbsolute ? 2 : 1);
    return 0;
}

// Index in loc.vRest of the first component below the recycle bin's owner folder: the
// share's root, or for the home share the user's home (-1 when the path names no home).
static int bin_base(const Located& loc)
{
    // The share root holds the bin directly; in the home share each user's folder does, so a bare
    // "/home" has no bin.
    if (!loc.blHome)
        return 0;
    return loc.vRest.empty() ? -1 : 1;
}

int Is_Path_The_Recycle_Bin_Dir_Or_Under_It(const char* pszVirtualPath)
{
    Located loc;
    int rc = locate_virtual(pszVirtualPath, loc);
    if (rc < 0)
        return rc;
    int base = bin_base(loc);
    // For example "/Photos/@Recycle/x" and "/home/alice/@Recycle" give 1, while "/home" and
    // "/Photos/a" give 0.
    if (base >= 0 && (size_t)base < loc.vRest.size() && loc.vRest[base] == HOST_RECYCLE_BIN_NAME)
        return 1;
    return 0;
}

int Is_Share_Recycle_Bin_Enabled(int blAbsolute, const char* pszPath)
{
    Located loc;
    int rc = locate(blAbsolute, pszPath, loc);
    if (rc < 0)
        return rc;
    return (loc.blHome || loc.share.blRecycleBin) ? 1 : 0;
}

// "b.jpg" -> "b (n).jpg"; names without an extension get the suffix at the end.
static std::string numbered_name(const std::string& name, int n)
{
    // The last dot splits the extension, so "a.tar.gz" becomes "a.tar (1).gz". A leading dot is
    // not an extension, so ".profile" becomes ".profile (1)".
    size_t dot = name.rfind('.');
    std::string suffix = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos || dot == 0)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

int Recycle_Remove_File(int idReserved, int idAuthType, const char* pszUser, const char* pszPath,
                        int blAbsolute)
{
    (void)idReserved;
    (void)idAuthType;
    (void)pszUser;
    if (!pszPath)
        return HOST_E_BAD_ARG;
    Located loc;
    int rc = locate(blAbsolute, pszPath, loc);
    if (rc < 0)
        return rc;
    int base = bin_base(loc);
    // The path must name something below the bin's owner folder; a share root, the home root or a
    // bare home is refused.
    if (base < 0 || (size_t)base >= loc.vRest.size())
        return HOST_E_BAD_ARG;
    if (!loc.blHome && loc.share.nRecycleDelayMs > 0)
        Sleep_MSec((unsigned int)loc.share.nRecycleDelayMs);
    // While the record's hold file exists under the root, the move waits, polling every 20 ms for
    // up to 60 s, then goes on.
    for (int waited = 0; !loc.blHome && !loc.share.strRecycleHold.empty() && waited < 60000; waited += 20) {
        if (access(Lm_Path(loc.share.strRecycleHold).c_str(), F_OK) != 0)
            break;
        Sleep_MSec(20);
    }
    // A negative result in the record is returned without touching the file.
    if (!loc.blHome && loc.share.nRecycleResult < 0)
        return loc.share.nRecycleResult;
    std::string source = join_rest(loc.strFolder, loc.vRest);
    struct stat st;
    // lstat judges a link itself, so a link to a folder is moved and a real folder gives -EISDIR.
    if (lstat(Lm_Path(source).c_str(), &st) < 0)
        return -errno;
    if (S_ISDIR(st.st_mode))
        return -EISDIR;
    // A file already in the bin leaves for good.
    if (loc.vRest[base] == HOST_RECYCLE_BIN_NAME)
        return unlink(Lm_Path(source).c_str()) < 0 ? -errno : 0;
    // The bin sits at the share root, or in the user's home for the home share, and the file's
    // parent folders are mirrored inside it. "/volume1/Photos" with {"a","b.jpg"} goes to
    // "/volume1/Photos/@Recycle/a/b.jpg"; home {"alice","a","b.jpg"} goes to
    // "/volume1/home/alice/@Recycle/a/b.jpg".
    std::string bin = loc.strFolder;
    for (int i = 0; i < base; ++i)
        bin += "/" + loc.vRest[i];
    bin += "/" HOST_RECYCLE_BIN_NAME;
    std::string folder = bin;
    for (size_t i = base; i + 1 < loc.vRest.size(); ++i)
        folder += "/" + loc.vRest[i];
    if (stat(Lm_Path(folder).c_str(), &st) != 0 && (rc = Host_Make_Folders(folder, 0777, 0777)) < 0)
        return rc;
    const std::string& name = loc.vRest.back();
    std::string target = folder + "/" + name;
    // Tries the plain name, then " (1)" up to " (9999)", then gives up with -EEXIST.
    for (int n = 1; lstat(Lm_Path(target).c_str(), &st) == 0; ++n) {
        if (n > 9999)
            return -EEXIST;
        target = folder + "/" + numbered_name(name, n);
    }
    // rename only moves within one file system; any failure comes back as -errno.
    if (rename(Lm_Path(source).c_str(), Lm_Path(target).c_str()) < 0)
        return -errno;
    return 0;
}

int Is_File_System_Readonly(const char* pszPath)
{
    if (!pszPath)
        return HOST_E_BAD_ARG;
    Located loc;
    // A path in no share is not an error here; the mount flags of statvfs decide.
    if (locate(1, pszPath, loc) == 0 && !loc.blHome && loc.share.blReadonly)
        return 1;
    struct statvfs sv;
    if (statvfs(Lm_Path(pszPath).c_str(), &sv) < 0)
        return -errno;
    return (sv.f_flag & ST_RDONLY) ? 1 : 0;
}

static _SHARE_INFO_* make_share_info(const HostShare& share)
{
    // calloc leaves ptNext null and the strings null. On a strdup failure Release_Share_List frees
    // whatever was set, since free accepts null.
    _SHARE_INFO_* info = (_SHARE_INFO_*)calloc(1, sizeof(_SHARE_INFO_));
    if (!info)
        return nullptr;
    info->pszName = strdup(share.strName.c_str());
    info->pszPath = strdup(share_folder(share).c_str());
    if (!info->pszName || !info->pszPath) {
        Release_Share_List(info);
        return nullptr;
    }
    info->nVolume = share.nVolume;
    info->blEncrypted = share.blEncrypted;
    info->blExternal = share.blExternal;
    info->blCifs = share.blCifs;
    info->blRecycleBin = share.blRecycleBin;
    return info;
}

int Get_Samba_Share(const char* pszShare, _SHARE_INFO_** pptShare)
{
    if (!pszShare || !pptShare)
        return HOST_E_BAD_ARG;
    *pptShare = nullptr;
    HostShare share;
    int rc = Host_Find_Share(pszShare, share);
    if (rc < 0)
        return rc;
    *pptShare = make_share_info(share);
    return *pptShare ? 0 : -ENOMEM;
}

int Get_All_Samba_Shares(_SHARE_INFO_** pptList)
{
    if (!pptList)
        return HOST_E_BAD_ARG;
    *pptList = nullptr;
    std::vector<HostShare> shares;
    int rc = Host_Read_Shares(shares);
    if (rc < 0)
        return rc;
    // tail always points at the link to fill next, so records keep the order of the share records.
    // On a failure the partial list is freed and *pptList reset.
    _SHARE_INFO_** tail = pptList;
    for (const HostShare& share : shares) {
        *tail = make_share_info(share);
        if (!*tail) {
            Release_Share_List(*pptList);
            *pptList = nullptr;
            return -ENOMEM;
        }
        tail = &(*tail)->ptNext;
    }
    return 0;
}

void Release_Share_List(_SHARE_INFO_* ptList)
{
    // Each node owns its two strings, which are freed along with it.
    while (ptList) {
        _SHARE_INFO_* next = ptList->ptNext;
        free(ptList->pszName);
        free(ptList->pszPath);
        free(ptList);
        ptList = next;
    }
}

int Is_Encrypted_Share(const char* pszShare)
{
    HostShare share;
    int rc = Host_Find_Share(pszShare, share);
    if (rc < 0)
        return rc;
    return share.blEncrypted ? 1 : 0;
}

int Is_Encrypted_Share(const _SHARE_INFO_* ptShare)
{
    if (!ptShare)
        return HOST_E_BAD_ARG;
    return ptShare->blEncrypted ? 1 : 0;
}

int Is_External_Device_Share(const char* pszShare, int cbDevice, char* pszDevice)
{
    if (!pszShare)
        return HOST_E_BAD_ARG;
    // These prefixes are matched without case and answer 1 without reading any record, even when
    // no such share exists.
    if (strncasecmp(pszShare, "USB", 3) == 0 || strncasecmp(pszShare, "eSATA", 5) == 0 ||
        strncasecmp(pszShare, "SAS", 3) == 0) {
        if (pszDevice && cbDevice > 0)
            copy_out("external", pszDevice, cbDevice);
        return 1;
    }
    HostShare share;
    int rc = Host_Find_Share(pszShare, share);
    if (rc == HOST_E_NO_SHARE)
        return 0;
    if (rc < 0)
        return rc;
    // A share that exists but is not marked external gives 0, the same as no share.
    if (!share.blExternal)
        return 0;
    if (pszDevice && cbDevice > 0)
        copy_out("volume" + std::to_string(share.nVolume), pszDevice, cbDevice);
    return 1;
}

int Is_External_Device_Share(int blByName, const char* pszShare, int cbDevice, char* pszDevice)
{
    (void)blByName;
    return Is_External_Device_Share(pszShare, cbDevice, pszDevice);
}

static int cifs_drive_answer(int blAbsolute, const char* pszPath, char* pszShare)
{
    Located loc;
    int rc = locate(blAbsolute, pszPath, loc);
    if (rc < 0)
        return rc;
    // pszShare is assumed to hold 256 bytes. The home share is never CIFS.
    if (pszShare)
        copy_out(share_real_name(loc), pszShare, 256);
    return (!loc.blHome && loc.share.blCifs) ? 1 : 0;
}

int Is_Path_Under_Cifs_Drive_Shared_Folder(int blAbsolute, const char* pszPath, char* pszShare)
{
    struct stat st;
    // The flag file is checked through the root before any path lookup, so while it exists even an
    // invalid path gives -11.
    if (stat(Lm_Path(HOST_CIFS_UNCACHED_FLAG).c_str(), &st) == 0)
        return -11;
    return cifs_drive_answer(blAbsolute, pszPath, pszShare);
}

// Only the path form is kept; each query passes its own path.
O_FE_CIFS_HELPER::O_FE_CIFS_HELPER(int blAbsolute, const char* pszPath) : blAbsolute_(blAbsolute)
{
    (void)pszPath;
}

int O_FE_CIFS_HELPER::Is_Path_Under_Cifs_Drive(const char* pszPath, char* pszShare)
{
    return cifs_drive_answer(blAbsolute_, pszPath, pszShare);
}

int CIFS_Info_Utility(const char* pszAbsolutePath)
{
    // Uses the helper rather than the cached call, so the answer holds even when the flag file
    // exists.
    O_FE_CIFS_HELPER helper(1, pszAbsolutePath);
    return helper.Is_Path_Under_Cifs_Drive(pszAbsolutePath, nullptr);
}

int Is_Folder_Mounted(const char* pszFolder, char* pszDevice, int cbDevice)
{
    std::vector<std::string> comps;
    int rc = split_components(pszFolder, comps);
    if (rc < 0)
        return rc;
    // Only "/share/<name>" with exactly two components is accepted.
    if (comps.size() != 2 || comps[0] != "share")
        return HOST_E_BAD_ARG;
    // "Vaultbay<N>" is tried before any record lookup, so an archive share needs no share record,
    // only the "/archive<N>" folder.
    int archive = volume_number(comps[1], "Vaultbay");
    if (archive > 0) {
        if (!Is_Nas_Archive_Id_Valid(archive))
            return HOST_E_NO_SHARE;
        return copy_out("archive" + std::to_string(archive), pszDevice, cbDevice);
    }
    if (is_home_name(comps[1].c_str()))
        return copy_out("volume1", pszDevice, cbDevice);
    HostShare share;
    if ((rc = Host_Find_Share(comps[1].c_str(), share)) < 0)
        return rc;
    return copy_out("volume" + std::to_string(share.nVolume), pszDevice, cbDevice);
}

int Get_Mount_Points_Of_Device(const char* pszDevice, _MOUNT_POINT_NODE_** pptList)
{
    if (!pszDevice || !pptList)
        return HOST_E_BAD_ARG;
    *pptList = nullptr;
    std::string device = pszDevice;
    // Only the name's shape is checked; any "volume<N>" or "archive<N>" gets one node.
    if (!volume_number(device, "volume") && !volume_number(device, "archive"))
        return HOST_E_NOT_FOUND;
    _MOUNT_POINT_NODE_* node = (_MOUNT_POINT_NODE_*)calloc(1, sizeof(_MOUNT_POINT_NODE_));
    if (!node)
        return -ENOMEM;
    node->pszMountPoint = strdup(("/" + device).c_str());
    if (!node->pszMountPoint) {
        free(node);
        return -ENOMEM;
    }
    *pptList = node;
    // Returns the node count, always 1 here, rather than 0.
    return 1;
}

void Release_Mount_Point_List(_MOUNT_POINT_NODE_* ptList)
{
    while (ptList) {
        _MOUNT_POINT_NODE_* next = ptList->ptNext;
        free(ptList->pszMountPoint);
        free(ptList);
        ptList = next;
    }
}

int Is_Nas_Archive_Id_Valid(int nArchiveId)
{
    // Checks the range first, then requires a directory at "/archive<N>" under the root.
    if (nArchiveId < 1 || nArchiveId > 9999)
        return 0;
    struct stat st;
    std::string folder = Lm_Path("/archive" + std::to_string(nArchiveId));
    return (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}
