// The layout of a volume's thumbnail folder, shared by the thumbnail files: a media file's facts,
// its item folder and records, the lists of queue and work entries (see thumbnail_store.h).
#include "host/thumbnail_store.h"

#include "base/holders.h"
#include "base/result_codes.h"
#include "base/root_path.h"
#include "host/json_layer.h"
#include "host/media_format.h"
#include "host/thumbnail.h"

#include <dirent.h>
#include <fcntl.h>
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

namespace thumbnail_store {

size_t storage_prefix(const std::string& path)
{
    static const char volmain[] = "/volmain";
    if (path.compare(0, sizeof volmain - 1, volmain) == 0 &&
        (path.size() == sizeof volmain - 1 || path[sizeof volmain - 1] == '/'))
        return sizeof volmain - 1;
    size_t n = 0;
    if (path.compare(0, 7, "/volume") == 0)
        n = 7;
    else if (path.compare(0, 8, "/archive") == 0)
        n = 8;
    else
        return 0;
    size_t digits = n;
    while (digits < path.size() && isdigit((unsigned char)path[digits]))
        ++digits;
    if (digits == n || (digits < path.size() && path[digits] != '/'))
        return 0;
    return digits;
}

bool all_digits(const char* name)
{
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p)
        if (!isdigit((unsigned char)*p))
            return false;
    return true;
}

int make_folder(const std::string& logical)
{
    std::string real = Lm_Path(logical);
    if (mkdir(real.c_str(), 0777) == 0) {
        chmod(real.c_str(), 0777);  // callers that switched to a user queue too
        return 0;
    }
    return errno == EEXIST ? 0 : -errno;
}

// The facts of a media file and its volume's thumbnail folder. 0, -2, -22, -errno.
int file_facts(const char* pszPath, File_Facts& facts, std::string& folder)
{
    if (!pszPath)
        return LM_E_INVALID;
    struct stat st;
    if (stat(Lm_Path(pszPath).c_str(), &st) != 0)
        return errno == ENOTDIR ? LM_E_NOT_FOUND : -errno;
    if (!S_ISREG(st.st_mode))
        return LM_E_INVALID;
    if (TN_File_Format_Type(pszPath, nullptr, &facts.kind, nullptr) != 0 || facts.kind == TN_KIND_NONE)
        return LM_E_INVALID;
    int rc = Thumbnail_Folder_Of_Path(pszPath, folder);
    if (rc < 0)
        return rc;
    facts.inode = (long long)st.st_ino;
    facts.mtime = (long long)st.st_mtim.tv_sec;
    facts.size = (long long)st.st_size;
    return 0;
}

std::string item_folder(const std::string& folder, long long inode)
{
    return folder + "/" + std::to_string(inode);
}

// True when a record of info.json or failed names this very content.
bool same_content(json_object* record, const File_Facts& facts)
{
    int64_t mtime = -1, size = -1;
    return record && Json_Dict_Find_Int64(record, "mtime", &mtime) == 0 &&
           Json_Dict_Find_Int64(record, "size", &size) == 0 && mtime == facts.mtime &&
           size == facts.size;
}

bool exists(const std::string& logical)
{
    return access(Lm_Path(logical).c_str(), F_OK) == 0;
}

// A link named after a size whose target is the number, put in place by a rename so that a reader
// finds the old link or the new one.
static int write_size_link(const std::string& item, const char* name, int value)
{
    std::string link = Lm_Path(item + "/" + name);
    std::string temp = Lm_Path(item + "/." + name + ".part");
    unlink(temp.c_str());
    if (symlink(std::to_string(value).c_str(), temp.c_str()) != 0)
        return -errno;
    if (rename(temp.c_str(), link.c_str()) != 0) {
        int rc = -errno;
        unlink(temp.c_str());
        return rc;
    }
    return 0;
}

int write_record(const std::string& logical, const std::string& source, const File_Facts& facts,
                        int width, int height, int orientation, bool blInfo)
{
    RAIIful_Json record(Json_Dict_Init());
    if (!record)
        return LM_E_NO_MEMORY;
    if (blInfo) {
        std::string item = logical.substr(0, logical.rfind('/'));
        int rc = write_size_link(item, "width", width);
        if (rc == 0)
            rc = write_size_link(item, "height", height);
        if (rc < 0)
            return rc;
        Json_Dict_Add_Str(record, "path", source.c_str());
        Json_Dict_Add_Int(record, "kind", facts.kind);
        Json_Dict_Add_Int(record, "width", width);
        Json_Dict_Add_Int(record, "height", height);
        Json_Dict_Add_Int(record, "orientation", orientation);
    }
    Json_Dict_Add_Int64(record, "mtime", facts.mtime);
    Json_Dict_Add_Int64(record, "size", facts.size);
    return Json_To_File(logical.c_str(), record, 0644);
}

// Thumbnail folders of every storage that has one.
std::vector<std::string> thumbnail_folders()
{
    std::vector<std::string> folders;
    Dir_Holder top(opendir(Lm_Path("/").c_str()));
    if (!top)
        return folders;
    while (struct dirent* ent = readdir(top.get())) {
        std::string storage = std::string("/") + ent->d_name;
        if (storage_prefix(storage) != storage.size())
            continue;
        std::string folder = storage + "/" TN_FOLDER_NAME;
        if (exists(folder + "/queue"))
            folders.push_back(folder);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A transcode entry's name: "<inode>.normal".
bool transcode_entry(const char* name)
{
    const char* dot = strchr(name, '.');
    return dot && strcmp(dot, TN_TRANSCODE_SUFFIX) == 0 && all_digits(std::string(name, dot).c_str());
}

// The entry names of one of a thumbnail folder's lists ("queue", "work") that pass is_entry, sorted.
std::vector<std::string> entry_names(const std::string& list, bool (*is_entry)(const char*))
{
    std::vector<std::string> names;
    Dir_Holder dir(opendir(Lm_Path(list).c_str()));
    if (!dir)
        return names;
    while (struct dirent* ent = readdir(dir.get()))
        if (is_entry(ent->d_name))  // atomic-write temporaries and strays are not entries
            names.push_back(ent->d_name);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> queue_names(const std::string& folder,
                                            bool (*is_entry)(const char*))
{
    return entry_names(folder + "/queue", is_entry);
}

// Copies a file's bytes over another file, which keeps its inode. 0 or -errno.
int copy_over(const std::string& realFrom, const std::string& realTo)
{
    Fd in(open(realFrom.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return -errno;
    Fd out(open(realTo.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!out)
        return -errno;
    int rc = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            rc = n < 0 ? -errno : 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out.get(), buf + done, (size_t)(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                rc = -errno;
                break;
            }
            done += w;
        }
        if (rc < 0)
            break;
    }
    // A failed close can be the first report of a failed write.
    if (close(out.release()) != 0 && rc == 0)
        rc = -errno;
    return rc;
}

} // namespace thumbnail_store

using namespace thumbnail_store;

int Thumbnail_Folder_Of_Path(const char* pszPath, std::string& strFolder)
{
    if (!pszPath)
        return LM_E_INVALID;
    std::string resolved;
    int rc = Lm_Realpath(pszPath, resolved);
    if (rc < 0)
        return rc;
    size_t n = storage_prefix(resolved);
    if (n == 0)
        return LM_E_INVALID;
    strFolder = resolved.substr(0, n) + "/" TN_FOLDER_NAME;
    return 0;
}
