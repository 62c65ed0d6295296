// Atomic writes killed between their temporary file and the rename: the target keeps its old content
// whole, the temporary file is recognisable, and the next writer of the same file removes it.
#include "base/atomic_file.h"
#include "base/root_path.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes text to the logical path in a child killed at its temporary file. The child's process ID.
pid_t Killed_Writer(const std::string& logical, const std::string& text, int signal = SIGKILL)
{
    pid_t pid = fork();
    if (pid == 0) {
        setenv("LUMARO_KILL_POINT", "atomic_temp_written", 1);
        setenv("LUMARO_KILL_SIGNAL", std::to_string(signal).c_str(), 1);
        Write_File_Atomically(logical.c_str(), text.data(), text.size());
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, signal == SIGSTOP ? WUNTRACED : 0), pid);
    EXPECT_TRUE(signal == SIGSTOP ? WIFSTOPPED(status) : WIFSIGNALED(status) && WTERMSIG(status) == signal);
    return pid;
}

// The temporary files in the folder of a logical path.
std::vector<std::string> Temporaries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : Folder_Names(Lm_Path(folder)))
        if (Is_Atomic_Temp_Name(name.c_str()))
            names.push_back(name);
    return names;
}

TEST(AtomicFile, TheNextWriterRemovesTheTemporaryFilesOfDeadWritersOfTheSameFile)
{
    TestRoot root;
    mkdir(root.path("/etc").c_str(), 0755);
    const std::string target = "/etc/file_timezone.json", other = "/etc/file_timezone.json.old";
    ASSERT_EQ(Write_File_Atomically(target.c_str(), "old", 3), 0);

    pid_t held = Killed_Writer(target, "held", SIGSTOP);
    pid_t dead = Killed_Writer(target, "half");
    Killed_Writer(other, "other");
    EXPECT_EQ(Read_File(Lm_Path(target)), "old");
    ASSERT_EQ(Temporaries("/etc").size(), 3u);
    std::string stem = ".lmtmp.file_timezone.json.";
    EXPECT_EQ(Temporaries("/etc")[0].compare(0, stem.size(), stem), 0);

    ASSERT_EQ(Write_File_Atomically(target.c_str(), "new", 3), 0);
    EXPECT_EQ(Read_File(Lm_Path(target)), "new");
    // The dead writer's temporary file went; the live writer's and the other file's stay.
    std::vector<std::string> left = Temporaries("/etc");
    ASSERT_EQ(left.size(), 2u);
    for (const std::string& name : left)
        EXPECT_EQ(name.find("." + std::to_string(dead) + "."), std::string::npos) << name;
    bool heldKept = false;
    for (const std::string& name : left)
        heldKept = heldKept || name.find(stem + std::to_string(held) + ".") == 0;
    EXPECT_TRUE(heldKept);
    kill(held, SIGKILL);
    waitpid(held, nullptr, 0);
}

}  // namespace
