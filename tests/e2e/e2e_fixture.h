// End-to-end fixture: a temporary root prepared as the demo is (accounts, "Photos", a home with
// media, the built visagent, first use, upgrade gate, full synchronisation) served by its own lighttpd over HTTP.
#pragma once

#include "catalogue/core/dbcontrol.h"
#include "host/json_layer.h"
#include "tests/support/catalogue_sql.h"
#include "tests/support/http_client.h"
#include "tests/support/served_root.h"
#include "tests/support/spawn_child.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>
#include <map>
#include <string>
#include <vector>

// A free TCP port of 127.0.0.1 whose successor is free too (the server's HTTPS=on port).
inline int E2e_Free_Port_Pair()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || getsockname(fd, (sockaddr*)&addr, &len) != 0) {
            close(fd);
            continue;
        }
        int port = ntohs(addr.sin_port);
        int fd2 = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in next = addr;
        next.sin_port = htons((uint16_t)(port + 1));
        bool ok = port < 65535 && bind(fd2, (sockaddr*)&next, sizeof next) == 0;
        close(fd2);
        close(fd);
        if (ok)
            return port;
    }
    throw std::runtime_error("no free port pair");
}

inline bool E2e_Port_Open(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    bool ok = connect(fd, (sockaddr*)&addr, sizeof addr) == 0;
    close(fd);
    return ok;
}

// One HTTP answer: its status, its header lines (the status line included, "\r\n" removed) and body.
struct E2eAnswer {
    int status = 0;
    std::vector<std::string> headers;
    std::string body;

    // The values of every header of that name (case-blind), in order.
    std::vector<std::string> Header(const std::string& name) const
    {
        std::vector<std::string> values;
        for (const std::string& line : headers) {
            size_t colon = line.find(':');
            if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0)
                continue;
            size_t start = line.find_first_not_of(' ', colon + 1);
            values.push_back(start == std::string::npos ? "" : line.substr(start));
        }
        return values;
    }
};

// What a request of E2eServer::Call sends beyond its program and query, and where its body goes.
struct E2eRequest {
    std::string body;                  // a POST of this url-encoded body when not empty
    std::string jar;                   // a cookie jar read and written back when given
    bool secure_port = false;          // the server's HTTPS=on port
    std::vector<std::string> headers;  // request header lines, e.g. "Range: bytes=0-1"
    std::string body_file;             // when given, the answer's body goes there byte for byte
};

// The demo's root, and lighttpd serving it until Stop or destruction.
class E2eServer : public ServedRoot {
public:
    // tz: the TZ of the server's CGI programs ("" keeps the server's own, UTC on the test hosts).
    explicit E2eServer(const std::string& tz = "") : tz_(tz) {}
    ~E2eServer()
    {
        Stop_Watch();
        Stop();
    }
    E2eServer(const E2eServer&) = delete;
    E2eServer& operator=(const E2eServer&) = delete;

    // The demo's media: photos of three years in "Photos", a photo and a video in alice's home;
    // then the root served (first use, upgrade gate, full synchronisation). The root runs the built
    // visagent, as a prepared root does.
    void Prepare_Demo_Root()
    {
        Photo("/volume1/Photos/2019/christmas.jpg", "2019:12:25 10:00:00", "firebrick");
        Photo("/volume1/Photos/2019/new-year.jpg", "2019:12:31 23:30:00", "navy");
        Photo("/volume1/Photos/2020/first-light.jpg", "2020:01:01 02:00:00", "gold");
        Photo("/volume1/Photos/2023/spring.jpg", "2023:04:02 09:15:00", "seagreen");
        Photo("/volume1/Photos/2023/trip/beach.jpg", "2023:08:14 16:40:00", "goldenrod");
        Photo("/volume1/home/alice/ZeDuzov/garden.jpg", "2021:06:01 12:00:00", "olive");
        Video("/volume1/home/alice/ZeDuzov/clip.mp4", "2022-05-05T12:00:00Z");
        ASSERT_EQ(Open_To_All({root.path("/volume1/Photos")}), 0);
        Serve();
    }

