// The host's content-event service: libvisara loaded at run time, one event sent by hand, and an
// inotify watcher that pairs moves, remembers inodes of vanished paths and calls the dispatcher.
#include "event_tool.h"

#include "visara_loader.h"

#include "content_event.h"
#include "conf_file.h"
#include "host_util.h"
#include "root_path.h"
#include "shares.h"
#include "accounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

using libcontent::PT_EVENT;

// The settings file of the library and its shared section, whose "path" lists every media source.
#define EVENT_TOOL_SETTINGS LM_INSTALL_ROOT "/etc/setting.conf"
#define EVENT_TOOL_SETTINGS_SECTION "@General"
// Name of the folder looked for under each home folder by media_source_folders; it becomes a media
// source only when it exists there as a real directory.
#define EVENT_TOOL_ZEDUZOV "ZeDuzov"
// A move-from half whose move-to half has not come within this time moved out of the watched trees.
#define EVENT_TOOL_PAIR_WAIT_MSEC 150

namespace {

// ---------------------------------------------------------------------------------------------
// libvisara
// ---------------------------------------------------------------------------------------------

class Visara {
public:
    // 0, or -1 with the reason on standard error.
    int Load()
    {
        // When lib_ did not load, no symbol is looked up and all three function pointers stay
        // null.
        if (!lib_.Loaded())
            return -1;
        // Each export is looked up by its mangled name from content_event.h; Copy_Event is not
        // looked up, so only three pointers are kept.
        pfnSync = lib_.Find<libcontent::PFN_Sync_LM_Database_Event>(LM_SYM_SYNC_LM_DATABASE_EVENT);
        pfnInitialize = lib_.Find<libcontent::PFN_Initialize_Event>(LM_SYM_INITIALIZE_EVENT);
        pfnRelease = lib_.Find<libcontent::PFN_Release_Event>(LM_SYM_RELEASE_EVENT);
        // All three must be found: a partial load is refused, so after Load returns 0 any of the
        // pointers may be called.
        return pfnSync && pfnInitialize && pfnRelease ? 0 : -1;
    }

    libcontent::PFN_Sync_LM_Database_Event pfnSync = nullptr;
    libcontent::PFN_Initialize_Event pfnInitialize = nullptr;
    libcontent::PFN_Release_Event pfnRelease = nullptr;

private:
    Visara_Library lib_;
};

// One malloc'd event record, freed through the library's Release_Event.
class Event_Record {
public:
    // On malloc failure p_ stays null and Get returns null, which every caller checks.
    // Initialize_Event runs first, so the kind, cookie, inode, time and path set after it take
    // precedence over whatever it put in those fields.
    Event_Record(const Visara& lib, unsigned int kind, const std::string& path, uint64_t inode,
                 uint32_t cookie = 0)
        : lib_(lib)
    {
        p_ = static_cast<PT_EVENT>(malloc(sizeof(libcontent::_file_event_)));
        if (!p_)
            return;
        lib.pfnInitialize(p_);
        p_->idEventType = kind;
        p_->idCookie = cookie;
        p_->idInode = inode;
        p_->tEventTime = time(nullptr);
        // snprintf with "%s" copies the path as text and cuts it to 8195 bytes plus NUL; Send and
        // Hostctl_Event refuse paths of LM_EVENT_PATH_SIZE bytes or more beforehand, so their
        // paths arrive whole.
        snprintf(p_->szFilePath, sizeof p_->szFilePath, "%s", path.c_str());
    }
    // The record goes back through the library's Release_Event rather than free, as the class
    // comment requires.
    ~Event_Record()
    {
        if (p_)
            lib_.pfnRelease(p_);
    }
    // A copy would hand the same record to Release_Event twice.
    Event_Record(const Event_Record&) = delete;
    Event_Record& operator=(const Event_Record&) = delete;
    PT_EVENT Get() const { return p_; }

private:
    // Only a reference is kept, so the Visara must outlive every record made from it.
    const Visara& lib_;
    PT_EVENT p_ = nullptr;
};

// Strict decimal parse: null, empty or signed text, trailing characters, overflow and values above
// max all give false and leave value untouched. With max UINT32_MAX, "42" gives 42, while "42x"
// and "4294967296" give false.
bool parse_unsigned(const char* text, unsigned long long max, unsigned long long& value)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    // strtoull sets errno only on failure, so it is cleared first to tell an ERANGE overflow from
    // a leftover error.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno || !end || *end || v > max)
        return false;
    value = v;
    return true;
}

