// Rotation of real image files behind real catalogue rows: orientation or width-and-height rows,
// the skip list, face-box runs of the visagent stand-in, two rotations of one image at once, and the
// checksum of a turned file.
#include "catalogue/ops/rotation.h"

#include "catalogue/core/media_id.h"
#include "catalogue/indexing/checksum_queue.h"
#include "catalogue/indexing/event_dispatcher.h"
#include "catalogue/indexing/file_event.h"
#include "host/md5.h"
#include "tests/support/image_orientation.h"
#include "tests/support/read_model_fixture.h"
#include "tests/support/media_maker.h"
#include "tests/support/visagent_standin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

class Rotation : public ReadModelFixture {
protected:
    void SetUp() override
    {
        ReadModelFixture::SetUp();
        alice_writes_bob_reads_photos(true);
        photos = share_root("Photos");
        Install_Visagent_Standin();
    }

    // A 64x48 JPEG whose file and row both hold the EXIF orientation.
    std::string jpeg(const std::string& name, int orientation = 1)
    {
        std::string id = add_media(photos, name);
        std::string real = root.path(photos.path + "/" + name);
        Media_Tool({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue", real});
        Media_Tool({"/usr/bin/exiftool", "-q", "-n", "-overwrite_original", "-Orientation=" + std::to_string(orientation),
                    real});
        exec("UPDATE LM_Media SET orientation = " + std::to_string(orientation) + " WHERE " + where(id) + ";");
        return id;
    }

    // An image turned by its pixels; the row holds its size.
    std::string picture(const std::string& name, int width, int height)
    {
        Fx_Media m;
        m.width = width;
        m.height = height;
        std::string id = add_media(photos, name, m);
        Media_Tool({"/usr/bin/convert", "-size", std::to_string(width) + "x" + std::to_string(height),
                    "gradient:red-blue", root.path(photos.path + "/" + name)});
        return id;
    }

    static std::string where(const std::string& id)
    {
        char* storage = nullptr;
        long long inode = 0;
        EXPECT_EQ(Check_Valid_Image_ID_And_Get_Storage_Inode(id.c_str(), &storage, &inode), 1) << id;
        std::string text = "storage = '" + std::string(storage ? storage : "") + "' AND inFile = " + std::to_string(inode);
        free(storage);
        return text;
    }

    std::string row(const std::string& id, const char* columns)
    {
        return one(std::string("SELECT ") + columns + " FROM LM_Media WHERE " + where(id) + ";");
    }

    std::string real(const std::string& name) { return root.path(photos.path + "/" + name); }

    std::string file_orientation(const std::string& name)
    {
        std::string size, orientation;
        EXPECT_TRUE(Identify_Image(real(name), &size, &orientation)) << name;
        return orientation;
    }

    // The orientation of each file, all read by one run of identify (each run is a start of ImageMagick).
    std::vector<std::string> file_orientations(const std::vector<std::string>& files)
    {
        std::vector<std::string> reals;
        for (const std::string& name : files)
            reals.push_back(real(name));
        std::vector<std::string> numbers =
            Lines_Per_File({"/usr/bin/identify", "-regard-warnings", "-format", "%[orientation]\n"}, reals);
        for (std::string& number : numbers)
            number = Orientation_Number(number);
        return numbers;
    }

    std::string file_size(const std::string& name)
    {
        std::string out;
        Run_Program({"/usr/bin/identify", "-format", "%wx%h", real(name)}, &out);
        return out;
    }

    // The file's mtime and size as the row must hold them.
    std::string stat_text(const std::string& name)
    {
        struct stat st;
        EXPECT_EQ(stat(real(name).c_str(), &st), 0) << name;
        return std::to_string((long long)st.st_mtime) + "|" + std::to_string((long long)st.st_size);
    }

    long long inode(const std::string& name)
    {
        struct stat st;
        EXPECT_EQ(stat(real(name).c_str(), &st), 0) << name;
        return (long long)st.st_ino;
    }

    // Rotate_Files over the IDs; the skip list's IDs in *skipped when given.
    int rotate(const char* user, const std::vector<std::string>& ids, int degree, bool skip = true,
               std::vector<std::string>* skipped = nullptr)
    {
        RAIIful_Json list(Json_List_Init());
        for (const std::string& id : ids)
            Json_List_Add_Str(list, id.c_str());
        RAIIful_Json skip_list(Json_List_Init());
        int rc = Rotate_Files(user, list, degree, skip ? 1 : 0, skip_list);
        if (skipped) {
            skipped->clear();
            for (int i = 0; i < Json_List_Size(skip_list); ++i)
                skipped->push_back(Json_Get_String(Json_List_Child(skip_list, i)));
        }
        return rc;
    }

    static std::string run(const std::string& id, int degree)
    {
        return "visagent -rotate_bbox " + id + " " + std::to_string(degree);
    }

    Fx_Folder photos;

    // Exit codes of a rotation's child process besides 0.
    static constexpr int kRotateFailed = 1;
    static constexpr int kRotateSkipped = 2;
};

// Each row turns an image of its own, in a process of its own as each request is one: the rows run
// side by side, and the face-box runs come in whatever order they end.
TEST_F(Rotation, OrientationRowsFollowTheTableAndFileAndRowAgree)
{
    struct Case {
        int orientation, degree, expected;
    } cases[] = {
        {1, 90, 6}, {6, 180, 8}, {1, -90, 8}, {3, -270, 8}, {8, 90, 1}, {2, 0, 1}, {6, 90, 3},
    };
    std::vector<std::string> names = {"@Recycle"}, ids, runs;
    std::vector<long long> before;
    for (const Case& c : cases) {
        std::string name = "o" + std::to_string(c.orientation) + "_" + std::to_string(c.degree) + ".jpg";
        names.push_back(name);
        ids.push_back(jpeg(name, c.orientation));
        before.push_back(inode(name));
        runs.push_back(run(ids.back(), c.degree));
    }
    std::vector<pid_t> children;
    for (size_t i = 0; i < std::size(cases); ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::string> skipped;
            int rc = rotate("alice", {ids[i]}, cases[i].degree, true, &skipped);
            _exit(rc != 0 ? kRotateFailed : skipped.empty() ? 0 : kRotateSkipped);
        }
        children.push_back(pid);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        EXPECT_TRUE(WIFEXITED(status)) << names[i + 1];
        EXPECT_EQ(WEXITSTATUS(status), 0) << names[i + 1] << ": " << kRotateFailed << " failed, " << kRotateSkipped
                                          << " skipped";
    }
    const std::vector<std::string> orientations =
        file_orientations(std::vector<std::string>(names.begin() + 1, names.end()));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& name = names[i + 1];
        const std::string& id = ids[i];
        EXPECT_EQ(row(id, "orientation"), std::to_string(c.expected)) << name;
        EXPECT_EQ(orientations[i], std::to_string(c.expected)) << name;
        EXPECT_EQ(row(id, "mtime || '|' || size"), stat_text(name)) << name;
        EXPECT_EQ(row(id, "width || 'x' || height"), "100x80") << name;  // orientation rows keep their size
        EXPECT_EQ(inode(name), before[i]) << name;
    }
    // One face-box run for each row's request, and no other.
    std::vector<std::string> seen = Visagent_Rotate_Runs();
    std::sort(seen.begin(), seen.end());
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(seen, runs);
    // Nothing but the images beside them: the rotation lock lives in the host's lock folder.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(Folder_Names(root.path(photos.path)), names);
}

