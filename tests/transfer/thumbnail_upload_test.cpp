// Uploads that bring their own thumbnails, at function level on a prepared host: the tool's answer
// lines, the image test, the thumbnail checks and links on real images, and the thumbnail tool's
// register, place and unregister runs.
#include "transfer/intake/thumbnail_upload.h"

#include "base/root_path.h"
#include "host/thumbnail.h"
#include "transfer/intake/upload_core.h"
#include "tests/support/media_maker.h"
#include "tests/support/photos_host.h"
#include "tests/support/test_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exercises the thumbnail-upload intake on a prepared host. Each test gets a new upload folder,
// kUpload, with an empty @thumbnail subfolder. Images are drawn with the convert tool. Hard-link
// outcomes are judged by comparing inode numbers, and a missing file reads as inode 0.
// Check_Thumbnail_Files_and_Make_Link takes the claimed pixel size, the file name and the folder.
// The thumbnail program runs as a subprocess whose stdout carries "Key: [value]" answers, which
// Get_Response_Value_of_Key reads. For one destination the runs go register, place, unregister,
// and each registration is tied to an owner process id.
const char kUpload[] = "/volume1/.@tmp/up";

class Thumbnail_Upload : public ::testing::Test {
protected:
    TestRoot root_;

    void SetUp() override
    {
        // A fatal failure inside the preparation helper only ends that helper, so
        // ASSERT_NO_FATAL_FAILURE is needed to stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(Prepare_Photos_And_Alice(2001, 2001, 2));
        // The shared temp parent may already exist, so EEXIST is accepted. Mode 01777 lets any
        // user make entries there while the sticky bit stops them removing each other's entries.
        // kUpload itself must be new, so its mkdir has to return 0.
        ASSERT_EQ(mkdir(Lm_Path("/volume1/.@tmp").c_str(), 01777) == 0 || errno == EEXIST, true);
        ASSERT_EQ(mkdir(Lm_Path(kUpload).c_str(), 0777), 0);
        ASSERT_EQ(mkdir(Lm_Path(std::string(kUpload) + "/@thumbnail").c_str(), 0777), 0);
    }

    // An image of that pixel size made into the upload folder (name relative to it).
    static void Image(const std::string& name, const std::string& size)
    {
        // The name goes to the tool inside an argument vector, not a command line, which the
        // odd-name check in the image test relies on. The gradient only serves to give a valid
        // image of the requested size.
        Media_Tool({"/usr/bin/convert", "-size", size, "gradient:red-blue", Lm_Path(std::string(kUpload) + "/" + name)});
    }
    static ino_t Inode(const std::string& name)
    {
        struct stat st;
        // A failed stat yields 0, so an absent thumbnail never matches the original's real inode
        // and a link check fails as a plain mismatch.
        return stat(Lm_Path(std::string(kUpload) + "/" + name).c_str(), &st) == 0 ? st.st_ino : 0;
    }
    static std::string Tool(const std::string& mode, const std::string& destination)
    {
        std::string out;
        // Exit code 0 is expected even for refusals such as a repeated register, so the outcome
        // has to be read from the Status line in the returned stdout.
        EXPECT_EQ(Run_Program({Program("thumbnail"), mode, destination}, &out), 0);
        return out;
    }
};

