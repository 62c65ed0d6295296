// A root for visagent's tests: alice reads "Photos", both smart-album kinds can be switched, photos
// with ready thumbnails wait for recognition, the stand-in engine answers, and the installed
// visagent runs as real processes (a daemon's seconds shortened through the environment).
#pragma once

#include "tests/support/read_model_fixture.h"
#include "tests/support/spawn_child.h"

#include "catalogue/core/settings.h"
#include "catalogue/core/user_init.h"
#include "catalogue/indexing/full_sync.h"
#include "catalogue/indexing/sync_wrapper.h"
#include "host/processes.h"
#include "host/thumbnail.h"
#include "host/tools/ai_engine.h"
#include "smart/engine_files.h"
#include "smart/smartdb.h"
#include "tests/support/media_maker.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// One second of the daemon in the tests, in ms: its 180 s hold lasts 1.8 s.
#define VISAGENT_TEST_SECOND_MS 10

class VisagentWorld : public ReadModelFixture {
protected:
    Fx_Folder photos;

    void SetUp() override
    {
        ReadModelFixture::SetUp();
        ASSERT_EQ(Initialize_Configure(), 0);
        {
            SmartDB::DBManager manager;
            ASSERT_TRUE(manager.Initialised());
        }
        add_user("alice", 2001, true);
        add_share("Photos", {{"alice", 2}});
        ASSERT_EQ(Add_Database_User_Media_Source("alice", "Photos", "/volume1/Photos"), 0);
        photos = share_root("Photos");
        ASSERT_EQ(Host_Make_Folders("/volume1/" TN_FOLDER_NAME "/queue", 0777), 0);
        Thumbnail_Flag("idle\n");
        Sync_Flag("idle\n");
    }

    void TearDown() override
    {
        for (pid_t pid : Find_Processes_By_Name("visagent"))
            if (pid != getpid())
                kill(pid, SIGKILL);
        for (pid_t pid : Find_Processes_By_Name("ai_engine"))
            kill(pid, SIGKILL);
        for (pid_t pid : started_)
            waitpid(pid, nullptr, 0);
    }

    long long count(const std::string& sql) { return atoll(one(sql).c_str()); }

    static void Switches(bool face, bool scene)
    {
        ASSERT_EQ(Set_AI_Album_Enabled("face", face), 0);
        ASSERT_EQ(Set_AI_Album_Enabled("scene", scene), 0);
    }

    // The thumbnail service's flag; null removes the file.
    static void Thumbnail_Flag(const char* text)
    {
        if (text)
            Write_File(Lm_Path(TN_BUSY_FLAG), text);
        else
            unlink(Lm_Path(TN_BUSY_FLAG).c_str());
    }

    // The synchronisation flag, replaced whole as the engine writes it: the daemon reads it at a
    // resume, and must never find it half-written.
    static void Sync_Flag(const char* text)
    {
        std::string path = Lm_Path(LM_DBSYNC_STATUS_PATH);
        Write_File(path + ".new", text);
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
    }

    // count photos of "Photos" named <prefix><i>.jpg, each with thumbnails ready (a 1080 thumbnail
    // linked to one made once). Their catalogue inodes. The rows are written in one transaction: a
    // commit each cost hundreds of disk flushes.
    std::vector<long long> Ready_Photos(int count, const std::string& prefix = "p")
    {
        std::vector<long long> inodes;
        Fx_Media m;
        m.width = 400;
        m.height = 300;
        std::vector<std::pair<std::string, Fx_Media>> media;
        for (int i = 0; i < count; ++i) {
            media.push_back({prefix + std::to_string(i) + ".jpg", m});
            inodes.push_back(next_inode_ + i);
        }
        add_media_many(photos, media);
        for (int i = 0; i < count; ++i) {
            const std::string& name = media[i].first;
            struct stat st;
            EXPECT_EQ(stat(root.path(photos.path + "/" + name).c_str(), &st), 0);
            std::string item = "/volume1/" TN_FOLDER_NAME "/" + std::to_string((long long)st.st_ino);
            EXPECT_EQ(Host_Make_Folders(item, 0755), 0);
            Write_File(Lm_Path(item + "/info.json"), "{\"mtime\":" + std::to_string((long long)st.st_mtime) +
                                                         ",\"size\":" + std::to_string((long long)st.st_size) + "}");
            EXPECT_EQ(symlink(Thumbnail_1080().c_str(), Lm_Path(item + "/1080.jpg").c_str()), 0);
        }
        return inodes;
    }