TEST_F(Rotation, OtherImagesSwapWidthAndHeightOnAnOddQuarterTurn)
{
    std::string odd = picture("wide.png", 400, 300);
    std::string even = picture("half.png", 400, 300);
    ASSERT_EQ(rotate("alice", {odd}, -90), 0);
    ASSERT_EQ(rotate("alice", {even}, 180), 0);
    EXPECT_EQ(row(odd, "width || 'x' || height"), "300x400");
    EXPECT_EQ(file_size("wide.png"), "300x400");
    EXPECT_EQ(row(even, "width || 'x' || height"), "400x300");
    EXPECT_EQ(file_size("half.png"), "400x300");
    EXPECT_EQ(row(odd, "mtime || '|' || size"), stat_text("wide.png"));
    EXPECT_EQ(row(odd, "orientation"), "1");  // not an orientation row
    EXPECT_EQ(Visagent_Rotate_Runs(), (std::vector<std::string>{run(odd, -90), run(even, 180)}));
}

TEST_F(Rotation, VideosAndOtherFilesAreNeitherTurnedNorSkipped)
{
    Fx_Media video;
    video.type = "video";
    std::string clip = add_media(photos, "clip.mp4", video);
    std::string text = add_media(photos, "notes.txt");
    std::string photo = jpeg("a.jpg");
    std::string clip_before = Read_File(real("clip.mp4"));
    std::vector<std::string> skipped;
    ASSERT_EQ(rotate("alice", {clip, text, photo}, 90, false, &skipped), 0);
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(Read_File(real("clip.mp4")), clip_before);
    EXPECT_EQ(row(clip, "mtime"), "1600000000");
    EXPECT_EQ(row(text, "mtime"), "1600000000");
    EXPECT_EQ(Visagent_Rotate_Runs(), std::vector<std::string>{run(photo, 90)});
}

