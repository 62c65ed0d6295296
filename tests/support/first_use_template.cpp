// The recorded first-use steps of a served root (see first_use_template.h).
#include "tests/support/first_use_template.h"

#include "catalogue/core/dbcontrol.h"
#include "host/md5.h"
#include "host/processes.h"
#include "tests/support/catalogue_sql.h"
#include "tests/support/root_template.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

// A file larger than this is not read for a key: such a root is set up by the steps themselves.
const off_t kMaxKeyedFile = 16 << 20;

// The tables whose rows name files or folders by inode beside LM_Folder: a record is kept only when
// the steps left them empty.
const char* const kInodeTables[] = {"LM_Media",  "LM_Timezone",   "LM_Album_Cover", "LM_Tag",
                                    "File_Check", "Folder_Check", "LM_Md5_Lease",   "old_tree",
                                    "old_tree_restore"};

struct Entry {
    struct stat st;
    std::string bytes;  // a regular file's content
    std::string link;   // a link's target
};

using Tree = std::map<std::string, Entry>;

// The action log's lines without their time and process number, which differ from run to run.
std::string actions_of(const std::string& log)
{
    std::string actions;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        actions += (second == std::string::npos ? line : line.substr(second + 1)) + "\n";
    }
    return actions;
}

// Every entry under dir (relative paths from "/"); false when one cannot be read or is too large.
bool list_tree(const std::string& root, const std::string& rel, Tree& tree)
{
    for (const std::string& name : Folder_Names(root + rel)) {
        const std::string path = rel + "/" + name;
        Entry entry;
        if (lstat((root + path).c_str(), &entry.st) != 0)
            return false;
        if (S_ISREG(entry.st.st_mode)) {
            if (entry.st.st_size > kMaxKeyedFile)
                return false;
            entry.bytes = Read_File(root + path);
            if ((off_t)entry.bytes.size() != entry.st.st_size)
                return false;
        } else if (S_ISLNK(entry.st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink((root + path).c_str(), target, sizeof target);
            if (n < 0 || n == (ssize_t)sizeof target)
                return false;
            entry.link.assign(target, (size_t)n);
        } else if (!S_ISDIR(entry.st.st_mode)) {
            return false;
        }
        const bool folder = S_ISDIR(entry.st.st_mode);
        tree.emplace(path, std::move(entry));
        if (folder && !list_tree(root, path, tree))
            return false;
    }
    return true;
}

// Each entry's mode, owner and content or link target, by path; the action log by its actions.
std::map<std::string, std::string> fields_of(const Tree& tree)
{
    std::map<std::string, std::string> fields;
    for (const auto& [path, entry] : tree) {
        char head[96];
        snprintf(head, sizeof head, "%o %u %u ", (unsigned)entry.st.st_mode, (unsigned)entry.st.st_uid,
                 (unsigned)entry.st.st_gid);
        std::string content = entry.link;
        if (S_ISREG(entry.st.st_mode)) {
            const std::string& bytes = path == HOST_ACTION_LOG ? actions_of(entry.bytes) : entry.bytes;
            Lm_Md5_Stream md5;
            md5.Update(bytes.data(), bytes.size());
            char sum[LM_MD5_TEXT_SIZE];
            md5.Text(sum);
            content = sum;
        }
        fields[path] = head + content;
    }
    return fields;
}

// The mode and owner of an entry's fields (the first three).
std::string mode_and_owner(const std::string& fields)
{
    return fields.substr(0, fields.rfind(' '));
}

std::string record_dir(const std::string& key)
{
    return Root_Template_Dir() + "/first-use-" + key;
}

bool write_file(const std::string& path, const std::string& bytes, mode_t mode, uid_t uid, gid_t gid)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    ok = ok && fchown(fd, uid, gid) == 0 && fchmod(fd, mode & 07777) == 0;
    return close(fd) == 0 && ok;
}

// Whether a process other than this one was started under the root (LUMARO_ROOT in its environment
// at exec): the steps signal the root's daemons by name, which a replay cannot, so a root with any
// of its programs running is set up by the steps themselves.
bool root_has_processes(const std::string& root)
{
    const std::string wanted = "LUMARO_ROOT=" + root;
    const std::string self = std::to_string(getpid());
    for (const std::string& name : Folder_Names("/proc")) {
        if (name == self || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string environment = Read_File("/proc/" + name + "/environ");
        for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
            if (environment.compare(at, wanted.size() + 1, wanted + '\0') == 0)
                return true;
            if (environment.find('\0', at) == std::string::npos)
                break;
        }
    }
    return false;
}

// One line of the record: a kind letter, numbers, and a path (or a log line) to the line's end.
struct Step {
    char kind = 0;
    std::vector<long long> numbers;
    std::string rest;
};

