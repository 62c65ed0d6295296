// The recognition daemon as the system runs it: a real process with real workers and the stand-in
// engine, driven by the flag files and by signals, its seconds shortened through the environment.
#include "tests/smartapps/visagent_world.h"

#include "catalogue/indexing/recognition_files.h"
#include "catalogue/indexing/removed_list.h"

#include <algorithm>
#include <atomic>
#include <set>

namespace {

// The daemon's waits in the tests, in ms.
const int kSecond = VISAGENT_TEST_SECOND_MS;
const int kHold = 180 * kSecond;

class VisagentDaemon : public VisagentWorld {
protected:
    // Every photo marked done for both kinds, every face in a group, the clustering marker made and
    // no progress file left: what a finished recognition leaves.
    bool Recognised(int photos)
    {
        return count("SELECT count(*) FROM LM_Media WHERE image_recog = 1 AND theme = 1;") == photos &&
               count("SELECT count(*) FROM face;") == photos && count("SELECT count(*) FROM face WHERE group_id = -1;") == 0 &&
               access(Lm_Path(LM_AI_CLUSTER_MARKER).c_str(), F_OK) == 0 &&
               access(Lm_Path(LM_AI_PROGRESS_FILE).c_str(), F_OK) != 0;
    }

    // One face per photo, of ann or of bob in turn, and a label.
    void Two_People(const std::vector<long long>& inodes)
    {
        std::string images;
        for (size_t i = 0; i < inodes.size(); ++i)
            images += std::string(i ? ", " : "") + "\"volume1:" + std::to_string(inodes[i]) +
                      "\": {\"faces\": [{\"box\": [300, 200, 270, 270], \"person\": \"" + (i % 2 ? "ann" : "bob") +
                      "\"}], \"labels\": [{\"label\": \"Beach\", \"distance\": 0.1}], \"words\": [\"sea\"]}";
        Engine_Fixture("{\"images\": {" + images + "}}");
    }

    static std::vector<pid_t> Engines() { return Find_Processes_By_Name("ai_engine"); }

    // The daemon's workers (its running children named visagent), read from the daemon's list of
    // children: the waits look every 10 ms, and a look through every process of the machine each
    // time took a processor of its own on a busy machine, more in the sanitized build. Without that
    // list (a kernel built without it), the look through every process.
    static std::vector<pid_t> Workers(pid_t daemon)
    {
        const std::string task = "/proc/" + std::to_string(daemon) + "/task/" + std::to_string(daemon);
        if (access((task + "/children").c_str(), R_OK) != 0)
            return VisagentWorld::Workers(daemon);
        std::vector<pid_t> found;
        std::string children = Read_File(task + "/children");
        for (size_t at = 0, end; at < children.size(); at = end + 1) {
            end = children.find(' ', at);
            if (end == std::string::npos)
                end = children.size();
            pid_t pid = (pid_t)atoi(children.substr(at, end - at).c_str());
            const std::string proc = "/proc/" + std::to_string(pid);
            std::string argv0 = Read_File(proc + "/cmdline");
            argv0 = argv0.substr(0, argv0.find('\0'));
            const bool named = Read_File(proc + "/comm") == "visagent\n" ||
                               argv0.substr(argv0.rfind('/') + 1) == "visagent";
            if (pid > 0 && named && Running(pid))
                found.push_back(pid);
        }
        return found;
    }

    // Waits until the daemon runs a worker and that worker its engine; the worker's pid.
    pid_t Worker_With_Engine(pid_t daemon)
    {
        pid_t worker = 0;
        Wait_For(30000, [&] {
            std::vector<pid_t> workers = Workers(daemon);
            worker = workers.size() == 1 && !Engines().empty() ? workers[0] : 0;
            return worker > 0;
        });
        return worker;
    }

