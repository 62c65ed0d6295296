// The prepared host trees kept under the build folder (see root_template.h).
#include "tests/support/root_template.h"

#include "host/md5.h"
#include "tests/support/test_root.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void feed_stat(Lm_Md5_Stream& md5, const std::string& path)
{
    struct stat st;
    std::string line = path;
    if (stat(path.c_str(), &st) == 0)
        line += " " + std::to_string((long long)st.st_size) + " " + std::to_string((long long)st.st_mtim.tv_sec) +
                "." + std::to_string((long long)st.st_mtim.tv_nsec);
    md5.Update(line.data(), line.size() + 1);
}

bool copy_file(const std::string& from, const std::string& to, const struct stat& st)
{
    std::string bytes = Read_File(from);
    if ((long long)bytes.size() != (long long)st.st_size)
        return false;
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    ok = ok && fchown(fd, st.st_uid, st.st_gid) == 0 && fchmod(fd, st.st_mode & 07777) == 0;
    return close(fd) == 0 && ok;
}

// Copies the entries of folder from into folder to (which exists): folders, regular files and links
// with their owners and modes. False at anything else, or a failed step.
bool copy_tree(const std::string& from, const std::string& to)
{
    for (const std::string& name : Folder_Names(from)) {
        std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat st;
        if (lstat(src.c_str(), &st) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            if (mkdir(dst.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
            if (!copy_tree(src, dst))
                return false;
            // Owner and mode last: a folder without write permission is filled first.
            if (lchown(dst.c_str(), st.st_uid, st.st_gid) != 0 || chmod(dst.c_str(), st.st_mode & 07777) != 0)
                return false;
        } else if (S_ISREG(st.st_mode)) {
            if (!copy_file(src, dst, st))
                return false;
        } else if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            ssize_t n = readlink(src.c_str(), target, sizeof target - 1);
            if (n < 0)
                return false;
            unlink(dst.c_str());
            if (symlink(std::string(target, (size_t)n).c_str(), dst.c_str()) != 0 ||
                lchown(dst.c_str(), st.st_uid, st.st_gid) != 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string Root_Template_Dir()
{
    return std::string(LUMARO_BUILD_DIR) + "/test-cache/roots";
}

std::string Root_Template_Key(const std::string& steps)
{
    Lm_Md5_Stream md5;
    const std::string head = "lumaro-root-template 1\n" + steps;
    md5.Update(head.data(), head.size() + 1);
    // The programs that make the tree (hostctl and those a prepared root links or copies, the
    // fixture's among them), and this test program, whose fixture library prepares the root before them.
    for (const std::string& name : Folder_Names(Program_Dir()))
        feed_stat(md5, Program_Dir() + "/" + name);
    if (Fixture_Program_Dir() != Program_Dir())
        for (const std::string& name : Folder_Names(Fixture_Program_Dir()))
            feed_stat(md5, Fixture_Program_Dir() + "/" + name);
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0)
        feed_stat(md5, std::string(self, (size_t)n));
    char text[LM_MD5_TEXT_SIZE];
    md5.Text(text);
    return text;
}

bool Root_Template_Restore(const std::string& key, const std::string& root_dir)
{
    std::string kept = Root_Template_Dir() + "/" + key;
    struct stat st;
    if (stat(kept.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return copy_tree(kept, root_dir);
}

void Root_Template_Keep(const std::string& key, const std::string& root_dir)
{
    std::string dir = Root_Template_Dir();
    for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1))
        mkdir(dir.substr(0, at).c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    std::string temp = dir + "/" + key + ".tmp-XXXXXX";
    if (!mkdtemp(&temp[0]))
        return;
    // A tree that cannot be kept whole is not kept; another process's rename may also come first.
    if (!copy_tree(root_dir, temp) || chmod(temp.c_str(), 0755) != 0 ||
        rename(temp.c_str(), (dir + "/" + key).c_str()) != 0)
        Remove_Tree(temp);
}
