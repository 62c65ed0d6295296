// The catalogue's write-ahead log and its index across CGI requests: lumaro, the only connection of
// each request, leaves both files in place with the log emptied, so no request creates or deletes
// them; a long-lived process's last close still removes them.
#include "tests/web/album_acts_world.h"

#include "catalogue/core/dbcontrol.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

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

}  // namespace