    long long Theme_Done() { return count("SELECT count(*) FROM LM_Media WHERE theme = 1;"); }
};

TEST_F(VisagentDaemon, OneDaemonPerRootDetachedAtLowPriorityAndStoppedAtOnce)
{
    // Seconds of a full second: every wait of the daemon lasts minutes, so an end within the bound
    // below is the signal's doing, while a sanitized exit on a busy machine still fits in it.
    pid_t daemon = Start_Daemon({"LUMARO_VISAGENT_SECOND_MS=1000"});
    ASSERT_GT(daemon, 0);
    pid_t second = Start({"-daemon"});
    EXPECT_EQ(Exit_Status(second), 0);
    EXPECT_EQ(Read_File(Lm_Path(LM_VISAGENT_LOCK)), std::to_string(daemon) + "\n");
    EXPECT_EQ(Find_Daemon("visagent", LM_VISAGENT_LOCK_FILE), daemon) << "through the lock it holds";
    struct stat st;
    ASSERT_EQ(stat(Lm_Path(LM_VISAGENT_LOCK).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~(mode_t)umask(umask(0)));
    for (int fd = 0; fd <= 2; ++fd) {
        char target[64] = "";
        std::string link = "/proc/" + std::to_string(daemon) + "/fd/" + std::to_string(fd);
        EXPECT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << fd;
        EXPECT_STREQ(target, "/dev/null") << fd;
    }
    std::string stat_line = Read_File("/proc/" + std::to_string(daemon) + "/stat");
    std::vector<std::string> fields;
    for (size_t at = stat_line.rfind(')') + 2, end; at < stat_line.size(); at = end + 1) {
        end = stat_line.find(' ', at);
        fields.push_back(stat_line.substr(at, end - at));
        if (end == std::string::npos)
            break;
    }
    ASSERT_GT(fields.size(), 16u);
    EXPECT_EQ(fields[16], "19") << "nice";

    kill(daemon, SIGTERM);
    EXPECT_TRUE(Wait_For(10000, [&] { return !Running(daemon) && access(Lm_Path(LM_VISAGENT_LOCK).c_str(), F_OK) != 0; }));
    EXPECT_EQ(Exit_Status(daemon), 0);
}

TEST_F(VisagentDaemon, TwentyPhotosOfTwoPeopleAreRecognisedAndClusteredIntoTwoGroups)
{
    Switches(true, true);
    std::vector<long long> inodes = Ready_Photos(20);
    Two_People(inodes);
    pid_t daemon = Start_Daemon();
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(Wait_For(60000, [&] { return Recognised(20); })) << Output();
    EXPECT_EQ(count("SELECT count(DISTINCT group_id) FROM face;"), 2);
    EXPECT_EQ(count("SELECT count(*) FROM scene;"), 20);
    kill(daemon, SIGTERM);
    EXPECT_EQ(Exit_Status(daemon), 0);
}

TEST_F(VisagentDaemon, MoreThan299PendingRunAtOnceOnlyThatKind)
{
    Switches(true, true);
    Ready_Photos(400);
    exec("UPDATE LM_Media SET image_recog = 1 WHERE inFile IN (SELECT inFile FROM LM_Media WHERE type = 'image' "
         "ORDER BY inFile LIMIT 150);");
    pid_t daemon = Start_Daemon();
    ASSERT_GT(daemon, 0);
    // 300 photos through the stand-in engine: over a minute when the whole suite loads the machine.
    ASSERT_TRUE(Wait_For(180000, [&] { return !Requests().empty() && Workers(daemon).empty(); }));
    std::vector<std::string> requests = Requests();
    ASSERT_EQ(requests.size(), 1u) << "the first worker runs the scene batch alone";
    EXPECT_EQ(requests[0].rfind("do_scene_recognition ", 0), 0u) << requests[0];
    EXPECT_EQ(Theme_Done(), 300);
}

TEST_F(VisagentDaemon, FewerPendingWaitForTheHoldAfterTheCount)
{
    Switches(true, false);
    Ready_Photos(120);
    auto start = std::chrono::steady_clock::now();
    pid_t daemon = Start_Daemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(Wait_For(60000, [&] { return !Requests().empty(); }));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The hold after the start's resume, then the one after the count.
    EXPECT_GE(waited.count(), 2 * kHold);
    EXPECT_EQ(Requests()[0].rfind("do_face_recognition ", 0), 0u);
}

// The thumbnail flag: a missing file and a line other than "idle" hold work back, a resume while
// it reads so changes nothing, and the line "idle" lets work begin.
TEST_F(VisagentDaemon, TheThumbnailFlagHoldsWorkBack)
{
    Switches(false, true);
    Ready_Photos(300);
    Thumbnail_Flag(nullptr);
    pid_t daemon = Start_Daemon();
    ASSERT_GT(daemon, 0);
    auto no_work = [&] { return Requests().empty() && Workers(daemon).empty(); };
    EXPECT_TRUE(Holds_For(kHold + 120 * kSecond, no_work));

    Thumbnail_Flag("idle now");
    kill(daemon, SIGUSR2);
    EXPECT_TRUE(Holds_For(kHold + 120 * kSecond, no_work));

    Thumbnail_Flag("idle\n");
    // Work begins: the scene batch reaches the engine. (Its run through all 300 photos is
    // MoreThan299PendingRunAtOnceOnlyThatKind's: here it would only add minutes of a sanitized run.)
    ASSERT_TRUE(Wait_For(60000, [&] { return !Requests().empty(); }));
    EXPECT_EQ(Requests()[0].rfind("do_scene_recognition ", 0), 0u) << Requests()[0];
}

// A pause stops the running worker and its engine, and no worker starts before the resume; the
// worker's stop leaves the daemon's lock in place, so a second daemon still ends at once.
TEST_F(VisagentDaemon, APauseEndsTheRunningWorkerAndHoldsWorkUntilTheResume)
{
    Switches(false, true);
    Ready_Photos(300);
    pid_t daemon = Start_Daemon({AI_ENGINE_ENV_DELAY_MS "=1000"});
    ASSERT_GT(daemon, 0);
    pid_t worker = Worker_With_Engine(daemon);
    ASSERT_GT(worker, 0);
    kill(daemon, SIGUSR1);
    EXPECT_TRUE(Wait_For(10000, [&] { return !Running(worker) && Engines().empty(); }));
    EXPECT_TRUE(Holds_For(kHold + 120 * kSecond, [&] { return Workers(daemon).empty(); }));
    EXPECT_EQ(Theme_Done(), 0);
    EXPECT_EQ(Read_File(Lm_Path(LM_VISAGENT_LOCK)), std::to_string(daemon) + "\n");
    pid_t second = Start({"-daemon"});
    EXPECT_EQ(Exit_Status(second), 0);
    EXPECT_TRUE(Running(daemon));

    kill(daemon, SIGUSR2);
    EXPECT_GT(Worker_With_Engine(daemon), 0);
}

// A stop by name reaches the daemon and its worker: the daemon ends the worker's group before it
// goes; killed outright instead, it leaves an orphan that the next daemon ends.
TEST_F(VisagentDaemon, NoWorkerOrEngineOutlivesItsDaemon)
{
    Switches(false, true);
    Ready_Photos(300);
    for (bool outright : {false, true}) {
        pid_t daemon = Start_Daemon({AI_ENGINE_ENV_DELAY_MS "=1000"});
        ASSERT_GT(daemon, 0);
        pid_t worker = Worker_With_Engine(daemon);
        ASSERT_GT(worker, 0);
        if (outright) {
            kill(daemon, SIGKILL);
            EXPECT_EQ(Exit_Status(daemon), 128 + SIGKILL);
            EXPECT_TRUE(Running(worker));
            pid_t next = Start_Daemon();
            ASSERT_GT(next, 0);
            EXPECT_TRUE(Wait_For(10000, [&] { return !Running(worker) && Engines().empty(); }));
            EXPECT_TRUE(Running(next));
            kill(next, SIGTERM);
            EXPECT_EQ(Exit_Status(next), 0);
        } else {
            EXPECT_GT(Kill_Process("visagent", nullptr, nullptr), 0);
            EXPECT_EQ(Exit_Status(daemon), 0);
            EXPECT_TRUE(Wait_For(10000, [&] { return !Running(worker) && Engines().empty(); }));
            EXPECT_NE(access(Lm_Path(LM_VISAGENT_LOCK).c_str(), F_OK), 0);
        }
    }
}

// A deleted photo reaches the engine: the host event signals the daemon, which takes the list over
// after its wait and has the engine forget the photo.
TEST_F(VisagentDaemon, ADeletedPhotoIsRemovedFromTheEngine)
{
    Switches(true, true);
    std::vector<long long> inodes = Ready_Photos(6);
    Two_People(inodes);
    pid_t daemon = Start_Daemon();
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(Wait_For(60000, [&] { return Recognised(6); }));
    const std::string key = "volume1:" + std::to_string(inodes[0]);
    ASSERT_NE(Read_File(Lm_Path(AI_ENGINE_STORE_FILE)).find("\"" + key + "\""), std::string::npos);

    unlink(Lm_Path(HOST_ACTION_LOG).c_str());
    unlink(root.path(photos.path + "/p0.jpg").c_str());
    std::string out;
    ASSERT_EQ(Run_Program({Program("hostctl"), "event", "2", photos.path + "/p0.jpg", "--inode",
                           std::to_string(inodes[0])},
                          &out),
              0)
        << out;
    std::vector<std::string> log = Host_Action_Log_Lines();
    EXPECT_NE(std::find(log.begin(), log.end(), "signal 34 visagent"), log.end());
    EXPECT_TRUE(Wait_For(30000, [&] {
        std::vector<std::string> r = Requests();
        std::set<std::string> found;
        for (const std::string& line : r)
            if (line == "remove_face_data " + key || line == "remove_nli_data " + key)
                found.insert(line);
        return found.size() == 2 && access(Lm_Path(LM_REMOVED_FILE_LIST_TEMP).c_str(), F_OK) != 0 &&
               Workers(daemon).empty();
    })) << Read_File(Lm_Path(AI_ENGINE_REQUEST_LOG));
    EXPECT_EQ(Read_File(Lm_Path(AI_ENGINE_STORE_FILE)).find("\"" + key + "\""), std::string::npos);
}

// A list written while the taken-over one still waits for the engine stays where it is until the
// taken-over one is gone.
TEST_F(VisagentDaemon, AListWrittenWhileTheTakenOverOneWaitsIsTakenOverAfter)
{
    Write_File(Lm_Path(LM_REMOVED_FILE_LIST_TEMP), "[{\"storage\": \"volume1\", \"inode\": 77}]");
    Write_File(Lm_Path(LM_REMOVED_FILE_LIST), "[{\"storage\": \"volume1\", \"inode\": 78}]");
    pid_t daemon = Start_Daemon({AI_ENGINE_ENV_EXIT "=3"});
    ASSERT_GT(daemon, 0);
    // The engine fails: the taken-over list stays, and the new one with it.
    ASSERT_TRUE(Wait_For(30000, [&] { return Requests().size() >= 1 && Workers(daemon).empty(); }));
    EXPECT_EQ(Requests()[0], "remove_face_data volume1:77");
    EXPECT_NE(Read_File(Lm_Path(LM_REMOVED_FILE_LIST)).find("78"), std::string::npos);
    EXPECT_NE(Read_File(Lm_Path(LM_REMOVED_FILE_LIST_TEMP)).find("77"), std::string::npos);
    kill(daemon, SIGTERM);
    EXPECT_EQ(Exit_Status(daemon), 0);

    daemon = Start_Daemon();
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(Wait_For(30000, [&] {
        std::vector<std::string> r = Requests();
        return std::find(r.begin(), r.end(), "remove_nli_data volume1:78") != r.end() &&
               access(Lm_Path(LM_REMOVED_FILE_LIST).c_str(), F_OK) != 0 &&
               access(Lm_Path(LM_REMOVED_FILE_LIST_TEMP).c_str(), F_OK) != 0;
    })) << Read_File(Lm_Path(AI_ENGINE_REQUEST_LOG));
    std::vector<std::string> r = Requests();
    auto first_78 = std::find(r.begin(), r.end(), "remove_face_data volume1:78");
    auto last_77 = std::find(r.rbegin(), r.rend(), "remove_nli_data volume1:77");
    ASSERT_NE(last_77, r.rend());
    EXPECT_LT(std::distance(r.begin(), last_77.base()), std::distance(r.begin(), first_78) + 1);
}

}  // namespace

// Around a full synchronisation the engine writes "busy" into its flag and pauses the daemon; with
// holds far shorter than the synchronisation, no worker runs while the flag reads busy, and the
// resume after it lets the work begin.
TEST_F(VisagentDaemon, NoWorkerRunsWhileASynchronisationIsBusy)
{
    Switches(false, true);
    Ready_Photos(300);
    Sync_Flag("busy\n");
    pid_t daemon = Start_Daemon({"LUMARO_VISAGENT_SECOND_MS=1"});
    ASSERT_GT(daemon, 0);
    std::atomic<bool> done{false};
    bool saw_busy = false, worker_while_busy = false;
    std::thread watch([&] {
        while (!done) {
            if (Read_File(Lm_Path(LM_DBSYNC_STATUS_PATH)).rfind("busy", 0) == 0) {
                saw_busy = true;
                worker_while_busy = worker_while_busy || !Workers(daemon).empty();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::string out;
    EXPECT_EQ(Run_Program({Program("hostctl"), "event", "34", "/"}, &out), 0) << out;
    done = true;
    watch.join();
    EXPECT_TRUE(saw_busy);
    EXPECT_FALSE(worker_while_busy);
    std::vector<std::string> log = Host_Action_Log_Lines();
    EXPECT_NE(std::find(log.begin(), log.end(), "signal 10 visagent"), log.end());
    // The catalogue's rows of made-up inodes left with the synchronisation; after the resume the
    // daemon hands them to the engine for deletion.
    EXPECT_TRUE(Wait_For(30000, [&] {
        std::vector<std::string> r = Requests();
        return std::any_of(r.begin(), r.end(), [](const std::string& line) {
                   return line.rfind("remove_face_data volume1:", 0) == 0;
               }) &&
               access(Lm_Path(LM_REMOVED_FILE_LIST_TEMP).c_str(), F_OK) != 0;
    })) << Read_File(Lm_Path(AI_ENGINE_REQUEST_LOG)).substr(0, 300);
}

// The host's reload marks recognition pending at once: a daemon that found nothing to do after its
// hold sleeps its long idle wait, and a reload after the kind is switched on ends that wait.
TEST_F(VisagentDaemon, AReloadEndsTheIdleWaitAndMarksRecognitionPending)
{
    // The idle wait begins 180-240 seconds after the start and the reload comes at 300: work after
    // the wait's end would come 480 seconds after the reload at the soonest, against the bound of 300.
    // At 50 ms a second the work's own start (a worker reading 300 photos) stays well within that
    // bound when the whole suite loads the machine (at 30 ms: 11.6 s against 9 s).
    const int second = 50;
    Switches(false, false);
    Ready_Photos(300);
    pid_t daemon = Start_Daemon({"LUMARO_VISAGENT_SECOND_MS=" + std::to_string(second)});
    ASSERT_GT(daemon, 0);
    // Past the hold and the look after it: nothing pending, the daemon is in its idle wait.
    EXPECT_TRUE(Holds_For((180 + 2 * 60) * second, [&] { return Requests().empty(); }));
    Switches(false, true);
    auto reload = std::chrono::steady_clock::now();
    EXPECT_EQ(Reload_All_Process("visagent"), 1);
    ASSERT_TRUE(Wait_For(60000, [&] { return !Requests().empty(); }));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - reload);
    EXPECT_LT(waited.count(), 300 * second) << "the work waited for the idle wait's end";
}
