// The thumbnail queue: requests written whole and renamed into place, whole folder trees queued,
// a file's thumbnails and requests dropped, and the count still to make (see thumbnail.h).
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

using namespace thumbnail_store;

// Writes a queue entry whole under a temporary name and renames it into place, so a worker never
// reads half an entry. No fsync: a queue entry lost in a crash is asked for again by the next lookup.
static int write_queue_entry(const std::string& queue, const std::string& name, const char* pszPath)
{
    std::string temp = Lm_Path(queue + "/.q." + name + "." + std::to_string(getpid()));
    Fd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return -errno;
    fchmod(fd.get(), 0666);
    size_t length = strlen(pszPath);
    ssize_t written = write(fd.get(), pszPath, length);
    int rc = (written == (ssize_t)length) ? 0 : (written < 0 ? -errno : LM_E_IO);
    fd.reset();
    if (rc == 0 && rename(temp.c_str(), Lm_Path(queue + "/" + name).c_str()) != 0)
        rc = -errno;
    if (rc < 0)
        unlink(temp.c_str());
    return rc;
}

// Queues an entry ("<inode>" thumbnails, "<inode>.normal" a transcode) in a thumbnail folder.
int thumbnail_store::queue_file(const std::string& folder, const std::string& name, const char* pszPath)
{
    int rc = 0;
    if ((rc = make_folder(folder)) < 0 || (rc = make_folder(folder + "/queue")) < 0)
        return rc;
    return write_queue_entry(folder + "/queue", name, pszPath);
}

int Schedule_Thumbnail(const char* pszPath, _T_MEDIA_INFO_* ptMediaInfo)
{
    File_Facts facts;
    std::string folder;
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    if (ptMediaInfo) {
        ptMediaInfo->nKind = facts.kind;
        TN_File_Format_Type(pszPath, nullptr, &ptMediaInfo->nKind, ptMediaInfo->szFormat);
        ptMediaInfo->llInode = facts.inode;
    }
    return queue_file(folder, std::to_string(facts.inode), pszPath);
}

static bool walk_skips(const char* name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strncmp(name, ".@", 2) == 0 ||
           strncmp(name, "@Recycle", 8) == 0;
}

static int schedule_tree(const std::string& logical, int depth)
{
    if (depth > 64)
        return 0;
    Dir_Holder dir(opendir(Lm_Path(logical).c_str()));
    if (!dir)
        return -errno;
    int count = 0;
    while (struct dirent* ent = readdir(dir.get())) {
        if (walk_skips(ent->d_name))
            continue;
        std::string child = logical + "/" + ent->d_name;
        struct stat st;
        if (lstat(Lm_Path(child).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            int rc = schedule_tree(child, depth + 1);
            if (rc > 0)
                count += rc;
        } else if (S_ISREG(st.st_mode) && Schedule_Thumbnail(child.c_str(), nullptr) == 0) {
            ++count;
        }
    }
    return count;
}

int Schedule_Thumbnail_Folder(const char* pszFolder)
{
    if (!pszFolder)
        return LM_E_INVALID;
    std::string folder = pszFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return schedule_tree(folder, 0);
}

// The item folder holds only the worker's files, so everything in it goes.
static void remove_item(const std::string& item)
{
    std::string real = Lm_Path(item);
    Dir_Holder dir(opendir(real.c_str()));
    if (dir)
        while (struct dirent* ent = readdir(dir.get()))
            if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0)
                unlink((real + "/" + ent->d_name).c_str());
    rmdir(real.c_str());
}

int Free_Thumbnail(const char* pszPath)
{
    File_Facts facts;
    std::string folder;
    int rc = file_facts(pszPath, facts, folder);
    if (rc < 0)
        return rc;
    std::string name = std::to_string(facts.inode);
    unlink(Lm_Path(folder + "/queue/" + name).c_str());
    unlink(Lm_Path(folder + "/queue/" + name + TN_TRANSCODE_SUFFIX).c_str());
    remove_item(item_folder(folder, facts.inode));
    return 0;
}

int Stat_Thumbnail_Schedule(void* pReserved, long long* pllCount)
{
    (void)pReserved;
    if (!pllCount)
        return -22;
    long long count = 0;
    for (const std::string& folder : thumbnail_folders())
        count += (long long)(entry_names(folder + "/queue").size() + entry_names(folder + "/work").size());
    *pllCount = count;
    return 0;
}
