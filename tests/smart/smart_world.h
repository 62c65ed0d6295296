// A catalogue for the smart-album tests: media rows written straight into a real catalogue, readers
// of single values, and child processes that hold or race for the catalogue.
#pragma once

#include "tests/support/read_model_fixture.h"

#include "smart/smartdb.h"

#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// A media row for the smart tables to hang off; only what they read is chosen.
struct Smart_Row {
    std::string storage = "volume1";
    long long inode = 1;
    std::string name = "a.jpg";
    std::string type = "image";
    std::string share = "Photos";
    std::string user;
    std::string time = "1700000000";
    int width = 400, height = 300, orientation = 1;
    std::string favorite = "[0]";
};

class SmartWorld : public ReadModelFixture {
protected:
    void row(const Smart_Row& r) { exec(row_sql(r)); }

    static std::string row_sql(const Smart_Row& r)
    {
        return "INSERT INTO LM_Media (storage, inFile, inPar, name, type, mtime, size, importTime, width, height, "
               "orientation, time, timeYear, timeYearMon, timeYearMonDate, share_folder, user, favorite) VALUES (" +
               quote(r.storage) + ", " + std::to_string(r.inode) + ", 1, " + quote(r.name) + ", " + quote(r.type) +
               ", 1600000000, 10, '1700000000', " + std::to_string(r.width) + ", " + std::to_string(r.height) + ", " +
               std::to_string(r.orientation) + ", " + quote(r.time) + ", '', '', '', " + quote(r.share) + ", " +
               quote(r.user) + ", " + quote(r.favorite) + ");";
    }

    void row(const std::string& storage, long long inode)
    {
        Smart_Row r;
        r.storage = storage;
        r.inode = inode;
        row(r);
    }

    long long count(const std::string& sql) { return atoll(one(sql).c_str()); }

    // The smart tables as the first manager makes them.
    static void first_manager()
    {
        SmartDB::DBManager manager;
        ASSERT_TRUE(manager.Initialised());
    }

    static SmartDB::FaceInfo face(const std::string& storage, long long inode, long long fid, long long gid = -1)
    {
        SmartDB::FaceInfo f;
        f.strStorage = storage;
        f.unInode = (uint64_t)inode;
        f.unFid = (uint64_t)fid;
        f.nGid = gid;
        f.fQuality = 0.9;
        f.sBBox.unRecx = 10;
        f.sBBox.unRecy = 20;
        f.sBBox.unWidth = 30;
        f.sBBox.unHeight = 40;
        return f;
    }

    // Runs fn in a child process (no catalogue connection may be open in this one): its exit status.
    static int in_child(const std::function<int()>& fn)
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(fn());
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
};

// A child process that holds BEGIN IMMEDIATE on the catalogue, with one row written, until told to
// commit. Start it while this process holds no catalogue connection.
class Lock_Holder {
public:
    Lock_Holder()
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            sqlite3* db = nullptr;
            char ok = 'n';
            if (sqlite3_open_v2(Lm_Path(LM_DATABASE_PATH).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO Database_Version VALUES ('holder', 1);", nullptr,
                             nullptr, nullptr) == SQLITE_OK)
                ok = 'y';
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            char byte = 0;
            while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
            }
            int rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            _exit(rc == SQLITE_OK ? 0 : 1);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char ok = 'n';
        held_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~Lock_Holder() { Commit(); }
    bool Held() const { return held_; }
    // Commits and waits for the child: true when it committed.
    bool Commit()
    {
        if (pid_ <= 0)
            return false;
        char byte = 'c';
        if (write(go_, &byte, 1) != 1) {
        }
        close(go_);
        int status = 0;
        bool ok = waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        pid_ = -1;
        return ok;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_ = false;
};