    // The served folders and the links to the CGI programs as serve.sh makes them, made here: the
    // script leaves what stands as it would make it, and spares its mkdir and ln.
    void Make_Served_Folders()
    {
        const std::string install = root.path("/usr/local/Pkghub/lumaro");
        const std::string cgi = install + "/cgi-bin";
        for (const std::string& folder : {cgi, install + "/www"})
            if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
                ADD_FAILURE() << "mkdir " << folder << ": " << strerror(errno);
        for (const char* name : {"lumaro", "egress", "intake", "linkgate", "vistaweb", "peopleweb", "portrait"}) {
            const std::string program = Program_Dir() + "/" + name, link = cgi + "/" + name;
            struct stat st;
            if (access(program.c_str(), X_OK) == 0 && lstat(link.c_str(), &st) != 0 &&
                symlink(program.c_str(), link.c_str()) != 0)
                ADD_FAILURE() << "symlink " << link << ": " << strerror(errno);
        }
    }

    bool Start_Once(const std::string& logPath)
    {
        Make_Served_Folders();
        port_ = E2e_Free_Port_Pair();
        // The ports recorded in the host's settings here, as serve.sh would record them: it then
        // leaves them as they are instead of starting hostctl.
        if (record_ports)
            Hostctl({"nas", "set", "HttpPort", std::to_string(port_), "HttpsPort", std::to_string(port_ + 1)});
        std::string script = std::string(LUMARO_SOURCE_DIR) + "/scripts/serve.sh";
        Spawn_Plan plan;
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (log >= 0)
            plan.fds = {{log, 1}, {log, 2}};
        if (!tz_.empty())
            plan.extra_env.push_back("TZ=" + tz_);
        // A test runs its own thumbnail worker and watcher when it wants them.
        if (bare)
            plan.extra_env.push_back("LUMARO_SERVE_BARE=1");
        if (egress_workers >= 0)
            plan.extra_env.push_back("LUMARO_SERVE_EGRESS_WORKERS=" + std::to_string(egress_workers));
        plan.program = "/bin/bash";
        pid_ = Spawn_Child({"bash", script, root.dir(), std::to_string(port_), std::to_string(port_ + 1),
                            Program_Dir()},
                           plan);
        if (log >= 0)
            close(log);
        if (pid_ < 0) {
            pid_ = -1;
            return false;
        }
        // Looked at every 10 ms, for 30 s at most: a server answers a fifth of a second after
        // its start, and a coarser step would add half of itself to every case on average.
        for (int i = 0; i < 3000; ++i) {
            if (E2e_Port_Open(port_))
                return true;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            usleep(10000);
        }
        Stop();
        return false;
    }

