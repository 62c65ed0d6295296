// A CGI program run in the background as the web server starts it, for the tests of clients that
// send slowly, stop reading or leave: the test holds its standard input (a body arrives only as the
// test writes it), reads its output as it comes, and may close that output as a client that left.
#pragma once

#include "tests/support/spawn_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

class Cgi_Child {
public:
    // Starts the program with the extra environment; with fdPassed >= 0 that descriptor of the test
    // is also handed to the program as descriptor nPassedAs (the web server's own socket, say).
    Cgi_Child(const std::string& program, const std::vector<std::string>& env, int fdPassed = -1, int nPassedAs = -1)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        Spawn_Plan plan;
        plan.fds = {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}, {null, STDERR_FILENO}};
        if (fdPassed >= 0)
            plan.fds.push_back({fdPassed, nPassedAs});
        plan.extra_env = env;
        // Its own process group: whatever it starts goes with it at the end of the test.
        plan.own_group = true;
        pid_ = Spawn_Child({program}, plan);
        if (null >= 0)
            close(null);
        if (pid_ < 0) {
            // Not started: as a program that ended at once.
            pid_ = -1;
            ended_ = true;
        }
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }

    ~Cgi_Child()
    {
        Close_Input();
        Close_Output();
        if (pid_ > 0 && !ended_) {
            kill(-pid_, SIGKILL);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    void Write(const std::string& bytes)
    {
        signal(SIGPIPE, SIG_IGN);
        ssize_t ignored = write(in_, bytes.data(), bytes.size());
        (void)ignored;
    }

    void Close_Input()
    {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }

    // The reader of the answer goes, as a client that left.
    void Close_Output()
    {
        if (out_ >= 0)
            close(out_);
        out_ = -1;
    }

    // Reads the answer until it holds text, the program closes it, or ms pass: whether it holds text.
    bool Read_Until(const std::string& text, int ms)
    {
        return Read_While([&] { return out.find(text) == std::string::npos; }, ms);
    }

    // Reads the answer until it holds n bytes, as Read_Until.
    bool Read_At_Least(size_t n, int ms)
    {
        return Read_While([&] { return out.size() < n; }, ms);
    }

    // Reads while more is wanted, the answer is open and ms have not passed: whether no more is wanted.
    template <typename Wanted>
    bool Read_While(Wanted more, int ms)
    {
        long long end = Now_Ms() + ms;
        while (more() && out_ >= 0) {
            long long left = end - Now_Ms();
            if (left <= 0)
                break;
            pollfd ready = {out_, POLLIN, 0};
            if (poll(&ready, 1, (int)left) <= 0)
                continue;
            char buf[65536];
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, (size_t)n);
        }
        return !more();
    }

    // Whether the program ended within ms.
    bool Ended_Within(int ms)
    {
        long long end = Now_Ms() + ms;
        while (!ended_) {
            int status = 0;
            pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                ended_ = true;
                break;
            }
            if (got < 0 || Now_Ms() >= end)
                break;
            struct timespec tick = {0, 20 * 1000 * 1000};
            nanosleep(&tick, nullptr);
        }
        return ended_;
    }

    static long long Now_Ms()
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    }

    std::string out;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool ended_ = false;
};