TEST_F(Thumbnail_Upload, AnswerValuesAreReadByKey)
{
    struct Case {
        const char* line;
        const char* key;
        const char* value;  // null: none
    } cases[] = {
        {"Path: [/volume1/.@tmp/x], Status: [0, ok]", "Path", "/volume1/.@tmp/x"},
        {"Path: [/volume1/.@tmp/x], Status: [0, ok]", "Status", "0, ok"},
        {"Status: [114, exists]\n", "Status", "114, exists"},
        {"Status: [114, exists]", "Path", nullptr},
        {"Path: /x, Status: [0, ok]", "Path", nullptr},
        {"Path: [x]", "P.th", nullptr},
        {"Made: [3]", "Made", "3"},
    };
    // A value is only found inside square brackets after "Key: ". An unbracketed value, an absent
    // key, or a key like "P.th" that would only match as a pattern all give null. A trailing
    // newline is not part of the value.
    for (const Case& c : cases) {
        char* value = Get_Response_Value_of_Key(c.line, c.key);
        if (c.value)
            EXPECT_STREQ(value, c.value) << c.line;
        else
            EXPECT_EQ(value, nullptr) << c.line;
        // The value is heap memory owned by the caller; free on a null result does nothing.
        free(value);
    }
    EXPECT_EQ(Get_Response_Value_of_Key(nullptr, "Path"), nullptr);
}

TEST_F(Thumbnail_Upload, TheImageToolTellsImagesWithoutAShell)
{
    Image("a.jpg", "30x20");
    // A real 30x20 image gives 1 while text behind a .jpg name gives 0, so the check reads
    // content, not the extension.
    EXPECT_EQ(Is_File_a_Image((std::string(kUpload) + "/a.jpg").c_str()), 1);
    Write_File(Lm_Path(std::string(kUpload) + "/t.jpg"), "not an image");
    EXPECT_EQ(Is_File_a_Image((std::string(kUpload) + "/t.jpg").c_str()), 0);
    EXPECT_EQ(Is_File_a_Image(nullptr), 1);
    // A name a shell would run reaches the tool as one argument.
    std::string odd = "x'; touch pwned; '$(touch pwned2).jpg";
    Image(odd, "30x20");
    EXPECT_EQ(Is_File_a_Image((std::string(kUpload) + "/" + odd).c_str()), 1);
    // The odd name holds quotes and a command substitution. Had a shell run either one, a file
    // would appear in the working directory, so both access calls must fail.
    EXPECT_EQ(access("pwned", F_OK), -1);
    EXPECT_EQ(access("pwned2", F_OK), -1);
}

TEST_F(Thumbnail_Upload, ASmallJpegBecomesItsOwnThumbnailsByHardLinks)
{
    Image("a.jpg", "300x200");
    // At 300x200 no thumbnail has to be supplied, and the original itself is hard-linked under all
    // three thumbnail names.
    ASSERT_EQ(Check_Thumbnail_Files_and_Make_Link(300, 200, "a.jpg", kUpload), 0);
    for (const char* name : {"@thumbnail/orisize.jpg", "@thumbnail/256.jpg", "@thumbnail/1080.jpg"})
        EXPECT_EQ(Inode(name), Inode("a.jpg")) << name;
}

TEST_F(Thumbnail_Upload, AMissingThumbnailAboveItsThresholdFails)
{
    // The file on disk is 400x300, but the thresholds below are judged on the size arguments.
    // 256.jpg is supplied as an image of its own.
    Image("a.jpg", "400x300");
    Image("@thumbnail/256.jpg", "341x256");
    // The claim decides: a short side of 3000 is above 1512, so 1080.jpg must come.
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(4000, 3000, "a.jpg", kUpload), -196);
    // 1500 is not above 1512: 1080.jpg is linked from the original.
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(2000, 1500, "a.jpg", kUpload), 0);
    EXPECT_EQ(Inode("@thumbnail/1080.jpg"), Inode("a.jpg"));
    // The supplied 256.jpg is kept rather than replaced by a link to the original.
    EXPECT_NE(Inode("@thumbnail/256.jpg"), Inode("a.jpg"));
}

TEST_F(Thumbnail_Upload, APngTakesPngNamesAndLinksFromItsOrisize)
{
    Image("a.png", "1000x800");
    Image("@thumbnail/256.png", "320x256");
    Image("@thumbnail/orisize.png", "1000x800");
    // A PNG takes .png thumbnail names. 1080.png is linked to the supplied orisize.png, which is a
    // separate file from the original.
    ASSERT_EQ(Check_Thumbnail_Files_and_Make_Link(1000, 800, "a.png", kUpload), 0);
    EXPECT_EQ(Inode("@thumbnail/1080.png"), Inode("@thumbnail/orisize.png"));
    EXPECT_NE(Inode("@thumbnail/orisize.png"), Inode("a.png"));
    // Inode 0 means absent, so no .jpg name is made for a PNG.
    EXPECT_EQ(Inode("@thumbnail/1080.jpg"), 0u);
}