    // Starts lighttpd on a free port through scripts/serve.sh and waits until it answers. A port
    // taken between the probe and the server's bind (tests run in parallel) makes the server exit:
    // then it is tried again on another port.
    void Start()
    {
        std::string logPath = root.dir() + "/serve.log";
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (Start_Once(logPath))
                return;
        }
        FAIL() << "lighttpd did not start:\n" << Read_File(logPath);
    }

    // Runs the host's thumbnail worker on the root ("thumbnail -daemon" of the built programs), as a
    // running host does, until Stop or destruction. Its output goes to thumbnail.log in the root's folder.
    void Start_Thumbnail_Daemon()
    {
        if (thumbnail_pid_ > 0)
            return;
        std::string program = Program("thumbnail"), logPath = root.dir() + "/thumbnail.log";
        Spawn_Plan plan;
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (log >= 0)
            plan.fds = {{log, 1}, {log, 2}};
        plan.extra_env = {"LUMARO_ROOT=" + root.dir()};
        plan.program = program;
        thumbnail_pid_ = Spawn_Child({"thumbnail", "-daemon", "--interval", "200"}, plan);
        if (log >= 0)
            close(log);
        if (thumbnail_pid_ < 0)
            throw std::runtime_error("cannot start the thumbnail worker");
    }

    // Stops the server by its process ID (the script became lighttpd), and the thumbnail worker.
    void Stop()
    {
        if (thumbnail_pid_ > 0) {
            kill(thumbnail_pid_, SIGTERM);
            int status = 0;
            waitpid(thumbnail_pid_, &status, 0);
            thumbnail_pid_ = -1;
        }
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // Starts "hostctl watch" over the media sources (the host's content events as files change) and
    // waits until it watches; Stop_Watch or destruction stops it by its process ID.
    void Start_Watch()
    {
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        watch_pid_ = fork();
        ASSERT_GE(watch_pid_, 0);
        if (watch_pid_ == 0) {
            // Only the first line is read: later event lines must not end the watch by SIGPIPE.
            signal(SIGPIPE, SIG_IGN);
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::string hostctl = Program("hostctl");
            execl(hostctl.c_str(), "hostctl", "watch", (char*)nullptr);
            _exit(127);
        }
        close(out[1]);
        // The first line is "watching N folders", written once every watch is set.
        std::string line;
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        close(out[0]);
        ASSERT_EQ(line.compare(0, 9, "watching "), 0) << "hostctl watch: " << line;
    }

    void Stop_Watch()
    {
        if (watch_pid_ <= 0)
            return;
        kill(watch_pid_, SIGTERM);
        int status = 0;
        waitpid(watch_pid_, &status, 0);
        watch_pid_ = -1;
    }

    // Served as an appliance serves it (false): serve.sh runs the thumbnail worker and the watcher.
    bool bare = true;
    // The served ports recorded in the host's settings by the test (true) or by serve.sh itself.
    bool record_ports = true;
    // egress's fcgiwrap workers started with the server: none, as most cases never ask egress (it is
    // then refused) and every worker is two program starts (chrt, fcgiwrap) of every server; a case
    // that asks egress sets one, or more where it holds several requests at once; -1 starts the
    // appliance's number.
    int egress_workers = 0;

    int Port() const { return port_; }
    // The server's process ID (lighttpd's), -1 when it is stopped.
    pid_t Pid() const { return pid_; }

    // The URL of a CGI program with a query.
    std::string Cgi_Url(const std::string& program, const std::string& query, bool secure_port = false) const
    {
        return "http://127.0.0.1:" + std::to_string(secure_port ? port_ + 1 : port_) + "/apps/lumaro/cgi/" +
               program + (query.empty() ? "" : "?" + query);
    }

    // A media row's ID ("v<N>:<inode>") in SQL.
    static constexpr const char* kMediaIdSql = "'v' || substr(storage, 7) || ':' || inFile";

    // The served catalogue read (or edited) in this process as the sqlite3 program did, waiting up to
    // 5 s for a writer: the values of a query's rows joined by "\n", or "" after a statement that
    // returns none.
    std::string Sql(const std::string& sql) const
    {
        std::string error;
        std::string out = Catalogue_Sql(root.path(LM_DATABASE_PATH), sql, &error);
        EXPECT_EQ(error, "") << sql;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // The media ID ("v<N>:<inode>") of the catalogued file of that name.
    std::string Media_Id(const std::string& name) const
    {
        return Sql(std::string("SELECT ") + kMediaIdSql + " FROM LM_Media WHERE name = '" + name + "';");
    }

    // The media IDs of the catalogued files whose names are LIKE the pattern, by name, in one read of
    // the catalogue (each read is an open of it).
    std::map<std::string, std::string> Media_Ids(const std::string& like) const
    {
        std::map<std::string, std::string> ids;
        std::string rows = Sql(std::string("SELECT name, ") + kMediaIdSql + " FROM LM_Media WHERE name LIKE '" + like + "';");
        for (size_t at = 0; at < rows.size();) {
            size_t end = rows.find('\n', at);
            std::string row = rows.substr(at, end == std::string::npos ? std::string::npos : end - at);
            size_t bar = row.find('|');
            if (bar != std::string::npos)
                ids[row.substr(0, bar)] = row.substr(bar + 1);
            at = end == std::string::npos ? rows.size() : end + 1;
        }
        return ids;
    }

    // A cookie jar file (curl's format) holding the given cookies for 127.0.0.1.
    std::string Jar(const std::string& name, const std::vector<std::pair<std::string, std::string>>& cookies)
    {
        std::string path = root.dir() + "/jar-" + name;
        std::string text = "# Netscape HTTP Cookie File\n";
        for (const auto& c : cookies)
            text += "127.0.0.1\tFALSE\t/\tFALSE\t0\t" + c.first + "\t" + c.second + "\n";
        Write_File(path, text);
        return path;
    }

    // A GET of lumaro with a query, with the cookie jar read and written back.
    // The body; the HTTP status in *status when given.
    std::string Get(const std::string& query, const std::string& jar = "", bool secure_port = false,
                    int* status = nullptr)
    {
        Http_Request request;
        request.url = Cgi_Url("lumaro", query, secure_port);
        request.cookies_from = request.cookies_to = jar;
        Http_Result result = Http_Send(request);
        EXPECT_TRUE(result.ok) << request.url << ": " << result.error;
        if (status)
            *status = result.status;
        return result.body;
    }

    // The same GET's answer parsed; null, failing the test, when it is no JSON.
    json_object* Get_Json(const std::string& query, const std::string& jar = "")
    {
        std::string body = Get(query, jar);
        json_object* parsed = Json_From_String(body.c_str());
        EXPECT_NE(parsed, nullptr) << query << " -> " << body;
        return parsed;
    }

    // A POST of lumaro with the act in the query and the other parameters in the body, sending the
    // jar's cookies (the jar is not written back).
    std::string Post(const std::string& act, const std::string& body, const std::string& jar)
    {
        Http_Request request;
        request.url = Cgi_Url("lumaro", "act=" + act);
        request.post = true;
        request.body = body;
        request.cookies_from = jar;
        Http_Result result = Http_Send(request);
        EXPECT_TRUE(result.ok) << request.url << ": " << result.error;
        return result.body;
    }

    // A request of one CGI program: a GET with the query, or, with a body, a POST of that url-encoded
    // body; the cookie jar read and written back when given.
    E2eAnswer Call(const std::string& program, const std::string& query, const std::string& body = "",
                   const std::string& jar = "", bool secure_port = false)
    {
        E2eRequest request;
        request.body = body;
        request.jar = jar;
        request.secure_port = secure_port;
        return Call(program, query, request);
    }

    // The same with request headers; with request.body_file the body is written to that file (the
    // answer's body then stays empty), for byte-for-byte comparisons of what the server sends.
    E2eAnswer Call(const std::string& program, const std::string& query, const E2eRequest& request)
    {
        Http_Request http;
        http.url = Cgi_Url(program, query, request.secure_port);
        http.post = !request.body.empty();
        http.body = request.body;
        http.cookies_from = http.cookies_to = request.jar;
        http.headers = request.headers;
        http.body_file = request.body_file;
        Http_Result result = Http_Send(http);
        EXPECT_TRUE(result.ok) << http.url << ": " << result.error;
        E2eAnswer answer;
        answer.status = result.status;
        answer.body = result.body;
        // The header lines of every answer received (an interim "100 Continue" too), as curl -D wrote them.
        const std::string& headers = result.headers;
        for (size_t at = 0; at < headers.size();) {
            size_t end = headers.find('\n', at);
            std::string line = headers.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                answer.headers.push_back(line);
            at = end == std::string::npos ? headers.size() : end + 1;
        }
        return answer;
    }

private:
    std::string tz_;
    int port_ = 0;
    pid_t pid_ = -1;
    pid_t thumbnail_pid_ = -1;
    pid_t watch_pid_ = -1;
};