    // A 1440 x 1080 JPEG made once per test program, outside every root.
    static const std::string& Thumbnail_1080()
    {
        static std::string made;
        if (made.empty()) {
            std::string dir = Program_Dir() + "/../test-cache";
            mkdir(dir.c_str(), 0755);
            made = dir + "/visagent-1080.jpg";
            if (access(made.c_str(), R_OK) != 0)
                Media_Tool({"/usr/bin/convert", "-size", "1440x1080", "xc:gray", made});
        }
        return made;
    }

    static void Engine_Fixture(const std::string& json) { Write_File(Lm_Path(AI_ENGINE_FIXTURE_FILE), json); }

    // The engine's request log, one "CMD key key ..." line per run.
    static std::vector<std::string> Requests()
    {
        std::vector<std::string> lines;
        std::string text = Read_File(Lm_Path(AI_ENGINE_REQUEST_LOG));
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }

    // Starts the installed visagent with these arguments and extra "NAME=value" settings; its pid.
    // The daemon's seconds are short unless the settings name them. It runs in a session of its
    // own, as the settings act starts it (Launch_Daemon): in the test's session, where the kernel
    // shares the processors among sessions first, its nice 19 left it, its worker and its engine
    // only what the other cases of a loaded pass left over (a worker's 300 photos took 15 s).
    pid_t Start(const std::vector<std::string>& args, std::vector<std::string> env = {})
    {
        env.insert(env.begin(), "LUMARO_VISAGENT_SECOND_MS=" + std::to_string(VISAGENT_TEST_SECOND_MS));
        std::vector<std::string> argv = {Lm_Path(LM_VISAGENT_PROGRAM)};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out = root.dir() + "/visagent.out";
        Spawn_Plan plan;
        plan.own_session = true;
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            plan.fds = {{fd, 1}, {fd, 2}};
        plan.extra_env = env;
        pid_t pid = Spawn_Child(argv, plan);
        if (fd >= 0)
            close(fd);
        started_.push_back(pid);
        return pid;
    }

    std::string Output() const { return Read_File(root.dir() + "/visagent.out"); }

    // The exit status of a program started here (128 + signal when a signal ended it).
    int Exit_Status(pid_t pid)
    {
        int status = -1;
        waitpid(pid, &status, 0);
        for (size_t i = 0; i < started_.size(); ++i)
            if (started_[i] == pid)
                started_.erase(started_.begin() + (long)i);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Starts a daemon and waits until it holds its lock; its pid (0 when it did not come up).
    pid_t Start_Daemon(const std::vector<std::string>& env = {})
    {
        pid_t pid = Start({"-daemon"}, env);
        return Wait_For(10000, [&] { return Read_File(Lm_Path(LM_VISAGENT_LOCK)) == std::to_string(pid) + "\n"; })
                   ? pid
                   : 0;
    }

    // The daemon's workers: its other processes.
    static std::vector<pid_t> Workers(pid_t daemon)
    {
        std::vector<pid_t> found;
        for (pid_t pid : Find_Processes_By_Name("visagent"))
            if (pid != daemon && Parent_Of(pid) == daemon)
                found.push_back(pid);
        return found;
    }

    static pid_t Parent_Of(pid_t pid)
    {
        std::string stat = Read_File("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            return -1;
        return (pid_t)atoi(stat.c_str() + stat.find(' ', close + 2) + 1);
    }

    // A signal the process catches (or ignores, or blocks) now, from its status in /proc.
    static bool Signal_Mask_Has(pid_t pid, const char* field, int signo)
    {
        std::string text = Read_File("/proc/" + std::to_string(pid) + "/status");
        size_t at = text.find(std::string(field) + ":\t");
        return at != std::string::npos &&
               (std::stoull(text.substr(at + strlen(field) + 2, 16), nullptr, 16) >> (signo - 1) & 1) != 0;
    }

    static bool Running(pid_t pid) { return Is_Process_Existed(pid) == 1; }

    // Waits up to ms for the condition, looking every 10 ms.
    static bool Wait_For(int ms, const std::function<bool()>& done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // True when the condition holds at every look for ms: what must not happen within a daemon's
    // wait of that length.
    static bool Holds_For(int ms, const std::function<bool()>& still)
    {
        return !Wait_For(ms, [&] { return !still(); });
    }

    std::vector<pid_t> started_;
};
