// Uploads that bring their own thumbnails: registrations in the volume's ".@tmp" folder, and the
// uploaded thumbnails placed into the file's item folder (see thumbnail.h).
#include "host/thumbnail.h"

#include "base/atomic_file.h"
#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/host_util.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/processes.h"
#include "host/thumbnail_store.h"
#include "host/file_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace thumbnail_store;

// Uploaded thumbnails. A registration is the folder "<.@tmp>/tnup-<owner>-XXXXXX" and beside it the
// record "<folder>.dest" holding the destination; the lock of the ".@tmp" folder covers the look for
// an existing registration and the making of a new one.
#define TN_UPLOAD_LOCK_MS 5000
// Appended to a registration folder's path to name its record. upload_registrations finds
// registrations by their records, not by the folders.
#define TN_UPLOAD_RECORD_SUFFIX ".dest"

namespace {

// One registration as read back from its record. folder is the logical path without the record
// suffix. owner is parsed from the digits after the prefix. destination holds the record's bytes,
// at most 4096 of them.
struct Upload_Registration {
    std::string folder;  // logical
    std::string destination;
    pid_t owner = 0;
};

} // namespace

// The ".@tmp" folder of the volume a destination's folder lies on, made (mode 1777) when missing.
static int upload_tmp_folder(const char* pszDestination, std::string& strTmp)
{
    // Only absolute destinations are taken. The folder part is cut at the last slash, so "/a.jpg"
    // gives an empty parent, which is resolved as "/".
    if (!pszDestination || pszDestination[0] != '/')
        return LM_E_INVALID;
    std::string parent(pszDestination, strrchr(pszDestination, '/'));
    std::string resolved;
    // The volume is taken from the resolved path, so a destination reached through a link finds
    // the ".@tmp" folder of the volume it really lies on.
    int rc = Lm_Realpath(parent.empty() ? "/" : parent, resolved);
    if (rc < 0)
        return rc;
    // storage_prefix gives the length of the volume part of the resolved path. 0 means the path
    // lies on no volume, which is refused.
    size_t n = storage_prefix(resolved);
    if (n == 0)
        return LM_E_INVALID;
    strTmp = resolved.substr(0, n) + "/.@tmp";
    std::string real = Lm_Path(strTmp);
    // mkdir's mode is reduced by the umask, so chmod sets 1777 (sticky, writable by all) again on
    // a folder just made. A folder that already exists keeps its mode.
    if (mkdir(real.c_str(), 01777) == 0)
        chmod(real.c_str(), 01777);
    else if (errno != EEXIST)
        return -errno;
    return 0;
}

