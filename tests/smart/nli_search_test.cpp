// Natural-language search against the stand-in engine: the refusals and the daemon's pause and
// resume, the hits a user may see in the window closest first, answers without hits or without
// JSON, and a hit list longer than one catalogue statement can bind.
#include "tests/smart/recognition_world.h"

#include "host/file_lock.h"
#include "host/fixture/fixture.h"
#include "host/fixture/memory_record.h"
#include "host/memory.h"
#include "host/processes.h"
#include "host/tools/ai_engine.h"
#include "smart/nli_search.h"
#include "tests/support/child_lock_holder.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

class NliSearch : public RecognitionWorld {
protected:
    void SetUp() override
    {
        RecognitionWorld::SetUp();
        alice_bob_and_carol();
        switches(false, true);
        ASSERT_EQ(0, Host_Set_Memory(4000000, 4000000));
    }

    // The engine's store: each "volume1:<inode>" with its labels and words.
    struct Known {
        long long inode;
        std::vector<std::string> labels, words;
    };
    void store(const std::vector<Known>& images)
    {
        std::string text = "{\"images\":{";
        for (size_t i = 0; i < images.size(); ++i) {
            text += std::string(i ? "," : "") + "\"volume1:" + std::to_string(images[i].inode) + "\":{";
            for (const char* member : {"labels", "words"}) {
                const std::vector<std::string>& list = *member == 'l' ? images[i].labels : images[i].words;
                text += std::string(*member == 'l' ? "" : ",") + "\"" + member + "\":[";
                for (size_t k = 0; k < list.size(); ++k)
                    text += std::string(k ? "," : "") + "\"" + list[k] + "\"";
                text += "]";
            }
            text += "}";
        }
        Write_File(Lm_Path(AI_ENGINE_STORE_FILE), text + "}}");
    }

    // The actions of the host log written since the last call.
    std::vector<std::string> new_actions()
    {
        std::vector<std::string> all = Host_Action_Log_Lines();
        std::vector<std::string> fresh(all.begin() + (long)std::min(seen_, all.size()), all.end());
        seen_ = all.size();
        return fresh;
    }

    int search(const char* user, const char* text, int type, json_object* list, long start = 1600000000,
               long end = 1800000000)
    {
        return NLI_Search(user, text, type, start, end, list);
    }

    size_t seen_ = 0;
};

const std::vector<std::string> kPauseAndResume = {"signal 10 visagent", "signal 12 visagent"};
const std::vector<std::string> kResumeOnly = {"signal 12 visagent"};

TEST_F(NliSearch, TheUsersHitsInTheWindowClosestFirst)
{
    exec("INSERT INTO LM_Media_Source VALUES ('alice', 'Private');");
    add_share("Private", {{"alice", 3}});
    struct Photo {
        long long inode;
        const char* share;
        const char* user;
        const char* time;
    } photos[] = {
        {13, "Photos", "", "1700000000"}, {21, "Photos", "", "1700000500"}, {30, "Photos", "", "1700000100"},
        {40, "Photos", "", "1500000000"},  // outside the window
        {50, "Home", "bob", "1700000000"},  // bob's home
        {60, "Private", "", "1700000000"},  // a source alice may no longer read
        {70, "Photos", "", "1700000000"},  // no hit
    };
    for (const Photo& p : photos) {
        Smart_Row r;
        r.inode = p.inode;
        r.share = p.share;
        r.user = p.user;
        r.time = p.time;
        r.name = "p" + std::to_string(p.inode) + ".jpg";
        row(r);
    }
    store({{13, {"Beach"}, {}}, {21, {"Beach"}, {}}, {30, {"Beach"}, {"sunset"}}, {40, {"Beach"}, {}},
           {50, {"Beach"}, {}}, {60, {"Beach"}, {}}, {70, {"Snow"}, {}}, {99, {"Beach"}, {}}});
    new_actions();

    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, search("alice", "beach sunset", 0, list));
    // Both words first, then one word; the catalogue's own order would be by inode.
    EXPECT_EQ((std::vector<std::string>{"v1:30", "v1:13", "v1:21"}), ids(list));
    EXPECT_EQ("{\"id\":\"v1:30\",\"name\":\"p30.jpg\",\"type\":\"image\",\"description\":\"\",\"orientation\":1,"
              "\"size\":10,\"width\":400,\"height\":300,\"thumbnail\":0,\"duration\":0,\"mtime\":1600000000,"
              "\"timestamp\":1700000100,",
              std::string(Json_To_Plain_String(Json_List_Child(list, 0))).substr(0, 183));
    double distance = 0;
    ASSERT_EQ(0, Json_Dict_Find_Double(Json_List_Child(list, 0), "distance", &distance));
    EXPECT_EQ((double)0.1f, distance);
    EXPECT_FALSE(exists(run_file(LM_AI_SEARCH_REQUEST)));
    EXPECT_FALSE(exists(run_file(LM_AI_SEARCH_ANSWER)));
    EXPECT_EQ(kPauseAndResume, new_actions());

    // Within a narrower window only the one photo of that second.
    RAIIful_Json narrow(Json_List_Init());
    ASSERT_EQ(0, search("alice", "beach", 0, narrow, 1700000500, 1700000500));
    EXPECT_EQ(std::vector<std::string>{"v1:21"}, ids(narrow));
}

