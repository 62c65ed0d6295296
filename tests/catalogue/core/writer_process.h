// A child process that holds the catalogue's write lock, for tests of busy paths.
// Start it while the test process holds no connection to that file (SQLite's locks do not survive fork).
#pragma once

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// A child process that holds BEGIN IMMEDIATE on the catalogue until it ends or is told to let go.
// The parent must hold no connection when it starts.
class Writer_Process {
public:
    explicit Writer_Process(const std::string& real_db)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            sqlite3* db = nullptr;
            char ok = 'n';
            if (sqlite3_open_v2(real_db.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO Database_Version VALUES ('holder', 1);", nullptr,
                             nullptr, nullptr) == SQLITE_OK)
                ok = 'y';
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            // A byte n asks to let go n * 10 ms later; the end of the pipe, at once.
            unsigned char delay = 0;
            while (read(release[0], &delay, 1) < 0 && errno == EINTR) {
            }
            if (delay)
                usleep((useconds_t)delay * 10000);
            sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        release_ = release[1];
        char ok = 'n';
        held_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~Writer_Process()
    {
        if (release_ >= 0)
            close(release_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool Held() const { return held_; }
    // Lets go of the lock tens_of_ms * 10 ms from now (at most 2.55 s), while the caller goes on.
    void Release_After(unsigned char tens_of_ms)
    {
        if (release_ >= 0 && write(release_, &tens_of_ms, 1) != 1) {
            close(release_);
            release_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