// Signal 0 only probes the process. Success, or EPERM (the process exists but belongs to another
// user), counts as alive. A pid of 0 or below, as parsed from a name without digits, counts as
// dead.
static bool owner_alive(pid_t pid)
{
    return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

// Every registration recorded in a ".@tmp" folder.
static std::vector<Upload_Registration> upload_registrations(const std::string& strTmp)
{
    std::vector<Upload_Registration> found;
    Dir_Holder dir(opendir(Lm_Path(strTmp).c_str()));
    if (!dir)
        return found;
    // A name counts only if it starts with the prefix, ends with the record suffix and has
    // something between them, e.g. "<prefix>4321-aB3xYz.dest". The bare folders beside the records
    // are skipped.
    const size_t prefix = strlen(TN_UPLOAD_PREFIX), suffix = strlen(TN_UPLOAD_RECORD_SUFFIX);
    while (struct dirent* ent = readdir(dir.get())) {
        std::string name = ent->d_name;
        if (name.size() <= prefix + suffix || name.compare(0, prefix, TN_UPLOAD_PREFIX) != 0 ||
            name.compare(name.size() - suffix, suffix, TN_UPLOAD_RECORD_SUFFIX) != 0)
            continue;
        Upload_Registration reg;
        reg.folder = strTmp + "/" + name.substr(0, name.size() - suffix);
        // strtol stops at the '-' after the digits, so "<prefix>4321-aB3xYz" gives owner 4321.
        // With no digits the owner is 0.
        reg.owner = (pid_t)strtol(name.c_str() + prefix, nullptr, 10);
        File_Holder f(fopen(Lm_Path(strTmp + "/" + name).c_str(), "r"));
        char buf[4096];
        // An unreadable record still yields a registration, with an empty destination. A
        // destination longer than 4096 bytes is cut and then never compares equal.
        size_t n = f ? fread(buf, 1, sizeof buf, f.get()) : 0;
        reg.destination.assign(buf, n);
        found.push_back(reg);
    }
    return found;
}

// Callback for nftw. Because of FTW_DEPTH, each folder arrives after its contents as FTW_DP and is
// removed with rmdir. Everything else is unlinked. Errors are ignored, and returning 0 keeps the
// walk going.
static int remove_entry(const char* path, const struct stat*, int flag, struct FTW*)
{
    if (flag == FTW_DP)
        rmdir(path);
    else
        unlink(path);
    return 0;
}

static void drop_registration(const Upload_Registration& reg)
{
    std::string real = Lm_Path(reg.folder);
    // FTW_PHYS unlinks symlinks inside the folder rather than following them. The folder goes
    // before its record, so a drop that stops halfway leaves the record, and a later scan finds
    // the registration again.
    nftw(real.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    unlink((real + TN_UPLOAD_RECORD_SUFFIX).c_str());
}

// Works under the lock of the volume's ".@tmp" folder. It drops registrations whose owner is dead.
// It refuses with -EALREADY a destination held by a live owner. Otherwise it makes the folder and
// then its record, and returns the folder's logical path in strFolder.
int Register_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner, std::string& strFolder)
{
    std::string tmp;
    int rc = upload_tmp_folder(pszDestination, tmp);
    if (rc < 0)
        return rc;
    RAIIful::Lock lock;
    // The lock key is the prefix path inside ".@tmp", so all registrations on one volume share it.
    // The lock is held until return, which makes the duplicate check and the creation one step for
    // every process that registers.
    rc = lock.Get(tmp + "/" TN_UPLOAD_PREFIX, TN_UPLOAD_LOCK_MS);
    if (rc < 0)
        return rc;
    // The sweep stops at the first live duplicate, so dead registrations listed after it stay
    // until a later call.
    for (const Upload_Registration& reg : upload_registrations(tmp)) {
        if (!owner_alive(reg.owner))
            drop_registration(reg);
        else if (reg.destination == pszDestination)
            return -EALREADY;
    }
    // mkdtemp fills in the six X's in place, e.g. "<prefix>4321-XXXXXX" becomes
    // "<prefix>4321-Q7kz1a". The owner digits let upload_registrations read the owner back from
    // the name.
    std::string pattern = Lm_Path(tmp + "/" TN_UPLOAD_PREFIX + std::to_string(pidOwner) + "-XXXXXX");
    if (!mkdtemp(&pattern[0]))
        return -errno;
    strFolder = Lm_Unroot(pattern);
    // The record is written only after its folder exists. When writing it fails, the still empty
    // folder is removed, so no folder is left without a record.
    rc = Write_File_Atomically((strFolder + TN_UPLOAD_RECORD_SUFFIX).c_str(), pszDestination,
                               strlen(pszDestination), 0644);
    if (rc < 0)
        rmdir(pattern.c_str());
    return rc;
}

// The owner's registration of a destination (any owner's for owner 0).
static int find_registration(const char* pszDestination, pid_t pidOwner, std::string& strTmp,
                             Upload_Registration& found)
{
    // Unlike registering, finding takes no lock. The first matching record in readdir order wins.
    int rc = upload_tmp_folder(pszDestination, strTmp);
    if (rc < 0)
        return rc;
    for (const Upload_Registration& reg : upload_registrations(strTmp))
        if (reg.destination == pszDestination && (pidOwner == 0 || reg.owner == pidOwner)) {
            found = reg;
            return 0;
        }
    return LM_E_NOT_FOUND;
}

// One uploaded thumbnail ("256", "1080", "orisize") into the item folder's part file under the
// worker's name: a JPEG copied, a PNG turned into JPEG. 1 placed, 0 none uploaded, or negative.
static int place_one(const std::string& strSource, const std::string& strItem, const std::string& strName)
{
    // When both a JPEG and a PNG of a size were uploaded, the JPEG is used.
    std::string jpeg = Lm_Path(strSource + "/" + strName + ".jpg");
    std::string png = Lm_Path(strSource + "/" + strName + ".png");
    std::string part = part_path(strItem, strName + ".jpg");
    if (access(jpeg.c_str(), F_OK) == 0) {
        Fd out(open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!out)
            return -errno;
        int rc = copy_over(jpeg, part);
        return rc < 0 ? rc : 1;
    }
    if (access(png.c_str(), F_OK) == 0) {
        // "[0]" takes only the first frame of the PNG. The "jpg:" prefix forces JPEG output into
        // the part file whatever its name ends with.
        int rc = run_tool({"/usr/bin/convert", png + "[0]", "-quality", "90", "jpg:" + part}, nullptr);
        return rc < 0 ? rc : 1;
    }
    // When no upload of this size exists, any placed thumbnail of that name is removed, so a
    // thumbnail from an earlier placement does not stay beside the new ones.
    unlink(Lm_Path(strItem + "/" + strName + ".jpg").c_str());
    return 0;
}

// Places a registration's uploaded thumbnails for its destination. The item is keyed and described
// by the inode, mtime and size of the file uploaded into the registration folder, not by the
// destination itself. Returns write_record's result or a negative code.
int Place_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner)
{
    std::string tmp;
    Upload_Registration reg;
    int rc = find_registration(pszDestination, pidOwner, tmp, reg);
    if (rc < 0)
        return rc;
    // The uploaded file is expected in the registration folder under the destination's base name.
    const char* name = strrchr(pszDestination, '/') + 1;
    struct stat st;
    if (lstat(Lm_Path(reg.folder + "/" + name).c_str(), &st) != 0)
        return -errno;
    // lstat does not follow links, so a symlink, folder or device found there is refused.
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    File_Facts facts;
    facts.inode = (long long)st.st_ino;
    facts.mtime = (long long)st.st_mtim.tv_sec;
    facts.size = (long long)st.st_size;
    // The kind is judged from the destination's name, not from the uploaded file.
    TN_File_Format_Type(pszDestination, nullptr, &facts.kind, nullptr);
    // The thumbnail folder lies at the volume root beside ".@tmp", e.g. "/vol/.@tmp" gives "/vol/"
    // TN_FOLDER_NAME.
    std::string folder = tmp.substr(0, tmp.size() - strlen("/.@tmp")) + "/" TN_FOLDER_NAME;
    std::string item = item_folder(folder, facts.inode);
    if ((rc = make_folder(folder)) < 0 || (rc = make_folder(item)) < 0)
        return rc;
    // The item is not ready while its parts change.
    unlink(Lm_Path(item + "/info.json").c_str());
    unlink(Lm_Path(item + "/failed").c_str());
    std::string source = reg.folder + "/" TN_UPLOAD_SUB_FOLDER;
    std::vector<std::string> names;
    // Sizes are placed in the order orisize, 1080, 256. The first failure stops the loop, and its
    // code goes to settle_parts, which gets 0 otherwise. names lists only the sizes that were
    // placed.
    for (const char* thumbnail : {"orisize", "1080", "256"}) {
        rc = place_one(source, item, thumbnail);
        if (rc < 0)
            break;
        if (rc == 1)
            names.push_back(std::string(thumbnail) + ".jpg");
    }
    rc = settle_parts(item, names, rc < 0 ? rc : 0);
    if (rc < 0)
        return rc;
    RAIIful_Json attribute(Json_From_File((source + "/attribute").c_str()));
    int width = 0, height = 0, orientation = 1;
    Json_Dict_Find_Int(attribute, "width", &width);
    Json_Dict_Find_Int(attribute, "height", &height);
    Json_Dict_Find_Int(attribute, "orientation", &orientation);
    // Writing info.json last closes the window opened by its removal above. A failed settle
    // returns before this, which leaves the item without info.json.
    return write_record(item + "/info.json", pszDestination, facts, width, height, orientation, true);
}

// Takes no lock. It removes the folder and record of the first registration of this destination,
// where owner 0 matches any owner. Returns LM_E_NOT_FOUND when there is none.
int Unregister_Thumbnail_Upload(const char* pszDestination, pid_t pidOwner)
{
    std::string tmp;
    Upload_Registration reg;
    int rc = find_registration(pszDestination, pidOwner, tmp, reg);
    if (rc < 0)
        return rc;
    drop_registration(reg);
    return 0;
}