TEST_F(Rotation, WithoutTheWriteRightTheImageIsSkippedOrTheRequestRefused)
{
    std::string first = jpeg("a.jpg"), second = jpeg("b.jpg");
    std::string bytes = Read_File(real("a.jpg"));
    std::vector<std::string> skipped;
    ASSERT_EQ(rotate("bob", {first, second}, 90, true, &skipped), 0);
    EXPECT_EQ(skipped, (std::vector<std::string>{first, second}));
    EXPECT_EQ(rotate("bob", {first, second}, 90, false, &skipped), -13);
    EXPECT_EQ(skipped, std::vector<std::string>{first});
    EXPECT_EQ(Read_File(real("a.jpg")), bytes);
    EXPECT_EQ(row(first, "orientation"), "1");
    EXPECT_TRUE(Visagent_Rotate_Runs().empty());

    // A malformed or unknown ID is skipped as the caller wrote it.
    std::string unknown = "v1:999999";
    ASSERT_EQ(rotate("alice", {"v1:", unknown, first}, 90, true, &skipped), 0);
    EXPECT_EQ(skipped, (std::vector<std::string>{"v1:", unknown}));
    EXPECT_EQ(rotate("alice", {"v1:", first}, 90, false, &skipped), -22);
    EXPECT_EQ(row(first, "orientation"), "6");
}

// A file the tool cannot turn, after two it turned: the request ends with the failure, and the two
// already turned and updated still get their face boxes turned, so file, row and boxes agree.
TEST_F(Rotation, AFailedTurnEndsTheRequestAfterTheBoxesOfTheTurnedImages)
{
    std::string a = jpeg("a.jpg"), b = picture("b.png", 400, 300);
    std::string broken = add_media(photos, "broken.jpg");  // "x": no JPEG the tool can write
    std::string after = jpeg("after.jpg");
    std::vector<std::string> skipped;
    EXPECT_LT(rotate("alice", {a, b, broken, after}, 90, false, &skipped), 0);
    EXPECT_EQ(skipped, std::vector<std::string>{broken});
    EXPECT_EQ(row(a, "orientation"), "6");
    EXPECT_EQ(row(b, "width || 'x' || height"), "300x400");
    EXPECT_EQ(row(after, "orientation"), "1");
    EXPECT_EQ(file_orientation("after.jpg"), "1");
    EXPECT_EQ(Visagent_Rotate_Runs(), (std::vector<std::string>{run(a, 90), run(b, 90)}));

    // In skip mode the others go on and only the broken one is left out of the box runs.
    ASSERT_EQ(rotate("alice", {a, broken, after}, 90, true, &skipped), 0);
    EXPECT_EQ(skipped, std::vector<std::string>{broken});
    EXPECT_EQ(row(a, "orientation"), "3");
    EXPECT_EQ(row(after, "orientation"), "6");
    EXPECT_EQ(Visagent_Rotate_Runs(), (std::vector<std::string>{run(a, 90), run(b, 90), run(a, 90), run(after, 90)}));
}

TEST_F(Rotation, RefusesBadArgumentsAndReportsAMissingRecognitionProgram)
{
    std::string id = jpeg("a.jpg");
    RAIIful_Json list(Json_List_Init());
    Json_List_Add_Str(list, id.c_str());
    RAIIful_Json skip(Json_List_Init());
    RAIIful_Json not_list(Json_Dict_Init());
    for (int degree : {45, 360, -360, 300, 1})
        EXPECT_EQ(Rotate_Files("alice", list, degree, 1, skip), -22) << degree;
    EXPECT_EQ(Rotate_Files("alice", nullptr, 90, 1, skip), -22);
    EXPECT_EQ(Rotate_Files("alice", not_list, 90, 1, skip), -22);
    EXPECT_EQ(Rotate_Files("alice", list, 90, 1, nullptr), -22);
    EXPECT_EQ(Rotate_Files(nullptr, list, 90, 1, skip), -22);
    EXPECT_EQ(row(id, "orientation"), "1");
    EXPECT_EQ(rotate("alice", {}, 90), 0);

    // The image is still turned and its row updated; the failed run is the result.
    std::filesystem::remove(Lm_Path(LM_VISAGENT_PROGRAM));
    EXPECT_EQ(rotate("alice", {id}, 90), -2);
    EXPECT_EQ(row(id, "orientation"), "6");
}

