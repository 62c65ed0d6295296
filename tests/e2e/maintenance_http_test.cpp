// The install tool and the checksum daemon seen from a browser: a root served before its installer
// ran answers every act with 5052; "caretaker init" opens it with admin's sources; a full
// synchronisation resumes the daemon, whose checksums empty the upload program's progress count and
// make two equal photos a duplicate group.
#include "tests/e2e/e2e_fixture.h"

#include "host/json_layer.h"
#include "tests/support/spawn_child.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

// A member of a dictionary answer; null when absent.
static json_object* At(json_object* dict, const char* key)
{
    json_object* value = nullptr;
    return dict && json_object_object_get_ex(dict, key, &value) ? value : nullptr;
}

static std::string Text(json_object* value)
{
    const char* text = value ? Json_To_Plain_String(value) : nullptr;
    return text ? text : "<none>";
}

class MaintenanceHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Hostctl({"user", "add", "admin", "--uid", "2000", "--gid", "100", "--admin"});
        server.Hostctl({"share", "privilege", "Photos", "admin", "2"});
        server.Hostctl({"share", "add", "Lumaro", "--volume", "1"});
        server.Hostctl({"share", "privilege", "Lumaro", "admin", "2"});
        server.Photo("/volume1/Photos/2023/beach.jpg", "2023:08:14 16:40:00", "goldenrod");
        ASSERT_EQ(Open_To_All({server.root.path("/volume1/Photos")}), 0);
        // Served as it stands: no catalogue, no upgrade record.
        setenv("LUMARO_SERVE_AS_IS", "1", 1);
        server.Start();
        unsetenv("LUMARO_SERVE_AS_IS");
        admin = server.Jar("admin", {{"NAS_SID", server.Login("admin")}});
    }

    void TearDown() override
    {
        if (digester_ > 0) {
            kill(digester_, SIGTERM);
            int status = 0;
            waitpid(digester_, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "digester ended with " << status;
        }
    }

    // The checksum daemon in the foreground, without its rest between files.
    void Start_Digester()
    {
        std::string program = Program("digester"), log = server.root.dir() + "/digester.log";
        digester_ = fork();
        ASSERT_GE(digester_, 0);
        if (digester_ == 0) {
            setenv("LUMARO_DIGESTER_REST_MS", "0", 1);
            FILE* out = fopen(log.c_str(), "a");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            execl(program.c_str(), "digester", "-debug", (char*)nullptr);
            _exit(127);
        }
        // Its handlers first: the case may end, and stop it, before a loaded machine lets it start.
        ASSERT_TRUE(Wait_Until_Catches(digester_, SIGTERM));
    }

    E2eServer server;
    std::string admin;
    pid_t digester_ = -1;
};

TEST_F(MaintenanceHttp, InstallToolOpensTheCatalogueAndTheDaemonFindsDuplicates)
{
    EXPECT_EQ(server.Get("act=cgi_version", admin), "{ \"success\": false, \"error_code\": 5052 }\n");

    std::string err;
    ASSERT_EQ(Run_Program({Program("caretaker"), "init"}, nullptr, &err), 0) << err;
    EXPECT_EQ(server.Get("act=cgi_version", admin), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
    RAIIful_Json sources(server.Get_Json("act=listMediaSource", admin));
    std::vector<std::string> names = Item_Names(sources, "items");
    ASSERT_EQ(names.size(), 3u) << Text(sources);
    json_object* first = Json_List_Child(At(sources, "items"), 0);
    EXPECT_EQ(Text(At(first, "is_home")), "true");
    EXPECT_EQ(std::set<std::string>(names.begin() + 1, names.end()), (std::set<std::string>{"Lumaro", "Photos"}));

    // Two equal photos, then the full synchronisation, whose resume sets the daemon working.
    ASSERT_EQ(Copy_File(server.root.path("/volume1/Photos/2023/beach.jpg"),
                        server.root.path("/volume1/Photos/beach-copy.jpg")),
              0);
    Start_Digester();
    server.Hostctl({"event", "34", "/"});
    std::string progress;
    for (int i = 0; i < 600; ++i) {
        progress = server.Call("intake", "act=progress", "", admin).body;
        if (progress.find("\"md5\": 0") != std::string::npos)
            break;
        usleep(100000);
    }
    EXPECT_NE(progress.find("\"md5\": 0"), std::string::npos) << progress;
    RAIIful_Json groups(server.Get_Json("act=listSubalbum&albumType=duplicate", admin));
    json_object* items = At(groups, "items");
    ASSERT_NE(items, nullptr) << Text(groups);
    ASSERT_EQ(json_object_array_length(items), 1u) << Text(groups);
    EXPECT_EQ(Text(At(Json_List_Child(items, 0), "number")), "2");
}
