// Uploads over HTTP: curl -F through the served lighttpd, which streams the request body into
// intake; "hostctl watch" turns the stored files into catalogue rows. A client that leaves and an
// intake killed outright leave nothing in the library.
#include "tests/support/audio_bytes.h"
#include "tests/e2e/upload_http_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

namespace {

TEST_F(UploadHttp, UploadFileArrivesWithItsTimesAndRow)
{
    std::string source = Source_Photo("a.jpg");
    std::string data = Read_File(source);
    // "%2B" encodes "+", so the timezone sent is "GMT+08:00". The mtime is 1700000000.
    E2eAnswer answer = Upload_File(source, "a.jpg",
                                   "&size=" + std::to_string(data.size()) +
                                       "&mtime=1700000000&timezone=GMT%2B08:00&folderId=" + photosUp);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{ \"success\": true }\n");
    std::string stored = server.root.path("/volume1/Photos/up/a.jpg");
    EXPECT_EQ(Read_File(stored), data);
    struct stat st;
    ASSERT_EQ(stat(stored.c_str(), &st), 0);
    // The stored file takes its mtime from the mtime parameter, not from when it arrived.
    EXPECT_EQ(st.st_mtime, 1700000000);
    // The host's mode of a new file in a shared space: nobody else may write it.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask & ~(mode_t)S_IWOTH);
    // The watcher indexes the file after upload, so the row is waited for rather than read once.
    EXPECT_EQ(Wait_For_Sql("SELECT mtime FROM LM_Media WHERE name = 'a.jpg';"), "1700000000");
    // The timezone log names the file by its share path "/Photos/up/a.jpg", together with the zone
    // text.
    std::string log = Read_File(server.root.path("/usr/local/Pkghub/lumaro/etc/file_timezone.json"));
    EXPECT_NE(log.find("\"/Photos/up/a.jpg\""), std::string::npos) << log;
    EXPECT_NE(log.find("GMT+08:00"), std::string::npos) << log;
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

TEST_F(UploadHttp, RefusalsOverHttp)
{
    std::string source = Source_Photo("b.jpg");
    long size = (long)Read_File(source).size();
    // A declared size one byte above the real one is refused with 5019.
    EXPECT_EQ(Upload_File(source, "b.jpg", "&size=" + std::to_string(size + 1) + "&folderId=" + photosUp).body,
              Error_Answer(5019, "size not matched!"));
    // A fileName that climbs with "../" is refused with 5302, while the form part is still named
    // b.jpg.
    EXPECT_EQ(Upload_File(source, "../../evil.jpg", "&folderId=" + photosUp, "b.jpg").body,
              Error_Answer(5302, "filename"));
    // bob's jar makes the same upload fail with 5025.
    EXPECT_EQ(Upload_File(source, "b.jpg", "&folderId=" + photosUp, "b.jpg", bobJar).body,
              Error_Answer(5025, "lacked_acl."));
    // None of the refusals stored a file or left a temporary one.
    EXPECT_EQ(Folder_Names(server.root.path("/volume1/Photos/up")), std::vector<std::string>{});
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

TEST_F(UploadHttp, CreateDirThenUploadIntoIt)
{
    E2eAnswer made = server.Call("intake", "act=createDir&name=party&folderId=" + photosUp, "", aliceJar);
    RAIIful_Json answer(Json_From_String(made.body.c_str()));
    const char* id = nullptr;
    ASSERT_EQ(Json_Dict_Find_Str(answer.Get(), "folderId", &id), 0) << made.body;
    struct stat st;
    ASSERT_EQ(stat(server.root.path("/volume1/Photos/up/party").c_str(), &st), 0);
    // folderId is "v1:" followed by the new folder's inode: inode 1234 gives "v1:1234".
    EXPECT_EQ(std::string(id), "v1:" + std::to_string((unsigned long long)st.st_ino));
    std::string source = Source_Photo("c.jpg");
    // The returned id serves at once as the target of the next upload.
    EXPECT_EQ(Upload_File(source, "c.jpg", std::string("&folderId=") + id).body, "{ \"success\": true }\n");
    EXPECT_EQ(Wait_For_Sql("SELECT count(*) FROM LM_Media WHERE name = 'c.jpg';"), "1");
}

TEST_F(UploadHttp, EventAndProgress)
{
    std::string err;
    // One thumbnail worker runs first and must exit 0. Its stderr is shown on failure.
    ASSERT_EQ(Run_Program({Program("thumbnail"), "-work", "--no-report"}, nullptr, &err), 0) << err;
    EXPECT_EQ(server.Call("intake", "act=event", "", aliceJar).body,
              "{ \"success\": true, \"status\": \"complete\", \"number\": 0 }");
    RAIIful_Json progress(Json_From_String(server.Call("intake", "act=progress", "", aliceJar).body.c_str()));
    int md5 = -1;
    ASSERT_EQ(Json_Dict_Find_Int(progress.Get(), "md5", &md5), 0);
    // The md5 count that progress reports equals the catalogue rows whose md5sum is null or empty.
    EXPECT_EQ(std::to_string(md5), server.Sql("SELECT count(*) FROM LM_Media WHERE md5sum IS NULL OR md5sum = '';"));
}

TEST_F(UploadHttp, UploadBgmLeavesAnInodeLink)
{
    std::string source = server.root.dir() + "/song.mp3";
    // The body is a silent WAV stored under an .mp3 name.
    Write_File(source, Silent_Wav(2500));
    EXPECT_EQ(Call_Curl({"-F", "file=@" + source + ";filename=song.mp3"}, "act=uploadBGM&fileName=song.mp3",
                        aliceJar)
                  .body,
              "{ \"success\": true }\n");
    std::string folder = server.root.path("/volume1/home/alice/.@lm3_music");
    struct stat st;
    ASSERT_EQ(stat((folder + "/song.mp3").c_str(), &st), 0);
    // readlink does not terminate its text, so reading at most sizeof target - 1 bytes into a
    // zeroed buffer keeps a closing zero.
    char target[64] = "";
    // The link is named by the stored file's inode number and must point at "song.mp3".
    ASSERT_GT(readlink((folder + "/" + std::to_string((unsigned long)st.st_ino)).c_str(), target, sizeof target - 1),
              0);
    EXPECT_STREQ(target, "song.mp3");
}

TEST_F(UploadHttp, FourConcurrentUploadsAllLand)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 4; ++i) {
        std::string path = server.root.dir() + "/part" + std::to_string(i) + ".jpg";
        // Each source is 3 MiB of its own letter, so any mix-up between uploads shows in the
        // contents.
        Write_File(path, std::string(3 << 20, (char)('a' + i)));
        sources.push_back(path);
    }
    std::vector<pid_t> children;
    // All four curls run at once before any is waited for.
    for (int i = 0; i < 4; ++i)
        children.push_back(Start_Curl({"-F", "file=@" + sources[i] + ";filename=p" + std::to_string(i) + ".jpg"},
                                      "act=uploadFile&fileName=p" + std::to_string(i) + ".jpg&folderId=" + photosUp,
                                      aliceJar));
    for (pid_t child : children) {
        int status = 0;
        // A status of 0 means curl exited normally with code 0.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Read_File(server.root.path("/volume1/Photos/up/p" + std::to_string(i) + ".jpg")),
                  Read_File(sources[i]));
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

TEST_F(UploadHttp, FourAutoUploadsOfOneNameAllLand)
{
    std::string source = Source_Photo("same.jpg");
    std::vector<pid_t> children;
    // No folderId is given: the files go under SmartUpload/Phone, sorted into year and month
    // folders.
    for (int i = 0; i < 4; ++i)
        children.push_back(Start_Curl({"-F", "file=@" + source + ";filename=same.jpg"},
                                      "act=autoUploadFile&fileName=same.jpg&device=D1&device_name=Phone", aliceJar));
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(status, 0);
    }
    // A month folder that holds the name passes the file on to "03-1", "03-2" ...; two that chose the
    // same folder at once store the second under a numbered name. Either way: four files.
    std::string year = server.root.path("/volume1/home/alice/ZeDuzov/SmartUpload/Phone/2022");
    int stored = 0;
    // Every file in every month folder is counted and must equal the source.
    for (const std::string& month : Folder_Names(year)) {
        for (const std::string& name : Folder_Names(year + "/" + month)) {
            EXPECT_EQ(Read_File(year + "/" + month + "/" + name), Read_File(source)) << month << "/" << name;
            ++stored;
        }
    }
    EXPECT_EQ(stored, 4);
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
}

TEST_F(UploadHttp, ClientThatLeavesLeavesNothing)
{
    std::string source = server.root.dir() + "/big.jpg";
    // A sparse 200 MiB file sent at 2M per second keeps the upload running long enough to catch it
    // midway.
    ASSERT_EQ(Make_Sparse_File(source, 200 << 20), 0);
    pid_t curl = Start_Curl({"--limit-rate", "2M", "-F", "file=@" + source + ";filename=big.jpg"},
                            "act=uploadFile&fileName=big.jpg&folderId=" + photosUp, aliceJar);
    // The upload counts as begun once a temporary file appears.
    ASSERT_TRUE(Wait_For_Temp_File()) << "no upload began";
    // The client leaves in the middle of the body.
    kill(curl, SIGKILL);
    int status = 0;
    waitpid(curl, &status, 0);
    bool gone = false;
    // Polls up to 50 × 100 ms = 5 s for the temporary file to go.
    for (int i = 0; i < 50 && !gone; ++i) {
        usleep(100000);
        gone = server_temp().empty();
    }
    EXPECT_TRUE(gone) << "left in .@tmp";
    EXPECT_EQ(Folder_Names(server.root.path("/volume1/Photos/up")), std::vector<std::string>{});
    // The interrupted upload left no catalogue row.
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Media WHERE name = 'big.jpg';"), "0");
}

TEST_F(UploadHttp, IntakeKilledOutrightLeavesOnlyATemporaryFileThatTheNextUploadSweeps)
{
    std::string source = server.root.dir() + "/big.jpg";
    ASSERT_EQ(Make_Sparse_File(source, 200 << 20), 0);
    pid_t curl = Start_Curl({"--limit-rate", "2M", "-F", "file=@" + source + ";filename=big.jpg"},
                            "act=uploadFile&fileName=big.jpg&folderId=" + photosUp, aliceJar);
    ASSERT_TRUE(Wait_For_Temp_File()) << "no upload began";
    pid_t intake = Running_Intake();
    ASSERT_GT(intake, 0);
    // SIGKILL leaves intake no chance to clean up.
    kill(intake, SIGKILL);
    int status = 0;
    // Reaps curl, which ends once its server side is gone.
    waitpid(curl, &status, 0);
    EXPECT_EQ(Folder_Names(server.root.path("/volume1/Photos/up")), std::vector<std::string>{});
    // Exactly one temporary file is left by the killed intake.
    EXPECT_EQ(server_temp().size(), 1u);
    std::string small = Source_Photo("d.jpg");
    EXPECT_EQ(Upload_File(small, "d.jpg", "&folderId=" + photosUp).body, "{ \"success\": true }\n");
    // The next successful upload swept the leftover file.
    EXPECT_EQ(server_temp(), std::vector<std::string>{});
    // Only the new file is in the folder: the partial big.jpg never arrived.
    EXPECT_EQ(Folder_Names(server.root.path("/volume1/Photos/up")), std::vector<std::string>{"d.jpg"});
    EXPECT_EQ(server.Sql("SELECT count(*) FROM LM_Media WHERE name = 'big.jpg';"), "0");
}

}  // namespace