// The record's steps, each "K n1 n2 ... | rest"; false when the manifest cannot be read.
bool read_steps(const std::string& manifest, std::vector<Step>& steps)
{
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) {
        size_t bar = line.find(" | ");
        if (line.size() < 2 || bar == std::string::npos)
            return false;
        Step step;
        step.kind = line[0];
        std::istringstream numbers(line.substr(1, bar - 1));
        for (long long n; numbers >> n;)
            step.numbers.push_back(n);
        step.rest = line.substr(bar + 3);
        steps.push_back(std::move(step));
    }
    return !steps.empty();
}

}  // namespace

First_Use_Template::First_Use_Template(const std::string& root_dir) : root_(root_dir)
{
    Tree tree;
    if (!list_tree(root_, "", tree))
        return;
    before_ = fields_of(tree);
    auto log = tree.find(HOST_ACTION_LOG);
    if (log != tree.end())
        log_before_ = log->second.bytes;
    // What the steps inherit beside the root: the user, the umask and the environment (the root's
    // own path aside, which the steps never write).
    std::string listing = "first use: lumaro_setup alice bob; event 35 /\n";
    mode_t mask = umask(022);
    umask(mask);
    listing += "uid " + std::to_string(getuid()) + " " + std::to_string(geteuid()) + " umask " + std::to_string(mask) + "\n";
    for (char** env = environ; *env; ++env)
        if (strncmp(*env, "LUMARO_ROOT=", 12) != 0)
            listing += std::string(*env) + "\n";
    for (const auto& [path, fields] : before_)
        listing += fields + " " + path + "\n";
    key_ = Root_Template_Key(listing);
}

bool First_Use_Template::Replay()
{
    if (key_.empty())
        return false;
    const std::string dir = record_dir(key_);
    std::vector<Step> steps;
    if (!read_steps(Read_File(dir + "/manifest"), steps))
        return false;
    if (root_has_processes(root_))
        return false;
    // Every file of the record is read before the root changes.
    std::vector<std::string> files;
    for (const Step& step : steps) {
        if (step.kind != 'F')
            continue;
        std::string bytes = Read_File(dir + "/" + std::to_string(files.size()));
        if (step.numbers.size() != 4 || (long long)bytes.size() != step.numbers[3])
            return false;
        files.push_back(std::move(bytes));
    }

    std::string remap;
    size_t file = 0;
    struct timeval now;
    gettimeofday(&now, nullptr);
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%lld.%06ld ", (long long)now.tv_sec, (long)now.tv_usec);
    std::string appended;
    std::vector<const Step*> times;
    for (const Step& step : steps) {
        const std::string path = root_ + step.rest;
        switch (step.kind) {
        case 'D':  // a new folder: mode, owner, group
            if (mkdir(path.c_str(), 0700) != 0 || lchown(path.c_str(), (uid_t)step.numbers[1], (gid_t)step.numbers[2]) != 0 ||
                chmod(path.c_str(), (mode_t)step.numbers[0] & 07777) != 0)
                ADD_FAILURE() << "first use replayed: folder " << path << ": " << strerror(errno);
            break;
        case 'F':  // a new or changed file: mode, owner, group, size
            if (!write_file(path, files[file++], (mode_t)step.numbers[0], (uid_t)step.numbers[1],
                            (gid_t)step.numbers[2]))
                ADD_FAILURE() << "first use replayed: file " << path << ": " << strerror(errno);
            break;
        case 'L':  // a line the steps added to the action log, now with this time
            appended += stamp + step.rest + "\n";
            break;
        case 'I': {  // the recorded inode of a path, in the catalogue's folder rows
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) {
                ADD_FAILURE() << "first use replayed: " << path << ": " << strerror(errno);
                return true;
            }
            remap += " WHEN " + std::to_string(step.numbers[0]) + " THEN " + std::to_string((long long)st.st_ino);
            break;
        }
        case 'T':  // a folder's time that a row holds
            times.push_back(&step);
            break;
        default:
            ADD_FAILURE() << "first use replayed: unknown step " << step.kind;
            return true;
        }
    }
    if (!appended.empty()) {
        int fd = open((root_ + HOST_ACTION_LOG).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0 || write(fd, appended.data(), appended.size()) != (ssize_t)appended.size())
            ADD_FAILURE() << "first use replayed: action log: " << strerror(errno);
        if (fd >= 0)
            close(fd);
    }
    // Through negative values, so no new inode meets a recorded one of another row on the way.
    std::string error;
    Catalogue_Sql(root_ + LM_DATABASE_PATH,
                  "UPDATE LM_Folder SET inFile = -(CASE inFile" + remap + " END), inPar = CASE inPar" + remap +
                      " END; UPDATE LM_Folder SET inFile = -inFile;",
                  &error);
    EXPECT_EQ(error, "") << "first use replayed: folder rows";
    for (const Step* step : times) {
        struct timespec when[2] = {{0, UTIME_OMIT}, {(time_t)step->numbers[0], (long)step->numbers[1]}};
        if (utimensat(AT_FDCWD, (root_ + step->rest).c_str(), when, AT_SYMLINK_NOFOLLOW) != 0)
            ADD_FAILURE() << "first use replayed: time of " << step->rest << ": " << strerror(errno);
    }
    return true;
}

