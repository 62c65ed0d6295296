// The engine runner against the stand-in engine: results for each way a run ends, cancelling by
// switch or permission, the engine's log, and the answer file that a run without an answer leaves.
#include "tests/smart/recognition_world.h"

#include "host/tools/ai_engine.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// An environment knob of the engine for the life of the object.
class Knob {
public:
    // The name is kept only as a pointer, so it must outlive the knob. The variable is set with
    // overwrite on, so it replaces any value already there, and it is unset when the knob is
    // destroyed, so the value reaches only the runs made in the knob's scope.
    Knob(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    ~Knob() { unsetenv(name_); }
    // Copying is deleted because each copy's destructor would unset the same variable, which would
    // end the knob early for the object still in scope.
    Knob(const Knob&) = delete;
    Knob& operator=(const Knob&) = delete;

private:
    const char* name_;
};

// The process ID of this process's running engine child; 0 when none appeared within ten seconds.
pid_t engine_child()
{
    // Polls /proc every 5 ms until the ten-second limit passes. Each pass reads every entry's stat
    // file and keeps the first one named ai_engine whose parent is this process.
    const std::string parent = std::to_string(getpid());
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        DIR* proc = opendir("/proc");
        while (dirent* entry = proc ? readdir(proc) : nullptr) {
            std::string stat = Read_File(std::string("/proc/") + entry->d_name + "/stat");
            // "pid (comm) state ppid ..."
            size_t close = stat.rfind(')');
            if (stat.find("(ai_engine)") == std::string::npos || close == std::string::npos)
                continue;
            // This skips the ')', the space, the one-letter state and the next space, so rest
            // starts at the parent pid. For "123 (ai_engine) S 456 ...", close is 14 and rest
            // starts at index 18 with "456 ...".
            std::string rest = stat.substr(close + 4);
            // The trailing space is compared as well, so a parent pid of 45 does not match a line
            // whose parent is 456.
            if (rest.compare(0, parent.size() + 1, parent + " ") == 0) {
                pid_t pid = (pid_t)atoi(entry->d_name);  // the entry goes with the folder's close
                closedir(proc);
                return pid;
            }
        }
        if (proc)
            closedir(proc);
    }
    return 0;
}

// withdraw clears this flag from the SIGUSR1 handler. The deletion test hands it to the runner as
// the keep-going flag that the runner looks at.
volatile int g_keep_going = 1;
void withdraw(int) { g_keep_going = 0; }

class EngineRunner : public RecognitionWorld {
protected:
    void SetUp() override
    {
        RecognitionWorld::SetUp();
        images(2);
        doubled = thumbnail_folder("doubled", "1620x1080", 3240, 2160);
    }

    std::string doubled;

    // Writes a request with count images, with inodes 1 to count, each pointing at the doubled
    // thumbnail folder. For a count of 2 the list is {...inode 1...},{...inode 2...}, with a comma
    // only before the second.
    void request(const char* file, const char* command, int count)
    {
        std::string list;
        for (int i = 1; i <= count; ++i)
            list += std::string(i > 1 ? "," : "") + "{\"storage\":\"volume1\",\"inode\":" + std::to_string(i) +
                    ",\"thumbnail_dir\":\"" + doubled + "\"}";
        Write_File(run_file(file), std::string("{\"CMD\":\"") + command + "\",\"img_list\":[" + list + "]}");
    }