TEST_F(NliSearch, RefusalsComeInTheirOrderAndEveryOneResumesTheDaemon)
{
    store({{1, {"Beach"}, {}}});
    new_actions();
    RAIIful_Json list(Json_List_Init());

    switches(false, false);
    EXPECT_EQ(-153, search("alice", "beach", 2, list));
    EXPECT_FALSE(exists(run_file(LM_AI_SEARCH_REQUEST)));
    EXPECT_EQ(kResumeOnly, new_actions());
    switches(false, true);

    struct Case {
        unsigned long long total, available;
        const char* user;
        const char* text;
        int type;
        int expected;
    } cases[] = {
        {4000000, 1100000, "alice", "beach", 2, -12},  // memory before the arguments
        {4000000, 1158399, "alice", "beach", 0, -12},
        {4000000, 1100000, "", "beach", 0, -12},
        {4000000, 4000000, "alice", "beach", 2, -22},
        {4000000, 4000000, "alice", "", 0, -22},
        {4000000, 4000000, nullptr, "beach", 1, -22},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(0, Host_Set_Memory(c.total, c.available));
        EXPECT_EQ(c.expected, search(c.user, c.text, c.type, list)) << c.available << " " << c.type;
        EXPECT_EQ(kResumeOnly, new_actions()) << c.available << " " << c.type;
    }
    EXPECT_FALSE(exists(run_file(LM_AI_SEARCH_REQUEST)));
    EXPECT_EQ(-22, search("alice", "beach", 0, nullptr));

    Write_File(Lm_Path(HOST_MEMORY_RECORD), "MemTotal: 4000000 kB\n");
    EXPECT_EQ(-5, search("alice", "beach", 0, list));
    new_actions();

    // Just enough memory: a search (the engine knows no image of the catalogue).
    ASSERT_EQ(0, Host_Set_Memory(4000000, 1200000));
    EXPECT_EQ(0, search("alice", "beach", 0, list));
    EXPECT_EQ(0, Json_List_Size(list));
    EXPECT_EQ(kPauseAndResume, new_actions());
}

