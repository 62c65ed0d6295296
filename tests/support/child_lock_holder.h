// A lock held by a child process while a test runs against it: the child says down a pipe whether
// it got the lock and keeps it until the test lets go, so the test waits on that word, never a time.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

class Child_Lock_Holder {
public:
    // Called by the child with whether it got the lock, while it holds it; returns once the test
    // lets go.
    using Hold = std::function<void(bool)>;

    // Forks a child that runs take(hold) and ends: take takes the lock in its own scope and calls
    // hold, so the lock lasts until hold returns. Returns once the child has said whether it got it
    // (a child that dies first counts as not).
    explicit Child_Lock_Holder(const std::function<void(const Hold&)>& take)
    {
        int ready[2], done[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (pipe2(done, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(done[1]);
            take([&](bool blGot) {
                char word = blGot ? 'y' : 'n';
                if (write(ready[1], &word, 1) != 1)
                    _exit(1);
                char byte;
                while (read(done[0], &byte, 1) < 0 && errno == EINTR) {
                }
            });
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        done_ = done[1];
        char word = 'n';
        ssize_t n = -1;
        while (pid_ > 0 && (n = read(ready[0], &word, 1)) < 0 && errno == EINTR) {
        }
        held_ = n == 1 && word == 'y';
        close(ready[0]);
    }
    ~Child_Lock_Holder() { Release(); }
    Child_Lock_Holder(const Child_Lock_Holder&) = delete;
    Child_Lock_Holder& operator=(const Child_Lock_Holder&) = delete;

    // Whether the child holds the lock now.
    bool Held() const { return held_; }

    // Lets the child go and waits for its end: the lock is free when this returns.
    void Release()
    {
        if (done_ >= 0) {
            (void)!write(done_, "x", 1);
            close(done_);
            done_ = -1;
        }
        if (pid_ > 0) {
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int done_ = -1;
    bool held_ = false;
};
