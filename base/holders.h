// Holders of the resources the system's code opens: descriptors, folder handles, stdio files and
// SQL text from sqlite3_mprintf. Each frees its resource when it ends and is never copied.
#pragma once

// The other holders live beside the layer whose resource they hold, so that this header needs
// nothing above base/:
//   json_object*               RAIIful_Json          host/json_layer.h
//   malloc'd C strings         RAIIful_Char_Pointer  host/host_util.h
//   a host lock on a path      RAIIful::Lock         host/file_lock.h
//   conf-file section lists    RAIIful_Sect_List     host/conf_file.h
//   catalogue connections and write transactions     catalogue/core/dbcontrol.h
//   prepared statements, read snapshots              catalogue/core/sql_statement.h

#include <dirent.h>
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>

// A file descriptor; -1 holds nothing.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
    // Gives the descriptor up without closing it.
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct Dir_Closer {
    void operator()(DIR* d) const { closedir(d); }
};
// A folder handle of opendir/fdopendir.
using Dir_Holder = std::unique_ptr<DIR, Dir_Closer>;

struct File_Closer {
    void operator()(FILE* f) const { fclose(f); }
};
// A stdio stream.
using File_Holder = std::unique_ptr<FILE, File_Closer>;

struct Sqlite_Text_Free {
    void operator()(char* p) const { sqlite3_free(p); }
};
// Text from sqlite3_mprintf (composed SQL, quoted values).
using Sql_Text = std::unique_ptr<char, Sqlite_Text_Free>;
