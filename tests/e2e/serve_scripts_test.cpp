// scripts/serve.sh and scripts/demo.sh from outside: a root served without its first-start steps,
// the server's logs, what is served, request bodies, and the refusals of a taken port and a foreign folder.
#include "tests/e2e/e2e_fixture.h"

#include "host/cgi.h"
#include "catalogue/core/share_link_urls.h"
#include "host/accounts.h"
#include "host/processes.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>

#include <fstream>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    return addr;
}

// A socket listening on 127.0.0.1:port for the life of the object.
class Listener {
public:
    explicit Listener(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = Loopback(port);
        ok_ = bind(fd_, (sockaddr*)&addr, sizeof addr) == 0 && listen(fd_, 4) == 0;
    }
    ~Listener() { close(fd_); }
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

std::string Source(const std::string& rel) { return std::string(LUMARO_SOURCE_DIR) + "/" + rel; }

int Mode_Of(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

// Whether a lumaro process runs with this root in its environment.
bool Lumaro_Runs_For(const std::string& root)
{
    std::string wanted = "LUMARO_ROOT=" + root;
    DIR* proc = opendir("/proc");
    bool found = false;
    while (dirent* ent = proc ? readdir(proc) : nullptr) {
        std::string pid = ent->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "lumaro")
            continue;
        std::ifstream env("/proc/" + pid + "/environ");
        std::string entry;
        while (std::getline(env, entry, '\0'))
            found = found || entry == wanted;
    }
    if (proc)
        closedir(proc);
    return found;
}

}  // namespace

