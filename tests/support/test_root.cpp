// A temporary appliance tree for one test, and helpers to run programs (see test_root.h).
#include "tests/support/test_root.h"

#include "base/root_path.h"
#include "host/fixture/root_tree.h"
#include "tests/support/spawn_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TestRoot::TestRoot()
{
    const char* old = getenv("LUMARO_ROOT");
    if (old) {
        had_previous_ = true;
        previous_ = old;
    }
    char tmpl[] = "/tmp/lumaro-test-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (!made)
        throw std::runtime_error("mkdtemp failed");
    dir_ = made;
    chmod(dir_.c_str(), 0755);
    setenv("LUMARO_ROOT", dir_.c_str(), 1);
    int rc = Lm_Prepare_Root(Program_Dir());
    if (rc < 0)
        throw std::runtime_error("cannot prepare the test root: " + std::string(strerror(-rc)));
}

TestRoot::~TestRoot()
{
    if (had_previous_)
        setenv("LUMARO_ROOT", previous_.c_str(), 1);
    else
        unsetenv("LUMARO_ROOT");
    if (!getenv("LUMARO_KEEP_TEST_ROOT"))
        Remove_Tree(dir_);
}

std::string TestRoot::path(const std::string& logical) const
{
    return dir_ + logical;
}

std::string Program_Dir()
{
    return std::string(LUMARO_BUILD_DIR) + "/bin";
}

std::string Program(const std::string& name)
{
    return Program_Dir() + "/" + name;
}

// The sanitizer pass (scripts/test.sh) points LUMARO_FIXTURE_PROGRAM_DIR at the normal build's
// programs, which the normal pass has already run on the same set-up steps: a sanitized program run
// costs ten to twenty times the processor time of a normal one, and a served root's set-up is several
// of them in every case. Unset (a sanitizer tree run alone, or the normal pass), the tree's own
// programs prepare it.
std::string Fixture_Program_Dir()
{
    const char* dir = getenv("LUMARO_FIXTURE_PROGRAM_DIR");
    return dir && *dir ? std::string(dir) : Program_Dir();
}

std::string Fixture_Program(const std::string& name)
{
    return Fixture_Program_Dir() + "/" + name;
}

static std::string drain(int fd)
{
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, n);
    return text;
}

int Run_Program(const std::vector<std::string>& argv, std::string* out, std::string* err,
                const std::vector<std::string>& extra_env, const std::string* stdin_text)
{
    // Standard error goes to a temporary file so that a chatty child cannot block on a full pipe.
    int out_pipe[2], in_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(in_pipe, O_CLOEXEC) != 0)
        return -1;
    char err_name[] = "/tmp/lumaro-test-err-XXXXXX";
    int err_fd = mkstemp(err_name);
    unlink(err_name);
    Spawn_Plan plan;
    plan.fds = {{in_pipe[0], 0}, {out_pipe[1], 1}};
    if (err_fd >= 0)
        plan.fds.push_back({err_fd, 2});
    plan.extra_env = extra_env;
    pid_t pid = Spawn_Child(argv, plan);
    if (pid < 0) {
        // As a forked child whose exec failed: nothing ran, exit status 127.
        for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1], err_fd})
            if (fd >= 0)
                close(fd);
        if (out)
            out->clear();
        if (err)
            err->clear();
        return 127;
    }
    close(out_pipe[1]);
    close(in_pipe[0]);
    if (stdin_text) {
        signal(SIGPIPE, SIG_IGN);
        ssize_t ignored = write(in_pipe[1], stdin_text->data(), stdin_text->size());
        (void)ignored;
    }
    close(in_pipe[1]);
    std::string text = drain(out_pipe[0]);
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (out)
        *out = text;
    if (err) {
        lseek(err_fd, 0, SEEK_SET);
        *err = drain(err_fd);
    }
    close(err_fd);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

Zone_Guard::Zone_Guard(const char* zone)
{
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (old)
        old_ = old;
    setenv("TZ", zone, 1);
    tzset();
}

Zone_Guard::~Zone_Guard()
{
    if (had_)
        setenv("TZ", old_.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

std::string Read_File(const std::string& real_path)
{
    std::ifstream in(real_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void Write_File(const std::string& real_path, const std::string& text)
{
    // A link in the root (the host tools are links to the built programs) is replaced,
    // never written through.
    struct stat st;
    if (lstat(real_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        unlink(real_path.c_str());
    std::ofstream out(real_path, std::ios::binary | std::ios::trunc);
    out << text;
}

static int remove_one(const char* path, const struct stat*, int, struct FTW*)
{
    remove(path);
    return 0;
}

void Remove_Tree(const std::string& real_path)
{
    if (real_path.size() < 6)
        return; // never "/" or a short system folder
    // Folders a test made unreadable must be opened again before they can be emptied.
    nftw(real_path.c_str(), [](const char* p, const struct stat* st, int, struct FTW*) {
        if (S_ISDIR(st->st_mode))
            chmod(p, 0755);
        return 0;
    }, 64, FTW_PHYS);
    // A program that outlives its case by a moment (a served root's keeper stopping the daemons as the
    // server ends) may write into a folder already emptied: the root is then still there, and is
    // emptied again. Once the root is gone nothing makes it again.
    struct stat st;
    for (int pass = 0; pass < 5 && lstat(real_path.c_str(), &st) == 0; ++pass)
        nftw(real_path.c_str(), remove_one, 64, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> Folder_Names(const std::string& real_dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(real_dir.c_str());
    if (!d)
        return names;
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

int Make_Folders(const std::string& real_dir)
{
    std::error_code error;
    std::filesystem::create_directories(real_dir, error);
    return error.value();
}

int Open_To_All(const std::vector<std::string>& real_paths)
{
    static thread_local int failed;
    failed = 0;
    for (const std::string& top : real_paths) {
        struct stat st;
        if (lstat(top.c_str(), &st) != 0)
            return errno;
        nftw(top.c_str(), [](const char* p, const struct stat* entry, int kind, struct FTW*) {
            if (kind == FTW_SL || kind == FTW_SLN)
                return 0;
            if (kind == FTW_NS || kind == FTW_DNR) {
                failed = EACCES;
                return 0;
            }
            mode_t add = S_ISDIR(entry->st_mode) || (entry->st_mode & 0111) ? 0555 : 0444;
            if (chmod(p, (entry->st_mode & 07777) | add) != 0)
                failed = errno;
            return 0;
        }, 64, FTW_PHYS);
    }
    return failed;
}

int Copy_File(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    return error.value();
}

int Own_Tree(const std::string& real_path, uid_t uid, gid_t gid)
{
    static thread_local int failed;
    static thread_local uid_t owner;
    static thread_local gid_t group;
    failed = 0;
    owner = uid;
    group = gid;
    struct stat st;
    if (lstat(real_path.c_str(), &st) != 0)
        return errno;
    nftw(real_path.c_str(), [](const char* p, const struct stat*, int kind, struct FTW*) {
        if (kind == FTW_NS || kind == FTW_DNR) {
            failed = EACCES;
            return 0;
        }
        // A link itself changes hands, as chown -R does; what it points at is left alone.
        if (lchown(p, owner, group) != 0)
            failed = errno;
        return 0;
    }, 64, FTW_PHYS);
    return failed;
}

int Make_Sparse_File(const std::string& real_path, off_t size)
{
    int fd = open(real_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    int rc = ftruncate(fd, size) == 0 ? 0 : errno;
    close(fd);
    return rc;
}