TEST_F(Thumbnail_Upload, RawClassFilesNeedASampleImage)
{
    Write_File(Lm_Path(std::string(kUpload) + "/a.cr2"), "raw bytes");
    // A raw-class file cannot serve as its own thumbnails. With no sample.jpg, and then with a
    // sample.jpg that is not an image, both calls return -196.
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(300, 200, "a.cr2", kUpload), -196);
    Write_File(Lm_Path(std::string(kUpload) + "/@thumbnail/sample.jpg"), "no image either");
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(300, 200, "a.cr2", kUpload), -196);
    Image("@thumbnail/sample.jpg", "300x200");
    // Once sample.jpg is a real image, orisize.jpg and 256.jpg become hard links to it.
    ASSERT_EQ(Check_Thumbnail_Files_and_Make_Link(300, 200, "a.cr2", kUpload), 0);
    EXPECT_EQ(Inode("@thumbnail/orisize.jpg"), Inode("@thumbnail/sample.jpg"));
    EXPECT_EQ(Inode("@thumbnail/256.jpg"), Inode("@thumbnail/sample.jpg"));
}

TEST_F(Thumbnail_Upload, BadNamesAndMissingFilesAreRefused)
{
    Write_File(Lm_Path(std::string(kUpload) + "/noext"), "x");
    Image("a.jpg", "30x20");
    // A name without an extension and a null name are refused with -22. A well-formed name of a
    // missing file gives -196 instead.
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(30, 20, "noext", kUpload), -22);
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(30, 20, "gone.jpg", kUpload), -196);
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(30, 20, nullptr, kUpload), -22);
    Write_File(Lm_Path(std::string(kUpload) + "/@thumbnail/orisize.jpg"), "not an image");
    // A supplied orisize.jpg is itself tested as an image, so text under that name fails the whole
    // call.
    EXPECT_EQ(Check_Thumbnail_Files_and_Make_Link(30, 20, "a.jpg", kUpload), -196);
}

