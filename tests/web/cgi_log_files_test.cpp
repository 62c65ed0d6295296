// The catalogue's write-ahead log and its index across CGI requests: lumaro, the only connection of
// each request, leaves both files in place with the log emptied, so no request creates or deletes
// them; a long-lived process's last close still removes them. The answer is handed over before the
// process's exit.
#include "tests/web/album_acts_world.h"

#include "catalogue/core/dbcontrol.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

class CgiLogFiles : public AlbumActsWorld {
protected:
    static std::string File(const char* suffix) { return Lm_Path(LM_DATABASE_PATH) + suffix; }

    // The inode of the file, or 0 when there is none; its size in *size.
    static ino_t Inode(const char* suffix, off_t* size = nullptr)
    {
        struct stat st;
        if (stat(File(suffix).c_str(), &st) != 0)
            return 0;
        if (size)
            *size = st.st_size;
        return st.st_ino;
    }

    // The catalogue closed by its last connection in this process, which keeps no files.
    static void Close_Last()
    {
        RAIIful_Sqlite db;
        ASSERT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    }
};

TEST_F(CgiLogFiles, RequestsReadAndWriteWithoutMakingOrRemovingTheLogFiles)
{
    ASSERT_NO_FATAL_FAILURE(Close_Last());
    ASSERT_EQ(Inode("-wal"), 0u);
    ASSERT_EQ(Inode("-shm"), 0u);

    // A read, then a write, then a read that must see it: the log stays one file, empty after each.
    struct Request {
        std::string query;
        const char* expected;
    };
    const Request requests[] = {
        {"act=listAlbum&albumOrder=name", "\"success\": true"},
        {"act=addGeneral&albumName=kept&albumMediaList=" + Url_List({beach}), "\"album_id\""},
        {"act=listAlbum&albumOrder=name", "\"kept\""},
    };
    ino_t wal = 0, shm = 0;
    for (const Request& request : requests) {
        std::string body = world.Body(request.query, alice);
        EXPECT_NE(body.find(request.expected), std::string::npos) << request.query << "\n" << body;
        off_t size = -1;
        ino_t now = Inode("-wal", &size);
        ASSERT_NE(now, 0u) << request.query;
        EXPECT_EQ(size, 0) << request.query;
        if (wal) {
            EXPECT_EQ(now, wal) << request.query;
        }
        wal = now;
        ino_t index = Inode("-shm");
        ASSERT_NE(index, 0u) << request.query;
        if (shm) {
            EXPECT_EQ(index, shm) << request.query;
        }
        shm = index;
    }
    EXPECT_EQ(WebWorld::Sql("SELECT count(*) FROM LM_Album WHERE name = 'kept';"), "1");
}

TEST_F(CgiLogFiles, LongLivedProcessStillRemovesTheLogFilesAtItsLastClose)
{
    std::string body = world.Body("act=listAlbum&albumOrder=name", alice);
    ASSERT_NE(body.find("\"success\": true"), std::string::npos) << body;
    ASSERT_NE(Inode("-wal"), 0u);
    ASSERT_NO_FATAL_FAILURE(Close_Last());
    EXPECT_EQ(Inode("-wal"), 0u);
    EXPECT_EQ(Inode("-shm"), 0u);
}

TEST_F(CgiLogFiles, AnswerIsHandedOverBeforeTheExit)
{
    // Held right after the hand-over: the whole answer has reached the end of its pipe, whose last
    // descriptor the process no longer holds; the log is already emptied. Let go, it exits.
    const std::string query = "act=timelineShowlist&timeMode=3&showlist=%5B%222023%22%5D&showNumber=%5B10%5D";
    std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query, "HTTP_COOKIE=" + alice,
                                    "LUMARO_KILL_POINT=cgi_answer_handed_over",
                                    "LUMARO_KILL_SIGNAL=" + std::to_string(SIGSTOP)};
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string program = Program("lumaro");
    char* argv[] = {&program[0], nullptr};
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    close(out[1]);
    std::string answer;
    bool ended = false;
    for (int waited = 0; !ended && waited < 600; ++waited) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            answer.append(buf, (size_t)n);
        ended = n == 0;
    }
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_TRUE(ended);
    off_t size = -1;
    EXPECT_NE(Inode("-wal", &size), 0u);
    EXPECT_EQ(size, 0);
    kill(pid, SIGCONT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The whole answer, as a request that runs to its exit prints it.
    EXPECT_NE(answer.find("\"total\": 2, \"items\": [ {"), std::string::npos) << answer;
    EXPECT_EQ(answer, world.Raw(query, alice));
}

}  // namespace