    static std::string log() { return Read_File(Lm_Path(LM_AI_ENGINE_LOG)); }
    // Counts every occurrence of the text, not lines. Each search restarts one character after the
    // last match, so overlapping matches are counted too.
    static size_t lines_with(const std::string& text, const std::string& what)
    {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(EngineRunner, EachWayARunEndsHasItsResult)
{
    switches(true, false);
    request(LM_AI_FACE_REQUEST, LM_AI_CMD_FACE, 2);
    request(LM_AI_SCENE_REQUEST, LM_AI_CMD_SCENE, 1);
    Write_File(run_file(LM_AI_FACE_DELETE_REQUEST), "{\"CMD\":\"remove_face_data\",\"img_list\":[]}");
    int keep = 1;
    // Kind names are matched exactly: a plural, an empty name, a different case and null are all
    // refused with -22 before any run, which is why no log exists yet.
    for (const char* type : {"faces", "", "Face"})
        EXPECT_EQ(Execute_Recognition_Command(type, keep), -22) << type;
    EXPECT_EQ(Execute_Recognition_Command(nullptr, keep), -22);
    EXPECT_FALSE(exists(Lm_Path(LM_AI_ENGINE_LOG)));

    EXPECT_EQ(Execute_Recognition_Command("face", keep), 0);
    EXPECT_TRUE(exists(run_file(LM_AI_FACE_ANSWER)));
    {
        // The braces limit the exit knob to this one run. An engine that exits with 3 gives -3.
        Knob exit(AI_ENGINE_ENV_EXIT, "3");
        EXPECT_EQ(Execute_Recognition_Command("face", keep), -3);
    }
    // The scene kind is off: the run is cancelled at the first look, however it would have ended.
    EXPECT_EQ(Execute_Recognition_Command("scene", keep), -304);
    // Deletions watch no switch.
    switches(false, false);
    EXPECT_EQ(Execute_Recognition_Command("delete_face", keep), 0);

    // With the engine program gone the deletion cannot start and gives -2.
    ASSERT_EQ(unlink(Lm_Path(LM_AI_ENGINE_PATH).c_str()), 0);
    EXPECT_EQ(Execute_Recognition_Command("delete_face", keep), -2);
}

TEST_F(EngineRunner, AnEngineKilledFromOutsideIsCancelled)
{
    switches(true, false);
    request(LM_AI_FACE_REQUEST, LM_AI_CMD_FACE, 1);
    // The long delay keeps the engine busy, so the kill lands in the middle of the run. If no
    // child appears within ten seconds, nothing is killed and the run waits out the delay.
    Knob delay(AI_ENGINE_ENV_DELAY_MS, "60000");
    std::thread killer([] {
        pid_t pid = engine_child();
        if (pid > 0)
            kill(pid, SIGKILL);
    });
    int keep = 1;
    EXPECT_EQ(Execute_Recognition_Command("face", keep), -304);
    killer.join();
}

TEST_F(EngineRunner, SwitchingTheKindOffTermsTheEngineAtEveryLookAndDropsItsProgress)
{
    switches(true, true);
    request(LM_AI_SCENE_REQUEST, LM_AI_CMD_SCENE, 1);
    // The engine ignores its first three SIGTERMs. The log must show exactly three, so the runner
    // sends SIGTERM again at each look until the engine ends.
    Knob delay(AI_ENGINE_ENV_DELAY_MS, "60000");
    Knob ignore(AI_ENGINE_ENV_IGNORE_SIGTERM, "3");
    bool progressed = false;
    std::thread off([&] {
        if (engine_child() <= 0)
            return;
        // The engine says where it is before its first image.
        for (int i = 0; i < 2000 && !(progressed = exists(Lm_Path(LM_AI_PROGRESS_FILE))); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Set_AI_Album_Enabled("scene", 0);
    });
    int keep = 1;
    EXPECT_EQ(Execute_Recognition_Command("scene", keep), -304);
    off.join();
    EXPECT_TRUE(progressed);
    EXPECT_FALSE(exists(Lm_Path(LM_AI_PROGRESS_FILE)));
    EXPECT_EQ(lines_with(log(), "SIGTERM ignored"), 3u) << log();
}

TEST_F(EngineRunner, ASignalHandlerThatWithdrawsPermissionCancelsADeletion)
{
    switches(false, false);
    Write_File(run_file(LM_AI_SEARCH_DELETE_REQUEST),
               R"({"CMD":"remove_nli_data","img_list":[{"storage":"volume1","inode":1}]})");
    Knob delay(AI_ENGINE_ENV_DELAY_MS, "60000");
    struct sigaction action = {}, previous = {};
    action.sa_handler = withdraw;
    sigaction(SIGUSR1, &action, &previous);
    // Reset before the run so the check at the end sees the handler's write. Deletions watch no
    // switch, so only this flag can cancel the run.
    g_keep_going = 1;
    pthread_t caller = pthread_self();
    // pthread_kill aims the signal at the thread inside Execute_Recognition_Command, so the
    // handler runs there rather than on any other thread of the process.
    std::thread signaller([caller] {
        if (engine_child() > 0)
            pthread_kill(caller, SIGUSR1);
    });
    EXPECT_EQ(Execute_Recognition_Command("delete_nli", const_cast<int&>(g_keep_going)), -304);
    signaller.join();
    // The earlier handler is put back so later tests get the usual SIGUSR1 behaviour.
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(g_keep_going, 0);
}

TEST_F(EngineRunner, TheLogHoldsTheLatestRunsOutputAndErrorsTogether)
{
    switches(true, true);
    request(LM_AI_FACE_REQUEST, LM_AI_CMD_FACE, 2);
    request(LM_AI_SCENE_REQUEST, LM_AI_CMD_SCENE, 1);
    int keep = 1;
    ASSERT_EQ(Execute_Recognition_Command("face", keep), 0);
    // One face line per image for the two-image request. The trailing space keeps the request line
    // from being counted.
    EXPECT_EQ(lines_with(log(), LM_AI_CMD_FACE " "), 2u) << log();
    ASSERT_EQ(Execute_Recognition_Command("scene", keep), 0);
    const std::string text = log();
    // After the scene run no face text remains, so each run replaces the log instead of adding to
    // it.
    EXPECT_EQ(lines_with(text, LM_AI_CMD_FACE), 0u) << text;
    EXPECT_EQ(lines_with(text, "ai_engine: request " LM_AI_RUN_DIR "/" LM_AI_SCENE_REQUEST "\n"), 1u) << text;
    EXPECT_EQ(lines_with(text, "ai_engine: " LM_AI_CMD_SCENE " 1/1 volume1:1 "), 1u) << text;
}

TEST_F(EngineRunner, ARunWithoutAnAnswerLeavesNoEarlierAnswerToStore)
{
    switches(true, false);
    request(LM_AI_FACE_REQUEST, LM_AI_CMD_FACE, 2);
    int keep = 1;
    ASSERT_EQ(Execute_Recognition_Command("face", keep), 0);
    ASSERT_TRUE(exists(run_file(LM_AI_FACE_ANSWER)));
    Knob quiet(AI_ENGINE_ENV_NO_ANSWER, "1");
    // The quiet run still gives 0 but removes the answer left by the earlier run. Storing then
    // finds no answer (-161), and the face table stays empty.
    EXPECT_EQ(Execute_Recognition_Command("face", keep), 0);
    EXPECT_FALSE(exists(run_file(LM_AI_FACE_ANSWER)));
    EXPECT_EQ(Update_Face_Result(), -161);
    EXPECT_EQ(count("SELECT count(*) FROM face;"), 0);
}

TEST_F(EngineRunner, AChildThatCannotBeWaitedForEndsTheLooking)
{
    switches(false, false);
    Write_File(run_file(LM_AI_FACE_DELETE_REQUEST), "{\"CMD\":\"remove_face_data\",\"img_list\":[]}");
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    // With SIGCHLD ignored, ended children are reaped by the kernel and waiting for them fails.
    // The runner must then stop looking and give -161 instead of waiting forever, and the earlier
    // handler is restored afterward.
    sigaction(SIGCHLD, &ignore, &previous);
    int keep = 1;
    EXPECT_EQ(Execute_Recognition_Command("delete_face", keep), -161);
    sigaction(SIGCHLD, &previous, nullptr);
}

}  // namespace