// The logical form of a path given on the command line (a rooted path is accepted too).
std::string logical_arg(const char* text)
{
    std::string path = Lm_Unroot(text);
    // Trailing slashes of the Lm_Unroot result are cut but a lone "/" is kept: "/volume1/Photos//"
    // becomes "/volume1/Photos".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Kinds whose record must carry the inode of something that may no longer exist.
bool needs_inode(unsigned int kind)
{
    // These kinds are about an object gone from its path, so lstat cannot supply the inode;
    // Hostctl_Event then insists on --inode.
    switch (kind) {
    case libcontent::idDelete:
    case libcontent::idDeleteSelf:
    case libcontent::idMoveFrom:
    case libcontent::idMoveOut:
    case libcontent::idFolderDelete:
    case libcontent::idFolderMoveFrom:
    case libcontent::idFolderMoveOut:
        return true;
    default:
        return false;
    }
}

// Exit status 2 marks a bad command line, apart from 1 (a failure) and 3 (libvisara not loaded) in
// the handlers.
int usage(const char* text)
{
    fprintf(stderr, "hostctl: %s\n", text);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// The watcher
// ---------------------------------------------------------------------------------------------

int g_stop_pipe_write = -1;
// Written by the signal handler and read by the watch loop; volatile sig_atomic_t keeps that write
// visible and whole.
volatile sig_atomic_t g_stop = 0;

// Self-pipe: the byte written wakes the poll in Hostctl_Watch. errno is saved and restored so the
// interrupted code sees its own value; a failed write is ignored, since a byte already waiting in
// the pipe wakes poll just as well.
void on_stop_signal(int)
{
    g_stop = 1;
    if (g_stop_pipe_write >= 0) {
        int saved = errno;
        ssize_t n = write(g_stop_pipe_write, "x", 1);
        (void)n;
        errno = saved;
    }
}

// SIGTERM and SIGINT end the watch loop; the previous handlers come back afterwards.
class Stop_Signals {
public:
    Stop_Signals()
    {
        // The pipe is non-blocking so the handler's write can never block on a full pipe. On
        // failure both ends are -1 and no handler is installed; Hostctl_Watch checks Read_End.
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            fds_[0] = fds_[1] = -1;
            return;
        }
        // g_stop is reset so a stop from an earlier run cannot end this loop, and the write end is
        // published before sigaction so a signal arriving right after installation already finds
        // the pipe.
        g_stop = 0;
        g_stop_pipe_write = fds_[1];
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop_signal;
        // The library's calls in progress go on undisturbed; the loop wakes through the pipe.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        // The previous handlers are kept for the destructor to put back.
        sigaction(SIGTERM, &sa, &old_term_);
        sigaction(SIGINT, &sa, &old_int_);
    }
    ~Stop_Signals()
    {
        // Nothing was installed when the pipe failed, so there is nothing to restore.
        if (fds_[0] < 0)
            return;
        // Handlers are restored first and the write end forgotten before the close, so
        // on_stop_signal never writes to a closed or reused descriptor.
        sigaction(SIGTERM, &old_term_, nullptr);
        sigaction(SIGINT, &old_int_, nullptr);
        g_stop_pipe_write = -1;
        close(fds_[0]);
        close(fds_[1]);
    }
    Stop_Signals(const Stop_Signals&) = delete;
    Stop_Signals& operator=(const Stop_Signals&) = delete;
    int Read_End() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
    struct sigaction old_term_ {};
    struct sigaction old_int_ {};
};

// Owns one descriptor; a negative value means none, so the result of a failed inotify_init1 can be
// wrapped and checked.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// "/volume1" of "/volume1/Photos/a.jpg"; "" for a path on no storage.
std::string storage_of(const std::string& path)
{
    // Only paths starting "/volume" or "/archive" have a storage; it ends at the second slash, or
    // is the whole path when there is none: "/volume1" gives "/volume1".
    if (path.compare(0, 7, "/volume") != 0 && path.compare(0, 8, "/archive") != 0)
        return "";
    return path.substr(0, path.find('/', 1));
}

bool under(const std::string& path, const std::string& folder)
{
    // Strict descendant test: "/a/b" is under "/a", while "/ab" and "/a" itself are not.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Folders the service never reports: recycle bins, the host's own ".@" folders, lost+found.
bool is_excluded_folder(const char* name)
{
    // Used both by Add_Tree and Handle, so an excluded folder is neither watched nor reported.
    return strcmp(name, HOST_RECYCLE_BIN_NAME) == 0 || strncmp(name, ".@", 2) == 0 || strcmp(name, "lost+found") == 0;
}

// IN_ONLYDIR makes adding a watch fail on a non-folder, IN_DONT_FOLLOW keeps symlinks unfollowed,
// IN_EXCL_UNLINK drops events of unlinked children. IN_CLOSE_WRITE reports a file once its writer
// closes it.
const uint32_t WATCH_MASK = IN_CREATE | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DONT_FOLLOW |
                            IN_ONLYDIR | IN_EXCL_UNLINK;

class Watcher {
public:
    // The inotify descriptor stays owned by the caller's Fd; the Watcher only uses it.
    Watcher(const Visara& lib, int fdInotify) : lib_(lib), fd_(fdInotify) {}

    // Watches a folder tree and remembers the inode of everything in it. The number of folders.
    size_t Add_Tree(const std::string& path)
    {
        struct stat st;
        // lstat, so a symlink to a folder is not followed; a missing or non-folder path counts 0
        // folders.
        if (lstat(Lm_Path(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return 0;
        // Paths are kept in logical form everywhere; Lm_Path is applied only for system calls.
        int wd = inotify_add_watch(fd_, Lm_Path(path).c_str(), WATCH_MASK);
        if (wd < 0) {
            fprintf(stderr, "hostctl: cannot watch %s: %s\n", path.c_str(), strerror(errno));
            return 0;
        }
        // inotify gives the same descriptor for a folder already watched, so adding a tree again
        // overwrites its path rather than adding an entry.
        wd_path_[wd] = path;
        entries_[path] = {(uint64_t)st.st_ino, true};
        size_t count = 1;
        DIR* dir = opendir(Lm_Path(path).c_str());
        if (!dir)
            return count;
        // Subfolders are collected and recursed into only after closedir, so one directory stream
        // is open at a time however deep the tree.
        std::vector<std::string> subfolders;
        while (struct dirent* de = readdir(dir)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
                continue;
            // The root "/" is joined without a second slash: "/" and "x" give "/x".
            std::string child = path == "/" ? "/" + std::string(de->d_name) : path + "/" + de->d_name;
            struct stat cst;
            if (lstat(Lm_Path(child).c_str(), &cst) != 0)
                continue;
            if (S_ISDIR(cst.st_mode)) {
                if (!is_excluded_folder(de->d_name))
                    subfolders.push_back(child);
            } else {
                // Files are remembered with their inode so a later delete or move can still report
                // it after the file is gone.
                entries_[child] = {(uint64_t)cst.st_ino, false};
            }
        }
        closedir(dir);
        for (const std::string& sub : subfolders)
            count += Add_Tree(sub);
        return count;
    }

    // Reads and handles what inotify has; false when the descriptor failed.
    bool Read_Events()
    {
        // Aligned for inotify_event records; the descriptor is non-blocking, so the loop reads
        // until EAGAIN.
        alignas(struct inotify_event) char buffer[64 * 1024];
        for (;;) {
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                // EAGAIN means all pending events were drained: success. Any other error gives
                // false, leaving errno for the caller's message.
                return errno == EAGAIN;
            }
            if (n == 0)
                return true;
            for (char* p = buffer; p < buffer + n;) {
                const struct inotify_event* ev = reinterpret_cast<const struct inotify_event*>(p);
                Handle(ev);
                // Each record is followed by a name of ev->len bytes, padding included.
                p += sizeof(struct inotify_event) + ev->len;
            }
        }
    }

    // Move-from halves left alone long enough moved out of the watched trees (all of them with
    // blAll, at the end).
    void Flush_Pending(bool blAll)
    {
        // Ticks are 32-bit and compared by unsigned difference, which survives wrap-around: now 5
        // and uiTick 4294967290 give 11 ms.
        uint32_t now = Get_Tick_Count();
        for (size_t i = 0; i < pending_.size();) {
            // i is advanced only for halves kept; after an erase the next half has moved into slot
            // i.
            if (!blAll && now - pending_[i].uiTick < EVENT_TOOL_PAIR_WAIT_MSEC) {
                ++i;
                continue;
            }
            Pending out = pending_[i];
            pending_.erase(pending_.begin() + (long)i);
            // The object left the watched trees, so its entries and the watches of its folders go
            // before the move-out is reported.
            Forget(out.strPath, true);
            Send(out.blDir ? libcontent::idFolderMoveOut : libcontent::idMoveOut, out.strPath, out.uiInode);
        }
    }

    bool Has_Pending() const { return !pending_.empty(); }
    void Set_Overflow_Path(const std::string& path) { overflow_path_ = path; }

private:
    // What is known of one logical path: its inode and whether it is a folder.
    struct Entry {
        uint64_t uiInode = 0;
        bool blDir = false;
    };
    // A move-from half waiting for the move-to half with the same cookie; uiTick is when it
    // arrived.
    struct Pending {
        uint32_t uiCookie;
        std::string strPath;
        bool blDir;
        uint64_t uiInode;
        uint32_t uiTick;
    };

    // Sends one event, or a pair for a move, and prints a line with the library's result. Returns
    // -75 for a path too long for the record, -12 when a record cannot be made, otherwise the
    // result of Sync_LM_Database_Event.
    int Send(unsigned int kind, const std::string& path, uint64_t inode, const std::string* toPath = nullptr,
             uint64_t toInode = 0, uint32_t cookie = 0)
    {
        if (path.size() >= LM_EVENT_PATH_SIZE || (toPath && toPath->size() >= LM_EVENT_PATH_SIZE)) {
            fprintf(stderr, "hostctl: path too long for an event: %s\n", path.c_str());
            return -75;
        }
        Event_Record event(lib_, kind, path, inode, cookie);
        if (!event.Get())
            return -12;
        int rc;
        if (toPath) {
            // The to-half's kind follows the from-half: 20 (folder move-from) gives 21, any other
            // kind gives 6.
            unsigned int toKind = kind == libcontent::idFolderMoveFrom ? libcontent::idFolderMoveTo : libcontent::idMoveTo;
            Event_Record to(lib_, toKind, *toPath, toInode, cookie);
            if (!to.Get())
                return -12;
            rc = lib_.pfnSync(event.Get(), to.Get());
            printf("%u %s %llu -> %s %llu: %d\n", kind, path.c_str(), (unsigned long long)inode, toPath->c_str(),
                   (unsigned long long)toInode, rc);
        } else {
            rc = lib_.pfnSync(event.Get(), nullptr);
            printf("%u %s %llu: %d\n", kind, path.c_str(), (unsigned long long)inode, rc);
        }
        fflush(stdout);
        return rc;
    }

    uint64_t Known_Inode(const std::string& path) const
    {
        // 0 stands for an unknown path; the delete handling then sends nothing.
        auto it = entries_.find(path);
        return it == entries_.end() ? 0 : it->second.uiInode;
    }

    // Drops what is remembered of a path and everything below it (and the watches there when
    // blUnwatch: a folder that left the watched trees must not report under its old name).
    void Forget(const std::string& path, bool blUnwatch)
    {
        entries_.erase(path);
        created_.erase(path);
        // Every key starting "path/" sorts contiguously from path + "/", so the scan stops at the
        // first key not under path.
        for (auto it = entries_.lower_bound(path + "/"); it != entries_.end() && under(it->first, path);)
            it = entries_.erase(it);
        for (auto it = created_.lower_bound(path + "/"); it != created_.end() && under(*it, path);)
            it = created_.erase(it);
        // wd_path_ is keyed by descriptor, so the folders below path need a full scan.
        for (auto it = wd_path_.begin(); it != wd_path_.end();) {
            if (it->second == path || under(it->second, path)) {
                // Without blUnwatch only the map entry goes; for a deleted folder the kernel drops
                // the watch itself and its IN_IGNORED then finds nothing left.
                if (blUnwatch)
                    inotify_rm_watch(fd_, it->first);
                it = wd_path_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder or file renamed inside the watched trees: everything remembered moves along.
    void Rename(const std::string& from, const std::string& to)
    {
        // Renamed entries are gathered and inserted after the scan so it never visits keys it just
        // made: with from "/v/a" and to "/v/b", "/v/a/x.jpg" becomes "/v/b/x.jpg".
        std::map<std::string, Entry> moved;
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->first == from || under(it->first, from)) {
                moved[to + it->first.substr(from.size())] = it->second;
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& item : moved)
            entries_[item.first] = item.second;
        std::set<std::string> created;
        for (auto it = created_.begin(); it != created_.end();) {
            if (*it == from || under(*it, from)) {
                created.insert(to + it->substr(from.size()));
                it = created_.erase(it);
            } else {
                ++it;
            }
        }
        created_.insert(created.begin(), created.end());
        // Watch paths are rewritten in place so later events under the moved folder carry the new
        // names.
        for (auto& item : wd_path_)
            if (item.second == from || under(item.second, from))
                item.second = to + item.second.substr(from.size());
    }

    void Handle(const struct inotify_event* ev)
    {
        // Events were lost: one idOverflow is sent with the first root's path, and the remembered
        // state is kept as it is.
        if (ev->mask & IN_Q_OVERFLOW) {
            Send(libcontent::idOverflow, overflow_path_, 0);
            return;
        }
        // The kernel dropped this watch, so its descriptor must no longer map to a path.
        if (ev->mask & IN_IGNORED) {
            wd_path_.erase(ev->wd);
            return;
        }
        auto folder = wd_path_.find(ev->wd);
        // Events without a name concern a watched folder itself; only events about its children
        // are handled.
        if (folder == wd_path_.end() || ev->len == 0 || ev->name[0] == '\0')
            return;
        std::string path = folder->second == "/" ? "/" + std::string(ev->name) : folder->second + "/" + ev->name;
        bool blDir = (ev->mask & IN_ISDIR) != 0;
        if (blDir && is_excluded_folder(ev->name))
            return;

        // A new file is not reported yet but marked in created_, so its close after writing
        // decides. A new folder is watched at once, its contents remembered, and it is reported
        // now.
        if (ev->mask & IN_CREATE) {
            struct stat st;
            if (lstat(Lm_Path(path).c_str(), &st) != 0)
                return;
            if (blDir) {
                Add_Tree(path);
                Send(libcontent::idFolderCreate, path, (uint64_t)st.st_ino);
            } else {
                entries_[path] = {(uint64_t)st.st_ino, false};
                created_.insert(path);
            }
            return;
        }
        if (ev->mask & IN_CLOSE_WRITE) {
            struct stat st;
            if (lstat(Lm_Path(path).c_str(), &st) != 0)
                return;
            // Written for the first time (or replaced under the same name): a new file. A known
            // file written again: modified, so its row keeps what users gave it.
            auto known = entries_.find(path);
            // created_.erase is the first operand, so it always runs and clears the mark. A known
            // file whose inode changed, say from 10 to 12, is reported as idCreate.
            bool blNew = created_.erase(path) > 0 || known == entries_.end() ||
                         known->second.uiInode != (uint64_t)st.st_ino;
            entries_[path] = {(uint64_t)st.st_ino, false};
            Send(blNew ? libcontent::idCreate : libcontent::idModified, path, (uint64_t)st.st_ino);
            return;
        }
        if (ev->mask & IN_DELETE) {
            // The inode is read before Forget erases it; a path never remembered sends nothing.
            uint64_t inode = Known_Inode(path);
            Forget(path, false);
            if (inode)
                Send(blDir ? libcontent::idFolderDelete : libcontent::idDelete, path, inode);
            return;
        }
        if (ev->mask & IN_MOVED_FROM) {
            // The half waits for a move-to with the same cookie, or for Flush_Pending to report it
            // as a move out after 150 ms.
            pending_.push_back({ev->cookie, path, blDir, Known_Inode(path), Get_Tick_Count()});
            return;
        }
        if (ev->mask & IN_MOVED_TO) {
            struct stat st;
            // The target is looked at now; when it is already gone its inode is 0 and an unpaired
            // half is dropped.
            bool blExists = lstat(Lm_Path(path).c_str(), &st) == 0;
            uint64_t toInode = blExists ? (uint64_t)st.st_ino : 0;
            // The first waiting half with this cookie is taken and removed, so it cannot be paired
            // twice.
            for (size_t i = 0; i < pending_.size(); ++i) {
                if (pending_[i].uiCookie != ev->cookie)
                    continue;
                Pending from = pending_[i];
                pending_.erase(pending_.begin() + (long)i);
                Moved(from, path, blDir, toInode);
                return;
            }
            // Moved in from outside the watched trees.
            if (!blExists)
                return;
            // Moved in from outside: a folder is watched with all it holds and reported as
            // idFolderMoveTo, a file remembered and reported as idMoveTo.
            if (blDir) {
                Add_Tree(path);
                Send(libcontent::idFolderMoveTo, path, toInode);
            } else {
                entries_[path] = {toInode, false};
                Send(libcontent::idMoveTo, path, toInode);
            }
        }
    }

    void Moved(const Pending& from, const std::string& to, bool blDir, uint64_t toInode)
    {
        // Whatever replaced the target before is gone; the moved object takes its place.
        if (entries_.count(to))
            Forget(to, true);
        Rename(from.strPath, to);
        // Rename comes first, so the remembered state follows the move however the event is then
        // reported.
        if (storage_of(from.strPath) != storage_of(to)) {
            // Possible only in a test tree on one file system: on the appliance a move between
            // storages is a copy, so it is reported as one.
            Send(blDir ? libcontent::idFolderDelete : libcontent::idDelete, from.strPath, from.uiInode);
            Send(blDir ? libcontent::idFolderCreate : libcontent::idCreate, to, toInode);
            return;
        }
        // Both halves go in one call, sharing the move's cookie.
        Send(blDir ? libcontent::idFolderMoveFrom : libcontent::idMoveFrom, from.strPath, from.uiInode, &to, toInode,
             from.uiCookie);
    }

    const Visara& lib_;
    int fd_;
    // Descriptor of each watch to the logical path of its folder.
    std::map<int, std::string> wd_path_;
    std::map<std::string, Entry> entries_;
    // Files created and not yet closed after writing; their first IN_CLOSE_WRITE reports idCreate.
    std::set<std::string> created_;
    std::vector<Pending> pending_;
    // Path of the first root, carried by idOverflow events.
    std::string overflow_path_;
};

// The media sources: the shares in "path" of the settings' shared section, and every user's
// ZeDuzov folder. 0, or -1 when the settings cannot be read.
int media_source_folders(std::vector<std::string>& folders)
{
    RAIIful_Char_Pointer text;
    // The "path" value, fetched as a malloc'd copy, is parsed below as a JSON array of share
    // names.
    int rc = Get_Conf_File_String_Value(EVENT_TOOL_SETTINGS, EVENT_TOOL_SETTINGS_SECTION, "path", text.Out());
    if (rc < 0 || !text.Get()) {
        fprintf(stderr, "hostctl: no media sources in %s (%d)\n", EVENT_TOOL_SETTINGS, rc);
        return -1;
    }
    json_object* list = json_tokener_parse(text.Get());
    if (!list || !json_object_is_type(list, json_type_array)) {
        // json_object_put accepts null, so one call covers both a parse failure and a non-array
        // value.
        json_object_put(list);
        fprintf(stderr, "hostctl: the media sources of %s are no list\n", EVENT_TOOL_SETTINGS);
        return -1;
    }
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        const char* share = json_object_get_string(json_object_array_get_idx(list, i));
        // "Home" is skipped in any case; home folders come in below through their ZeDuzov folders.
        if (!share || !*share || strcasecmp(share, "Home") == 0)
            continue;
        char folder[4096];
        // A share whose path cannot be found is skipped without a message.
        if (Get_Share_Path(share, folder, sizeof folder) == 0)
            folders.push_back(folder);
    }
    json_object_put(list);
    DIR* homes = opendir(Lm_Path(HOST_HOME_ROOT).c_str());
    if (homes) {
        while (struct dirent* de = readdir(homes)) {
            // Skips ".", ".." and hidden entries.
            if (de->d_name[0] == '.')
                continue;
            // String-literal concatenation: for the entry "u1" the path is HOST_HOME_ROOT
            // "/u1/ZeDuzov".
            std::string zeduzov = std::string(HOST_HOME_ROOT "/") + de->d_name + "/" EVENT_TOOL_ZEDUZOV;
            struct stat st;
            if (lstat(Lm_Path(zeduzov).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                folders.push_back(zeduzov);
        }
        closedir(homes);
    }
    return 0;
}

}  // namespace

// Options may appear anywhere among the positionals; argv[i][2] == 't' tells "--to-inode" from
// "--inode". Exit status: 2 for a bad command line, 3 when libvisara does not load, 1 when the
// library returns a negative result, otherwise 0.
int Hostctl_Event(int argc, char** argv)
{
    std::vector<const char*> positional;
    bool blInode = false, blToInode = false;
    unsigned long long inode = 0, toInode = 0;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--inode") == 0 || strcmp(argv[i], "--to-inode") == 0) {
            bool blTo = argv[i][2] == 't';
            if (i + 1 >= argc || !parse_unsigned(argv[i + 1], UINT64_MAX, blTo ? toInode : inode))
                return usage("--inode and --to-inode take a number");
            (blTo ? blToInode : blInode) = true;
            ++i;
        } else {
            positional.push_back(argv[i]);
        }
    }
    // KIND PATH, plus MOVE-TO-PATH for a move.
    if (positional.size() < 2 || positional.size() > 3)
        return usage("usage: event KIND PATH [--inode N] [MOVE-TO-PATH] [--to-inode N]");
    unsigned long long kind = 0;
    // Any 32-bit number is accepted as KIND; only the move kinds are checked here.
    if (!parse_unsigned(positional[0], UINT32_MAX, kind))
        return usage("KIND is a number");
    std::string path = logical_arg(positional[1]);
    if (path.size() >= LM_EVENT_PATH_SIZE)
        return usage("PATH is too long");
    bool blMove = positional.size() == 3;
    if (blMove && kind != libcontent::idMoveFrom && kind != libcontent::idFolderMoveFrom)
        return usage("a MOVE-TO-PATH goes with kind 5 or 20 only");
    std::string toPath = blMove ? logical_arg(positional[2]) : "";
    if (toPath.size() >= LM_EVENT_PATH_SIZE)
        return usage("MOVE-TO-PATH is too long");

    struct stat st;
    // Without --inode the inode comes from lstat; a missing path leaves inode 0, allowed only for
    // kinds that do not need one.
    if (!blInode) {
        if (lstat(Lm_Path(path).c_str(), &st) == 0)
            inode = st.st_ino;
        else if (needs_inode((unsigned int)kind))
            return usage("PATH does not exist: give its inode with --inode");
    }
    // The to-inode is looked up only when not given and the target exists; otherwise it stays 0.
    if (blMove && !blToInode && lstat(Lm_Path(toPath).c_str(), &st) == 0)
        toInode = st.st_ino;

    Visara lib;
    if (lib.Load() < 0)
        return 3;
    // The record is made only after Load, since its constructor calls Initialize_Event.
    Event_Record event(lib, (unsigned int)kind, path, inode);
    if (!event.Get())
        return usage("out of memory");
    int rc;
    if (blMove) {
        unsigned int toKind = kind == libcontent::idFolderMoveFrom ? libcontent::idFolderMoveTo : libcontent::idMoveTo;
        Event_Record to(lib, toKind, toPath, toInode);
        if (!to.Get())
            return usage("out of memory");
        rc = lib.pfnSync(event.Get(), to.Get());
    } else {
        rc = lib.pfnSync(event.Get(), nullptr);
    }
    printf("%d\n", rc);
    fflush(stdout);
    return rc < 0 ? 1 : 0;
}

// Takes folders only; without any, the media sources from the settings are watched.
int Hostctl_Watch(int argc, char** argv)
{
    std::vector<std::string> roots;
    for (int i = 0; i < argc; ++i) {
        if (argv[i][0] == '-')
            return usage("usage: watch [FOLDER...]");
        roots.push_back(logical_arg(argv[i]));
    }
    if (roots.empty() && media_source_folders(roots) < 0)
        return 1;

    Visara lib;
    if (lib.Load() < 0)
        return 3;
    // Non-blocking so Read_Events can drain the queue and stop at EAGAIN.
    Fd inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (inotify.Get() < 0) {
        fprintf(stderr, "hostctl: inotify: %s\n", strerror(errno));
        return 1;
    }
    // Signals are caught before the trees are added; the locals are destroyed in reverse order,
    // the watcher first and libvisara last.
    Stop_Signals stop;
    if (stop.Read_End() < 0) {
        fprintf(stderr, "hostctl: cannot set up signals: %s\n", strerror(errno));
        return 1;
    }
    Watcher watcher(lib, inotify.Get());
    size_t folders = 0;
    for (const std::string& root : roots)
        folders += watcher.Add_Tree(root);
    if (folders == 0) {
        fprintf(stderr, "hostctl: nothing to watch\n");
        return 1;
    }
    // roots is not empty here, since a watched folder was counted.
    watcher.Set_Overflow_Path(roots.front());
    printf("watching %zu folders\n", folders);
    fflush(stdout);

    while (!g_stop) {
        struct pollfd fds[2] = {{inotify.Get(), POLLIN, 0}, {stop.Read_End(), POLLIN, 0}};
        // While halves wait, poll wakes every 50 ms (150/3), so a move out is reported soon after
        // its 150 ms; otherwise once a second.
        int n = poll(fds, 2, watcher.Has_Pending() ? EVENT_TOOL_PAIR_WAIT_MSEC / 3 : 1000);
        if (n < 0 && errno != EINTR) {
            fprintf(stderr, "hostctl: poll: %s\n", strerror(errno));
            break;
        }
        // Checked again after poll so a stop requested during the wait handles no more events.
        if (g_stop)
            break;
        if (n > 0 && (fds[0].revents & POLLIN) && !watcher.Read_Events()) {
            fprintf(stderr, "hostctl: reading events: %s\n", strerror(errno));
            break;
        }
        // Runs after every wake-up, timeouts included, so waiting halves age even when no event
        // comes.
        watcher.Flush_Pending(false);
    }
    // Halves still waiting are real events: the objects left the watched trees.
    watcher.Flush_Pending(true);
    return 0;
}

// Builds a null-terminated argv pointing into args, which must outlive the call; the handlers
// shown only read argv.
static int with_argv(const std::vector<std::string>& args, int (*run)(int, char**))
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return run((int)args.size(), argv.data());
}

int Hostctl_Event(const std::vector<std::string>& args)
{
    // The name is overloaded, so the cast picks the (int, char**) form.
    return with_argv(args, static_cast<int (*)(int, char**)>(Hostctl_Event));
}

int Hostctl_Watch(const std::vector<std::string>& args)
{
    return with_argv(args, static_cast<int (*)(int, char**)>(Hostctl_Watch));
}
