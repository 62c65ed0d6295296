// visagent's one-shot modes run as the host runs them: the usage text, the face-box turn after a
// rotation, the expiry of face covers, and runs that other programs signal by name meanwhile.
#include "tests/smartapps/visagent_world.h"

#include "host/file_lock.h"
#include "smart/facelib.h"
#include "tests/support/child_lock_holder.h"

#include <sqlite3.h>

#include <ctime>

namespace {

class VisagentUtility : public VisagentWorld {
protected:
    void SetUp() override
    {
        VisagentWorld::SetUp();
        // Image v1:5, 400 x 300, already turned by a quarter (orientation 6), one face.
        exec("INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height, "
             "orientation, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, favorite) VALUES "
             "('volume1', 5, 1, 'five.jpg', 'image', 1600000000, 10, '1700000000', 400, 300, 6, '1700000000', '', "
             "'', '', 'Photos', '', '[0]');");
        exec("INSERT INTO face (storage, inode, face_id, group_id, quality, locx, locy, width, height) VALUES "
             "('volume1', 5, 1, -1, 0.9, 10, 20, 30, 40);");
    }

    int Run(const std::vector<std::string>& args, std::string* out)
    {
        std::vector<std::string> argv = {Lm_Path(LM_VISAGENT_PROGRAM)};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run_Program(argv, out);
    }

