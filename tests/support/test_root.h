// A temporary appliance tree for one test: LUMARO_ROOT points at it while the object lives.
// Also small helpers to run our programs and to read and write files under the root.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& dir() const { return dir_; }
    // The real path of a logical path under this root.
    std::string path(const std::string& logical) const;

private:
    std::string dir_;
    std::string previous_;
    bool had_previous_ = false;
};

// The folder of the built programs.
std::string Program_Dir();
// The full path of one of our built programs.
std::string Program(const std::string& name);
// The folder of the programs that prepare what a case needs before its subject runs (accounts,
// shares, sessions, first use, the upgrade gate, the first synchronisation): the folder named by
// LUMARO_FIXTURE_PROGRAM_DIR when it is set, else Program_Dir(). Never for a case's subject.
std::string Fixture_Program_Dir();
std::string Fixture_Program(const std::string& name);

// Runs argv (argv[0] a path) with the current environment plus extra "NAME=value" entries,
// optionally feeding stdin_text; captures standard output (and error when err is given).
// The exit status, or 128 + signal.
int Run_Program(const std::vector<std::string>& argv, std::string* out = nullptr,
                std::string* err = nullptr, const std::vector<std::string>& extra_env = {},
                const std::string* stdin_text = nullptr);

// Sets TZ for the life of the object and restores the previous value.
class Zone_Guard {
public:
    explicit Zone_Guard(const char* zone);
    ~Zone_Guard();
    Zone_Guard(const Zone_Guard&) = delete;
    Zone_Guard& operator=(const Zone_Guard&) = delete;

private:
    bool had_ = false;
    std::string old_;
};

std::string Read_File(const std::string& real_path);
void Write_File(const std::string& real_path, const std::string& text);
// Removes a tree; used for temporary folders.
void Remove_Tree(const std::string& real_path);
// The entry names of a folder but "." and "..", sorted; none when it cannot be opened.
std::vector<std::string> Folder_Names(const std::string& real_dir);

// Set-up a test once ran as programs, done in its own process. Each returns 0 or an errno value.
// "mkdir -p": the folder and those above it (mode 0777 less the umask).
int Make_Folders(const std::string& real_dir);
// "chmod -R a+rX" over each tree: read for everyone, and search (execute) for everyone on folders
// and on files someone may already execute; links are left alone, never followed.
int Open_To_All(const std::vector<std::string>& real_paths);
// "cp FROM TO" of a regular file: a new file (or the old one overwritten) with the same bytes.
int Copy_File(const std::string& from, const std::string& to);
// "chown -R UID:GID" of a tree: every entry, links themselves (never followed), given that owner.
int Own_Tree(const std::string& real_path, uid_t uid, gid_t gid);
// "truncate -s SIZE": the file (made when missing) cut or stretched to size, holes where it grows.
int Make_Sparse_File(const std::string& real_path, off_t size);