TEST_F(NliSearch, FailedRunsAndAnswersKeepTheirFilesAndAnAnswerWithoutHitsIsEmpty)
{
    row("volume1", 1);
    store({{1, {"Beach"}, {}}});
    RAIIful_Json list(Json_List_Init());
    new_actions();

    setenv(AI_ENGINE_ENV_BAD_ANSWER, "1", 1);
    EXPECT_EQ(-161, search("alice", "beach", 0, list));
    unsetenv(AI_ENGINE_ENV_BAD_ANSWER);
    EXPECT_TRUE(exists(run_file(LM_AI_SEARCH_REQUEST)));
    EXPECT_TRUE(exists(run_file(LM_AI_SEARCH_ANSWER)));
    EXPECT_EQ(kPauseAndResume, new_actions());

    setenv(AI_ENGINE_ENV_EXIT, "3", 1);
    EXPECT_EQ(-3, search("alice", "beach", 0, list));
    unsetenv(AI_ENGINE_ENV_EXIT);
    EXPECT_EQ(kPauseAndResume, new_actions());

    // Engines that answer as the stand-in does not: no hit list; hits that are no hits (a real inode,
    // no distance, a text storage); an escaped storage, which the JSON layer reads for the text.
    struct Answer {
        const char* text;
        std::vector<std::string> ids;
    } answers[] = {
        {"{\"other\":1}", {}},
        {"{\"search_result_list\":[{\"storage\":\"volume1\",\"inode\":1.0,\"distance\":0.1},{\"storage\":"
         "\"volume1\",\"inode\":1},{\"storage\":1,\"inode\":1,\"distance\":0.1},7,{\"storage\":\"volume1\","
         "\"inode\":2,\"distance\":1}]}",
         {"v1:2"}},
        {"{\"search_result_list\":[{\"storage\":\"volume\\u0031\",\"inode\":1,\"distance\":0.5},{\"storage\":"
         "\"volume1\",\"inode\":2,\"distance\":0.25}]}",
         {"v1:2", "v1:1"}},
    };
    row("volume1", 2);
    std::string engine = Lm_Path(LM_AI_ENGINE_PATH);
    for (const Answer& answer : answers) {
        unlink(engine.c_str());
        Write_File(engine, "#!/bin/sh\ncat > \"${2%.json}-Out.json\" <<'EOF'\n" + std::string(answer.text) + "\nEOF\n");
        ASSERT_EQ(0, chmod(engine.c_str(), 0755));
        RAIIful_Json found(Json_List_Init());
        EXPECT_EQ(0, search("alice", "beach", 0, found)) << answer.text;
        EXPECT_EQ(answer.ids, ids(found)) << answer.text;
        EXPECT_FALSE(exists(run_file(LM_AI_SEARCH_REQUEST)));
        EXPECT_FALSE(exists(run_file(LM_AI_SEARCH_ANSWER)));
        EXPECT_EQ(kPauseAndResume, new_actions());
    }
}

TEST_F(NliSearch, AHundredThousandHitsGiveAResult)
{
    std::string text = "{\"images\":{";
    for (int i = 1; i <= 100000; ++i)
        text += std::string(i > 1 ? "," : "") + "\"volume1:" + std::to_string(i) + "\":{\"labels\":[\"Beach\"]}";
    Write_File(Lm_Path(AI_ENGINE_STORE_FILE), text + "}}");
    // Hits of different parts of the list; the engine ranks equal hits by key text.
    for (long long inode : {99999, 5, 15005, 50000})
        row("volume1", inode);
    RAIIful_Json list(Json_List_Init());
    ASSERT_EQ(0, search("alice", "beach", 0, list));
    EXPECT_EQ((std::vector<std::string>{"v1:15005", "v1:5", "v1:50000", "v1:99999"}), ids(list));
}

// Behind another process's search lock the wait (a minute on the appliance, shortened here) runs
// out: the search answers busy and still resumes the daemon.
TEST(NliSearchLock, ALockNotHadWithinItsWaitGivesItsErrorAndStillResumesTheDaemon)
{
    setenv("LUMARO_NLI_LOCK_WAIT_MS", "300", 1);
    TestRoot root;
    ASSERT_EQ(0, Host_Prepare(Program_Dir()));
    Child_Lock_Holder holder([](const Child_Lock_Holder::Hold& hold) {
        int fd = -1;
        hold(Get_File_Lock(LM_NLI_SEARCH_LOCK, 0, fd) == 0);
    });
    ASSERT_TRUE(holder.Held());

    RAIIful_Json list(Json_List_Init());
    EXPECT_EQ(-37, NLI_Search("alice", "beach", 0, 0, 2000000000, list));
    EXPECT_EQ(std::vector<std::string>{"signal 12 visagent"}, Host_Action_Log_Lines());
    unsetenv("LUMARO_NLI_LOCK_WAIT_MS");
}

}  // namespace