TEST_F(Thumbnail_Upload, TheToolRegistersPlacesByInodeAndUnregisters)
{
    const std::string destination = "/volume1/Photos/a.jpg";
    // The register answer gives the new upload folder in its Path value. The 15 characters
    // compared are exactly "/volume1/.@tmp/".
    std::string answer = Tool("-register", destination);
    char* value = Get_Response_Value_of_Key(answer.c_str(), "Path");
    ASSERT_NE(value, nullptr) << answer;
    std::string folder = value;
    free(value);
    EXPECT_EQ(folder.compare(0, 15, "/volume1/.@tmp/"), 0) << folder;
    // While that registration stands, the same destination cannot be registered again.
    EXPECT_EQ(Tool("-register", destination), "Status: [114, exists]\n");

    // The folder is filled as an uploader would fill it: the file, an attribute JSON with size and
    // orientation, 256.jpg as a hard link to the file, and orisize.png as a separate image. No
    // 1080 thumbnail is supplied.
    std::string file = folder + "/a.jpg";
    Media_Tool({"/usr/bin/convert", "-size", "300x200", "gradient:red-blue", Lm_Path(file)});
    ASSERT_EQ(mkdir(Lm_Path(folder + "/@thumbnail").c_str(), 0775), 0);
    Write_File(Lm_Path(folder + "/@thumbnail/attribute"), "{\"width\":300,\"height\":200,\"orientation\":1}");
    ASSERT_EQ(link(Lm_Path(file).c_str(), Lm_Path(folder + "/@thumbnail/256.jpg").c_str()), 0);
    Media_Tool({"/usr/bin/convert", "-size", "300x200", "gradient:red-blue", Lm_Path(folder + "/@thumbnail/orisize.png")});
    EXPECT_EQ(Tool("-place", destination), "Status: [0, ok]\n");

    // The rename keeps the inode: the stored file finds its thumbnails ready.
    ASSERT_EQ(rename(Lm_Path(file).c_str(), Lm_Path(destination).c_str()), 0);
    int width = 0, height = 0, orientation = 0;
    libapp::Thumbnail thumbnail;
    // The lookup by the stored path finds the placed thumbnails READY and takes width 300 and
    // height 200 from the attribute file.
    EXPECT_EQ(thumbnail.Thumbnail_Status_and_File_Info_with_Physical_Path(destination.c_str(), &width, &height,
                                                                         &orientation),
              TN_STATUS_READY);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    // pszpDir names the item's thumbnail folder. 256.jpg there carries the file's bytes because it
    // was hard-linked to the file.
    std::string item = thumbnail.pszpDir;
    EXPECT_EQ(Read_File(Lm_Path(item + "/256.jpg")), Read_File(Lm_Path(destination)));
    // A PNG thumbnail is handed over as the JPEG the worker would write.
    EXPECT_EQ(Read_File(Lm_Path(item + "/orisize.jpg")).compare(0, 2, "\xff\xd8"), 0);
    // No 1080 thumbnail was supplied, so none is placed.
    EXPECT_EQ(access(Lm_Path(item + "/1080.jpg").c_str(), F_OK), -1);

    EXPECT_EQ(Tool("-unregister", destination), "Status: [0, ok]\n");
    // Unregister removes the upload folder, and a second unregister for the same destination
    // answers with a status beginning with 2.
    EXPECT_EQ(access(Lm_Path(folder).c_str(), F_OK), -1);
    EXPECT_EQ(Tool("-unregister", destination).compare(0, 11, "Status: [2,"), 0);
}

TEST_F(Thumbnail_Upload, ARegistrationWhoseOwnerIsGoneMakesWayForTheNext)
{
    const std::string destination = "/volume1/Photos/a.jpg";
    // A child registers and ends without unregistering (killed uploader).
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string folder;
        _exit(Register_Thumbnail_Upload(destination.c_str(), getpid(), folder) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A zero exit status means the child's registration returned 0.
    ASSERT_EQ(status, 0);
    // Counted after the child has ended, so the stale registration's entries are still included.
    size_t before = Folder_Names(Lm_Path("/volume1/.@tmp")).size();
    std::string answer = Tool("-register", destination);
    EXPECT_EQ(answer.compare(0, 6, "Path: "), 0) << answer;
    // The stale folder and record went; the new folder and record came.
    EXPECT_EQ(Folder_Names(Lm_Path("/volume1/.@tmp")).size(), before);
}

TEST_F(Thumbnail_Upload, TheNextUploadsSweepClearsRegistrationsOfGoneUploaders)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string folder;
        int rc = Register_Thumbnail_Upload("/volume1/Photos/a.jpg", getpid(), folder);
        // The written file makes the stale folder non-empty, so the sweep must remove a folder
        // with content.
        Write_File(Lm_Path(folder + "/a.jpg"), "received");
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    std::string live;
    ASSERT_EQ(Register_Thumbnail_Upload("/volume1/Photos/b.jpg", 1, live), 0);  // pid 1 always runs
    Sweep_Stale_Upload_Temp_Files("volume1");
    std::string name = live.substr(live.rfind('/') + 1);
    // Only the live registration's folder and its .dest entry remain, beside "up" from SetUp. The
    // dead child's folder, file and entry are gone. The expected names are compared as an ordered
    // list.
    EXPECT_EQ(Folder_Names(Lm_Path("/volume1/.@tmp")), (std::vector<std::string>{name, name + ".dest", "up"}));
}

} // namespace
