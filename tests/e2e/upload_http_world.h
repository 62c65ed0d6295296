// The served demo root with an empty, catalogued "Photos/up", lighttpd and "hostctl watch": uploads
// with curl -F, in the foreground or as running children, and what a test looks at while they run.
#pragma once

#include "tests/e2e/e2e_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

class UploadHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string up = server.root.path("/volume1/Photos/up");
        ASSERT_EQ(Make_Folders(up), 0);
        ASSERT_EQ(chmod(up.c_str(), 0777), 0);
        server.Prepare_Demo_Root();
        // The demo's media were made as root; alice's ZeDuzov folder is hers, as on the appliance.
        ASSERT_EQ(Own_Tree(server.root.path("/volume1/home/alice/ZeDuzov"), 2001, 100), 0);
        server.Start();
        server.Start_Watch();
        aliceJar = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
        bobJar = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
        struct stat st;
        ASSERT_EQ(stat(up.c_str(), &st), 0);
        photosUp = "v1:" + std::to_string((unsigned long long)st.st_ino);
    }

    // A small JPEG outside the shares; its real path.
    std::string Source_Photo(const std::string& name)
    {
        server.Photo("/src/" + name, "2022:03:04 05:06:07", "teal");
        return server.root.path("/src/" + name);
    }

    // The curl program itself, not the in-process client: these tests send the multipart body exactly
    // as "curl -F" builds it (its boundary, part headers and chunking), and run uploads as separate
    // client processes that a test holds, counts and kills.
    std::vector<std::string> Curl_Argv(const std::vector<std::string>& args, const std::string& query,
                                       const std::string& jar)
    {
        std::vector<std::string> argv = {"/usr/bin/curl", "-s", "-g", "-w", "\n%{http_code}", "-b", jar};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(server.Cgi_Url("intake", query));
        return argv;
    }

    // One curl request to intake: the answer's body and status.
    E2eAnswer Call_Curl(const std::vector<std::string>& args, const std::string& query, const std::string& jar)
    {
        std::string out;
        Run_Program(Curl_Argv(args, query, jar), &out);
        E2eAnswer answer;
        size_t cut = out.rfind('\n');
        answer.status = cut == std::string::npos ? 0 : atoi(out.c_str() + cut + 1);
        answer.body = cut == std::string::npos ? out : out.substr(0, cut);
        return answer;
    }

    // A GET of intake sending the jar's cookies, through the in-process client (curl -s -g -b jar).
    E2eAnswer Call_Intake(const std::string& query, const std::string& jar)
    {
        Http_Request request;
        request.url = server.Cgi_Url("intake", query);
        request.cookies_from = jar;
        Http_Result result = Http_Send(request);
        EXPECT_TRUE(result.ok) << request.url << ": " << result.error;
        E2eAnswer answer;
        answer.status = result.status;
        answer.body = result.body;
        return answer;
    }

    // uploadFile of a source file sent under a part filename; fileName defaults to that filename.
    E2eAnswer Upload_File(const std::string& source, const std::string& filename, const std::string& extra,
                          const std::string& fileName = "", const std::string& jar = "")
    {
        return Call_Curl({"-F", "file=@" + source + ";filename=" + filename},
                         "act=uploadFile&fileName=" + Url(fileName.empty() ? filename : fileName) + extra,
                         jar.empty() ? aliceJar : jar);
    }

    // The same request run by a child curl (its output thrown away); its process ID.
    pid_t Start_Curl(const std::vector<std::string>& args, const std::string& query, const std::string& jar)
    {
        std::vector<std::string> argv = Curl_Argv(args, query, jar);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        Spawn_Plan plan;
        if (null >= 0)
            plan.fds = {{null, 1}, {null, 2}};
        pid_t pid = Spawn_Child(argv, plan);
        if (null >= 0)
            close(null);
        return pid;
    }

    std::vector<std::string> server_temp() { return Folder_Names(server.root.path("/volume1/.@tmp")); }

    // Waits up to 10 s for an upload's temporary file with some bytes in it.
    bool Wait_For_Temp_File()
    {
        for (int i = 0; i < 200; ++i) {
            for (const std::string& name : server_temp()) {
                struct stat st;
                if (stat(server.root.path("/volume1/.@tmp/" + name).c_str(), &st) == 0 && st.st_size > 0)
                    return true;
            }
            usleep(50000);
        }
        return false;
    }

    // The process ID of an intake serving this root (its environment names the root), or -1.
    pid_t Running_Intake()
    {
        std::string mark = "LUMARO_ROOT=" + server.root.dir();
        DIR* proc = opendir("/proc");
        pid_t found = -1;
        while (struct dirent* entry = proc ? readdir(proc) : nullptr) {
            pid_t pid = atoi(entry->d_name);
            if (pid <= 0)
                continue;
            std::string dir = "/proc/" + std::string(entry->d_name);
            std::string comm = Read_File(dir + "/comm");
            if (comm != "intake\n")
                continue;
            std::string env = Read_File(dir + "/environ");
            for (size_t at = 0; at < env.size();) {
                size_t end = env.find('\0', at);
                if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, mark) == 0)
                    found = pid;
                at = end == std::string::npos ? env.size() : end + 1;
            }
        }
        if (proc)
            closedir(proc);
        return found;
    }

    // The result of a query once it is neither empty nor "0" (the watch catalogues within seconds).
    std::string Wait_For_Sql(const std::string& sql)
    {
        std::string result;
        for (int i = 0; i < 100; ++i) {
            result = server.Sql(sql);
            if (!result.empty() && result != "0")
                break;
            usleep(100000);
        }
        return result;
    }

    E2eServer server;
    std::string aliceJar, bobJar, photosUp;
};
