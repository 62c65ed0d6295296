// The thumbnail states of many files of one folder, their requests written together as one queue
// file linked under each inode (see Thumbnail_Folder_Queue in thumbnail.h).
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

Thumbnail_Folder_Queue::~Thumbnail_Folder_Queue()
{
    Flush();
    close_fds();
}

void Thumbnail_Folder_Queue::close_fds()
{
    if (fdQueue_ >= 0)
        close(fdQueue_);
    if (fdThumbnails_ >= 0)
        close(fdThumbnails_);
    fdQueue_ = fdThumbnails_ = -1;
}

int Thumbnail_Folder_Queue::Open(const char* pszFolder)
{
    Flush();
    close_fds();
    vClaimed_.clear();
    folder_.clear();
    if (!pszFolder)
        return LM_E_INVALID;
    std::string folder = pszFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    int rc = Thumbnail_Folder_Of_Path(folder.c_str(), thumbnails_);
    if (rc < 0)
        return rc;
    if ((rc = make_folder(thumbnails_)) < 0 || (rc = make_folder(thumbnails_ + "/queue")) < 0)
        return rc;
    fdThumbnails_ = open(Lm_Path(thumbnails_).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fdThumbnails_ < 0)
        return -errno;
    fdQueue_ = openat(fdThumbnails_, "queue", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fdQueue_ < 0) {
        rc = -errno;
        close_fds();
        return rc;
    }
    // Claims made after this are not seen: such a file may be queued once more, and is made twice.
    vClaimed_ = entry_names(thumbnails_ + "/work");
    folder_ = folder;
    return 0;
}

int Thumbnail_Folder_Queue::Ask(const char* pszName, const struct stat& st, int* pnWidth, int* pnHeight,
                                int* pnOrientation)
{
    int kind = TN_KIND_NONE;
    if (!pszName || TN_File_Format_Type(pszName, nullptr, &kind, nullptr) != 0 || kind == TN_KIND_NONE)
        return LM_E_INVALID;
    std::string path = folder_ + "/" + pszName;
    std::string inode = std::to_string((long long)st.st_ino);
    struct stat item;
    // Without an item folder there is neither a thumbnail nor a failure record; a file that has
    // one (or a folder that could not be opened) is looked up alone.
    if (folder_.empty() || fstatat(fdThumbnails_, inode.c_str(), &item, 0) == 0 || errno != ENOENT) {
        libapp::Thumbnail handle;
        int rc = handle.Thumbnail_Status_and_File_Info_with_Physical_Path(path.c_str(), pnWidth, pnHeight,
                                                                          pnOrientation);
        if (rc != TN_STATUS_NONE)
            return rc;
        Schedule_Thumbnail(path.c_str(), nullptr);  // a request not written is asked for again
        return TN_STATUS_MAKING;
    }
    if (std::binary_search(vClaimed_.begin(), vClaimed_.end(), inode))
        return TN_STATUS_MAKING;
    vRequests_.push_back(Request{(long long)st.st_ino, std::move(path)});
    if (vRequests_.size() >= TN_FOLDER_QUEUE_BATCH)
        Flush();
    return TN_STATUS_MAKING;
}

// One queue file holds every request of the batch; it is linked under each inode's name, so a
// worker claims each entry alone as before. An inode already queued keeps its entry (the link
// fails): the file was queued before, as a single file's lookup would have found.
int Thumbnail_Folder_Queue::Flush()
{
    if (vRequests_.empty())
        return 0;
    std::vector<Request> requests;
    requests.swap(vRequests_);
    if (fdQueue_ < 0)
        return LM_E_INVALID;
    std::string records;
    for (const Request& request : requests) {
        records += std::to_string(request.llInode);
        records += '\0';
        records += request.strPath;
        records += '\0';
    }
    static unsigned int serial = 0;
    std::string temp = ".q.b." + std::to_string(getpid()) + "." + std::to_string(++serial);
    Fd fd(openat(fdQueue_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd)
        return -errno;
    fchmod(fd.get(), 0666);
    ssize_t written = write(fd.get(), records.data(), records.size());
    int rc = (written == (ssize_t)records.size()) ? 0 : (written < 0 ? -errno : LM_E_IO);
    if (close(fd.release()) != 0 && rc == 0)
        rc = -errno;
    for (size_t i = 0; rc == 0 && i < requests.size(); ++i) {
        std::string name = std::to_string(requests[i].llInode);
        if (linkat(fdQueue_, temp.c_str(), fdQueue_, name.c_str(), 0) != 0 && errno != EEXIST)
            rc = -errno;
    }
    unlinkat(fdQueue_, temp.c_str(), 0);
    return rc;
}
