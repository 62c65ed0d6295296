// Images read ahead: what a worker read stands for the file only as it was, whole, with its checksum;
// the window never stalls, whatever the caller skips and however large a file is.
#include "catalogue/indexing/read_ahead.h"

#include "base/root_path.h"
#include "host/md5.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Taken {
    bool blTaken = false;
    std::string strBytes;
    std::string strMd5;
    struct stat st {};
};

Taken take(Image_Read_Ahead& ahead, const std::string& logical)
{
    Taken t;
    std::vector<unsigned char> bytes(7, 'x');  // a buffer of the caller's, swapped for the read one
    size_t size = 0;
    char md5[48] = "";
    t.blTaken = ahead.Take(logical, t.st, bytes, size, md5);
    if (t.blTaken) {
        t.strBytes.assign(bytes.begin(), bytes.begin() + (long)size);
        t.strMd5 = md5;
    }
    return t;
}

std::string md5_of(const std::string& logical)
{
    char md5[LM_MD5_TEXT_SIZE];
    return Get_File_Md5sum(logical.c_str(), md5, sizeof md5) == 0 ? md5 : "";
}

}  // namespace

// Every file of a list longer than the window, one of them over the byte budget, taken in order
// with some skipped: each taken file is its content exactly, its checksum and its status; skipped
// files, links, missing files and files never given are not taken.
TEST(ReadAhead, FilesAreTakenWholeWithTheirChecksumAndTheWindowMovesPastSkippedOnes)
{
    TestRoot root;
    std::filesystem::create_directories(Lm_Path("/volume1/Photos/many"));
    std::vector<std::string> files;
    for (int i = 0; i < 80; ++i) {
        std::string logical = "/volume1/Photos/many/f" + std::to_string(i) + ".jpg";
        std::string bytes(i == 40 ? (size_t)30 << 20 : (size_t)(1000 + i * 997), (char)('a' + i % 26));
        bytes += "#" + std::to_string(i);
        Write_File(Lm_Path(logical), bytes);
        files.push_back(logical);
    }
    ASSERT_EQ(symlink(Lm_Path(files[0]).c_str(), Lm_Path("/volume1/Photos/many/link.jpg").c_str()), 0);
    std::vector<std::string> given = files;
    given.insert(given.begin() + 3, "/volume1/Photos/many/link.jpg");
    given.insert(given.begin() + 5, "/volume1/Photos/many/missing.jpg");

    Image_Read_Ahead ahead;
    ahead.Start(given);
    EXPECT_FALSE(take(ahead, "/volume1/Photos/many/never-given.jpg").blTaken);
    EXPECT_FALSE(take(ahead, "/volume1/Photos/many/link.jpg").blTaken);
    EXPECT_FALSE(take(ahead, "/volume1/Photos/many/missing.jpg").blTaken);
    for (size_t i = 0; i < files.size(); ++i) {
        if (i < 10 || i % 7 == 3)
            continue;  // skipped: dropped when a later one is taken
        Taken t = take(ahead, files[i]);
        ASSERT_TRUE(t.blTaken) << files[i];
        EXPECT_EQ(t.strBytes, Read_File(Lm_Path(files[i]))) << files[i];
        EXPECT_EQ(t.strMd5, md5_of(files[i])) << files[i];
        struct stat now;
        ASSERT_EQ(lstat(Lm_Path(files[i]).c_str(), &now), 0);
        EXPECT_TRUE(Lm_Same_File_State(now, t.st)) << files[i];
        EXPECT_FALSE(take(ahead, files[i]).blTaken) << "taken once: " << files[i];
    }
    EXPECT_FALSE(take(ahead, files[9]).blTaken) << "dropped once a later file was taken";
}
