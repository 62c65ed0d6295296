// Runs one function of the test program in child processes as a new run of the program would, for
// the price of a fork: a server process forked while the program is still as it started forks each
// child, which adds its environment entries and runs the function. Values the product reads once
// per process (kill points, batch sizes) and its caches are then each child's own, never those the
// test's own process holds, and no child pays for loading the program's libraries again, nor the
// modules the server loaded once before its first child (its warm-up).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

class Fork_Server {
public:
    // Start it before anything of the product runs in this process. The server runs `warm_up` once
    // before its first child: what it loads (a module opened on first use) every child inherits.
    explicit Fork_Server(std::function<int()> run, std::function<void()> warm_up = {})
    {
        int request[2], answer[2];
        if (pipe2(request, O_CLOEXEC) != 0)
            return;
        if (pipe2(answer, O_CLOEXEC) != 0) {
            close(request[0]);
            close(request[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(request[1]);
            close(answer[0]);
            if (warm_up)
                warm_up();
            serve(request[0], answer[1], run);
        }
        close(request[0]);
        close(answer[1]);
        if (pid_ < 0) {
            close(request[1]);
            close(answer[0]);
            return;
        }
        to_ = request[1];
        from_ = answer[0];
    }
    ~Fork_Server()
    {
        if (pid_ <= 0)
            return;
        close(to_);  // the server ends at the end of its requests
        close(from_);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Fork_Server(const Fork_Server&) = delete;
    Fork_Server& operator=(const Fork_Server&) = delete;

    // Runs the function in a new child with these "NAME=value" entries added to the environment,
    // its standard output and error discarded. Its exit status, or 128 + signal; -1 when the
    // server is gone.
    int Run(const std::vector<std::string>& extra_env)
    {
        if (pid_ <= 0)
            return -1;
        std::string message;
        put(message, (uint32_t)extra_env.size());
        for (const std::string& entry : extra_env) {
            put(message, (uint32_t)entry.size());
            message += entry;
        }
        int32_t status = -1;
        if (!write_all(to_, message.data(), message.size()) || !read_all(from_, &status, sizeof status))
            return -1;
        return status;
    }

private:
    [[noreturn]] static void serve(int in, int out, const std::function<int()>& run)
    {
        for (;;) {
            uint32_t count = 0;
            if (!read_all(in, &count, sizeof count))
                _exit(0);
            std::vector<std::string> env(count);
            for (std::string& entry : env) {
                uint32_t size = 0;
                if (!read_all(in, &size, sizeof size))
                    _exit(1);
                entry.resize(size);
                if (size && !read_all(in, &entry[0], size))
                    _exit(1);
            }
            pid_t child = fork();
            if (child == 0) {
                close(in);
                close(out);
                int null = open("/dev/null", O_RDWR | O_CLOEXEC);
                dup2(null, 1);
                dup2(null, 2);
                for (std::string& entry : env)
                    putenv(&entry[0]);
                _exit(run());
            }
            int status = 0;
            while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            int32_t answer = child < 0 ? -1 : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            if (!write_all(out, &answer, sizeof answer))
                _exit(1);
        }
    }
    static void put(std::string& message, uint32_t n) { message.append((const char*)&n, sizeof n); }
    static bool read_all(int fd, void* data, size_t size)
    {
        char* at = (char*)data;
        while (size) {
            ssize_t n = read(fd, at, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            size -= (size_t)n;
        }
        return true;
    }
    static bool write_all(int fd, const void* data, size_t size)
    {
        const char* at = (const char*)data;
        while (size) {
            ssize_t n = write(fd, at, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            at += n;
            size -= (size_t)n;
        }
        return true;
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
};
