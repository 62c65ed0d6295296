// "hostctl watch" over a share and a home's ZeDuzov: copies, renames, moves and deletions done by hand
// with cp, mv and rm reach the catalogue within a few seconds; SIGTERM ends the watcher cleanly.
#include "event_world.h"

#include "conf_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace {

// The watcher as a child process whose standard output the test reads.
class Watch_Process {
public:
    ~Watch_Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }

    bool Start(const std::vector<std::string>& args)
    {
        std::string program = Program("hostctl");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
        return pid_ > 0;
    }

    // Reads output until a line begins with prefix, for at most ms milliseconds.
    bool Wait_Line(const std::string& prefix, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            size_t at = 0;
            while ((at = text_.find('\n', at)) != std::string::npos) {
                size_t begin = text_.rfind('\n', at - 1);
                begin = begin == std::string::npos || at == 0 ? 0 : begin + 1;
                if (text_.compare(begin, prefix.size(), prefix) == 0)
                    return true;
                ++at;
            }
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t n = read(fd_, buf, sizeof buf);
                if (n <= 0)
                    return false;
                text_.append(buf, (size_t)n);
            }
        }
        return false;
    }

    // SIGTERM, then the exit status within ms milliseconds (-1 when it did not end).
    int Stop(int ms)
    {
        kill(pid_, SIGTERM);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    const std::string& Text() const { return text_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string text_;
};

// Polls a condition for at most 10 s.
bool Eventually(const std::function<bool()>& condition)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class Watch : public EventToolWorld {
protected:
    void SetUp() override
    {
        EventToolWorld::SetUp();
        ASSERT_EQ(Host_Make_Folders("/volume1/home/alice/ZeDuzov", 0755), 0);
        ASSERT_EQ(Hostctl({"event", "17", "/volume1/home/alice/ZeDuzov"}), 0);
        // The media sources the watcher takes when given no folder: the shares of the settings'
        // shared section, and every user's ZeDuzov.
        ASSERT_EQ(Set_Conf_File_String_Value(LM_INSTALL_ROOT "/etc/setting.conf", "@General", "path",
                                             "[\"Home\",\"Photos\"]"),
                  0);
    }
};

TEST_F(Watch, HandMadeCopiesMovesAndDeletionsReachTheCatalogue)
{
    std::string made = Made_Jpeg("made.jpg");
    Watch_Process watch;
    ASSERT_TRUE(watch.Start({"watch"}));
    ASSERT_TRUE(watch.Wait_Line("watching 2 folders", 10000)) << watch.Text();
    auto rows = [](const std::string& where) { return Query("SELECT count(*) FROM LM_Media WHERE " + where); };

    // cp: created and closed after writing.
    Shell({"/bin/cp", made, Lm_Path("/volume1/Photos/a.jpg")});
    ASSERT_TRUE(Eventually([&] { return rows("name = 'a.jpg'") == "1"; })) << watch.Text();
    Exec("UPDATE LM_Media SET favorite = '[0,\"alice\"]'");

    // mv within the share: the same row, renamed, favourite kept.
    std::string inode = std::to_string(Inode("/volume1/Photos/a.jpg"));
    Shell({"/bin/mv", Lm_Path("/volume1/Photos/a.jpg"), Lm_Path("/volume1/Photos/b.jpg")});
    ASSERT_TRUE(Eventually([&] { return rows("name = 'b.jpg' AND inFile = " + inode) == "1"; })) << watch.Text();
    EXPECT_EQ(Query("SELECT favorite FROM LM_Media WHERE inFile = " + inode), "[0,\"alice\"]");
    EXPECT_EQ(rows("1"), "1");

    // A new folder with a file, then the folder moved into alice's ZeDuzov.
    Shell({"/bin/mkdir", Lm_Path("/volume1/Photos/trip")});
    Shell({"/bin/cp", made, Lm_Path("/volume1/Photos/trip/x.jpg")});
    ASSERT_TRUE(Eventually([&] { return rows("name = 'x.jpg' AND share_folder = 'Photos'") == "1"; }))
        << watch.Text();
    Shell({"/bin/mv", Lm_Path("/volume1/Photos/trip"), Lm_Path("/volume1/home/alice/ZeDuzov/trip")});
    ASSERT_TRUE(Eventually([&] { return rows("name = 'x.jpg' AND share_folder = 'Home' AND user = 'alice'") == "1"; }))
        << watch.Text();

    // Moved out of every watched tree: the half that never finds its pair removes the rows.
    Shell({"/bin/mv", Lm_Path("/volume1/home/alice/ZeDuzov/trip"), root_.dir() + "/away"});
    ASSERT_TRUE(Eventually([&] { return rows("name = 'x.jpg'") == "0"; })) << watch.Text();

    // An edit of a known file keeps its row; rm removes it.
    Shell({"/bin/sh", "-c", "cat '" + made + "' >> '" + Lm_Path("/volume1/Photos/b.jpg") + "'"});
    struct stat st;
    ASSERT_EQ(stat(Lm_Path("/volume1/Photos/b.jpg").c_str(), &st), 0);
    ASSERT_TRUE(Eventually([&] { return Query("SELECT size FROM LM_Media WHERE inFile = " + inode) ==
                                        std::to_string(st.st_size); }))
        << watch.Text();
    EXPECT_EQ(Query("SELECT favorite FROM LM_Media WHERE inFile = " + inode), "[0,\"alice\"]");
    Shell({"/bin/rm", Lm_Path("/volume1/Photos/b.jpg")});
    ASSERT_TRUE(Eventually([&] { return rows("name = 'b.jpg'") == "0"; })) << watch.Text();

    EXPECT_EQ(watch.Stop(5000), 0) << watch.Text();
}

}  // namespace