TEST(ServeScript, ServesARootWhoseFirstStartStepsNeverRan)
{
    E2eServer server;
    server.Photo("/volume1/Photos/2020/one.jpg", "2020:05:06 07:08:09");
    ASSERT_EQ(Open_To_All({server.root.path("/volume1/Photos")}), 0);
    server.Start();
    std::string bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    EXPECT_EQ(server.Get("act=cgi_version", bob), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
    EXPECT_EQ(server.Get("act=timelineSpan&timeMode=3", bob),
              "{ \"success\": true, \"timespan\": 1, \"time\": { \"2020\": 1 } }");
}

TEST(ServeScript, LogsAreTheOwnersAloneAndHoldNoQueryString)
{
    E2eServer server;
    server.Serve();
    // A link left in the served folder by an earlier server does not make a tool reachable.
    std::string cgi = server.root.path("/usr/local/Pkghub/lumaro/cgi-bin");
    ASSERT_EQ(Make_Folders(cgi), 0);
    ASSERT_EQ(symlink(Program("hostprobe").c_str(), (cgi + "/hostprobe").c_str()), 0);
    server.Start();
    std::string token = server.Login("bob");
    EXPECT_EQ(server.Get("act=cgi_version&sid=" + token), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
    Http_Request probe;
    probe.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/apps/lumaro/cgi/hostprobe?init";
    Http_Result probed = Http_Send(probe);
    ASSERT_TRUE(probed.ok) << probed.error;
    EXPECT_EQ(probed.status, 404);
    std::string run = server.root.path("/usr/local/Pkghub/lumaro/run/lighttpd-" + std::to_string(server.Port()));
    server.Stop();

    std::string log = Read_File(run + ".access.log");
    EXPECT_NE(log.find("\"GET /apps/lumaro/cgi/lumaro HTTP/1.1\" 200"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
    EXPECT_EQ(log.find("act="), std::string::npos) << log;
    EXPECT_EQ(Mode_Of(run + ".access.log"), 0600);
    EXPECT_EQ(Mode_Of(run + ".error.log"), 0600);
}

TEST(ServeScript, LumaroBodiesStopAtItsOwnBoundAndArriveWholeBeforeItStarts)
{
    E2eServer server;
    server.Serve();
    server.Start();
    std::string bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    std::string body = "act=cgi_version&pad=";
    body += std::string(HOST_CGI_MAX_BODY - body.size(), 'a');
    std::string base = "http://127.0.0.1:" + std::to_string(server.Port()) + "/apps/lumaro/cgi/";
    struct Case {
        const char* path;
        size_t extra;
        int status;
    } cases[] = {
        {"lumaro", 0, 200}, {"lumaro", 1, 413}, {"/lumaro", 1, 413},
        {"%6Cumaro", 1, 413}, {"lumaro/more", 1, 413},
    };
    for (const Case& c : cases) {
        Http_Request request;
        request.url = base + c.path;
        request.path_as_is = true;
        request.post = true;
        request.body = body + std::string(c.extra, 'a');
        request.cookies_from = bob;
        Http_Result sent = Http_Send(request);
        ASSERT_TRUE(sent.ok) << sent.error;
        EXPECT_EQ(sent.status, c.status) << c.path << " with " << c.extra << " byte(s) over";
    }

    // A client that announces a body and sends little of it is held by lighttpd, not by a lumaro
    // process: lumaro starts only once the body is whole.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(server.Port());
    ASSERT_EQ(connect(fd, (sockaddr*)&addr, sizeof addr), 0);
    std::string head = "POST /apps/lumaro/cgi/lumaro?act=cgi_version HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\nab";
    ASSERT_EQ(write(fd, head.data(), head.size()), (ssize_t)head.size());
    bool started = false;
    for (int i = 0; i < 20 && !started; ++i) {
        usleep(50000);
        started = Lumaro_Runs_For(server.root.dir());
    }
    close(fd);
    EXPECT_FALSE(started);
}

TEST(ServeScript, RefusesATakenPortNamingItAndAFreeOne)
{
    ServedRoot root;
    int port = E2e_Free_Port_Pair();
    Listener taken(port + 1);
    ASSERT_TRUE(taken.ok());
    std::string out, err;
    int rc = Run_Program({"/usr/bin/timeout", "60", "/bin/bash", Source("scripts/serve.sh"), root.root.dir(),
                          std::to_string(port), std::to_string(port + 1), Program_Dir()},
                         &out, &err);
    EXPECT_EQ(rc, 1) << err;
    EXPECT_NE(err.find("port " + std::to_string(port + 1) + " of 127.0.0.1 is taken"), std::string::npos) << err;
    EXPECT_NE(err.find("pick another port, e.g. scripts/serve.sh "), std::string::npos) << err;
}

// A newcomer's own root: serve.sh runs the thumbnail worker and the watcher, says when it answers,
// names the port it serves in the host's settings (share links name it), and leaves no process of the
// root behind when it is stopped, the recognition daemon a request started included.
TEST(ServeScript, ServesWithItsWorkersSaysWhenReadyAndLeavesNothingBehind)
{
    E2eServer server;
    server.bare = false;
    server.record_ports = false;
    server.egress_workers = 1;
    server.Serve();
    server.Start();
    std::string log = server.root.dir() + "/serve.log";
    std::string ready = "serve: ready at http://127.0.0.1:" + std::to_string(server.Port()) + "/apps/lumaro/cgi/lumaro";
    bool said = false;
    for (int i = 0; i < 500 && !(said = Read_File(log).find(ready) != std::string::npos); ++i)
        usleep(10000);
    EXPECT_TRUE(said) << Read_File(log);
    // Share links take their port from the host's settings, which now name the served port.
    char port[32] = "";
    ASSERT_EQ(Hostapi_Get_Conf_File_String_Value(LM_NAS_CONF_PATH, LM_NAS_CONF_SECTION, "HttpPort", port, sizeof port), 0);
    EXPECT_EQ(std::string(port), std::to_string(server.Port()));

    std::string alice = server.Jar("alice", {{"NAS_SID", server.Login("alice")}});
    EXPECT_NE(server.Get("act=setFRstatus&mode=true", alice).find("\"success\": true"), std::string::npos);
    EXPECT_GT(Visagent_Locked_Daemon(), 0);
    // Each runs under this root: thumbnail worker, watcher, egress's workers and the daemon.
    const char* const names[] = {"thumbnail", "hostctl", "fcgiwrap", "visagent"};
    for (const char* name : names)
        EXPECT_FALSE(Find_Processes_By_Name(name).empty()) << name;

    server.Stop();
    bool left = true;
    std::string which;
    for (int i = 0; i < 500 && left; ++i) {
        left = false;
        for (const char* name : names)
            if (!Find_Processes_By_Name(name).empty())
                left = true, which = name;
        if (left)
            usleep(10000);
    }
    EXPECT_FALSE(left) << which << " outlived the server";
}

TEST(ServeScript, NamesAMissingRootAndTheCommandThatPreparesIt)
{
    TestRoot scratch;
    std::string missing = scratch.dir() + "/nothing-here";
    std::string out, err;
    int rc = Run_Program({"/usr/bin/timeout", "60", "/bin/bash", Source("scripts/serve.sh"), missing, "18999"}, &out,
                         &err);
    EXPECT_EQ(rc, 2);
    EXPECT_NE(err.find("serve: no folder " + missing), std::string::npos) << err;
    EXPECT_NE(err.find("hostctl prepare"), std::string::npos) << err;
    EXPECT_EQ(err.find("cd:"), std::string::npos) << err;
}

TEST(DemoScript, RefusesAFolderItDidNotMakeAndLeavesIt)
{
    TestRoot scratch;
    std::string folder = scratch.dir() + "/mine";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Write_File(folder + "/notes.txt", "my notes\n");
    // The demo's port is taken too: were the folder accepted, the demo would stop there, before it
    // installs, builds or removes anything.
    int port = E2e_Free_Port_Pair();
    Listener taken(port);
    ASSERT_TRUE(taken.ok());
    std::string out, err;
    int rc = Run_Program({"/usr/bin/timeout", "60", "/bin/bash", Source("scripts/demo.sh"), folder}, &out, &err,
                         {"LUMARO_DEMO_PORT=" + std::to_string(port)});
    EXPECT_EQ(rc, 2) << err;
    EXPECT_NE(err.find("is not a demo root made by this script"), std::string::npos) << err;
    EXPECT_EQ(Read_File(folder + "/notes.txt"), "my notes\n");
}

namespace {

// A CGI program for the two routes of serve.sh: its environment, or headers handing the server a file
// (X-Sendfile, or X-Sendfile2 with a range) named by the query after "send=" or "range=".
const char kSendProbe[] = R"(#!/bin/sh
case "$QUERY_STRING" in
env) printf 'Content-Type: text/plain\n\n'; env ;;
send=*) printf 'Content-Type: application/octet-stream\nX-Sendfile: %s\n\n' "${QUERY_STRING#send=}" ;;
range=*) printf 'HTTP/1.1 206 Partial Content\nContent-Range: bytes 100-199/1000\nContent-Length: 100\nX-Sendfile2: %s 100-199\n\n' "${QUERY_STRING#range=}" ;;
esac
)";

// The fcgiwrap processes whose parent is the process pid.
std::vector<pid_t> Fcgiwrap_Children(pid_t parent)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* ent = proc ? readdir(proc) : nullptr) {
        std::string pid = ent->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string stat = Read_File("/proc/" + pid + "/stat");
        size_t close_paren = stat.rfind(')');
        if (stat.find("(fcgiwrap)") == std::string::npos || close_paren == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            found.push_back(atoi(pid.c_str()));
    }
    if (proc)
        closedir(proc);
    return found;
}