    std::string Box() { return one("SELECT locx || '|' || locy || '|' || width || '|' || height FROM face;"); }
};

TEST_F(VisagentUtility, AnyOtherCommandLinePrintsTheUsage)
{
    const std::string usage = "visagent utility.\nUsage:\n    visagent -daemon\n"
                              "    visagent -rotate_bbox $file_id $degree\n    visagent -remove_expired_cache\n";
    const std::vector<std::vector<std::string>> lines = {
        {}, {"-help"}, {"-daemon", "now"}, {"-rotate_bbox", "v1:5"}, {"-rotate_bbox", "v1:5", "90", "x"},
        {"-remove_expired_cache", "all"}, {"-DAEMON"},
    };
    for (const auto& args : lines) {
        std::string out;
        EXPECT_EQ(Run(args, &out), 0) << args.size();
        EXPECT_EQ(out, usage) << args.size();
    }
    EXPECT_EQ(Box(), "10|20|30|40");
}

TEST_F(VisagentUtility, RotateBoxParsesTheDegreeAsADecimalInt)
{
    struct Case {
        const char* degree;
        int status;
        const char* out;
        const char* box;
    } cases[] = {
        {"abc", 255, "Invalid degree! abc\n", "10|20|30|40"},
        {"", 255, "Invalid degree! \n", "10|20|30|40"},
        {"-", 255, "Invalid degree! -\n", "10|20|30|40"},
        {"2147483648", 255, "Invalid degree! 2147483648\n", "10|20|30|40"},
        {"45", 0, "Update v1:5 done. (-22)\n", "10|20|30|40"},
        {"2147483647", 0, "Update v1:5 done. (-22)\n", "10|20|30|40"},
        {"90x", 0, "Update v1:5 done. (0)\n", "240|10|40|30"},
        // The degree a turn back by a quarter: the image stands at 0 before it, as at first.
        {" -90", 0, "Update v1:5 done. (0)\n", "10|20|30|40"},
    };
    for (const Case& c : cases) {
        if (std::string(c.degree) == " -90")
            exec("UPDATE LM_Media SET orientation = 1 WHERE inFile = 5;");
        std::string out;
        EXPECT_EQ(Run({"-rotate_bbox", "v1:5", c.degree}, &out), c.status) << c.degree;
        EXPECT_EQ(out, c.out) << c.degree;
        EXPECT_EQ(Box(), c.box) << c.degree;
    }
    std::string out;
    EXPECT_EQ(Run({"-rotate_bbox", "v1-5", "90"}, &out), 0);
    EXPECT_EQ(out, "Update v1-5 done. (-22)\n");
}

TEST_F(VisagentUtility, ExpiredCoversGoAndTheRestStay)
{
    long long now = (long long)time(nullptr);
    // The program runs after this moment, so the first is at least 30 days old; the second is
    // younger by a margin the run cannot use up.
    std::string index = "{\"v1:7\": {\"checksum\": \"a\", \"atime\": " + std::to_string(now - 2592000) +
                        "}, \"v1:8\": {\"checksum\": \"b\", \"atime\": " + std::to_string(now - 2591990) +
                        "}, \"v1:9\": {\"checksum\": \"c\"}}";
    Write_File(Lm_Path(LM_FACE_COVER_INDEX), index);
    for (const char* crop : {"v1:7_1_a", "v1:7_2_a", "v1:8_1_b", "v1:9_1_c"})
        Write_File(Lm_Path(std::string(LM_FACE_COVER_DIR "/") + crop), "jpeg");
    std::string out;
    EXPECT_EQ(Run({"-remove_expired_cache"}, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(Folder_Names(Lm_Path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping", "v1:8_1_b", "v1:9_1_c"}));
    std::string left = Read_File(Lm_Path(LM_FACE_COVER_INDEX));
    EXPECT_EQ(left.find("v1:7"), std::string::npos) << left;
    EXPECT_NE(left.find("v1:8"), std::string::npos) << left;
    EXPECT_NE(left.find("v1:9"), std::string::npos) << left;
}

// The face-cover expiry while another process holds the cover index's lock: the run waits the
// host lock's whole time-out and changes nothing.
TEST_F(VisagentUtility, ExpiryWithTheIndexLockedChangesNothingAndStillExitsZero)
{
    std::string index = "{\"v1:7\": {\"checksum\": \"a\", \"atime\": " +
                        std::to_string((long long)time(nullptr) - 3000000) + "}}";
    Write_File(Lm_Path(LM_FACE_COVER_INDEX), index);
    Write_File(Lm_Path(LM_FACE_COVER_DIR "/v1:7_1_a"), "jpeg");
    // The lock is held by a child: this process's own holds would not keep the program out.
    Child_Lock_Holder holder([](const Child_Lock_Holder::Hold& hold) {
        RAIIful::Lock lock;
        hold(lock.Get(LM_FACE_COVER_INDEX) == 0);
    });
    ASSERT_TRUE(holder.Held());
    // The host lock's wait, 30 s on the appliance, shortened: the run must wait it out and go on.
    setenv("LUMARO_LOCK_WAIT_MS", "300", 1);
    std::string out;
    EXPECT_EQ(Run_Program({Lm_Path(LM_VISAGENT_PROGRAM), "-remove_expired_cache"}, &out), 0);
    unsetenv("LUMARO_LOCK_WAIT_MS");
    holder.Release();
    EXPECT_EQ(Read_File(Lm_Path(LM_FACE_COVER_INDEX)), index);
    EXPECT_EQ(Folder_Names(Lm_Path(LM_FACE_COVER_DIR)), (std::vector<std::string>{"mapping", "v1:7_1_a"}));
}

// The catalogue's write lock held by another connection keeps a turn waiting while the signals of
// other programs reach it by name: pauses, resumes, deletions, reloads and a daemon's start leave it
// running, and a stop waits for its commit.
TEST_F(VisagentUtility, ATurnWaitingForTheCatalogueOutlivesSignalsByName)
{
    for (bool stop : {false, true}) {
        exec("UPDATE face SET locx = 10, locy = 20, width = 30, height = 40;");
        sqlite3* holder = nullptr;
        ASSERT_EQ(sqlite3_open(Lm_Path(LM_DATABASE_PATH).c_str(), &holder), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
        unlink((root.dir() + "/visagent.out").c_str());
        pid_t turn = Start({"-rotate_bbox", "v1:5", "90"});
        // Its write has begun (SIGTERM held): the signals now meet what the program set up.
        ASSERT_TRUE(Wait_For(10000, [&] { return Signal_Mask_Has(turn, "SigBlk", SIGTERM); }));
        for (int signo : {SIGUSR1, SIGUSR2, SIGRTMIN, SIGHUP})
            EXPECT_EQ(Signal_Process_By_Name("visagent", signo), 1) << signo;
        pid_t daemon = Start_Daemon();
        ASSERT_GT(daemon, 0);
        // The daemon's start-up stop of orphans has gone out.
        ASSERT_TRUE(Wait_For(10000, [] {
            std::vector<std::string> log = Host_Action_Log_Lines();
            return !log.empty() && log.back() == "signal 15 visagent";
        }));
        if (stop)
            kill(turn, SIGTERM);
        EXPECT_TRUE(Running(turn));
        ASSERT_EQ(sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(holder);
        kill(daemon, SIGTERM);
        EXPECT_EQ(Exit_Status(daemon), 0);
        if (stop) {
            EXPECT_EQ(Exit_Status(turn), 128 + SIGTERM);
            EXPECT_EQ(Output(), "");
        } else {
            EXPECT_EQ(Exit_Status(turn), 0);
            EXPECT_EQ(Output(), "Update v1:5 done. (0)\n");
        }
        EXPECT_EQ(Box(), "240|10|40|30") << stop;
        unlink(Lm_Path(HOST_ACTION_LOG).c_str());
    }
}

}  // namespace