void First_Use_Template::Keep()
{
    Tree after;
    if (key_.empty() || ::testing::Test::HasFailure() || !list_tree(root_, "", after))
        return;
    const std::map<std::string, std::string> now = fields_of(after);
    std::string manifest;
    std::vector<const std::string*> files;
    std::map<long long, std::string> folder_of_inode;
    for (const auto& [path, entry] : after) {
        if (path.find('\n') != std::string::npos)
            return;
        if (S_ISDIR(entry.st.st_mode))
            folder_of_inode[(long long)entry.st.st_ino] = path;
        auto was = before_.find(path);
        if (was != before_.end() && was->second == now.at(path))
            continue;
        char numbers[96];
        snprintf(numbers, sizeof numbers, " %u %u %u", (unsigned)entry.st.st_mode, (unsigned)entry.st.st_uid,
                 (unsigned)entry.st.st_gid);
        if (was == before_.end() && S_ISDIR(entry.st.st_mode)) {
            manifest += std::string("D") + numbers + " | " + path + "\n";
            continue;
        }
        // A new or changed file; a changed mode, owner, link or folder is not kept.
        if (!S_ISREG(entry.st.st_mode) ||
            (was != before_.end() && mode_and_owner(was->second) != mode_and_owner(now.at(path))))
            return;
        if (entry.bytes.find(root_) != std::string::npos)
            return;
        if (path == HOST_ACTION_LOG) {
            // The steps only append to it: each line they added, without its time (a new log is
            // made empty first).
            static const std::string empty;
            if (was == before_.end()) {
                manifest += std::string("F") + numbers + " 0 | " + path + "\n";
                files.push_back(&empty);
            } else if (entry.bytes.compare(0, log_before_.size(), log_before_) != 0) {
                return;
            }
            std::istringstream added(entry.bytes.substr(was == before_.end() ? 0 : log_before_.size()));
            for (std::string line; std::getline(added, line);) {
                size_t space = line.find(' ');
                if (space == std::string::npos)
                    return;
                manifest += "L | " + line.substr(space + 1) + "\n";
            }
            continue;
        }
        if (was != before_.end() && path == LM_DATABASE_PATH)
            return;
        manifest += std::string("F") + numbers + " " + std::to_string(entry.bytes.size()) + " | " + path + "\n";
        files.push_back(&entry.bytes);
    }
    for (const auto& [path, fields] : before_)
        if (!after.count(path))
            return;
    if (!after.count(LM_DATABASE_PATH) || before_.count(LM_DATABASE_PATH))
        return;

    // The catalogue names folders by inode in its folder rows alone.
    const std::string db = root_ + LM_DATABASE_PATH;
    std::string error, count = "SELECT 0";
    for (const char* table : kInodeTables)
        count += std::string(" + (SELECT count(*) FROM ") + table + ")";
    if (Catalogue_Sql(db, count + ";", &error) != "0\n" || !error.empty())
        return;
    std::istringstream rows(Catalogue_Sql(db, "SELECT inFile, inPar, time FROM LM_Folder;", &error));
    if (!error.empty())
        return;
    std::map<std::string, long long> inodes;
    std::map<std::string, const struct stat*> timed;
    for (std::string row; std::getline(rows, row);) {
        long long inFile = 0, inPar = 0, time = 0;
        if (sscanf(row.c_str(), "%lld|%lld|%lld", &inFile, &inPar, &time) != 3 || !folder_of_inode.count(inFile) ||
            !folder_of_inode.count(inPar))
            return;
        const std::string& folder = folder_of_inode[inFile];
        inodes[folder] = inFile;
        inodes[folder_of_inode[inPar]] = inPar;
        const struct stat& st = after.at(folder).st;
        if (time == (long long)st.st_mtim.tv_sec)
            timed[folder] = &st;
        else if (time != 0)
            return;
    }
    for (const auto& [folder, inode] : inodes)
        manifest += "I " + std::to_string(inode) + " | " + folder + "\n";
    for (const auto& [folder, st] : timed)
        manifest += "T " + std::to_string((long long)st->st_mtim.tv_sec) + " " + std::to_string((long long)st->st_mtim.tv_nsec) +
                    " | " + folder + "\n";

    // Written beside and renamed into place: a test running beside never reads half a record.
    const std::string dir = Root_Template_Dir();
    Make_Folders(dir);
    std::string temp = dir + "/first-use.tmp-XXXXXX";
    if (!mkdtemp(&temp[0]))
        return;
    bool ok = true;
    for (size_t i = 0; ok && i < files.size(); ++i)
        ok = write_file(temp + "/" + std::to_string(i), *files[i], 0600, getuid(), getgid());
    ok = ok && write_file(temp + "/manifest", manifest, 0644, getuid(), getgid()) && chmod(temp.c_str(), 0755) == 0;
    if (!ok || rename(temp.c_str(), record_dir(key_).c_str()) != 0)
        Remove_Tree(temp);
}