// Whether a process still runs (gone or a zombie waiting for its reaper do not).
bool Runs(pid_t pid)
{
    std::string stat = Read_File("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    return close_paren != std::string::npos && stat.size() > close_paren + 2 && stat[close_paren + 2] != 'Z';
}

}  // namespace

// egress is served through fcgiwrap workers that lighttpd starts and stops; every other program
// through CGI. Both hand the server files of the storages only, and see the same environment.
TEST(ServeScript, EgressRoutesThroughFcgiwrapWorkersThatEndWithTheServer)
{
    E2eServer server("Europe/Paris");
    server.egress_workers = -1;
    server.Serve();
    std::string temp = server.root.path("/usr/local/Pkghub/lumaro/etc/temp");
    ASSERT_EQ(Make_Folders(temp), 0);
    Write_File(temp + "/staged.bin", "staged");
    std::string media = server.root.path("/volume1/Photos/thousand.bin");
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += (char)(i * 7 % 251);
    Write_File(media, bytes);
    setenv("LUMARO_PROBE_SETTING", "passed-on", 1);
    server.Start();
    unsetenv("LUMARO_PROBE_SETTING");
    // The probe answers under its own name through CGI and, in place of egress, through fcgiwrap.
    std::string cgi = server.root.path("/usr/local/Pkghub/lumaro/cgi-bin");
    Write_File(cgi + "/sendprobe", kSendProbe);
    ASSERT_EQ(chmod((cgi + "/sendprobe").c_str(), 0755), 0);
    unlink((cgi + "/egress").c_str());
    ASSERT_EQ(symlink((cgi + "/sendprobe").c_str(), (cgi + "/egress").c_str()), 0);

    for (const char* program : {"sendprobe", "egress"}) {
        SCOPED_TRACE(program);
        E2eAnswer env = server.Call(program, "env");
        EXPECT_EQ(env.status, 200);
        EXPECT_NE(env.body.find("LUMARO_ROOT=" + server.root.dir() + "\n"), std::string::npos) << env.body;
        EXPECT_NE(env.body.find("TZ=Europe/Paris\n"), std::string::npos) << env.body;
        EXPECT_NE(env.body.find("LUMARO_PROBE_SETTING=passed-on\n"), std::string::npos) << env.body;
        EXPECT_NE(env.body.find("PATH=/usr/bin:/bin\n"), std::string::npos) << env.body;
        EXPECT_EQ(env.body.find("HOME="), std::string::npos) << env.body;
        EXPECT_NE(server.Call(program, "env", "", "", true).body.find("HTTPS=on\n"), std::string::npos);

        // Outside the storages nothing is sent, the staging folders included.
        EXPECT_EQ(server.Call(program, "send=/etc/passwd").status, 403);
        EXPECT_EQ(server.Call(program, "send=" + temp + "/staged.bin").status, 403);
        E2eAnswer whole = server.Call(program, "send=" + media);
        EXPECT_EQ(whole.status, 200);
        EXPECT_EQ(whole.body, bytes);
        EXPECT_TRUE(whole.Header("X-Sendfile").empty());
    }

    // Only the fcgiwrap route honours a range handed over with X-Sendfile2, and within the storages.
    E2eAnswer range = server.Call("egress", "range=" + media);
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, bytes.substr(100, 100));
    EXPECT_TRUE(range.Header("X-Sendfile2").empty());
    EXPECT_EQ(range.Header("Content-Range"), std::vector<std::string>{"bytes 100-199/1000"});
    EXPECT_EQ(server.Call("egress", "range=/etc/passwd").status, 403);

    std::vector<pid_t> workers = Fcgiwrap_Children(server.Pid());
    EXPECT_GE(workers.size(), 8u);
    // Batch-scheduled, with what they start (serve.sh says why); the server itself is not.
    for (pid_t worker : workers)
        EXPECT_EQ(sched_getscheduler(worker), SCHED_BATCH) << "worker " << worker;
    EXPECT_EQ(sched_getscheduler(server.Pid()), SCHED_OTHER);
    server.Stop();
    bool left = true;
    for (int i = 0; i < 100 && left; ++i) {
        left = false;
        for (pid_t worker : workers)
            left = left || Runs(worker);
        if (left)
            usleep(50000);
    }
    EXPECT_FALSE(left) << "an fcgiwrap worker outlived lighttpd";
}

// Served without egress's workers, the server starts none and refuses egress's path: the program is
// run neither as CGI nor sent as a file.
TEST(ServeScript, WithoutWorkersEgressIsRefusedAndNoFcgiwrapStarts)
{
    E2eServer server;
    server.egress_workers = 0;
    server.Serve();
    server.Start();
    std::string bob = server.Jar("bob", {{"NAS_SID", server.Login("bob")}});
    EXPECT_EQ(server.Get("act=cgi_version", bob), "{ \"success\": true, \"cgi_version\": \"1.0.1\" }\n");
    for (const char* query : {"", "act=download_single_file"}) {
        E2eAnswer refused = server.Call("egress", query, "", bob);
        EXPECT_EQ(refused.status, 403) << query;
        EXPECT_EQ(refused.body.find("ELF"), std::string::npos) << query;
    }
    EXPECT_TRUE(Fcgiwrap_Children(server.Pid()).empty());
}