// The file's MD5 as the checksum daemon computes it.
static std::string Real_Md5(const std::string& real)
{
    char text[LM_MD5_TEXT_SIZE] = "";
    EXPECT_EQ(Get_File_Md5sum(real.c_str(), text, sizeof text), 0) << real;
    return text;
}

// The modify event the host's watcher sends when the turned image's copy over the original closes.
static int Send_Modified(const std::string& logical)
{
    struct stat st;
    EXPECT_EQ(lstat(Lm_Path(logical).c_str(), &st), 0) << logical;
    libcontent::_file_event_ event;
    libcontent::Initialize_Event(&event);
    event.idEventType = libcontent::idModified;
    event.idInode = (uint64_t)st.st_ino;
    snprintf(event.szFilePath, sizeof event.szFilePath, "%s", logical.c_str());
    return Sync_LM_Database_Event(&event, nullptr);
}

// One round of the checksum daemon: the next queued file hashed and stored if it did not change.
static int Hash_Next()
{
    RAIIful_Sqlite db;
    EXPECT_EQ(Sqlite_Open_Lumaro(db.Out()), 0);
    std::string path, storage;
    long long inode = 0;
    int rc = Md5_Queue_Next(db, path, storage, inode);
    if (rc <= 0)
        return rc;
    struct stat st;
    EXPECT_EQ(stat(Lm_Path(path).c_str(), &st), 0) << path;
    Lm_File_State state;
    state.llSize = (long long)st.st_size;
    state.llMtime = (long long)st.st_mtime;
    rc = Md5_Queue_Store(db, storage, inode, Real_Md5(Lm_Path(path)).c_str(), &state);
    return rc < 0 ? rc : 1;
}

// A turned file's row never keeps the checksum of the bytes it had: the rotation queues it for the
// checksum daemon, the modify event that follows (which finds size and mtime already written) leaves
// it queued, and the daemon's round stores the turned file's own MD5. By orientation and by pixels.
TEST_F(Rotation, ATurnedFileIsHashedAgainAfterItsModifyEvent)
{
    real_inodes_ = true;
    for (const char* name : {"hashed.jpg", "hashed.png"}) {
        SCOPED_TRACE(name);
        Media_Tool({"/usr/bin/convert", "-size", "64x48", "gradient:red-blue", real(name)});
        Fx_Media m;
        m.file = false;
        m.width = 64;
        m.height = 48;
        std::string id = add_media(photos, name, m);
        std::string before = Real_Md5(real(name));
        struct stat st;
        ASSERT_EQ(stat(real(name).c_str(), &st), 0);
        exec("UPDATE LM_Media SET md5sum = '" + before + "', mtime = " + std::to_string((long long)st.st_mtime) +
             ", size = " + std::to_string((long long)st.st_size) + " WHERE " + where(id) + ";");

        ASSERT_EQ(rotate("alice", {id}, 90), 0);
        std::string after = Real_Md5(real(name));
        ASSERT_NE(after, before);
        EXPECT_EQ(row(id, "quote(md5sum)"), "''");  // queued
        ASSERT_EQ(Send_Modified(photos.path + "/" + name), 0);
        EXPECT_EQ(row(id, "quote(md5sum)"), "''");
        EXPECT_EQ(row(id, "mtime || '|' || size"), stat_text(name));

        EXPECT_EQ(Hash_Next(), 1);
        EXPECT_EQ(row(id, "md5sum"), after);
        EXPECT_EQ(Hash_Next(), 0);
    }
}

// Two processes turn one image by 90 at once: the lock makes the second read what the first
// wrote, so file and row both end at 180 degrees.
TEST_F(Rotation, TwoRotationsOfOneImageAtOnceAddUp)
{
    std::string id = jpeg("a.jpg");
    std::vector<pid_t> children;
    for (int i = 0; i < 2; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(rotate("alice", {id}, 90) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(row(id, "orientation"), "3");
    EXPECT_EQ(file_orientation("a.jpg"), "3");
    EXPECT_EQ(Visagent_Rotate_Runs(), (std::vector<std::string>{run(id, 90), run(id, 90)}));
}

}  // namespace
